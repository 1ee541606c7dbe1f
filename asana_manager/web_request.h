#pragma once
// One bounded HTTP exchange with the maker's servers (the update server, the task tracker).
//
// Credentials travel only over https, or to this machine (a loopback address): any other plain
// http address is refused before anything is sent. A redirect is followed only to the same
// scheme, host and port, so a login never reaches another host. Every exchange has a time bound
// and a body limit; a reply past either is cut off and reported, never kept half.
#include "HC_Core/async_tools.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace web_request {

inline constexpr qint64 DEFAULT_BODY_LIMIT = 1 << 20;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    qint64 body_limit = DEFAULT_BODY_LIMIT;
    std::chrono::milliseconds timeout{30000};
};

struct Reply {
    // The HTTP status, 0 when no answer came.
    int status = 0;
    QByteArray body;
    // Why the exchange failed (time-out, refused address, connection error, oversize body);
    // empty when an answer came, whatever its status. Never holds a credential.
    QString error;
    bool answered() const { return error.isEmpty(); }
};

// Why a request to this address must not carry credentials, or nothing when it may.
std::optional<QString> refuse_address(const QUrl &url);

// "Basic <base64 of user:password>".
QByteArray basic_authorization(const QString &user, const QString &password);
QByteArray bearer_authorization(const QString &token);

// Sends the request and waits for its answer within its bound, or until `cancel`.
QCoro::Task<Reply> send(Request request, hc::CancellationToken cancel = {});

// A streamed download into a file. The body goes to a hidden temporary name beside `path`
// (".<name>.part") and is renamed to `path` only when it is complete: an answer of 200 whose
// announced length (when there is one) has arrived in full. A failure, a time-out, a cancel or
// any other status removes the temporary file, so no partial file ever stands under `path`.
struct DownloadOptions {
    // Bytes written (and progress reported) per step; the loop yields to the event loop after each.
    qint64 chunk = 4096;
    // No byte for this long ends the download.
    std::chrono::milliseconds idle_timeout{30000};
    // The whole download's bound; zero for none.
    std::chrono::milliseconds total_timeout{0};
};
struct DownloadReply {
    // The HTTP status, 0 when no answer came.
    int status = 0;
    qint64 bytes = 0;
    // The announced length, -1 when the server announced none.
    qint64 total = -1;
    // Empty on success. Never holds a credential.
    QString error;
    bool timed_out = false;
    bool cancelled = false;
    bool ok() const { return error.isEmpty(); }
};
// Called after each written chunk with (bytes so far, announced total or -1).
using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

// The temporary name a download into `path` is written under.
QString partial_path(const QString &path);

QCoro::Task<DownloadReply> download(Request request, QString path, DownloadOptions options = {},
                                    DownloadProgress progress = {}, hc::CancellationToken cancel = {});

// The announced length of a body, read from the answer's headers without taking the body.
struct LengthReply {
    int status = 0;
    // The Content-Length header as sent; empty when there was none.
    QByteArray header;
    QString error;
    bool answered() const { return error.isEmpty(); }
};
QCoro::Task<LengthReply> fetch_length(Request request, hc::CancellationToken cancel = {});

// base + "/" + path, with exactly one slash between them.
QUrl join(const QString &base, const QString &path);

} // namespace web_request
