#pragma once
// The Tools menu's data-logger card, for the station's first data logger: which products to log,
// all packets or up to ten chosen ones (each with its own switch), the folder and file name, the
// frequency (stored with the settings; the logger does not time by it) and the logger's switch.
// Every change goes to the logger at once and its settings are written; what the logger refuses,
// and every failure that stopped a recording, is said in the card's error line.
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "hudpanels/modules/panel_base/transient_status.h"
#include "HC_Core/async_tools.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class DataLogging;
class DataloggerSetup;
class QTimer;

// One packet slot of the card: a packet chooser ("NONE" or a packet name) and its switch.
class DLSetupPacketSpinner : public QObject {
    Q_OBJECT
    Q_PROPERTY(int index READ index CONSTANT)
    Q_PROPERTY(QString packet READ packet NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
public:
    DLSetupPacketSpinner(DataloggerSetup &card, int index, QObject *parent);

    int index() const { return index_; }
    QString packet() const { return packet_; }
    bool enabled() const { return enabled_; }
    // The chooser closed on `name`.
    Q_INVOKABLE void choose(const QString &name);
    Q_INVOKABLE void set_switch(bool on);

    // Shows a value without touching the logger (loading).
    void show(const QString &packet, bool enabled);

signals:
    void changed();

private:
    DataloggerSetup &card_;
    int index_;
    QString packet_ = QStringLiteral("NONE");
    bool enabled_ = false;
};

class DataloggerSetup : public OperatorPanel {
    Q_OBJECT
    Q_PROPERTY(QStringList product_choices READ product_choices NOTIFY product_choices_changed)
    Q_PROPERTY(QString product_choice READ product_choice NOTIFY values_changed)
    Q_PROPERTY(QStringList packet_names READ packet_names CONSTANT)
    Q_PROPERTY(QList<QObject *> packet_slots READ slot_objects CONSTANT)
    Q_PROPERTY(bool log_all READ log_all NOTIFY values_changed)
    Q_PROPERTY(QString folder_text READ folder_text NOTIFY values_changed)
    Q_PROPERTY(QString file_name READ file_name NOTIFY values_changed)
    Q_PROPERTY(QString frequency READ frequency NOTIFY values_changed)
    Q_PROPERTY(bool logger_enabled READ logger_enabled NOTIFY values_changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY values_changed)
    Q_PROPERTY(QString error_text READ error_text NOTIFY error_changed)
    // What the logger does now: "Logging into <file> (<n> rows)", or why it does not write.
    Q_PROPERTY(QString status_text READ status_text NOTIFY values_changed)
    Q_PROPERTY(bool status_fault READ status_fault NOTIFY values_changed)
    Q_PROPERTY(QObject *note READ note CONSTANT)

public:
    static constexpr char LAYOUT[] = "hudpanels/modules/DataloggerSetup.qml";
    static constexpr int SLOT_COUNT = 10;
    // After showing, the values load this much later; then they are mirrored every REFRESH_PERIOD.
    static inline std::chrono::milliseconds load_delay{200};
    static inline std::chrono::milliseconds refresh_period{200};
    static inline const QString NO_FOLDER_TEXT = QStringLiteral(">>> NO FOLDER SELECTED");
    // What the card shows when switching on was refused for want of a folder.
    static inline const QString NO_FOLDER_ERROR = QStringLiteral("Error: No folder chosen");

    using FolderChooser = std::function<QCoro::Task<std::optional<QString>>(QObject *context)>;
    // The folder dialog ("Select Folder"); tests give their own.
    static FolderChooser &folder_chooser();
    static FolderChooser default_folder_chooser();

    explicit DataloggerSetup(DataLogging *logger, QObject *parent = nullptr);
    ~DataloggerSetup() override;

    DataLogging *logger() const { return logger_; }
    QStringList product_choices() const { return product_choices_; }
    QString product_choice() const { return product_choice_; }
    QStringList packet_names() const;
    QList<DLSetupPacketSpinner *> packet_slots() const { return slots_; }
    QList<QObject *> slot_objects() const;
    bool log_all() const;
    QString folder_text() const;
    QString file_name() const;
    QString frequency() const;
    bool logger_enabled() const;
    bool initialised() const { return initialised_; }
    QString error_text() const { return error_text_; }
    QString status_text() const;
    bool status_fault() const;
    TransientStatus *note() const { return note_; }

    // Loads the logger's values into the card (showing does it load_delay later).
    void load_values();
    // The periodic mirror of the logger's state.
    void refresh();
    Q_INVOKABLE void refresh_product_choices();
    Q_INVOKABLE void choose_product(const QString &name);
    Q_INVOKABLE void set_log_all(bool all);
    Q_INVOKABLE void set_frequency(const QString &text);
    Q_INVOKABLE void set_file_name(const QString &text);
    Q_INVOKABLE void choose_folder();
    Q_INVOKABLE void toggle_logger(bool on);
    // Removes the logger, saves the others' settings and the card goes.
    Q_INVOKABLE void remove_self();

    // Called by the slots.
    void slot_chosen(DLSetupPacketSpinner &slot, const QString &name);
    void slot_switched(DLSetupPacketSpinner &slot, bool on);

signals:
    void product_choices_changed();
    void values_changed();
    void error_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    QCoro::Task<> run_folder_choice();
    void set_error(const QString &text);
    void save();

    DataLogging *logger_;
    QList<DLSetupPacketSpinner *> slots_;
    QStringList product_choices_;
    QString product_choice_;
    bool initialised_ = false;
    QString error_text_;
    TransientStatus *note_;
    QTimer *load_timer_;
    QTimer *refresh_timer_;
    hc::CallbackToken failure_token_ = 0;
};

void register_datalogger_setup();
