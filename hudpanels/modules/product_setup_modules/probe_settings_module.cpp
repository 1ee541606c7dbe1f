/*
 * Turns three parameters of an arm's first joint into panel texts and back. show() formats what
 * the joint holds with a scale and a shift, and apply_texts() undoes both before writing, so the
 * two must change together. The writes run one after another and gather refusals by name; the
 * joint is flash-saved only when none was refused, and refresh() then shows and reads the values
 * again. QPointers guard the joint and the module across the waits.
 */
#include "hudpanels/modules/product_setup_modules/probe_settings_module.h"

#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"
#include "products/devices/board_devices.h"

#include <QStringList>

#include <cmath>

namespace {

// Gives value * scale + shift with one decimal: a d of 20 with shift -14 shows "6.0", a radius of
// 4.25 with scale 2 shows "8.5". Values that are absent, or too few to hold the element, show "-".
QString one_decimal(const std::optional<FloatValues> &values, std::size_t element, double scale, double shift)
{
    if (!values || values->size() <= element)
        return QStringLiteral("-");
    return QString::number((*values)[element] * scale + shift, 'f', 1);
}

QCoro::Task<> run_read(QPointer<ProbeSettingsModule> module)
{
    if (module)
        co_await module->read();
}

QCoro::Task<> run_apply(QPointer<ProbeSettingsModule> module, QString offset, QString length, QString diameter)
{
    if (module)
        co_await module->apply_texts(std::move(offset), std::move(length), std::move(diameter));
}

} // namespace

ProbeSettingsModule::ProbeSettingsModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("ProbeSettingsModule"), QString::fromLatin1(LAYOUT), parent)
{
}

HV703 *ProbeSettingsModule::probe_joint() const
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    // The list is tested before front(), which is undefined on an empty one; a first joint of
    // another type gives null.
    return arm && !arm->joints_list().empty() ? dynamic_cast<HV703 *>(arm->joints_list().front()) : nullptr;
}

// Ignores its argument and goes through product(), so product() must already be the new one when
// this runs. show() also runs without a joint, which resets the texts to "-".
void ProbeSettingsModule::on_product(HSProduct *)
{
    if (HV703 *joint = probe_joint()) {
        bound.bind(joint, joint->dh_parameters[0], [this] { show(); });
        bound.bind(joint, joint->dh_parameters[1], [this] { show(); });
        bound.bind(joint, joint->km_float_parameters, [this] { show(); });
    }
    show();
}

void ProbeSettingsModule::show()
{
    HV703 *joint = probe_joint();
    offset_ = joint ? one_decimal(joint->dh_parameters[0].get(), HV703::DH_D, 1.0, -JOINT_D_MM) : QStringLiteral("-");
    length_ = joint ? one_decimal(joint->dh_parameters[1].get(), HV703::DH_A, 1.0, 0.0) : QStringLiteral("-");
    diameter_ = joint ? one_decimal(joint->km_float_parameters.get(), HV703::SELF_COLLISION_RADIUS, 2.0, 0.0)
                      : QStringLiteral("-");
    emit values_changed();
}

void ProbeSettingsModule::refresh()
{
    show();
    if (probe_joint())
        start(run_read(this), "probe settings");
}

// Leaves the texts alone: the bindings made in on_product() call show(). The joint is tested again
// between reads because it can go away during each one.
QCoro::Task<> ProbeSettingsModule::read()
{
    const QPointer<HV703> joint(probe_joint());
    if (!joint)
        co_return;
    co_await joint->get_dh_parameters(0);
    if (joint)
        co_await joint->get_dh_parameters(1);
    if (joint)
        co_await joint->get_km_float_parameters();
}

void ProbeSettingsModule::apply(const QString &offset, const QString &length, const QString &diameter)
{
    if (probe_joint())
        start(run_apply(this, offset, length, diameter), "probe settings apply");
}

QCoro::Task<bool> ProbeSettingsModule::apply_texts(QString offset, QString length, QString diameter)
{
    const QPointer<ProbeSettingsModule> self(this);
    const QPointer<HV703> joint(probe_joint());
    if (!joint)
        co_return false;
    QStringList refused;
    const auto d = input_parsers::finite_number(offset);
    const auto a = input_parsers::finite_number(length);
    const auto diameter_mm = input_parsers::finite_number(diameter);
    if (d) {
        // The joint's own 14 mm is added before the sign is dropped: "6" is written as 20 and
        // shown again as "6.0".
        const bool written = co_await joint->set_dh_parameters_d(0, std::abs(*d + JOINT_D_MM));
        if (!joint)
            co_return false;
        // A refusal does not stop the later writes, so the status can name several, as in "offset,
        // diameter".
        if (!written)
            refused << QStringLiteral("offset");
    }
    if (a) {
        const bool written = co_await joint->set_dh_parameters_a(1, std::abs(*a));
        if (!joint)
            co_return false;
        if (!written)
            refused << QStringLiteral("length");
    }
    if (diameter_mm) {
        // The board holds a radius: a diameter of "9" is written as 4.5.
        const bool written = co_await joint->set_km_float_parameters_radius(std::abs(*diameter_mm) / 2.0);
        if (!joint)
            co_return false;
        if (!written)
            refused << QStringLiteral("diameter");
    }
    if (!refused.isEmpty()) {
        // What the board refused is not made permanent: its flash keeps what it had.
        if (!self)
            co_return false;
        set_status(QStringLiteral("The probe refused the %1; nothing was saved to its memory.")
                       .arg(refused.join(QStringLiteral(", "))));
        // Writes accepted before or after the refused one are in the joint though not in its
        // flash, so the values are read again.
        refresh();
        co_return false;
    }
    const bool saved = co_await joint->factory_save();
    if (!self)
        co_return false;
    save_devices();
    set_status(saved ? QStringLiteral("Probe settings saved.")
                     : QStringLiteral("The probe took the settings but did not save them; they are lost at its next "
                                      "start."));
    refresh();
    co_return saved;
}
