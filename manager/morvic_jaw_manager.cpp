/*
 * Keeps the arm's end effector in step with the jaw board, in both directions. When the board
 * reports its model number or versions, update_end_effector() looks the jaw up in the model table,
 * sets it on the arm and saves the settings. A choice made on the station runs the other way
 * through async_set_end_effector(), which holds the controls while it writes limits and model
 * number and then saves them on the board. The manager or the arm may go while such a task waits,
 * so it checks for that after a wait before touching either.
 */
#include "manager/morvic_jaw_manager.h"

#include "devicemanager/devicemanager.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"

#include <cmath>
#include <map>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("manager.morvic_jaw_manager");
    return logger;
}

std::string version_text(const std::vector<int> &v)
{
    std::string s = "(";
    for (size_t i = 0; i < v.size(); ++i)
        s += (i ? ", " : "") + std::to_string(v[i]);
    return s + ")";
}

using E = EndEffectors;

struct ModelRow {
    // Empty when the model is the same jaw at every mechanical version.
    std::optional<E> early; // mechanical version in ((0, 0, 0), (0, 0, 9)]
    E otherwise;
};

const std::map<int, ModelRow> &model_table()
{
    static const std::map<int, ModelRow> t{
        {1025, {E::MORVIC_GRIPPER, E::MORVIC_GRIPPER_V10}},   {1041, {E::MORVIC_FINGERS, E::MORVIC_FINGERS_V10}},
        {1042, {std::nullopt, E::MORVIC_CUTTER}},             {1034, {E::MORVIC_PARALLEL, E::MORVIC_PARALLEL_V10}},
        {1043, {std::nullopt, E::MORVIC_HM1043}},             {1044, {std::nullopt, E::MORVIC_HM1044}},
        {1054, {std::nullopt, E::MORVIC_HM1054}},             {5010, {std::nullopt, E::HX_5010_005}},
        {5020, {std::nullopt, E::HX_5020_005}},               {5030, {std::nullopt, E::HX_5030_005}},
    };
    return t;
}

// -1, 0 or 1 as a is before, equal to or after b, part by part (a missing part counts as 0).
int compare(const std::vector<int> &a, const std::vector<int> &b)
{
    // Padding makes {1} and {1, 0, 0} equal, so versions of different length can be compared.
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const int x = i < a.size() ? a[i] : 0;
        const int y = i < b.size() ? b[i] : 0;
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

} // namespace

bool MorvicJawManager::version_less(const std::vector<double> &a, const Version &b)
{
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const double x = i < a.size() ? a[i] : 0.0;
        const double y = i < b.size() ? double(b[i]) : 0.0;
        // The first differing part decides. Equal versions give false, so software exactly at the
        // minimum is accepted by the callers.
        if (x != y)
            return x < y;
    }
    return false;
}

std::optional<EndEffectors> MorvicJawManager::end_effector_for_model(int model, const Version &mechanical_version)
{
    const auto it = model_table().find(model);
    if (it == model_table().end())
        return std::nullopt;
    // Model 1025 at (0, 0, 5) gives MORVIC_GRIPPER, while (0, 0, 10) lies outside the range and
    // gives MORVIC_GRIPPER_V10. The lower bound is exclusive, so (0, 0, 0) also takes the second
    // column.
    const bool in_range = compare(mechanical_version, {0, 0, 0}) > 0 && compare(mechanical_version, {0, 0, 9}) <= 0;
    return in_range && it->second.early ? *it->second.early : it->second.otherwise;
}

// Both variants of a jaw share one number; the mechanical version tells them apart when the number
// is read back. A type without a case here gives nothing, and async_set_end_effector() then
// refuses it before touching the arm.
std::optional<int> MorvicJawManager::model_number_for(EndEffectors type)
{
    switch (type) {
    case E::MORVIC_GRIPPER:
    case E::MORVIC_GRIPPER_V10:
        return 1025;
    case E::MORVIC_FINGERS:
    case E::MORVIC_FINGERS_V10:
        return 1041;
    case E::MORVIC_CUTTER:
        return 1042;
    case E::MORVIC_PARALLEL:
    case E::MORVIC_PARALLEL_V10:
        return 1034;
    case E::MORVIC_HM1043:
        return 1043;
    case E::MORVIC_HM1044:
        return 1044;
    case E::MORVIC_HM1054:
        // The number the model table reads back as this jaw.
        return 1054;
    default:
        return std::nullopt;
    }
}

