#pragma once
// Where and how the arm is mounted: the pose its mounting manager keeps (x, y, z in metres and
// yaw, pitch, roll in radians), shown in millimetres and degrees. Applied texts that are not all
// finite numbers are never written: the texts show the pose again instead. The edit switch shows
// the manager's drag axis in the 3D view; it ends with the module's product or when it is hidden.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

#include <QStringList>

#include <array>
#include <vector>

class MountingPositionManager;

class MountingConfigurationModule : public ProductSetupModule {
    Q_OBJECT
    // x, y, z, yaw, pitch, roll: millimetres and degrees, no decimals.
    Q_PROPERTY(QStringList pose_texts READ pose_texts NOTIFY values_changed)
    Q_PROPERTY(QString feedback_str READ feedback_str NOTIFY values_changed)
    Q_PROPERTY(bool edit READ edit WRITE set_edit NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/MountingConfigurationModule.qml";

    explicit MountingConfigurationModule(QObject *parent = nullptr);
    ~MountingConfigurationModule() override;

    bool disabled_in_sim() const override { return false; }
    QStringList pose_texts() const { return texts_; }
    QString feedback_str() const;
    bool edit() const;
    void set_edit(bool on);

    // Asks the mounting board for its pose.
    void refresh() override;
    // Six texts; false (and the texts restored) unless every one is a finite number.
    Q_INVOKABLE bool apply(const QStringList &texts);

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;
    void on_hidden() override;

private:
    MountingPositionManager *manager() const;
    void show_pose();

    QStringList texts_ = QStringList(6, QStringLiteral("-"));
    QPointer<MountingPositionManager> editing_;
    std::vector<QMetaObject::Connection> connections_;
};
