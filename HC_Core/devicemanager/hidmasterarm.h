#pragma once
// The USB HID master arm: a hand-operated arm that presents itself as a USB HID device with three
// interfaces (handle with pause, stow and deploy buttons and a two-axis joystick; six joint
// velocities; six joint positions). This object finds the device, reads its reports on threads of
// its own, runs the pause/stow/deploy button logic with the three button lights, and turns the
// readings into demand packets for its paired arm (the target product). The demands are produced
// on the GUI thread by the connection manager's passes (handle_hid_masterarm, do_passthrough).
//
// Threads: the report reader (stands in for the HID library's report handler), the main loop
// (every MAIN_LOOP_PERIOD: button logic, light reports, raw values) and the connection loop (every
// CONNECTION_LOOP_PERIOD: reconnects). They never touch a product or a connection: what they need
// to know of the target is a snapshot refreshed on the GUI thread, and every action they trigger
// on the target (capturing a preset, unpairing) is posted to the GUI thread. One lock guards the
// state they share with the GUI thread; light reports are queued and written by the main loop, so
// the GUI thread never waits for the USB device.
#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hid_backend.h"
#include "HC_Core/devicemanager/hid_reports.h"
#include "HC_Core/devicemanager/master_arm_target.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "HC_Core/packetid.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

class CommConnection;

class HIDMasterArm : public QObject, public HidMasterArmStep, public MasterArmLink {
    Q_OBJECT
public:
    using E = HIDMasterArmEnum;
    using Clock = std::function<double()>;

    // Periods of the two loops, and the reader's pause when no report was waiting.
    static inline std::chrono::duration<double> MAIN_LOOP_PERIOD{0.05};
    static inline std::chrono::duration<double> CONNECTION_LOOP_PERIOD{0.5};
    static inline std::chrono::duration<double> READ_IDLE_WAIT{0.002};
    // Light reports waiting for the device beyond this many are dropped, oldest first.
    static constexpr size_t MAX_PENDING_LIGHT_REPORTS = 64;

    // The mapping used while use_default_settings is set.
    static inline const std::vector<int> DEFAULT_EXTERNAL_DEVICE_IDS{0, 193, 194, 195, 196, 197, 0, 0};
    static inline const std::vector<double> DEFAULT_POSITION_SCALE{0.0, 1.0, -1.0, 1.0, 1.0, 1.0, -1.0, 1.0};
    static inline const std::vector<double> DEFAULT_VELOCITY_SCALE{0.0, 1.0, -1.0, 1.0, 1.0, 1.0, -1.0, 1.0};

    struct Options {
        // Device access; hidapi for the station's vendor and product id when null.
        std::unique_ptr<HidBackend> backend;
        // Seconds of a steady clock; the system's steady clock when empty.
        Clock clock;
        // Tests drive the loops themselves (main_cycle, connection_cycle, on_report).
        bool start_threads = true;
        // Where the demand step is registered; the connection manager singleton when null.
        ConnectionManager *manager = nullptr;
        // Whether a connection is up; CommConnection::connected when empty.
        std::function<bool(const CommConnection *)> connection_up;
    };

    HIDMasterArm();
    explicit HIDMasterArm(Options options, QObject *parent = nullptr);
    ~HIDMasterArm() override;

    // Every HID master arm until its remove_self, in creation order.
    static const std::vector<HIDMasterArm *> &instances();

    QString name() const;
    void set_name(const QString &name);

    // --- Device (any thread) ---
    // Asks the back end for the three channels; connected when it gives them.
    bool connect();
    // Whether the handle channel's interface is still there.
    bool hid_connected();
    bool connected() const { return locked(connected_); }
    bool data_available() const { return locked(data_available_); }
    bool masterarm_is_active() const { return locked(active_); }
    // The report handler: one input report from channel `channel`.
    void on_report(int channel, std::span<const uint8_t> report);
    // One pass of each loop (the threads run them; tests call them directly).
    void main_cycle();
    void connection_cycle();
    // Reads every waiting report of every channel; whether one was read.
    bool read_waiting_reports();

