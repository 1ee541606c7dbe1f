/*
 * Runs one connection of the server by turning instructions from the GUI into actions on a
 * transport, its packet protocol and an optional master-slave pairing. Raw bytes run between the
 * transport and a data pipe through the forwarder, while packets and requests go through the
 * protocol object. Transport, protocol and pairing depend on each other, so each swap detaches the
 * passthrough before a protocol goes and attaches it again once the new one is ready. While a tool
 * has taken the link, packets and requests sent through here are refused instead of queued.
 */
#include "HC_Core/connection_controller/managed_connection.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/link_clock.h"
#include "HC_Core/connection_controller/connection_server.h"
#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connections/serial_connection.h"
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "HC_Core/connections/simulator_connection.h"
#include "HC_Core/connections/tcp_connection.h"
#include "HC_Core/connections/udp_connection.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/qt_format.h"

#include <QCborArray>
#include <QPointer>

#include <utility>

#include <cstdio>

using ID = CommsInstructionID;
using namespace instruction_values;

ManagedConnection::ManagedConnection(ConnectionServer *server, int device_id, InstructionServerProtocol *protocol)
    : server_(server), device_id_(device_id), protocol_(protocol),
      log_(getLogger("HC_Core.connection_controller.managed_connection"))
{
    QString error;
    auto host = PipeHost::create(&error);
    // Without a data channel the connection is of no use to the GUI, so construction fails instead
    // of leaving a half-working object.
    if (!host)
        throw std::runtime_error("could not create the data channel of connection " + std::to_string(device_id) +
                                 ": " + error.toStdString());
    data_pipe_ = std::make_unique<PipeConnection>(std::move(host));
    // The pipe stays side B for the whole life of the connection; set_connection only exchanges
    // side A.
    forwarder_.set_connection_b(data_pipe_.get());
    // The GUI joins when it gets the reference; the connect waits for it.
    data_pipe_->connect();
}

ManagedConnection::~ManagedConnection()
{
    // The users go before what they use: first the passthrough with its callbacks, then the
    // forwarder's sides, then the protocol, and the transport last.
    drop_passthrough();
    forwarder_.set_connection_a(nullptr);
    forwarder_.set_connection_b(nullptr);
    zvl_protocol_.reset();
    if (connection_) {
        // Taken off before the disconnect, so that closing the port does not call on_connected on
        // an object being destroyed.
        connection_->remove_connected_callback(connected_token_);
        connection_->disconnect();
    }
    if (data_pipe_)
        data_pipe_->disconnect();
}

ChannelReference ManagedConnection::data_channel_reference() const
{
    const PipeReference ref = data_pipe_->reference();
    return {ref.name, ref.token};
}

CommType ManagedConnection::connection_type() const
{
    ConnectionBase *c = connection_.get();
    if (!c)
        return CommType::NONE;
    if (dynamic_cast<SerialConnection *>(c))
        return CommType::SERIAL;
    if (dynamic_cast<UDPConnection *>(c))
        return CommType::UDP;
    if (dynamic_cast<TCPConnection *>(c))
        return CommType::TCP;
    if (dynamic_cast<SerialFTDIConnection *>(c))
        return CommType::SERIAL_FTDI;
    if (dynamic_cast<SimulatorConnection *>(c))
        return CommType::SIMULATOR;
    // A new transport class needs a branch above as well as one in make_transport; otherwise
    // asking for its type throws.
    throw std::logic_error(fmt::format("Unknown Connection Type {}", c->metaObject()->className()));
}

