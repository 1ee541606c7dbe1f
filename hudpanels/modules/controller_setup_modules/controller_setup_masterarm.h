#pragma once
// The settings box of a serial master arm: the mapping from its seven channels (rows a to g) to the
// slave arm's boards as stored in its base board, the functions of its buttons B and C, the
// station's saved mappings, autoconfigure, refresh, the change to USB HID, and a live view of the
// demands it sends.
//
// Every base write holds the master arm's passthrough stopped with a hold of its own (the link to
// the slave comes back only when every other hold, such as the emergency stop's, is gone too),
// writes, factory-saves the board and gives the hold back on every path: a failed write or save,
// and the box closed while it runs. A failure is said in the box, naming the step.
#include "HC_Core/async_tools.h"
#include "hudpanels/modules/panel_base/device_write_transaction.h"
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"
#include "products/observable.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace update_dialogs {
class Dialog;
}
class MasterArm;
class MABase;
class MARotate;
class Device;

// One channel of the master arm as its row shows it.
class MasterArmMappingRow : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(int base_index READ base_index CONSTANT)
    Q_PROPERTY(bool is_wrist READ is_wrist CONSTANT)
    Q_PROPERTY(QStringList letters READ letters CONSTANT)
    Q_PROPERTY(QString external_device_id_str READ external_device_id_str NOTIFY changed)
    Q_PROPERTY(bool positive_direction READ positive_direction NOTIFY changed)
    Q_PROPERTY(int mode READ mode NOTIFY changed)
    Q_PROPERTY(QString mode_str READ mode_str NOTIFY changed)
    Q_PROPERTY(double control_value READ control_value NOTIFY changed)
    Q_PROPERTY(double max_value READ max_value NOTIFY changed)
    Q_PROPERTY(QString units READ units NOTIFY changed)
    Q_PROPERTY(QString postfix_str READ postfix_str NOTIFY changed)
    Q_PROPERTY(QString device_type READ device_type NOTIFY changed)
public:
    static constexpr int NONE_ID = 0;
    static constexpr int LAST_CHANNEL_NONE_ID = 202;
    static constexpr int LETTER_BASE = 192;

    MasterArmMappingRow(QString label, int base_index, int rotate_index, QObject *parent = nullptr);

    QString label() const { return label_; }
    int base_index() const { return base_index_; }
    // 0 for the end effector, 1 for the wrist, 1..5 for the rotates (their board in ma_rotates).
    int rotate_index() const { return rotate_index_; }
    bool is_wrist() const { return rotate_index_ == 0 && base_index_ == 2; }
    bool is_end_effector() const { return base_index_ == 1; }
    // "None", then the letters the row can show (A..H, A..O on the wrist).
    QStringList letters() const;
    QString external_device_id_str() const { return letter_; }
    bool positive_direction() const { return positive_; }
    int mode() const { return mode_; }
    QString mode_str() const { return mode_str_; }
    double control_value() const { return control_value_; }
    double max_value() const { return max_value_; }
    QString units() const { return units_; }
    QString postfix_str() const { return postfix_; }
    // The wrist's rotate type: "ROTATE", "JOYSTICK_X_PROXY_ESTIMATOR", or empty while unknown.
    QString device_type() const { return device_type_; }

    // The letter of a device id, as this row shows it.
    QString letter_of(std::optional<int> id) const;
    // The id written for a letter: 0 (202 on the last channel) for "None", else letter position
    // + 192; nothing for text the row does not offer.
    std::optional<int> id_of(const QString &letter) const;

    // Letter, direction and the wrist's type from the master arm's boards.
    void refresh(MasterArm &master);
    // A demand for this row's channel: packet, first value (radians, or the end effector's own
    // unit) and, for a position-velocity demand, its speed.
    void on_demand(int packet_id, double value, std::optional<double> speed, std::optional<double> end_effector_max);
    // The mode shown and its gauge: the table of the live view.
    void on_mode(int packet_id);

signals:
    void changed();

private:
    QString label_;
    int base_index_;
    int rotate_index_;
    QString letter_ = QStringLiteral("-");
    bool positive_ = true;
    int mode_ = -1;
    QString mode_str_ = QStringLiteral("-");
    double control_value_ = 0.0;
    double max_value_ = 180.0;
    QString units_ = QStringLiteral("°");
    QString postfix_;
    QString device_type_;
    std::optional<double> speed_;
};

class EndEffectorMappingBoxLayout : public MasterArmMappingRow {
    Q_OBJECT
public:
    explicit EndEffectorMappingBoxLayout(QObject *parent = nullptr)
        : MasterArmMappingRow(QStringLiteral("a"), 1, 0, parent)
    {
    }
};

class WristMappingBoxLayout : public MasterArmMappingRow {
    Q_OBJECT
public:
    explicit WristMappingBoxLayout(QObject *parent = nullptr) : MasterArmMappingRow(QStringLiteral("b"), 2, 0, parent) {}
};

class RotateMappingBoxLayout : public MasterArmMappingRow {
    Q_OBJECT
public:
    // rotate_index 1..5: rows c..g, base index 3..7.
    explicit RotateMappingBoxLayout(int rotate_index, QObject *parent = nullptr)
        : MasterArmMappingRow(QString(QChar(u'b' + rotate_index)), rotate_index + 2, rotate_index, parent)
    {
    }
};

