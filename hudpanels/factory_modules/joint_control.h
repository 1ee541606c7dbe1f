#pragma once
// The factory's joint consoles: put one joint into any mode, drive it by hand, watch what it
// reports and save its settings with the save counter. JointConsole is the one design; the docked
// JointControlPanel polls and drives everything, the encoder console (encoder_calibration.h) only
// the mode and the open loop.
//
// A console's sends go through the station's normal queue (drained by the connection manager's
// loop). While sending is held (another tool, the emergency stop), a send is refused on the
// console, naming who holds it, instead of vanishing in the queue. Typed values are numbers or
// nothing is sent.
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packet_value.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class JointConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString console_output READ console_output NOTIFY console_changed)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connection_button_text READ connection_button_text NOTIFY presence_changed)
    Q_PROPERTY(QColor connection_button_colour READ connection_button_colour NOTIFY presence_changed)
    Q_PROPERTY(QString device_button_text READ device_button_text NOTIFY presence_changed)
    Q_PROPERTY(QColor device_button_colour READ device_button_colour NOTIFY presence_changed)
    Q_PROPERTY(bool device_present READ device_present NOTIFY presence_changed)
    Q_PROPERTY(int device_id READ device_id NOTIFY settings_changed)
    Q_PROPERTY(QString current_mode_str READ current_mode_str NOTIFY values_changed)
    Q_PROPERTY(double openloop READ openloop NOTIFY values_changed)
    Q_PROPERTY(double velocity READ velocity NOTIFY values_changed)
    Q_PROPERTY(double position READ position NOTIFY values_changed)
    Q_PROPERTY(double current READ current NOTIFY values_changed)
    Q_PROPERTY(double request_period READ request_period NOTIFY settings_changed)
    Q_PROPERTY(bool period_settable READ period_settable CONSTANT)
    Q_PROPERTY(QString save_string READ save_string NOTIFY save_changed)
    Q_PROPERTY(QList<QObject *> mode_options READ mode_options CONSTANT)

public:
    // How one console differs from the other.
    struct Kind {
        bool period_settable = true;
        double period = 0.1;
        std::vector<int> polled;
        // Request time-out and silence limit; nothing: the period + 0.5 s.
        std::optional<double> request_timeout;
        std::optional<double> silence;
    };
    // Schedules fn after a delay on the GUI loop (the save's 1 s and 10 s); tests put their own
    // clock here.
    using Schedule = std::function<void(QObject *context, std::chrono::milliseconds, std::function<void()>)>;
    static inline Schedule schedule;

    static constexpr std::chrono::milliseconds SAVE_RECOUNT{1000};
    static constexpr std::chrono::milliseconds SAVE_GIVE_UP{10000};
    static inline std::chrono::milliseconds open_delay{100};

    JointConsole(Kind kind, QObject *parent = nullptr);
    ~JointConsole() override;

    // Opening (and every later showing): controls off, the device checked.
    Q_INVOKABLE void open();
    // Polling stopped.
    Q_INVOKABLE void close();

    QStringList connection_names() const { return factory_kit::connection_names(); }
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    Q_INVOKABLE void set_connection(const QString &name);
    void set_connection(CommConnection *connection);
    Q_INVOKABLE bool set_device_id(int id);

    // Every mode in order of its number, as "NAME (n)".
    static QStringList mode_texts();
    QList<QObject *> mode_options() const { return mode_options_; }
    Q_INVOKABLE bool send_mode(const QString &text);
    Q_INVOKABLE bool send_openloop(const QString &text);
    Q_INVOKABLE bool send_velocity(const QString &text);
    Q_INVOKABLE bool send_position(const QString &text);
    Q_INVOKABLE bool send_current(const QString &text);
    Q_INVOKABLE bool set_request_period(const QString &text);
    Q_INVOKABLE void do_save_config();
    Q_INVOKABLE void clear_console();

    QString console_output() const { return console_.text(); }
    factory_kit::FactoryConsole &console() { return console_; }
    QString connection_button_text() const;
    QColor connection_button_colour() const;
    QString device_button_text() const { return device_present_ ? QStringLiteral("Connected") : QStringLiteral("Check"); }
    QColor device_button_colour() const { return device_present_ ? factory_kit::good_colour() : factory_kit::inactive_colour(); }
    bool device_present() const { return device_present_; }
    int device_id() const { return device_id_; }
    QString current_mode_str() const { return current_mode_str_; }
    double openloop() const { return openloop_; }
    double velocity() const { return velocity_; }
    double position() const { return position_; }
    double current() const { return current_; }
    double request_period() const { return period_; }
    bool period_settable() const { return kind_.period_settable; }
    QString save_string() const { return save_string_; }
    bool polling() const { return poll_timer_.isActive(); }

signals:
    void console_changed();
    void connection_changed();
    void presence_changed();
    void settings_changed();
    void values_changed();
    void save_changed();

private:
    void write(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    // A queued send through the normal queue; refused (with a console line naming the holders)
    // while sending or demands are held.
    bool queue(int packet_id, const PacketValue &value);
    bool send_number(int packet_id, const QString &text, const char *name, bool say);
    void after(std::chrono::milliseconds delay, std::function<void()> fn);
    double timeout() const;
    void set_device_present(bool present);
    void take(int packet_id, const PacketValue &value);
    void check_device();
    QCoro::Task<> request(int packet_id, quint64 generation);
    void poll_pass();

    Kind kind_;
    factory_kit::FactoryConsole console_;
    QPointer<CommConnection> connection_;
    bool open_ = false;
    bool first_open_done_ = false;
    int device_id_ = 1;
    bool device_present_ = false;
    double period_;
    QString current_mode_str_ = QStringLiteral("UNKNOWN ");
    double openloop_ = 0, velocity_ = 0, position_ = 0, current_ = 0;
    QString save_string_ = QStringLiteral("SAVE");
    quint64 save_generation_ = 0;
    // Bumped by every connection or device change: answers to older requests are not this
    // device's.
    quint64 generation_ = 0;
    QTimer poll_timer_;
    QList<QObject *> mode_options_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The docked joint control panel: its console polls MODE, OPENLOOP, VELOCITY, CURRENT and POSITION
// every request_period (0.1 s, settable) and sends mode, open loop, velocity, position and current.
class JointControlPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QObject *joint READ joint CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/JointControlPanel.qml";

    explicit JointControlPanel(QObject *parent = nullptr);
    JointConsole *console() const { return console_; }
    QObject *joint() const { return console_; }

protected:
    void on_shown() override;

private:
    JointConsole *console_;
};
