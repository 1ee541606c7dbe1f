#pragma once
// The second-line arms' prompts: joints in passive mode (or a kinematics engine still booting),
// with a button that takes the joints out of passive mode; and a compute board left in factory
// mode, where collision avoidance is off.
#include "hudpanels/modules/prompts/startup_prompt.h"

#include <QPointer>

class Device;
class HSProduct;
class ProductMorvicArm;

class PassivePrompt : public StartupPrompt {
    Q_OBJECT
    Q_PROPERTY(QString help_label READ help_label NOTIFY help_label_changed)
    Q_PROPERTY(bool override_dialog_open READ override_dialog_open NOTIFY override_dialog_open_changed)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/prompts/PassivePrompt.qml");
    static inline const QString BOOTING_TEXT = QStringLiteral(
        "Morvic Kinematics Engine is booting. Joint control is currently disabled until Kinematics Engine is fully "
        "booted.");

    explicit PassivePrompt(ProductMorvicArm *product, QObject *parent = nullptr);

    QString help_label() const { return help_label_; }
    bool override_dialog_open() const { return override_dialog_open_; }
    // The text for these passive joint ids; empty for none.
    static QString passive_text(const std::vector<int> &device_ids);
    // The kinematics engine answers on its base comms board but not yet on its compute board,
    // and a joint is passive.
    bool booting() const;

    // The override button: asks first (OverrideModalView) while the kinematics engine boots.
    Q_INVOKABLE void open_modal_override();
    Q_INVOKABLE void confirm_override();
    Q_INVOKABLE void cancel_override();

signals:
    void help_label_changed();
    void override_dialog_open_changed();
    // The override sent to every joint and read their modes back.
    void override_done();

protected:
    QCoro::Task<> check() override;

private:
    void set_help_label(const QString &text);
    void set_dialog_open(bool open);
    void run_override();
    static QCoro::Task<> override_joints(QPointer<PassivePrompt> self, QPointer<HSProduct> product,
                                         std::vector<QPointer<Device>> joints);

    QPointer<ProductMorvicArm> product_;
    QString help_label_;
    bool override_dialog_open_ = false;
};

class FactoryPrompt : public StartupPrompt {
    Q_OBJECT
    Q_PROPERTY(QString prompt_text READ prompt_text CONSTANT)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/prompts/FactoryPrompt.qml");
    explicit FactoryPrompt(ProductMorvicArm *product, QObject *parent = nullptr);
    QString prompt_text() const { return prompt_text_; }

protected:
    QCoro::Task<> check() override;

private:
    QPointer<ProductMorvicArm> product_;
    QString prompt_text_;
};

class PassiveModePromptMaster : public ProductPromptMaster {
    Q_OBJECT
public:
    using ProductPromptMaster::ProductPromptMaster;

protected:
    std::vector<HSProduct *> watched() const override;
    StartupPrompt *make_prompt(HSProduct *product) override;
};

class FactoryModePromptMaster : public ProductPromptMaster {
    Q_OBJECT
public:
    using ProductPromptMaster::ProductPromptMaster;

protected:
    std::vector<HSProduct *> watched() const override;
    StartupPrompt *make_prompt(HSProduct *product) override;
};