    // --- Pairing (GUI thread) ---
    MasterArmTarget *target() const { return target_; }
    void set_target_product(MasterArmTarget *product);
    // Pairs with the first of `arms` that bears this name and has no master arm yet: one arm only,
    // even when names repeat. Returns it, or null.
    MasterArmTarget *pair_by_name(const QString &product_name, const std::vector<MasterArmTarget *> &arms);
    void target_released(MasterArmTarget *target) override;
    // While any stop hold remains the demand step sends nothing at all.
    [[nodiscard]] HoldSwitch::Hold hold_stop(std::string holder) override { return stop_holds_.take(std::move(holder)); }
    bool stopped() const override { return stop_holds_.held(); }
    // Inactive, preset runs cancelled, and no button level makes the arm active again until a
    // button of the handle changes.
    void wait_for_operator() override;
    bool waiting_for_operator() const { return locked(waiting_for_operator_); }

    // HidMasterArmStep, for the connection manager.
    LinkedProduct *target_product() const override;
    bool paired_with_target() const override;
    // The mapping step, ending with do_passthrough when the connection is up.
    void handle_hid_masterarm(CommConnection *connection, double dt) override;

    // What do_passthrough sends through: queued demands on `queue` (only the newest per device and
    // packet waits), and immediate packets through `send_now`.
    struct DemandLink {
        PacketConnection *queue = nullptr;
        std::function<void(int device_id, int packet_id, const PacketValue &data)> send_now;
    };
    void do_passthrough(CommConnection *connection);
    void do_passthrough(const DemandLink &link);

    // --- State (any thread) ---
    void set_active(bool active);
    void clear_control_values();
    std::vector<int> button_states() const { return locked(button_states_); }
    std::vector<int> light_states() const { return locked(light_states_); }
    AxisList joystick_values() const { return locked(joystick_); }
    AxisList joint_velocities() const { return locked(velocities_); }
    AxisList joint_positions() const { return locked(positions_); }
    bool stow_go() const { return locked(stow_.go); }
    bool deploy_go() const { return locked(deploy_.go); }

    // Lights: the all-light operations do nothing when the first light already shows that state;
    // the flash operations switch every light off first so the three flash in step.
    void set_all() { with_lock([&] { all_lights_locked(E::ON, false); }); }
    void reset_all() { with_lock([&] { all_lights_locked(E::OFF, false); }); }
    void fast_flash_all() { with_lock([&] { all_lights_locked(E::FAST_FLASH, true); }); }
    void slow_flash_all() { with_lock([&] { all_lights_locked(E::SLOW_FLASH, true); }); }
    void set_indicator(int light_id) { with_lock([&] { light_locked(light_id, E::ON); }); }
    void reset_indicator(int light_id) { with_lock([&] { light_locked(light_id, E::OFF); }); }
    void fast_flash_indicator(int light_id) { with_lock([&] { light_locked(light_id, E::FAST_FLASH); }); }
    void slow_flash_indicator(int light_id) { with_lock([&] { light_locked(light_id, E::SLOW_FLASH); }); }

    // --- Mapping (GUI thread) ---
    // True when the named mapping was loaded; nothing when the default mapping took its place.
    std::optional<bool> load_mapping(const QString &name);
    // (display names, file names) of the USB HID master arm's mapping files.
    std::pair<QStringList, QStringList> get_current_mappings() const;
    bool save_mapping(const QString &name);
    // Why the last save_mapping was refused, for the operator (empty after a success).
    QString last_mapping_error;

    // Stops the threads, makes the arm inactive, unpairs it and leaves instances.
    void remove_self();

    // --- Mapping and demand settings (GUI thread only) ---
    bool stop_passthrough = false;
    bool use_default_settings = true;
    PacketID masterarm_control_packet = PacketID::INDEXED_POSITION;
    Mode default_pause_mode = Mode::ZERO_VELOCITY;
    bool masterarm_axis_b_rotate = false;
    QString mapping_name = QStringLiteral("default");
    // Carried for the setup panel.
    std::optional<int> default_operating_mode;
    std::optional<loadsave::Json> base_options;
    std::vector<int> target_ext_device_ids = DEFAULT_EXTERNAL_DEVICE_IDS;
    std::vector<double> target_position_scale = DEFAULT_POSITION_SCALE;
    std::vector<double> target_velocity_scale = DEFAULT_VELOCITY_SCALE;

private:
    template <typename T>
    T locked(const T &field) const
    {
        std::lock_guard lock(mutex_);
        return field;
    }
    template <typename Fn>
    void with_lock(Fn fn)
    {
        std::lock_guard lock(mutex_);
        fn();
    }

