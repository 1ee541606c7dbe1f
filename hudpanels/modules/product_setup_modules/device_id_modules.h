#pragma once
// How the station addresses an arm's boards. A device id is one byte: its high four bits are the
// arm's prefix (0..15), its low four bits the board's number within the arm; a second-line arm's
// accessory port answers on 12 + prefix × 16.
//  - DeviceIDPrefixModule gives every board of a multi-joint arm one prefix;
//  - SingleDeviceIDModule sets the id of a one-joint product.
// Both change the product object at once, save the user's devices, and have every module of the
// card read the product again. What they refuse leaves the product as it was and is said.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <optional>
#include <vector>

namespace device_ids {
inline constexpr int MAX_PREFIX = 15;
inline constexpr int MAX_ID = 254;
inline constexpr int ACCESSORY_PORT_NUMBER = 12;
// Every id with its high nibble replaced by the prefix.
std::vector<int> with_prefix(const std::vector<int> &ids, int prefix);
int prefix_of(int device_id);
// The accessory port's id for a first device id (12 + its high nibble).
int accessory_port_id(int first_device_id);
} // namespace device_ids

class DeviceIDPrefixModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QString device_id_prefix READ device_id_prefix NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/DeviceIDPrefixModule.qml";
    explicit DeviceIDPrefixModule(QObject *parent = nullptr);

    QString device_id_prefix() const { return prefix_ ? QString::number(*prefix_) : QStringLiteral("-"); }
    void refresh() override;
    // A whole number 0..15; anything else is refused with a note and changes nothing.
    Q_INVOKABLE bool set_device_id_prefix(const QString &text);

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    std::optional<int> prefix_;
};

class SingleDeviceIDModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QString device_id READ device_id NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/SingleDeviceIDModule.qml";
    explicit SingleDeviceIDModule(QObject *parent = nullptr);

    QString device_id() const { return QString::number(device_id_); }
    void refresh() override;
    // A whole number 0..254; anything else, or an id list the product refuses, is said and
    // changes nothing.
    Q_INVOKABLE bool set_device_id(const QString &text);

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    int device_id_ = 1;
};
