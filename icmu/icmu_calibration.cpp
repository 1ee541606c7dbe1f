/*
 * Calibrates an encoder chip over a device link: it clears the correction registers, records raw
 * master and nonius samples while the joint is driven, has the bridge compute corrections and
 * writes those back. The register model must be read first, since a write to a register that was
 * never read is refused and the analysis needs the chip revision. Each analog pass starts from the
 * register values the previous one produced, and the nonius step follows them. Steps report
 * trouble through an error flag with a text, and run_calibration_sequence() checks it between
 * steps and holds the order together.
 */
#include "icmu/icmu_calibration.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace icmu {

namespace {

constexpr int pid(PacketID id)
{
    return static_cast<int>(id);
}

std::vector<uint16_t> as_samples(const std::vector<quint16> &v)
{
    return {v.begin(), v.end()};
}

} // namespace

IcmuCalibration::IcmuCalibration(IcmuLink &link, const Phasefit &bridge, ICMU150Settings &chip,
                                 CalibrationSettings settings, QString log_folder)
    : link_(link), bridge_(bridge), chip_(chip), settings_(settings), log_folder_(std::move(log_folder))
{
}

// ---- error flag ----

void IcmuCalibration::set_error(const std::string &text)
{
    {
        // The text is stored before the flag is raised, so whoever sees the flag and then asks for
        // the text finds it. A later error replaces an earlier text.
        std::lock_guard lock(text_mutex_);
        encoder_error_str_ = text;
    }
    encoder_error_ = 1;
}

// Returns a copy, because a reference would be read after the lock is released.
std::string IcmuCalibration::encoder_error_str() const
{
    std::lock_guard lock(text_mutex_);
    return encoder_error_str_;
}

// Lowers the flag only; the text stays readable until clear_encoder_error_str() is called.
void IcmuCalibration::clear_encoder_error()
{
    encoder_error_ = 0;
}

void IcmuCalibration::clear_encoder_error_str()
{
    std::lock_guard lock(text_mutex_);
    encoder_error_str_.clear();
}

std::string IcmuCalibration::log_str() const
{
    std::lock_guard lock(text_mutex_);
    return log_str_;
}

// ---- register model over the link ----

void IcmuCalibration::get_all_parameters()
{
    const int read_packet = ICMU50RegisterValue::read_packet();
    // Each field gets up to READ_TRIES requests, and each request up to POLLS_PER_TRY looks at the
    // incoming packets. A field that never answers is only printed, not raised as an error; a
    // later write that needs its data then fails as NotRead.
    for (const auto &[name, field] : chip_.table.fields()) {
        bool done = false;
        for (int attempt = 0; attempt < ICMU50RegisterValue::READ_TRIES && !done; ++attempt) {
            link_.check();
            field->send_read_register(link_, settings_.device_id);
            for (int poll = 0; poll < ICMU50RegisterValue::POLLS_PER_TRY && !done; ++poll) {
                link_.sleep(read_poll);
                for (const auto &packet : link_.receive())
                    if (packet.packet_id == read_packet && packet.device_id == settings_.device_id)
                        field->receive_callback(packet.device_id, packet.packet_id, data_bytes(packet.data));
                // CMD_MU is never kept: one answer is all there is to wait for.
                done = field->reg_value.has_value();
            }
        }
        // CMD_MU is left out of the message because it never holds a value and would be reported
        // on every run.
        if (!done && field->address != ICMU50RegisterAddresses::CMD_MU)
            link_.print("Failed to get parameter " + std::string(name) + " after " +
                        std::to_string(ICMU50RegisterValue::READ_TRIES) + " attempts.");
    }
}

