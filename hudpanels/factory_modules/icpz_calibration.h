#pragma once
// The factory's iC-PZ calibration: the modal ICPZEncoderCalibration and its wrapper
// ICPZEncoderCalibrationPanel. The board runs the chip's calibrations itself; the modal reads and
// shows the chip's configuration registers, starts the board's outer and inner calibration modes
// and watches them end, runs the chip's mechanical alignment while showing its scale and phase,
// calibrates the motor's angle offset, flips and zeroes the encoder and saves to flash.
//
// Everything runs on the GUI loop; each long action is the one running task, and a new action
// cancels the one before. Every way a run ends but the board's own end of a calibration (failure,
// a bank not confirmed, the button pressed again, closing, a change of device, an exception)
// clears its running mark and sends MODE [STANDBY] (never while the emergency stop holds the
// boards).
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_modules/tool_link.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <memory>
#include <optional>

class CommConnection;

class ICPZEncoderCalibration : public QObject {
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
    Q_PROPERTY(int calibration_type READ calibration_type NOTIFY settings_changed)
    Q_PROPERTY(double current_value READ current_value NOTIFY settings_changed)
    Q_PROPERTY(double current_max READ current_max CONSTANT)
    Q_PROPERTY(bool current_enabled READ current_enabled NOTIFY settings_changed)
    Q_PROPERTY(double openloop_value READ openloop_value NOTIFY settings_changed)
    Q_PROPERTY(bool controls_enabled READ controls_enabled NOTIFY run_changed)
    Q_PROPERTY(bool running_outer READ running_outer NOTIFY run_changed)
    Q_PROPERTY(bool running_inner READ running_inner NOTIFY run_changed)
    Q_PROPERTY(bool running_mech_align READ running_mech_align NOTIFY run_changed)
    Q_PROPERTY(bool running_angle_offset READ running_angle_offset NOTIFY run_changed)
    Q_PROPERTY(QString fcs_text READ fcs_text NOTIFY registers_changed)
    Q_PROPERTY(QString fcl_text READ fcl_text NOTIFY registers_changed)
    Q_PROPERTY(QString cd_inv_text READ cd_inv_text NOTIFY registers_changed)
    Q_PROPERTY(QString sys_ovr_text READ sys_ovr_text NOTIFY registers_changed)
    Q_PROPERTY(QString ai_s_sel_text READ ai_s_sel_text NOTIFY registers_changed)
    Q_PROPERTY(QString ai_p_sel_text READ ai_p_sel_text NOTIFY registers_changed)
    Q_PROPERTY(QString ai_scale_text READ ai_scale_text NOTIFY registers_changed)
    Q_PROPERTY(QString ai_phase_text READ ai_phase_text NOTIFY registers_changed)
    Q_PROPERTY(QString direction_text READ direction_text NOTIFY registers_changed)
    Q_PROPERTY(QString save_string READ save_string NOTIFY save_changed)

public:
    enum CalibrationType { MORVIC_OUTER = 1, MORVIC_INNER = 2 };
    Q_ENUM(CalibrationType)

    static constexpr int BANK_SELECT_ADD = 64;
    static constexpr double CURRENT_MAX = 1500.0;

    // Periods and time-outs, shortened by tests.
    static inline std::chrono::milliseconds poll_period{200};
    static inline std::chrono::milliseconds wait_timeout{200};
    static inline std::chrono::milliseconds read_timeout{1000};
    static inline std::chrono::milliseconds settle{50};
    static inline std::chrono::milliseconds drive_delay{100};
    static inline std::chrono::milliseconds angle_period{500};
    static inline std::chrono::milliseconds align_period{100};
    static inline std::chrono::milliseconds restart_pause{500};

    explicit ICPZEncoderCalibration(QObject *parent = nullptr);
    ~ICPZEncoderCalibration() override;

    // --- The modal's open and close (the wrapper calls them) ---
    Q_INVOKABLE void open();
    // Every run ended with STANDBY, every task cancelled.
    Q_INVOKABLE void close();
    bool is_open() const { return open_; }

