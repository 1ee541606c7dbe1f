#pragma once
// Copies raw bytes between two transports, in one or both directions. With a separator, only
// whole frames (up to and including the last separator seen) are passed on; the rest waits for
// the next chunk. A partial frame never survives a switch of mode: switching forwarding off
// drops it, and after switching back on the bytes up to the next separator are dropped unless
// the stream stood at a frame boundary, so no frame is ever passed on with its start missing.
#include "HC_Core/async_tools.h"
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/warning_gate.h"

#include <QByteArray>
#include <QPointer>

#include <functional>
#include <optional>

namespace spdlog {
class logger;
}

class ConnectionForwarder {
public:
    enum Mode { BIDIRECTIONAL = 0, A_TO_B = 1, B_TO_A = 3, DISABLED = 4 };
    // How bytes are written to a side; by default its transport's send_bytes.
    using Writer = std::function<void(const QByteArray &)>;

    // Bytes a side's transport may hold unsent before what comes for it is dropped (a reader
    // that does not keep up must not make this process hold all its peer sends), and the longest
    // incomplete frame kept per direction.
    static constexpr qint64 MAX_BACKLOG = 1 << 20;

    explicit ConnectionForwarder(Mode mode = BIDIRECTIONAL, std::optional<QByteArray> separator = std::nullopt);
    ~ConnectionForwarder();
    ConnectionForwarder(const ConnectionForwarder &) = delete;
    ConnectionForwarder &operator=(const ConnectionForwarder &) = delete;

    ConnectionBase *connection_a() const { return side_a_.transport; }
    ConnectionBase *connection_b() const { return side_b_.transport; }
    void set_connection_a(ConnectionBase *transport, Writer writer = {});
    void set_connection_b(ConnectionBase *transport, Writer writer = {});

    Mode mode() const { return mode_; }
    void set_mode(Mode mode);
    const std::optional<QByteArray> &separator() const { return separator_; }
    void set_separator(std::optional<QByteArray> separator);

    // Bytes waiting for their frame's end, per direction (tests).
    QByteArray remainder_a_to_b() const { return side_a_.remainder; }
    QByteArray remainder_b_to_a() const { return side_b_.remainder; }
    // Bytes dropped because the side they were for had MAX_BACKLOG unsent.
    quint64 dropped_bytes() const { return dropped_; }

private:
    struct Side {
        QPointer<ConnectionBase> transport;
        hc::CallbackToken token = 0;
        Writer writer;
        // Bytes of an incomplete frame that came from this side.
        QByteArray remainder;
        // The bytes from this side stand at a frame boundary (nothing of a frame seen since the
        // last separator), so forwarding may resume without dropping anything.
        bool at_boundary = true;
        // Forwarding resumed in the middle of a frame: drop up to the next separator.
        bool resync = false;
    };
    void attach(Side &side, Side &other, bool is_a, ConnectionBase *transport, Writer writer);
    void on_bytes(Side &from, Side &to, bool from_a, const QByteArray &chunk);
    bool passes(bool from_a) const;
    void write(Side &to, const QByteArray &bytes);

    Mode mode_;
    std::optional<QByteArray> separator_;
    Side side_a_;
    Side side_b_;
    std::shared_ptr<spdlog::logger> log_;
    quint64 dropped_ = 0;
    quint64 dropped_unreported_ = 0;
    WarningGate drop_warnings_;
};
