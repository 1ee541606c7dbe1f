#pragma once
// One board on a product's bus, addressed by its one-byte device id over the product's connection.
//
// A Device keeps the board's parameters as observable cached values (none until the board has
// answered), offers getters and setters with a fixed retry policy, keeps background requests for
// values panels wait for, lets panels share heartbeat polls of a value, saves the board's settings
// to flash with a verified save counter, watches that the board is alive by its run-time packet and
// counts the board's hardware-status flags against per-flag thresholds.
//
// What a board can do beyond that comes from capabilities: objects that a board class adds in its
// constructor (add_capability<Joint>()) and callers find again with capability<Joint>(). A
// capability holds a reference to its device, owns its own observable values and registers them in
// the device's name-addressed tables (property -> value, property -> getter, property -> packet and
// callback for heartbeat binding). The board decides in its clear_parameters() which capabilities
// it clears, and in which order.
//
// Everything runs on the GUI event loop. Background tasks (the run-time watchdog, the persistent
// request task) stop when the device is destroyed: they hold a cancellation token and a QPointer,
// never a bare pointer past a wait.
#include "HC_Core/async_tools.h"
#include "HC_Core/enums/hardware_status.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/packet_connection.h"
#include "products/observable.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

class Device;

// --- Time ---------------------------------------------------------------------------------------

// The clock every wait and time stamp of a device goes through; tests put a virtual one in.
struct DeviceClock {
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Seconds = std::chrono::duration<double>;

    std::function<TimePoint()> now;
    // True when the whole time passed, false when the token was cancelled first.
    std::function<QCoro::Task<bool>(hc::CancellationToken, Seconds)> sleep;

    // The steady clock and event-loop timers.
    static DeviceClock system();
};

// --- Results ------------------------------------------------------------------------------------

// What set2 gives: whether the board confirmed the value, and what it sent back (none when nothing
// came back).
struct SetResult {
    bool success = false;
    std::optional<PacketValue> data;
    friend bool operator==(const SetResult &, const SetResult &) = default;
};

// One entry of the hardware-status counters: how often a flag was seen and when last.
struct HwStatusEntry {
    int count = 0;
    DeviceClock::TimePoint last_seen{};
    friend bool operator==(const HwStatusEntry &, const HwStatusEntry &) = default;
};
using HwStatusCounter = std::map<HardwareStatus, HwStatusEntry>;

// How often a flag must be seen within how long before it is reported.
struct HwStatusThreshold {
    double period_s = 0.0;
    double value = 0.0;
    friend bool operator==(const HwStatusThreshold &, const HwStatusThreshold &) = default;
};
using HwStatusThresholds = std::map<HardwareStatus, HwStatusThreshold>;

// --- Capabilities -------------------------------------------------------------------------------

// Base of every capability (joint, presets, climate, ...). It is created by its board through
// Device::add_capability and lives exactly as long as the device.
class DeviceCapability {
public:
    explicit DeviceCapability(Device &device) : device_(device) {}
    virtual ~DeviceCapability() = default;
    DeviceCapability(const DeviceCapability &) = delete;
    DeviceCapability &operator=(const DeviceCapability &) = delete;

    Device &device() const { return device_; }

    // Returns the capability's cached values to none. The board's clear_parameters() calls the
    // ones it wants cleared.
    virtual void clear_parameters() {}

protected:
    // Shorthands for registering into the device's tables (see Device, "Property tables").
    void add_property(std::string name, ObservableBase &value);
    void add_getter(std::vector<std::string> properties, std::function<QCoro::Task<>()> getter);
    void add_packet_property(std::string property, int packet_id, PacketCallbackFn callback);

private:
    Device &device_;
};

// --- Device -------------------------------------------------------------------------------------