// The pair is in the order set_position_limits() takes it. `latest` matters only to the cutter,
// which gets 30 instead of 28.
line_managers::JawManager::Limits MorvicJawManager::default_limits(EndEffectors type, bool latest)
{
    switch (type) {
    case E::MORVIC_GRIPPER:
    case E::MORVIC_FINGERS:
    case E::MORVIC_FINGERS_V10:
    case E::MORVIC_PARALLEL:
    case E::MORVIC_GRIPPER_V10:
    case E::MORVIC_PARALLEL_V10:
    case E::MORVIC_HM1043:
        return std::pair{10.0, 1.0};
    case E::MORVIC_CUTTER:
        return std::pair{latest ? 30.0 : 28.0, 1.0};
    case E::MORVIC_HM1044:
        return std::pair{14.0, 1.0};
    default:
        return std::nullopt;
    }
}

bool MorvicJawManager::is_valid_mech_version(const Version &version)
{
    // The one version allowed a part above 9; (0, 0, 11) is refused.
    if (version == Version{0, 0, 10})
        return true;
    for (int part : version)
        if (part < 0 || part > 9)
            return false;
    // An empty version passes the loop without a check, so it is refused here.
    return !version.empty();
}

bool MorvicJawManager::is_tuple_v10(const Version &version)
{
    // An exact match without padding: (0, 1) is not taken for (0, 1, 0), unlike in compare().
    return version == Version{0, 0, 10} || version == Version{0, 1, 0};
}

bool MorvicJawManager::is_tuple_latest_ver(const Version &version)
{
    return compare(version, LATEST_TUPLE_MECH_VER) >= 0;
}

// Takes the first joint as the jaw, so the arm must have at least one; the maker in install()
// checks this.
MorvicJawManager::MorvicJawManager(ProductMorvicArm &arm) : arm_(arm), jaw_(*arm.hm_joints().front())
{
    // The three values can arrive in any order. Each one calls update_end_effector(), which
    // returns early until all of them are known.
    const char *names[] = {"link_attachment_0", "mechanical_version", "software_version"};
    for (size_t i = 0; i < binds_.size(); ++i) {
        if (!jaw_.property(names[i]))
            continue; // a jaw board without link attachments has no model number to follow
        binds_[i] = {names[i], jaw_.persistent_request_bind(names[i], [this] { update_end_effector(); })};
    }
}

MorvicJawManager::~MorvicJawManager()
{
    *alive_ = false;
    // The bound callbacks capture this object, so they must not outlive it. Slots skipped in the
    // constructor have no token and are passed over.
    for (const auto &[name, token] : binds_)
        if (token)
            jaw_.persistent_request_unbind(name, token);
}

Joint *MorvicJawManager::joint() const { return jaw_.capability<Joint>(); }

std::optional<MorvicJawManager::Version> MorvicJawManager::mechanical_version() const
{
    const Joint *j = joint();
    if (!j || !j->mechanical_version.has_value())
        return std::nullopt;
    return *j->mechanical_version.get();
}

void MorvicJawManager::update_end_effector()
{
    const auto *advanced = dynamic_cast<const AdvancedJoint *>(&jaw_);
    const auto &software = jaw_.software_version.get();
    const auto mech = mechanical_version();
    if (!advanced || !software || !mech || !advanced->link_attachments[0].has_value())
        return;
    if (version_less(*software, MIN_SOFTWARE_VERSION))
        return;
    const auto &attachment = *advanced->link_attachments[0].get();
    if (attachment.empty())
        return;
    // Checked before rounding, because converting NaN or a number beyond the range of int gives no
    // usable result. The bound of 1e9 still fits a 32-bit int.
    if (!std::isfinite(attachment[0]) || std::abs(attachment[0]) > 1e9) {
        log()->warn("MorvicJawManager ignores the jaw's model number {}", attachment[0]);
        return;
    }
    const auto type = end_effector_for_model(int(std::lround(attachment[0])), *mech);
    if (!type)
        return;
    arm_.set_end_effector(*type);
    if (!DeviceManager::save_user_settings())
        log()->error("The jaw of {} changed but the settings could not be saved", arm_.product_name().toStdString());
}

