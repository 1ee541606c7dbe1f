#pragma once
// The factory's iC-MU calibration: the modal ICMUEncoderCalibration and its wrapper
// ICMUEncoderCalibrationPanel. The modal chooses the actuator and the calibration type, runs the
// calibration engine on a stoppable worker and shows its progress, reports and results; it writes
// the result into the chip's EEPROM, calibrates a BLDC motor's angle offset, shows the chip's
// gains, reads and flips the encoder's direction, zeroes it, turns the joint and saves the
// actuator's settings to flash.
//
// While shown the wrapper holds auto-configuration, every master arm and every product's controls;
// the open modal also holds sending, so only its own override packets reach the boards. Hiding
// gives back exactly those holds. The worker never touches this object: its console lines,
// progress and sends are queued to the GUI thread, and a send queued before a stop is dropped.
// Every end but completion sends drive zero and MODE [STANDBY] (never while the emergency stop
// holds the boards).
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_modules/thread_with_kill.h"
#include "hudpanels/factory_panel_kinds.h"
#include "icmu/icmu_calibration.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class CommConnection;
class IcmuWorkerLink;

// The library the bridge runs on, as the panel names it.
struct CalibrationLibraryInfo {
    QString text;
    // The station's own model of the chip library, not the chip maker's: WRITE asks first.
    bool station_model = false;
};
CalibrationLibraryInfo calibration_library_info(const QString &bridge_path);

class ICMUEncoderCalibration : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString console_output READ console_output NOTIFY console_changed)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connection_button_text READ connection_button_text NOTIFY presence_changed)
    Q_PROPERTY(QColor connection_button_colour READ connection_button_colour NOTIFY presence_changed)
    Q_PROPERTY(QString device_button_text READ device_button_text NOTIFY presence_changed)
    Q_PROPERTY(bool device_present READ device_present NOTIFY presence_changed)
    Q_PROPERTY(int device_id READ device_id NOTIFY settings_changed)
    Q_PROPERTY(QString device_id_text READ device_id_text NOTIFY settings_changed)
    Q_PROPERTY(int joint_type READ joint_type NOTIFY settings_changed)
    Q_PROPERTY(int calibration_type READ calibration_type NOTIFY settings_changed)
    Q_PROPERTY(int master_periods READ master_periods NOTIFY settings_changed)
    Q_PROPERTY(int samples READ samples NOTIFY settings_changed)
    Q_PROPERTY(int sample_period READ sample_period NOTIFY settings_changed)
    Q_PROPERTY(int iterations READ iterations NOTIFY settings_changed)
    Q_PROPERTY(double current_value READ current_value NOTIFY settings_changed)
    Q_PROPERTY(double current_max READ current_max NOTIFY settings_changed)
    Q_PROPERTY(bool current_enabled READ current_enabled NOTIFY settings_changed)
    Q_PROPERTY(double openloop_value READ openloop_value NOTIFY settings_changed)
    Q_PROPERTY(double openloop_magnitude READ openloop_magnitude NOTIFY settings_changed)
    Q_PROPERTY(QColor openloop_field_colour READ openloop_field_colour NOTIFY settings_changed)
    Q_PROPERTY(bool running_calibration READ running_calibration NOTIFY run_changed)
    Q_PROPERTY(bool running_calibration_dc_motor READ running_dc NOTIFY run_changed)
    Q_PROPERTY(bool running_calibration_bldc_out READ running_bldc_out NOTIFY run_changed)
    Q_PROPERTY(bool running_calibration_bldc_in READ running_bldc_in NOTIFY run_changed)
    Q_PROPERTY(bool running_calibration_bldc_off READ running_bldc_off NOTIFY run_changed)
    Q_PROPERTY(bool rotating READ rotating NOTIFY run_changed)
    Q_PROPERTY(int progress READ progress NOTIFY progress_changed)
    Q_PROPERTY(int calibrate_stage READ calibrate_stage NOTIFY progress_changed)
    Q_PROPERTY(int max_calibration_stages READ max_calibration_stages NOTIFY progress_changed)
    Q_PROPERTY(QVariantList relative_adjustments READ relative_adjustments NOTIFY status_changed)
    Q_PROPERTY(QString master_gain_text READ master_gain_text NOTIFY status_changed)
    Q_PROPERTY(QColor master_gain_colour READ master_gain_colour NOTIFY status_changed)
    Q_PROPERTY(QString nonius_gain_text READ nonius_gain_text NOTIFY status_changed)
    Q_PROPERTY(QColor nonius_gain_colour READ nonius_gain_colour NOTIFY status_changed)
    Q_PROPERTY(QString direction_text READ direction_text NOTIFY status_changed)
    Q_PROPERTY(QString margin_max_text READ margin_max_text NOTIFY plot_changed)
    Q_PROPERTY(QString margin_min_text READ margin_min_text NOTIFY plot_changed)
    Q_PROPERTY(QColor margin_max_colour READ margin_max_colour NOTIFY plot_changed)
    Q_PROPERTY(QColor margin_min_colour READ margin_min_colour NOTIFY plot_changed)
    Q_PROPERTY(QColor margin_curve_colour READ margin_curve_colour NOTIFY plot_changed)
    Q_PROPERTY(int plot_scale READ plot_scale NOTIFY plot_changed)
    Q_PROPERTY(int plot_x_max READ plot_x_max NOTIFY plot_changed)
    Q_PROPERTY(QString save_string READ save_string NOTIFY save_changed)
    Q_PROPERTY(QString library_text READ library_text CONSTANT)
    Q_PROPERTY(bool library_is_station_model READ library_is_station_model CONSTANT)
    Q_PROPERTY(bool write_confirmation_pending READ write_confirmation_pending NOTIFY write_changed)
    Q_PROPERTY(bool can_write READ can_write NOTIFY write_changed)

