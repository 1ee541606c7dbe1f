/*
 * Lets the operator pick the jaw type of an arm, writes it to the jaw and reports whether the
 * jaw's position limits match that type's defaults. A chosen name becomes a type, which for the
 * payload interface and for some cutter cases waits on a confirmation dialog. The type is then set
 * on the arm, written by a coroutine that a newer choice cancels, and saved. Limit checks run as
 * separate coroutines after a product change, a refresh, a choice or a limit change. After each
 * wait a coroutine must test that its objects still exist before touching them.
 */
#include "hudpanels/modules/product_setup_modules/morvic_jaw_selection.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/product_setup_modules/jaw_zeroing.h"
#include "manager/morvic_jaw_manager.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"

#include <cmath>

namespace {

using E = EndEffectors;

// The tolerance is relative to the larger magnitude: with rel 0.01, 100 and 101 are close, since 1
// <= 1.01. Two zeros are equal, but with rel below 1 zero is never close to a non-zero value,
// however small.
bool close_to(double a, double b, double rel)
{
    return std::abs(a - b) <= rel * std::max(std::abs(a), std::abs(b));
}

} // namespace

MorvicJawSelectionModule::MorvicJawSelectionModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("MorvicJawSelectionModule"), QString::fromLatin1(LAYOUT), parent),
      current_setting_(jaw_zeroing::load(SETTINGS_FILE))
{
}

MorvicJawSelectionModule::~MorvicJawSelectionModule() = default;

// The row order is the order of jaw_names(), and the text is also the key that type_for_name()
// matches exactly, so a changed name must change wherever it is passed in.
const std::vector<std::pair<QString, EndEffectors>> &MorvicJawSelectionModule::jaw_table()
{
    static const std::vector<std::pair<QString, EndEffectors>> table{
        {QStringLiteral("HM-1025 Wide Quad Jaws"), E::MORVIC_GRIPPER},
        {QStringLiteral("HM-1034 Parallel Jaws"), E::MORVIC_PARALLEL},
        {QStringLiteral("HM-1041 Finger Jaws"), E::MORVIC_FINGERS},
        {QStringLiteral("HM-1042 Cable Cutter Jaws"), E::MORVIC_CUTTER},
        {QStringLiteral("HM-1043 Wide Curved Jaws"), E::MORVIC_HM1043},
        {QStringLiteral("HM-1044 Wide Interlocking jaws"), E::MORVIC_HM1044},
        {QStringLiteral("HM-1054 Payload Interface"), E::MORVIC_HM1054},
    };
    return table;
}

std::optional<EndEffectors> MorvicJawSelectionModule::type_for_name(const QString &name)
{
    for (const auto &[shown, type] : jaw_table())
        if (shown == name)
            return type;
    return std::nullopt;
}

// Gives an empty string for no type and for a type without a row. The way back is not exact:
// MORVIC_PARALLEL_V10 gives "HM-1034 Parallel Jaws", which type_for_name() turns into
// MORVIC_PARALLEL.
QString MorvicJawSelectionModule::name_for_type(std::optional<EndEffectors> type)
{
    if (!type)
        return {};
    // The jaw manager reads the version-10 jaws back as types of their own; they are the same parts.
    E shown = *type;
    if (shown == E::MORVIC_GRIPPER_V10)
        shown = E::MORVIC_GRIPPER;
    else if (shown == E::MORVIC_PARALLEL_V10)
        shown = E::MORVIC_PARALLEL;
    else if (shown == E::MORVIC_FINGERS_V10)
        shown = E::MORVIC_FINGERS;
    for (const auto &[name, t] : jaw_table())
        if (t == shown)
            return name;
    return {};
}

QStringList MorvicJawSelectionModule::jaw_names() const
{
    QStringList out;
    for (const auto &row : jaw_table())
        out << row.first;
    return out;
}

QStringList MorvicJawSelectionModule::current_settings() const { return jaw_zeroing::SETTINGS; }

// The jaw is taken to be the first entry of the arm's joint list; null when the product is no arm
// or has no joints.
Device *MorvicJawSelectionModule::jaw() const
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    return arm && !arm->joints_list().empty() ? arm->joints_list().front() : nullptr;
}

Joint *MorvicJawSelectionModule::jaw_joint() const
{
    Device *d = jaw();
    return d ? d->capability<Joint>() : nullptr;
}

// The arm keeps ownership, so fetch the pointer anew after a wait. Null for any product other than
// a ProductMorvicArm.
line_managers::JawManager *MorvicJawSelectionModule::jaw_manager() const
{
    auto *arm = dynamic_cast<ProductMorvicArm *>(product());
    return arm ? arm->mjm.get() : nullptr;
}

