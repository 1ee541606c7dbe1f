/*
 * Hangs a min/max bar on each joint that has a settings entry, and writes a limit to the device
 * when an end of the bar is released. A shown limiter subscribes to its joint's values: a changed
 * limit runs update(), which builds and fills the bar once all five values are known and otherwise
 * asks the device for the missing ones, while a changed position takes the shorter
 * update_position(). Reads and writes are coroutines that can outlast the limiter, so they hold a
 * shared flag which the destructor clears. JointLimitVisualisation owns the limiters and switches
 * them together; install() registers the maker that gives new arms theirs.
 */
#include "visualisation/joint_limits/joint_limit_visualisation.h"

#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/min_max_bar.h"
#include "visualisation/widgets/vis_widget.h"

#include <cmath>
#include <numbers>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("visualisation.joint_limits");
    return logger;
}

constexpr double DEG = 180.0 / std::numbers::pi;

} // namespace

JointLimiter::JointLimiter(Device &device, VisArm *visualisation, nlohmann::json settings, int index,
                           ObjectLibrary *library)
    : device(device), joint(*device.capability<Joint>()), settings(std::move(settings)), index(index),
      visualisation_(visualisation), library_(library)
{
}

JointLimiter::~JointLimiter()
{
    *alive_ = false;
    // The bound callbacks capture this, so they must be gone before the members are.
    follow(false);
    take_bar_off();
}

bool JointLimiter::circular() const
{
    // Any type but "linear" counts as circular, and so do settings with no type at all. The
    // contains() test comes first because operator[] on a const json must not be given an absent
    // key.
    return !(settings.is_object() && settings.contains("type") && settings["type"] == "linear");
}

bool JointLimiter::bar_shown() const { return bar_ && bar_->parentItem() != nullptr; }

void JointLimiter::follow(bool on)
{
    // Old tokens are released even when switching on, so a second follow(true) cannot bind a
    // callback twice.
    for (auto &[value, token] : follows_)
        value->unbind(token);
    follows_.clear();
    if (!on)
        return;
    for (ObservableBase *v : {static_cast<ObservableBase *>(&joint.position_limit_max),
                              static_cast<ObservableBase *>(&joint.position_limit_min),
                              static_cast<ObservableBase *>(&joint.factory_position_limit_max),
                              static_cast<ObservableBase *>(&joint.factory_position_limit_min)})
        follows_.emplace_back(v, v->bind([this] { update(); }));
    follows_.emplace_back(&joint.position, joint.position.bind([this] { update_position(); }));
}

void JointLimiter::set_show(bool on)
{
    if (on == show_)
        return;
    show_ = on;
    if (!on) {
        follow(false);
        take_bar_off();
        return;
    }
    follow(true);
    // Values that are already known may not change again, so the bar is filled now instead of at
    // the next callback.
    update();
}

void JointLimiter::take_bar_off()
{
    // The bar is only detached: it keeps its range and signal connections, and update() can hang
    // it up again.
    if (bar_)
        bar_->setParentItem(nullptr);
}

void JointLimiter::read_limits()
{
    // update() comes here on every change while a value is missing; the flag keeps that to one
    // round of reads at a time.
    if (reading_)
        return;
    reading_ = true;
    // The limiter and the flag are passed as parameters, which are copied into the coroutine
    // frame. Captures would live in the temporary lambda and be gone after the first suspension.
    hc_asyncio::create_task(
        [](JointLimiter *self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            Joint &j = self->joint;
            if (!j.factory_position_limit_max.has_value() || !j.factory_position_limit_min.has_value())
                co_await j.get_factory_position_limits();
            // The limiter may have been destroyed during the wait, so the flag is tested after
            // each co_await before self or j is used again.
            if (!*alive)
                co_return;
            if (!j.position_limit_max.has_value() || !j.position_limit_min.has_value())
                co_await j.get_position_limits();
            if (!*alive)
                co_return;
            if (!j.position.has_value())
                co_await j.get_position();
            if (*alive)
                self->reading_ = false;
        }(this, alive_),
        "JointLimiter::read_limits");
}

