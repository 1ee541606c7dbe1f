#pragma once
// One connection id in the connection server: the device transport, the server's packet
// protocol on it, the data channel to the GUI process with the forwarder that copies raw bytes
// both ways, and, for a master arm, the passthrough shared with its slave arm's connection.
#include "HC_Core/comm_type.h"
#include "HC_Core/connection_controller/connection_forwarder.h"
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/protocols/instruction_protocol.h"
#include "HC_Core/protocols/instruction_values.h"

#include <QCborValue>
#include <QObject>

#include <memory>
#include <optional>

class ConnectionServer;
class MAPassthrough;
class PipeConnection;
class ZVLPacketProtocol;

class ManagedConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int MA_MASTER = 0;
    static constexpr int MA_SLAVE = 1;

    // Throws std::runtime_error when the data channel cannot be created.
    ManagedConnection(ConnectionServer *server, int device_id, InstructionServerProtocol *protocol);
    ~ManagedConnection() override;

    int device_id() const { return device_id_; }

    // The device transport (owned), or null.
    ConnectionBase *connection() const { return connection_.get(); }
    // Replaces the transport: the old one is disconnected, the protocol moves to the new one.
    void set_connection(std::unique_ptr<ConnectionBase> connection);
    // The server's packet protocol on the transport; null while there is none.
    ZVLPacketProtocol *zvl_protocol() const { return zvl_protocol_.get(); }
    CommType connection_type() const;

    // The reference that set-connection instructions answer.
    instruction_values::ChannelReference data_channel_reference() const;
    // The server's end of the data channel (tests).
    PipeConnection *data_channel() const { return data_pipe_.get(); }

    // The handler of every instruction for this connection id.
    std::optional<QCborValue> instruction_callback(int connection_id, int instruction_id, const QCborValue &parameters);

    std::shared_ptr<MAPassthrough> ma_passthrough() const { return ma_passthrough_; }
    std::optional<int> ma_role() const { return ma_role_; }
    // Leaves the passthrough (as master or slave) without touching the other side's role.
    void drop_passthrough();

    bool half_duplex() const { return half_duplex_; }
    CommsProtocol comms_protocol() const { return comms_protocol_; }
    // Stopped by the GUI, which hands the port to a firmware writer or its own bootloader
    // traffic: until the link is started again, no packet is queued or sent on it.
    bool taken() const { return taken_; }
    // Requests dropped because they came after their deadline.
    quint64 stale_requests() const { return stale_requests_; }
    // Bytes from the device not passed on to the GUI because it had not taken what came before.
    quint64 dropped_device_bytes() const { return forwarder_.dropped_bytes(); }

private:
    std::optional<QCborValue> set_type(CommType type, const QCborValue &parameters);
    std::unique_ptr<ConnectionBase> make_transport(CommType type, const QVariantList &params);
    void start_connecting();
    void stop_connecting();
    // Taking and giving back the link both start it on a fresh, empty packet queue.
    void set_taken(bool taken);
    // The passthrough's hold on this connection's protocol, taken or let go.
    void attach_passthrough(bool on);
    void on_connected(bool connected);
    void request(int device_id, int packet_id, double timeout_s);
    bool add_ma_slave(const QCborValue &parameters);
    void remove_ma_slave();
    void send_packet(const QCborValue &parameters, bool control);

    ConnectionServer *server_;
    int device_id_;
    InstructionServerProtocol *protocol_;
    std::unique_ptr<PipeConnection> data_pipe_;
    std::unique_ptr<ConnectionBase> connection_;
    hc::CallbackToken connected_token_ = 0;
    std::unique_ptr<ZVLPacketProtocol> zvl_protocol_;
    ConnectionForwarder forwarder_{ConnectionForwarder::BIDIRECTIONAL};
    std::shared_ptr<MAPassthrough> ma_passthrough_;
    std::optional<int> ma_role_;
    bool half_duplex_ = false;
    bool taken_ = false;
    CommsProtocol comms_protocol_ = CommsProtocol::ZVL;
    // The flag last told to the GUI, so it hears changes only.
    bool told_connected_ = false;
    quint64 stale_requests_ = 0;
    quint64 stale_unreported_ = 0;
    WarningGate stale_warnings_;
    std::shared_ptr<spdlog::logger> log_;
};
