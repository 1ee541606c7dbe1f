#pragma once
// The factory pressure test: a sealed arm runs a motion sequence while its internal climate is
// recorded. The panel chooses the arm and reads its serial number, shows the live climate of each
// climate board, picks the sequence workbook (through the factory tab's one Sequencer) and the
// output folder, and, as soon as the sequencer runs, logs every joint demand and every reading of
// the arm into two CSV files (PressureLog).
//
// The log is a recording, not a drive: it goes on while the panel is hidden. It ends, flushed and
// closed, on stop, when the arm is removed, when the panel goes and when the station shuts down; a
// write error ends it with "Error: " and the reason.
#include "hudpanels/factory_modules/pressure_log.h"
#include "hudpanels/factory_panel_kinds.h"
#include "hudpanels/modules/panel_base/product_bound_controller.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class Device;
class ProductArm;

namespace sequencer {
class Sequencer;
}

// A label whose background follows its numeric text: hue 0.7 (blue) at low_value to 0.0 (red) at
// high_value, clamped; a text that is no number turns it red.
class GradientLabel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(QColor colour READ colour NOTIFY changed)
public:
    explicit GradientLabel(double low_value = 0.0, double high_value = 1.0, QObject *parent = nullptr);
    QString text() const { return text_; }
    void set_text(const QString &text);
    QColor colour() const;
    static QColor colour_for(const QString &text, double low_value, double high_value);

signals:
    void changed();

private:
    QString text_ = QStringLiteral("-");
    double low_;
    double high_;
};

// One climate board's row: its readings (polled as heartbeats at 3 Hz) and its factory climate
// (asked until the board answered), every registration a handle of the panel's product binding.
class ClimateDeviceLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QObject *temperature READ temperature_label CONSTANT)
    Q_PROPERTY(QObject *pressure READ pressure_label CONSTANT)
    Q_PROPERTY(QObject *humidity READ humidity_label CONSTANT)
    Q_PROPERTY(QString factory_temperature READ factory_temperature NOTIFY changed)
    Q_PROPERTY(QString factory_pressure READ factory_pressure NOTIFY changed)
    Q_PROPERTY(QString factory_humidity READ factory_humidity NOTIFY changed)
public:
    static constexpr double HEARTBEAT_FREQUENCY = 3.0;

    ClimateDeviceLayout(Device &device, ProductBoundController &binding, QObject *parent = nullptr);
    ~ClimateDeviceLayout() override;

    QString name() const { return name_; }
    QObject *temperature_label() { return &temperature_; }
    QObject *pressure_label() { return &pressure_; }
    QObject *humidity_label() { return &humidity_; }
    const GradientLabel &temperature() const { return temperature_; }
    const GradientLabel &pressure() const { return pressure_; }
    const GradientLabel &humidity() const { return humidity_; }
    QString factory_temperature() const { return factory_[0]; }
    QString factory_pressure() const { return factory_[1]; }
    QString factory_humidity() const { return factory_[2]; }

    void subscribe();
    void unsubscribe();

signals:
    void changed();

private:
    void refresh();

    QPointer<Device> device_;
    ProductBoundController &binding_;
    QString name_;
    GradientLabel temperature_{20.0, 100.0};
    GradientLabel pressure_{0.3, 1.0};
    GradientLabel humidity_{0.0, 100.0};
    QString factory_[3] = {QStringLiteral("-"), QStringLiteral("-"), QStringLiteral("-")};
    std::vector<ProductBoundController::Handle> handles_;
};

class PressureTestPanel : public FactoryDockedPanel {
    Q_OBJECT
    Q_PROPERTY(QStringList product_names READ product_names NOTIFY products_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_changed)
    Q_PROPERTY(QString product_code READ product_code NOTIFY product_changed)
    Q_PROPERTY(QString serial_number READ serial_number NOTIFY product_changed)
    Q_PROPERTY(QList<QObject *> climate_rows READ climate_row_objects NOTIFY product_changed)
    Q_PROPERTY(QString sequence_path READ sequence_path NOTIFY paths_changed)
    Q_PROPERTY(QString output_folder READ output_folder NOTIFY paths_changed)
    Q_PROPERTY(bool logging READ logging NOTIFY logging_changed)
    Q_PROPERTY(QString logging_status READ logging_status NOTIFY logging_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/PressureTestPanel.qml";
    static constexpr char NONE[] = "NONE";
    // How often the files are flushed while logging.
    static inline int flush_interval_ms = 1000;

    // The factory tab's sequencer (made through its item when it has none yet); tests give theirs.
    using SequencerSource = std::function<sequencer::Sequencer *()>;
    explicit PressureTestPanel(SequencerSource source = {}, QObject *parent = nullptr);
    ~PressureTestPanel() override;

    QStringList product_names() const { return product_names_; }
    QString product_name() const;
    QString product_code() const;
    QString serial_number() const { return serial_number_; }
    ProductArm *arm() const;
    const std::vector<ClimateDeviceLayout *> &climate_rows() const { return rows_; }
    QList<QObject *> climate_row_objects() const;
    QString sequence_path() const;
    QString output_folder() const { return output_folder_; }
    void set_output_folder(const QString &folder);
    bool logging() const { return log_.is_open(); }
    QString logging_status() const { return logging_status_; }
    const PressureLog &log_file() const { return log_; }
    sequencer::Sequencer *sequencer();

    // When a log starts (its files are named by it).
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The column lists for the chosen arm.
    PressureLog::Columns columns() const;

    Q_INVOKABLE void select_product_from_string(const QString &name);
    Q_INVOKABLE void load_sequencer_file();
    Q_INVOKABLE void choose_output_folder();
    Q_INVOKABLE bool open_output_folder();
    Q_INVOKABLE void stop_logging();
    Q_INVOKABLE void start_logging();
    // The arm list rebuilt from the live arms.
    Q_INVOKABLE void refresh_products();

    // The serial number read (also run on every arm choice).
    QCoro::Task<> read_serial_number();

signals:
    void products_changed();
    void product_changed();
    void paths_changed();
    void logging_changed();

protected:
    void on_shown() override;
    void on_hidden() override;

private:
    void set_status(const QString &text);
    void rebuild_rows();
    void follow_sequencer();
    void on_running_changed();
    void end_log(const QString &status);
    void check_log_error();

    SequencerSource source_;
    QPointer<sequencer::Sequencer> sequencer_;
    QMetaObject::Connection running_connection_;
    QMetaObject::Connection file_connection_;
    ProductBoundController binding_;
    QString chosen_name_;
    QStringList product_names_{QString::fromLatin1(NONE)};
    QString serial_number_;
    std::vector<ClimateDeviceLayout *> rows_;
    QString output_folder_;
    QString logging_status_ = QStringLiteral("Not Logging");
    PressureLog log_;
    QElapsedTimer started_;
    // The log's own subscriptions on the arm (not the rows'): taken away by stop_logging.
    ProductBoundController log_binding_;
    QPointer<ProductArm> logged_arm_;
    std::uint64_t control_token_ = 0;
    QTimer flush_timer_;
    QMetaObject::Connection quit_connection_;
    int serial_generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
