/*
 * Runs HTTP requests as coroutines in three forms: an answer held in memory, a body streamed to a
 * file, and a look at the headers alone. Each form first passes its URL through the address check,
 * then starts the request on a network manager owned by its own coroutine frame, so leaving the
 * coroutine also destroys the reply. Qt signals wake the waiting coroutine, which then reads the
 * reply's state and decides the outcome. Failures come back as text in the result's error field,
 * so callers test that before using the rest.
 */
#include "asana_manager/web_request.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <memory>

namespace web_request {

std::optional<QString> refuse_address(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return QStringLiteral("\"%1\" is not a valid address").arg(url.toDisplayString(QUrl::RemoveUserInfo));
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return std::nullopt;
    if (scheme == QLatin1String("http")) {
        const QString host = url.host();
        const QHostAddress address(host);
        if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
            (!address.isNull() && address.isLoopback()))
            return std::nullopt;
        return QStringLiteral("refused to send a login over plain http to %1: use https").arg(host);
    }
    return QStringLiteral("\"%1\" is not an http or https address").arg(url.toDisplayString(QUrl::RemoveUserInfo));
}

QByteArray basic_authorization(const QString &user, const QString &password)
{
    // User "a" with password "b" gives "a:b" and so "Basic YTpi". The receiver splits at the first
    // colon, so the user name must hold none; the password may.
    return "Basic " + (user + u':' + password).toUtf8().toBase64();
}

QByteArray bearer_authorization(const QString &token)
{
    return "Bearer " + token.toUtf8();
}

QUrl join(const QString &base, const QString &path)
{
    QString b = base;
    while (b.endsWith(u'/'))
        b.chop(1);
    QString p = path;
    while (p.startsWith(u'/'))
        p.remove(0, 1);
    return QUrl(b + u'/' + p);
}

namespace {

QNetworkReply *start(QNetworkAccessManager &manager, const Request &request)
{
    manager.setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Credentials are sent as we set them, never from a cache.
    qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : request.headers)
        qrequest.setRawHeader(name, value);
    // A GET that carries a body needs sendCustomRequest, since this get() call takes none.
    return request.body.isEmpty() && request.method == "GET" ? manager.get(qrequest)
                                                             : manager.sendCustomRequest(qrequest, request.method, request.body);
}

// Ends an exchange that got no answer in time (or was cancelled); why, as the reply tells it.
QString abandon(QNetworkReply *reply, const Request &request, const hc::CancellationToken &cancel)
{
    if (reply)
        reply->abort();
    // Cancellation is tested first, so it is the reason given even if the time ran out as well.
    if (cancel.cancelled())
        return QStringLiteral("cancelled");
    return QStringLiteral("no answer from %1 within %2 s").arg(request.url.host()).arg(double(request.timeout.count()) / 1000.0);
}

} // namespace

// The request is taken by value because the coroutine frame must own it across the wait. A result
// without an error means an HTTP answer arrived, and its status may still be 404 or 500.
QCoro::Task<Reply> send(Request request, hc::CancellationToken cancel)
{
    Reply out;
    if (const auto refused = refuse_address(request.url)) {
        out.error = *refused;
        co_return out;
    }
    // One manager per exchange: it lives in this frame, so nothing outlives the wait.
    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = start(*manager, request);

    struct State {
        QByteArray body;
        bool oversize = false;
    };
    // Shared with the signal handlers, which hold their own reference to it.
    const auto state = std::make_shared<State>();
    hc::OneShotWaiter<bool> finished;
    const qint64 limit = request.body_limit;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, limit] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        // An announced length over the limit ends the exchange before the body is collected; the
        // readyRead handler covers answers that announce none.
        if (ok && length > limit) {
            state->oversize = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, limit] {
        state->body += reply->readAll();
        // A body of exactly the limit passes: with the default of 1048576 bytes, one byte more is
        // refused.
        if (state->body.size() > limit) {
            state->oversize = true;
            state->body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.set(true); });

    // A time-out or a cancel gives no value, which counts as not done. An abort for size does
    // finish the reply, so that case goes on to the oversize check below.
    const bool done = (co_await finished.wait(request.timeout, cancel)).value_or(false);
    if (!done || !reply) {
        out.error = abandon(reply, request, cancel);
        co_return out;
    }
    // Picks up bytes that arrived with the end of the reply and were not yet read by the handler.
    if (!state->oversize)
        state->body += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (state->oversize) {
        out.error = QStringLiteral("the answer from %1 is larger than %2 bytes").arg(request.url.host()).arg(limit);
        co_return out;
    }
    // Both codes also fall in the range of connection errors tested further down, so they must be
    // told apart first to get their own message.
    if (reply->error() == QNetworkReply::InsecureRedirectError || reply->error() == QNetworkReply::TooManyRedirectsError) {
        out.error = QStringLiteral("refused a redirect away from %1").arg(request.url.host());
        co_return out;
    }
    if (!status.isValid()) {
        // No HTTP answer at all: refused, dropped, TLS failure...
        out.error = QStringLiteral("%1: %2").arg(request.url.host(), reply->errorString());
        co_return out;
    }
    // Qt numbers connection and proxy errors below ContentAccessDenied and errors derived from the
    // HTTP status from there up. A 404 therefore passes as an answer, while a connection closed
    // halfway does not.
    if (reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
        // An answer began but the connection failed under it: what came is not the whole answer.
        out.error = QStringLiteral("%1: %2").arg(request.url.host(), reply->errorString());
        co_return out;
    }
    out.status = status.toInt();
    out.body = std::move(state->body);
    co_return out;
}

