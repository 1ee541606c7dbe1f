/*
 * Connects one end of a local-socket pipe and carries bytes over it. connect() asks open_end() for
 * an adapter: a hosting end waits for its client, a joining end dials the name and sends the
 * token. The adapter's callbacks then deliver bytes or report a loss, which runs the owner's
 * recovery routine instead of reconnecting. disconnect() cancels the token that waiting coroutines
 * copied and then replaces it, so later attempts start with a fresh one.
 */
#include "HC_Core/connections/pipe_connection.h"

#include "HC_Core/connections/pipe_protocol.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QPointer>
#include <QTimer>

PipeConnection::PipeConnection(PipeReference end, QObject *parent)
    : ConnectionBase(parent), end_(std::move(end)), log_(getLogger("HC_Core.connections.pipe_connection"))
{
    port_ = reference().name;
}

PipeConnection::PipeConnection(std::unique_ptr<PipeHost> end, QObject *parent)
    : ConnectionBase(parent), end_(std::move(end)), log_(getLogger("HC_Core.connections.pipe_connection"))
{
    port_ = reference().name;
}

PipeConnection::~PipeConnection()
{
    recover_marked_ = false;
    cancel_.cancel();
    if (adapter_)
        adapter_->close();
}

PipeReference PipeConnection::reference() const
{
    if (const auto *ref = std::get_if<PipeReference>(&end_))
        return *ref;
    const auto &host = std::get<std::unique_ptr<PipeHost>>(end_);
    return host ? host->reference() : PipeReference{};
}

bool PipeConnection::connected() const { return adapter_ && adapter_->connected(); }

QCoro::Task<OpenResult> PipeConnection::open_end()
{
    OpenResult result;
    const hc::CancellationToken cancel = cancel_;
    if (auto *host_end = std::get_if<std::unique_ptr<PipeHost>>(&end_)) {
        PipeHost *host = host_end->get();
        if (!host) {
            result.error = QStringLiteral("Pipe connection is Closed");
            co_return result;
        }
        // A host whose one client came and went has nothing more to give: the wait ends at once
        // and there is no client to take.
        QPointer<PipeHost> guard(host);
        co_await host->client_ready.wait(hc::WAIT_FOREVER, cancel);
        // Cancellation ends the wait too, and guard is null if reconfigure() replaced the host
        // meanwhile; either way there is no client to use.
        std::unique_ptr<QLocalSocket> client = guard && !cancel.cancelled() ? guard->take_client() : nullptr;
        if (!client) {
            result.error = QStringLiteral("Pipe connection is Closed");
            co_return result;
        }
        result.adapter = std::make_unique<PipeProtocol>(std::move(client));
        co_return result;
    }

    // Copied because reconfigure() may replace end_ during the wait below, and the token is needed
    // after it.
    const PipeReference ref = std::get<PipeReference>(end_);
    auto socket = std::make_unique<QLocalSocket>();
    hc::AsyncEvent settled;
    QObject::connect(socket.get(), &QLocalSocket::connected, [settled]() mutable { settled.set(); });
    QObject::connect(socket.get(), &QLocalSocket::errorOccurred,
                     [settled](QLocalSocket::LocalSocketError) mutable { settled.set(); });
    socket->connectToServer(ref.name);
    // A local connect can finish inside connectToServer(). Otherwise the wait ends on success, an
    // error, cancellation or connect_timeout, 5000 ms by default, and the state is checked again
    // below.
    if (socket->state() != QLocalSocket::ConnectedState)
        co_await settled.wait(connect_timeout, cancel);
    // This drops every connection to the socket's signals, so it must come before PipeProtocol
    // takes the socket, or it would cut the adapter's own as well.
    QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
    if (socket->state() != QLocalSocket::ConnectedState) {
        // UnknownSocketError is a socket's initial value: no error was reported, so the wait ran
        // out or was cancelled.
        result.error = socket->error() == QLocalSocket::UnknownSocketError ? QStringLiteral("no answer in time")
                                                                           : socket->errorString();
        co_return result;
    }
    // Identify ourselves before anything else goes down the pipe.
    socket->write(ref.token);
    socket->flush();
    result.adapter = std::make_unique<PipeProtocol>(std::move(socket));
    co_return result;
}

QCoro::Task<std::optional<int>> PipeConnection::connect()
{
    auto guard = connect_lock_.try_acquire();
    if (!guard)
        co_return ConnectResult::ALREADY_CONNECTING;
    if (connected())
        co_return std::nullopt;
    QPointer<PipeConnection> self(this);
    const hc::CancellationToken cancel = cancel_;
    OpenResult result = co_await open_end();
    // This object may be gone, so only locals are used here; an adapter that comes too late is
    // closed, not adopted.
    if (!self || cancel.cancelled()) {
        if (result.adapter)
            result.adapter->close();
        co_return std::nullopt;
    }
    if (!result) {
        log_->warn("Could not connect to Pipe {}: {}", port_, result.error);
        co_return std::nullopt;
    }
    adapter_ = std::move(result.adapter);
    adapter_->bytes_callbacks.add([this](const QByteArray &bytes) { deliver_bytes(bytes); });
    adapter_->lost_callbacks.add([this](const QString &error) { handle_lost(error); });
    // Set only once the pipe is open, so a failed attempt does not lead to recovery, and before
    // the listeners run, so a disconnect() made by one of them can clear it.
    recover_marked_ = true;
    tell_connected(true);
    co_return std::nullopt;
}

void PipeConnection::handle_lost(const QString &error)
{
    if (!adapter_)
        return;
    log_->warn("Pipe Lost Connection Handle: {} ({})", port_, error);
    close_adapter_later(adapter_);
    tell_connected(false);
    // Checked after the listeners have run, since one may have called disconnect(). Clearing the
    // mark first limits recovery to once per connection.
    if (recover_marked_ && recover_) {
        recover_marked_ = false;
        recover_();
    }
}

void PipeConnection::disconnect()
{
    // Our own close is never a reason to recover.
    recover_marked_ = false;
    cancel_.cancel();
    cancel_ = hc::CancellationToken();
    connect_lock_.force_release();
    close_adapter_later(adapter_);
    tell_connected(false);
}

std::optional<int> PipeConnection::send_bytes(const QByteArray &bytes)
{
    if (!connected() || adapter_->write(bytes) < 0)
        return SEND_FAILED;
    return std::nullopt;
}

bool PipeConnection::reconfigure(const QVariantList &params)
{
    // Parsed before end_ is touched, so unusable parameters leave the present pipe as it is.
    const auto ref = PipeReference::from_params(params);
    if (!ref) {
        log_->error("reconfigure(): unusable pipe reference");
        return false;
    }
    reconfigure(*ref);
    return true;
}

void PipeConnection::reconfigure(PipeReference end)
{
    end_ = std::move(end);
    replace_end();
}

void PipeConnection::reconfigure(std::unique_ptr<PipeHost> end)
{
    end_ = std::move(end);
    replace_end();
}

void PipeConnection::replace_end()
{
    port_ = reference().name;
    if (!connected())
        return;
    disconnect();
    // Runs from the event loop, after disconnect() has told the listeners false, and is dropped if
    // this object is destroyed first.
    QTimer::singleShot(0, this, [this] { connect(); });
}

qint64 PipeConnection::bytes_to_write() const { return adapter_ ? adapter_->bytes_to_write() : 0; }
