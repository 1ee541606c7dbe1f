/*
 * Turns bytes arriving on a loopback socket into recorded requests and writes back whatever answer
 * a handler chooses. Both constructors end in listen(), which passes each new connection to
 * serve(); that gathers bytes until a request is whole, stores it and calls respond(). All of it
 * runs in callbacks of the Qt event loop, so a client in the same thread gets its answer only
 * while that loop runs.
 */
#include "http_responder.h"

#include "qt_test_support.h"

#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>

HttpResponder::HttpResponder() : server_(std::make_unique<QTcpServer>())
{
    listen();
}

HttpResponder::HttpResponder(const QByteArray &key_pem, const QByteArray &certificate_pem) : tls_(true)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // QSslKey must be told the algorithm and is null when the PEM does not fit it, so EC is tried
    // first and RSA second.
    QSslKey key(key_pem, QSsl::Ec);
    if (key.isNull())
        key = QSslKey(key_pem, QSsl::Rsa);
    tls.setPrivateKey(key);
    tls.setLocalCertificate(QSslCertificate(certificate_pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(tls);
    server_ = std::move(server);
    listen();
}

void HttpResponder::listen()
{
    // The server's socket needs the loop's dispatcher: fixtures make the responder before SetUp.
    qt_test_app();
    // Port 0 lets the system pick a free port, so port() and base_url() mean something only after
    // this call.
    server_->listen(QHostAddress::LocalHost, 0);
    // A TLS server offers its connections once their handshake is done.
    QObject::connect(server_.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket *socket = server_->nextPendingConnection())
            serve(socket);
    });
}

HttpResponder::~HttpResponder() = default;

QString HttpResponder::base_url() const
{
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? QStringLiteral("https") : QStringLiteral("http")).arg(port());
}

// The response is copied into a handler placed in front of the earlier ones, so a second answer
// for the same method and path replaces the first. The query is not compared.
void HttpResponder::answer(const QByteArray &method, const QString &path, Response response)
{
    handle([method, path, response](const Request &r) -> std::optional<Response> {
        if (r.method == method && r.path() == path)
            return response;
        return std::nullopt;
    });
}

std::vector<HttpResponder::Request> HttpResponder::requests_to(const QString &path) const
{
    std::vector<Request> out;
    for (const Request &r : requests_)
        if (r.path() == path)
            out.push_back(r);
    return out;
}

void HttpResponder::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    // A request may arrive over several readyRead signals, so the buffer is shared with the
    // callback and lives between its calls.
    auto buffer = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        const QByteArray chunk = socket->readAll();
        // Kept before any parsing, so bytes of a request that never becomes complete are counted
        // too.
        traffic_ += chunk;
        *buffer += chunk;
        const int head_end = buffer->indexOf("\r\n\r\n");
        if (head_end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(head_end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = QString::fromUtf8(first.value(1));
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            request.headers.insert(name, line.mid(colon + 1).trimmed());
            if (name == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        // The 4 is the blank line's CR LF CR LF: with head_end 60 and a Content-Length of 5,
        // parsing starts over on each signal until 69 bytes are there.
        if (buffer->size() < head_end + 4 + length)
            return;
        request.body = buffer->mid(head_end + 4, length);
        buffer->clear();
        // Recorded before the answer is chosen, so requests left hanging or dropped still show in
        // requests().
        requests_.push_back(request);
        respond(socket, request);
    });
}

void HttpResponder::respond(QTcpSocket *socket, const Request &request)
{
    Response response{404, R"({"errors":[{"message":"Not found"}]})"};
    for (const Handler &h : handlers_) {
        if (auto r = h(request)) {
            response = *r;
            break;
        }
    }
    if (response.hang)
        return;
    // The client may disconnect during a delay or between pieces, and the socket then deletes
    // itself; the guarded pointer turns null instead of dangling.
    const QPointer<QTcpSocket> alive(socket);
    auto send = [alive, response] {
        if (!alive)
            return;
        if (response.drop) {
            alive->abort();
            return;
        }
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Status\r\n";
        head += "Content-Type: " + response.content_type + "\r\n";
        if (!response.no_length)
            head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        for (const auto &[name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "Connection: close\r\n\r\n";
        alive->write(head);
        // A cut_after equal to the body's size or larger is no cut, and the connection then ends
        // normally.
        const bool cut = response.cut_after >= 0 && response.cut_after < response.body.size();
        const QByteArray body = cut ? response.body.left(response.cut_after) : response.body;
        auto finish = [alive, cut] {
            if (!alive)
                return;
            if (cut) {
                // abort() discards unsent data, so the shortened body is flushed first;
                // disconnectFromHost() below waits for pending writes by itself.
                alive->flush();
                alive->abort();
            } else {
                alive->disconnectFromHost();
            }
        };
        if (response.piece <= 0) {
            alive->write(body);
            finish();
            return;
        }
        // The pieces go out one by one from the loop, the last one followed by the end.
        auto offset = std::make_shared<qsizetype>(0);
        // Held by shared pointer so that a timer can call it again after send has returned. A
        // 10-byte body with piece 4 goes out from offsets 0, 4 and 8; the offset then reaches 12
        // and finish runs.
        auto next = std::make_shared<std::function<void()>>();
        *next = [alive, body, offset, next, finish, piece = response.piece, delay = response.piece_delay] {
            if (!alive) {
                *next = nullptr;
                return;
            }
            alive->write(body.mid(*offset, piece));
            alive->flush();
            *offset += piece;
            if (*offset >= body.size()) {
                finish();
                *next = nullptr;
                return;
            }
            // With the socket as context, the timer does not fire once the socket is destroyed.
            QTimer::singleShot(delay, alive.data(), [next] {
                if (*next)
                    (*next)();
            });
        };
        (*next)();
    };
    if (response.delay.count() > 0)
        QTimer::singleShot(response.delay, socket, send);
    else
        send();
}