// Exchanges the transport, or removes it when given null, and moves the protocol, the passthrough
// and the forwarder over to the new one.
void ManagedConnection::set_connection(std::unique_ptr<ConnectionBase> connection)
{
    if (connection_) {
        // The old transport's own disconnect is not reported; on_connected at the end tells the
        // GUI the resulting state once.
        connection_->remove_connected_callback(connected_token_);
        connection_->disconnect();
    }
    forwarder_.set_connection_a(nullptr);
    // Kept alive until the protocol, passthrough and forwarder have let go of it.
    std::unique_ptr<ConnectionBase> old = std::move(connection_);
    connection_ = std::move(connection);
    if (connection_) {
        connected_token_ = connection_->add_connected_callback([this](bool c) { on_connected(c); });
        // Only event-loop transports have a reconnect period, and the server's value replaces
        // theirs only when one is set.
        if (auto *loop = dynamic_cast<EventLoopConnection *>(connection_.get()); loop && server_->reconnect_period)
            loop->reconnect_period = *server_->reconnect_period;
        if (zvl_protocol_) {
            zvl_protocol_->set_connection(connection_.get());
        } else {
            zvl_protocol_ = std::make_unique<ZVLPacketProtocol>(connection_.get());
        }
        // Both settings are kept in this object, so they also reach a protocol created after the
        // GUI chose them.
        zvl_protocol_->set_half_duplex(half_duplex_);
        zvl_protocol_->set_protocol_type(comms_protocol_);
        // Comes after the protocol is set up, because the passthrough fetches both the transport
        // and the protocol from this connection.
        attach_passthrough(true);
    } else {
        // The passthrough must let go of the protocol before it goes.
        attach_passthrough(false);
        zvl_protocol_.reset();
    }
    forwarder_.set_connection_a(connection_.get());
    // The old transport may be the one whose callback brought us here: let the loop end it.
    if (old)
        old.release()->deleteLater();
    // If the GUI was last told true and the new transport is not up yet, this sends a single
    // false; an unchanged state sends nothing.
    on_connected(connection_ && connection_->connected());
}

void ManagedConnection::on_connected(bool connected)
{
    if (connected == told_connected_)
        return;
    // Stored before sending, so a send that throws still counts as told and the same state is not
    // sent again.
    told_connected_ = connected;
    log_->debug("connected_callback(): Sending {}", connected);
    try {
        protocol_->send_instruction(device_id_, to_int(ID::GET_CONNECTED), connected);
    } catch (const std::exception &) {
    }
}

// Returns null when the settings cannot be read or the type has no transport here; set_type
// answers false in that case.
std::unique_ptr<ConnectionBase> ManagedConnection::make_transport(CommType type, const QVariantList &params)
{
    switch (type) {
    case CommType::SERIAL:
        if (auto s = SerialSettings::from_params(params))
            return std::make_unique<SerialConnection>(*s);
        break;
    case CommType::UDP:
        if (auto s = SocketSettings::from_params(params))
            return std::make_unique<UDPConnection>(*s);
        break;
    case CommType::TCP:
        if (auto s = SocketSettings::from_params(params))
            return std::make_unique<TCPConnection>(*s);
        break;
    case CommType::SERIAL_FTDI:
        if (auto s = FtdiSettings::from_params(params))
            return std::make_unique<SerialFTDIConnection>(*s);
        break;
    case CommType::SIMULATOR:
        if (auto s = SimulatorSettings::from_params(params))
            return std::make_unique<SimulatorConnection>(*s);
        break;
    case CommType::NONE:
    case CommType::SERIAL_LIBFTDI:
        break;
    }
    return nullptr;
}

std::optional<QCborValue> ManagedConnection::set_type(CommType type, const QCborValue &parameters)
{
    // Removing the transport still answers with the data channel, since the pipe exists without
    // one.
    if (type == CommType::NONE) {
        set_connection(nullptr);
        return channel_reference(data_channel_reference());
    }
    // Parameters that are not an array become an empty list, and the transport or its settings
    // reader decides whether that is usable.
    const QVariantList params = parameters.isArray() ? parameters.toArray().toVariantList() : QVariantList{};
    // The same type is reconfigured in place, so the protocol, its callbacks and the pairing stay
    // as they are.
    if (connection_ && connection_type() == type) {
        if (!connection_->reconfigure(params)) {
            log_->error("Connection {}: unusable settings {} for {}", device_id_, describe(parameters),
                        *enum_name(type));
            return QCborValue(false);
        }
        return channel_reference(data_channel_reference());
    }
    // The new transport is built before the old one is touched, so unusable settings leave the
    // present link as it was.
    auto transport = make_transport(type, params);
    if (!transport) {
        log_->error("Connection {}: unusable settings {} for {}", device_id_, describe(parameters), *enum_name(type));
        return QCborValue(false);
    }
    set_connection(std::move(transport));
    return channel_reference(data_channel_reference());
}

void ManagedConnection::start_connecting()
{
    // The link is given back even when there is no transport yet; otherwise one installed later
    // would still count as taken.
    set_taken(false);
    if (!connection_)
        return;
    if (!connection_->connected()) {
        // A connect still in progress is replaced by a fresh one.
        connection_->disconnect();
        connection_->connect();
    }
}

