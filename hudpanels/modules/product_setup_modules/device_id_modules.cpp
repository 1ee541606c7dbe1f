#include "hudpanels/modules/product_setup_modules/device_id_modules.h"

#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/arm_display.h"
#include "products/base_products.h"
#include "products/product_morvic.h"

#include <stdexcept>

namespace device_ids {

std::vector<int> with_prefix(const std::vector<int> &ids, int prefix)
{
    std::vector<int> out;
    out.reserve(ids.size());
    for (int id : ids)
        out.push_back((id & 0x0F) + prefix * 16);
    return out;
}

int prefix_of(int device_id) { return (device_id & 0xF0) >> 4; }

int accessory_port_id(int first_device_id) { return ACCESSORY_PORT_NUMBER + (first_device_id & 0xF0); }

} // namespace device_ids

// ---- prefix ----

DeviceIDPrefixModule::DeviceIDPrefixModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("DeviceIDPrefixModule"), QString::fromLatin1(LAYOUT), parent)
{
}

void DeviceIDPrefixModule::on_product(HSProduct *) { refresh(); }

void DeviceIDPrefixModule::refresh()
{
    HSProduct *p = product();
    prefix_.reset();
    if (p && !p->device_ids.empty())
        prefix_ = device_ids::prefix_of(p->device_ids.front());
    emit values_changed();
}

bool DeviceIDPrefixModule::set_device_id_prefix(const QString &text)
{
    HSProduct *p = product();
    if (!p)
        return false;
    const auto prefix = input_parsers::ranged_int(text, 0, device_ids::MAX_PREFIX);
    if (!prefix) {
        set_status(QStringLiteral("The prefix must be a whole number from 0 to %1; nothing was changed.")
                       .arg(device_ids::MAX_PREFIX));
        emit values_changed();
        return false;
    }
    try {
        p->set_device_ids(device_ids::with_prefix(p->device_ids, *prefix));
    } catch (const std::exception &e) {
        set_status(QStringLiteral("The ids were refused: %1").arg(QString::fromUtf8(e.what())));
        refresh();
        return false;
    }
    if (auto *morvic = dynamic_cast<ProductMorvicArm *>(p))
        morvic->acc_port_dev_id.set(device_ids::ACCESSORY_PORT_NUMBER + *prefix * 16);
    set_status(QStringLiteral("Device id prefix %1 set.").arg(*prefix));
    save_devices();
    if (auto *kinematics = dynamic_cast<KinematicsEngine *>(p); kinematics && kinematics->collision_detector)
        kinematics->collision_detector->set_enabled(true);
    refresh();
    emit on_product_reset();
    return true;
}

// ---- single id ----

SingleDeviceIDModule::SingleDeviceIDModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("SingleDeviceIDModule"), QString::fromLatin1(LAYOUT), parent)
{
}

void SingleDeviceIDModule::on_product(HSProduct *) { refresh(); }

void SingleDeviceIDModule::refresh()
{
    HSProduct *p = product();
    if (p && !p->device_ids.empty())
        device_id_ = p->device_ids.front();
    emit values_changed();
}

bool SingleDeviceIDModule::set_device_id(const QString &text)
{
    HSProduct *p = product();
    if (!p)
        return false;
    const auto id = input_parsers::ranged_int(text, 0, device_ids::MAX_ID);
    if (!id) {
        set_status(QStringLiteral("The id must be a whole number from 0 to %1; nothing was changed.")
                       .arg(device_ids::MAX_ID));
        emit values_changed();
        return false;
    }
    std::vector<int> ids{*id};
    // A second-line product keeps its base board's id after the joint's.
    if (p->product_class().is_subclass_of(ProductLineMorvic::static_class()))
        if (const auto base = p->get_base_device_id())
            ids.push_back(*base);
    try {
        p->set_device_ids(ids);
    } catch (const std::exception &e) {
        // Refused: the product keeps its ids and nothing is saved.
        set_status(QStringLiteral("Id %1 was refused: %2").arg(*id).arg(QString::fromUtf8(e.what())));
        refresh();
        return false;
    }
    set_status(QStringLiteral("Device id %1 set.").arg(*id));
    save_devices();
    refresh();
    emit on_product_reset();
    return true;
}
