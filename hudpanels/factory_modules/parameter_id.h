#pragma once
// The factory's motor parameter identification: the modal MotorParamId and its wrapper
// MotorParamIdPanel. A worker drives the chosen joint with a rising series of constant currents
// in both directions, measures the steady velocities, fits a line current -> velocity per
// direction and derives the motor's damping and friction from the fits and its torque constant;
// the averaged coefficients go into the board's backup parameters and flash.
//
// The worker (ThreadWithKill) talks to the connection directly while the station's loop and every
// heartbeat are off; its sends and screen changes are queued to the GUI thread and dropped once
// the run was stopped. Every end of a run leaves the motor still: a stop or hide cancels the
// worker first, then CURRENT [0] and MODE [STANDBY] go out, and nothing of the worker follows
// them. A run that does not succeed puts the board's own damping and friction back (checked by
// reading them again).
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_modules/thread_with_kill.h"
#include "hudpanels/factory_modules/tool_link.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class CommConnection;
class IcmuWorkerLink;

namespace parameter_id {

struct Pair {
    double current = 0;  // mA
    double velocity = 0; // rad/s
};

struct LineFit {
    double slope = 0;
    double intercept = 0;
    // r² against the uncentred sum of squared velocities; none with fewer than three pairs.
    std::optional<double> r2;
};
LineFit fit_line(const std::vector<Pair> &pairs);

// A sweep's rule after each kept pair: true when the newest velocity converged (more than three
// pairs, the newest above the threshold and within it of the one before); the newest is dropped.
bool converged(std::vector<Pair> &pairs, double min_velocity);

struct Coefficients {
    double damping_pos = 0, damping_neg = 0, friction_pos = 0, friction_neg = 0;
    double damping = 0, friction = 0;
};
// Damping and friction from the two fits and kt (N·m/A; currents are in mA); nothing when a fit
// is unusable (r² missing or at most 0.9, a slope of 0, anything not finite).
std::optional<Coefficients> coefficients(const LineFit &pos, const LineFit &neg, double kt);

} // namespace parameter_id

class MotorParamId : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString console_output READ console_output NOTIFY console_changed)
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString connection_button_text READ connection_button_text NOTIFY presence_changed)
    Q_PROPERTY(QColor connection_button_colour READ connection_button_colour NOTIFY presence_changed)
    Q_PROPERTY(QString device_button_text READ device_button_text NOTIFY presence_changed)
    Q_PROPERTY(bool device_present READ device_present NOTIFY presence_changed)
    Q_PROPERTY(int device_id READ device_id NOTIFY settings_changed)
    Q_PROPERTY(double current_min READ current_min NOTIFY settings_changed)
    Q_PROPERTY(double current_max READ current_max NOTIFY settings_changed)
    Q_PROPERTY(double current_inc READ current_inc NOTIFY settings_changed)
    Q_PROPERTY(double min_velocity READ min_velocity NOTIFY settings_changed)
    Q_PROPERTY(bool running READ running NOTIFY run_changed)
    Q_PROPERTY(QString damping_text READ damping_text NOTIFY results_changed)
    Q_PROPERTY(QString friction_text READ friction_text NOTIFY results_changed)
    Q_PROPERTY(QString voltage_text READ voltage_text NOTIFY voltage_changed)
    Q_PROPERTY(QColor voltage_colour READ voltage_colour NOTIFY voltage_changed)
    Q_PROPERTY(QString save_string READ save_string NOTIFY save_changed)
    Q_PROPERTY(double plot_x_min READ plot_x_min NOTIFY plot_changed)
    Q_PROPERTY(double plot_x_max READ plot_x_max NOTIFY plot_changed)
    Q_PROPERTY(double plot_y_min READ plot_y_min NOTIFY plot_changed)
    Q_PROPERTY(double plot_y_max READ plot_y_max NOTIFY plot_changed)
    Q_PROPERTY(int plot_x_ticks READ plot_x_ticks NOTIFY plot_changed)
    Q_PROPERTY(int plot_y_ticks READ plot_y_ticks NOTIFY plot_changed)
    Q_PROPERTY(bool plot_drawn READ plot_drawn NOTIFY plot_changed)

