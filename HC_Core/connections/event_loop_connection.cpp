/*
 * Takes a transport's port through opening, loss and reopening on the event loop. connect() and
 * reconnect_loop() take the same connect_lock_, so a second attempt is turned away while one holds
 * it. Both pass an opened adapter to adopt(), which wires its callbacks and announces the
 * connection; a loss drops the adapter and schedules a new connect(). The coroutines hold a
 * QPointer and a copy of cancel_, and must check both after a wait before they touch members.
 */
#include "HC_Core/connections/event_loop_connection.h"

#include "HC_Core/hc_logging.h"

#include <QPointer>
#include <QTimer>

EventLoopConnection::EventLoopConnection(const char *logger_name, QObject *parent)
    : ConnectionBase(parent), log_(getLogger(logger_name))
{
}

EventLoopConnection::~EventLoopConnection()
{
    cancel_.cancel();
    if (adapter_)
        adapter_->close();
}

bool EventLoopConnection::connected() const { return adapter_ && adapter_->connected(); }

std::optional<int> EventLoopConnection::already_connected_code() { return ConnectResult::ALREADY_CONNECTED; }

void EventLoopConnection::log_reopen_failure(const OpenResult &result)
{
    log_->warn("reconnect(): could not open {}: {}", port_, result.error);
}

QCoro::Task<std::optional<int>> EventLoopConnection::connect()
{
    // Set before the lock is tried, so even a call refused as ALREADY_CONNECTING asks for the port
    // to be kept open.
    reconnect_ = true;
    auto guard = connect_lock_.try_acquire();
    if (!guard)
        co_return ConnectResult::ALREADY_CONNECTING;
    if (connected())
        co_return already_connected_code();

    QPointer<EventLoopConnection> self(this);
    // The copy stays tied to this attempt: disconnect() cancels it and then puts a fresh token in
    // cancel_, so testing cancel_ itself would miss the cancellation.
    const hc::CancellationToken cancel = cancel_;
    OpenResult result = co_await open_port();
    if (!self || cancel.cancelled()) {
        // disconnect() (or the end of this transport) came while the port was opening.
        if (result.adapter)
            result.adapter->close();
        co_return std::nullopt;
    }
    if (result) {
        adopt(std::move(result.adapter));
        co_return opened_code();
    }
    log_->warn("connect(): could not open {}: {}", port_, result.error);
    const std::optional<int> code = open_failed_code();
    // reconnect_loop() takes the same lock, so it must be free first, or the loop would log an
    // error and give up. The loop runs on after its task is dropped.
    guard.reset();
    if (reconnect_)
        reconnect_loop();
    co_return code;
}

QCoro::Task<> EventLoopConnection::reconnect_loop()
{
    auto guard = connect_lock_.try_acquire();
    if (!guard) {
        log_->error("reconnect(): a connect or reconnect loop is already running for {}", port_);
        co_return;
    }
    QPointer<EventLoopConnection> self(this);
    const hc::CancellationToken cancel = cancel_;
    const auto period = reconnect_period;
    if (!co_await cancel.sleep(period))
        co_return;
    while (self && !cancel.cancelled() && self->reconnect_) {
        OpenResult result = co_await self->open_port();
        if (!self || cancel.cancelled()) {
            if (result.adapter)
                result.adapter->close();
            co_return;
        }
        if (result) {
            self->adopt(std::move(result.adapter));
            co_return;
        }
        self->log_reopen_failure(result);
        if (!co_await cancel.sleep(period))
            co_return;
    }
}

void EventLoopConnection::adopt(std::unique_ptr<ProtocolAdapter> adapter)
{
    adapter_ = std::move(adapter);
    adapter_->bytes_callbacks.add([this](const QByteArray &bytes) { deliver_bytes(bytes); });
    adapter_->lost_callbacks.add([this](const QString &error) { handle_lost(error); });
    tell_connected(true);
}

void EventLoopConnection::handle_lost(const QString &error)
{
    if (!adapter_)
        return;
    log_->warn("Lost connection to {}: {}", port_, error);
    close_adapter_later(adapter_);
    // Scheduled before the listeners hear of the loss: if one of them calls disconnect(),
    // reconnect_ is cleared and the timer does nothing.
    if (reconnect_)
        start_connect_soon();
    tell_connected(false);
}

void EventLoopConnection::start_connect_soon()
{
    // A task starts later, as the caller expects: the connected callbacks hear "false" first.
    QTimer::singleShot(0, this, [this] {
        if (reconnect_)
            connect();
    });
}

void EventLoopConnection::disconnect()
{
    reconnect_ = false;
    cancel_.cancel();
    cancel_ = hc::CancellationToken();
    // The cancelled coroutine may not have unwound yet; freeing its lock lets a new connect()
    // start straight away.
    connect_lock_.force_release();
    close_adapter_later(adapter_);
    tell_connected(false);
}

void EventLoopConnection::settings_changed()
{
    if (!adapter_)
        return;
    disconnect();
    // disconnect() has just cleared this, and the timer would not connect without it.
    reconnect_ = true;
    start_connect_soon();
}
