#pragma once
// The task tracker's access token: fetched from the update server's token file with the update
// login, or, when that fails, the fallback token of the maker settings.
//
// A fetched token goes into an HTTP header: one holding control characters or blanks inside it
// is refused (surrounding blanks and a final line end are dropped). Neither the token nor the
// login is ever logged.
#include "HC_Core/async_tools.h"
#include "asana_manager/maker_settings.h"

#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace AsanaManager {

inline constexpr char TOKEN_FILE_PATH[] = "/software_updates/HC_Software/asana.txt";
// The token file is a few dozen bytes; anything much larger is not a token.
inline constexpr qint64 TOKEN_BODY_LIMIT = 4096;
// The fetch runs while the operator waits; tests shorten it.
inline std::chrono::milliseconds token_fetch_timeout{10000};

struct PatResult {
    enum class Source { Fetched, Fallback, None };
    // Empty when there is no token at all.
    QString token;
    Source source = Source::None;
    // The token file's HTTP status, 0 when none came.
    int status = 0;
    // Why the token file gave no token (empty when it did).
    QString error;
};

// The token as it may go into a header, or nothing for one that may not.
std::optional<QString> usable_token(const QString &text);

// Fetches the token file; logs "Got Asana PAT" on success and "Error getting Asana PAT <why>"
// otherwise, and then falls back to the settings' token.
QCoro::Task<PatResult> get_pat(MakerSettings settings, hc::CancellationToken cancel = {});

// The operator's message when there is no token at all.
QString no_token_error(const PatResult &result);

} // namespace AsanaManager