class MasterArmSettingsBox : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> rows READ row_objects CONSTANT)
    Q_PROPERTY(QStringList button_function_names READ button_function_names CONSTANT)
    Q_PROPERTY(QString button_b_function READ button_b_function NOTIFY buttons_changed)
    Q_PROPERTY(QString button_c_function READ button_c_function NOTIFY buttons_changed)
    Q_PROPERTY(QStringList mapping_names READ mapping_names NOTIFY mappings_changed)
    Q_PROPERTY(QString mapping_list_text READ mapping_list_text NOTIFY mappings_changed)
    Q_PROPERTY(QString save_name READ save_name NOTIFY mappings_changed)
    Q_PROPERTY(bool busy READ busy NOTIFY busy_changed)
    Q_PROPERTY(QString error_text READ error_text NOTIFY error_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/MasterArmSettingsBox.qml";
    static inline const QStringList BUTTON_FUNCTIONS{QStringLiteral("PAUSE"), QStringLiteral("DEPLOY"),
                                                     QStringLiteral("STOW"), QStringLiteral("POSDEMAND")};
    static inline const QString HOLDER = QStringLiteral("master-arm setup");
    // Board answer time-out of the writes; tests shorten it.
    static inline double write_timeout = 0.5;
    static inline int write_attempts = 3;

    explicit MasterArmSettingsBox(MasterArm *master, QObject *parent = nullptr);
    ~MasterArmSettingsBox() override;

    MasterArm *master() const;
    MasterArmMappingRow *row(int k) const { return rows_.at(size_t(k)); }
    QList<QObject *> row_objects() const;
    QStringList button_function_names() const { return BUTTON_FUNCTIONS; }
    QString button_b_function() const { return button_b_; }
    QString button_c_function() const { return button_c_; }
    QStringList mapping_names() const;
    QString mapping_list_text() const { return list_text_; }
    QString save_name() const { return save_name_; }
    bool busy() const { return busy_ > 0; }
    QString error_text() const { return error_text_; }
    TransientStatus *note() const { return note_; }

    // Row k (0 = a .. 6 = g).
    Q_INVOKABLE void toggle_direction(int k);
    Q_INVOKABLE void set_device_letter(int k, const QString &letter);
    Q_INVOKABLE void set_wrist_type(const QString &type);
    Q_INVOKABLE void set_button_functions(const QString &b, const QString &c);
    Q_INVOKABLE void refresh_button_functions();
    Q_INVOKABLE void choose_mapping(const QString &name);
    Q_INVOKABLE void save_mapping(const QString &name);
    Q_INVOKABLE void delete_mapping(const QString &name);
    Q_INVOKABLE void autoconfigure();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void change_to_hid();
    // Both put every board of the master arm into STANDBY first, then open the update panels'
    // dialog for the master arm (the configuration upload is made once and given the master arm
    // each time); a station without the dialog says so and sends nothing.
    Q_INVOKABLE void firmware_update();
    Q_INVOKABLE void config_upload();
    update_dialogs::Dialog *update_dialog() const { return update_modal_.get(); }
    update_dialogs::Dialog *config_upload_dialog() const { return config_upload_.get(); }

    // Rows refreshed from the boards.
    void refresh_rows();

signals:
    void buttons_changed();
    void mappings_changed();
    void busy_changed();
    void error_changed();
    // A write the box started has ended (ok or not).
    void write_done(bool ok);

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    struct Step {
        Device *device;
        std::vector<DeviceWriteTransaction::Write> writes;
        // Logged when the factory save of this step fails.
        QString save_warning;
    };
    void start(QString action, std::vector<Step> steps, std::function<void()> after = {});
    static QCoro::Task<> run_steps(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master, QString action,
                                   std::vector<Step> steps, std::function<void()> after);
    QCoro::Task<> run_button_functions(std::optional<std::pair<int, int>> values);
    static QCoro::Task<> run_autoconfigure(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master);
    static QCoro::Task<> run_change_to_hid(QPointer<MasterArmSettingsBox> self, QPointer<MasterArm> master);
    // An action is busy from begin to end; its end says the outcome and refreshes the rows.
    void begin_action();
    void end_action(bool ok, const QString &failure, const QString &success);
    // Autoconfigure and the change to USB HID run alone: they start only while nothing else runs,
    // and no other write starts until they end.
    bool begin_sole_action(const QString &name);
    void end_sole_action(bool ok, const QString &failure, const QString &success);
    bool refuse_while_sole_action();
    void standby_all();
    void set_error(const QString &text);
    void follow_boards();
    void unfollow_boards();
    void on_packet(int device_id, int packet_id, const PacketValue &data);
    bool lists_known() const;

    QPointer<MasterArm> master_;
    std::array<MasterArmMappingRow *, 7> rows_{};
    QString button_b_, button_c_;
    QString list_text_;
    QString save_name_;
    int busy_ = 0;
    bool sole_action_ = false;
    QString sole_action_name_;
    QString error_text_;
    TransientStatus *note_;
    std::vector<std::pair<ObservableBase *, hc::CallbackToken>> bindings_;
    std::vector<std::pair<int, hc::CallbackToken>> live_callbacks_;
    std::unique_ptr<update_dialogs::Dialog> update_modal_;
    std::unique_ptr<update_dialogs::Dialog> config_upload_;
};
