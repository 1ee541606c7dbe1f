#pragma once
// The probe of the first-line inspection arm, on its first joint (the probe link): the offset
// (DH set 0's d less the 14 mm of the joint itself), the length (DH set 1's a) and the diameter
// (twice the kinematic radius), in millimetres. Applied, each finite number is written, the joint
// flash-saved and the user's devices saved; a text that is not a number skips its write.
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"

class HV703;

class ProbeSettingsModule : public ProductSetupModule {
    Q_OBJECT
    Q_PROPERTY(QString probe_offset READ probe_offset NOTIFY values_changed)
    Q_PROPERTY(QString probe_length READ probe_length NOTIFY values_changed)
    Q_PROPERTY(QString probe_diameter READ probe_diameter NOTIFY values_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/product_setup_modules/ProbeSettingsModule.qml";
    // What DH set 0's d holds beyond the probe's offset.
    static constexpr double JOINT_D_MM = 14.0;

    explicit ProbeSettingsModule(QObject *parent = nullptr);

    QString probe_offset() const { return offset_; }
    QString probe_length() const { return length_; }
    QString probe_diameter() const { return diameter_; }

    // Shows what is known, then reads the three values again.
    void refresh() override;
    QCoro::Task<> read();
    Q_INVOKABLE void apply(const QString &offset, const QString &length, const QString &diameter);
    // True when every write tried and the save went through.
    QCoro::Task<bool> apply_texts(QString offset, QString length, QString diameter);

signals:
    void values_changed();

protected:
    void on_product(HSProduct *product) override;

private:
    HV703 *probe_joint() const;
    void show();

    QString offset_ = QStringLiteral("-");
    QString length_ = QStringLiteral("-");
    QString diameter_ = QStringLiteral("-");
};
