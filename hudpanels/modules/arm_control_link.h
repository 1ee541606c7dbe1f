#pragma once
// The arm control panel as the 3D view settings reach it: its control mode, the mode it last drove
// in, switching it from outside and installing its callbacks on every arm model. Until the panel
// exists the null link answers "None" and does nothing.
#include <QObject>
#include <QString>

class ArmControlLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QString control_mode() const { return QStringLiteral("None"); }
    virtual QString last_active_control_mode() const { return QStringLiteral("None"); }
    virtual void externally_set_control_mode(const QString &mode) { (void)mode; }
    virtual void create_arm_callbacks() {}

    // The panel's link, or the null one. The panel sets itself while it exists.
    static ArmControlLink &current();
    static void set_current(ArmControlLink *link);

signals:
    void control_mode_changed(const QString &mode);
    // Another link took this one's place.
    void replaced();
};
