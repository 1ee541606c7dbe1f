/*
 * Turns the readings of a HID master arm into demands for the arm it is paired with. Three threads
 * share state under mutex_: one reopens the device, one drains its reports into channels_, and one
 * runs main_cycle(), which applies the button logic and publishes the control values. The target
 * itself is handled on the GUI thread, where handle_hid_masterarm() settles ids and scales and
 * do_passthrough() sends the demands; the loops see only the target_state_ snapshot and post work
 * across. Methods ending in _locked expect mutex_ to be held.
 */
#include "HC_Core/devicemanager/hidmasterarm.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/devicemanager/hidapi_backend.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/linked_product.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

using E = HIDMasterArmEnum;
namespace files = masterarm_mapping_files;

const auto &logger()
{
    static const auto log = HC_Core::hc_logging::getLogger("HC_Core.hidmasterarm");
    return log;
}

// Every live master arm, added by the constructor and erased by remove_self(). No lock guards it,
// so arms must be created and removed on one thread.
std::vector<HIDMasterArm *> &registry()
{
    static std::vector<HIDMasterArm *> arms;
    return arms;
}

// A steady clock, so that changing the system time cannot fake or hide a double click or a long
// press.
double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Wrap-around of a joint position between two readings.
constexpr double HALF_TURN = 3.1415;
constexpr double FULL_TURN = 6.283;

template <typename T>
T slot_or(const std::vector<T> &list, size_t slot, T fallback)
{
    return slot < list.size() ? list[slot] : fallback;
}

// Reads past the end as an empty slot, so a list that is empty because nothing was read needs no
// special case.
std::optional<double> slot_value(const AxisList &list, size_t slot)
{
    return slot < list.size() ? list[slot] : std::nullopt;
}

// A list of the eight slots, or the default when it has another length.
template <typename T>
std::vector<T> eight_or(const std::vector<T> &list, const std::vector<T> &fallback)
{
    return list.size() == size_t(E::NUM_SLOTS) ? list : fallback;
}

// Expects a magnitude that is not negative. A sign source of 0 counts as positive: (5, -2) gives
// -5 and (5, 0) gives 5.
double with_sign_of(double magnitude, double sign_source) { return sign_source < 0 ? -magnitude : magnitude; }

} // namespace

HIDMasterArm::HIDMasterArm() : HIDMasterArm(Options{}) {}

// Options left empty get working defaults. The manager can still be null, which is why its uses
// are guarded. The threads start last because they use the clock, back end and callbacks set up
// before them.
HIDMasterArm::HIDMasterArm(Options options, QObject *parent) : QObject(parent)
{
    clock_ = options.clock ? std::move(options.clock) : Clock(steady_seconds);
    backend_ = options.backend ? std::move(options.backend)
                               : std::make_unique<HidapiBackend>(E::STM32_VID, E::MASTERARM_PID);
    connection_up_ = options.connection_up ? std::move(options.connection_up)
                                           : [](const CommConnection *c) { return c && c->connected(); };
    manager_ = options.manager ? options.manager : ConnectionManager::instance();
    registry().push_back(this);
    if (manager_)
        manager_->add_hid_master_arm(this);
    if (options.start_threads)
        start_threads();
}

HIDMasterArm::~HIDMasterArm() { remove_self(); }

const std::vector<HIDMasterArm *> &HIDMasterArm::instances() { return registry(); }

QString HIDMasterArm::name() const
{
    std::lock_guard lock(mutex_);
    return QString::fromStdString(name_);
}

void HIDMasterArm::set_name(const QString &name)
{
    std::lock_guard lock(mutex_);
    name_ = name.toStdString();
}

// --- Threads ---

void HIDMasterArm::start_threads()
{
    main_thread_ = std::jthread([this](std::stop_token stop) { run_main_loop(stop); });
    connection_thread_ = std::jthread([this](std::stop_token stop) { run_connection_loop(stop); });
    reader_thread_ = std::jthread([this](std::stop_token stop) { run_reader(stop); });
}

// Asks all three threads to stop before joining any, so their waits end side by side and not one
// after another. Call it without mutex_ held, since a loop may need that lock to finish its cycle.
// Threads that were never started are not joinable and are skipped.
void HIDMasterArm::stop_threads()
{
    for (std::jthread *t : {&main_thread_, &connection_thread_, &reader_thread_})
        t->request_stop();
    wake_.notify_all();
    for (std::jthread *t : {&main_thread_, &connection_thread_, &reader_thread_})
        if (t->joinable())
            t->join();
}

namespace {
// Waits for the given time or until a stop is requested, so a long loop period does not delay
// shutdown. The mutex is local because the wait protects no shared data.
template <typename Duration>
void sleep_for(std::condition_variable_any &cv, std::stop_token &stop, Duration d)
{
    std::mutex m;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
}
} // namespace

void HIDMasterArm::run_main_loop(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        main_cycle();
        sleep_for(wake_, stop, MAIN_LOOP_PERIOD);
    }
}

void HIDMasterArm::run_connection_loop(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        connection_cycle();
        sleep_for(wake_, stop, CONNECTION_LOOP_PERIOD);
    }
}

