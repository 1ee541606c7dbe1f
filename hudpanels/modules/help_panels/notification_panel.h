#pragma once
// Notices of the Status tab: while an arm's jaw reports that it needs zeroing, a notice offers the
// zeroing run. A notice watches the arm's jaw (its first joint, whatever id it has now) and goes
// once the flag has gone from the jaw's counter or was last seen more than STALE_AFTER ago.
#include "HC_Core/enums/hardware_status.h"
#include "hudpanels/modules/panel_base/strict_singleton.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <map>
#include <vector>

#include "products/hs_product.h"
class ProductArm;

class NotificationJawZero : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_name_changed)
    Q_PROPERTY(QStringList currents READ currents CONSTANT)
    Q_PROPERTY(QString current_setting READ current_setting WRITE set_current_setting NOTIFY current_setting_changed)
public:
    static inline const std::vector<std::pair<QString, int>> CURRENTS{
        {QStringLiteral("800mA"), -800}, {QStringLiteral("1000mA"), -1000}, {QStringLiteral("1200mA"), -1200}};
    static inline const QString DEFAULT_CURRENT = QStringLiteral("1000mA");

    NotificationJawZero(HSProduct *product, QObject *parent);
    HSProduct *product() const { return product_; }
    QString product_name() const;
    QStringList currents() const;
    QString current_setting() const { return current_setting_; }
    void set_current_setting(const QString &setting);
    // AUTO_LIMIT_CURRENT_DEMAND [current] to the arm's jaw; false when there is no jaw or it was
    // not sent.
    Q_INVOKABLE bool zero_jaws();

signals:
    void product_name_changed();
    void current_setting_changed();

private:
    QPointer<HSProduct> product_;
    QString current_setting_ = DEFAULT_CURRENT;
};

class ZVNotificationPanel : public QObject, public StrictSingleton<ZVNotificationPanel> {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> notices READ notice_objects NOTIFY notices_changed)
public:
    static constexpr char SINGLETON_ERROR[] = "Can only create one instance of ZVNotificationPanel.";
    // How often a notice looks at its jaw, and how old the flag may be.
    static inline std::chrono::milliseconds watch_period{1000};
    static inline std::chrono::duration<double> STALE_AFTER{10.0};

    explicit ZVNotificationPanel(QObject *parent = nullptr);
    ~ZVNotificationPanel() override;

    QList<QObject *> notice_objects() const;
    NotificationJawZero *notice(const HSProduct *product) const;
    void update_notifications(HSProduct *product, int device_id, HardwareStatus flag, int flag_number);
    // One pass of every notice's watch (the timer calls it).
    void watch();

signals:
    void notices_changed();

private:
    void remove(NotificationJawZero *notice);
    std::vector<NotificationJawZero *> notices_;
    QTimer timer_;
};
