#include "hudpanels/modules/product_health.h"

#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"

#include <cmath>

namespace product_health {

std::vector<Device *> product_devices(const HSProduct *product)
{
    if (!product || product->removed())
        return {};
    if (auto *arm = dynamic_cast<const ProductArm *>(product))
        return arm->device_list();
    if (auto *ma = dynamic_cast<const MasterArm *>(product))
        return ma->device_list;
    return {};
}

Device *device_with_id(const HSProduct *product, int device_id)
{
    for (Device *d : product_devices(product))
        if (d && d->device_id() == device_id)
            return d;
    return nullptr;
}

std::optional<QString> serial_number_text(const HSProduct *product)
{
    if (!product || product->removed())
        return std::nullopt;
    if (auto *velto = dynamic_cast<const ProductVeltoArm *>(product)) {
        const auto serial = velto->hv_base().serial_number.get();
        if (serial && std::isfinite(*serial))
            return QString::number(qint64(std::llround(*serial)));
        return std::nullopt;
    }
    if (auto *morvic = dynamic_cast<const ProductMorvicArm *>(product)) {
        auto *base = dynamic_cast<const BaseCommsDevice *>(&morvic->hm_base_708());
        if (!base || !base->serial_number_ascii.get())
            return std::nullopt;
        QString text;
        for (int code : *base->serial_number_ascii.get())
            if (code > 32 && code < 127)
                text += QChar(code);
        if (text.isEmpty())
            return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::optional<int> master_arm_allowed_silent(int functions)
{
    if (functions < 1 || functions > 7)
        return std::nullopt;
    return 6 - (functions - 1);
}

bool master_arm_silent_boards_expected(const MasterArm &arm)
{
    if (!arm.ma_base || !arm.ma_base->model_number.get())
        return false;
    const auto allowed = master_arm_allowed_silent(arm.ma_base->num_functions);
    if (!allowed)
        return false;
    int silent = 0;
    int answering = 0;
    for (const Device *d : arm.device_list)
        (d && d->connected.get().value_or(false)) ? ++answering : ++silent;
    return answering > 0 && silent <= *allowed;
}

QString board_name_list(const std::vector<QString> &names)
{
    QStringList quoted;
    for (const QString &n : names)
        quoted << QStringLiteral("'%1'").arg(n);
    return QStringLiteral("[") + quoted.join(QStringLiteral(", ")) + QStringLiteral("]");
}

} // namespace product_health
