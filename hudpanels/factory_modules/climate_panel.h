#pragma once
// The factory climate panel: the internal temperature, pressure and humidity of an arm's sealed
// joints beside the factory climate each joint keeps (the reading captured after sealing, against
// which later readings are judged). It refreshes the readings 0 to 5 times a second, captures and
// saves the factory climate per joint or for all, and copies a table of every value to the
// clipboard.
//
// Every end of a capture sends the board back to STANDBY, a failed one included, so no joint is
// left in FACTORY mode. Hiding the panel stops the refresh, a capture of all and a save of all:
// the board being captured or saved at that moment finishes, the rest are reported skipped.
#include "HC_Core/async_tools.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class CommConnection;
class Device;
class PacketConnection;
class PacketValue;
class ProductArm;

// One board's climate: the readings and the factory climate (0.0 until received).
struct DeviceClimate {
    double temperature = 0.0;
    double pressure = 0.0;
    double humidity = 0.0;
    double factory_temperature = 0.0;
    double factory_pressure = 0.0;
    double factory_humidity = 0.0;
};

// A text shown for a while, then the standing text again; timed by its owner, so the short texts
// of a button keep their own times.
class TimedText : public QObject {
    Q_OBJECT
public:
    explicit TimedText(QString standing, QObject *parent = nullptr);
    QString text() const { return text_; }
    void set(const QString &text);
    void show_for(const QString &text, int ms);
    std::function<void()> changed;

private:
    QString standing_;
    QString text_;
    QTimer timer_;
};

// The waits of a capture and the saves, in ms; tests may shorten them.
struct ClimateTiming {
    int short_text_ms = 300;
    int failure_text_ms = 500;
    int zo2_mode_ms = 200;
    int zo2_standby_ms = 600;
    int timed_step_ms = 200;
};

class ClimateManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool save_locked READ save_locked NOTIFY save_changed)
    Q_PROPERTY(QString save_string READ save_string NOTIFY save_changed)
    Q_PROPERTY(QString capture_all_string READ capture_all_string NOTIFY capture_all_changed)
    Q_PROPERTY(bool capture_all_enabled READ capture_all_enabled NOTIFY capture_all_changed)
    Q_PROPERTY(QString message READ message NOTIFY message_changed)
public:
    static constexpr double MAX_FREQUENCY = 5.0;
    static constexpr int CAPTURE_TRIES = 6;
    using Timing = ClimateTiming;
    static inline Timing timing;
    static constexpr double CAPTURE_REQUEST_TIMEOUT = 0.2;
    static constexpr double SAVE_TIMEOUT = 0.3;
    static constexpr int SAVE_ATTEMPTS = 3;
    static constexpr double SAVE_TIME = 5.5;
    static constexpr int ZO2_DEVICE = 14;

    explicit ClimateManager(QObject *parent = nullptr);
    ~ClimateManager() override;

    // --- Connection ---
    // Sets the connection and finds the arm on it; the refresh runs when a frequency is set.
    void connect(PacketConnection *connection);
    void disconnect();
    PacketConnection *connection() const { return connection_; }
    ProductArm *arm() const;

    // --- Devices ---
    void add_device(int device_id);
    void remove_device(int device_id);
    void clear();
    const std::map<int, DeviceClimate> &devices() const { return devices_; }
    // Told of every reply of a device in the map, after its values were updated.
    std::function<void(int device_id, int packet_id)> read_callback;

    // --- Refresh ---
    // Clamped to 0..MAX_FREQUENCY; 0 stops. Gives the frequency set.
    double set_refresh_frequency(double frequency);
    double refresh_frequency() const { return frequency_; }
    bool refreshing() const { return refresh_.isActive(); }
    // One pass: every reading of every device requested.
    void refresh_pass();
    // Requests one device's readings and factory climate.
    void read_device(int device_id);

    // --- Capture ---
    // The board stores its present climate as its factory climate; true once the factory climate
    // it reports changed. `status` shows the button's text.
    QCoro::Task<bool> capture_factory_climate_and_read2(int device_id, TimedText *status = nullptr);
    // The older timed variant: FACTORY, the capture, STANDBY, then a read.
    QCoro::Task<> capture_factory_climate_and_read(int device_id);
    QCoro::Task<> capture_all_factory_climate();
    QString capture_all_string() const { return capture_all_.text(); }
    bool capture_all_enabled() const { return capture_all_enabled_; }

    // --- Save ---
    QCoro::Task<> factory_save_all();
    QCoro::Task<> factory_save_all_zo2();
    bool save_locked() const { return save_locked_; }
    QString save_string() const { return save_.text(); }

    // Refresh, capture-all and save-all end (a board at work finishes first).
    void stop();
    QString message() const { return message_; }

    // --- Table ---
    QString print_output() const;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };

signals:
    void values_changed(int device_id);
    void save_changed();
    void capture_all_changed();
    void message_changed();