// A write counts as done only when the device reports the value back in a register read packet.
// Other packets received meanwhile are discarded, and false after read_attempts polls lets the
// caller send again.
bool IcmuCalibration::wait_for_echo(ICMU50RegisterValue &field, int value)
{
    const int read_packet = ICMU50RegisterValue::read_packet();
    for (int poll = 0; poll < read_attempts; ++poll) {
        link_.sleep(echo_poll);
        for (const auto &packet : link_.receive()) {
            if (packet.packet_id != read_packet || packet.device_id != settings_.device_id)
                continue;
            field.receive_callback(packet.device_id, packet.packet_id, data_bytes(packet.data));
            // An empty reg_value compares unequal to any number, so a packet that gives this field
            // no value just keeps the wait going.
            if (field.reg_value == value) {
                // The echo holds the whole register: every field there now knows it.
                field.receive_register_data(*field.reg_data);
                link_.print(chip_.table.get_register_name_from_instance(&field) + " address " +
                            std::to_string(field.address) + " byte " + std::to_string(*field.reg_data) +
                            " value " + std::to_string(value));
                return true;
            }
        }
    }
    return false;
}

bool IcmuCalibration::send_icmu_value(const std::string &name, int value)
{
    ICMU50RegisterValue &field = chip_.table[name];
    for (int attempt = 0; attempt < send_attempts; ++attempt) {
        link_.check();
        // A write that could not be sent ends here with the reason set by written(). Only a
        // missing echo is worth another attempt.
        if (!written(field.send_register_value(link_, settings_.device_id, value), name, value))
            return false;
        if (wait_for_echo(field, value))
            return true;
    }
    // Shows the last value the field held, which tells a chip that kept another value from one
    // that gave none.
    set_error("Encoder error: failed to update: " + name + " Sent:  " + std::to_string(value) +
              " Received: " + (field.reg_value ? std::to_string(*field.reg_value) : std::string("None")));
    return false;
}

// Sends once and waits for no echo, so true means only that the write went out. CMD_MU needs this:
// its value is never kept, so wait_for_echo() could not match it.
bool IcmuCalibration::send_icmu_cmd(const std::string &name, int value)
{
    link_.check();
    return written(chip_.table[name].send_register_value(link_, settings_.device_id, value), name, value);
}

// Turns the outcome of a write into true or false and sets the error text for the failures, so
// callers need not set one of their own.
bool IcmuCalibration::written(ICMU50RegisterValue::WriteResult result, const std::string &name, int value)
{
    switch (result) {
    case ICMU50RegisterValue::WriteResult::Sent:
        return true;
    case ICMU50RegisterValue::WriteResult::NotRead:
        set_error("Encoder error: register data has not been received");
        return false;
    case ICMU50RegisterValue::WriteResult::TooWide:
        set_error("Encoder error: " + std::to_string(value) + " does not fit " + name);
        return false;
    case ICMU50RegisterValue::WriteResult::NotConnected:
        set_error("Encoder error: no connection");
        return false;
    }
    return false;
}

// Not part of run_calibration_sequence(); whoever runs the sequence has to call it separately.
bool IcmuCalibration::write_eeprom()
{
    return send_icmu_cmd("CMD_MU", 1);
}

// ---- board ----

void IcmuCalibration::set_device_calibration_mode(int mode)
{
    link_.send(settings_.device_id, pid(PacketID::MODE), PacketValue::ints({mode}));
}

void IcmuCalibration::set_device_standby_mode()
{
    set_device_calibration_mode(int(Mode::STANDBY));
}

void IcmuCalibration::set_device_openloop(double magnitude)
{
    link_.send(settings_.device_id, pid(PacketID::OPENLOOP), PacketValue::floats({float(magnitude)}));
}

void IcmuCalibration::set_device_current_control(double milliamps)
{
    link_.send(settings_.device_id, pid(PacketID::CURRENT), PacketValue::floats({float(milliamps)}));
}

// Both numbers go out low byte first: a count of 1000 becomes 232, 3. They must lie between 0 and
// 65535, as higher bits are lost: 70000 would be sent as 4464 while the capture loop still waits
// for 70000.
void IcmuCalibration::start_raw_stream(int count, int period_ms)
{
    link_.send(settings_.device_id, ICMU_RAW_STREAM,
               PacketValue::ints({count & 0xFF, (count >> 8) & 0xFF, period_ms & 0xFF, (period_ms >> 8) & 0xFF, 0, 0,
                                  0, 0}));
}