void HIDMasterArm::run_reader(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        // As long as reports keep coming, the next pass follows at once; the thread sleeps only
        // when a pass found nothing.
        if (read_waiting_reports())
            continue;
        bool have_devices;
        {
            std::lock_guard lock(mutex_);
            have_devices = !devices_.empty() && !device_failed_;
        }
        // Without a device there is nothing to poll until the connection loop opens one.
        sleep_for(wake_, stop, have_devices ? READ_IDLE_WAIT : CONNECTION_LOOP_PERIOD);
    }
}

// --- Device ---

bool HIDMasterArm::connect()
{
    // The back end is called without mutex_, so slow enumeration and opening does not hold up the
    // main cycle or the GUI.
    HidBackend::Channels channels = backend_->connect();
    const bool ok = channels.size() >= 3;
    {
        std::lock_guard lock(mutex_);
        // With fewer than three channels everything is emptied, and the connection loop tries
        // again in its next cycle. Fresh Channel entries also drop the readings of the previous
        // device.
        devices_ = ok ? HidBackend::Channels(channels.begin(), channels.begin() + 3) : HidBackend::Channels{};
        device_failed_ = false;
        channels_.assign(ok ? 3 : 0, Channel{});
        connected_ = ok;
    }
    wake_.notify_all();
    return ok;
}

// A device that failed a read or write counts as disconnected even if its path is still listed, so
// connection_cycle() reopens it. Only the first channel's path is looked up, and that happens
// outside the lock because it enumerates devices.
bool HIDMasterArm::hid_connected()
{
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (devices_.empty() || device_failed_)
            return false;
        path = devices_.front()->path();
    }
    return backend_->present(path);
}

void HIDMasterArm::connection_cycle()
{
    if (!hid_connected())
        connect();
}

bool HIDMasterArm::read_waiting_reports()
{
    HidBackend::Channels devices;
    {
        std::lock_guard lock(mutex_);
        if (device_failed_)
            return false;
        // The copied shared_ptrs keep the channels open during the reads, even if connect()
        // replaces devices_ meanwhile.
        devices = devices_;
    }
    // Bounded, so a device that floods cannot keep the other channels from being read.
    constexpr int MAX_READS_PER_CHANNEL = 256;
    bool any = false;
    std::vector<uint8_t> report;
    for (size_t i = 0; i < devices.size(); ++i) {
        for (int n = 0; n < MAX_READS_PER_CHANNEL; ++n) {
            const auto status = devices[i]->read_report(report);
            if (status == HidChannelDevice::ReadStatus::Nothing)
                break;
            // One failing channel marks the whole device as failed, which stops further reads
            // until connect() clears the flag.
            if (status == HidChannelDevice::ReadStatus::Error) {
                std::lock_guard lock(mutex_);
                device_failed_ = true;
                return any;
            }
            on_report(int(i), report);
            any = true;
        }
    }
    return any;
}

// Stores a report under the channel it came from, not under its report id. An unknown or short
// report empties the channel's axes but leaves the last buttons, since only a full handle report
// carries any.
void HIDMasterArm::on_report(int channel, std::span<const uint8_t> report)
{
    hid_reports::Decoded decoded = hid_reports::decode(report);
    std::lock_guard lock(mutex_);
    // connect() may have emptied channels_ between the read and this lock.
    if (channel < 0 || size_t(channel) >= channels_.size())
        return;
    Channel &c = channels_[size_t(channel)];
    c.axes = std::move(decoded.axes);
    if (decoded.buttons)
        c.buttons = std::move(*decoded.buttons);
}

// One step of the state machine, run under a single lock so that connection, buttons and control
// values agree. The order matters: connection changes first, then the device and target checks,
// then the buttons, whose outcome decides whether the readings are published or cleared.
void HIDMasterArm::main_cycle()
{
    {
        std::lock_guard lock(mutex_);
        const double now = clock_();
        if (connected_ != was_connected_) {
            was_connected_ = connected_;
            if (connected_) {
                logger()->info("{} connected", name_);
                set_active_locked(false);
            } else {
                logger()->info("{} disconnected", name_);
                all_lights_locked(E::OFF, false);
                data_available_ = false;
            }
        }
        post_refresh();
        if (device_check_locked()) {
            const Channel &handle = channels_[E::HANDLE];
            if (!data_available_ && !handle.axes.empty()) {
                data_available_ = true;
                // all_lights_locked() skips a state it has already recorded, and the target check
                // may have recorded the slow flash before any data arrived. Going through ON first
                // makes sure the slow flash is queued again.
                all_lights_locked(E::ON, false);
                all_lights_locked(E::SLOW_FLASH, true);
            }
        }
        if (device_check_locked() && target_check_locked()) {
            const Channel &handle = channels_[E::HANDLE];
            if (!handle.buttons.empty()) {
                const ButtonList buttons = handle.buttons;
                button_logic_locked(buttons, now);
                // Updated only after the button logic, which finds presses and releases by
                // comparing with the previous list.
                button_states_ = buttons;
            }
            if (active_) {
                joystick_ = channels_[E::HANDLE].axes;
                velocities_ = channels_[E::JOINT_VELOCITY].axes;
                take_positions_locked(channels_[E::JOINT_POSITION].axes);
            } else {
                clear_control_values_locked();
            }
            if (device_check_locked() && target_check_locked() && !active_)
                clear_control_values_locked();
        }
    }
    // Outside the block above, because it takes write_mutex_ before mutex_ and the device write
    // can be slow.
    write_pending_lights();
}