void ManagedConnection::attach_passthrough(bool on)
{
    // Only this end is attached or detached. The pairing and the role are kept, so a later call
    // with true can restore it.
    if (!ma_passthrough_)
        return;
    if (ma_role_ == MA_MASTER)
        ma_passthrough_->set_master_connection(on ? this : nullptr);
    else if (ma_role_ == MA_SLAVE)
        ma_passthrough_->set_slave_connection(on ? this : nullptr);
}

void ManagedConnection::set_taken(bool taken)
{
    // A repeated call must not rebuild the protocol, as that would drop packets and requests
    // waiting on it.
    if (taken == taken_)
        return;
    // The mark changes even without a protocol, because send_packet and request look at it on
    // their own.
    taken_ = taken;
    if (!zvl_protocol_ || !connection_)
        return;
    // A fresh protocol on the same transport has nothing queued: what waited for a half-duplex
    // batch when the link was taken (or what a master arm's passthrough queued meanwhile) is
    // dropped, not sent to a board that may now be in its bootloader.
    attach_passthrough(false);
    std::unique_ptr<ZVLPacketProtocol> old = std::move(zvl_protocol_);
    // Released from the transport before its successor is created, so the two never share it.
    old->set_connection(nullptr);
    zvl_protocol_ = std::make_unique<ZVLPacketProtocol>(connection_.get());
    zvl_protocol_->set_half_duplex(half_duplex_);
    zvl_protocol_->set_protocol_type(comms_protocol_);
    // The passthrough's tokens belonged to the old protocol, so it has to register again on this
    // one.
    attach_passthrough(true);
    // Requests still waiting on it end when it goes, from the loop.
    old.release()->deleteLater();
}

void ManagedConnection::stop_connecting()
{
    // Whatever was queued before the GUI took the link must not reach the port once it is given
    // back: the board may then be in its bootloader, which takes any byte for a command.
    set_taken(true);
    // The taken mark is already set here, and set_connection does not clear it: a transport
    // installed now still gets no packets from send_packet until a start or reset.
    if (!connection_)
        return;
    log_->info("Stopping connection on port: {} ID: {}", connection_->port(), device_id_);
    // Also ends a connect or reconnect loop in progress, so the port stays closed.
    connection_->disconnect();
}

void ManagedConnection::request(int device_id, int packet_id, double timeout_s)
{
    // The answer has the usual shape of device id, packet id and value, with a marker in the
    // value's place.
    if (!zvl_protocol_ || taken_) {
        // A tool has the link (or there is none): said at once, so the asker need not wait out
        // its own time-out for an answer that cannot come.
        protocol_->send_instruction(device_id_, to_int(ID::REQUEST),
                                    QCborArray{device_id, packet_id, link_busy_marker()});
        return;
    }
    // The values come in as parameters, not captures: a coroutine copies its parameters into its
    // frame, while captures would die with the temporary lambda at the first suspension.
    [](QPointer<ManagedConnection> self, ZVLPacketProtocol *protocol, int device_id, int packet_id,
       double timeout_s) -> QCoro::Task<> {
        QPointer<ZVLPacketProtocol> guard(protocol);
        QCborValue answer;
        try {
            const PacketValue value =
                co_await protocol->request(device_id, packet_id, ZVLProtocol::Seconds(timeout_s));
            answer = QCborArray{device_id, packet_id, from_packet_value(value)};
        } catch (const ProtocolTimeoutError &) {
            // A time-out is an answer too, so the asker can tell it from a value.
            answer = QCborArray{device_id, packet_id, timeout_marker()};
        } catch (const std::exception &e) {
            // Other failures are only logged. No answer follows, so the asker falls back on its
            // own time-out.
            if (self)
                self->log_->warn("request(): {}", e.what());
            co_return;
        }
        // The connection may have been deleted during the wait; the guarded pointer is null then
        // and the answer is dropped.
        if (self)
            self->protocol_->send_instruction(self->device_id_, to_int(ID::REQUEST), answer);
    }(this, zvl_protocol_.get(), device_id, packet_id, timeout_s);
}

