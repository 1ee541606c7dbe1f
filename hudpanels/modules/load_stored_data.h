#pragma once
// The reader of the environmental log a joint keeps in its own memory (temperature, pressure,
// humidity and further parameters): the operator picks an arm, a joint, a parameter and how many
// readings (1 to 120), loads them with DATALOG, sees them plotted, and exports every parameter
// loaded so far as CSV. The panel also says how often the joint stores a reading (DATALOG_FREQ)
// and whether its firmware has the log.
//
// A load expects ceil(readings / 12) packets. Each packet carries its number and then up to twelve
// readings, newest first; a packet numbered outside the load, repeated, or of the wrong length is
// dropped and logged. A load ends when every packet came, or after LOAD_TIMEOUT with what came;
// a new load or another joint ends the one before, its time-out and callback with it.
#include "hudpanels/modules/panel_base/product_panel.h"

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class Device;
class QTimer;

enum class DatalogParameters : int {
    TEMPERATURE = 0, PRESSURE = 1, HUMIDITY = 2, P_3 = 3, P_4 = 4, P_5 = 5, P_6 = 6, P_7 = 7, P_8 = 8,
    P_9 = 9, P_10 = 10, P_11 = 11, P_12 = 12, P_13 = 13, P_14 = 14, P_15 = 15,
};

namespace load_stored_data {
inline constexpr int PARAMETER_COUNT = 16;
inline constexpr int READINGS_PER_PACKET = 12;
inline constexpr int MAX_READINGS = 120;
// The member names of DatalogParameters, by index.
const QStringList &parameter_names();
// The plot colour of each parameter.
const std::array<QColor, PARAMETER_COUNT> &parameter_colours();
// One packet as the joint sent it: [packet number, readings newest first ...].
using Packet = std::vector<double>;
// The readings of a load: packets from the highest number to the lowest, each one's readings
// reversed.
std::vector<double> store_packets(const std::map<int, Packet> &packets);
// The CSV text of every parameter that has readings: a header of their names, then one row per
// reading index up to the longest, each with one field per header name (empty where a parameter
// has fewer readings).
QString csv_text(const std::array<std::vector<double>, PARAMETER_COUNT> &readings,
                 const std::array<bool, PARAMETER_COUNT> &loaded);
} // namespace load_stored_data

class LoadDataPanel : public ProductPanel {
    Q_OBJECT
    Q_PROPERTY(QStringList product_choices READ product_choices NOTIFY product_choices_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_changed)
    Q_PROPERTY(QVariantList joint_ids READ joint_ids NOTIFY product_changed)
    Q_PROPERTY(int joint_id READ joint_id NOTIFY joint_changed)
    Q_PROPERTY(QStringList parameter_names READ parameter_names CONSTANT)
    Q_PROPERTY(QString chosen_parameter READ parameter NOTIFY parameter_changed)
    Q_PROPERTY(QString readings_text READ readings_text NOTIFY readings_text_changed)
    Q_PROPERTY(QString status READ status NOTIFY messages_changed)
    Q_PROPERTY(QString frequency_message READ frequency_message NOTIFY messages_changed)
    Q_PROPERTY(QString firmware_message READ firmware_message NOTIFY messages_changed)
    Q_PROPERTY(double x_max READ x_max NOTIFY plot_changed)
    Q_PROPERTY(double y_min READ y_min NOTIFY plot_changed)
    Q_PROPERTY(double y_max READ y_max NOTIFY plot_changed)
    Q_PROPERTY(double y_tick READ y_tick NOTIFY plot_changed)

public:
    static constexpr char LAYOUT[] = "hudpanels/modules/LoadDataPanel.qml";
    static inline std::chrono::milliseconds load_timeout{4000};
    static inline double request_timeout = 0.15;
    using SaveChooser = std::function<QCoro::Task<std::optional<QString>>(QObject *context)>;
    // The save-as dialog ("Save Loaded Data", id "load_stored_data", CSV); tests give their own.
    static SaveChooser &save_chooser();
    static SaveChooser default_save_chooser();

    explicit LoadDataPanel(QObject *parent = nullptr);
    ~LoadDataPanel() override;

    QStringList product_choices() const { return product_choices_; }
    QString product_name() const;
    QVariantList joint_ids() const;
    int joint_id() const { return joint_id_; }
    QStringList parameter_names() const { return load_stored_data::parameter_names(); }
    QString parameter() const;
    QString readings_text() const { return readings_text_; }
    QString status() const { return status_; }
    QString frequency_message() const { return frequency_message_; }
    QString firmware_message() const { return firmware_message_; }
    double x_max() const { return x_max_; }
    double y_min() const { return y_min_; }
    double y_max() const { return y_max_; }
    double y_tick() const { return y_tick_; }
    const std::vector<double> &readings(int parameter) const { return readings_[size_t(parameter)]; }
    int packets_expected() const { return expected_; }
    int packets_received() const { return int(packets_.size()); }
    bool loading() const { return loading_; }

    Q_INVOKABLE void refresh_product_choices();
    Q_INVOKABLE void choose_product(const QString &name);
    Q_INVOKABLE void choose_joint(int device_id);
    Q_INVOKABLE void choose_parameter(const QString &name);
    Q_INVOKABLE void set_readings_text(const QString &text);
    Q_INVOKABLE void load_params();
    Q_INVOKABLE void export_data();
    // The points of a parameter's line, as (reading index, value).
    Q_INVOKABLE QVariantList points(int parameter) const;
    Q_INVOKABLE QColor colour(int parameter) const;

    // The last export's outcome (for the screen and tests).
    QString export_message() const { return export_message_; }

signals:
    void product_choices_changed();
    void joint_changed();
    void parameter_changed();
    void readings_text_changed();
    void messages_changed();
    void plot_changed();
    void export_done(bool ok);

protected:
    void on_shown() override;
    void on_hidden() override;
    void on_product(HSProduct *product) override;

private:
    Device *joint() const;
    void end_load();
    void on_datalog(const std::vector<double> &values);
    void finish(bool complete);
    void clear_readings();
    void plot();
    void set_status(const QString &text);
    QCoro::Task<> read_interval(QPointer<Device> joint, int serial);
    QCoro::Task<> check_firmware(QPointer<Device> joint, int serial);
    QCoro::Task<> run_export();

    QStringList product_choices_;
    int joint_id_ = 0;
    std::optional<int> parameter_;
    QString readings_text_ = QStringLiteral("12");
    QString status_;
    QString frequency_message_;
    QString firmware_message_;
    QString export_message_;
    std::array<std::vector<double>, load_stored_data::PARAMETER_COUNT> readings_{};
    std::array<bool, load_stored_data::PARAMETER_COUNT> loaded_{};
    // The current load: its parameter, readings asked for, packets expected and received.
    int load_parameter_ = 0;
    int load_readings_ = 0;
    int expected_ = 0;
    std::map<int, load_stored_data::Packet> packets_;
    bool loading_ = false;
    ProductBoundController::Handle datalog_handle_ = 0;
    QTimer *timeout_;
    // Changes of joint or load make older answers stale.
    int joint_serial_ = 0;
    double x_max_ = 100, y_min_ = 0, y_max_ = 100, y_tick_ = 20;
};

void register_load_data_panel();
