#pragma once
// The card of one master arm in the controllers menu: its type (a serial master arm or the USB HID
// master arm), name, port and the slave arm it drives, and, expanded, the settings box of its type.
// Every change is saved with the user's devices at once.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>

class ControllerTabPanel;
class MasterArm;
class HIDMasterArm;
class MasterArmLink;
class ProductArm;
class QTimer;
class MasterArmSettingsBox;
class HIDMasterArmSettingsBox;

class ControllerSetup : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QString controller_type READ controller_type NOTIFY controller_changed)
    Q_PROPERTY(QStringList controller_type_list READ controller_type_list NOTIFY types_changed)
    Q_PROPERTY(QString controller_name READ controller_name NOTIFY controller_changed)
    Q_PROPERTY(QString port_name READ port_name NOTIFY controller_changed)
    Q_PROPERTY(QStringList port_names READ port_names NOTIFY lists_changed)
    Q_PROPERTY(QString target_name READ target_name NOTIFY controller_changed)
    Q_PROPERTY(QStringList slave_names READ slave_names NOTIFY lists_changed)
    Q_PROPERTY(bool is_serial READ is_serial NOTIFY controller_changed)
    Q_PROPERTY(bool expanded READ expanded WRITE set_expanded NOTIFY expanded_changed)
    Q_PROPERTY(QObject *expanded_part READ expanded_part NOTIFY expanded_changed)
    Q_PROPERTY(QString expanded_layout READ expanded_layout NOTIFY expanded_changed)
    Q_PROPERTY(bool factory_mode READ factory_mode NOTIFY types_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/ControllerSetup.qml";
    static inline const QString MASTER_ARM = QStringLiteral("Master Arm");
    static inline const QString HID_MASTER_ARM = QStringLiteral("HID Master Arm");
    static inline std::chrono::milliseconds FIRST_CHECK{1000};
    static inline std::chrono::milliseconds CHECK_PERIOD{3000};
    // How the user's devices are saved; tests give their own.
    static std::function<bool()> &saver();

    ControllerSetup(ControllerTabPanel *menu, const QString &type, QObject *controller, QObject *parent = nullptr);
    ~ControllerSetup() override;

    QString controller_type() const { return type_; }
    QObject *controller() const { return controller_; }
    MasterArm *master_arm() const;
    HIDMasterArm *hid_master_arm() const;
    bool is_serial() const { return master_arm() != nullptr; }
    QStringList controller_type_list() const { return types_; }
    QString controller_name() const;
    QString port_name() const;
    QStringList port_names() const;
    QString target_name() const;
    QStringList slave_names() const;
    bool expanded() const { return expanded_; }
    void set_expanded(bool on);
    QObject *expanded_part() const;
    QString expanded_layout() const;
    bool factory_mode() const;
    TransientStatus *note() const { return note_; }
    MasterArmSettingsBox *serial_box() const { return serial_box_; }
    HIDMasterArmSettingsBox *hid_box() const { return hid_box_; }

    Q_INVOKABLE void set_name(const QString &name);
    Q_INVOKABLE void choose_port(const QString &name);
    Q_INVOKABLE void choose_slave(const QString &name);
    Q_INVOKABLE void change_type(const QString &type);
    Q_INVOKABLE void remove_self();
    // The types offered again, and a USB HID master arm that no arm names shows "NONE".
    Q_INVOKABLE void check();
    Q_INVOKABLE void refresh_lists() { emit lists_changed(); }

    // The slave arms: live first- and second-line arms.
    static std::vector<ProductArm *> slave_arms();

signals:
    void controller_changed();
    void types_changed();
    void lists_changed();
    void expanded_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    MasterArmLink *link() const;
    ProductArm *paired_slave() const;
    void pair(ProductArm *arm);
    void save();
    void update_types();
    void show_box(bool shown);

    QPointer<ControllerTabPanel> menu_;
    QString type_;
    QPointer<QObject> controller_;
    QStringList types_;
    bool expanded_ = false;
    MasterArmSettingsBox *serial_box_ = nullptr;
    HIDMasterArmSettingsBox *hid_box_ = nullptr;
    QTimer *check_timer_;
    TransientStatus *note_;
};

void register_controller_setup();