void ManagedConnection::send_packet(const QCborValue &parameters, bool control)
{
    const QCborArray p = parameters.toArray();
    // A value that is not an array turns into an empty one and fails the size check, so it ends
    // here as well.
    if (p.size() < 3 || p.size() > 4 || !p[0].isInteger() || !p[1].isInteger()) {
        log_->warn("Connection {}: a packet instruction needs (device id, packet id, value), got {}", device_id_,
                   describe(parameters));
        return;
    }
    const auto value = to_packet_value(p[2]);
    if (!value) {
        log_->warn("Connection {}: {} is no packet value", device_id_, describe(p[2]));
        return;
    }
    const int device_id = int(p[0].toInteger());
    const int packet_id = int(p[1].toInteger());
    // A fourth value is the deadline of a request: past it, nobody waits for the answer any more,
    // and sending it now would only add to a late burst.
    if (p.size() == 4 && p[3].isInteger() && link_clock::now_ms() > p[3].toInteger()) {
        // A deadline of 1000 is still sent at 1000 and dropped at 1001. A fourth value that is not
        // an integer sets no deadline.
        ++stale_requests_;
        ++stale_unreported_;
        // The gate limits the log, not the counting: after five drops without a line, the next
        // admitted warning reports six and starts again from zero.
        if (const auto held = stale_warnings_.admit(WarningGate::Clock::now()))
            log_->warn("Connection {}: {} requests dropped that came too late to be sent", device_id_,
                       std::exchange(stale_unreported_, 0));
        return;
    }
    // Dropped, not kept for later, so nothing sent meanwhile reaches the board when the link comes
    // back.
    if (taken_) {
        log_->debug("Connection {}: packet {} to {} not sent, the link is taken", device_id_, packet_id, device_id);
        return;
    }
    // Only on the slave's connection does a control packet have to compete with the master, and
    // the passthrough may refuse it. On other connections it is sent like a plain packet.
    if (control && ma_passthrough_ && ma_role_ == MA_SLAVE) {
        ma_passthrough_->send_control_packet(device_id, packet_id, *value);
        return;
    }
    if (zvl_protocol_)
        zvl_protocol_->send_packet(device_id, packet_id, *value);
}

bool ManagedConnection::add_ma_slave(const QCborValue &parameters)
{
    // The slave's id may come bare or as the first entry of an array: 3 and [3] mean the same.
    const QCborValue id = parameters.isArray() ? parameters.toArray().at(0) : parameters;
    if (id.isInteger() && id.toInteger() == device_id_)
        return false;
    // An id that is not an integer gives a null slave: this connection still becomes a master,
    // with the slave side empty.
    ManagedConnection *slave = id.isInteger() ? server_->connection(int(id.toInteger())) : nullptr;
    if (ma_passthrough_ && ma_role_ != MA_MASTER) {
        // A slave becoming a master: it leaves its old pairing first.
        drop_passthrough();
    }
    ma_role_ = MA_MASTER;
    if (ma_passthrough_) {
        // The previous slave leaves the pairing before the new one joins, so the master's
        // frames never reach an arm that is no longer its slave.
        ManagedConnection *previous = ma_passthrough_->slave_connection();
        // Adding the present slave again skips the clearing, so it keeps its role throughout.
        if (previous && previous != slave) {
            ma_passthrough_->set_slave_connection(nullptr);
            previous->ma_passthrough_.reset();
            previous->ma_role_.reset();
        }
        ma_passthrough_->set_slave_connection(slave);
    } else {
        // Both ends share this one object, so whichever receives an instruction acts on the same
        // mode and joint claims.
        ma_passthrough_ = std::make_shared<MAPassthrough>(this, slave);
    }
    if (slave) {
        // A slave from another pairing leaves that one first; if it was the master there, its own
        // slave is released too. The comparison spares a slave that is already in this pairing.
        if (slave->ma_passthrough_ && slave->ma_passthrough_ != ma_passthrough_)
            slave->drop_passthrough();
        slave->ma_passthrough_ = ma_passthrough_;
        // The role lets the slave's own attach_passthrough hook itself in again after a change of
        // transport or protocol.
        slave->ma_role_ = MA_SLAVE;
    }
    return true;
}

void ManagedConnection::drop_passthrough()
{
    if (!ma_passthrough_)
        return;
    // The local pointer keeps the object alive while the ends reset theirs, and the empty member
    // makes a second call return at once.
    auto passthrough = std::move(ma_passthrough_);
    if (ma_role_ == MA_MASTER) {
        // A passthrough without its master is over: the slave lets it go as well.
        if (ManagedConnection *slave = passthrough->slave_connection(); slave && slave != this) {
            slave->ma_passthrough_.reset();
            slave->ma_role_.reset();
        }
        passthrough->close();
    } else if (passthrough->slave_connection() == this) {
        // A leaving slave empties only its own side; the master keeps the passthrough and can take
        // another slave.
        passthrough->set_slave_connection(nullptr);
    }
    ma_role_.reset();
}

