/*
 * Carries numbered instructions with CBOR parameters over a byte channel and matches answers to
 * the calls that wait for them. A payload is one instruction byte, the parameters and, optionally,
 * a sequence number as a second CBOR item. The base class cuts incoming bytes into frames and
 * passes each usable one to handle_instruction(). The server side runs a handler and sends its
 * result back with the sequence it received; the client side uses that sequence to wake the
 * waiting coroutine. Handlers may destroy the protocol object, so the code checks that it still
 * exists before touching members after a handler or a wait.
 */
#include "HC_Core/protocols/instruction_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/instruction_values.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/qt_format.h"

#include <QCborStreamReader>

#include <utility>

using instruction_values::describe;

InstructionProtocol::InstructionProtocol(int instruction_packet_id, ConnectionBase *connection,
                                         const char *logger_name, QObject *parent)
    : QObject(parent), packet_id_(instruction_packet_id), log_(getLogger(logger_name))
{
    set_connection(connection);
}

// Clearing the shared flag tells an on_bytes() call still on the stack that its object is gone.
// The byte callback captures this, so it has to be removed from the connection here.
InstructionProtocol::~InstructionProtocol()
{
    *alive_ = false;
    if (connection_)
        connection_->remove_bytes_callback(bytes_token_);
}

void InstructionProtocol::set_connection(ConnectionBase *connection)
{
    // Setting the same connection again returns early, which keeps a partly received frame and
    // avoids registering a second callback.
    if (connection_ == connection)
        return;
    if (connection_)
        connection_->remove_bytes_callback(bytes_token_);
    connection_ = connection;
    // A fresh stream discards any half frame from the old connection, which would otherwise be
    // joined to the first bytes of the new one.
    stream_ = FrameStream(CommsProtocol::PIPE_ZVL_PROTOCOL);
    if (connection_)
        bytes_token_ = connection_->add_bytes_callback([this](const QByteArray &chunk) { on_bytes(chunk); });
}

QByteArray InstructionProtocol::encode_instruction(int packet_id, int connection_id, int instruction_id,
                                                   const QCborValue &parameters, std::optional<quint64> sequence)
{
    // The id is narrowed to a single byte below, where 256 would silently turn into instruction 0.
    if (instruction_id < 0 || instruction_id > 255)
        throw InstructionError(fmt::format("instruction id {} does not fit one byte", instruction_id));
    if (connection_id < 0 || connection_id > 255)
        throw InstructionError(fmt::format("connection id {} does not fit one byte", connection_id));
    QByteArray payload;
    payload.reserve(64);
    payload.append(char(instruction_id));
    instruction_values::append_cbor(payload, parameters);
    // The sequence follows the parameters as an item of its own, not wrapped with them in an
    // array; decode_body() relies on this order to find it.
    if (sequence)
        instruction_values::append_cbor(payload, QCborValue(qint64(*sequence)));
    return zvl_protocol::encode_packet(connection_id, packet_id, payload, CommsProtocol::PIPE_ZVL_PROTOCOL);
}

// Encoding problems are logged and thrown, but a closed channel is only logged. A client call on a
// closed channel therefore learns of it through its time-out, not through an exception from here.
void InstructionProtocol::send_frame(int connection_id, int instruction_id, const QCborValue &parameters,
                                     std::optional<quint64> sequence)
{
    QByteArray frame;
    try {
        frame = encode_instruction(packet_id_, connection_id, instruction_id, parameters, sequence);
    } catch (const InstructionError &e) {
        log_->error("send_instruction(): Unable to generate data bytes: {}", e.what());
        throw;
    }
    if (frame.isEmpty()) {
        const std::string text = fmt::format("send_instruction(): could not frame the parameters {} of instruction {}",
                                             describe(parameters), instruction_id);
        log_->error(text);
        throw InstructionError(text);
    }
    if (!connection_ || connection_->send_bytes(frame).value_or(0) == SEND_FAILED)
        log_->warn("send_instruction(): instruction {} for connection {} not sent: the channel is closed",
                   instruction_id, connection_id);
}