// More than a check: without a connected device it also pauses the arm, turns the lights off and
// sets all buttons to released, so nothing from before a disconnect carries over to the next
// connection.
bool HIDMasterArm::device_check_locked()
{
    if (connected_ && channels_.size() >= 3)
        return true;
    set_active_locked(false);
    all_lights_locked(E::OFF, false);
    clear_control_values_locked();
    button_states_.assign(E::NUM_BUTTONS, E::BUTTON_RELEASED);
    data_available_ = false;
    return false;
}

// Also has side effects when it fails: the arm is paused and its values cleared. The posted
// unpairing drops the target only if it is no longer an actuator, so a target that is unusable for
// another reason stays paired.
bool HIDMasterArm::target_check_locked()
{
    if (!target_usable_locked()) {
        if (target_state_.present)
            post_unpair();
        set_active_locked(false);
        all_lights_locked(E::SLOW_FLASH, true);
        clear_control_values_locked();
        return false;
    }
    return true;
}

void HIDMasterArm::take_positions_locked(const AxisList &positions)
{
    // Pausing empties positions_, so the first eight-slot list after a pause differs in length (8
    // against 0) and triggers the reset. Lists of equal length keep counting from the existing
    // origins.
    if (positions.size() != positions_.size()) {
        // A new run of readings: the indexed positions start again from where the arm is, so no
        // stale reading makes the arm jump.
        last_raw_positions_.assign(positions.size(), 0.0);
        indexed_offsets_.assign(positions.size(), 0.0);
        indexed_origins_.assign(positions.size(), std::nullopt);
    }
    positions_ = positions;
}

// --- Active state and lights ---

void HIDMasterArm::set_active(bool active)
{
    std::lock_guard lock(mutex_);
    set_active_locked(active);
}

// Does nothing when the state is unchanged, so it can be called every cycle. Pausing also clears
// the control values, so no old demand is left for do_passthrough() to send.
void HIDMasterArm::set_active_locked(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    if (active) {
        all_lights_locked(E::ON, false);
        return;
    }
    if (connected_)
        all_lights_locked(E::SLOW_FLASH, true);
    else
        all_lights_locked(E::OFF, false);
    clear_control_values_locked();
}

void HIDMasterArm::clear_control_values()
{
    std::lock_guard lock(mutex_);
    clear_control_values_locked();
}

void HIDMasterArm::clear_control_values_locked()
{
    joystick_.clear();
    velocities_.clear();
    positions_.clear();
}

void HIDMasterArm::all_lights_locked(int state, bool off_first)
{
    // The first light stands for all three, as they are set together here. This keeps repeated
    // calls from queuing reports each cycle.
    if (light_states_[0] == state)
        return;
    if (off_first)
        for (int id : {E::LED_PAUSE, E::LED_STOW, E::LED_DEPLOY})
            light_locked(id, E::OFF);
    for (int id : {E::LED_PAUSE, E::LED_STOW, E::LED_DEPLOY})
        light_locked(id, state);
}

void HIDMasterArm::light_locked(int light_id, int state)
{
    if (light_id < E::LED_PAUSE || light_id > E::LED_DEPLOY)
        return;
    // Records the state asked for, not one the device confirmed. Light ids start at 1, so light 1
    // is kept at index 0.
    light_states_[size_t(light_id - 1)] = state;
    pending_lights_.emplace_back(light_id, state);
    // The oldest entries go first, so the latest state of the lights survives when nothing drains
    // the queue.
    while (pending_lights_.size() > MAX_PENDING_LIGHT_REPORTS)
        pending_lights_.pop_front();
}

void HIDMasterArm::write_pending_lights()
{
    // Held for the whole write so that two callers cannot mix their reports. The order is
    // write_mutex_ and then mutex_; taking them the other way round could deadlock.
    std::lock_guard write_lock(write_mutex_);
    std::deque<std::pair<int, int>> pending;
    std::shared_ptr<HidChannelDevice> handle;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pending_lights_);
        if (!devices_.empty() && !device_failed_)
            handle = devices_.front();
    }
    // The queue was already taken, so changes made without a device are dropped and not replayed
    // to the next one.
    if (!handle)
        return;
    for (const auto &[id, state] : pending) {
        const auto report = hid_reports::light_report(id, state);
        if (!handle->write_report(report)) {
            std::lock_guard lock(mutex_);
            device_failed_ = true;
            return;
        }
    }
}

// --- Button logic ---
// A click of pause makes the arm active, holding pause keeps it paused, a double click leaves it
// paused. Holding stow (deploy) drives the arm towards its stow (deploy) preset while held; a
// double click sends it there until another button changes; holding pause and stow (deploy) for
// LONG_PRESS_TIME stores the arm's position as that preset.