// A configured current takes precedence over the open-loop magnitude, and with neither set nothing
// is sent. The sign of direction chooses the way the joint is driven.
void IcmuCalibration::drive(double direction)
{
    if (settings_.current_ma)
        set_device_current_control(*settings_.current_ma * direction);
    else if (settings_.openloop_magnitude)
        set_device_openloop(*settings_.openloop_magnitude * direction);
}

// Chooses by the same test as drive(), so the zero goes to the control that was started.
void IcmuCalibration::stop_drive()
{
    if (settings_.current_ma)
        set_device_current_control(0.0);
    else if (settings_.openloop_magnitude)
        set_device_openloop(0.0);
}

// Records one stream into the chip's raw buffers while the joint is driven. It can return fewer
// samples than asked for when the device falls silent; the calibration steps reject only an empty
// capture.
CaptureCounts IcmuCalibration::get_raw_data(int direction)
{
    chip_.masterRaw.clear();
    chip_.noniusRaw.clear();
    CaptureCounts counts;
    // What is still buffered comes from an earlier stream (its last samples are never waited for).
    for (const auto &packet : link_.receive())
        if (packet.packet_id == ICMU_RAW_STREAM)
            ++counts.late;
    const int n = settings_.samples;
    chip_.masterRaw.reserve(size_t(n));
    chip_.noniusRaw.reserve(size_t(n));
    // Driving starts before the stream, so that the samples are taken with the drive already
    // commanded.
    drive(direction);
    start_raw_stream(n, settings_.period_ms);
    auto last = link_.now();
    const auto period = std::chrono::milliseconds(settings_.period_ms);
    // The device's last sample is not waited for.
    while (n - counts.kept > 1 && link_.now() - last < stream_silence) {
        for (const auto &packet : link_.receive()) {
            if (packet.packet_id != ICMU_RAW_STREAM)
                continue;
            if (packet.device_id != settings_.device_id) {
                ++counts.other_device;
                continue;
            }
            const std::vector<int> b = data_bytes(packet.data);
            if (b.size() < 4) {
                ++counts.short_packets;
                continue;
            }
            // Each track is 16 bits, low byte first: bytes 0x34, 0x12 give 0x1234, which is 4660.
            // The mask brings a byte held as a negative int back to 0 to 255, so the sum is at
            // most 65535 and fits.
            chip_.masterRaw.push_back(quint16((b[0] & 0xFF) + 256 * (b[1] & 0xFF)));
            chip_.noniusRaw.push_back(quint16((b[2] & 0xFF) + 256 * (b[3] & 0xFF)));
            last = link_.now();
            ++counts.kept;
        }
        link_.sleep(period);
    }
    // Reached after a full capture and after silence alike, so the joint is not left driven when
    // the stream dries up.
    stop_drive();
    last_capture_ = counts;
    if (counts.short_packets || counts.other_device || counts.late)
        link_.print("Raw stream: dropped " + std::to_string(counts.short_packets) + " short, " +
                    std::to_string(counts.other_device) + " of another device, " + std::to_string(counts.late) +
                    " late");
    return counts;
}

// Drives with negative current for the length of one stream, so that the forward capture after it
// has travel ahead. The samples serve only as a clock and are thrown away. Without a configured
// current it does nothing.
void IcmuCalibration::home_joint()
{
    if (!settings_.current_ma)
        return;
    set_device_current_control(-*settings_.current_ma);
    const int n = settings_.samples;
    start_raw_stream(n, settings_.period_ms);
    int got = 0;
    auto last = link_.now();
    int printed_at = n;
    while (n - got > 1 && link_.now() - last < stream_silence) {
        for (const auto &packet : link_.receive())
            if (packet.packet_id == ICMU_RAW_STREAM && packet.device_id == settings_.device_id) {
                ++got;
                last = link_.now();
            }
        // Reports once per 1000 samples: with 5000 requested, the first message comes after 1000
        // and says 4000 to go.
        if (printed_at - (n - got) >= 1000) {
            printed_at = n - got;
            link_.print("Homing: " + std::to_string(n - got) + " samples to go");
        }
        link_.sleep(std::chrono::milliseconds(settings_.period_ms));
    }
    set_device_current_control(0.0);
}

