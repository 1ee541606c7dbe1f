#pragma once
// The settings box of the USB HID master arm: seven bars, one per channel, choosing the slave board
// each channel drives and its sign, the station-side mappings, and whether axis B turns the wrist.
// Nothing here is written to a device: the values go to the HIDMasterArm, which applies them to
// the demands it makes and saves them with the user's devices.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <array>
#include <functional>

class HIDMasterArm;
class QTimer;

class HIDMasterArmMappingBar : public QObject {
    Q_OBJECT
    Q_PROPERTY(int mapping_number READ mapping_number CONSTANT)
    Q_PROPERTY(QString current_text READ current_text NOTIFY changed)
    Q_PROPERTY(QString chosen_text READ chosen_text NOTIFY changed)
    Q_PROPERTY(QStringList choices READ choices NOTIFY changed)
    Q_PROPERTY(QString sign_text READ sign_text NOTIFY changed)
public:
    HIDMasterArmMappingBar(int mapping_number, QObject *parent = nullptr);

    int mapping_number() const { return number_; }
    QString current_text() const { return current_; }
    QString chosen_text() const { return chosen_; }
    QStringList choices() const { return choices_; }
    QString sign_text() const { return sign_; }

    // The value shown for an id: "None" for 0 or none, else lower-case hexadecimal with 0x.
    static QString text_of(int id);
    // The id of a chosen text (0 for "None" in any case); nothing for text that is no id.
    static std::optional<int> id_of(const QString &text);

    void show(int id, double scale, const QStringList &choices);
    void set_chosen(const QString &text);

signals:
    void changed();

private:
    int number_;
    QString current_ = QStringLiteral("None");
    QString chosen_ = QStringLiteral("None");
    QStringList choices_;
    QString sign_ = QStringLiteral("+");
};

class HIDMasterArmSettingsBox : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> bars READ bar_objects CONSTANT)
    Q_PROPERTY(bool box_enabled READ box_enabled NOTIFY state_changed)
    Q_PROPERTY(bool upload_blinking READ upload_blinking NOTIFY state_changed)
    Q_PROPERTY(bool save_blinking READ save_blinking NOTIFY state_changed)
    // HIDMasterArmAxis7IsSetNonePopup is open.
    Q_PROPERTY(bool axis7_warning_open READ axis7_warning_open NOTIFY state_changed)
    Q_PROPERTY(QStringList mapping_names READ mapping_names NOTIFY state_changed)
    Q_PROPERTY(QString mapping_list_text READ mapping_list_text NOTIFY state_changed)
    Q_PROPERTY(QString name_text READ name_text NOTIFY state_changed)
    Q_PROPERTY(bool axis_b_rotate READ axis_b_rotate NOTIFY state_changed)
    Q_PROPERTY(QString error_text READ error_text NOTIFY state_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/modules/controller_setup_modules/HIDMasterArmSettingsBox.qml";
    static constexpr int BAR_COUNT = 7;
    static inline std::chrono::milliseconds REFRESH_PERIOD{1000};
    // How the user's devices are saved; tests give their own.
    static std::function<bool()> &saver();

    explicit HIDMasterArmSettingsBox(HIDMasterArm *hid, QObject *parent = nullptr);

    HIDMasterArmMappingBar *bar(int k) const { return bars_.at(size_t(k)); }
    QList<QObject *> bar_objects() const;
    bool box_enabled() const { return enabled_; }
    bool upload_blinking() const { return upload_blinking_; }
    bool save_blinking() const { return save_blinking_; }
    bool axis7_warning_open() const { return axis7_open_; }
    QStringList mapping_names() const;
    QString mapping_list_text() const { return list_text_; }
    QString name_text() const { return name_text_; }
    bool axis_b_rotate() const;
    QString error_text() const { return error_text_; }
    TransientStatus *note() const { return note_; }

    // Bar k (0..6) shows its slave's values; the box is enabled while a slave is paired.
    Q_INVOKABLE void refresh_bars();
    Q_INVOKABLE void choose(int k, const QString &value);
    Q_INVOKABLE void upload();
    // The axis-7 warning's answer.
    Q_INVOKABLE void confirm_axis7(bool upload);
    Q_INVOKABLE void toggle_sign(int k);
    Q_INVOKABLE void choose_mapping(const QString &name);
    Q_INVOKABLE void set_name_text(const QString &text);
    Q_INVOKABLE void save_mapping();
    Q_INVOKABLE void delete_mapping(const QString &name);
    Q_INVOKABLE void set_axis_b_rotate(bool rotate);

signals:
    void state_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void do_upload();
    void mark_custom();
    QStringList choices() const;
    // Saves the user's devices; a failure is shown in error_text.
    void save_devices();

    QPointer<HIDMasterArm> hid_;
    std::array<HIDMasterArmMappingBar *, BAR_COUNT> bars_{};
    QTimer *timer_;
    bool enabled_ = false;
    bool upload_blinking_ = false;
    bool save_blinking_ = false;
    bool axis7_open_ = false;
    QString list_text_;
    QString name_text_;
    QString error_text_;
    TransientStatus *note_;
};
