#pragma once
// The master-arm prompts: one per serial master arm whose stored configuration does not fit the
// arm it drives (its button writes the defaults), and one per master-arm USB adapter that is
// plugged in without a master arm on it (its buttons make the connection and the master arm, and
// start the autoconnect tour).
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "hudpanels/modules/prompts/startup_prompt.h"
#include "products/master_arm/master_arm.h"

#include <QPointer>

#include <map>
#include <optional>
#include <vector>

class CommConnection;

namespace master_arm_prompts {
// Why a master arm's configuration does not fit its slave: a short text, or nothing when it fits
// or cannot be judged yet (no slave, parameters not all read, no line defaults). Scales are
// compared as the boards keep them, in single precision.
std::optional<QString> configuration_mismatch(const MasterArm &master_arm);
} // namespace master_arm_prompts

class MasterArmPrompt : public StartupPrompt {
    Q_OBJECT
    Q_PROPERTY(QString master_arm_name READ master_arm_name NOTIFY texts_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY texts_changed)
    Q_PROPERTY(QString reason READ reason NOTIFY texts_changed)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/prompts/MasterArmPrompt.qml");
    explicit MasterArmPrompt(MasterArm *master_arm, QObject *parent = nullptr);

    MasterArm *master_arm() const { return master_arm_.data(); }
    QString master_arm_name() const { return master_arm_name_; }
    QString product_name() const { return product_name_; }
    QString reason() const { return reason_; }

    // The button: the master arm writes its line's defaults.
    Q_INVOKABLE void autoconfigure();

signals:
    void texts_changed();

protected:
    QCoro::Task<> check() override;

private:
    QPointer<MasterArm> master_arm_;
    QString master_arm_name_;
    QString product_name_;
    QString reason_;
};

class MasterArmPromptMaster : public ProductPromptMaster {
    Q_OBJECT
public:
    using ProductPromptMaster::ProductPromptMaster;

protected:
    std::vector<HSProduct *> watched() const override;
    StartupPrompt *make_prompt(HSProduct *product) override;
};

class MADetectionPrompt : public StartupPrompt {
    Q_OBJECT
    Q_PROPERTY(QString prompt_sn READ prompt_sn CONSTANT)
    Q_PROPERTY(QString port_name READ port_name NOTIFY port_name_changed)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/prompts/MADetectionPrompt.qml");
    // The autoconnect tour opens the tab 50 ms after the list.
    static inline std::chrono::milliseconds TAB_SETTLE{50};

    MADetectionPrompt(QString serial_number, QString port_name, QObject *parent = nullptr);

    QString prompt_sn() const { return serial_number_; }
    QString port_name() const { return port_name_; }
    // The adapter was found on another port.
    void set_port_name(const QString &port);

    // True when a master arm is on this port (or reports its serial number).
    bool port_has_master_arm() const;
    // The connection of the port (the adapter's, named after its serial number, pointed at the
    // port when it moved; a new one when there is none) and a master arm named after the serial
    // number on it. Nothing when the port has a master arm already. The new master arm, or null.
    Q_INVOKABLE QObject *connect_master_arm();
    // connect_master_arm, then the controllers list with the master arm's tab and the
    // autoconnect tour.
    Q_INVOKABLE void autoconnect();

signals:
    void port_name_changed();

protected:
    QCoro::Task<> check() override;

private:
    CommConnection *connection_for_port();
    static QCoro::Task<> open_newest_controller_tab();

    QString serial_number_;
    QString port_name_;
};

class MADetectionPromptMaster : public PromptMaster {
    Q_OBJECT
public:
    // The text a master-arm adapter's USB serial number contains.
    static inline const QString MA_SERIAL = QStringLiteral("HK");

    using PromptMaster::PromptMaster;
    ~MADetectionPromptMaster() override;
    void pass() override;
    MADetectionPrompt *prompt_of(const QString &serial_number) const;
    std::size_t prompt_count() const { return prompts_.size(); }

private:
    std::map<QString, MADetectionPrompt *> prompts_;
};