public:
    // Settings (the layout offers the first four).
    double current_min_ = 100;
    double current_max_ = 2000;
    double current_inc_ = 50;
    double min_velocity_ = 20;
    double transient_time = 0.5;
    double time2stop = 2;
    double velocity_reading_timeout = 10;
    double nominal_voltage = 18;
    double request_interval = 0.5;

    // Shortened by tests.
    static inline int velocity_samples = 100;
    static inline std::chrono::milliseconds plot_delay{1000};
    static inline std::chrono::milliseconds write_delay{1000};
    static inline std::chrono::milliseconds open_delay{100};
    static inline std::chrono::milliseconds settle{50};

    explicit MotorParamId(QObject *parent = nullptr);
    ~MotorParamId() override;

    // --- Open and close (the wrapper calls them) ---
    Q_INVOKABLE void open();
    Q_INVOKABLE void close();
    bool is_open() const { return open_; }

    // --- Choices and settings ---
    QStringList connection_names() const { return factory_kit::connection_names(); }
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    Q_INVOKABLE void set_connection(const QString &name);
    void set_connection(CommConnection *connection);
    Q_INVOKABLE bool set_device_id(int id);
    // "current_min", "current_max", "current_inc", "min_velocity": a positive finite number, the
    // currents whole mA within 1..5000 and min ≤ max; anything else is refused with a line.
    Q_INVOKABLE bool set_setting_text(const QString &name, const QString &text);

    // --- Actions ---
    Q_INVOKABLE void run_btn();
    Q_INVOKABLE void do_save_config();
    Q_INVOKABLE void clear_console();
    // Fills a chart series: 0 fit +, 1 fit -, 2 measured +, 3 measured - (magnitudes).
    Q_INVOKABLE void fill_series(QObject *series, int which) const;

    // Ends any run: the worker cancelled first, then CURRENT [0] and MODE [STANDBY]; the loop
    // and heartbeats given back; unless it succeeded, the board's damping and friction restored.
    enum class EndKind { Succeeded, Failed, Stopped };
    void kill_calibration_thread(EndKind kind);

    // --- State for the layout and tests ---
    QString console_output() const { return console_.text(); }
    factory_kit::FactoryConsole &console() { return console_; }
    QString connection_button_text() const;
    QColor connection_button_colour() const;
    QString device_button_text() const { return device_present_ ? QStringLiteral("Connected") : QStringLiteral("Disconnected"); }
    bool device_present() const { return device_present_; }
    int device_id() const { return device_id_; }
    double current_min() const { return current_min_; }
    double current_max() const { return current_max_; }
    double current_inc() const { return current_inc_; }
    double min_velocity() const { return min_velocity_; }
    bool running() const { return running_; }
    bool worker_alive() const { return worker_ && worker_->is_alive(); }
    // A restore or the post-run write and save still going.
    bool busy() const { return after_run_.active() || restoring_; }
    QString damping_text() const { return damping_text_; }
    QString friction_text() const { return friction_text_; }
    QString voltage_text() const { return voltage_text_; }
    QColor voltage_colour() const { return voltage_colour_; }
    QString save_string() const { return save_string_; }
    double plot_x_min() const { return plot_x_min_; }
    double plot_x_max() const { return plot_x_max_; }
    double plot_y_min() const { return plot_y_min_; }
    double plot_y_max() const { return plot_y_max_; }
    int plot_x_ticks() const { return plot_x_ticks_; }
    int plot_y_ticks() const { return plot_y_ticks_; }
    bool plot_drawn() const { return plot_drawn_; }
    bool polling() const { return poll_timer_.isActive(); }
    bool holding_station_loop() const { return link_hold_.holding_station_loop(); }
    const std::vector<parameter_id::Pair> &positive_pairs() const { return pos_pairs_; }
    const std::vector<parameter_id::Pair> &negative_pairs() const { return neg_pairs_; }
    std::optional<parameter_id::Coefficients> result() const { return result_; }
    // What the board had before the run (its MOTOR_PARAMETERS_2), once read.
    const std::vector<float> &original_motor_parameters() const { return motor_parameters_; }

signals:
    void console_changed();
    void connection_changed();
    void presence_changed();
    void settings_changed();
    void run_changed();
    void results_changed();
    void voltage_changed();
    void save_changed();
    void plot_changed();

private:
    struct WorkerState;
    void write(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    void start_worker();
    void on_worker_end(const ThreadWithKill::End &end, std::optional<parameter_id::Coefficients> outcome);
    void clear_results();
    void clear_plot();
    void draw_plot();
    void set_device_present(bool present);
    void forget_parameters();
    void send_stop(int device);
    QCoro::Task<> poll_pass();
    QCoro::Task<> check_device();
    QCoro::Task<> restore_parameters(int device, std::vector<float> original);
    QCoro::Task<> write_and_save(tool_link::RunningTask::Run run, int device, parameter_id::Coefficients c);
    QCoro::Task<bool> async_do_save_config(hc::CancellationToken token);

    factory_kit::FactoryConsole console_;
    factory_kit::LinkHold link_hold_;
    QPointer<CommConnection> connection_;
    bool open_ = false;
    bool first_layout_done_ = false;
    int device_id_ = 1;
    bool device_present_ = false;
    bool running_ = false;
    bool restoring_ = false;
    bool saving_ = false;
    int run_device_ = 1;

    std::vector<float> motor_parameters_;
    std::vector<float> backup_parameters_;
    double kt_ = 0;
    double gear_ratio_ = 0;
    std::vector<parameter_id::Pair> pos_pairs_, neg_pairs_;
    std::optional<parameter_id::LineFit> pos_fit_, neg_fit_;
    std::optional<parameter_id::Coefficients> result_;

    QString damping_text_, friction_text_;
    QString voltage_text_;
    QColor voltage_colour_;
    QString save_string_ = QStringLiteral("SAVE");
    double plot_x_min_ = 90, plot_x_max_ = 2200, plot_y_min_ = 0, plot_y_max_ = 50;
    int plot_x_ticks_ = 5, plot_y_ticks_ = 5;
    bool plot_drawn_ = false;

    QTimer poll_timer_;
    bool poll_busy_ = false;
    tool_link::RunningTask after_run_;
    std::unique_ptr<IcmuWorkerLink> worker_link_;
    std::unique_ptr<ThreadWithKill> worker_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The wrapper on the factory tab: shown, it takes the link (auto-configuration paused, master
// arms stopped, all controls off) and opens the modal; hidden, it ends any run and gives the link
// back.
class MotorParamIdPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/MotorParamIdPanel.qml";
    static constexpr char HOLDER[] = "motor parameter identification";

    explicit MotorParamIdPanel(QObject *parent = nullptr);
    MotorParamId *id_modal() const;

protected:
    void before_open() override;
    void after_close() override;

private:
    factory_kit::LinkHold link_hold_;
};