// ---- steps ----

void IcmuCalibration::clear_icmu_registers()
{
    static const char *const fields[] = {"GX_M", "VOSS_M", "VOSC_M", "PH_M",  "PHR_M", "GX_N",
                                         "VOSS_N", "VOSC_N", "PH_N",  "PHR_N", "SPO_BASE", "SPO_1",
                                         "SPO_3", "SPO_5",  "SPO_7",  "SPO_9", "SPO_11", "SPO_13"};
    for (const char *name : fields) {
        ICMU50RegisterValue &field = chip_.table[name];
        bool echoed = false;
        for (int attempt = 0; attempt < send_attempts && !echoed; ++attempt) {
            link_.check();
            // Forgets the known value first; otherwise a zero read earlier could pass for the echo
            // of this write.
            field.forget();
            // The result is not looked at: a write that did not go out shows up as a missing echo
            // and is tried again.
            field.send_register_data(link_, settings_.device_id, 0);
            echoed = wait_for_echo(field, 0);
        }
        if (!echoed) {
            set_error("Encoder error - Failed to update: " + std::string(name) + " Sent:  0 Received: " +
                      (field.reg_value ? std::to_string(*field.reg_value) : std::string("None")));
            // Stops at the first register that fails, so those after it keep their old contents.
            // The caller learns of it through the error flag.
            return;
        }
    }
}

void IcmuCalibration::set_calibration_configuration()
{
    const auto config = config_dict(settings_.master_periods);
    const int lin = settings_.joint_type == JointType::Linear ? 1 : 0;
    // The chain stops at the first write that fails, and that write has already set the error, so
    // the result is dropped. The config test stands before MPC because the pointer may not be read
    // when the period count is unknown.
    send_icmu_value("LIN", lin) && send_icmu_value("MODE_ST", 2) && send_icmu_value("ENAC", 1) &&
        send_icmu_value("OUT_MSB", 14) && send_icmu_value("OUT_LSB", 0) && send_icmu_value("OUT_ZERO", 4) &&
        config && send_icmu_value("MPC", config->mpc);
    if (!config)
        set_error("Encoder error: " + std::to_string(settings_.master_periods) + " is no master period count");
}

void IcmuCalibration::set_runtime_configuration()
{
    const auto config = config_dict(settings_.master_periods);
    // Checked before the first write here, because OUT_MSB and OUT_ZERO also come from the table;
    // an unknown period count leaves the chip untouched.
    if (!config) {
        set_error("Encoder error: " + std::to_string(settings_.master_periods) + " is no master period count");
        return;
    }
    const int lin = settings_.joint_type == JointType::Linear ? 1 : 0;
    send_icmu_value("LIN", lin) && send_icmu_value("MODE_ST", 0) && send_icmu_value("OUT_LSB", 0) &&
        send_icmu_value("OUT_MSB", config->out_msb) && send_icmu_value("OUT_ZERO", config->out_zero) &&
        send_icmu_value("MPC", config->mpc);
}

// Uses the value read by get_all_parameters() and does not ask the chip again. Both calibration
// steps call it before their first write, so an unknown revision changes nothing.
std::optional<int> IcmuCalibration::chip_revision()
{
    const auto &hard_rev = chip_.table["HARD_REV"].reg_value;
    if (!hard_rev) {
        set_error("Encoder error: the chip's HARD_REV was not read; nothing is written");
        return std::nullopt;
    }
    return hard_rev;
}

// The order of the five names must match the order of the five values in cal_registers_. A failure
// part way leaves the earlier fields written.
bool IcmuCalibration::write_track_adjustments()
{
    for (int i = 0; i < 5; ++i)
        if (!send_icmu_value(MASTER_FIELDS[i], cal_registers_[0][size_t(i)]))
            return false;
    for (int i = 0; i < 5; ++i)
        if (!send_icmu_value(NONIUS_FIELDS[i], cal_registers_[1][size_t(i)]))
            return false;
    return true;
}