void MorvicJawSelectionModule::on_product(HSProduct *)
{
    if (!dialog_.isEmpty()) {
        // A confirmation belongs to the arm it was asked for.
        dialog_.clear();
        dialog_type_.reset();
        emit dialog_changed();
    }
    // A change of either limit on the board starts a new check, so the message follows limits that
    // were changed elsewhere.
    if (Joint *joint = jaw_joint()) {
        Device *d = jaw();
        bound.bind(d, joint->position_limit_max, [this] { start_limit_check(); });
        bound.bind(d, joint->position_limit_min, [this] { start_limit_check(); });
    }
    refresh();
}

void MorvicJawSelectionModule::on_shown() { start_limit_check(); }

void MorvicJawSelectionModule::refresh()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    jaw_type_ = arm ? arm->end_effector() : std::nullopt;
    emit values_changed();
    // The card refreshes its modules when it is shown: the limits are looked at again then.
    start_limit_check();
}

void MorvicJawSelectionModule::set_jaw_current_setting(const QString &setting)
{
    if (!jaw_zeroing::SETTINGS.contains(setting) || setting == current_setting_)
        return;
    // The new setting stays in use even when saving fails; the operator is then only told that it
    // was not kept.
    current_setting_ = setting;
    if (!jaw_zeroing::save(SETTINGS_FILE, current_setting_))
        set_status(jaw_zeroing::NOT_SAVED);
    emit values_changed();
}

void MorvicJawSelectionModule::set_jaw_type(const QString &name)
{
    const auto type = type_for_name(name);
    if (!type || type == jaw_type_ || !product())
        return;
    if (*type == E::MORVIC_HM1054) {
        open_dialog(PAYLOAD_DIALOG, *type);
        return;
    }
    if (*type == E::MORVIC_CUTTER) {
        HSProduct *p = product();
        if (!p->connection() || !p->connection()->connected()) {
            set_status(QStringLiteral("Could not get product connection. Try again."));
            return;
        }
        Joint *joint = jaw_joint();
        // Without a joint this is an empty optional, so a missing joint and an unread version end
        // in the same message. The reference keeps the temporary alive to the end of the block.
        const auto &mech = joint ? joint->mechanical_version.get() : std::optional<IntValues>{};
        if (!mech) {
            set_status(QStringLiteral("Could not get mechanical type. Try again."));
            return;
        }
        const MorvicJawManager::Version version(mech->begin(), mech->end());
        // Only these two groups of mechanical versions ask for confirmation; with any other known
        // version the cutter is chosen directly.
        if (MorvicJawManager::is_tuple_v10(version) || MorvicJawManager::is_tuple_latest_ver(version)) {
            open_dialog(CUTTER_DIALOG, *type);
            return;
        }
    }
    choose(*type);
}

void MorvicJawSelectionModule::open_dialog(const QString &which, EndEffectors type)
{
    dialog_ = which;
    dialog_type_ = type;
    emit dialog_changed();
}

void MorvicJawSelectionModule::accept_dialog()
{
    if (dialog_.isEmpty() || !dialog_type_)
        return;
    // Copied first because the reset below empties it. The dialog is closed before the choice is
    // made, so a second accept finds nothing to do.
    const EndEffectors type = *dialog_type_;
    dialog_.clear();
    dialog_type_.reset();
    emit dialog_changed();
    choose(type);
    refresh();
}

void MorvicJawSelectionModule::cancel_dialog()
{
    if (dialog_.isEmpty())
        return;
    // The text depends on which dialog was open, so it must be set before dialog_ is cleared.
    set_status(dialog_ == PAYLOAD_DIALOG ? QStringLiteral("Payload interface not set.")
                                         : QStringLiteral("Cutter jaw type not set."));
    dialog_.clear();
    dialog_type_.reset();
    emit dialog_changed();
    refresh();
}

void MorvicJawSelectionModule::choose(EndEffectors type)
{
    // A second choice ends the one still being written: only the last reaches the jaw.
    jaw_write_cancel_.cancel();
    // The new write needs a fresh token: with the cancelled one it would stop at its own check and
    // save nothing.
    jaw_write_cancel_ = hc::CancellationToken();
    apply_jaw_type(type);
    start(write_jaw_type(type, jaw_write_cancel_), "jaw type");
    start_limit_check();
}

void MorvicJawSelectionModule::apply_jaw_type(EndEffectors type)
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!arm)
        return;
    set_status(QStringLiteral("Setting jaw type"));
    arm->set_end_effector(type);
    jaw_type_ = type;
    emit values_changed();
}

