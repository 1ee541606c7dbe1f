#pragma once
// The jaw of a second-line arm (its first joint): the jaw fitted, chosen by part number, its
// zeroing and whether its position limits are the jaw's defaults. The arm's jaw manager writes a
// chosen jaw's model number and default limits; the payload interface, and the cable cutter on
// jaws of the newer mechanics, are confirmed in a dialog first. Zeroing drives the jaw closed on
// the chosen current; the choice is kept in "morvic_jaw_settings.json" for every arm of the line.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include "HC_Core/async_tools.h"
#include "HC_Core/devicemanager/end_effectors.h"

#include <QStringList>

#include <optional>

class Device;
class Joint;
namespace line_managers {
class JawManager;
}

class MorvicJawSelectionModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QStringList jaw_names READ jaw_names CONSTANT)
    // The jaw shown, by its name; empty when the arm's end effector has none here.
    Q_PROPERTY(QString jaw_name READ jaw_name NOTIFY values_changed)
    Q_PROPERTY(QStringList current_settings READ current_settings CONSTANT)
    Q_PROPERTY(QString jaw_current_setting READ jaw_current_setting WRITE set_jaw_current_setting NOTIFY values_changed)
    Q_PROPERTY(QString limit_msg READ limit_msg NOTIFY values_changed)
    Q_PROPERTY(bool reset_limits_disabled READ reset_limits_disabled NOTIFY values_changed)
    Q_PROPERTY(bool zero_jaws_disabled READ zero_jaws_disabled NOTIFY values_changed)
    // The confirmation open: "" (none), "payload" (MorvicPayloadModalView) or "cutter"
    // (MorvicCutterModalView).
    Q_PROPERTY(QString dialog READ dialog NOTIFY dialog_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/MorvicJawSelectionModule.qml";
    static constexpr char SETTINGS_FILE[] = "morvic_jaw_settings.json";
    // Relative tolerance of the default-limits comparison.
    static constexpr double LIMIT_TOLERANCE = 1e-05;
    static inline const QString PAYLOAD_DIALOG = QStringLiteral("payload");
    static inline const QString CUTTER_DIALOG = QStringLiteral("cutter");

    explicit MorvicJawSelectionModule(QObject *parent = nullptr);
    ~MorvicJawSelectionModule() override;

    bool disabled_in_sim() const override { return false; }

    // The part-number names and their end effectors, in the order offered.
    static const std::vector<std::pair<QString, EndEffectors>> &jaw_table();
    static std::optional<EndEffectors> type_for_name(const QString &name);
    // The name a type is shown by (the version-10 jaws by their part's name).
    static QString name_for_type(std::optional<EndEffectors> type);

    QStringList jaw_names() const;
    QString jaw_name() const { return name_for_type(jaw_type_); }
    std::optional<EndEffectors> jaw_type() const { return jaw_type_; }
    QStringList current_settings() const;
    QString jaw_current_setting() const { return current_setting_; }
    void set_jaw_current_setting(const QString &setting);
    QString limit_msg() const { return limit_msg_; }
    bool reset_limits_disabled() const { return reset_disabled_; }
    bool zero_jaws_disabled() const { return jaw_type_ == EndEffectors::MORVIC_HM1054; }
    QString dialog() const { return dialog_; }

    void refresh() override;
    // The operator's choice by name; the empty name and the jaw already shown do nothing.
    Q_INVOKABLE void set_jaw_type(const QString &name);
    Q_INVOKABLE void accept_dialog();
    Q_INVOKABLE void cancel_dialog();
    // AUTO_LIMIT_CURRENT_DEMAND [current of the setting] to the jaw.
    Q_INVOKABLE void zero_jaws();
    Q_INVOKABLE void reset_default_limits();
    // Compares the jaw's limits with the defaults of the jaw shown and says which are used.
    QCoro::Task<> check_limits();
    Q_INVOKABLE void start_limit_check();

signals:
    void values_changed();
    void dialog_changed();
    void limits_checked();

protected:
    void on_product(HSProduct *product) override;
    void on_shown() override;

private:
    Device *jaw() const;
    Joint *jaw_joint() const;
    line_managers::JawManager *jaw_manager() const;
    // The jaw shown becomes `type`: the arm's end effector follows at once.
    void apply_jaw_type(EndEffectors type);
    // Shows `type` and has the jaw manager write it (a choice still being written is cancelled);
    // "Jaw type set." only once the jaw confirmed it and the user's devices are saved.
    void choose(EndEffectors type);
    QCoro::Task<> write_jaw_type(EndEffectors type, hc::CancellationToken cancel);
    void open_dialog(const QString &which, EndEffectors type);
    void set_limit_msg(const QString &text);

    std::optional<EndEffectors> jaw_type_;
    QString current_setting_;
    QString limit_msg_;
    bool reset_disabled_ = true;
    QString dialog_;
    std::optional<EndEffectors> dialog_type_;
    hc::CancellationToken jaw_write_cancel_;
};