    // --- Choices ---
    QStringList connection_names() const { return factory_kit::connection_names(); }
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    Q_INVOKABLE void set_connection(const QString &name);
    void set_connection(CommConnection *connection);
    Q_INVOKABLE bool set_device_id(int id);
    Q_INVOKABLE void set_calibration_type(int type);
    // Slider values: a finite number within the slider's range, else refused with a console line.
    Q_INVOKABLE bool set_current_value(double value);
    Q_INVOKABLE bool set_openloop_value(double value);

    // --- Register access ---
    // The data of the next (device, packet) within the time-out; a time-out writes "Read Error:
    // ..." and throws TimeoutError. `accept` skips packets that are not the answer looked for.
    QCoro::Task<PacketValue> wait_for_packet(int device_id, int packet_id, std::chrono::milliseconds timeout,
                                             hc::CancellationToken token, tool_link::Accept accept = {});
    // [address, value] of the chip register; three time-outs throw TimeoutError.
    QCoro::Task<std::array<int, 2>> icpz_read(int device_id, int address, hc::CancellationToken token,
                                              std::chrono::milliseconds timeout = read_timeout, int attempts = 3);
    // Brings the board into `mode`, writes and reads back: the read-back [address, value], or
    // nothing when the mode could not be set. A read-back other than the value sent retries;
    // after three tries "Write Error: could not verify data" and TimeoutError. A write to the
    // bank select gives back what the chip answered (the caller checks the bank).
    QCoro::Task<std::optional<std::array<int, 2>>> icpz_write(int device_id, int address, int value,
                                                              hc::CancellationToken token, int mode = 8,
                                                              int attempts = 3);
    // Selects a bank: true when the chip confirmed [64, bank]; `answered` gets the bank answered.
    QCoro::Task<bool> select_bank(int bank, hc::CancellationToken token, std::optional<int> *answered = nullptr);

    // --- Actions (bound by the layout) ---
    Q_INVOKABLE void get_all_parameters();
    Q_INVOKABLE void outer_calibration_btn();
    Q_INVOKABLE void inner_calibration_btn();
    Q_INVOKABLE void mech_align_btn();
    Q_INVOKABLE void angle_offset_btn();
    Q_INVOKABLE void flip_direction_btn();
    Q_INVOKABLE void zero_btn();
    Q_INVOKABLE void do_save_config();
    Q_INVOKABLE void clear_console();

    // --- State for the layout and tests ---
    QString console_output() const { return console_.text(); }
    factory_kit::FactoryConsole &console() { return console_; }
    QString connection_button_text() const;
    QColor connection_button_colour() const;
    QString device_button_text() const { return device_present_ ? QStringLiteral("Connected") : QStringLiteral("Disconnected"); }
    QColor device_button_colour() const { return device_present_ ? factory_kit::good_colour() : factory_kit::inactive_colour(); }
    bool device_present() const { return device_present_; }
    int device_id() const { return device_id_; }
    int calibration_type() const { return calibration_type_; }
    double current_value() const { return current_value_; }
    double current_max() const { return CURRENT_MAX; }
    bool current_enabled() const { return calibration_type_ == MORVIC_OUTER; }
    double openloop_value() const { return openloop_value_; }
    bool controls_enabled() const { return controls_enabled_; }
    bool running_outer() const { return running_outer_; }
    bool running_inner() const { return running_inner_; }
    bool running_mech_align() const { return running_mech_align_; }
    bool running_angle_offset() const { return running_angle_offset_; }
    bool any_run() const { return running_outer_ || running_inner_ || running_mech_align_ || running_angle_offset_; }
    QString fcs_text() const { return fcs_text_; }
    QString fcl_text() const { return fcl_text_; }
    QString cd_inv_text() const { return cd_inv_text_; }
    QString sys_ovr_text() const { return sys_ovr_text_; }
    QString ai_s_sel_text() const { return ai_s_sel_text_; }
    QString ai_p_sel_text() const { return ai_p_sel_text_; }
    QString ai_scale_text() const { return ai_scale_text_; }
    QString ai_phase_text() const { return ai_phase_text_; }
    QString direction_text() const { return direction_text_; }
    QString save_string() const { return save_string_; }
    bool polling() const { return poll_timer_.isActive(); }
    // Any task of the modal still going (the running task, a read, the angle or alignment loop,
    // a save, a calibration's watch of MODE packets).
    bool tasks_active() const;