QCoro::Task<line_managers::JawManager::Limits> MorvicJawManager::get_jaw_limits(EndEffectors type)
{
    const auto mech = mechanical_version();
    if (!mech)
        co_return std::nullopt;
    if (!is_valid_mech_version(*mech)) {
        log()->warn("MorvicJawManager found invalid mechanical version={}", version_text(*mech));
        co_return std::nullopt;
    }
    // Versions at or above the latest, and the two v10 forms, use the fixed table. Any other valid
    // version asks the joint for its factory limits.
    if (is_tuple_latest_ver(*mech))
        co_return default_limits(type, true);
    if (is_tuple_v10(*mech))
        co_return default_limits(type, false);
    Joint *j = joint();
    if (!j)
        co_return std::nullopt;
    co_return co_await j->get_factory_position_limits();
}

void MorvicJawManager::set_end_effector(EndEffectors type)
{
    // The manager and the type are passed as parameters because a coroutine copies those into its
    // frame. Captures would be gone with the temporary lambda at the first wait.
    hc_asyncio::create_task(
        [](MorvicJawManager *self, EndEffectors type) -> QCoro::Task<> {
            const auto failed = co_await self->async_set_end_effector(type);
            // A cancelled choice is an expected end, so it is not logged as an error.
            if (failed && *failed != CANCELLED)
                log()->error("The jaw choice was not written: {} failed", failed->toStdString());
        }(this, type),
        "MorvicJawManager::set_end_effector");
}

QCoro::Task<std::optional<QString>> MorvicJawManager::write_end_effector(EndEffectors type, hc::CancellationToken cancel)
{
    co_return co_await async_set_end_effector(type, std::move(cancel));
}

QCoro::Task<bool> MorvicJawManager::write_model_number(int model)
{
    auto *advanced = dynamic_cast<AdvancedJoint *>(&jaw_);
    if (!advanced)
        co_return false;
    // The whole attachment is written at once: the model number goes in the first value and all
    // the others become 0.
    FloatValues values(AdvancedJoint::LINK_ATTACHMENT_VALUES, 0.0);
    values[0] = model;
    co_return co_await advanced->set_link_attachment(0, std::move(values));
}