class Device : public QObject {
    Q_OBJECT
public:
    using Clock = DeviceClock::Clock;
    using TimePoint = DeviceClock::TimePoint;
    using Seconds = DeviceClock::Seconds;
    // A getter that fills one or more properties.
    using Getter = std::function<QCoro::Task<>()>;
    using GetterPtr = std::shared_ptr<const Getter>;
    // Runs after a bound property changed.
    using ChangeFn = std::function<void()>;

    // Retry policy of every getter and setter.
    static constexpr double DEFAULT_TIMEOUT = 0.15;
    static constexpr int DEFAULT_ATTEMPTS = 3;
    static constexpr double DEFAULT_HEARTBEAT_FREQUENCY = 10.0;
    // Flash save: time allowed for the save, each poll's time-out, and the pause after the SAVE.
    static constexpr double DEFAULT_SAVE_TIMEOUT = 1.5;
    static constexpr double SAVE_POLL_TIMEOUT = 0.3;
    static constexpr Seconds SAVE_SETTLE{0.01};
    // Run-time watchdog: period, silence before the board counts as gone, shortest pause.
    static constexpr double RUNTIME_PERIOD = 1.0;
    static constexpr double RUNTIME_TIMEOUT = 5.0;
    static constexpr Seconds RUNTIME_MIN_PAUSE{0.01};
    // Persistent request task pass period.
    static constexpr Seconds PERSISTENT_REQUEST_PERIOD{1.0};

    static constexpr const char *THRESHOLDS_FILE = "hardware_status_thresholds.json";

    // Products make their devices without a connection and assign it afterwards.
    explicit Device(PacketConnection *connection = nullptr, int device_id = 0, QObject *parent = nullptr);
    ~Device() override;

    // Text shown for the board: the id in decimal until a board class names it.
    QString name;

    // The clock of every wait and time stamp of this device.
    DeviceClock clock = DeviceClock::system();

    // --- Id and connection ---
    int device_id() const { return device_id_; }
    // Moves every packet and heartbeat callback from the old id to the new one. The product that
    // changes ids clears the cached values (clear_parameters) as well.
    void set_device_id(int device_id);
    PacketConnection *connection() const { return connection_; }
    // Moves every packet and heartbeat callback from the old connection to the new one.
    void set_connection(PacketConnection *connection);
    // Sending as the connection sees it (the station-wide switch when there is no connection).
    bool sending_enabled() const;

    // --- Cached values ---
    Observable<int> mode;
    Observable<int> device_type;
    Observable<bool> connected{false};
    Observable<std::vector<double>> software_version;
    Observable<double> serial_number;
    Observable<double> session_runtime;
    Observable<double> lifetime_runtime;
    Observable<HwStatusCounter> hardware_status_counter;
    Observable<HwStatusCounter> processed_hw_status_counter;

    // --- Basic exchanges (time-outs in seconds) ---
    // The board's reply; none without a connection, when the connection is down, when nothing was
    // sent, when the reply is empty, or after the last time-out.
    QCoro::Task<std::optional<PacketValue>> request(int packet_id, double timeout = DEFAULT_TIMEOUT,
                                                    int attempts = DEFAULT_ATTEMPTS, bool override = false);
    // Write with read-back: true once the board confirmed the value.
    QCoro::Task<bool> set(int packet_id, PacketValue data, double timeout = DEFAULT_TIMEOUT,
                          int attempts = DEFAULT_ATTEMPTS);
    // Write with read-back, keeping what the board returned.
    QCoro::Task<SetResult> set2(int packet_id, PacketValue data, double timeout = DEFAULT_TIMEOUT,
                                int attempts = DEFAULT_ATTEMPTS);
    // Fire and forget; false when there is no connection or it refused the packet.
    bool send(int packet_id, const PacketValue &data, bool override = false);
    // SAVE [0]: the board stores its settings (unchecked; factory_save checks).
    bool save();