    // Formulas of the displays.
    static std::optional<double> table_current(int device_id);
    static double alignment_scale(int reg42, int reg43);
    static double alignment_phase(int reg40, int reg41);
    // The console kind of an angle-offset reading against the previous one.
    static factory_kit::LineKind angle_offset_kind(double previous, double value);

signals:
    void console_changed();
    void connection_changed();
    void presence_changed();
    void settings_changed();
    void run_changed();
    void registers_changed();
    void save_changed();

private:
    void write(const QString &line, factory_kit::LineKind kind = factory_kit::LineKind::Plain);
    bool send(int packet_id, const PacketValue &value);
    void send_mode(int mode);
    // Throws (ending the action) while the emergency stop holds the boards.
    void end_on_emergency_stop();
    // Ends every run of the modal: marks cleared, tasks cancelled, STANDBY to `device`.
    void stop_everything(int device);
    void set_controls_enabled(bool on);
    void clear_registers();
    void set_device_present(bool present);
    void take_current_from_table();
    int read_packet() const;
    int write_packet() const;
    void press_calibration(bool outer);
    void end_calibration_watch();
    QCoro::Task<> poll_pass();
    QCoro::Task<> read_all(tool_link::RunningTask::Run run);
    QCoro::Task<> read_system(hc::CancellationToken token);
    QCoro::Task<> read_fcl_fcs(hc::CancellationToken token);
    QCoro::Task<> read_analog_selection(hc::CancellationToken token);
    QCoro::Task<> read_direction(hc::CancellationToken token);
    QCoro::Task<> calibration_drive(tool_link::RunningTask::Run run, bool outer);
    QCoro::Task<> mech_align(tool_link::RunningTask::Run run);
    QCoro::Task<> align_loop(hc::CancellationToken token);
    QCoro::Task<> angle_loop(hc::CancellationToken token);
    QCoro::Task<> flip(tool_link::RunningTask::Run run);
    QCoro::Task<> zero(tool_link::RunningTask::Run run);
    QCoro::Task<> save(tool_link::RunningTask::Run run);
    // Runs an action's body, ending the run with STANDBY on a failure or time-out.
    template <typename Body>
    QCoro::Task<> guarded(tool_link::RunningTask::Run run, Body body, bool stop_on_failure);

    factory_kit::FactoryConsole console_;
    QPointer<CommConnection> connection_;
    bool open_ = false;
    int device_id_ = 1;
    int calibration_type_ = MORVIC_INNER;
    double current_value_ = 800;
    double current_direction_ = 1.0;
    double openloop_value_ = 0.2;
    double openloop_direction_ = 1.0;
    bool controls_enabled_ = false;

    bool running_outer_ = false;
    bool running_inner_ = false;
    bool running_mech_align_ = false;
    bool running_angle_offset_ = false;
    std::optional<int> direction_;
    hc::CallbackToken mode_watch_ = 0;
    int mode_watch_device_ = 0;
    QPointer<CommConnection> mode_watch_connection_;

    tool_link::RunningTask running_task_;
    tool_link::RunningTask read_task_;
    hc::CancellationToken align_token_;
    hc::CancellationToken angle_token_;
    bool align_active_ = false;
    bool angle_active_ = false;
    bool poll_busy_ = false;
    hc::CancellationToken poll_token_;
    QTimer poll_timer_;
    bool device_present_ = false;

    QString fcs_text_, fcl_text_, cd_inv_text_, sys_ovr_text_, ai_s_sel_text_, ai_p_sel_text_, ai_scale_text_,
        ai_phase_text_;
    QString direction_text_ = QStringLiteral("check");
    QString save_string_ = QStringLiteral("SAVE");
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The wrapper on the factory tab: a fresh modal at every opening; shown, it takes the link
// (auto-configuration paused, master arms stopped, all controls off); hidden, it closes the modal
// (STANDBY, every task cancelled) and gives the link back.
class ICPZEncoderCalibrationPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/ICPZEncoderCalibrationPanel.qml";
    static constexpr char HOLDER[] = "iC-PZ calibration";

    explicit ICPZEncoderCalibrationPanel(QObject *parent = nullptr);
    ICPZEncoderCalibration *calibration_modal() const;

protected:
    void before_open() override;
    void after_close() override;

private:
    factory_kit::LinkHold link_hold_;
};
