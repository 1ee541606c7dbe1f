#pragma once
// Simulated boards of a simulated bus. Each one sees every packet on the bus, answers REQUESTs for
// its own id (or for every board, 255) like a real board, and a joint follows position and
// velocity demands with a simple model: a position loop that turns the set-point into a velocity
// set-point, and a motor that reaches that velocity within its acceleration limit.
//
// A board follows MODE: told DISABLED or STANDBY it holds where it is and ignores motion demands
// until another mode is set (a board fresh from power-up takes demands in its first STANDBY, as
// the firmware does); it answers a MODE request with its mode.
//
// The model advances LOOP_STEP per step(); whoever owns the boards decides when steps happen.
#include "HC_Core/connections/simulator_settings.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packet_value.h"

#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// How a board puts a packet on the bus: (its own device id, packet id, value).
using SimulatorSendFn = std::function<void(int device_id, int packet_id, const PacketValue &value)>;

class SimulatorBaseDevice {
public:
    // Ids a request or demand may carry to reach every board.
    static constexpr int BROADCAST_ID = 255;

    SimulatorBaseDevice(int device_id, SimulatorSendFn send, int device_type = 0);
    virtual ~SimulatorBaseDevice();
    SimulatorBaseDevice(const SimulatorBaseDevice &) = delete;
    SimulatorBaseDevice &operator=(const SimulatorBaseDevice &) = delete;

    // One packet from the bus, as the boards' protocol hands it on (the option is not used).
    virtual void packet_received(int device_id, int packet_id, const PacketValue &data);
    // One loop period of the board's model (nothing for boards without one).
    virtual void step() {}

    // The answer to a request for packet_id, or nothing for a packet the board does not answer.
    virtual std::optional<PacketValue> answer(int packet_id) const;

    int device_id() const { return device_id_; }
    int device_type() const { return device_type_; }
    Mode mode() const { return mode_; }

    // Boards alive in this process (to check that removed buses leave none behind).
    static int live_count();

protected:
    // A REQUEST addressed to this board: every requested packet that has an answer is sent.
    void answer_request(const PacketValue &ids);
    // Whether a demand or MODE with this device id is for this board (its own id or 255).
    virtual bool addressed(int device_id) const;
    // A MODE packet for this board.
    virtual void set_mode(Mode mode);

    const int device_id_;
    const int device_type_;
    Mode mode_ = Mode::STANDBY;
    SimulatorSendFn send_;
};

// The base comms board: also answers its Ethernet settings.
class SimulatorBaseCommsDevice : public SimulatorBaseDevice {
public:
    SimulatorBaseCommsDevice(int device_id, SimulatorSendFn send);
    std::optional<PacketValue> answer(int packet_id) const override;

    std::array<int, 4> eth_ip_address{0, 0, 0, 0};
    int eth_port = 6789;
    // MAC (6), IP (4), subnet mask (4), gateway (4), DNS (4), DHCP mode (1 = static).
    std::array<int, 23> eth_parameters{0, 0, 0, 0, 0, 0, 192, 168, 2, 4, 255, 255, 255, 0, 192, 168, 0, 1, 0, 0, 0, 0, 1};
};

// The compute board answers as the base board does.
class SimulatorComputeDevice : public SimulatorBaseDevice {
public:
    using SimulatorBaseDevice::SimulatorBaseDevice;
};

class SimulatorJoint : public SimulatorBaseDevice {
public:
    // Model time of one loop period, in seconds.
    static constexpr double LOOP_STEP = 0.05;

    SimulatorJoint(const SimulatedJointSpec &joint_def, SimulatorSendFn send);

    void packet_received(int device_id, int packet_id, const PacketValue &data) override;
    std::optional<PacketValue> answer(int packet_id) const override;
    // The control loop, then the motor loop.
    void step() override;
    void control_step();
    void motor_step();

    // A joint that turns without end: a rotate joint whose two position limits are the same.
    // Only such a joint wraps its position and set-point into one turn.
    bool continuous() const;
    // Set-points follow the position limits: clamped into them, or for a continuous joint taken
    // into [0, 2π).
    double limit_position(double position) const;

    double position;
    double velocity = 0.0;
    double current = 0.0;
    std::pair<double, double> position_limit;         // (maximum, minimum)
    std::pair<double, double> position_limit_factory; // (maximum, minimum)
    std::pair<double, double> velocity_limit;         // (maximum, minimum)
    std::pair<double, double> velocity_limit_factory{1.0, -1.0};
    std::pair<double, double> current_limit{2000.0, -2000.0};
    std::pair<double, double> current_limit_factory{2000.0, -2000.0};
    double max_acceleration = 20.0;
    std::array<int, 3> mechanical_version{0, 1, 10};
    // Proportional, integral, derivative, then three unused terms.
    std::array<double, 6> position_gains{5.0, 0.0, 0.02, 0.0, 0.0, 0.0};
    std::array<double, 7> link_attachment_0{};
    double indexed_position_offset = 0.0;
    double position_setpoint;
    double velocity_setpoint = 0.0;

private:
    bool in_position_mode() const;
    // Demands and settings addressed to this joint.
    void take_demand(int packet_id, const std::vector<double> &values);
    // The low four bits of the id, or 255.
    bool addressed(int device_id) const override;
    void set_mode(Mode mode) override;

    double integral_ = 0.0;
    double last_position_;
    // Told DISABLED or STANDBY: no motion until another mode is set.
    bool holding_ = false;
    // A mode set by MODE: the first indexed demand starts from where the joint is.
    bool index_from_here_ = false;
};