void ManagedConnection::remove_ma_slave()
{
    if (!ma_passthrough_)
        return;
    // A copy, not a move: it serves as the key for finding the other end and keeps the object
    // alive until close.
    auto passthrough = ma_passthrough_;
    // Searching all connections lets this work from either end, and both lose the pairing, unlike
    // a slave leaving through drop_passthrough.
    for (auto &[id, other] : server_->connections) {
        if (other.get() != this && other->ma_passthrough_ == passthrough) {
            other->ma_passthrough_.reset();
            other->ma_role_.reset();
        }
    }
    passthrough->close();
    ma_passthrough_.reset();
    ma_role_.reset();
}

std::optional<QCborValue> ManagedConnection::instruction_callback(int, int instruction_id, const QCborValue &parameters)
{
    log_->debug("instruction_callback(): Received instruction {} {}", instruction_id, describe(parameters));
    // The type instructions have their own lookup, so they are sorted out before the switch over
    // the remaining ids.
    if (const auto type = set_connection_type(instruction_id))
        return set_type(*type, parameters);
    // Empty for a bare value, which is why several cases fall back to parameters: true and [true]
    // both switch a setting on.
    const QCborArray list = parameters.toArray();
    switch (static_cast<ID>(instruction_id)) {
    case ID::RESET_CONNECTION:
        // Unlike a start, a reset also closes and reopens a link that is up. Both end a tool's
        // hold on it.
        set_taken(false);
        if (connection_) {
            connection_->disconnect();
            connection_->connect();
        }
        return QCborValue(1);
    case ID::START_CONNECTION:
        start_connecting();
        return QCborValue(1);
    case ID::STOP_CONNECTION:
        stop_connecting();
        return QCborValue(false);
    case ID::GET_CONNECTED:
        if (!connection_)
            return std::nullopt;
        return QCborValue(connection_->connected());
    case ID::SEND_PACKET:
        send_packet(parameters, false);
        return QCborValue(1);
    case ID::REQUEST:
        // A missing third entry reads as undefined, so the time-out becomes 0.2 seconds. The
        // answer is sent later by request, not returned from here.
        if (list.size() >= 2)
            request(int(list[0].toInteger()), int(list[1].toInteger()), list.at(2).toDouble(0.2));
        return std::nullopt;
    case ID::TOGGLE_HALF_DUPLEX:
        // Remembered even without a protocol; set_connection applies it when it creates one.
        half_duplex_ = (list.isEmpty() ? parameters : list[0]).toBool();
        if (zvl_protocol_)
            zvl_protocol_->set_half_duplex(half_duplex_);
        return QCborValue(true);
    case ID::SET_COMMS_PROTOCOL: {
        const QCborValue v = list.isEmpty() ? parameters : list[0];
        const auto kind = v.isInteger() ? comms_protocol_from_int(int(v.toInteger())) : std::nullopt;
        // An unknown kind changes nothing, so the frame kind chosen before stays in force.
        if (!kind) {
            log_->warn("Connection {}: unknown frame kind {}", device_id_, describe(parameters));
            return QCborValue(false);
        }
        comms_protocol_ = *kind;
        if (zvl_protocol_)
            zvl_protocol_->set_protocol_type(comms_protocol_);
        return QCborValue(true);
    }
    case ID::SEND_CONTROL_PACKET:
        send_packet(parameters, true);
        // Nothing is returned, so a control packet refused by the passthrough is not reported to
        // the sender.
        return std::nullopt;
    case ID::ADD_MA_SLAVE:
        return QCborValue(add_ma_slave(parameters));
    case ID::REMOVE_MA_SLAVE:
        remove_ma_slave();
        return QCborValue(true);
    case ID::DELETE_CONNECTION:
        // Taken off first, so no further instruction reaches a connection that is being removed.
        protocol_->remove_instruction_callback(device_id_, ANY_INSTRUCTION);
        data_pipe_->disconnect();
        std::fputs("DELETETING CONNECTION\n", stdout);
        std::fflush(stdout);
        // This may destroy the object, so nothing after it may touch a member.
        server_->delete_connection(device_id_);
        return QCborValue(true);
    case ID::MA_SET_FILTERED_BIDIRECTIONAL:
        // The setting lives in the passthrough: without a pairing it is not remembered, and a new
        // pairing starts with the filter off.
        if (ma_passthrough_)
            ma_passthrough_->set_filtered_bidirectional((list.isEmpty() ? parameters : list[0]).toBool());
        return QCborValue(true);
    default:
        log_->warn("Unknown instruction id: {}", instruction_id);
        return std::nullopt;
    }
}
