/*
 * Puts a master arm's bytes and the station's control packets onto one slave link. Whole master
 * frames pass through the forwarder untouched, while packet callbacks on the master's protocol
 * track its mode and, during a pause, which joints its joystick claims. send_control_packet
 * switches forwarding off when the station takes over, and on_master_mode switches it on again
 * when the master reports a driving mode. Setting a connection first takes the callbacks off the
 * old one, because the tokens belong to that protocol and transport.
 */
#include "HC_Core/connection_controller/ma_passthrough.h"

#include "HC_Core/connection_controller/managed_connection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"

namespace {
constexpr int ANY_DEVICE = 255;
constexpr int ANY_PACKET = 4095;
} // namespace

ZVLProtocolForwarder::ZVLProtocolForwarder(ConnectionForwarder::Mode mode, std::optional<QByteArray> separator)
    : forwarder_(mode, std::move(separator))
{
}

void ZVLProtocolForwarder::set_protocol_a(ZVLProtocol *protocol)
{
    protocol_a_ = protocol;
    // The lambda keeps its own guarded pointer, so once the protocol is deleted a late forward
    // does nothing instead of calling a dead object.
    QPointer<ZVLProtocol> p(protocol);
    forwarder_.set_connection_a(protocol ? protocol->connection() : nullptr, [p](const QByteArray &bytes) {
        if (p)
            p->send_bytes(bytes);
    });
}

void ZVLProtocolForwarder::set_protocol_b(ZVLProtocol *protocol)
{
    protocol_b_ = protocol;
    QPointer<ZVLProtocol> p(protocol);
    forwarder_.set_connection_b(protocol ? protocol->connection() : nullptr, [p](const QByteArray &bytes) {
        if (p)
            p->send_bytes(bytes);
    });
}

// ---------------------------------------------------------------------------------------------

bool MAPassthrough::is_pause_mode(int mode)
{
    // Any mode outside these four counts as driving, including a number the enum does not know.
    for (Mode m : {Mode::DISABLED, Mode::STANDBY, Mode::POSITION_HOLD, Mode::ZERO_VELOCITY})
        if (mode == static_cast<int>(m))
            return true;
    return false;
}

MAPassthrough::MAPassthrough(ManagedConnection *master, ManagedConnection *slave, Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    // Silence is counted from construction, so a master that never sends becomes silent only after
    // ma_timeout has passed.
    last_bytes_ = clock_();
    set_master_connection(master);
    set_slave_connection(slave);
}

MAPassthrough::~MAPassthrough() { close(); }

void MAPassthrough::close()
{
    // Both calls take off callbacks that capture this, so they must run before the object goes.
    set_master_connection(nullptr);
    set_slave_connection(nullptr);
}

void MAPassthrough::detach_master()
{
    // The guarded pointers are null if the transport or protocol was destroyed first; its
    // callbacks went with it and there is nothing to remove.
    if (master_transport_)
        master_transport_->remove_bytes_callback(master_bytes_token_);
    if (master_protocol_) {
        master_protocol_->remove_packet_callback(MASTER_BASE_DEVICE_ID, static_cast<int>(PacketID::MODE), mode_token_);
        master_protocol_->remove_packet_callback(ANY_DEVICE, static_cast<int>(PacketID::VELOCITY), velocity_token_);
    }
    master_transport_ = nullptr;
    master_protocol_ = nullptr;
}

void MAPassthrough::set_master_connection(ManagedConnection *master)
{
    detach_master();
    master_ = master;
    ZVLPacketProtocol *protocol = master && master->connection() ? master->zvl_protocol() : nullptr;
    if (protocol) {
        master_transport_ = master->connection();
        // Any bytes count as a sign of life, even a partial or unreadable frame.
        master_bytes_token_ = master_transport_->add_bytes_callback([this](const QByteArray &) { last_bytes_ = clock_(); });
        master_protocol_ = protocol;
        mode_token_ = protocol->add_packet_callback(MASTER_BASE_DEVICE_ID, static_cast<int>(PacketID::MODE),
                                                    [this](int, int, const PacketValue &data) { on_master_mode(data); });
        velocity_token_ = protocol->add_packet_callback(
            ANY_DEVICE, static_cast<int>(PacketID::VELOCITY),
            [this](int device_id, int, const PacketValue &data) { on_master_velocity(device_id, data); });
    }
    forwarder_.set_protocol_a(protocol);
}