void HIDMasterArm::button_logic_locked(const ButtonList &buttons, double now)
{
    // The methods below index the list by button without checking it again.
    if (buttons.size() != size_t(E::NUM_BUTTONS))
        return;
    // The operator's own hand on the handle ends the wait after an emergency stop; a button held
    // down all through the stop does not.
    if (buttons != button_states_)
        waiting_for_operator_ = false;
    pause_logic_locked(buttons, now);
    if (!target_connected_actuator_locked() || waiting_for_operator_) {
        // Clears both flags so that a preset drive cannot resume by itself once the target is back
        // or the wait ends.
        stow_.go = deploy_.go = false;
        return;
    }
    // Edges of both buttons first: a press of one ends the other's double click in the same cycle.
    preset_edges_locked(stow_, buttons, now);
    preset_edges_locked(deploy_, buttons, now);
    preset_levels_locked(stow_, buttons, now);
    preset_levels_locked(deploy_, buttons, now);
}

// Pauses the arm and ends any preset drive, including one latched by a double click. The wait
// lasts until button_logic_locked() sees the button list change.
void HIDMasterArm::wait_for_operator()
{
    std::lock_guard lock(mutex_);
    set_active_locked(false);
    stow_.go = deploy_.go = false;
    stow_.double_pressed = deploy_.double_pressed = false;
    pause_double_click_ = false;
    waiting_for_operator_ = true;
}

void HIDMasterArm::pause_logic_locked(const ButtonList &buttons, double now)
{
    // Without a connected actuator the arm cannot be made active, and pause edges are not acted
    // on.
    if (!target_connected_actuator_locked()) {
        set_active_locked(false);
        return;
    }
    if (buttons[E::PAUSE] == button_states_[E::PAUSE])
        return;
    // Any press or release of pause ends a latched double click of stow or deploy.
    stow_.double_pressed = deploy_.double_pressed = false;
    if (buttons[E::PAUSE] == E::BUTTON_PRESSED) {
        set_active_locked(false);
        all_lights_locked(E::SLOW_FLASH, true);
        stow_.go = deploy_.go = false;
        // Measured from the last release to this press. Released at 5.0 and pressed at 5.3 is 0.3
        // s, a double click; pressed at 5.6 it is a new single click.
        pause_double_click_ = pause_release_time_ && now - *pause_release_time_ < E::DOUBLE_CLICK_TIMEOUT;
    } else {
        if (pause_double_click_) {
            set_active_locked(false);
        } else {
            // The first click of a pair makes the arm active on its release, because a second
            // click cannot be foreseen; the second press pauses it again.
            set_active_locked(true);
            all_lights_locked(E::ON, false);
        }
        pause_double_click_ = false;
        // Also set after a double click, so a quick third click counts as another double click and
        // leaves the arm paused.
        pause_release_time_ = now;
    }
}

// Handles only the cycle in which the button changes; preset_levels_locked() then acts on the held
// or released state, using the times and flags set here.
void HIDMasterArm::preset_edges_locked(PresetButton &b, const ButtonList &buttons, double now)
{
    const bool pressed = buttons[size_t(b.index)] == E::BUTTON_PRESSED;
    const bool was_pressed = button_states_[size_t(b.index)] == E::BUTTON_PRESSED;
    b.saved_before_release = false;
    if (pressed && !was_pressed) {
        // The release before this press has to be kept apart, because release_time is overwritten
        // when the button comes up, while the double-click test needs the earlier one.
        b.previous_release_time = b.release_time;
        b.press_time = now;
        stow_.double_pressed = deploy_.double_pressed = false;
    } else if (!pressed && was_pressed) {
        b.release_time = now;
        // save_sent is cleared on release, so this flag tells preset_levels_locked() in the same
        // cycle that the press had stored a preset. The next cycle clears it.
        b.saved_before_release = b.save_sent;
        b.save_sent = false;
        // Letting go of a plain hold stops the drive and pauses the arm. After a double click the
        // drive is meant to go on, so nothing is stopped.
        if (!b.double_pressed && (stow_.go || deploy_.go)) {
            stow_.go = deploy_.go = false;
            set_active_locked(false);
        }
    }
}

// Runs every cycle and sets the drive flag from how long the button has been held, whether pause
// is held with it, and whether it was double-clicked. A hold drives at once, without waiting to
// see whether it becomes a long press.
void HIDMasterArm::preset_levels_locked(PresetButton &b, const ButtonList &buttons, double now)
{
    const bool pressed = buttons[size_t(b.index)] == E::BUTTON_PRESSED;
    const bool pause = buttons[E::PAUSE] == E::BUTTON_PRESSED;
    if (pressed) {
        // Pressed at 20.0 with pause held, the position is stored in the first cycle at or after
        // 23.0. save_sent then keeps later cycles of the same hold from storing it again.
        if (now - b.press_time >= E::LONG_PRESS_TIME) {
            if (pause && !b.save_sent) {
                set_active_locked(false);
                post_capture(b.preset);
                b.save_sent = true;
                all_lights_locked(E::FAST_FLASH, true);
                b.go = false;
            } else if (b.save_sent) {
                all_lights_locked(E::FAST_FLASH, true);
                b.go = false;
            } else if (!pause && !b.double_pressed) {
                set_active_locked(true);
                b.go = true;
            }
        } else if (b.double_pressed ||
                   (b.previous_release_time && b.press_time - *b.previous_release_time < E::DOUBLE_CLICK_TIMEOUT)) {
            // Nothing moves while the second press is held. On release the latched flag makes the
            // arm active and starts the drive, which is renewed each cycle until another press
            // clears the flag.
            b.double_pressed = true;
            set_active_locked(false);
            b.go = false;
        } else if (!pause) {
            set_active_locked(true);
            b.go = true;
        }
        return;
    }
    if (b.save_sent || b.saved_before_release) {
        // Releasing after a preset was stored leaves the arm paused.
        set_active_locked(false);
        b.save_sent = false;
    } else if (b.double_pressed) {
        set_active_locked(true);
        b.go = true;
    } else {
        b.go = false;
    }
}