// Makes a forward and a return pass, each with its own capture, analysis and write. The return
// pass therefore measures the chip with the forward pass's corrections already in place.
IcmuCalibration::StepResult IcmuCalibration::analog_calibration()
{
    const QString path = log_path("analog-calibration.log");
    for (int direction : {+1, -1}) {
        // Homing is needed only before the forward pass; the return pass drives back over the same
        // travel.
        if (direction > 0 && streams_linear())
            home_joint();
        get_raw_data(direction);
        // Emptied only on the forward pass, so the return pass does not wipe what the first one
        // logged.
        if (direction > 0)
            truncate(path);
        // NoData sets no error text, unlike Failed; the sequence prints its own line for it.
        if (chip_.masterRaw.empty() || chip_.noniusRaw.empty())
            return StepResult::NoData;
        const auto revision = chip_revision();
        if (!revision)
            return StepResult::Failed;
        const std::vector<int32_t> master(cal_registers_[0].begin(), cal_registers_[0].end());
        const std::vector<int32_t> nonius(cal_registers_[1].begin(), cal_registers_[1].end());
        link_.check();
        const auto result = bridge_.getAnalogCalibration(master, nonius, as_samples(chip_.masterRaw),
                                                         as_samples(chip_.noniusRaw), settings_.master_periods,
                                                         *revision, path);
        link_.check();
        if (!result) {
            set_error("Encoder error: the calibration bridge failed: " + result.error);
            return StepResult::Failed;
        }
        // An analysis can succeed and still find nothing usable. Leaving before the values are
        // copied keeps the previous ones both here and in the chip.
        if (!result.value->adjustable) {
            set_error("Encoder error: the analysis is not adjustable, nothing written: " + result.value->message);
            return StepResult::Failed;
        }
        for (size_t i = 0; i < 5; ++i) {
            // These become the starting values for the next pass and, since they are members, for
            // the next iteration.
            cal_registers_[0][i] = result.value->master[i];
            cal_registers_[1][i] = result.value->nonius[i];
        }
        relative_master_ = result.value->relativeMaster;
        relative_nonius_ = result.value->relativeNonius;
        if (!write_track_adjustments())
            return StepResult::Failed;
    }
    {
        std::lock_guard lock(text_mutex_);
        log_str_ = read_file(path);
    }
    return StepResult::Done;
}

IcmuCalibration::StepResult IcmuCalibration::nonius_calibration()
{
    if (streams_linear())
        home_joint();
    get_raw_data(+1);
    const QString path = log_path("nonius-calibration.log");
    truncate(path);
    if (chip_.masterRaw.empty() || chip_.noniusRaw.empty())
        return StepResult::NoData;
    const auto revision = chip_revision();
    if (!revision)
        return StepResult::Failed;
    link_.check();
    const auto result = bridge_.getNoniusCalibration(as_samples(chip_.masterRaw), as_samples(chip_.noniusRaw),
                                                     settings_.master_periods, *revision, path);
    link_.check();
    if (!result) {
        set_error("Encoder error: the calibration bridge failed: " + result.error);
        return StepResult::Failed;
    }
    for (size_t i = 0; i < spo_register_.size(); ++i)
        spo_register_[i] = result.value->parameters[i];
    phase_error_ = result.value->phaseError;
    phase_margin_ = result.value->phaseMargin;
    if (!send_icmu_value("SPO_BASE", spo_register_[0]))
        return StepResult::Failed;
    // Entry 0 is SPO_BASE, so the numbered fields are shifted by one: SPO_0 takes entry 1 and
    // SPO_14 takes entry 15.
    for (int i = 0; i < 15; ++i)
        if (!send_icmu_value("SPO_" + std::to_string(i), spo_register_[size_t(i) + 1]))
            return StepResult::Failed;
    {
        std::lock_guard lock(text_mutex_);
        log_str_ = read_file(path);
    }
    return StepResult::Done;
}

// ---- logs ----

QString IcmuCalibration::default_log_folder()
{
    // Gives an empty string when there is no settings path. Otherwise the folder is created along
    // with any missing parents.
    const auto path = loadsave::get_settings_file_path("icmu");
    if (!path)
        return {};
    const QString folder = QString::fromStdString(path->string());
    QDir().mkpath(folder);
    return folder;
}

