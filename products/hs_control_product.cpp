#include "products/hs_control_product.h"

#include "HC_Core/packetid.h"
#include "HC_Core/sending_switch.h"
#include "hc_asyncio.h"

#include <QTimer>

#include <cmath>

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
class SteadyControlClock final : public HSControlProduct::ControlClock {
public:
    HSControlProduct::TimePoint now() const override { return std::chrono::steady_clock::now(); }

    QCoro::Task<bool> sleep_until(HSControlProduct::TimePoint deadline, hc::CancellationToken token) override
    {
        if (token.cancelled())
            co_return false;
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - now());
        if (remaining.count() > 0) {
            // A precise timer: the control period is short and its regularity matters.
            hc::AsyncEvent wake;
            QTimer::singleShot(remaining, Qt::PreciseTimer, [wake]() mutable { wake.set(); });
            co_await wake.wait(hc::WAIT_FOREVER, token);
        }
        co_return !token.cancelled();
    }
};

HSControlProduct::ControlClock *installed_clock = nullptr;
} // namespace

void HSControlProduct::set_control_clock(ControlClock *clock) { installed_clock = clock; }

HSControlProduct::ControlClock &HSControlProduct::control_clock()
{
    static SteadyControlClock steady;
    return installed_clock ? *installed_clock : steady;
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
    set_controls_enabled(true);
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

void HSControlProduct::set_controls_enabled(bool on)
{
    if (removed())
        return;
    controls_enabled_ = on;
    if (!on)
        return;
    control_cancel_.cancel();
    control_cancel_ = hc::CancellationToken();
    // Deferred, so the first pass never runs inside a constructor.
    hc_asyncio::create_task(control_task(control_cancel_), "control task");
}

QCoro::Task<> HSControlProduct::control_task(hc::CancellationToken token)
{
    ControlClock *clock = &control_clock();
    auto next = clock->now();
    for (;;) {
        next += CONTROL_PERIOD;
        const auto now = clock->now();
        // After a stall, start again from now rather than sending a burst of catch-up passes.
        if (next + CONTROL_PERIOD < now)
            next = now;
        const bool slept = co_await clock->sleep_until(next, token);
        if (!slept || token.cancelled())
            co_return; // restarted or destroyed: `this` may be gone
        if (!controls_enabled_)
            break;
        control_pass();
        clock = &control_clock();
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
    for (const auto &[device_id, demand] : latched) {
        if (control_mode_ == direct) {
            if (!DIRECT_CONTROL_PACKETS.contains(demand.packet_id) || !is_control_device(device_id))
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
