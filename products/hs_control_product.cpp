#include "products/hs_control_product.h"

#include "HC_Core/packetid.h"
#include "HC_Core/sending_switch.h"
#include "hc_asyncio.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <map>

using namespace control_constants;

PacketValue control_packet_value(int packet_id, const std::vector<double> &values)
{
    bool byte_packet = false;
    try {
        byte_packet = packet_row_spec(PacketID(packet_id)).data_type == DataType::INT;
    } catch (const std::out_of_range &) {
    }
    if (byte_packet) {
        PacketValue::IntList ints;
        for (double v : values)
            ints.push_back(int32_t(std::lround(v)));
        return PacketValue::ints(std::move(ints));
    }
    PacketValue::FloatList floats;
    for (double v : values)
        floats.push_back(float(v));
    return PacketValue::floats(std::move(floats));
}

// --- Control clock ---

namespace {
// The steady clock with one precise timer for every sleeping control task: tasks that wait for
// the same deadline (the control period grid) are resumed together, straight from the timer.
class SteadyControlClock final : public HSControlProduct::ControlClock {
public:
    using TimePoint = HSControlProduct::TimePoint;

    SteadyControlClock()
    {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }

    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    QCoro::Task<bool> sleep_until(TimePoint deadline, hc::CancellationToken token) override
    {
        if (token.cancelled())
            co_return false;
        if (deadline <= now())
            co_return true;
        auto waiter = std::make_shared<Waiter>();
        waiter->token = token;
        // A named awaiter: g++ 12 mishandles temporaries inside co_await expressions.
        Awaiter awaiter{this, deadline, waiter};
        const bool fired = co_await awaiter;
        co_return fired && !token.cancelled();
    }

private:
    struct Waiter {
        std::coroutine_handle<> handle;
        hc::CancellationToken token;
        hc::CallbackToken cancel_callback = 0;
        bool done = false;
        bool fired = false;
    };
    struct Awaiter {
        SteadyControlClock *clock;
        TimePoint deadline;
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { clock->add(deadline, waiter, handle); }
        bool await_resume() const noexcept { return waiter->fired; }
    };

    void add(TimePoint deadline, const std::shared_ptr<Waiter> &w, std::coroutine_handle<> handle)
    {
        w->handle = handle;
        waiting_.emplace(deadline, w);
        arm();
        w->cancel_callback = w->token.on_cancel([this, weak = std::weak_ptr<Waiter>(w)] {
            if (auto waiter = weak.lock())
                cancelled(waiter);
        });
    }

    void cancelled(const std::shared_ptr<Waiter> &w)
    {
        if (w->done)
            return;
        w->done = true;
        std::erase_if(waiting_, [&](const auto &entry) { return entry.second == w; });
        arm();
        // Never inside the caller that cancelled: from the loop, like every other wake-up.
        QTimer::singleShot(0, [w] { w->handle.resume(); });
    }

