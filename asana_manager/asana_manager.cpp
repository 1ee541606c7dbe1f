/*
 * Gets the token that authenticates calls to the task tracker. get_pat() requests the token file,
 * and a 200 answer has its body decoded and passed through usable_token(). On any failure it logs
 * the reason and tries the settings' fallback token through the same check, so `source` tells
 * which one was taken.
 */
#include "asana_manager/asana_manager.h"

#include "asana_manager/web_request.h"
#include "hc_logging.h"

#include <QStringDecoder>

namespace AsanaManager {
namespace {

const auto &log()
{
    static const auto logger = getLogger("asana_manager");
    return logger;
}

} // namespace

std::optional<QString> usable_token(const QString &text)
{
    const QString token = text.trimmed();
    if (token.isEmpty())
        return std::nullopt;
    // Runs after trimming, so "abc\r\n" gives "abc" while "a bc" is refused.
    for (const QChar c : token)
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return std::nullopt;
    return token;
}

QCoro::Task<PatResult> get_pat(MakerSettings settings, hc::CancellationToken cancel)
{
    PatResult result;
    web_request::Request request;
    request.url = web_request::join(settings.update_server_url, QString::fromLatin1(TOKEN_FILE_PATH));
    request.headers.push_back({"Authorization", web_request::basic_authorization(settings.update_user, settings.update_password)});
    request.body_limit = TOKEN_BODY_LIMIT;
    request.timeout = token_fetch_timeout;
    const web_request::Reply reply = co_await web_request::send(request, cancel);
    result.status = reply.status;
    if (!reply.answered()) {
        result.error = reply.error;
    } else if (reply.status != 200) {
        result.error = QStringLiteral("status %1").arg(reply.status);
    } else {
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // The decoding happens in this conversion to QString, so the type must be spelled out:
        // with auto, hasError() would be asked before any byte was decoded.
        const QString text = utf8(reply.body);
        if (utf8.hasError())
            result.error = QStringLiteral("the token file is not UTF-8 text");
        else if (const auto token = usable_token(text))
            result.token = *token;
        else
            result.error = QStringLiteral("the token file holds no usable token (empty, blanks or control characters)");
    }
    if (!result.token.isEmpty()) {
        result.source = PatResult::Source::Fetched;
        log()->info("Got Asana PAT");
        co_return result;
    }
    log()->warn("Error getting Asana PAT {}", result.error.toStdString());
    // `error` and `status` keep the fetch's failure even when the fallback is used. Without a
    // usable fallback `source` stays None.
    if (const auto fallback = usable_token(settings.fallback_token)) {
        result.token = *fallback;
        result.source = PatResult::Source::Fallback;
    }
    co_return result;
}

QString no_token_error(const PatResult &result)
{
    return QStringLiteral("no task-tracker token: the token file could not be fetched (%1) and no fallback token is set")
        .arg(result.error);
}

} // namespace AsanaManager