QString IcmuCalibration::log_path(const char *name) const
{
    return QDir(log_folder_).filePath(QString::fromLatin1(name));
}

// Also creates the file when it does not exist. A file that cannot be opened is passed over
// silently.
void IcmuCalibration::truncate(const QString &path)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}

std::string IcmuCalibration::read_file(const QString &path)
{
    QFile file(path);
    // An unreadable log gives empty text and does not fail the calibration.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

} // namespace icmu

namespace icmu {

// Runs the whole calibration in its required order. The error flag must be clear on entry, since
// it is not reset here and an old error would end the run at the first check. No ending puts the
// board back to standby; that is left to the caller.
SequenceEnd run_calibration_sequence(IcmuCalibration &engine, IcmuLink &link, int mode, int iterations,
                                     const SequenceHooks &hooks)
{
    using Kind = SequenceHooks::Kind;
    const auto line = [&](const std::string &text, Kind kind = Kind::Plain) {
        if (hooks.line)
            hooks.line(text, kind);
    };
    // Stage numbers depend on the iterations and skip 2: with three iterations they run 0, 1, 3,
    // 4, 5 for the analog part, 6 for nonius, then 7, 8 and 9 at completion.
    const auto stage = [&](int value) {
        if (hooks.stage)
            hooks.stage(value);
    };
    // The clearing and configuration steps return nothing, so this flag is the only way to learn
    // that they failed.
    const auto failed = [&] { return engine.encoder_error() != 0; };
    const CalibrationSettings &s = engine.settings();

    engine.get_all_parameters();
    link.check();
    engine.set_device_calibration_mode(mode);
    link.sleep(std::chrono::milliseconds(100));

    stage(0);
    line("Clearing calibration data");
    engine.clear_icmu_registers();
    if (failed())
        return SequenceEnd::Failed;

    stage(1);
    char seconds[32];
    // An iteration captures twice, hence the factor 2. With 5000 samples at 2 ms, 10000 / 100 is
    // 100, / 10 is 10.0, and doubled it prints 20.0. Homing time is not included.
    std::snprintf(seconds, sizeof seconds, "%.1f", 2.0 * (std::round(double(s.samples) * s.period_ms / 100.0) / 10.0));
    line("Initialising calibration. Each iteration should take at least " + std::string(seconds) + " seconds");
    engine.set_calibration_configuration();
    if (failed())
        return SequenceEnd::Failed;

    for (int i = 0; i < iterations; ++i) {
        stage(i + 3);
        line("Running analog calibration iteration [" + std::to_string(i + 1) + "]");
        switch (engine.analog_calibration()) {
        case IcmuCalibration::StepResult::NoData:
            line("Calibration failed. Device might be entering compliance", Kind::Error);
            return SequenceEnd::NoData;
        case IcmuCalibration::StepResult::Failed:
            // No line is printed here; the reason is in the engine's error text.
            return SequenceEnd::Failed;
        case IcmuCalibration::StepResult::Done:
            break;
        }
        if (hooks.relative)
            hooks.relative(engine.relative_master(), engine.relative_nonius());
        line(engine.log_str());
    }

    stage(iterations + 3);
    line("Running nonius calibration");
    switch (engine.nonius_calibration()) {
    case IcmuCalibration::StepResult::NoData:
        line("Calibration failed", Kind::Error);
        return SequenceEnd::NoData;
    case IcmuCalibration::StepResult::Failed:
        return SequenceEnd::Failed;
    case IcmuCalibration::StepResult::Done:
        break;
    }
    line(engine.log_str());

    stage(iterations + 4);
    stage(iterations + 5);
    line("Finalizing calibration");
    // Comes last, since the captures above need the calibration configuration. A run that ends
    // early leaves the chip in that configuration.
    engine.set_runtime_configuration();
    if (failed())
        return SequenceEnd::Failed;
    stage(iterations + 6);
    line("Calibration complete. Check for errors before continuing", Kind::Success);
    return SequenceEnd::Complete;
}

} // namespace icmu