// --- Posting to the GUI thread ---

void HIDMasterArm::post_refresh()
{
    // At most one refresh waits in the event queue, so a busy GUI thread does not collect one for
    // each main cycle.
    if (refresh_posted_.exchange(true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh, so a request made while it runs is queued and not lost.
            refresh_posted_ = false;
            refresh_target_state();
        },
        Qt::QueuedConnection);
}

void HIDMasterArm::post_capture(int preset)
{
    // Read directly because the caller already holds mutex_; the lambda runs later without it and
    // goes through current_generation().
    const uint64_t generation = target_generation_;
    QMetaObject::invokeMethod(
        this,
        [this, preset, generation] {
            // Only the arm the press was meant for: a new pairing in between cancels it.
            if (target_ && generation == current_generation())
                target_->capture_pos_preset(preset);
        },
        Qt::QueuedConnection);
}

void HIDMasterArm::post_unpair()
{
    if (unpair_posted_.exchange(true))
        return;
    const uint64_t generation = target_generation_;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            unpair_posted_ = false;
            // Checked again on the GUI thread, since the target may have changed or become an
            // actuator again while the call was queued.
            if (target_ && generation == current_generation() && !target_->is_actuator())
                set_target_product(nullptr);
        },
        Qt::QueuedConnection);
}

// Takes mutex_ itself, so _locked methods must read the member instead. The number grows with
// every pairing change, so going from one target to another and back still cancels work posted for
// the first pairing.
uint64_t HIDMasterArm::current_generation() const
{
    std::lock_guard lock(mutex_);
    return target_generation_;
}

// Asks the target without holding mutex_ and then publishes the answers in one assignment, so the
// main cycle never sees a half-updated state. No target leaves every field at its default.
void HIDMasterArm::refresh_target_state()
{
    TargetState state;
    if (target_) {
        state.present = true;
        state.actuator = target_->is_actuator() && target_linked_->kind() == LinkedProduct::Kind::Arm;
        state.connected = connection_up_(target_linked_->connection());
    }
    std::lock_guard lock(mutex_);
    target_state_ = state;
}

// --- Pairing ---

void HIDMasterArm::set_target_product(MasterArmTarget *product)
{
    if (product == target_)
        return;
    // Paused before the switch, so the new target does not start out being driven by readings
    // meant for the old one.
    set_active(false);
    MasterArmTarget *old = target_;
    target_ = product;
    target_linked_ = product ? &product->linked_product() : nullptr;
    {
        std::lock_guard lock(mutex_);
        ++target_generation_;
    }
    // The old arm no longer names this master arm; the new one does (and its previous master arm
    // is told it lost it).
    if (old && old->paired_master_arm() == this)
        old->set_paired_master_arm(nullptr);
    if (product)
        product->set_paired_master_arm(this);
    // Pairing goes back to the default mapping, so a saved mapping has to be loaded after the
    // pairing. A product in neither group keeps the packet and pause mode set before.
    use_default_settings = true;
    if (product) {
        if (product->in_group(MasterArmTarget::HS1_ACTUATOR)) {
            masterarm_control_packet = PacketID::INDEXED_POSITION;
            default_pause_mode = Mode::ZERO_VELOCITY;
        } else if (product->in_group(MasterArmTarget::HS2_ACTUATOR)) {
            masterarm_control_packet = PacketID::POSITION_VELOCITY_DEMAND;
            default_pause_mode = Mode::POSITION_HOLD;
        }
    }
    clear_control_values();
    last_corrected_positions_.clear();
    refresh_target_state();
}

// Forgets the target without calling into it, which suits a target that is going away. A notice
// about any other target is ignored.
void HIDMasterArm::target_released(MasterArmTarget *target)
{
    if (target != target_)
        return;
    set_active(false);
    target_ = nullptr;
    target_linked_ = nullptr;
    {
        std::lock_guard lock(mutex_);
        ++target_generation_;
    }
    clear_control_values();
    last_corrected_positions_.clear();
    refresh_target_state();
}

// Takes the first free actuator of that name, so several arms of the same product are handed out
// one by one. With no match it returns null and keeps the current pairing.
MasterArmTarget *HIDMasterArm::pair_by_name(const QString &product_name, const std::vector<MasterArmTarget *> &arms)
{
    for (MasterArmTarget *arm : arms) {
        if (arm && arm->is_actuator() && !arm->paired_master_arm() && arm->product_name() == product_name) {
            set_target_product(arm);
            return arm;
        }
    }
    return nullptr;
}

LinkedProduct *HIDMasterArm::target_product() const { return target_linked_; }

bool HIDMasterArm::paired_with_target() const { return target_ && target_->paired_master_arm() == this; }

// --- Mapping step and passthrough (GUI thread) ---