// "/data/fw.bin" becomes "/data/.fw.bin.part". Staying in the same folder lets the final step be a
// rename, not a copy.
QString partial_path(const QString &path)
{
    const QFileInfo info(path);
    return info.dir().filePath(u'.' + info.fileName() + QStringLiteral(".part"));
}

// A single loop drains the reply, checks the limits and sleeps until a signal, a cancel or the
// next deadline. Its time bounds come from the options, not from request.timeout. The final name
// is touched only by the rename at the end, after the length, the reply's error and the flush have
// been checked.
QCoro::Task<DownloadReply> download(Request request, QString path, DownloadOptions options, DownloadProgress progress,
                                    hc::CancellationToken cancel)
{
    DownloadReply out;
    if (const auto refused = refuse_address(request.url)) {
        out.error = *refused;
        co_return out;
    }
    const QString host = request.url.host();
    const QString temp = partial_path(path);
    QFile file(temp);
    // Whatever ends the download before the rename takes the partial file with it.
    struct Discard {
        QFile &file;
        bool keep = false;
        ~Discard()
        {
            if (keep)
                return;
            file.close();
            file.remove();
        }
    } discard{file};
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        out.error = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
        co_return out;
    }

    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = start(*manager, request);
    auto wake = std::make_shared<hc::AsyncEvent>();
    auto finished = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [wake] { wake->set(); });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [wake] { wake->set(); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [wake, finished] {
        *finished = true;
        wake->set();
    });
    QElapsedTimer since_start;
    since_start.start();
    // Also runs while waiting for the headers; only a written chunk restarts it.
    QElapsedTimer since_byte;
    since_byte.start();
    bool headers_seen = false;
    // A chunk of zero or less would read nothing and never drain the reply, so at least one byte
    // is taken.
    const qint64 chunk = std::max<qint64>(1, options.chunk);

    while (true) {
        if (!reply) {
            out.error = QStringLiteral("%1: the answer went away").arg(host);
            co_return out;
        }
        // Tests the finished flag as well, because an answer with an empty body never has bytes to
        // read. Without a valid status headers_seen stays false, and no body byte is written.
        if (!headers_seen && (reply->bytesAvailable() > 0 || *finished ||
                              reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (status.isValid()) {
                headers_seen = true;
                out.status = status.toInt();
                bool ok = false;
                const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
                out.total = ok ? length : -1;
                // Stops before the body is read, so an error page never gets into the file. Other
                // success codes, such as 204 or 206, are refused as well.
                if (out.status != 200) {
                    reply->abort();
                    out.error = QStringLiteral("%1 answered %2").arg(host).arg(out.status);
                    co_return out;
                }
            }
        }
        if (headers_seen && reply->bytesAvailable() > 0) {
            // With 10000 bytes waiting and a chunk of 4096, three passes write 4096, 4096 and 1808
            // bytes.
            const QByteArray data = reply->read(chunk);
            if (file.write(data) != data.size()) {
                reply->abort();
                out.error = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
                co_return out;
            }
            out.bytes += data.size();
            since_byte.restart();
            if (out.total >= 0 && out.bytes > out.total) {
                reply->abort();
                out.error = QStringLiteral("%1 sent more than the %2 bytes it announced").arg(host).arg(out.total);
                co_return out;
            }
            // Without an announced length there is no call at all.
            if (progress && out.total >= 0)
                progress(out.bytes, out.total);
            // Let the screen and the links run between chunks.
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // The coroutine was suspended just above, so a cancel may have come in and the reply
            // may be gone; hence the pointer is tested again before the abort.
            if (cancel.cancelled()) {
                if (reply)
                    reply->abort();
                out.cancelled = true;
                out.error = QStringLiteral("cancelled");
                co_return out;
            }
            // Needed here because the continue below skips the deadline calculation: a steady
            // stream of data would otherwise never meet the total bound.
            if (options.total_timeout.count() > 0 && since_start.elapsed() > options.total_timeout.count()) {
                if (reply)
                    reply->abort();
                out.timed_out = true;
                out.error = QStringLiteral("the download from %1 took longer than %2 s")
                                .arg(host)
                                .arg(double(options.total_timeout.count()) / 1000.0);
                co_return out;
            }
            continue;
        }
        // Reached only when no body bytes are left to write, so data still buffered when the reply
        // finished is not lost.
        if (*finished)
            break;
        // The nearer deadline wins. With 30 s idle and 60 s total, 12 s after the last byte and 55
        // s after the start, the wait is min(18, 5) = 5 s.
        std::chrono::milliseconds left = options.idle_timeout - std::chrono::milliseconds(since_byte.elapsed());
        if (options.total_timeout.count() > 0)
            left = std::min(left, options.total_timeout - std::chrono::milliseconds(since_start.elapsed()));
        if (left.count() <= 0) {
            reply->abort();
            out.timed_out = true;
            out.error = QStringLiteral("no data from %1 within the time allowed").arg(host);
            co_return out;
        }
        // Nothing is awaited between the checks above and this clear, so a wake-up dropped here
        // belongs to state already examined. Clearing after the wait instead could lose a later
        // signal.
        wake->clear();
        const bool woke = co_await wake->wait(left, cancel);
        if (cancel.cancelled()) {
            if (reply)
                reply->abort();
            out.cancelled = true;
            out.error = QStringLiteral("cancelled");
            co_return out;
        }
        (void)woke; // a time-out is found at the top of the next pass
    }

    if (!headers_seen) {
        out.error = QStringLiteral("%1: %2").arg(host, reply->errorString());
        co_return out;
    }
    // Tested before the reply's own error, so a dropped connection is reported with its byte
    // counts, such as 900 of 1000. When no length was announced, only the reply's error can reveal
    // a broken transfer.
    if (out.total >= 0 && out.bytes != out.total) {
        out.error = QStringLiteral("the download from %1 was cut short (%2 of %3 bytes)").arg(host).arg(out.bytes).arg(out.total);
        co_return out;
    }
    if (reply->error() != QNetworkReply::NoError) {
        out.error = QStringLiteral("%1: %2").arg(host, reply->errorString());
        co_return out;
    }
    // QFile buffers its writes, so a full disk may show up only now; it has to be found before the
    // file gets its final name.
    if (!file.flush()) {
        out.error = QStringLiteral("cannot write %1: %2").arg(temp, file.errorString());
        co_return out;
    }
    file.close();
    std::error_code ec;
    // An existing file at the path is replaced in one step on POSIX systems.
    std::filesystem::rename(temp.toStdString(), path.toStdString(), ec);
    if (ec) {
        out.error = QStringLiteral("cannot store %1: %2").arg(path, QString::fromStdString(ec.message()));
        co_return out;
    }
    // Set only after the rename succeeded: the temporary name no longer belongs to this download,
    // and a failed rename still removes the partial file.
    discard.keep = true;
    co_return out;
}

// Returns as soon as headers are in. Any HTTP status counts as answered, so the caller must check
// it before relying on the length.
QCoro::Task<LengthReply> fetch_length(Request request, hc::CancellationToken cancel)
{
    LengthReply out;
    if (const auto refused = refuse_address(request.url)) {
        out.error = *refused;
        co_return out;
    }
    auto manager = std::make_unique<QNetworkAccessManager>();
    QPointer<QNetworkReply> reply = start(*manager, request);
    hc::OneShotWaiter<bool> headers;
    // Either signal ends the wait: headers normally come first, while a refused connection only
    // finishes.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [headers]() mutable { headers.set(true); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [headers]() mutable { headers.set(true); });
    const bool got = (co_await headers.wait(request.timeout, cancel)).value_or(false);
    if (!got || !reply) {
        out.error = abandon(reply, request, cancel);
        co_return out;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        out.error = QStringLiteral("%1: %2").arg(request.url.host(), reply->errorString());
        reply->abort();
        co_return out;
    }
    out.status = status.toInt();
    // Kept as raw bytes, so an absent header (empty) stays distinct from a length of "0".
    out.header = reply->rawHeader("Content-Length");
    // The body is not wanted.
    reply->abort();
    co_return out;
}

} // namespace web_request