    // --- Getters and setters of every board ---
    QCoro::Task<> get_mode();
    QCoro::Task<bool> set_mode(int mode, double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    QCoro::Task<bool> set_mode(Mode mode, double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS)
    {
        return set_mode(int(to_int(mode)), timeout, attempts);
    }
    QCoro::Task<> get_device_type();
    QCoro::Task<bool> set_device_type(int device_type, double timeout = DEFAULT_TIMEOUT,
                                      int attempts = DEFAULT_ATTEMPTS);
    QCoro::Task<> reload();
    QCoro::Task<bool> get_software_version(double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    QCoro::Task<std::optional<double>> get_serial_number(double timeout = DEFAULT_TIMEOUT,
                                                         int attempts = DEFAULT_ATTEMPTS);
    QCoro::Task<bool> get_run_time(double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS);
    // A RUN_TIME packet of this device.
    void runtime_callback(int device_id, int packet_id, const PacketValue &data);

    // --- Flash save ---
    // Factory mode, read the save counter, SAVE, poll until the counter moved, back to standby.
    // A second save of this device waits for the first (in call order).
    QCoro::Task<bool> factory_save(double timeout = DEFAULT_TIMEOUT, int attempts = DEFAULT_ATTEMPTS,
                                   double save_timeout = DEFAULT_SAVE_TIMEOUT);

    // --- Callbacks on the connection, keyed by this device's id ---
    hc::CallbackToken add_packet_callback(int packet_id, PacketCallbackFn callback);
    void remove_packet_callback(int packet_id, hc::CallbackToken token);
    hc::CallbackToken add_heartbeat_callback(int packet_id, PacketCallbackFn callback,
                                             double frequency = DEFAULT_HEARTBEAT_FREQUENCY);
    // A new frequency for a heartbeat callback already added.
    void set_heartbeat_frequency(int packet_id, hc::CallbackToken token, double frequency);
    void remove_heartbeat_callback(int packet_id, hc::CallbackToken token);
    // Packet id -> frequency of every heartbeat callback (for displays and tests).
    std::vector<std::pair<int, double>> heartbeat_frequencies() const;
    size_t packet_callback_count() const;
    size_t heartbeat_callback_count() const;

    // --- Run-time watchdog ---
    void start_runtime_loop(double period = RUNTIME_PERIOD, double timeout = RUNTIME_TIMEOUT);
    void stop_runtime_loop();
    bool runtime_loop_running() const { return runtime_loop_running_; }

    // --- Persistent requests: ask for a property until the board answered it ---
    hc::CallbackToken persistent_request_bind(const std::string &property, ChangeFn callback);
    void persistent_request_unbind(const std::string &property, hc::CallbackToken token);
    bool persistent_request_running() const { return persistent_running_; }

    // --- Heartbeat binding: share one poll of a property's packet at the fastest rate asked ---
    // 0 when the property has no packet.
    hc::CallbackToken heartbeat_bind(const std::string &property, ChangeFn callback, double frequency);
    void heartbeat_unbind(const std::string &property, hc::CallbackToken token);

    // Back to none: the board restarted, stopped answering or got a new id. Boards extend it with
    // their capabilities' values in the order they choose.
    virtual void clear_parameters();
    // Called when the product drops the device: its background tasks stop. Boards that override
    // it call this one too.
    virtual void remove_self();

    // --- Hardware status ---
    // A HARDWARE_STATUS packet of this device.
    void hardware_status_callback(int device_id, int packet_id, const PacketValue &data);
    const HwStatusThresholds &hardware_status_thresholds() const { return thresholds_; }
    // The thresholds file: defaults when it is missing or unusable (and then written back).
    static HwStatusThresholds load_hardware_status_thresholds();
    static const HwStatusThresholds &default_hardware_status_thresholds();

    // --- Property tables (filled by the device itself and by its capabilities) ---
    void register_property(std::string name, ObservableBase &value);
    // One getter may fill several properties; the persistent request task calls it once per pass.
    void register_getter(std::vector<std::string> properties, Getter getter);
    // The packet that carries a property and the device's own callback that stores it.
    void register_packet_property(std::string property, int packet_id, PacketCallbackFn callback);

    ObservableBase *property(std::string_view name) const;
    GetterPtr property_getter(std::string_view name) const;
    struct PacketProperty {
        int packet_id = 0;
        PacketCallbackFn callback;
    };
    const PacketProperty *packet_property(std::string_view name) const;
    std::vector<std::string> property_names() const;

    // --- Capabilities ---
    template <typename C, typename... Args>
    C &add_capability(Args &&...args)
    {
        static_assert(std::is_base_of_v<DeviceCapability, C>);
        auto owned = std::make_unique<C>(*this, std::forward<Args>(args)...);
        C &ref = *owned;
        capabilities_.push_back(std::move(owned));
        return ref;
    }
    // The capability, or null when this board lacks it.
    template <typename C>
    C *capability() const
    {
        for (const auto &c : capabilities_)
            if (auto *p = dynamic_cast<C *>(c.get()))
                return p;
        return nullptr;
    }
    template <typename C>
    bool has_capability() const
    {
        return capability<C>() != nullptr;
    }
    const std::vector<std::unique_ptr<DeviceCapability>> &capabilities() const { return capabilities_; }

private:
    struct Registered {
        PacketCallbackFn fn;
        double frequency = 0.0;
        hc::CallbackToken link_token = 0; // on the connection; 0 when not registered
    };
    struct PersistentBinding {
        ChangeFn fn;
        hc::CallbackToken change_token = 0;
    };
    struct HeartbeatBinding {
        std::string property;
        double frequency = 0.0;
        hc::CallbackToken change_token = 0;
    };

    using CallbackTable = std::map<int, std::map<hc::CallbackToken, Registered>>;
    hc::CallbackToken add_entry(CallbackTable &table, int packet_id, PacketCallbackFn callback, double frequency,
                                bool heartbeat);
    void remove_entry(CallbackTable &table, int packet_id, hc::CallbackToken token, bool heartbeat);
    void attach_all();
    void detach_all();
    void attach(int packet_id, Registered &r, bool heartbeat);
    void detach(int packet_id, Registered &r, bool heartbeat);
    std::string exchange_text(int packet_id, const PacketValue &data) const;
    QString connection_name() const;
    void refresh_bound_heartbeat(int packet_id);
    void start_persistent_request_task();
    QCoro::Task<> run_time_request_loop(double period, double timeout, hc::CancellationToken token);
    QCoro::Task<> persistent_request_loop(hc::CancellationToken token);
    QCoro::Task<bool> factory_save_locked(double timeout, int attempts, double save_timeout);
    void process_hardware_status(TimePoint now);

    int device_id_ = 0;
    QPointer<PacketConnection> connection_;

    hc::CallbackToken last_token_ = 0;
    CallbackTable packet_callbacks_;
    CallbackTable heartbeat_callbacks_;

    std::map<std::string, ObservableBase *, std::less<>> properties_;
    std::map<std::string, GetterPtr, std::less<>> property_getters_;
    std::map<std::string, PacketProperty, std::less<>> packet_properties_;

    std::map<std::string, std::map<hc::CallbackToken, PersistentBinding>> persistent_requests_;
    bool persistent_running_ = false;
    hc::CancellationToken persistent_cancel_;

    // Packet id -> binding token -> binding; the device's own heartbeat for that packet.
    std::map<int, std::map<hc::CallbackToken, HeartbeatBinding>> bound_heartbeats_;
    std::map<int, hc::CallbackToken> bound_heartbeat_tokens_;

    hc::AsyncLock save_lock_;
    // Cancelled when the device is destroyed: every wait of the device's own tasks wakes on it.
    hc::CancellationToken destroyed_;

    bool runtime_loop_running_ = false;
    hc::CancellationToken runtime_cancel_;

    HwStatusThresholds thresholds_;
    std::map<HardwareStatus, std::vector<HwStatusEntry>> hw_status_history_;
    bool reset_hw_status_ = false;

    std::vector<std::unique_ptr<DeviceCapability>> capabilities_;
};
