#pragma once
// The accessory port of a second-line arm: whether it answers, its supply voltage, and the station
// connection whose bytes it forwards (the arm's accessory-port manager does the forwarding). An
// accessory port that does not answer is asked again every two seconds while sending is on, until
// it answers or the module has no product.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class ProductMorvicArm;

class AccessoryPortModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(bool accessory_port_detected READ accessory_port_detected NOTIFY values_changed)
    Q_PROPERTY(QString output_voltage_str READ output_voltage_str NOTIFY values_changed)
    Q_PROPERTY(QStringList port_list READ port_list NOTIFY values_changed)
    Q_PROPERTY(QString forward_port_name READ forward_port_name NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/AccessoryPortModule.qml";
    static constexpr std::chrono::milliseconds POLL_INTERVAL{2000};
    // The largest output the accessory port's supply offers (the arm's own supply rail): a
    // higher value would drive a tool on the port with more than it can give.
    static constexpr double MAX_OUTPUT_VOLTAGE = 48.0;

    explicit AccessoryPortModule(QObject *parent = nullptr);
    ~AccessoryPortModule() override;

    bool accessory_port_detected() const { return detected_; }
    QString output_voltage_str() const { return voltage_; }
    QStringList port_list() const { return port_list_; }
    QString forward_port_name() const { return forward_port_name_; }
    bool polling() const { return poll_.isActive(); }

    // 12 + the prefix of the product's first device id; 12 without a product.
    int get_acc_port_id() const;

    void refresh() override;
    // Asks the accessory port for its supply once; true when it answered.
    QCoro::Task<bool> check();
    // A finite number of at least 0 volts goes to the port, then one check; anything else is
    // refused with a note.
    Q_INVOKABLE bool apply_voltage(const QString &text);
    Q_INVOKABLE void set_forward_port(const QString &connection_name);

    // The time-out of one check.
    double timeout = 0.5;

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    ProductMorvicArm *arm() const;
    void poll_once();
    void show_lost();

    bool detected_ = false;
    QString voltage_ = QStringLiteral("-");
    QStringList port_list_;
    QString forward_port_name_ = QStringLiteral("NONE");
    QTimer poll_;
    bool checking_ = false;
};