void InstructionProtocol::send_instruction(int connection_id, int instruction_id, const QCborValue &parameters)
{
    send_frame(connection_id, instruction_id, parameters, std::nullopt);
}

// Returns nullopt only when the parameters are malformed. An empty body is valid and gives a
// default Decoded, so callers must not treat the two alike.
std::optional<InstructionProtocol::Decoded> InstructionProtocol::decode_body(QByteArrayView body) const
{
    Decoded out;
    if (body.isEmpty())
        return out; // no parameters at all: nothing
    QCborStreamReader reader(reinterpret_cast<const quint8 *>(body.data()), body.size());
    out.parameters = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        log_->warn("Instruction parameters could not be decoded: {}", reader.lastError().toString());
        return std::nullopt;
    }
    // The reader's offset marks where the parameters end. For the body bytes 05 07 the parameters
    // are 5, used is 1, and the remaining byte gives sequence 7.
    const qsizetype used = qsizetype(reader.currentOffset());
    if (used > 0 && used < body.size()) {
        const QByteArrayView rest = body.sliced(used);
        QCborStreamReader tail(reinterpret_cast<const quint8 *>(rest.data()), rest.size());
        const QCborValue seq = QCborValue::fromCbor(tail);
        // A tail that is malformed, not an integer, or not above zero is ignored and the
        // parameters are still delivered, just without a sequence.
        if (tail.lastError() == QCborError::NoError && seq.isInteger() && seq.toInteger() > 0)
            out.sequence = quint64(seq.toInteger());
    }
    return out;
}

void InstructionProtocol::on_bytes(const QByteArray &chunk)
{
    // This local copy of the flag outlives the object, so it can still be read after a handler has
    // deleted the protocol.
    const auto alive = alive_;
    stream_.feed(chunk, [&](QByteArrayView frame) {
        if (frame.isEmpty())
            return true;
        const auto packet = zvl_protocol::parse_packet(frame, CommsProtocol::PIPE_ZVL_PROTOCOL);
        if (packet.is_empty())
            return true;
        // A foreign packet id costs just this frame; returning true lets the stream go on with the
        // next one.
        if (packet.packet_id != packet_id_) {
            log_->error("Unexpected Instruction ID: {}", packet.packet_id);
            return true;
        }
        if (packet.payload.isEmpty()) {
            log_->warn("An instruction frame without instruction byte was dropped");
            return true;
        }
        // The cast keeps instruction ids 128 to 255 positive. The body is a view into the local
        // packet, so a handler must not keep it beyond the call.
        handle_instruction(packet.device_id, quint8(packet.payload[0]), QByteArrayView(packet.payload).sliced(1));
        return *alive; // false: a handler ended this protocol
    });
    // stream_ and log_ are members, so they may be touched only while the object exists.
    if (*alive)
        if (const qsizetype dropped = stream_.take_dropped())
            log_->error("{} bytes on the instruction channel without a frame end were dropped", dropped);
}

// ---------------------------------------------------------------------------------------------

InstructionServerProtocol::InstructionServerProtocol(ConnectionBase *connection, int instruction_packet_id,
                                                     QObject *parent)
    : InstructionProtocol(instruction_packet_id, connection, "HC_Core.protocols.instruction_protocol", parent)
{
}

// One handler is kept per pair, and registering again replaces it. Passing ANY_INSTRUCTION as the
// instruction makes the handler a fallback for the whole connection.
void InstructionServerProtocol::add_instruction_callback(int connection_id, int instruction_id, Handler handler)
{
    handlers_[{connection_id, instruction_id}] = std::move(handler);
}

void InstructionServerProtocol::remove_instruction_callback(int connection_id, int instruction_id)
{
    if (handlers_.erase({connection_id, instruction_id}) == 0)
        log().debug("remove_instruction_callback(): nothing registered for {}", connection_id);
}

bool InstructionServerProtocol::has_instruction_callback(int connection_id, int instruction_id) const
{
    return handlers_.count({connection_id, instruction_id}) != 0;
}

