#pragma once
// A product that takes latched control demands. Inputs (gamepad, 3D mouse, keyboard, control
// panel, 3D gizmos, sequencer) latch demands per device; the product's control task resends the
// latched demands every CONTROL_PERIOD through the connection's control channel while sending is
// enabled, because the boards treat a demand that stops arriving as a loss of control. Velocity
// demands of several inputs for one device are summed; a relative move is sent once and zero is
// repeated after it.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hold_switch.h"
#include "products/hs_product.h"

#include <chrono>
#include <map>
#include <set>

namespace control_constants {
constexpr int id(PacketID p) { return int(p); }
constexpr int mode(Mode m) { return int(m); }

inline constexpr double CONTROL_LOOP_FREQUENCY = 20.0;
inline constexpr std::chrono::nanoseconds CONTROL_PERIOD{std::chrono::nanoseconds::rep(1e9 / CONTROL_LOOP_FREQUENCY)};

inline const std::set<int> DIRECT_CONTROL_PACKETS{
    id(PacketID::VELOCITY),         id(PacketID::POSITION),         id(PacketID::OPENLOOP),
    id(PacketID::CURRENT),          id(PacketID::POSITION_VELOCITY_DEMAND), id(PacketID::INDEXED_POSITION),
    id(PacketID::RELATIVE_POSITION), id(PacketID::ABS_POSITION_VELOCITY_DEMAND)};
inline const std::set<int> KM_CONTROL_PACKETS{id(PacketID::KM_END_VEL), id(PacketID::KM_END_POS),
                                              id(PacketID::KM_END_VEL_LOCAL), id(PacketID::KM_END_POS_LOCAL),
                                              id(PacketID::KM_END_VEL_CAMERA)};
inline const std::set<int> KM_VELOCITY_PACKETS{id(PacketID::KM_END_VEL), id(PacketID::KM_END_VEL_LOCAL),
                                               id(PacketID::KM_END_VEL_CAMERA)};
inline const std::set<int> KM_CONTROL_MODES{mode(Mode::KM_END_VEL), mode(Mode::KM_END_POS),
                                            mode(Mode::KM_END_VEL_LOCAL), mode(Mode::KM_END_VEL_CAMERA),
                                            mode(Mode::KM_END_POS_LOCAL)};
inline const std::set<int> KM_VELOCITY_MODES{mode(Mode::KM_END_VEL), mode(Mode::KM_END_VEL_CAMERA),
                                             mode(Mode::KM_END_VEL_LOCAL)};
inline const std::set<int> CONTROL_MODES{mode(Mode::DIRECT_CONTROL),    mode(Mode::KM_END_VEL),
                                         mode(Mode::KM_END_POS),        mode(Mode::KM_END_VEL_LOCAL),
                                         mode(Mode::KM_END_VEL_CAMERA), mode(Mode::KM_END_POS_LOCAL),
                                         mode(Mode::POSITION_PRESET)};
} // namespace control_constants

// The values of a demand as the packet carries them (integers for byte packets, floats otherwise).
PacketValue control_packet_value(int packet_id, const std::vector<double> &values);

class HSControlProduct : public HSProduct {
    Q_OBJECT
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using ControlCallback = std::function<void(int device_id, int packet_id, const std::vector<double> &values)>;

    // What the control task waits with. Tests install a virtual clock; null means the steady
    // clock with precise timers.
    class ControlClock {
    public:
        virtual ~ControlClock() = default;
        virtual TimePoint now() const = 0;
        // True at the deadline, false when the token was cancelled first.
        virtual QCoro::Task<bool> sleep_until(TimePoint deadline, hc::CancellationToken token) = 0;
    };
    static void set_control_clock(ControlClock *clock);
    static ControlClock &control_clock();

    struct Demand {
        int packet_id = 0;
        std::vector<double> values;
        bool operator==(const Demand &) const = default;
    };

    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    explicit HSControlProduct(const ProductClass &product_class, Ids device_ids = std::nullopt);
    ~HSControlProduct() override;

    // Latched demand per device; the last demand for a device wins.
    std::map<int, Demand> controls;
    // Velocity contribution per device and input uid.
    std::map<int, std::map<int, double>> control_vel_dict;

    int control_mode() const { return control_mode_; }
    // Modes outside the control modes, and the current mode, change nothing. Leaving
    // DIRECT_CONTROL stops every latched velocity with a plain send; every change drops the latch.
    virtual void set_control_mode(int mode);

    // True while nobody holds the controls off.
    bool controls_enabled() const { return controls_enabled_; }
    // Holds the controls off until the hold is released: the control task ends after its current
    // wait (sending the stop for latched velocities) and starts again once no hold remains, so a
    // tool that ends while the emergency stop still holds the arm never lets it move.
    [[nodiscard]] HoldSwitch::Hold hold_controls(std::string holder);
    const HoldSwitch &control_holds() const { return control_holds_; }

    using HSProduct::set_control_value;
    void set_control_value(int device_id, int packet_id, std::vector<double> value,
                           std::optional<int> input_uid = std::nullopt) override;
    // Stops latched velocities through the control channel, then drops every latched demand and
    // every input's velocity contribution.
    void set_controls_off() override;

    CallbackId add_control_packet_callback(ControlCallback callback);
    void remove_control_packet_callback(CallbackId id);

    // The devices the control task may drive.
    virtual std::vector<int> control_device_ids() const { return device_ids; }

    // One pass of the control task (nothing while sending is disabled).
    virtual void control_pass();

signals:
    // The controls were held off (the first hold) or given back (the last hold released).
    void control_holds_changed(bool held);

public:

    // Stops what is moving, cancels the control task and removes the product; nothing is sent
    // after it returns.
    void remove_self() override;

    // The station is closing: the control task ends now, its final stop goes out at once (not
    // after its next wait, which may never come), every latched demand is dropped and the
    // controls stay held until the product goes.
    void end_control();

protected:
    // Starts the control task afresh, unless the controls are held off.
    void restart_control_task();
    // The connection's control channel, then the control callbacks.
    void send_control_packet(int device_id, int packet_id, const std::vector<double> &values);
    bool is_control_device(int device_id) const;
    // VELOCITY [0.0] to every control device with a latched velocity.
    void stop_latched_velocities(bool control_channel);
    // What the task sends when controls were disabled (sending enabled).
    virtual void stop_on_disable();
    // Drops latched demands (and the velocity contributions behind them) except for `keep`.
    void drop_latched(const std::set<int> &keep = {});
    // Latches a direct demand after the mode decision (velocity summing, contributions).
    void latch_direct(int device_id, int packet_id, std::vector<double> value, std::optional<int> input_uid);

    int control_mode_ = 0;

private:
    QCoro::Task<> control_task(hc::CancellationToken token);

    void on_control_holds(bool held);

    bool controls_enabled_ = false;
    HoldSwitch control_holds_{[this](bool held) { on_control_holds(held); }};
    HoldSwitch::Hold closing_hold_;
    hc::CancellationToken control_cancel_;
    hc::CallbackRegistry<int, int, const std::vector<double> &> control_callbacks_;
};
