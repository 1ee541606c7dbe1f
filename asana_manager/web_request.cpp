#include "asana_manager/web_request.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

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

QCoro::Task<Reply> send(Request request, hc::CancellationToken cancel)
{
    Reply out;
    if (const auto refused = refuse_address(request.url)) {
        out.error = *refused;
        co_return out;
    }
    // One manager per exchange: it lives in this frame, so nothing outlives the wait.
    auto manager = std::make_unique<QNetworkAccessManager>();
    manager->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    QNetworkRequest qrequest(request.url);
    qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Credentials are sent as we set them, never from a cache.
    qrequest.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    qrequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : request.headers)
        qrequest.setRawHeader(name, value);
    QPointer<QNetworkReply> reply = request.body.isEmpty() && request.method == "GET"
                                        ? manager->get(qrequest)
                                        : manager->sendCustomRequest(qrequest, request.method, request.body);

    struct State {
        QByteArray body;
        bool oversize = false;
    };
    const auto state = std::make_shared<State>();
    hc::OneShotWaiter<bool> finished;
    const qint64 limit = request.body_limit;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, state, limit] {
        bool ok = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
        if (ok && length > limit) {
            state->oversize = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, state, limit] {
        state->body += reply->readAll();
        if (state->body.size() > limit) {
            state->oversize = true;
            state->body.clear();
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.set(true); });

    const bool done = (co_await finished.wait(request.timeout, cancel)).value_or(false);
    if (!done || !reply) {
        if (reply)
            reply->abort();
        out.error = cancel.cancelled() ? QStringLiteral("cancelled")
                                       : QStringLiteral("no answer from %1 within %2 s")
                                             .arg(request.url.host())
                                             .arg(double(request.timeout.count()) / 1000.0);
        co_return out;
    }
    if (!state->oversize)
        state->body += reply->readAll();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (state->oversize) {
        out.error = QStringLiteral("the answer from %1 is larger than %2 bytes").arg(request.url.host()).arg(limit);
        co_return out;
    }
    if (reply->error() == QNetworkReply::InsecureRedirectError || reply->error() == QNetworkReply::TooManyRedirectsError) {
        out.error = QStringLiteral("refused a redirect away from %1").arg(request.url.host());
        co_return out;
    }
    if (!status.isValid()) {
        // No HTTP answer at all: refused, dropped, TLS failure...
        out.error = QStringLiteral("%1: %2").arg(request.url.host(), reply->errorString());
        co_return out;
    }
    if (reply->error() > QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
        // An answer began but the connection failed under it: what came is not the whole answer.
        out.error = QStringLiteral("%1: %2").arg(request.url.host(), reply->errorString());
        co_return out;
    }
    out.status = status.toInt();
    out.body = std::move(state->body);
    co_return out;
}

} // namespace web_request