public:
    enum CalibrationType { DC_MOTOR = 0, BLDC_OUTER = 1, BLDC_INNER = 2 };
    enum JointTypeChoice { CONT_ROTATE = 0, LINEAR_BEND = 1 };
    Q_ENUM(CalibrationType)

    // Periods and time-outs, shortened by tests.
    static inline std::chrono::milliseconds poll_period{200};
    static inline std::chrono::milliseconds presence_timeout{50};
    static inline std::chrono::milliseconds progress_period{100};
    static inline std::chrono::milliseconds angle_poll_period{500};
    static inline std::chrono::milliseconds plot_delay{1000};
    static inline std::chrono::milliseconds open_delay{100};
    static constexpr int ABSENT_AFTER_TIMEOUTS = 3;
    static constexpr int PLOT_POINTS = 4500;

    ICMUEncoderCalibration(std::shared_ptr<const icmu::Phasefit> bridge, CalibrationLibraryInfo library,
                           QObject *parent = nullptr);
    ~ICMUEncoderCalibration() override;

    // --- The modal's open and close routines (the wrapper calls them) ---
    // Open: "Setting all controls to off", controls off, sending held, presence polling after a pause.
    Q_INVOKABLE void open();
    // Close: any run ended, sending given back, polling stopped.
    Q_INVOKABLE void close();
    bool is_open() const { return open_; }

    // --- Choices ---
    QStringList connection_names() const;
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    Q_INVOKABLE void set_connection(const QString &name);
    void set_connection(CommConnection *connection);
    Q_INVOKABLE bool set_device_id(int id);
    // Text in decimal or "0x" hex; false (and the console says why) for anything else.
    Q_INVOKABLE bool set_device_id_text(const QString &text);
    Q_INVOKABLE void set_device_type(int joint_type);
    Q_INVOKABLE void set_calibration_type(int type);
    Q_INVOKABLE bool mpc_pole_pairs(int master_periods);
    Q_INVOKABLE bool set_iterations_text(const QString &text);
    Q_INVOKABLE bool set_current_text(const QString &text);
    Q_INVOKABLE bool set_openloop_text(const QString &text);
    Q_INVOKABLE bool filter_openloop_magnitude(const QString &text);
    Q_INVOKABLE bool set_samples_text(const QString &text);
    Q_INVOKABLE bool set_sample_period_text(const QString &text);

    // --- Runs ---
    Q_INVOKABLE void dc_motor_calibration_btn();
    Q_INVOKABLE void bldc_outer_calibration_btn();
    Q_INVOKABLE void bldc_inner_calibration_btn();
    Q_INVOKABLE void bldc_angle_calibration_btn();
    // WRITE: the last completed run's result into the chip's EEPROM (after the operator confirmed
    // it when the library is the station's own model).
    Q_INVOKABLE void write_btn();
    Q_INVOKABLE void confirm_write(bool go);
    // SAVE: the actuator's settings to flash with the save counter.
    Q_INVOKABLE void do_save_config();
    QCoro::Task<> async_do_save_config();
    Q_INVOKABLE void rotate_joint();
    Q_INVOKABLE void check_encoder_direction();
    Q_INVOKABLE void set_encoder_direction();
    Q_INVOKABLE void zero_encoder();
    Q_INVOKABLE void reset_connection();
    Q_INVOKABLE void clear_console();
    // Fills a chart series (0 +scale, 1 -scale, 2 zero, 3 phase error, 4 phase margin).
    Q_INVOKABLE void fill_series(QObject *series, int which) const;

    // Ends any run: complete, or any other end (drive zero, STANDBY).
    enum class EndKind { Completed, Stopped, Failed };
    void kill_calibration_thread(EndKind kind, bool stop_warning = false);

    // --- State for the layout and tests ---
    QString console_output() const { return console_.text(); }
    factory_kit::FactoryConsole &console() { return console_; }
    bool device_present() const { return device_present_; }
    QString connection_button_text() const;
    QColor connection_button_colour() const;
    QString device_button_text() const { return device_present_ ? QStringLiteral("Connected") : QStringLiteral("Disconnected"); }
    int device_id() const { return device_id_; }
    QString device_id_text() const { return factory_kit::device_id_text(device_id_); }
    int joint_type() const { return joint_type_; }
    int calibration_type() const { return calibration_type_; }
    int master_periods() const { return master_periods_; }
    int samples() const { return samples_; }
    int sample_period() const { return sample_period_; }
    int iterations() const { return iterations_; }
    double current_value() const { return current_value_; }
    double current_max() const { return current_max_; }
    bool current_enabled() const { return calibration_type_ != BLDC_INNER; }
    double openloop_value() const { return openloop_value_; }
    double openloop_magnitude() const { return openloop_magnitude_; }
    QColor openloop_field_colour() const { return openloop_field_colour_; }
    bool running_calibration() const { return running_calibration_; }
    bool running_dc() const { return running_dc_; }
    bool running_bldc_out() const { return running_bldc_out_; }
    bool running_bldc_in() const { return running_bldc_in_; }
    bool running_bldc_off() const { return running_bldc_off_; }
    bool rotating() const { return rotating_; }
    int progress() const { return int(progress_); }
    int calibrate_stage() const { return calibrate_stage_; }
    int max_calibration_stages() const { return icmu::max_calibration_stages(iterations_); }
    QVariantList relative_adjustments() const { return relative_adjustments_; }
    QString master_gain_text() const { return master_gain_text_; }
    QColor master_gain_colour() const { return master_gain_colour_; }
    QString nonius_gain_text() const { return nonius_gain_text_; }
    QColor nonius_gain_colour() const { return nonius_gain_colour_; }
    QString direction_text() const { return direction_text_; }
    QString margin_max_text() const { return margin_max_text_; }
    QString margin_min_text() const { return margin_min_text_; }
    QColor margin_max_colour() const { return margin_max_colour_; }
    QColor margin_min_colour() const { return margin_min_colour_; }
    QColor margin_curve_colour() const { return margin_curve_colour_; }
    int plot_scale() const { return icmu::track_error_scale(master_periods_); }
    int plot_x_max() const;
    QString save_string() const { return save_string_; }
    QString library_text() const { return library_.text; }
    bool library_is_station_model() const { return library_.station_model; }
    bool write_confirmation_pending() const { return write_confirmation_pending_; }
    bool can_write() const;
    bool worker_alive() const { return worker_ && worker_->is_alive(); }
    // The engine of the last run (nothing before the first).
    const icmu::IcmuCalibration *calibration() const { return calibration_.get(); }
    bool polling() const { return poll_timer_.isActive(); }
    bool holding_station_loop() const { return link_hold_.holding_station_loop(); }
    const std::vector<int32_t> &plot_phase_error() const { return plot_error_; }
    const std::vector<int32_t> &plot_phase_margin() const { return plot_margin_; }

    // Formulas shared with the layout and the tests.
    static double gain_of(int register_byte);
    static QColor gain_colour(double gain);
    static QColor relative_colour(double value);
    static QColor margin_colour(double percent);
    // Every k-th value (k the whole part of length / PLOT_POINTS) and at most PLOT_POINTS values.
    static std::vector<int32_t> thinned(const std::vector<int32_t> &curve);
    // The expected run time S of the progress bar, in seconds.
    static double expected_seconds(int iterations, int samples, int period_ms, bool linear);