void JointLimiter::update()
{
    if (!show_)
        return;
    const auto &pmax = joint.position_limit_max.get(), &pmin = joint.position_limit_min.get();
    const auto &fmax = joint.factory_position_limit_max.get(), &fmin = joint.factory_position_limit_min.get();
    const auto &position = joint.position.get();
    if (!pmax || !pmin || !fmax || !fmin || !position) {
        take_bar_off();
        read_limits();
        return;
    }
    // Unlike a missing value, one that is not finite neither removes the bar nor starts a read.
    for (double v : {*pmax, *pmin, *fmax, *fmin, *position})
        if (!std::isfinite(v)) {
            log()->warn("Joint {} reported limits that are not finite; its bar is left as it is", device.device_id());
            return;
        }
    if (*fmax < 0 || *fmax - *fmin < MIN_FACTORY_RANGE) {
        take_bar_off();
        return;
    }
    const double scale = circular() ? DEG : 1.0;
    // Built once, at the first complete set of values, with the factory limits as its range.
    // Connecting here as well means that hiding and showing never doubles the writes.
    if (!bar_) {
        if (circular())
            bar_ = std::make_unique<scene3d::CircularMinMaxBar>(settings, *fmin * DEG, *fmax * DEG, library_);
        else
            bar_ = std::make_unique<scene3d::LinearMinMaxBar>(settings, *fmin, *fmax, library_);
        connect(bar_.get(), &scene3d::MinMaxBar::on_min_release, this, [this](double v) {
            hc_asyncio::create_task(write_limit(false, v), "JointLimiter::write_limit");
        });
        connect(bar_.get(), &scene3d::MinMaxBar::on_max_release, this, [this](double v) {
            hc_asyncio::create_task(write_limit(true, v), "JointLimiter::write_limit");
        });
    }
    // Without a model or an attachment point for this index the bar stays detached, and
    // bar_shown() stays false.
    if (!bar_->parentItem() && visualisation_) {
        const auto &points = visualisation_->attachment_points();
        if (index >= 0 && size_t(index) < points.size() && points[size_t(index)])
            points[size_t(index)]->add(bar_.get());
    }
    bar_->set_min(*pmin * scale);
    bar_->set_max(*pmax * scale);
    bar_->set_current_value(*position * scale);
}

void JointLimiter::update_position()
{
    if (!show_)
        return;
    // The position was the last value missing: the bar may show now.
    if (!bar_shown()) {
        update();
        return;
    }
    const auto &position = joint.position.get();
    if (!position || !std::isfinite(*position))
        return;
    bar_->set_current_value(*position * (circular() ? DEG : 1.0));
}

QCoro::Task<bool> JointLimiter::write_limit(bool max, double bar_value)
{
    // Undoes the scaling of update(): 45 on a circular bar becomes 45 / 57.29578 = 0.785398
    // radians.
    const double value = circular() ? bar_value / DEG : bar_value;
    // The local copy keeps the flag readable after the limiter itself is gone.
    const std::shared_ptr<bool> alive = alive_;
    const std::optional<bool> written =
        max ? co_await joint.set_position_limit_max(value) : co_await joint.set_position_limit_min(value);
    if (!*alive)
        co_return false;
    // No answer counts as a refusal, and nothing is saved then.
    if (!written.value_or(false)) {
        log()->info(max ? "Unable to set max limit" : "Unable to set min limit");
        emit limit_written(false);
        co_return false;
    }
    const bool saved = co_await device.factory_save();
    if (!*alive)
        co_return false;
    if (!saved)
        log()->warn("The new limit of joint {} was set but could not be saved", device.device_id());
    // A failed save is only logged: the device has taken the limit, so the write still counts as
    // successful.
    emit limit_written(true);
    co_return true;
}

JointLimitVisualisation::JointLimitVisualisation(ProductArm &product, const nlohmann::json &section,
                                                 VisArm *visualisation, ObjectLibrary *library)
{
    if (!section.is_object() || !section.contains("joints") || !section["joints"].is_array())
        return;
    const auto &joints = product.joints_list();
    const auto &entries = section["joints"];
    // Entries and joints are paired by position up to the shorter list. A skipped joint still uses
    // up its k, so later limiters keep the index of their own attachment point.
    for (size_t k = 0; k < entries.size() && k < joints.size(); ++k)
        if (joints[k] && joints[k]->capability<Joint>())
            limiters_.push_back(std::make_unique<JointLimiter>(*joints[k], visualisation, entries[k], int(k), library));
}

JointLimitVisualisation::~JointLimitVisualisation() = default;

void JointLimitVisualisation::show_joint_limits()
{
    for (auto &l : limiters_)
        l->set_show(true);
}

void JointLimitVisualisation::hide_joint_limits()
{
    for (auto &l : limiters_)
        l->set_show(false);
}

void JointLimitVisualisation::install(VisWidget *view)
{
    // The maker can be called after the view is deleted; the guarded pointer then yields a null
    // library.
    const QPointer<VisWidget> target(view);
    arm_display::makers().joint_limits =
        [target](ProductArm &arm, const nlohmann::json &section) -> std::unique_ptr<arm_display::JointLimitDisplay> {
        return std::make_unique<JointLimitVisualisation>(arm, section, dynamic_cast<VisArm *>(arm.visualisation.get()),
                                                         target ? target->object_dict() : nullptr);
    };
}

void JointLimitVisualisation::uninstall() { arm_display::makers().joint_limits = nullptr; }
