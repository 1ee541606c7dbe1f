#pragma once
// The iC-MU calibration engine: one per run. The board drives its joint and streams raw master
// and nonius track samples; the calibration bridge computes the chip's analog adjustments and
// nonius offsets; the engine writes them into the chip's registers, each write checked against
// the chip's echo. Every operation blocks and runs on the calibration worker, talking to the
// board through an IcmuLink (sends go out at once with the override flag).
//
// The engine never writes what the bridge does not vouch for: a result the library calls not
// adjustable, a bridge failure, or a chip whose HARD_REV was never read set the error flag and
// the step writes nothing.
#include "icmu/icmu_classes.h"
#include "icmu/phasefit/phasefit_client.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace icmu {

enum class JointType { Rotate = 0, Linear = 1, Bend = 2 };

struct CalibrationSettings {
    int device_id = 1;
    JointType joint_type = JointType::Rotate;
    std::optional<double> openloop_magnitude;
    std::optional<double> current_ma;
    int samples = 5000;
    int master_periods = 16;
    int period_ms = 5;
};

// What one capture kept and threw away.
struct CaptureCounts {
    int kept = 0;
    int short_packets = 0;    // fewer than four sample bytes
    int other_device = 0;     // a raw-stream packet of another device
    int late = 0;             // left over from an earlier stream, found before this one started
};

class IcmuCalibration {
public:
    // Step outcomes: done, no data (the board streamed nothing), failed (the error flag says why).
    enum class StepResult { Done = 0, NoData = 1, Failed = 2 };

    static constexpr int send_attempts = 3;
    static constexpr int read_attempts = 100;
    // Tests shorten these.
    static inline std::chrono::milliseconds echo_poll{5};
    static inline std::chrono::milliseconds stream_silence{2000};
    static inline std::chrono::milliseconds read_poll{35};

    // The settings folder's "icmu" folder, made when missing; empty without a settings folder.
    static QString default_log_folder();

    // The log folder holds "analog-calibration.log" and "nonius-calibration.log".
    IcmuCalibration(IcmuLink &link, const Phasefit &bridge, ICMU150Settings &chip, CalibrationSettings settings,
                    QString log_folder);

    const CalibrationSettings &settings() const { return settings_; }
    ICMU150Settings &chip() { return chip_; }

    // --- Register model over the link ---
    // Reads every field in table order: up to 3 requests each, each followed by up to 3 polls.
    void get_all_parameters();
    // Writes a field and waits for the chip's echo (3 tries of 100 polls); false and the error
    // flag set when refused or never echoed.
    bool send_icmu_value(const std::string &field, int value);
    // Writes once without waiting for an echo.
    bool send_icmu_cmd(const std::string &field, int value);
    // CMD_MU <- 1: the chip stores its registers in its EEPROM.
    bool write_eeprom();

    // --- Board ---
    void set_device_calibration_mode(int mode);
    void set_device_standby_mode();
    void set_device_openloop(double magnitude);
    void set_device_current_control(double milliamps);
    void start_raw_stream(int count, int period_ms);
    // Drives the joint in `direction` (+1 or -1) and keeps the streamed samples.
    CaptureCounts get_raw_data(int direction);
    // A linear or bend joint back to its end stop (current drive only).
    void home_joint();

    // --- Steps ---
    void clear_icmu_registers();
    void set_calibration_configuration();
    void set_runtime_configuration();
    StepResult analog_calibration();
    StepResult nonius_calibration();

    // --- Results ---
    const std::array<std::array<int, 5>, 2> &cal_registers() const { return cal_registers_; }
    const std::array<int, 16> &spo_register() const { return spo_register_; }
    const std::vector<int32_t> &nonius_phase_error() const { return phase_error_; }
    const std::vector<int32_t> &nonius_phase_margin() const { return phase_margin_; }
    const std::array<double, 4> &relative_master() const { return relative_master_; }
    const std::array<double, 4> &relative_nonius() const { return relative_nonius_; }
    std::string log_str() const;
    CaptureCounts last_capture() const { return last_capture_; }

    // --- Error flag (read by the panel's error check on the GUI thread) ---
    int encoder_error() const { return encoder_error_; }
    std::string encoder_error_str() const;
    void clear_encoder_error();
    void clear_encoder_error_str();

private:
    void set_error(const std::string &text);
    // True when sent; otherwise the error flag says why not.
    bool written(ICMU50RegisterValue::WriteResult result, const std::string &name, int value);
    // Polls for the field's echo until it holds `value`.
    bool wait_for_echo(ICMU50RegisterValue &field, int value);
    void drive(double value);
    void stop_drive();
    bool streams_linear() const { return settings_.joint_type != JointType::Rotate; }
    std::optional<int> chip_revision();
    bool write_track_adjustments();
    QString log_path(const char *name) const;
    static void truncate(const QString &path);
    static std::string read_file(const QString &path);

    IcmuLink &link_;
    const Phasefit &bridge_;
    ICMU150Settings &chip_;
    CalibrationSettings settings_;
    QString log_folder_;

    std::array<std::array<int, 5>, 2> cal_registers_{};
    std::array<int, 16> spo_register_{};
    std::vector<int32_t> phase_error_;
    std::vector<int32_t> phase_margin_;
    std::array<double, 4> relative_master_{};
    std::array<double, 4> relative_nonius_{};
    CaptureCounts last_capture_;

    std::atomic<int> encoder_error_{0};
    mutable std::mutex text_mutex_;
    std::string encoder_error_str_;
    std::string log_str_;
};

// The whole run on the worker, after the engine was built: read every field, the calibration
// mode, clearing, configuration, the analog iterations, the nonius step and the run-time
// configuration. Every console line, stage and result goes out through the hooks (the panel hands
// them to the GUI thread). Any end but completion leaves the engine's error flag or the result
// saying why; a stop throws out of the link and ends it quietly.
struct SequenceHooks {
    enum class Kind { Plain, Error, Warning, Success };
    std::function<void(const std::string &line, Kind kind)> line;
    std::function<void(int stage)> stage;
    std::function<void(const std::array<double, 4> &master, const std::array<double, 4> &nonius)> relative;
};
enum class SequenceEnd { Complete, NoData, Failed };
SequenceEnd run_calibration_sequence(IcmuCalibration &engine, IcmuLink &link, int mode, int iterations,
                                     const SequenceHooks &hooks);
// The stage count of a run: 7 + iterations.
inline int max_calibration_stages(int iterations)
{
    return 7 + iterations;
}

const char *const MASTER_FIELDS[] = {"GX_M", "VOSS_M", "VOSC_M", "PH_M", "PHR_M"};
const char *const NONIUS_FIELDS[] = {"GX_N", "VOSS_N", "VOSC_N", "PH_N", "PHR_N"};

} // namespace icmu