    void fire()
    {
        const TimePoint t = now();
        std::vector<std::shared_ptr<Waiter>> due;
        while (!waiting_.empty() && waiting_.begin()->first <= t) {
            due.push_back(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
        }
        arm();
        for (const auto &w : due) {
            if (w->done)
                continue; // cancelled by a task resumed before it
            w->done = true;
            w->fired = true;
            w->token.remove_on_cancel(w->cancel_callback);
            w->handle.resume();
        }
    }

    void arm()
    {
        if (waiting_.empty()) {
            timer_.stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(waiting_.begin()->first - now());
        timer_.start(std::max(wait, std::chrono::milliseconds(0)));
    }

    QTimer timer_;
    std::multimap<TimePoint, std::shared_ptr<Waiter>> waiting_;
};

HSControlProduct::ControlClock *installed_clock = nullptr;
} // namespace

void HSControlProduct::set_control_clock(ControlClock *clock) { installed_clock = clock; }

HSControlProduct::ControlClock &HSControlProduct::control_clock()
{
    // Never destroyed: control tasks may still sleep on it when the program ends.
    static auto *steady = new SteadyControlClock;
    return installed_clock ? *installed_clock : *steady;
}

// --- Product ---

const ProductClass &HSControlProduct::static_class()
{
    static const ProductClass c({.name = QStringLiteral("HSControlProduct"), .bases = {&HSProduct::static_class()}});
    return c;
}

HSControlProduct::HSControlProduct(const ProductClass &product_class, Ids ids)
    : HSProduct(product_class, std::move(ids))
{
    restart_control_task();
}

HSControlProduct::~HSControlProduct()
{
    // A product dropped without remove_self still stops what it drives.
    if (!removed())
        HSControlProduct::remove_self();
    control_cancel_.cancel();
}

void HSControlProduct::remove_self()
{
    if (removed())
        return;
    // The task would send its stop after the product is gone; send it now instead.
    controls_enabled_ = false;
    control_cancel_.cancel();
    if (sending_switch::enabled())
        stop_on_disable();
    controls.clear();
    control_vel_dict.clear();
    control_callbacks_.clear();
    HSProduct::remove_self();
}

void HSControlProduct::end_control()
{
    if (removed())
        return;
    if (!closing_hold_.holding())
        closing_hold_ = control_holds_.take("shutdown");
    control_cancel_.cancel();
    if (sending_switch::enabled())
        stop_on_disable();
    controls.clear();
    control_vel_dict.clear();
}

HoldSwitch::Hold HSControlProduct::hold_controls(std::string holder) { return control_holds_.take(std::move(holder)); }

void HSControlProduct::on_control_holds(bool held)
{
    if (held)
        controls_enabled_ = false;
    else
        restart_control_task();
    emit control_holds_changed(held);
}

void HSControlProduct::restart_control_task()
{
    if (removed() || control_holds_.held())
        return;
    controls_enabled_ = true;
    control_cancel_.cancel();
    control_cancel_ = hc::CancellationToken();
    // Deferred, so the first pass never runs inside a constructor.
    hc_asyncio::create_task(control_task(control_cancel_), "control task");
}

namespace {
// The first point of the control period grid after `t`. Every product's passes fall on the same
// grid, so the passes of all products wake the loop once per period instead of once each.
HSControlProduct::TimePoint next_grid_point(HSControlProduct::TimePoint t)
{
    const auto periods = t.time_since_epoch() / CONTROL_PERIOD + 1;
    return HSControlProduct::TimePoint(std::chrono::duration_cast<HSControlProduct::TimePoint::duration>(periods * CONTROL_PERIOD));
}
} // namespace

QCoro::Task<> HSControlProduct::control_task(hc::CancellationToken token)
{
    ControlClock *clock = &control_clock();
    auto next = next_grid_point(clock->now());
    for (;;) {
        const bool slept = co_await clock->sleep_until(next, token);
        if (!slept || token.cancelled())
            co_return; // restarted or destroyed: `this` may be gone
        if (!controls_enabled_)
            break;
        control_pass();
        clock = &control_clock();
        next += CONTROL_PERIOD;
        // After a stall, go on from the next grid point rather than with a burst of passes.
        if (const auto now = clock->now(); next <= now)
            next = next_grid_point(now);
    }
    if (sending_switch::enabled())
        stop_on_disable();
}

void HSControlProduct::control_pass()
{
    if (!sending_switch::enabled())
        return;
    const int direct = mode(Mode::DIRECT_CONTROL);
    const int preset = mode(Mode::POSITION_PRESET);
    if (control_mode_ != direct && control_mode_ != preset)
        return;
    // A snapshot: control callbacks may latch new demands while we send.
    const auto latched = controls;
    // Once per pass, not per demand: an arm builds the list from its boards.
    const auto devices = control_device_ids();
    for (const auto &[device_id, demand] : latched) {
        if (control_mode_ == direct) {
            if (!DIRECT_CONTROL_PACKETS.contains(demand.packet_id) ||
                std::find(devices.begin(), devices.end(), device_id) == devices.end())
                continue;
            send_control_packet(device_id, demand.packet_id, demand.values);
            if (demand.packet_id == id(PacketID::RELATIVE_POSITION)) {
                auto it = controls.find(device_id);
                if (it != controls.end() && it->second == demand)
                    it->second.values = {0.0};
            }
        } else if (demand.packet_id == id(PacketID::POS_PRESET_GO)) {
            send_control_packet(device_id, demand.packet_id, demand.values);
        }
    }
}

void HSControlProduct::stop_on_disable()
{
    if (control_mode_ == mode(Mode::DIRECT_CONTROL))
        stop_latched_velocities(true);
}

void HSControlProduct::send_control_packet(int device_id, int packet_id, const std::vector<double> &values)
{
    if (removed())
        return;
    if (CommConnection *c = connection())
        c->send_control(device_id, packet_id, control_packet_value(packet_id, values));
    control_callbacks_.dispatch(device_id, packet_id, values);
}

bool HSControlProduct::is_control_device(int device_id) const
{
    const auto ids = control_device_ids();
    return std::find(ids.begin(), ids.end(), device_id) != ids.end();
}

void HSControlProduct::stop_latched_velocities(bool control_channel)
{
    const auto latched = controls;
    for (const auto &[device_id, demand] : latched) {
        if (demand.packet_id != id(PacketID::VELOCITY) || !is_control_device(device_id))
            continue;
        if (control_channel) {
            send_control_packet(device_id, demand.packet_id, {0.0});
        } else if (CommConnection *c = connection(); c && !removed()) {
            c->send(device_id, demand.packet_id, control_packet_value(demand.packet_id, {0.0}));
        }
    }
}

void HSControlProduct::drop_latched(const std::set<int> &keep)
{
    std::erase_if(controls, [&](const auto &entry) { return !keep.contains(entry.first); });
    // A contribution whose demand was dropped must not come back with another input's next move.
    std::erase_if(control_vel_dict, [&](const auto &entry) { return !keep.contains(entry.first); });
}

void HSControlProduct::set_control_mode(int new_mode)
{
    if (!CONTROL_MODES.contains(new_mode) || new_mode == control_mode_)
        return;
    if (control_mode_ == mode(Mode::DIRECT_CONTROL))
        stop_latched_velocities(false);
    drop_latched();
    control_mode_ = new_mode;
}

void HSControlProduct::set_control_value(int device_id, int packet_id, std::vector<double> value,
                                         std::optional<int> input_uid)
{
    if (!DIRECT_CONTROL_PACKETS.contains(packet_id) || removed())
        return;
    set_control_mode(mode(Mode::DIRECT_CONTROL));
    latch_direct(device_id, packet_id, std::move(value), input_uid);
}

void HSControlProduct::latch_direct(int device_id, int packet_id, std::vector<double> value,
                                    std::optional<int> input_uid)
{
    if (packet_id == id(PacketID::VELOCITY) && input_uid && !value.empty()) {
        auto &contributions = control_vel_dict[device_id];
        contributions[*input_uid] = value.front();
        double sum = 0.0;
        for (const auto &[uid, v] : contributions)
            sum += v;
        value = {sum};
    } else {
        control_vel_dict.clear();
    }
    controls[device_id] = Demand{packet_id, std::move(value)};
}

void HSControlProduct::set_controls_off()
{
    if (control_mode_ == mode(Mode::DIRECT_CONTROL))
        stop_latched_velocities(true);
    controls.clear();
    // An input's old contribution must never come back when another input moves the arm.
    control_vel_dict.clear();
}

HSProduct::CallbackId HSControlProduct::add_control_packet_callback(ControlCallback callback)
{
    return control_callbacks_.add(std::move(callback));
}

void HSControlProduct::remove_control_packet_callback(CallbackId id) { control_callbacks_.remove(id); }