hc::CallbackToken InstructionServerProtocol::add_missed_instruction_callback(Handler handler)
{
    // The counter is raised before use and is not lowered on removal, so a removed callback's
    // token is not handed out again.
    missed_.emplace_back(++last_token_, std::move(handler));
    return last_token_;
}

void InstructionServerProtocol::remove_missed_instruction_callback(hc::CallbackToken token)
{
    for (auto it = missed_.begin(); it != missed_.end(); ++it) {
        if (it->first == token) {
            missed_.erase(it);
            return;
        }
    }
    log().warn("remove_missed_instruction_callback() {} is not in callback list.", token);
}

// Picks one handler: the exact pair first, then the connection's ANY_INSTRUCTION entry, then the
// earliest registered missed-instruction callback. Later missed callbacks do not run. Undecodable
// parameters, a missing handler, a throwing handler or an empty result all end without an answer,
// which the client sees as a time-out.
void InstructionServerProtocol::handle_instruction(int connection_id, int instruction_id, QByteArrayView body)
{
    const auto decoded = decode_body(body);
    if (!decoded)
        return;
    // Held as a copy, so a handler that removes or replaces its own registration does not destroy
    // the function being executed.
    Handler handler;
    if (auto it = handlers_.find({connection_id, instruction_id}); it != handlers_.end())
        handler = it->second;
    else if (auto any = handlers_.find({connection_id, ANY_INSTRUCTION}); any != handlers_.end())
        handler = any->second;
    else if (!missed_.empty())
        handler = missed_.front().second;
    if (!handler)
        return;
    QPointer<InstructionServerProtocol> self(this);
    std::optional<QCborValue> answer;
    try {
        answer = handler(connection_id, instruction_id, decoded->parameters);
    } catch (const std::exception &e) {
        if (self)
            log().warn("Callback error ({}, {}, {}), {}", connection_id, instruction_id, describe(decoded->parameters),
                       e.what());
        return;
    }
    if (!self || !answer)
        return;
    try {
        // Returning the received sequence is what lets the client find the waiting call; an answer
        // without one can reach only its permanent callbacks.
        send_frame(connection_id, instruction_id, *answer, decoded->sequence);
    } catch (const std::exception &) {
        // Logged by send_frame; the client's wait runs out.
    }
}

// ---------------------------------------------------------------------------------------------

InstructionClientProtocol::InstructionClientProtocol(ConnectionBase *connection, int instruction_packet_id,
                                                     QObject *parent)
    : InstructionProtocol(instruction_packet_id, connection, "HC_Core.protocols.instruction_protocol", parent)
{
}

// Lets one instruction run at a time, in order of arrival. A free lock is taken without
// suspending; otherwise the caller queues an event that unlock() sets.
QCoro::Task<> InstructionClientProtocol::lock()
{
    if (!locked_) {
        locked_ = true;
        co_return;
    }
    hc::AsyncEvent turn;
    lock_queue_.push_back(turn);
    co_await turn.wait();
}

// While someone is queued, locked_ stays true during the handover, so a newcomer calling lock()
// cannot slip in ahead of the woken waiter.
void InstructionClientProtocol::unlock()
{
    if (lock_queue_.empty()) {
        locked_ = false;
        return;
    }
    // The lock passes straight to the next in line.
    hc::AsyncEvent next = lock_queue_.front();
    // Removed before it is set, so that if the waiter resumes inside set() and unlocks again, the
    // front is already the one after it.
    lock_queue_.pop_front();
    next.set();
}

