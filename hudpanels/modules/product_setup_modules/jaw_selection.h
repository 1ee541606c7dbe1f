#pragma once
// The jaw of a third-line arm (its first joint): the operator picks a jaw and the module writes
// its configuration to the joint (model number in the first link attachment, the linear
// parameters, factory and working position limits), verified, flash-saved and with the joint
// back in STANDBY whatever step failed; only a write that went through changes the arm's end
// effector. Zeroing drives the jaw closed on the chosen current; the choice is kept in
// "jaw_settings.json" for every arm of the line.
#include "hudpanels/modules/panel_base/device_write_transaction.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include "HC_Core/devicemanager/end_effectors.h"

#include <QStringList>

#include <array>
#include <optional>

class JawSelectionModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QStringList jaw_choices READ jaw_choices CONSTANT)
    Q_PROPERTY(QString jaw_selector_text READ jaw_selector_text NOTIFY values_changed)
    Q_PROPERTY(QStringList current_settings READ current_settings CONSTANT)
    Q_PROPERTY(QString jaw_current_setting READ jaw_current_setting WRITE set_jaw_current_setting NOTIFY values_changed)
    Q_PROPERTY(bool writing READ writing NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/JawSelectionModule.qml";
    static constexpr char SETTINGS_FILE[] = "jaw_settings.json";
    // The second value of every zeroing demand.
    static constexpr double ZEROING_VELOCITY = 75.0;

    struct Configuration {
        QString name;
        std::array<float, 7> link_attachment;
        std::array<float, 6> linear_parameters;
        // maximum, minimum
        std::array<float, 2> limits;
        EndEffectors type;
    };
    static const std::vector<Configuration> &configurations();
    static const Configuration *configuration(const QString &name);

    explicit JawSelectionModule(QObject *parent = nullptr);

    QStringList jaw_choices() const;
    QString jaw_selector_text() const { return selector_text_; }
    QStringList current_settings() const;
    QString jaw_current_setting() const { return current_setting_; }
    // A setting of the table: the user's devices and the settings file are saved.
    void set_jaw_current_setting(const QString &setting);
    bool writing() const { return writing_; }

    // Starts writing the chosen jaw's configuration; unknown names and a second choice while one
    // is written do nothing.
    Q_INVOKABLE void choose_jaw(const QString &name);
    // The write itself; true when every step went through.
    QCoro::Task<bool> write_configuration(QString name);
    // AUTO_LIMIT_DEMAND [current of the setting, ZEROING_VELOCITY] to the jaw.
    Q_INVOKABLE void zero_jaws();

    // Read-back time-out and attempts of each step.
    double timeout = Device::DEFAULT_TIMEOUT;
    int attempts = Device::DEFAULT_ATTEMPTS;

signals:
    void values_changed();
    void write_done(bool ok);

private:
    QString selector_text_;
    QString current_setting_;
    bool writing_ = false;
};