signals:
    void console_changed();
    void connection_changed();
    void presence_changed();
    void settings_changed();
    void run_changed();
    void progress_changed();
    void status_changed();
    void plot_changed();
    void save_changed();
    void write_changed();

private:
    void show_relative_adjustments(const std::array<double, 4> &master, const std::array<double, 4> &nonius);
    void write(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    void calibration_startup(CalibrationType type);
    void press_calibration(CalibrationType type, bool &running_flag);
    void start_worker(CalibrationType type);
    void on_worker_end(const ThreadWithKill::End &end, icmu::SequenceEnd sequence_end, bool completed);
    void progress_tick();
    void error_check();
    void clear_status();
    void set_run_flags_off();
    void set_device_present(bool present);
    void send_override(int packet_id, const PacketValue &value, bool say = true);
    void send_mode(int mode, bool say = true);
    void push_out();
    // Drive zero and STANDBY to the chosen device, unless the emergency stop holds it.
    void send_end_of_run_stop();
    QCoro::Task<> poll_pass();
    QCoro::Task<> angle_poll();
    QCoro::Task<> direction_check();
    void show_plot();
    int parameters_packet() const;
    int read_packet() const;
    icmu::PacketSet packet_set() const;

    std::shared_ptr<const icmu::Phasefit> bridge_;
    CalibrationLibraryInfo library_;
    factory_kit::FactoryConsole console_;
    factory_kit::LinkHold link_hold_;
    QPointer<CommConnection> connection_;
    bool open_ = false;
    bool first_layout_done_ = false;

    int device_id_ = 1;
    int joint_type_ = CONT_ROTATE;
    int calibration_type_ = DC_MOTOR;
    int iterations_ = 1;
    int samples_ = 5000;
    int sample_period_ = 5;
    int master_periods_ = 16;
    double current_value_ = 250;
    double current_max_ = 250;
    double openloop_value_ = 0.2;
    double openloop_magnitude_ = 0.2;
    double current_direction_ = 1.0;
    double openloop_direction_ = 1.0;
    QColor openloop_field_colour_;

    bool running_calibration_ = false;
    bool running_dc_ = false;
    bool running_bldc_out_ = false;
    bool running_bldc_in_ = false;
    bool running_bldc_off_ = false;
    bool stop_calibration_ = false;
    bool rotating_ = false;
    bool openlooping_ = false;
    // The run's device and type, and whether it completed (WRITE needs both to match).
    std::optional<std::pair<int, int>> completed_run_;

    double progress_ = 0;
    int calibrate_stage_ = 0;
    std::chrono::steady_clock::time_point last_tick_;
    QTimer progress_timer_;
    QTimer error_timer_;
    QTimer poll_timer_;
    QTimer angle_timer_;

    bool device_present_ = false;
    int presence_timeouts_ = 0;
    bool poll_busy_ = false;
    bool angle_busy_ = false;
    std::optional<double> previous_angle_;
    std::optional<int> direction_;

    QVariantList relative_adjustments_;
    QString master_gain_text_, nonius_gain_text_;
    QColor master_gain_colour_, nonius_gain_colour_;
    QString direction_text_ = QStringLiteral("check");
    QString margin_max_text_, margin_min_text_;
    QColor margin_max_colour_, margin_min_colour_, margin_curve_colour_;
    std::vector<int32_t> plot_error_, plot_margin_;
    QString save_string_ = QStringLiteral("SAVE");
    bool saving_ = false;
    bool write_confirmation_pending_ = false;

    icmu::ICMU150Settings chip_;
    std::unique_ptr<IcmuWorkerLink> worker_link_;
    std::shared_ptr<icmu::IcmuCalibration> calibration_;
    std::unique_ptr<ThreadWithKill> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The wrapper on the factory tab: shown, it takes the link and opens the modal; hidden, it
// dismisses the modal, ends any run, sends STANDBY to the chosen device and gives the link back.
class ICMUEncoderCalibrationPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/ICMUEncoderCalibrationPanel.qml";
    static constexpr char HOLDER[] = "iC-MU calibration";

    explicit ICMUEncoderCalibrationPanel(std::shared_ptr<const icmu::Phasefit> bridge, QObject *parent = nullptr);
    ICMUEncoderCalibration *calibration_modal() const;

protected:
    void before_open() override;
    void after_close() override;

private:
    factory_kit::LinkHold link_hold_;
};