// Sends one instruction and waits for its answer. It gives nullopt if the answer is not
// true-valued or the protocol vanished while waiting for the lock, and throws on a framing error
// or time-out. The parameters are taken by value because a reference could dangle while the
// coroutine is suspended.
QCoro::Task<std::optional<QCborValue>> InstructionClientProtocol::async_send_instruction(
    int connection_id, int instruction_id, QCborValue parameters, std::chrono::milliseconds timeout)
{
    QPointer<InstructionClientProtocol> self(this);
    co_await lock();
    if (!self)
        co_return std::nullopt;
    // Releases the lock on every later exit, including exceptions. It is created after lock() has
    // succeeded, so a call that never got its turn does not release another's lock.
    struct Unlock {
        QPointer<InstructionClientProtocol> p;
        ~Unlock()
        {
            if (p)
                p->unlock();
        }
    } unlock_at_end{self};

    const Key key{connection_id, instruction_id};
    // Each call uses a new number, so a late answer to a timed-out instruction cannot be mistaken
    // for the answer to the next one with the same ids.
    const quint64 sequence = next_sequence_++;
    hc::OneShotWaiter<QCborValue> answer;
    // Registered before sending, because an answer arriving during send_frame() would otherwise
    // find no waiter and be lost.
    waiters_.emplace(key, Waiter{sequence, answer});
    // Looks for the sequence because the key does not identify a single call. After a normal
    // answer the entry is already gone and this does nothing; it matters after a time-out or a
    // failed send.
    auto drop_waiter = [&] {
        if (!self)
            return;
        auto [first, last] = waiters_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (it->second.sequence == sequence) {
                waiters_.erase(it);
                return;
            }
        }
    };
    try {
        send_frame(connection_id, instruction_id, parameters, sequence);
    } catch (...) {
        drop_waiter();
        throw;
    }
    // The time-out starts after sending and excludes the wait for the lock: a 1 s call queued
    // behind a 3 s one can take almost 4 s.
    const std::optional<QCborValue> result = co_await answer.wait(timeout);
    drop_waiter();
    if (!result) {
        const std::string text = fmt::format("Did not receive callback from instruction within {} seconds",
                                             std::chrono::duration<double>(timeout).count());
        if (self)
            log().error("{} (connection {}, instruction {})", text, connection_id, instruction_id);
        throw InstructionTimeoutError(text);
    }
    if (!instruction_values::is_true_valued(*result))
        co_return std::nullopt;
    co_return *result;
}

hc::CallbackToken InstructionClientProtocol::add_permanent_instruction_callback(int connection_id, int instruction_id,
                                                                                Handler handler)
{
    auto &registry = permanent_[{connection_id, instruction_id}];
    if (!registry)
        registry = std::make_shared<Registry>();
    return registry->add(std::move(handler));
}

void InstructionClientProtocol::remove_permanent_instruction_callback(int connection_id, int instruction_id,
                                                                      hc::CallbackToken token)
{
    // An unknown pair and an unknown token are handled alike, and the token is looked up only
    // under the pair given here.
    auto it = permanent_.find({connection_id, instruction_id});
    if (it == permanent_.end() || !it->second->remove(token)) {
        log().debug("remove_permanent_instruction_callback(): nothing registered for ({}, {})", connection_id,
                    instruction_id);
        return;
    }
    // An empty registry must go, since handle_instruction() takes the mere presence of an entry as
    // a listener and would decode answers for nobody.
    if (it->second->empty())
        permanent_.erase(it);
}

void InstructionClientProtocol::handle_instruction(int connection_id, int instruction_id, QByteArrayView body)
{
    const Key key{connection_id, instruction_id};
    const auto permanent = permanent_.find(key);
    const bool has_permanent = permanent != permanent_.end();
    if (!has_permanent && waiters_.count(key) == 0)
        return; // nobody waits for it: the answers to unwaited instructions end here
    const auto decoded = decode_body(body);
    if (!decoded)
        return;
    // Without a sequence no waiter is released, even if one exists for the same connection and
    // instruction.
    if (decoded->sequence) {
        auto [first, last] = waiters_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            if (it->second.sequence == *decoded->sequence) {
                // The handle is copied and the entry erased before set(), so waiters_ is already
                // settled if the waiting coroutine resumes at once and runs drop_waiter().
                auto answer = it->second.answer;
                waiters_.erase(it);
                answer.set(decoded->parameters);
                break;
            }
        }
    }
    if (has_permanent) {
        // Sharing ownership keeps the registry alive through dispatch() even when removing its
        // last callback erases the map entry. An answer that released a waiter is delivered here
        // as well.
        const auto registry = permanent->second; // a handler may remove itself
        registry->dispatch(connection_id, instruction_id, decoded->parameters);
    }
}
