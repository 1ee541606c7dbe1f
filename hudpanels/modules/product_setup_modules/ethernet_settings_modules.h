#pragma once
// The network settings of an arm's base comms board: its own address, subnet, gateway and the port
// of its socket 0, and on kinematics arms also the address and UDP port of the on-board computer
// that the board stores. Apply checks every field first (a bad one is named and nothing is sent),
// writes in order and stops at the first write the board does not confirm, naming it; then the
// board stores the settings (software above 0.3.3, or unknown: a plain SAVE; older: the factory
// save) and a kinematics arm's compute board restarts to take them.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <QStringList>

#include <optional>
#include <vector>

class BaseCommsDevice;

namespace ethernet_settings {
inline constexpr int MIN_PORT = 1024;
inline constexpr int MAX_PORT = 65535;
// Elements 2 and 3 of a socket parameter set, big-endian; nothing when they are not there.
std::optional<int> socket_port(const std::vector<int> &socket_parameters);
// The stores of software up to (0, 3, 3) need the factory save.
bool needs_factory_save(const std::vector<double> &software_version);
} // namespace ethernet_settings

class EthernetSettingsBase : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QString compute_ip_str READ compute_ip_str NOTIFY values_changed)
    Q_PROPERTY(QString compute_port_str READ compute_port_str NOTIFY values_changed)
    Q_PROPERTY(QString base_ip_str READ base_ip_str NOTIFY values_changed)
    Q_PROPERTY(QString subnet_str READ subnet_str NOTIFY values_changed)
    Q_PROPERTY(QString gateway_str READ gateway_str NOTIFY values_changed)
    Q_PROPERTY(QString base_port_str READ base_port_str NOTIFY values_changed)
    Q_PROPERTY(bool details_received READ details_received NOTIFY values_changed)
    Q_PROPERTY(bool with_compute READ with_compute CONSTANT)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
public:
    struct Fields {
        QString compute_ip;
        QString compute_port;
        QString base_ip;
        QString subnet;
        QString gateway;
        QString base_port;
    };

    QString compute_ip_str() const { return compute_ip_; }
    QString compute_port_str() const { return compute_port_; }
    QString base_ip_str() const { return base_ip_; }
    QString subnet_str() const { return subnet_; }
    QString gateway_str() const { return gateway_; }
    QString base_port_str() const { return base_port_; }
    bool details_received() const;
    bool with_compute() const { return with_compute_; }
    bool busy() const { return busy_; }

    // Empty when every field is good, else what is wrong, naming the field.
    QString validate(const Fields &fields) const;

    void refresh() override;
    QCoro::Task<bool> read();
    // True when every write and the save were confirmed.
    QCoro::Task<bool> apply_fields(Fields fields);
    Q_INVOKABLE void apply(const QString &compute_ip, const QString &compute_port, const QString &base_ip,
                           const QString &subnet, const QString &gateway, const QString &base_port);

    // The factory save's time-out for older software.
    static constexpr double FACTORY_SAVE_TIMEOUT = 2.0;

signals:
    void values_changed();
    void busy_changed();
    void apply_done(bool ok);

protected:
    EthernetSettingsBase(QString name, QString layout, bool with_compute, QObject *parent);
    void on_product(HSProduct *product) override;
    BaseCommsDevice *board() const;
    // The compute board that restarts to take the settings (kinematics arms).
    Device *compute_board() const;

private:
    void show_values();
    void set_busy(bool busy);

    bool with_compute_;
    bool busy_ = false;
    QString compute_ip_ = QStringLiteral("-");
    QString compute_port_ = QStringLiteral("-");
    QString base_ip_ = QStringLiteral("-");
    QString subnet_ = QStringLiteral("-");
    QString gateway_ = QStringLiteral("-");
    QString base_port_ = QStringLiteral("-");
};

// Second-line kinematics arms: also the on-board computer's address and port, asked of the board
// until it answers.
class EthernetSettingsModule : public EthernetSettingsBase {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/EthernetSettingsModule.qml";
    explicit EthernetSettingsModule(QObject *parent = nullptr)
        : EthernetSettingsBase(QStringLiteral("EthernetSettingsModule"), QString::fromLatin1(LAYOUT), true, parent)
    {
    }
};

// The three-function arm, the rotating grabber and the single rotate.
class EthernetSettings708Module : public EthernetSettingsBase {
    Q_OBJECT
public:
    explicit EthernetSettings708Module(QObject *parent = nullptr)
        : EthernetSettingsBase(QStringLiteral("EthernetSettings708Module"),
                               QString::fromLatin1(EthernetSettingsModule::LAYOUT), false, parent)
    {
    }
};