void HIDMasterArm::handle_hid_masterarm(CommConnection *connection, double)
{
    if (!target_)
        return;
    std::vector<int> ids = eight_or(target_ext_device_ids, DEFAULT_EXTERNAL_DEVICE_IDS);
    std::vector<double> position_scale = eight_or(target_position_scale, DEFAULT_POSITION_SCALE);
    if (use_default_settings) {
        // Starts from the defaults on each call. The result is stored in target_position_scale
        // below, so working from the stored list would flip slot 2 back and forth.
        ids = DEFAULT_EXTERNAL_DEVICE_IDS;
        position_scale = DEFAULT_POSITION_SCALE;
        if (target_->in_group(MasterArmTarget::HS1_ACTUATOR))
            masterarm_control_packet = PacketID::INDEXED_POSITION;
        else if (target_->in_group(MasterArmTarget::HS2_ACTUATOR))
            masterarm_control_packet = PacketID::POSITION_VELOCITY_DEMAND;
        if (!masterarm_axis_b_rotate)
            position_scale[2] = -position_scale[2];
    }
    std::vector<double> velocity_scale = eight_or(target_velocity_scale, DEFAULT_VELOCITY_SCALE);
    // The direction of a slot comes from its position scale alone, so velocity and position
    // demands cannot oppose each other. Taking the absolute value first keeps the result stable
    // although it is stored and read again on the next call.
    for (size_t i = 0; i < velocity_scale.size(); ++i)
        velocity_scale[i] = with_sign_of(std::abs(velocity_scale[i]), position_scale[i]);
    // A scale of 0 switches the slot 1 joystick axis off and is kept. Otherwise the target's group
    // sets the size: full deflection is 6 for an HS1 grabber, 25 for an HS2 grabber and 1 for a
    // probe.
    if (velocity_scale[1] != 0) {
        std::optional<double> magnitude;
        if (target_->in_group(MasterArmTarget::HS1_GRABBER))
            magnitude = 6.0;
        else if (target_->in_group(MasterArmTarget::HS2_GRABBER))
            magnitude = 25.0;
        else if (target_->in_group(MasterArmTarget::HS1_PROBE) || target_->in_group(MasterArmTarget::HS2_PROBE))
            magnitude = 1.0;
        if (magnitude)
            velocity_scale[1] = with_sign_of(*magnitude, velocity_scale[1]);
    }
    // Slot 2 takes joint readings when axis b rotates and the joystick otherwise, hence the two
    // magnitudes.
    velocity_scale[2] = with_sign_of(masterarm_axis_b_rotate ? 1.0 : 5.0, velocity_scale[2]);
    if (use_default_settings) {
        target_ext_device_ids = ids;
        target_position_scale = position_scale;
    }
    target_velocity_scale = velocity_scale;
    if (connection && connection->connected())
        do_passthrough(connection);
}

// Gives the sending code two routes: the queue used by the demand rows and a direct send used for
// relative steps. A null connection is allowed and ends in the early return of the other overload.
void HIDMasterArm::do_passthrough(CommConnection *connection)
{
    DemandLink link;
    link.queue = connection;
    if (connection)
        link.send_now = [connection](int device_id, int packet_id, const PacketValue &data) {
            connection->send(device_id, packet_id, data);
        };
    do_passthrough(link);
}