private:
    void receive(int device_id, int packet_id, const PacketValue &data);
    void schedule_refresh();
    void set_message(const QString &text);
    // The arm's board of that id, or a board made for this use alone (`made` owns it).
    Device *device_for(int device_id, std::unique_ptr<Device> &made) const;
    QCoro::Task<bool> save_one(int device_id);
    void skipped(const QString &what, const std::vector<int> &ids);

    void listen(int device_id);
    void unlisten(int device_id);

    QPointer<PacketConnection> connection_;
    QPointer<ProductArm> arm_;
    // (device id, packet id) -> the reply callback on the connection.
    std::map<std::pair<int, int>, hc::CallbackToken> tokens_;
    std::map<int, DeviceClimate> devices_;
    double frequency_ = 0.0;
    QTimer refresh_;
    TimedText capture_all_{QStringLiteral("Capture All")};
    bool capture_all_enabled_ = true;
    TimedText save_{QStringLiteral("Save")};
    bool save_locked_ = false;
    QString message_;
    // Cancelled by stop(): loops over the devices end before their next board.
    hc::CancellationToken stop_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One board's row: its values as shown, coloured, and its capture and read buttons.
class ClimateDeviceWidget : public QObject {
    Q_OBJECT
    Q_PROPERTY(int device_id READ device_id CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString temperature READ temperature NOTIFY changed)
    Q_PROPERTY(QString pressure READ pressure NOTIFY changed)
    Q_PROPERTY(QString humidity READ humidity NOTIFY changed)
    Q_PROPERTY(QString factory_temperature READ factory_temperature NOTIFY changed)
    Q_PROPERTY(QString factory_pressure READ factory_pressure NOTIFY changed)
    Q_PROPERTY(QString factory_humidity READ factory_humidity NOTIFY changed)
    Q_PROPERTY(QColor temperature_colour READ temperature_colour NOTIFY changed)
    Q_PROPERTY(QColor pressure_colour READ pressure_colour NOTIFY changed)
    Q_PROPERTY(bool pressure_bold READ pressure_bold NOTIFY changed)
    Q_PROPERTY(QString capture_text READ capture_text NOTIFY capture_changed)
    Q_PROPERTY(bool capture_enabled READ capture_enabled NOTIFY capture_changed)
public:
    ClimateDeviceWidget(ClimateManager &manager, int device_id, QString name, QObject *parent = nullptr);

    int device_id() const { return device_id_; }
    QString name() const { return name_; }
    QString temperature() const { return text(reading_temperature_); }
    QString pressure() const { return text(reading_pressure_); }
    QString humidity() const { return text(reading_humidity_); }
    QString factory_temperature() const { return text(factory_temperature_); }
    QString factory_pressure() const { return text(factory_pressure_); }
    QString factory_humidity() const { return text(factory_humidity_); }
    QColor temperature_colour() const;
    QColor pressure_colour() const;
    bool pressure_bold() const { return reading_pressure_ && *reading_pressure_ <= 0.3; }
    QString capture_text() const { return capture_.text(); }
    bool capture_enabled() const { return capture_enabled_; }
    TimedText &capture_status() { return capture_; }

    // Every value back to "-".
    void clear();
    // The manager's values for this board (after one of its replies).
    void update(int packet_id);

    Q_INVOKABLE void capture();
    Q_INVOKABLE void read();

signals:
    void changed();
    void capture_changed();

private:
    static QString text(const std::optional<double> &v);

    ClimateManager &manager_;
    int device_id_;
    QString name_;
    std::optional<double> reading_temperature_, reading_pressure_, reading_humidity_;
    std::optional<double> factory_temperature_, factory_pressure_, factory_humidity_;
    TimedText capture_{QStringLiteral("Capture")};
    bool capture_enabled_ = true;
};

class ClimatePanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QList<QObject *> rows READ row_objects CONSTANT)
    Q_PROPERTY(QObject *manager READ manager_object CONSTANT)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connect_text READ connect_text NOTIFY connection_changed)
    Q_PROPERTY(QColor connect_colour READ connect_colour NOTIFY connection_changed)
    Q_PROPERTY(QString frequency_text READ frequency_text NOTIFY frequency_changed)
    Q_PROPERTY(QString output READ output NOTIFY output_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/ClimatePanel.qml";
    // The rows: joints A to G and the base's microcontroller board.
    static const std::vector<std::pair<int, QString>> &row_ids();
    static inline int open_delay_ms = 100;

    explicit ClimatePanel(QObject *parent = nullptr);
    ~ClimatePanel() override;

    ClimateManager &manager() { return manager_; }
    QObject *manager_object() { return &manager_; }
    const std::vector<ClimateDeviceWidget *> &rows() const { return rows_; }
    QList<QObject *> row_objects() const;
    ClimateDeviceWidget *row(int device_id) const;

    QStringList connection_names() const { return connection_names_; }
    QString connection_name() const;
    QString connect_text() const;
    QColor connect_colour() const;
    Q_INVOKABLE void set_connection(const QString &name);
    // The frequency field: a number is applied (clamped) and shown back with 2 decimals; anything
    // else is refused with a warning and the old value stays.
    Q_INVOKABLE void set_frequency_text(const QString &text);
    QString frequency_text() const { return frequency_text_; }

    Q_INVOKABLE void capture_all();
    Q_INVOKABLE void save_all();
    Q_INVOKABLE void save_all_zo2();
    // The table into the text field and onto the clipboard.
    Q_INVOKABLE void print_output();
    QString output() const { return output_; }

signals:
    void connection_changed();
    void frequency_changed();
    void output_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void open();
    void choose(CommConnection *connection);

    ClimateManager manager_;
    std::vector<ClimateDeviceWidget *> rows_;
    QStringList connection_names_;
    QPointer<CommConnection> chosen_;
    QString frequency_text_ = QStringLiteral("1.00");
    double frequency_ = 1.0;
    QString output_;
    QTimer open_timer_;
};