// The token is taken by value, so this write keeps its own while choose() replaces the member.
// Without a jaw manager nothing is written to the jaw, but the saves still run.
QCoro::Task<> MorvicJawSelectionModule::write_jaw_type(EndEffectors type, hc::CancellationToken cancel)
{
    const QPointer<MorvicJawSelectionModule> self(this);
    std::optional<QString> failed;
    if (line_managers::JawManager *manager = jaw_manager())
        failed = co_await manager->write_end_effector(type, cancel);
    // self is tested first, before any member is used. A cancelled write ends silently, leaving
    // the status to the choice that replaced it.
    if (!self || cancel.cancelled() || failed == line_managers::JawManager::CANCELLED)
        co_return;
    if (failed) {
        set_status(QStringLiteral("Jaw type not set: %1 failed.").arg(*failed));
        co_return;
    }
    const bool devices_saved = save_devices();
    // The current setting is saved even when save_devices() returned false; success is shown only
    // if both saves worked.
    if (!jaw_zeroing::save(SETTINGS_FILE, current_setting_))
        set_status(jaw_zeroing::NOT_SAVED);
    else if (devices_saved)
        set_status(QStringLiteral("Jaw type set."));
}

void MorvicJawSelectionModule::zero_jaws()
{
    Device *d = jaw();
    if (!d || zero_jaws_disabled())
        return;
    d->send(int(PacketID::AUTO_LIMIT_CURRENT_DEMAND),
            PacketValue::floats({float(jaw_zeroing::current_for(current_setting_))}));
}

void MorvicJawSelectionModule::reset_default_limits()
{
    line_managers::JawManager *manager = jaw_manager();
    if (!manager || !jaw_type_ || reset_disabled_)
        return;
    const QPointer<MorvicJawSelectionModule> self(this);
    // The callback may run after the module is gone, hence the guarded pointer. It starts a new
    // check so that the message reflects the limits after the reset.
    manager->set_default_limits(*jaw_type_, [self] {
        if (self)
            self->start_limit_check();
    });
}

void MorvicJawSelectionModule::set_limit_msg(const QString &text)
{
    if (limit_msg_ == text)
        return;
    limit_msg_ = text;
    emit values_changed();
}

namespace {

// Holds the module by guarded pointer, so a start after its deletion does nothing.
QCoro::Task<> run_limit_check(QPointer<MorvicJawSelectionModule> module)
{
    if (module)
        co_await module->check_limits();
}

} // namespace

void MorvicJawSelectionModule::start_limit_check()
{
    if (product())
        start(run_limit_check(this), "jaw limit check");
}

QCoro::Task<> MorvicJawSelectionModule::check_limits()
{
    const QPointer<MorvicJawSelectionModule> self(this);
    const QPointer<HSProduct> checked(product());
    const QPointer<Device> board(jaw());
    Joint *joint = jaw_joint();
    // Every wait may outlive the module, its product or the jaw board.
    const auto gone = [&] { return !self || !checked || !board || self->product() != checked.data(); };
    if (!joint) {
        set_limit_msg(QStringLiteral("Could not read limits."));
        co_return;
    }
    const Joint::Limits limits = co_await joint->get_position_limits();
    if (gone())
        co_return;
    // Asked for only when at least one factory limit is still missing, and before the jaw defaults
    // are requested.
    if (!joint->factory_position_limit_max.has_value() || !joint->factory_position_limit_min.has_value()) {
        co_await joint->get_factory_position_limits();
        if (gone())
            co_return;
    }
    // Copied before the next wait, so the defaults and the test below refer to the same type even
    // if the operator chooses another meanwhile.
    const std::optional<EndEffectors> type = jaw_type_;
    line_managers::JawManager::Limits defaults;
    if (line_managers::JawManager *manager = jaw_manager(); manager && type) {
        defaults = co_await manager->get_jaw_limits(*type);
        if (gone())
            co_return;
    }
    // The payload interface is reported as custom without any comparison, even when the limits
    // could not be read.
    if (type == E::MORVIC_HM1054) {
        set_status(QStringLiteral("Payload interface selected."));
        set_limit_msg(QStringLiteral("Using custom payload limits."));
    } else if (limits && defaults) {
        // Both ends must match; one differing limit is enough to count as custom.
        const bool same = close_to(limits->first, defaults->first, LIMIT_TOLERANCE) &&
                          close_to(limits->second, defaults->second, LIMIT_TOLERANCE);
        reset_disabled_ = same;
        set_limit_msg(same ? QStringLiteral("Using default jaw limits.") : QStringLiteral("Using custom jaw limits."));
    } else {
        set_limit_msg(QStringLiteral("Could not read limits."));
    }
    emit values_changed();
    // Sent only by a check that ran to its end; one without a joint, or whose product or board
    // went away, leaves without it.
    emit limits_checked();
}