QCoro::Task<std::optional<QString>> MorvicJawManager::async_set_end_effector(EndEffectors type,
                                                                         hc::CancellationToken cancel)
{
    // Checked before the controls are held, so an unknown jaw leaves the arm untouched.
    const auto model = model_number_for(type);
    if (!model)
        co_return QStringLiteral("choosing a jaw of no known model");
    // The coroutine's own share of the flag, still readable after the manager has been destroyed;
    // reading alive_ through a dead object would not be.
    const std::shared_ptr<bool> alive = alive_;
    const QPointer<HSProduct> arm_alive(&arm_);
    // Released on every way out, a failed read or write and a removed arm included.
    HoldSwitch::Hold hold = arm_.hold_controls("jaw selection");
    arm_.set_controls_off();
    // The arm gone, or another choice made since: nothing more of this one reaches the jaw.
    const auto stopped = [&] { return !*alive || !arm_alive || cancel.cancelled(); };

    Joint *j = joint();
    if (!j)
        co_return QStringLiteral("finding the jaw joint");
    if (!j->mechanical_version.has_value()) {
        co_await j->get_mechanical_version();
        if (stopped())
            co_return CANCELLED;
        // The read brought no version, so the choice is kept on the arm only. The failure is still
        // reported, and nothing is written to the jaw.
        if (!j->mechanical_version.has_value()) {
            arm_.set_end_effector(type);
            co_return QStringLiteral("reading the jaw's mechanical version");
        }
    }
    const Limits limits = co_await get_jaw_limits(type);
    if (stopped())
        co_return CANCELLED;
    // A jaw without default limits keeps its own, but is still chosen.
    if (!limits && type != E::MORVIC_HM1054)
        co_return QStringLiteral("finding the jaw's default limits");
    const auto mech = mechanical_version();
    if (!mech)
        co_return QStringLiteral("reading the jaw's mechanical version");
    // Limits are written only for the versions that use the fixed table. For the others they came
    // from the joint's own factory values, so there is nothing new to write.
    if (limits && type != E::MORVIC_HM1054 && (is_tuple_v10(*mech) || is_tuple_latest_ver(*mech))) {
        const bool written = co_await j->set_position_limits(limits->first, limits->second);
        if (stopped())
            co_return CANCELLED;
        if (!written) {
            log()->error("Unable to set the jaw's position limits for {}", std::string(enum_name(type).value_or("?")));
            co_return QStringLiteral("writing the jaw's position limits");
        }
    }
    const auto &software = jaw_.software_version.get();
    // Software below the minimum gets no model number, so the type is set on the arm directly.
    // Otherwise the number is written, and the arm's type follows through update_end_effector()
    // when the board reports it.
    if (!software || version_less(*software, MIN_SOFTWARE_VERSION)) {
        arm_.set_end_effector(type);
    } else {
        const bool written = co_await write_model_number(*model);
        if (stopped())
            co_return CANCELLED;
        if (!written) {
            log()->error("Unable to write the jaw's model number {}", *model);
            co_return QStringLiteral("writing the jaw's model number");
        }
    }
    const bool saved = co_await jaw_.factory_save(SAVE_TIMEOUT_S, SAVE_ATTEMPTS, SAVE_WAIT_S);
    // A cancel no longer counts at this point, since limits and number are already written; only a
    // removed manager or arm ends the work here.
    if (!*alive || !arm_alive)
        co_return CANCELLED;
    jaw_.save();
    if (!saved) {
        log()->error("Unable to flash-save the jaw of {}", arm_.product_name().toStdString());
        co_return QStringLiteral("saving the jaw's flash");
    }
    // An empty result is success. The other returns name the step that went wrong, worded to be
    // followed by "failed" in the log.
    co_return std::nullopt;
}

void MorvicJawManager::set_default_limits(EndEffectors type, std::function<void()> recheck)
{
    const std::shared_ptr<bool> alive = alive_;
    hc_asyncio::create_task(
        [](MorvicJawManager *self, std::shared_ptr<bool> alive, EndEffectors type,
           std::function<void()> recheck) -> QCoro::Task<> {
            const Limits limits = co_await self->get_jaw_limits(type);
            // The flag is tested first, because `self` may be gone after the wait. Without limits
            // for the jaw nothing is written and `recheck` is not called.
            if (!*alive || !limits)
                co_return;
            Joint *j = self->joint();
            if (!j)
                co_return;
            if (!co_await j->set_position_limits(limits->first, limits->second))
                log()->error("Unable to set the jaw's default position limits");
            // Tested again after the second wait. `recheck` also runs when the write failed, so
            // the caller looks at the limits the jaw really has.
            if (*alive && recheck)
                recheck();
        }(this, alive, type, std::move(recheck)),
        "MorvicJawManager::set_default_limits");
}

void MorvicJawManager::install()
{
    line_managers::makers().jaw_manager = [](ProductArm &arm) -> std::unique_ptr<line_managers::JawManager> {
        // The constructor takes the first joint without checking, so an arm with no joints gets no
        // jaw manager.
        if (auto *morvic = dynamic_cast<ProductMorvicArm *>(&arm); morvic && !morvic->hm_joints().empty())
            return std::make_unique<MorvicJawManager>(*morvic);
        return nullptr;
    };
}

void MorvicJawManager::uninstall() { line_managers::makers().jaw_manager = nullptr; }
