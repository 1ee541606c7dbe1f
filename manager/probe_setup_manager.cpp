/*
 * Keeps an inspection arm's probe dimensions in step with its probe board and draws them on the 3D
 * model. Values come in by two routes, the saved settings and the board's three parameter sets,
 * and both end in push_to_model(). A timed task requests the sets that are still unknown, and the
 * persistent binds turn each answer into a call of on_board_values(). That call applies every
 * known set again, so a board value replaces a setting made earlier.
 */
#include "manager/probe_setup_manager.h"

#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/board_devices.h"
#include "visualisation/arms/vis_arm_probe.h"

#include <algorithm>
#include <cmath>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("manager.probe_setup_manager");
    return logger;
}

// Element `i` of a known set, when it is there and finite; a value that is not finite is logged.
std::optional<double> element(const Observable<FloatValues> &set, size_t i, const char *what)
{
    const auto &v = set.get();
    if (!v || v->size() <= i)
        return std::nullopt;
    if (!std::isfinite((*v)[i])) {
        log()->warn("The probe board reported a {} that is not finite; the probe keeps its value", what);
        return std::nullopt;
    }
    return (*v)[i];
}

} // namespace

ProbeSetupManager::ProbeSetupManager(ProductArm &arm, HV703 &probe_board) : arm_(arm), board_(probe_board)
{
    const char *names[] = {"dh_parameters_0", "dh_parameters_1", "km_float_parameters"};
    for (size_t i = 0; i < binds_.size(); ++i)
        binds_[i] = {names[i], board_.persistent_request_bind(names[i], [this] { on_board_values(); })};
    // Shows the default dimensions at once, before the board has answered.
    push_to_model();
    reading_ = true;
    QCoro::Task<> task = read_loop(cancel_);
    (void)task; // ends with the manager (the product going)
}

// The bind callbacks hold a plain pointer to this manager, so they must be removed before it goes.
// Cancelling the token ends the read task.
ProbeSetupManager::~ProbeSetupManager()
{
    cancel_.cancel();
    for (const auto &[name, token] : binds_)
        board_.persistent_request_unbind(name, token);
}

void ProbeSetupManager::set_probe_settings(double offset, double length, double diameter)
{
    // All three are checked before any is stored, so one bad number leaves the whole earlier set
    // in place.
    if (!std::isfinite(offset) || !std::isfinite(length) || !std::isfinite(diameter)) {
        log()->warn("Probe settings that are not finite are ignored");
        return;
    }
    offset_ = offset;
    length_ = length;
    diameter_ = diameter;
    push_to_model();
}

// Runs when any one of the three sets arrives and looks at all of them; a missing one leaves its
// field alone. A DH offset of 44 gives 44 - 14 = 30, and a radius of 15 gives a diameter of 30.
void ProbeSetupManager::on_board_values()
{
    if (const auto d = element(board_.dh_parameters[0], HV703::DH_D, "probe offset"))
        offset_ = *d - MOUNT_OFFSET;
    if (const auto a = element(board_.dh_parameters[1], HV703::DH_A, "probe length"))
        length_ = *a;
    if (const auto r = element(board_.km_float_parameters, HV703::SELF_COLLISION_RADIUS, "probe radius"))
        diameter_ = *r * 2;
    push_to_model();
}

void ProbeSetupManager::push_to_model()
{
    if (auto *model = dynamic_cast<VisArmProbe *>(arm_.visualisation.get())) {
        model->set_probe_length(length_);
        model->set_probe_diameter(diameter_);
        model->set_probe_offset(offset_);
    }
    emit probe_changed();
}

QCoro::Task<> ProbeSetupManager::read_loop(hc::CancellationToken token)
{
    const QPointer<ProbeSetupManager> self(this);
    // The sleep comes first, so the first request goes out one read_period after construction.
    while (co_await token.sleep(read_period)) {
        // The manager may have been deleted during any wait, so self is tested after each one
        // before a member is touched.
        if (!self)
            co_return;
        // A removed product's manager reads nothing more, even before the product is deleted.
        const auto &live = HSProduct::instances();
        if (std::find(live.begin(), live.end(), static_cast<HSProduct *>(&arm_)) == live.end())
            break;
        PacketConnection *c = board_.connection();
        if (!c || !c->sending_enabled())
            continue;
        // Only sets without a value are requested, so an unanswered request is simply repeated in
        // the next round.
        if (!board_.dh_parameters[0].has_value())
            co_await board_.get_dh_parameters(0);
        if (token.cancelled() || !self)
            break;
        if (!board_.dh_parameters[1].has_value())
            co_await board_.get_dh_parameters(1);
        if (token.cancelled() || !self)
            break;
        if (!board_.km_float_parameters.has_value())
            co_await board_.get_km_float_parameters();
        if (token.cancelled() || !self)
            break;
    }
    if (self)
        reading_ = false;
}

void ProbeSetupManager::install()
{
    line_managers::makers().probe_setup_manager =
        [](ProductArm &arm, Device &joint) -> std::unique_ptr<line_managers::ProbeSetupManager> {
        // A joint that is not an HV703 yields no manager, so callers must expect null.
        if (auto *board = dynamic_cast<HV703 *>(&joint))
            return std::make_unique<ProbeSetupManager>(arm, *board);
        return nullptr;
    };
}

void ProbeSetupManager::uninstall() { line_managers::makers().probe_setup_manager = nullptr; }