void MAPassthrough::detach_slave()
{
    // Must come before slave_protocol_ is cleared, since the callback can only be removed through
    // the old protocol.
    detach_filtered();
    slave_protocol_ = nullptr;
}

void MAPassthrough::set_slave_connection(ManagedConnection *slave)
{
    detach_slave();
    slave_ = slave;
    ZVLPacketProtocol *protocol = slave && slave->connection() ? slave->zvl_protocol() : nullptr;
    slave_protocol_ = protocol;
    // The filter setting outlives a change of slave, so it is applied again to the new protocol.
    if (protocol && filtered_bidirectional_)
        attach_filtered();
    forwarder_.set_protocol_b(protocol);
}

void MAPassthrough::attach_filtered()
{
    // A non-zero token means already registered; a second registration would send each selected
    // frame to the master twice.
    if (!slave_protocol_ || filtered_token_)
        return;
    filtered_token_ = slave_protocol_->add_packet_callback(
        ANY_DEVICE, ANY_PACKET,
        [this](int device_id, int packet_id, const PacketValue &data) { on_slave_frame(device_id, packet_id, data); });
}

void MAPassthrough::detach_filtered()
{
    if (slave_protocol_ && filtered_token_)
        slave_protocol_->remove_packet_callback(ANY_DEVICE, ANY_PACKET, filtered_token_);
    filtered_token_ = 0;
}

void MAPassthrough::set_filtered_bidirectional(bool on)
{
    filtered_bidirectional_ = on;
    if (on)
        attach_filtered();
    else
        detach_filtered();
}

void MAPassthrough::set_passthrough_disabled(bool disabled)
{
    // Raw forwarding only runs from master to slave; slave frames go back through on_slave_frame
    // alone.
    forwarder_.set_mode(disabled ? ConnectionForwarder::DISABLED : ConnectionForwarder::A_TO_B);
}

bool MAPassthrough::master_silent() const { return clock_() - last_bytes_ >= ma_timeout; }

bool MAPassthrough::send_control_packet(int device_id, int packet_id, const PacketValue &value)
{
    const bool silent = master_silent();
    if (!is_paused() && !silent)
        return false; // the master arm is driving
    if (silent)
        override_.clear(); // a silent joystick drives nothing
    // The low four bits name the joint: 0xC2 and 0x12 both give 2, so a claim made under one id
    // blocks the other.
    if (!override_.empty() && override_.count(device_id & 15))
        return false; // the master's joystick is driving that joint
    // Forwarding stops before the station's packet goes out, and stays off until on_master_mode
    // sees a driving mode. The result is true even when no slave is attached.
    set_passthrough_disabled(true);
    if (slave_protocol_)
        slave_protocol_->send_packet(device_id, packet_id, value);
    return true;
}

void MAPassthrough::on_master_mode(const PacketValue &data)
{
    const auto values = data.to_doubles();
    if (values.empty())
        return;
    mode_ = static_cast<int>(values[0]);
    if (!is_paused()) {
        // Out of its pause the master drives everything itself again.
        override_.clear();
        if (passthrough_disabled())
            set_passthrough_disabled(false);
    }
}

void MAPassthrough::on_master_velocity(int device_id, const PacketValue &data)
{
    if (!is_paused())
        return;
    const auto values = data.to_doubles();
    if (values.empty())
        return;
    // Only an exact zero gives the joint back; 0.01 still holds the claim.
    if (values[0] != 0.0) {
        override_.insert(device_id & 15);
        if (slave_protocol_)
            slave_protocol_->send_packet(device_id, static_cast<int>(PacketID::VELOCITY), data);
    } else {
        override_.erase(device_id & 15);
    }
}

void MAPassthrough::on_slave_frame(int device_id, int packet_id, const PacketValue &data)
{
    // One shared bit is enough. With the default 192, 0x42 gives 64 and goes back, while 0x02
    // gives 0 and is dropped.
    if ((device_id & filtered_bidirectional_prefix) == 0 || !master_protocol_)
        return;
    master_protocol_->send_packet(device_id, packet_id, data);
}