// Copies the control values and advances the indexed positions under the lock, then talks to the
// target and the connection without it.
void HIDMasterArm::do_passthrough(const DemandLink &link)
{
    PacketConnection *connection = link.queue;
    const std::vector<int> ids = eight_or(target_ext_device_ids, DEFAULT_EXTERNAL_DEVICE_IDS);
    const std::vector<double> position_scale = eight_or(target_position_scale, DEFAULT_POSITION_SCALE);
    const std::vector<double> velocity_scale = eight_or(target_velocity_scale, DEFAULT_VELOCITY_SCALE);

    bool active;
    bool stow_go_now = false, deploy_go_now = false;
    AxisList joystick, velocities, positions;
    std::vector<std::optional<double>> indexed(E::NUM_SLOTS);
    {
        std::lock_guard lock(mutex_);
        active = active_;
        // An active arm cancels an earlier stop, so stop_passthrough holds only while the arm is
        // paused.
        if (active)
            stop_passthrough = false;
        if (!connection || !connection->connected() || !target_ || stop_passthrough || stopped() || !connected_ ||
            device_failed_)
            return;
        const bool save_pending = stow_.save_sent || deploy_.save_sent;
        // While a stored preset's button is still held, an active arm sends nothing.
        if (active && save_pending)
            return;
        if (active && !save_pending)
            all_lights_locked(E::ON, false);
        joystick = joystick_;
        velocities = velocities_;
        positions = positions_;
        stow_go_now = stow_.go;
        deploy_go_now = deploy_.go;
        // All three channels must have delivered before the indexed positions start, the same
        // condition under which joint demands are sent.
        if (!joystick.empty() && !velocities.empty() && !positions.empty()) {
            for (size_t i = 0; i < positions.size() && i < indexed_origins_.size(); ++i) {
                if (!positions[i])
                    continue;
                const double raw = *positions[i];
                // The first reading only marks the start and gives 0, so the demand begins where
                // the arm is. Readings of 2.0 and then 2.1 give 0.1 before scaling.
                if (!indexed_origins_[i]) {
                    indexed_origins_[i] = raw;
                    indexed_offsets_[i] = 0.0;
                } else {
                    // Unwraps the joint angle: going from 6.2 to 0.1 is a change of -6.1, and
                    // adding 6.283 makes it a small step of 0.183 forward. This holds as long as a
                    // joint moves less than half a turn between two passes.
                    double change = raw - last_raw_positions_[i];
                    if (change < -HALF_TURN)
                        change += FULL_TURN;
                    else if (change > HALF_TURN)
                        change -= FULL_TURN;
                    indexed_offsets_[i] += change;
                }
                last_raw_positions_[i] = raw;
                if (i < indexed.size())
                    indexed[i] = indexed_offsets_[i] * position_scale[i];
            }
        }
    }

    // A paused arm sends its hold demands on each pass; its control values are normally empty, so
    // the pass then ends at the check below.
    if (!active)
        send_hold_demands(connection, ids);
    target_linked_->set_controls_off();
    if (joystick.empty() || velocities.empty() || positions.empty())
        return;

    std::vector<std::optional<double>> corrected_joystick(E::NUM_SLOTS), rotate_velocity(E::NUM_SLOTS),
        corrected_position(E::NUM_SLOTS);
    for (size_t i = 0; i < size_t(E::NUM_SLOTS); ++i) {
        if (const auto v = slot_value(joystick, i))
            corrected_joystick[i] = *v * velocity_scale[i];
        if (const auto v = slot_value(velocities, i))
            rotate_velocity[i] = *v * velocity_scale[i];
        if (const auto v = slot_value(positions, i))
            corrected_position[i] = *v * position_scale[i];
    }

    // Stow wins if both flags are set. The preset call is repeated on each pass while the flag
    // stands, and no joystick or joint demands go out meanwhile.
    if (stow_go_now) {
        target_->goto_pos_preset(0);
    } else if (deploy_go_now) {
        target_->goto_pos_preset(1);
    } else {
        const bool rotate = masterarm_axis_b_rotate;
        for (size_t slot = 1; slot < size_t(E::NUM_SLOTS); ++slot) {
            const int device_id = ids[slot];
            // An id of 0 leaves the slot unused.
            if (device_id <= 0)
                continue;
            // Slot 1 is driven by the joystick in either case, slot 2 only when axis b does not
            // rotate; slots 3 to 7 follow the joints.
            if (slot == 1 || (slot == 2 && !rotate)) {
                if (corrected_joystick[slot])
                    velocity_row_.send(connection, device_id, {*corrected_joystick[slot]});
                continue;
            }
            // Connection and stop state are looked at again for each joint, since they can change
            // after the lock was released.
            if (!connection->connected() || !active || stop_passthrough || stopped() || !rotate_velocity[slot] ||
                !indexed[slot])
                continue;
            switch (masterarm_control_packet) {
            case PacketID::POSITION_VELOCITY_DEMAND:
                position_velocity_row_.send(connection, device_id, {*indexed[slot], *rotate_velocity[slot]});
                break;
            case PacketID::INDEXED_POSITION:
                indexed_position_row_.send(connection, device_id, {*indexed[slot]});
                break;
            case PacketID::VELOCITY:
                velocity_row_.send(connection, device_id, {*rotate_velocity[slot]});
                break;
            case PacketID::RELATIVE_POSITION: {
                const auto last = slot < last_corrected_positions_.size() ? last_corrected_positions_[slot] : std::nullopt;
                // A step needs an earlier reading, so the first pass sends nothing. Scaled
                // positions of 1.20 and then 1.25 send 0.05.
                if (last && corrected_position[slot] && link.send_now)
                    link.send_now(device_id, int(PacketID::RELATIVE_POSITION),
                                  PacketValue::floats({float(*corrected_position[slot] - *last)}));
                break;
            }
            default:
                break;
            }
        }
    }
    // Also updated while a preset drives, so master arm movement during the drive is not added to
    // the first relative step after it.
    last_corrected_positions_ = corrected_position;
}

// Follows the slot split of do_passthrough(): in POSITION_HOLD the joint-driven slots get a
// relative move of 0, while joystick-driven ones get zero velocity.
void HIDMasterArm::send_hold_demands(PacketConnection *connection, const std::vector<int> &ids)
{
    for (size_t slot = 1; slot < size_t(E::NUM_SLOTS); ++slot) {
        const int device_id = ids[slot];
        if (device_id <= 0)
            continue;
        bool relative = false;
        if (default_pause_mode == Mode::POSITION_HOLD)
            relative = slot > 2 || (slot == 2 && masterarm_axis_b_rotate);
        // Every other pause mode (and one the arm does not know) holds with zero velocity.
        if (relative)
            relative_position_row_.send(connection, device_id, {0.0});
        else
            velocity_row_.send(connection, device_id, {0.0});
    }
}

// --- Mapping files (GUI thread) ---

void HIDMasterArm::set_default_mapping()
{
    // The ids and scales are not touched here; the next handle_hid_masterarm() with a target
    // writes the defaults over them.
    use_default_settings = true;
    base_options.reset();
    default_operating_mode.reset();
}

