#pragma once
// The GUI process's one loop over all connections: it owns the station-wide sending switch, drains
// every connected connection's send queue at most every FIXED_LOOP_PERIOD (in half duplex resting
// until the replies to the last batch came or timed out), keeps polling products that still use
// the legacy heartbeat lists, switches off the controls of arms whose connection is down, makes
// arms on a silent link forget their cached current limits, and steps the USB HID master arms.
// Packets from devices do not pass through here: they reach products through callbacks.
#include "HC_Core/commconnection.h"
#include "HC_Core/hold_switch.h"
#include "HC_Core/linked_product.h"
#include "HC_Core/loadsave.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

inline constexpr const char *USER_CONNECTIONS_FILENAME = "user_connections_multi_settings.json";
inline constexpr double FIXED_LOOP_PERIOD = 1.0 / 60.0;
inline constexpr int REQUESTS_INTERVAL = 1;
inline constexpr double HEARTBEAT_TIMEOUT = 2.0;
// A link without bytes for this long makes its arms forget their current limits.
inline constexpr double SILENT_LINK_TIMEOUT = 3.0;
// Queues longer than this are reported while they drain.
inline constexpr size_t LARGE_SEND_QUEUE = 40;

// A USB HID master arm as the loop sees it: its paired arm and its mapping step.
class HidMasterArmStep {
public:
    virtual ~HidMasterArmStep() = default;
    // The arm product it drives, or null.
    virtual LinkedProduct *target_product() const = 0;
    // Whether that arm names this HID arm as its master arm.
    virtual bool paired_with_target() const = 0;
    // The mapping step, ending with the passthrough on the arm's connection.
    virtual void handle_hid_masterarm(CommConnection *connection, double dt) = 0;
};

class ConnectionManager : public QObject {
    Q_OBJECT
public:
    using Clock = CommConnection::Clock;

    // The shortest time between passes while sending is enabled, and the look while it is not.
    static inline std::chrono::milliseconds pass_sleep{1};
    static inline std::chrono::milliseconds idle_check{1000};

    // Creates the fallback connection "NONE" when there is no connection yet.
    explicit ConnectionManager(QObject *parent = nullptr);
    ~ConnectionManager() override;

    // The singleton, created on first use.
    static ConnectionManager *get_instance();
    static ConnectionManager *instance() { return instance_; }

    // The station-wide sending switch (connections_enabled of the global settings).
    bool run_connection_loop() const;
    void set_run_connection_loop(bool on);

    // Auto-configuration (the USB HID master arms' stepping, panels configuring boards) pauses
    // while anyone holds it; a tool that gives its hold back never resumes what another holds.
    bool pause_autoconfig() const { return autoconfig_holds_.held(); }
    [[nodiscard]] HoldSwitch::Hold hold_autoconfig(std::string holder) { return autoconfig_holds_.take(std::move(holder)); }
    const HoldSwitch &autoconfig_holds() const { return autoconfig_holds_; }
    bool kill_self() const { return kill_self_; }

    // Connects every connection, enables sending and starts the loop.
    void external_load();
    // The loop: passes while sending is enabled, a look every idle_check otherwise, until remove_self.
    QCoro::Task<> communication_loop();
    // One pass at `now` (the loop's body; tests drive it with their own clock).
    void pass(Clock::time_point now);
    // How long the loop sleeps after a pass at `now`: until the earliest connection is due (its
    // next tick, or the end of its half-duplex rest), at most one tick, at least pass_sleep; only
    // pass_sleep while a HID master arm is serviced, since that runs on every pass.
    std::chrono::milliseconds next_sleep(Clock::time_point now) const;
    // Sends the whole queue with override: (something was sent, number of request ids sent).
    std::pair<bool, int> send_queued_packets(CommConnection *connection);
    void remove_self();

    // --- Saved connections ---
    // The connections file's content: one map per connection in creation order, leaving out the
    // fallback connection and simulated ones. "method" is the type's name for NONE, UDP and TCP
    // and the port name for serial lines (what older readers expect); serial lines add their kind
    // ("serial_type") and line settings ("baud", "bytesize", "parity", "stopbits").
    static loadsave::Json user_connections_settings();
    // Rebuilds the saved connections (at start-up, before the products): each is configured and
    // started on the connection server. Without a readable file one connection "Connection <uid>"
    // of type NONE in half duplex is made. A broken map is logged and the next one read; the
    // connection made for it stays. Missing line settings take 115200, 8, "N", 1; a file without
    // "serial_type" gives plain serial lines.
    static void load_user_default_connections();

    void add_hid_master_arm(HidMasterArmStep *arm);
    void remove_hid_master_arm(HidMasterArmStep *arm);

    // Lines the loop printed ("### Missed request ...", large queues), also on standard output.
    std::vector<std::string> printed;

private:
    void print(std::string line);
    void tick(CommConnection *c, int loops, Clock::time_point now);
    void start_wait(CommConnection *c, Clock::time_point now);
    // Whether this HID master arm is stepped in a pass: its arm is paired with it and linked.
    static bool services(const HidMasterArmStep *arm);

    static ConnectionManager *instance_;
    HoldSwitch autoconfig_holds_;
    bool kill_self_ = false;
    bool loop_running_ = false;
    std::optional<Clock::time_point> last_pass_;
    std::vector<HidMasterArmStep *> hid_arms_;
    // Lists a pass walks, kept between passes so that a pass allocates nothing: snapshots of the
    // connections, products and HID arms (callbacks run in a pass may add or remove some), and the
    // products on the connection being ticked.
    std::vector<CommConnection *> pass_connections_;
    std::vector<LinkedProduct *> pass_products_;
    std::vector<HidMasterArmStep *> pass_hid_arms_;
    std::vector<LinkedProduct *> tick_products_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
