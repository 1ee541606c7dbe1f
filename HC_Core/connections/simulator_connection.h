#pragma once
// A transport with no port behind it: a loopback to simulated boards. What the station writes is
// decoded by the boards' own packet protocol and handed to every board; the boards' answers come
// back to the byte callbacks as bytes, exactly as from a real bus, so everything above the
// transport works unchanged. The boards' loops step on a SimulatorClock; they live exactly as long
// as the connection (or until a reconfigure replaces them).
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/connections/simulator_clock.h"
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/connections/simulator_settings.h"

#include <memory>
#include <vector>

class ZVLPacketOptionProtocol;

// The boards' end of the loopback: always connected; what the boards send goes to the station.
class SimulatorDeviceConnection final : public ConnectionBase {
    Q_OBJECT
public:
    using ToStation = std::function<void(const QByteArray &)>;
    explicit SimulatorDeviceConnection(ToStation to_station, QObject *parent = nullptr);

    bool connected() const override { return true; }
    bool reconfigure(const QVariantList &) override { return false; }
    QCoro::Task<std::optional<int>> connect() override;
    void disconnect() override {}
    std::optional<int> send_bytes(const QByteArray &bytes) override;

    // Bytes the station wrote: to the boards' protocol.
    void receive(const QByteArray &bytes) { deliver_bytes(bytes); }

private:
    ToStation to_station_;
};

class SimulatorConnection final : public ConnectionBase {
    Q_OBJECT
public:
    // Without a clock the loops run on a timer every SIMULATOR_LOOP_PERIOD. The loops start at once.
    explicit SimulatorConnection(SimulatorSettings settings, std::unique_ptr<SimulatorClock> clock = nullptr,
                                 QObject *parent = nullptr);
    ~SimulatorConnection() override;

    bool connected() const override { return connected_; }
    // New boards from the simulator instruction's parameters (SimulatorSettings::from_params).
    // The same settings again keep the boards as they are (positions, modes, set-points); other
    // settings replace every board. False, with nothing changed, for unusable parameters.
    bool reconfigure(const QVariantList &params) override;
    bool reconfigure(const SimulatorSettings &settings);
    // Only switches the reported state; gives no value.
    QCoro::Task<std::optional<int>> connect() override;
    void disconnect() override;
    // Hands the bytes to the boards at once; their answers reach the byte callbacks before this
    // returns.
    std::optional<int> send_bytes(const QByteArray &bytes) override;

    const SimulatorSettings &settings() const { return settings_; }
    const std::vector<std::shared_ptr<SimulatorBaseDevice>> &boards() const { return boards_; }
    // The joint with that device id, or null.
    SimulatorJoint *joint(int device_id) const;
    // One loop period of every board (what the clock calls on each tick).
    void step();

private:
    void build_boards();
    void to_boards(int device_id, int packet_id, const PacketValue &data);

    SimulatorSettings settings_;
    std::unique_ptr<SimulatorClock> clock_;
    // Declared before the protocol that sits on it, so it outlives it.
    SimulatorDeviceConnection device_side_;
    std::unique_ptr<ZVLPacketOptionProtocol> boards_protocol_;
    std::vector<std::shared_ptr<SimulatorBaseDevice>> boards_;
    bool connected_ = false;
    // Cleared on destruction: a board answering from inside a dispatch that destroyed the
    // connection sends nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