std::pair<QStringList, QStringList> HIDMasterArm::get_current_mappings() const
{
    const auto listing = files::list(files::Kind::Hid);
    std::pair<QStringList, QStringList> out;
    for (const auto &n : listing.display_names)
        out.first << QString::fromStdString(n);
    for (const auto &f : listing.file_names)
        out.second << QString::fromStdString(f);
    return out;
}

// Returns true for a loaded file and nullopt whenever the defaults were used instead. mapping_name
// keeps the requested name in both cases.
std::optional<bool> HIDMasterArm::load_mapping(const QString &name)
{
    mapping_name = name;
    const auto listing = files::list(files::Kind::Hid);
    const auto it = std::find(listing.display_names.begin(), listing.display_names.end(), name.toStdString());
    if (name == QStringLiteral("default") || it == listing.display_names.end()) {
        set_default_mapping();
        return std::nullopt;
    }
    // The two lists run in parallel: the file at an index belongs to the display name at the same
    // index.
    const std::string &file = listing.file_names[size_t(it - listing.display_names.begin())];
    const auto content = loadsave::get_settings_object(file);
    const auto invalid = [&] {
        logger()->warn("Setting default mapping due to invalid mapping file.");
        set_default_mapping();
        return std::nullopt;
    };
    if (!content || !content->is_object() || content->empty())
        return invalid();
    // Checked before the lookups below, because reading a missing key from a constant object is
    // not allowed.
    for (const char *key : {"external_device_ids", "position_scale"}) {
        if (!content->contains(key)) {
            logger()->warn("Setting default mapping due to: {}", key);
            set_default_mapping();
            return std::nullopt;
        }
    }
    const auto &ids_json = (*content)["external_device_ids"];
    const auto &scales_json = (*content)["position_scale"];
    if (!ids_json.is_array() || ids_json.size() != size_t(E::NUM_SLOTS) || !scales_json.is_array() ||
        scales_json.size() != size_t(E::NUM_SLOTS))
        return invalid();
    std::vector<int> ids;
    std::vector<double> scales;
    for (const auto &v : ids_json) {
        // 0 is accepted and leaves the slot unused.
        if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 255)
            return invalid();
        ids.push_back(v.get<int>());
    }
    for (const auto &v : scales_json) {
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return invalid();
        scales.push_back(v.get<double>());
    }
    // Assigned only after every element has passed, so an invalid file never leaves a half-loaded
    // mapping behind.
    target_ext_device_ids = std::move(ids);
    target_position_scale = std::move(scales);
    use_default_settings = false;
    const auto mode = content->find("default_operating_mode");
    // Both optional entries may be missing, null or of another type; they then count as unset and
    // do not make the file invalid.
    default_operating_mode =
        mode != content->end() && mode->is_number_integer() ? std::optional<int>(mode->get<int>()) : std::nullopt;
    const auto options = content->find("base_options");
    base_options = options != content->end() && options->is_array() ? std::optional(*options) : std::nullopt;
    return true;
}

// Saves the current ids and scales and then loads the file again, so the mapping in use is the one
// on disk. A refusal leaves its reason in last_mapping_error.
bool HIDMasterArm::save_mapping(const QString &name)
{
    last_mapping_error.clear();
    const std::string text = name.toStdString();
    const auto refuse = [&](const std::string &why) {
        logger()->warn("Saving mapping name unsuccessful: {}{}", text, why.empty() ? "" : " (" + why + ")");
        last_mapping_error = QStringLiteral("Saving mapping name unsuccessful: %1").arg(name);
        if (!why.empty())
            last_mapping_error += QStringLiteral(" (%1)").arg(QString::fromStdString(why));
        return false;
    };
    // Refuses any name that contains "default", such as "my default", not just the name itself,
    // which load_mapping() reserves for the built-in mapping.
    if (text.empty() || text.find("default") != std::string::npos)
        return refuse("");
    loadsave::Json content = loadsave::Json::object();
    content["external_device_ids"] = target_ext_device_ids;
    content["position_scale"] = target_position_scale;
    content["default_operating_mode"] = default_operating_mode ? loadsave::Json(*default_operating_mode) : nullptr;
    content["base_options"] = base_options ? *base_options : loadsave::Json(nullptr);
    const std::string error = files::save(files::Kind::Hid, text, content);
    if (!error.empty())
        return refuse(error);
    // Cleared here and filled again from the file by the load below.
    default_operating_mode.reset();
    base_options.reset();
    // Loaded by the name it is listed under ("left_arm" is listed as "left arm").
    const auto listed = files::display_name_of(files::file_name_for(text).file);
    return load_mapping(QString::fromStdString(listed.value_or(text))) == std::optional<bool>(true);
}

// --- Removal ---

void HIDMasterArm::remove_self()
{
    // The destructor calls this too, so a second run after an explicit removal has to do nothing.
    if (removed_)
        return;
    removed_ = true;
    // The threads go first, because they use the devices, channels and target that are taken apart
    // below.
    stop_threads();
    set_active(false);
    set_target_product(nullptr);
    // Sends the last light change while devices_ still holds the handle; clearing devices_ comes
    // after it for that reason.
    write_pending_lights();
    {
        std::lock_guard lock(mutex_);
        devices_.clear();
        channels_.clear();
        connected_ = false;
    }
    std::erase(registry(), this);
    if (manager_)
        manager_->remove_hid_master_arm(this);
}
