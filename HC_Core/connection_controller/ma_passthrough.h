#pragma once
// A master arm driving its slave arm inside the connection server. Every complete frame from
// the master's transport goes unchanged to the slave's transport while the master is driving;
// while the master is paused (or silent), the station's own control packets drive the slave,
// except for the joints the master's joystick is moving; optionally, selected slave frames go
// back to the master.
#include "HC_Core/connection_controller/connection_forwarder.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <set>

class ManagedConnection;
class ZVLProtocol;
class ZVLPacketProtocol;

// A forwarder whose two sides are protocol objects: bytes go through the protocols' send_bytes,
// so they leave at once even in half duplex.
class ZVLProtocolForwarder {
public:
    explicit ZVLProtocolForwarder(ConnectionForwarder::Mode mode = ConnectionForwarder::BIDIRECTIONAL,
                                  std::optional<QByteArray> separator = std::nullopt);

    ZVLProtocol *protocol_a() const { return protocol_a_; }
    ZVLProtocol *protocol_b() const { return protocol_b_; }
    void set_protocol_a(ZVLProtocol *protocol);
    void set_protocol_b(ZVLProtocol *protocol);

    ConnectionForwarder::Mode mode() const { return forwarder_.mode(); }
    void set_mode(ConnectionForwarder::Mode mode) { forwarder_.set_mode(mode); }
    const ConnectionForwarder &forwarder() const { return forwarder_; }

private:
    QPointer<ZVLProtocol> protocol_a_;
    QPointer<ZVLProtocol> protocol_b_;
    ConnectionForwarder forwarder_;
};

class MAPassthrough {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // A master that sent nothing for this long counts as silent.
    static constexpr std::chrono::milliseconds MA_TIMEOUT{3000};
    // Device-id bits that select the slave frames sent back to the master.
    static constexpr int DEFAULT_FILTERED_BIDIRECTIONAL_PREFIX = 192;
    // The master arm's base board, which reports its mode.
    static constexpr int MASTER_BASE_DEVICE_ID = 206;
    static bool is_pause_mode(int mode);

    MAPassthrough(ManagedConnection *master, ManagedConnection *slave, Clock clock = {});
    ~MAPassthrough();
    MAPassthrough(const MAPassthrough &) = delete;
    MAPassthrough &operator=(const MAPassthrough &) = delete;

    ManagedConnection *master_connection() const { return master_; }
    void set_master_connection(ManagedConnection *master);
    ManagedConnection *slave_connection() const { return slave_; }
    void set_slave_connection(ManagedConnection *slave);

    bool filtered_bidirectional() const { return filtered_bidirectional_; }
    void set_filtered_bidirectional(bool on);
    int filtered_bidirectional_prefix = DEFAULT_FILTERED_BIDIRECTIONAL_PREFIX;

    // The station's control packet for the slave arm; false when refused (the master is driving
    // the arm, or its joystick that joint).
    bool send_control_packet(int device_id, int packet_id, const PacketValue &value);

    void close();

    int mode() const { return mode_; }
    bool is_paused() const { return is_pause_mode(mode_); }
    bool passthrough_disabled() const { return forwarder_.mode() == ConnectionForwarder::DISABLED; }
    void set_passthrough_disabled(bool disabled);
    const std::set<int> &override_set() const { return override_; }
    const ZVLProtocolForwarder &forwarder() const { return forwarder_; }

    std::chrono::milliseconds ma_timeout = MA_TIMEOUT;

private:
    bool master_silent() const;
    void on_master_mode(const PacketValue &data);
    void on_master_velocity(int device_id, const PacketValue &data);
    void on_slave_frame(int device_id, int packet_id, const PacketValue &data);
    void detach_master();
    void detach_slave();
    void attach_filtered();
    void detach_filtered();

    Clock clock_;
    ManagedConnection *master_ = nullptr;
    ManagedConnection *slave_ = nullptr;
    // Where our callbacks hang, to take them off again.
    QPointer<ConnectionBase> master_transport_;
    QPointer<ZVLPacketProtocol> master_protocol_;
    QPointer<ZVLPacketProtocol> slave_protocol_;
    hc::CallbackToken master_bytes_token_ = 0;
    hc::CallbackToken mode_token_ = 0;
    hc::CallbackToken velocity_token_ = 0;
    hc::CallbackToken filtered_token_ = 0;

    ZVLProtocolForwarder forwarder_{ConnectionForwarder::A_TO_B, QByteArray(1, '\0')};
    int mode_ = static_cast<int>(Mode::DISABLED);
    std::chrono::steady_clock::time_point last_bytes_;
    std::set<int> override_;
    bool filtered_bidirectional_ = false;
};
