#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests of the station's web clients (the task tracker,
// the update server). Handlers answer requests by method and path; every request is recorded.
// An answer can be delayed, withheld (the client's time-out), or the connection dropped; its body
// can come without a length, slowly in pieces, or cut short.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QTcpSocket;

class HttpResponder : public QObject {
public:
    struct Request {
        QByteArray method;
        // Path with its query, as sent.
        QString target;
        // Header names in lower case.
        QMap<QByteArray, QByteArray> headers;
        QByteArray body;
        QString path() const { return target.section(u'?', 0, 0); }
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
    };
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray content_type = "application/json";
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds delay{0};
        // Never answered: the client's bound must end the wait.
        bool hang = false;
        // The connection is closed without an answer.
        bool drop = false;
        // The body without a Content-Length header: its end is the connection's end.
        bool no_length = false;
        // Only this many bytes of the body are sent (the whole length is announced), then the
        // connection is closed: a body cut short. Negative: the whole body.
        qsizetype cut_after = -1;
        // A slow body: sent in pieces of this many bytes, `piece_delay` apart. 0: all at once.
        qsizetype piece = 0;
        std::chrono::milliseconds piece_delay{0};
    };
    // Gives the answer, or nothing to pass the request to the next handler (finally 404).
    using Handler = std::function<std::optional<Response>(const Request &)>;

    HttpResponder();
    // Over TLS with this identity (PEM private key and certificate); clients that trust the
    // certificate reach it at "https://127.0.0.1:<port>".
    HttpResponder(const QByteArray &key_pem, const QByteArray &certificate_pem);
    ~HttpResponder() override;

    quint16 port() const { return server_->serverPort(); }
    // "http://127.0.0.1:<port>", or "https://..." over TLS
    QString base_url() const;

    // Handlers are asked newest first.
    void handle(Handler handler) { handlers_.insert(handlers_.begin(), std::move(handler)); }
    // Answers exactly (method, path) with `response`.
    void answer(const QByteArray &method, const QString &path, Response response);

    const std::vector<Request> &requests() const { return requests_; }
    // The requests to this path (any method).
    std::vector<Request> requests_to(const QString &path) const;
    // Every byte any client sent, for checks that a secret never travelled somewhere.
    const QByteArray &raw_traffic() const { return traffic_; }

    static Response json(int status, const QByteArray &body) { return Response{status, body}; }

private:
    void serve(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const Request &request);

    void listen();
    std::unique_ptr<QTcpServer> server_;
    bool tls_ = false;
    std::vector<Handler> handlers_;
    std::vector<Request> requests_;
    QByteArray traffic_;
};
