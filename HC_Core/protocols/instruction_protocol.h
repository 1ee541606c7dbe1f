#pragma once
// The instruction channel between the GUI process and the connection server. One instruction per
// frame: a pipe frame (PIPE_ZVL_PROTOCOL) with the instruction packet id, the connection id in the
// device-id byte, and a payload of one instruction byte followed by the parameters as one CBOR
// value (instruction_values.h). A waited instruction also carries a sequence number as a second
// CBOR value, which the server echoes in its answer, so an answer is only ever taken by the
// instruction that asked for it.
//
//   InstructionServerProtocol  the server's end: runs the handler of each instruction and sends
//                              its result back.
//   InstructionClientProtocol  the GUI's end: sends, and for some instructions waits for the
//                              answer, one waited instruction at a time.
#include "HC_Core/protocols/frame_stream.h"
#include "HC_Core/async_tools.h"
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/enums/packets.h"

#include <QByteArray>
#include <QCborValue>
#include <QObject>
#include <QPointer>
#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace spdlog {
class logger;
}

// An instruction could not be framed (an id that does not fit its byte).
class InstructionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A waited instruction got no answer in time.
class InstructionTimeoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The packet id of instruction frames.
inline constexpr int INSTRUCTION_PACKET_ID = static_cast<int>(PacketID::COMMS_INSTRUCTION);
// How long a waited instruction waits for its answer.
inline constexpr std::chrono::milliseconds INSTRUCTION_TIMEOUT{1000};
// In registrations: every instruction of a connection.
inline constexpr int ANY_INSTRUCTION = 255;

class InstructionProtocol : public QObject {
    Q_OBJECT
public:
    ~InstructionProtocol() override;

    int instruction_packet_id() const { return packet_id_; }

    // The transport (not owned); setting another moves the frame callback to it.
    ConnectionBase *connection() const { return connection_; }
    void set_connection(ConnectionBase *connection);

    // Frames and sends one instruction. Throws InstructionError when an id does not fit its byte.
    void send_instruction(int connection_id, int instruction_id, const QCborValue &parameters = {});

    // One frame as it goes down the channel (tests, benchmarks).
    static QByteArray encode_instruction(int packet_id, int connection_id, int instruction_id,
                                         const QCborValue &parameters, std::optional<quint64> sequence);

protected:
    InstructionProtocol(int instruction_packet_id, ConnectionBase *connection, const char *logger_name,
                        QObject *parent);

    struct Decoded {
        QCborValue parameters;
        std::optional<quint64> sequence;
    };
    // Nothing (with a warning) when the bytes after the instruction byte are no CBOR value.
    std::optional<Decoded> decode_body(QByteArrayView body) const;
    void send_frame(int connection_id, int instruction_id, const QCborValue &parameters,
                    std::optional<quint64> sequence);

    // One received instruction frame; body = the payload after the instruction byte.
    virtual void handle_instruction(int connection_id, int instruction_id, QByteArrayView body) = 0;

    spdlog::logger &log() const { return *log_; }

private:
    void on_bytes(const QByteArray &chunk);

    int packet_id_;
    QPointer<ConnectionBase> connection_;
    hc::CallbackToken bytes_token_ = 0;
    FrameStream stream_{CommsProtocol::PIPE_ZVL_PROTOCOL};
    std::shared_ptr<spdlog::logger> log_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class InstructionServerProtocol : public InstructionProtocol {
    Q_OBJECT
public:
    // Gives the answer to send back, or nothing to send nothing.
    using Handler = std::function<std::optional<QCborValue>(int connection_id, int instruction_id,
                                                            const QCborValue &parameters)>;

    explicit InstructionServerProtocol(ConnectionBase *connection, int instruction_packet_id = INSTRUCTION_PACKET_ID,
                                       QObject *parent = nullptr);

    // One handler per key; ANY_INSTRUCTION is a connection's catch-all. Adding replaces.
    void add_instruction_callback(int connection_id, int instruction_id, Handler handler);
    void remove_instruction_callback(int connection_id, int instruction_id);
    bool has_instruction_callback(int connection_id, int instruction_id) const;

    // For instructions no registered handler takes.
    hc::CallbackToken add_missed_instruction_callback(Handler handler);
    void remove_missed_instruction_callback(hc::CallbackToken token);

protected:
    void handle_instruction(int connection_id, int instruction_id, QByteArrayView body) override;

private:
    std::map<std::pair<int, int>, Handler> handlers_;
    std::vector<std::pair<hc::CallbackToken, Handler>> missed_;
    hc::CallbackToken last_token_ = 0;
};

class InstructionClientProtocol : public InstructionProtocol {
    Q_OBJECT
public:
    using Handler = std::function<void(int connection_id, int instruction_id, const QCborValue &parameters)>;
    using Seconds = std::chrono::duration<double>;

    explicit InstructionClientProtocol(ConnectionBase *connection, int instruction_packet_id = INSTRUCTION_PACKET_ID,
                                       QObject *parent = nullptr);

    // Sends and waits for the answer, one waited instruction at a time in this process: a
    // true-valued answer is returned, false, 0 or nothing give nothing. Throws
    // InstructionTimeoutError when no answer came in time; the waiter is gone then, so a late
    // answer is dropped and never taken by a later instruction.
    QCoro::Task<std::optional<QCborValue>> async_send_instruction(int connection_id, int instruction_id,
                                                                  QCborValue parameters = {},
                                                                  std::chrono::milliseconds timeout = INSTRUCTION_TIMEOUT);

    // Handlers called for every frame of their key (the connected notices).
    hc::CallbackToken add_permanent_instruction_callback(int connection_id, int instruction_id, Handler handler);
    void remove_permanent_instruction_callback(int connection_id, int instruction_id, hc::CallbackToken token);

    // Waiters still registered (tests).
    std::size_t pending_waiters() const { return waiters_.size(); }

protected:
    void handle_instruction(int connection_id, int instruction_id, QByteArrayView body) override;

private:
    struct Waiter {
        quint64 sequence;
        hc::OneShotWaiter<QCborValue> answer;
    };
    using Key = std::pair<int, int>;
    using Registry = hc::CallbackRegistry<int, int, const QCborValue &>;

    // The one lock of waited instructions: first come, first served.
    QCoro::Task<> lock();
    void unlock();

    std::multimap<Key, Waiter> waiters_;
    std::map<Key, std::shared_ptr<Registry>> permanent_;
    quint64 next_sequence_ = 1;
    bool locked_ = false;
    std::deque<hc::AsyncEvent> lock_queue_;
};