    struct Channel {
        AxisList axes;
        ButtonList buttons;
    };
    // Stow (preset 0) and deploy (preset 1) share their logic.
    struct PresetButton {
        int index;
        int preset;
        double press_time = 0.0;
        std::optional<double> release_time;
        // The release before the present press, for the double click.
        std::optional<double> previous_release_time;
        bool go = false;
        // This cycle's release came while a preset was being stored.
        bool saved_before_release = false;
        bool save_sent = false;
        bool double_pressed = false;
    };
    // What the threads know of the target, refreshed on the GUI thread.
    struct TargetState {
        bool present = false;
        bool actuator = false;
        bool connected = false;
    };

    void start_threads();
    void stop_threads();
    void run_main_loop(std::stop_token stop);
    void run_connection_loop(std::stop_token stop);
    void run_reader(std::stop_token stop);

    // Everything below with _locked runs with mutex_ held.
    void set_active_locked(bool active);
    void clear_control_values_locked();
    void all_lights_locked(int state, bool off_first);
    void light_locked(int light_id, int state);
    bool target_usable_locked() const { return target_state_.present && target_state_.actuator; }
    bool target_connected_actuator_locked() const { return target_usable_locked() && target_state_.connected; }
    void button_logic_locked(const ButtonList &buttons, double now);
    void pause_logic_locked(const ButtonList &buttons, double now);
    void preset_edges_locked(PresetButton &b, const ButtonList &buttons, double now);
    void preset_levels_locked(PresetButton &b, const ButtonList &buttons, double now);
    void take_positions_locked(const AxisList &positions);
    // The main loop's checks of the device and of the target: false when the cycle ends here.
    bool device_check_locked();
    bool target_check_locked();
    void write_pending_lights();

    // GUI thread.
    void refresh_target_state();
    void post_refresh();
    void post_capture(int preset);
    void post_unpair();
    void set_default_mapping();
    void send_hold_demands(PacketConnection *connection, const std::vector<int> &ids);
    uint64_t current_generation() const;

    Clock clock_;
    std::function<bool(const CommConnection *)> connection_up_;
    std::unique_ptr<HidBackend> backend_;
    QPointer<ConnectionManager> manager_;
    bool removed_ = false;

    // --- Shared with the threads: under mutex_ ---
    mutable std::mutex mutex_;
    std::string name_ = "HID Master Arm 0";
    HidBackend::Channels devices_;
    bool device_failed_ = false;
    std::vector<Channel> channels_;
    bool connected_ = false;
    bool was_connected_ = false;
    bool data_available_ = false;
    bool active_ = false;
    AxisList joystick_;
    AxisList velocities_;
    AxisList positions_;
    std::vector<double> last_raw_positions_;
    std::vector<double> indexed_offsets_;
    std::vector<std::optional<double>> indexed_origins_;
    ButtonList button_states_ = ButtonList(E::NUM_BUTTONS, E::BUTTON_RELEASED);
    std::vector<int> light_states_ = std::vector<int>(E::NUM_BUTTONS, E::OFF);
    std::deque<std::pair<int, int>> pending_lights_;
    PresetButton stow_{E::STOW, 0};
    PresetButton deploy_{E::DEPLOY, 1};
    std::optional<double> pause_release_time_;
    bool pause_double_click_ = false;
    TargetState target_state_;
    // Counts pairings, so an action posted for one target never reaches the next.
    uint64_t target_generation_ = 0;
    // Set by wait_for_operator, cleared by the next change of any button.
    bool waiting_for_operator_ = false;

    // Serialises writes to the device (the main loop and remove_self may both write).
    std::mutex write_mutex_;
    std::atomic<bool> refresh_posted_{false};
    std::atomic<bool> unpair_posted_{false};

    // --- GUI thread only ---
    MasterArmTarget *target_ = nullptr;
    LinkedProduct *target_linked_ = nullptr;
    HoldSwitch stop_holds_;
    std::vector<std::optional<double>> last_corrected_positions_;
    PacketPrototype velocity_row_{packet_row_spec(PacketID::VELOCITY)};
    PacketPrototype indexed_position_row_{packet_row_spec(PacketID::INDEXED_POSITION)};
    PacketPrototype position_velocity_row_{packet_row_spec(PacketID::POSITION_VELOCITY_DEMAND)};
    PacketPrototype relative_position_row_{packet_row_spec(PacketID::RELATIVE_POSITION)};

    std::condition_variable_any wake_;
    std::jthread main_thread_;
    std::jthread connection_thread_;
    std::jthread reader_thread_;
};
