/*
 * Carries packets between a station and a set of simulated boards within one call stack. Bytes
 * given to send_bytes pass through device_side_ to boards_protocol_, whose callback hands each
 * decoded packet to the boards by way of to_boards. An answer goes back through the boards' send
 * function, the same protocol and device_side_, and comes out at this connection's byte callbacks.
 * Since a receiver can destroy the connection or reconfigure it in the middle of such a call,
 * dispatch works on copies of boards_ and checks alive_ before it touches the object again.
 */
#include "HC_Core/connections/simulator_connection.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"

namespace {

const HC_Core::hc_logging::Logger &logger()
{
    static const auto log = HC_Core::hc_logging::getLogger("HC_Core.connections.simulator_connection");
    return log;
}

// A REQUEST with the PROTOCOL_V2 option lists its ids in two little-endian bytes each.
PacketValue two_byte_ids(const PacketValue &data)
{
    const std::vector<double> bytes = data.to_doubles();
    PacketValue::IntList ids;
    // The bytes 3, 1 give 3 | 1 << 8 = 259. Testing i + 1 drops an odd last byte and also copes
    // with an empty list, where size() - 1 would wrap round.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        ids.push_back(int32_t(bytes[i]) | int32_t(bytes[i + 1]) << 8);
    return PacketValue::ints(std::move(ids));
}

} // namespace

// ---- device side -------------------------------------------------------------------------

SimulatorDeviceConnection::SimulatorDeviceConnection(ToStation to_station, QObject *parent)
    : ConnectionBase(parent), to_station_(std::move(to_station))
{
    port_ = QStringLiteral("simulated boards");
}

QCoro::Task<std::optional<int>> SimulatorDeviceConnection::connect() { co_return ConnectResult::CONNECTED; }

std::optional<int> SimulatorDeviceConnection::send_bytes(const QByteArray &bytes)
{
    // Calling an empty std::function throws, so without a receiver the bytes are dropped.
    if (to_station_)
        to_station_(bytes);
    return std::nullopt;
}

// ---- station side ------------------------------------------------------------------------

SimulatorConnection::SimulatorConnection(SimulatorSettings settings, std::unique_ptr<SimulatorClock> clock,
                                         QObject *parent)
    : ConnectionBase(parent), settings_(std::move(settings)),
      clock_(clock ? std::move(clock) : std::make_unique<TimerSimulatorClock>()),
      device_side_([this](const QByteArray &bytes) { deliver_bytes(bytes); }),
      boards_protocol_(std::make_unique<ZVLPacketOptionProtocol>(&device_side_))
{
    port_ = QStringLiteral("SIMULATOR");
    boards_protocol_->add_packet_callback(
        ZVLProtocol::ANY_DEVICE, ZVLProtocol::ANY_PACKET,
        [this](int device_id, int packet_id, const PacketValue &data, PacketOption option) {
            // Ids are joined here because packet_received gets no option: the boards could not
            // tell two-byte ids from one-byte ones.
            if (packet_id == int(PacketID::REQUEST) && has_flag(option, PacketOption::PROTOCOL_V2))
                to_boards(device_id, packet_id, two_byte_ids(data));
            else
                to_boards(device_id, packet_id, data);
        });
    build_boards();
    // Started last, so that a tick finds the boards built.
    clock_->start([this] { step(); });
}

SimulatorConnection::~SimulatorConnection()
{
    *alive_ = false;
    // The order matters: the cleared flag silences answers still under way, the stopped clock
    // makes no more steps, and the boards go before the protocol they send through.
    clock_->stop();
    boards_.clear();
    boards_protocol_.reset();
}

void SimulatorConnection::build_boards()
{
    // A dispatch's copy of boards_ can keep a board alive longer than the connection. The weak
    // flag lets its send function find that out before it uses this.
    std::weak_ptr<bool> alive = alive_;
    const SimulatorSendFn send = [this, alive](int device_id, int packet_id, const PacketValue &value) {
        const auto still = alive.lock();
        if (!still || !*still)
            return;
        // One value that cannot be sent is logged and skipped; the exception would otherwise cut
        // off the remaining answers of the dispatch.
        try {
            boards_protocol_->send_packet(device_id, packet_id, value);
        } catch (const std::exception &e) {
            logger()->error("Simulated board {} could not send packet {}: {}", device_id, packet_id, e.what());
        }
    };
    boards_.clear();
    for (const SimulatedJointSpec &joint_def : settings_.joints)
        boards_.push_back(std::make_shared<SimulatorJoint>(joint_def, send));
    if (settings_.base_comms_device_id)
        boards_.push_back(std::make_shared<SimulatorBaseCommsDevice>(*settings_.base_comms_device_id, send));
    if (settings_.compute_device_id)
        boards_.push_back(std::make_shared<SimulatorComputeDevice>(*settings_.compute_device_id, send));
}

bool SimulatorConnection::reconfigure(const QVariantList &params)
{
    const auto settings = SimulatorSettings::from_params(params);
    if (!settings) {
        logger()->warn("Simulator connection: unusable simulator parameters, boards kept as they were");
        return false;
    }
    return reconfigure(*settings);
}

bool SimulatorConnection::reconfigure(const SimulatorSettings &settings)
{
    if (settings == settings_)
        return true;
    settings_ = settings;
    build_boards();
    return true;
}

QCoro::Task<std::optional<int>> SimulatorConnection::connect()
{
    if (!connected_) {
        // Set before the callbacks run, so a callback that asks connected() gets the new state.
        connected_ = true;
        tell_connected(true);
    }
    co_return std::nullopt;
}

void SimulatorConnection::disconnect()
{
    if (!connected_)
        return;
    connected_ = false;
    tell_connected(false);
}

std::optional<int> SimulatorConnection::send_bytes(const QByteArray &bytes)
{
    // connected_ is not consulted: the boards take bytes before connect() too.
    device_side_.receive(bytes);
    return std::nullopt;
}

SimulatorJoint *SimulatorConnection::joint(int device_id) const
{
    for (const auto &board : boards_)
        if (board->device_id() == device_id)
            if (auto *joint = dynamic_cast<SimulatorJoint *>(board.get()))
                return joint;
    return nullptr;
}

void SimulatorConnection::step()
{
    // A snapshot: a reconfigure from inside a step replaces boards_ without freeing these.
    const auto boards = boards_;
    for (const auto &board : boards)
        board->step();
}

void SimulatorConnection::to_boards(int device_id, int packet_id, const PacketValue &data)
{
    // The copy keeps the boards and the loop's iterators valid if an answer's receiver
    // reconfigures the connection.
    const auto boards = boards_;
    const std::weak_ptr<bool> alive = alive_;
    for (const auto &board : boards) {
        board->packet_received(device_id, packet_id, data);
        // An answer's receiver may have removed the connection.
        if (alive.expired() || !*alive.lock())
            return;
    }
}
