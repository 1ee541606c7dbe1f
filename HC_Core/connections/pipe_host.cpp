/*
 * Opens a local server under a random name and gives out one client socket, the first whose
 * leading bytes equal the token. create() makes the listening server and its reference,
 * on_new_connection() puts waiting sockets under a time limit, and check_token() decides as their
 * bytes arrive. accepted_ ties these together: once it is set, later sockets are aborted. The
 * owner waits for client_ready and then calls take_client().
 */
#include "HC_Core/connections/pipe_host.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {

constexpr int TOKEN_BYTES = 16;
constexpr int NAME_BYTES = 12;

QByteArray random_bytes(int n)
{
    QByteArray bytes(n, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

// Compares without stopping at the first difference.
bool same_token(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

const auto &log()
{
    static const auto logger = getLogger("HC_Core.connections.pipe_host");
    return logger;
}

} // namespace

QVariantList PipeReference::to_params() const { return {name, QString::fromLatin1(token.toHex())}; }

std::optional<PipeReference> PipeReference::from_params(const QVariantList &params)
{
    if (params.size() != 2)
        return std::nullopt;
    // fromHex() skips characters that are not hexadecimal digits, so the check below counts
    // decoded bytes: 32 digits give the 16 bytes of TOKEN_BYTES.
    PipeReference ref{params[0].toString(), QByteArray::fromHex(params[1].toString().toLatin1())};
    if (ref.name.isEmpty() || ref.token.size() != TOKEN_BYTES)
        return std::nullopt;
    return ref;
}

QString PipeReference::to_string() const { return name + ':' + QString::fromLatin1(token.toHex()); }

std::optional<PipeReference> PipeReference::from_string(const QString &text)
{
    // Hexadecimal text holds no colon, so the last one ends the name even if the name has colons
    // itself: "a:b:00ff" splits into "a:b" and "00ff". A position of -1 (no colon) or 0 (empty
    // name) is refused.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return std::nullopt;
    return from_params({text.left(colon), text.mid(colon + 1)});
}

std::unique_ptr<PipeHost> PipeHost::create(QString *error)
{
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = QStringLiteral("hc_hud_") + QString::fromLatin1(random_bytes(NAME_BYTES).toHex());
    if (!server->listen(name)) {
        if (error)
            *error = server->errorString();
        return nullptr;
    }
    return std::unique_ptr<PipeHost>(new PipeHost(std::move(server), PipeReference{name, random_bytes(TOKEN_BYTES)}));
}

PipeHost::PipeHost(std::unique_ptr<QLocalServer> server, PipeReference reference)
    : server_(std::move(server)), reference_(std::move(reference))
{
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, &PipeHost::on_new_connection);
}

PipeHost::~PipeHost() = default;

std::unique_ptr<QLocalSocket> PipeHost::take_client()
{
    if (client_)
        client_->setParent(nullptr);
    return std::move(client_);
}

void PipeHost::on_new_connection()
{
    while (server_ && server_->hasPendingConnections()) {
        QLocalSocket *candidate = server_->nextPendingConnection();
        if (accepted_) {
            candidate->abort();
            candidate->deleteLater();
            continue;
        }
        QObject::connect(candidate, &QLocalSocket::readyRead, this, [this, candidate] { check_token(candidate); });
        // A socket dropped for a late or wrong token deletes itself through this connection once
        // abort() has disconnected it.
        QObject::connect(candidate, &QLocalSocket::disconnected, candidate, &QObject::deleteLater);
        auto *timer = new QTimer(candidate);
        timer->setObjectName(QStringLiteral("hc_token_timer"));
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, candidate, [candidate] {
            log()->warn("A local client did not identify itself in time; dropped");
            candidate->abort();
        });
        timer->start(token_timeout);
        // The token may have arrived before readyRead was connected, and then no signal would
        // announce it.
        check_token(candidate);
    }
}

void PipeHost::check_token(QLocalSocket *candidate)
{
    // A partial token stays in the socket: with 10 of 16 bytes waiting, the next readyRead tries
    // again.
    if (accepted_ || candidate->bytesAvailable() < reference_.token.size())
        return;
    // Reads the token and no more, so that bytes sent right behind it are left for whoever takes
    // the client.
    const QByteArray presented = candidate->read(reference_.token.size());
    if (!same_token(presented, reference_.token)) {
        log()->warn("A local client presented a wrong token; dropped");
        candidate->abort();
        return;
    }
    accepted_ = true;
    // The hooks must go before client_ takes ownership: the timer would abort the accepted client,
    // and deleteLater would delete a socket that the unique_ptr also deletes. Clearing the parent
    // likewise ends the server's ownership.
    candidate->disconnect(this);
    QObject::disconnect(candidate, &QLocalSocket::disconnected, candidate, &QObject::deleteLater);
    delete candidate->findChild<QTimer *>(QStringLiteral("hc_token_timer"), Qt::FindDirectChildrenOnly);
    candidate->setParent(nullptr);
    client_.reset(candidate);
    server_->close(); // one client per pipe: nobody else can even connect now
    client_ready.set();
}
