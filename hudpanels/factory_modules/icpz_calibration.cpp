/*
 * Drives the calibration of an encoder through register packets and mode changes, and keeps the
 * texts and flags that a view shows. A timer polls the board for its mode; when the board starts
 * to answer, its configuration is read bank by bank. Each button action runs as a coroutine inside
 * guarded(), which turns cancellation, timeouts and other errors into one common ending. The
 * running_ flags say which calibration is on and outlive the coroutine when the board goes on
 * calibrating by itself. Coroutines hold a copy of alive_ and test it after a wait before they
 * touch members, because the object may be gone by then.
 */
#include "hudpanels/factory_modules/icpz_calibration.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "hc_logging.h"
#include "products/counted_save.h"
#include "products/device.h"

#include <cmath>
#include <exception>
#include <iostream>

namespace {

using factory_kit::LineKind;
using tool_link::Cancelled;
using tool_link::TimeoutError;
using Run = tool_link::RunningTask::Run;
using std::chrono::milliseconds;

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory.icpz");
    return logger;
}

constexpr int pid(PacketID id)
{
    return static_cast<int>(id);
}

constexpr int MODE_INNER = int(Mode::CALIBRATE_INNER_OVER_SERIAL);
constexpr int MODE_OUTER = int(Mode::CALIBRATE_OUTER_OVER_SERIAL);
constexpr int PARAMETERS_PACKET = int(PacketID::ICMU_PARAMETERS);

const char *const CONSOLE_HEAD = "[color=ff0000]Compatible firmware:[/color]\n"
                                 "[color=ff0000]VU2-703 V0.1.10+[/color]\n"
                                 "This tool helps calibrate the iC-PZ encoders of the second line's V10+ motors; "
                                 "detailed work instructions exist for every step.\n"
                                 "Console output";

QString hex2(int v)
{
    // Only the low byte is shown, padded to two digits: 7 gives "07" and 0x1A3 gives "A3".
    return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper();
}

QString seconds_text(milliseconds ms)
{
    // Whole seconds lose their decimals: 1500 ms gives "1.5" and 1000 ms gives "1".
    return QString::number(double(ms.count()) / 1000.0);
}

// A register reply: [address, value] of whole numbers; anything shorter is no reply.
std::optional<std::array<int, 2>> register_pair(const PacketValue &data)
{
    const auto v = tool_link::whole_numbers(data);
    if (!v || v->size() < 2)
        return std::nullopt;
    return std::array<int, 2>{(*v)[0], (*v)[1]};
}

} // namespace

// ---- formulas ----

std::optional<double> ICPZEncoderCalibration::table_current(int device_id)
{
    // Entry 0 belongs to device 1, so device 3 gets 1000 and device 7 gets 1200. Device 0 and ids
    // above 7 have no entry.
    static constexpr double table[] = {800, 800, 1000, 1000, 1000, 1200, 1200};
    if (device_id < 1 || device_id > 7)
        return std::nullopt;
    return table[device_id - 1];
}

double ICPZEncoderCalibration::alignment_scale(int reg42, int reg43)
{
    // Bit 7 of reg43 is taken as the sign and the rest as a magnitude, not as two's complement.
    const double sign = (reg43 & 0x80) ? -1.0 : 1.0;
    // The magnitude is the low seven bits of reg43 followed by the top bit of reg42; the mask
    // drops the sign bit that the doubling moved to bit 8. With reg42 = 0x80 and reg43 = 0x05 this
    // gives 11, and the scale is 1 + 11/1820, rounded to 1.006. With reg43 = 0x85 the magnitude is
    // still 11 and the scale is 0.994.
    const int bits = ((reg43 * 2) | (reg42 >> 7)) & 255;
    return std::round((1.0 + sign * bits / 1820.0) * 1000.0) / 1000.0;
}

double ICPZEncoderCalibration::alignment_phase(int reg40, int reg41)
{
    // Ten bits: reg41 gives the upper eight and the top two bits of reg40 the lower two, so byte
    // inputs give 0 to 1023, where 512 stands for 180 degrees.
    const int bits = (reg41 * 4) | (reg40 >> 6);
    double phase = std::round(bits / 512.0 * 180.0 * 1000.0) / 1000.0;
    // The upper half of the circle is shown as negative angles. With reg41 = 192 and reg40 = 0 the
    // bits are 768, which is 270 degrees and becomes -90; exactly 180 stays positive.
    if (phase > 180.0)
        phase = std::round((phase - 360.0) * 1000.0) / 1000.0;
    return phase;
}

LineKind ICPZEncoderCalibration::angle_offset_kind(double previous, double value)
{
    // The values are compared as rounded text, so what counts is whether the printed digits agree,
    // not how far apart the numbers are. 1.2341 and 1.2344 agree to three decimals and give a
    // warning, while 1.2344 and 1.2346 round to 1.234 and 1.235 and give an error although they
    // differ by only 0.0002.
    if (QString::number(previous, 'f', 4) == QString::number(value, 'f', 4))
        return LineKind::Success;
    if (QString::number(previous, 'f', 3) == QString::number(value, 'f', 3))
        return LineKind::Warning;
    return LineKind::Error;
}

// ---- life ----

ICPZEncoderCalibration::ICPZEncoderCalibration(QObject *parent)
    : QObject(parent), console_(QString::fromLatin1(CONSOLE_HEAD))
{
    connect(&console_, &factory_kit::FactoryConsole::text_changed, this, &ICPZEncoderCalibration::console_changed);
    connect(&console_, &factory_kit::FactoryConsole::line_written, this,
            [](const QString &line, LineKind) { std::cout << "ICPZ Log: " << line.toStdString() << std::endl; });
    poll_timer_.setInterval(poll_period);
    // poll_pass() is a coroutine whose task is dropped here; it runs on by itself, so a pass may
    // still be waiting when the timer fires again. The timer itself is started by open().
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_pass(); });
    clear_registers();
}

// alive_ is cleared before anything is cancelled, so a coroutine that the cancelling wakes already
// sees that the object is going and leaves the members alone.
ICPZEncoderCalibration::~ICPZEncoderCalibration()
{
    *alive_ = false;
    running_task_.cancel();
    read_task_.cancel();
    poll_token_.cancel();
    end_calibration_watch();
}

void ICPZEncoderCalibration::write(const QString &line, LineKind kind)
{
    console_.write(line, kind);
}

void ICPZEncoderCalibration::clear_console()
{
    // The new head replaces the firmware notice that the console was built with.
    console_.set_head(QStringLiteral("Console output"));
    console_.clear();
}

void ICPZEncoderCalibration::open()
{
    // A second open() changes nothing, so the choices and a run of an already open tool are kept.
    if (open_)
        return;
    open_ = true;
    if (!connection_)
        set_connection(factory_kit::initial_connection());
    set_controls_enabled(false);
    factory_kit::LinkHold::set_all_controls_off();
    // The defaults are set directly and not through set_calibration_type(), which would refuse
    // during a run and might start a read. The device id is kept from the last opening, and the
    // current is looked up for it.
    calibration_type_ = MORVIC_INNER;
    current_direction_ = 1.0;
    openloop_value_ = 0.2;
    openloop_direction_ = 1.0;
    take_current_from_table();
    emit settings_changed();
    // close() cancels the poll token, so each opening needs a new one. A pass still waiting from
    // before the close holds a copy of the old token and ends without reporting its result.
    poll_token_ = hc::CancellationToken();
    poll_timer_.setInterval(poll_period);
    poll_timer_.start();
}

void ICPZEncoderCalibration::close()
{
    if (!open_)
        return;
    // Cleared before the running task is cancelled, because save() looks at open_ on its way out
    // to decide whether the poll timer starts again.
    open_ = false;
    set_controls_enabled(false);
    factory_kit::LinkHold::set_all_controls_off();
    poll_timer_.stop();
    poll_token_.cancel();
    stop_everything(device_id_);
}

// The common end of a run: tasks and the mode watch are stopped first and the flags cleared, then
// STANDBY is sent, so that a cancelled loop does not follow the STANDBY with another drive
// command. The device is a parameter because a failing run has to stop the board it began on, even
// if device_id_ has changed since. Enabling the controls again is left to the caller.
void ICPZEncoderCalibration::stop_everything(int device)
{
    running_task_.cancel();
    read_task_.cancel();
    end_calibration_watch();
    running_outer_ = running_inner_ = running_mech_align_ = running_angle_offset_ = false;
    emit run_changed();
    // The conditions run in order: without a connected link nothing is tried, and the log line
    // appears only when the send failed while the emergency stop holds. tool_link::send() is used
    // directly because send() would address device_id_ and write its own console lines.
    if (connection_ && connection_->connected() &&
        !tool_link::send(connection_, device, pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)})) &&
        sending_switch::emergency_stop_holds())
        log()->info("STANDBY not sent: the emergency stop holds the boards");
}

bool ICPZEncoderCalibration::tasks_active() const
{
    // The mode watch counts too: once the drive command is out the running task is finished, but
    // the board is still calibrating until the watch sees its mode change.
    return running_task_.active() || read_task_.active() || poll_busy_ || mode_watch_ != 0;
}

// ---- choices ----

QString ICPZEncoderCalibration::connection_name() const
{
    return connection_ ? connection_->name : QStringLiteral("NONE");
}

void ICPZEncoderCalibration::set_connection(const QString &name)
{
    set_connection(factory_kit::connection_named(name));
}

void ICPZEncoderCalibration::set_connection(CommConnection *connection)
{
    // Choosing the same connection again must not end a run or force a new read.
    if (connection == connection_)
        return;
    // The run is stopped while connection_ still names the old link, since its STANDBY has to go
    // to the board that is moving.
    if (any_run() || running_task_.active())
        stop_everything(device_id_);
    read_task_.cancel();
    connection_ = connection;
    // Presence starts again from absent, so the next answered poll on the new connection counts as
    // a change and reads the configuration.
    set_device_present(false);
    emit connection_changed();
    emit presence_changed();
}

bool ICPZEncoderCalibration::set_device_id(int id)
{
    // Both ends are allowed: 0 and 254 pass, 255 is refused. On a refusal the old id and its run
    // stay as they are, and the caller gets false.
    if (id < 0 || id > 254) {
        write(QStringLiteral("Device ID must be 0 to 254"), LineKind::Error);
        return false;
    }
    if (id == device_id_)
        return true;
    // A run belongs to its board: it ends there before the tool turns to another.
    if (any_run() || running_task_.active())
        stop_everything(device_id_);
    // What was read belongs to the old board: the read is dropped, the texts go back to
    // placeholders and the current comes from the table for the new id. Marking the device absent
    // makes the next answered poll read the new board's registers.
    read_task_.cancel();
    device_id_ = id;
    direction_.reset();
    clear_registers();
    take_current_from_table();
    set_device_present(false);
    emit settings_changed();
    return true;
}

void ICPZEncoderCalibration::set_calibration_type(int type)
{
    if (type != MORVIC_OUTER && type != MORVIC_INNER)
        return;
    if (type == calibration_type_)
        return;
    // read_packet() and write_packet() look at the chosen encoder on each call, so a change during
    // a run would send its remaining register traffic to the other encoder.
    if (any_run()) {
        write(QStringLiteral("Stop the running calibration before changing the encoder."), LineKind::Warning);
        return;
    }
    calibration_type_ = type;
    direction_.reset();
    clear_registers();
    // The table value replaces whatever was set on the slider.
    take_current_from_table();
    emit settings_changed();
    // An absent device needs no read here; its configuration is read when polling finds it.
    if (device_present_)
        get_all_parameters();
}

// Only the magnitude is replaced; current_direction_ keeps its sign. A device outside the table
// ends up with 0, which press_calibration() refuses for the outer calibration.
void ICPZEncoderCalibration::take_current_from_table()
{
    // Ids outside the table have no current: the operator sets one on the slider.
    current_value_ = table_current(device_id_).value_or(0.0);
    emit settings_changed();
}

bool ICPZEncoderCalibration::set_current_value(double value)
{
    // NaN and infinity are tested first, since a comparison with NaN is false and would let it
    // through. The limit itself is allowed.
    if (!std::isfinite(value) || std::abs(value) > CURRENT_MAX) {
        write(QStringLiteral("Current: a number of mA within ±%1").arg(CURRENT_MAX), LineKind::Error);
        return false;
    }
    // Sign and magnitude are kept apart and multiplied again when sent: -900 is stored as 900 with
    // direction -1. Zero counts as positive.
    current_direction_ = value < 0 ? -1.0 : 1.0;
    current_value_ = std::abs(value);
    emit settings_changed();
    return true;
}

bool ICPZEncoderCalibration::set_openloop_value(double value)
{
    // The same split as for the current: -0.2 is stored as 0.2 with direction -1, and the limits
    // -1 and 1 are allowed.
    if (!std::isfinite(value) || std::abs(value) > 1.0) {
        write(QStringLiteral("Open-loop value: a number within ±1"), LineKind::Error);
        return false;
    }
    openloop_direction_ = value < 0 ? -1.0 : 1.0;
    openloop_value_ = std::abs(value);
    emit settings_changed();
    return true;
}

int ICPZEncoderCalibration::read_packet() const
{
    return calibration_type_ == MORVIC_OUTER ? pid(PacketID::ICMU_READ_REGISTER) : pid(PacketID::ICMU_INNER_READ_REGISTER);
}

int ICPZEncoderCalibration::write_packet() const
{
    return calibration_type_ == MORVIC_OUTER ? pid(PacketID::ICMU_WRITE_REGISTER)
                                             : pid(PacketID::ICMU_INNER_WRITE_REGISTER);
}

// ---- sending ----

bool ICPZEncoderCalibration::send(int packet_id, const PacketValue &value)
{
    // False tells the caller that the packet did not go out. A missing connection and a held
    // emergency stop are also explained on the console; a failure inside tool_link::send() is
    // passed on only as the result.
    if (!connection_) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        return false;
    }
    if (sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("The emergency stop holds the boards: nothing sent"), LineKind::Warning);
        return false;
    }
    return tool_link::send(connection_, device_id_, packet_id, value);
}

void ICPZEncoderCalibration::send_mode(int mode)
{
    // The result is dropped here. Starts that must not go on without their mode, such as
    // calibration_drive() and angle_offset_btn(), call send() themselves and test it.
    send(pid(PacketID::MODE), PacketValue::ints({mode}));
}

void ICPZEncoderCalibration::set_controls_enabled(bool on)
{
    // Views are told only of a real change, so callers may repeat the same state freely.
    if (controls_enabled_ == on)
        return;
    controls_enabled_ = on;
    emit run_changed();
}

// ---- register access ----

QCoro::Task<PacketValue> ICPZEncoderCalibration::wait_for_packet(int device_id, int packet_id, milliseconds timeout,
                                                                 hc::CancellationToken token, tool_link::Accept accept)
{
    // The copy lives in the coroutine's own frame and can be read after the object is destroyed,
    // when alive_ itself no longer can.
    const auto alive = alive_;
    if (!connection_) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        throw TimeoutError("Connection is not set.");
    }
    const auto got = co_await tool_link::next_packet(connection_, device_id, packet_id, timeout, token, accept);
    // Tested before the missing reply is handled, because write() uses the object. Cancelled also
    // keeps callers from retrying on a destroyed object.
    if (!*alive)
        throw Cancelled{};
    // No reply in time becomes a console line and a TimeoutError with the same text, so callers
    // see a missing packet only as an exception.
    if (!got) {
        const QString text = QStringLiteral("Read Error: Did not receive data from (%1, %2) within %3 s")
                                 .arg(device_id)
                                 .arg(packet_id)
                                 .arg(seconds_text(timeout));
        write(text, LineKind::Error);
        throw TimeoutError(text.toStdString());
    }
    co_return *got;
}

// Reads one register by sending [address, 0] and waiting for a reply on the same packet id that
// names the address. The result is that [address, value] pair. A lost reply costs one attempt and
// leaves its own error line; when the attempts are used up a TimeoutError is thrown. The bank has
// to be selected beforehand, since the request carries no bank number.
QCoro::Task<std::array<int, 2>> ICPZEncoderCalibration::icpz_read(int device_id, int address,
                                                                  hc::CancellationToken token, milliseconds timeout,
                                                                  int attempts)
{
    const auto alive = alive_;
    if (!connection_) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        throw TimeoutError("Connection is not set.");
    }
    // Taken once, so all attempts of this read use the same encoder's packet.
    const int packet = read_packet();
    // A reply naming another register is not this read's answer.
    const tool_link::Accept accept = [address](const PacketValue &data) {
        const auto pair = register_pair(data);
        return pair && (*pair)[0] == address;
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        // A packet that cannot be sent ends the attempts at once instead of waiting for replies
        // that were never asked for.
        if (!tool_link::send(connection_, device_id, packet, PacketValue::ints({address, 0})))
            break;
        try {
            const PacketValue data = co_await wait_for_packet(device_id, packet, timeout, token, accept);
            // The accept filter has already turned away replies without a pair, so the pair is
            // present here.
            co_return *register_pair(data);
        } catch (const TimeoutError &) {
            if (!*alive)
                throw Cancelled{};
        }
    }
    write(QStringLiteral("Write Error: could not verify data"), LineKind::Error);
    throw TimeoutError(QStringLiteral("Unable to verify ICPZ register at address %1.").arg(address).toStdString());
}

// Writes one register and reads it back, after making sure that the board is in the wanted mode.
// There are three endings: the pair read back on success, nullopt when there is no connection or
// the mode is not confirmed, and a TimeoutError when the value could not be verified. Callers have
// to handle both kinds of failure.
QCoro::Task<std::optional<std::array<int, 2>>> ICPZEncoderCalibration::icpz_write(int device_id, int address,
                                                                                  int value,
                                                                                  hc::CancellationToken token,
                                                                                  int mode, int attempts)
{
    const auto alive = alive_;
    // The connection may be destroyed during a wait; the guarded pointer then turns null and is
    // tested again after the mode request.
    QPointer<CommConnection> c = connection_;
    if (!c) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        co_return std::nullopt;
    }
    bool in_mode = false;
    // in_mode becomes true only through a MODE reply from the board, not through a send. If the
    // first reply shows another mode, the mode is sent, the board gets time to settle and the
    // second round asks again. A board already in the right mode is sent nothing.
    for (int attempt = 0; attempt < 3 && !in_mode; ++attempt) {
        const RequestReply reply =
            co_await c->request(device_id, pid(PacketID::MODE), std::chrono::duration<double>(wait_timeout).count(), true);
        if (!*alive || token.cancelled())
            throw Cancelled{};
        if (!c)
            co_return std::nullopt;
        const auto now = tool_link::whole_numbers(reply.data);
        if (reply.status == RequestStatus::Reply && now && !now->empty() && (*now)[0] == mode) {
            in_mode = true;
            break;
        }
        if (!tool_link::send(c, device_id, pid(PacketID::MODE), PacketValue::ints({mode})))
            break;
        co_await tool_link::pause(settle, token);
    }
    if (!in_mode) {
        write(QStringLiteral("Unable to set device mode."), LineKind::Error);
        co_return std::nullopt;
    }
    const int packet = write_packet();
    // Each attempt sends the value again, so both a lost write and a lost or differing read-back
    // are followed by a new write while attempts remain. A send that fails ends the loop at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (!tool_link::send(c, device_id, packet, PacketValue::ints({address, value})))
            break;
        co_await tool_link::pause(settle, token);
        if (!*alive)
            throw Cancelled{};
        try {
            const std::array<int, 2> read = co_await icpz_read(device_id, address, token);
            // The bank select's answer is the caller's to judge; any other register must read back
            // what was sent.
            if (address == BANK_SELECT_ADD || read[1] == value)
                co_return read;
        } catch (const TimeoutError &) {
            if (!*alive)
                throw Cancelled{};
        }
    }
    write(QStringLiteral("Write Error: could not verify data"), LineKind::Error);
    throw TimeoutError(QStringLiteral("Unable to verify ICPZ register at address %1.").arg(address).toStdString());
}

// Selects a register bank and says whether the board confirmed it. A timeout becomes false, while
// Cancelled passes through to end the run. If answered is given, it receives the value read back,
// or nullopt when nothing came, so that the caller can print it: asking for bank 8 and reading 0
// gives false with 0 in answered. The pointer must stay valid over the wait.
QCoro::Task<bool> ICPZEncoderCalibration::select_bank(int bank, hc::CancellationToken token, std::optional<int> *answered)
{
    std::optional<std::array<int, 2>> got;
    try {
        got = co_await icpz_write(device_id_, BANK_SELECT_ADD, bank, token);
    } catch (const TimeoutError &) {
        got.reset();
    }
    if (answered)
        *answered = got ? std::optional<int>((*got)[1]) : std::nullopt;
    co_return got && (*got)[0] == BANK_SELECT_ADD && (*got)[1] == bank;
}

// ---- the configuration ----

void ICPZEncoderCalibration::clear_registers()
{
    // The dashes are padded to the same widths as the numbers that replace them, so the texts keep
    // their length for values that fit.
    fcs_text_ = QStringLiteral(" FCS: ") + QStringLiteral("-").rightJustified(10);
    fcl_text_ = QStringLiteral(" FCL: ") + QStringLiteral("-").rightJustified(10);
    cd_inv_text_ = QStringLiteral(" CD_INV: ") + QStringLiteral("-").rightJustified(10);
    sys_ovr_text_ = QStringLiteral(" SYS_OVR: ") + QStringLiteral("-").rightJustified(6);
    ai_s_sel_text_ = QStringLiteral(" AI_S_SEL: ") + QStringLiteral("-").rightJustified(6);
    ai_p_sel_text_ = QStringLiteral(" AI_P_SEL: ") + QStringLiteral("-").rightJustified(6);
    ai_scale_text_ = QStringLiteral(" AI_SCALE: ") + QStringLiteral("-").rightJustified(6);
    ai_phase_text_ = QStringLiteral(" AI_PHASE: ") + QStringLiteral("-").rightJustified(6);
    // This text is also a condition: flip_direction_btn() does nothing while it reads "check".
    // direction_ itself is reset by the callers that need it.
    direction_text_ = QStringLiteral("check");
    emit registers_changed();
}

void ICPZEncoderCalibration::get_all_parameters()
{
    // Asked before start(), because afterwards the question would be about the new read.
    const bool was_reading = read_task_.active();
    const Run run = read_task_.start();
    QPointer<ICPZEncoderCalibration> self(this);
    const auto alive = alive_;
    // The lambda takes its values as parameters and captures nothing: parameters are copied into
    // the coroutine's frame, while captures would vanish with the temporary lambda at the end of
    // this statement, long before the first wait is over.
    [](QPointer<ICPZEncoderCalibration> self, std::shared_ptr<bool> alive, Run run, bool was_reading) -> QCoro::Task<> {
        try {
            // A read in progress is let go first.
            if (was_reading)
                co_await tool_link::pause(restart_pause, run.token);
            if (!*alive)
                co_return;
            co_await self->read_all(run);
        } catch (const Cancelled &) {
            // A cancelled read does not enable the controls; that is left to whatever took its
            // place.
            co_return;
        } catch (const std::exception &e) {
            if (*alive)
                self->write(QStringLiteral("Reading the configuration failed: %1")
                                .arg(factory_kit::FactoryConsole::escape(QString::fromUtf8(e.what()))),
                            LineKind::Error);
        }
        // The controls come back only if no calibration has started since the read began.
        if (*alive) {
            self->read_task_.finished(run.id);
            if (!self->any_run())
                self->set_controls_enabled(true);
        }
    }(self, alive, run, was_reading);
}

// The steps must not overlap, because each selects a bank and then reads addresses that mean
// something only in that bank: address 3 is read in bank 8 for FCS and in bank 2 for the analog
// selection. A step that times out writes its error and the next one still runs; a cancellation
// ends them all.
QCoro::Task<> ICPZEncoderCalibration::read_all(Run run)
{
    set_controls_enabled(false);
    co_await read_system(run.token);
    co_await read_fcl_fcs(run.token);
    co_await read_analog_selection(run.token);
    co_await read_direction(run.token);
}

QCoro::Task<> ICPZEncoderCalibration::read_system(hc::CancellationToken token)
{
    const bool confirmed = co_await select_bank(0, token);
    if (!confirmed) {
        write(QStringLiteral("SYS_OVR/CD_INV could not select bank."), LineKind::Error);
        co_return;
    }
    try {
        const auto r = co_await icpz_read(device_id_, 7, token);
        // Both values share register 7: the upper four bits are SYS_OVR and bit 0 is CD_INV, so
        // 0x31 shows 3 and 1.
        sys_ovr_text_ = QStringLiteral(" SYS_OVR: ") + QString::number((r[1] >> 4) & 0xF).rightJustified(6);
        cd_inv_text_ = QStringLiteral(" CD_INV: ") + QString::number(r[1] & 1).rightJustified(10);
        emit registers_changed();
    } catch (const TimeoutError &e) {
        write(QStringLiteral("SYS_OVR/CD_INV read error. ") + QString::fromUtf8(e.what()), LineKind::Error);
    }
}

QCoro::Task<> ICPZEncoderCalibration::read_fcl_fcs(hc::CancellationToken token)
{
    const bool confirmed = co_await select_bank(8, token);
    if (!confirmed) {
        write(QStringLiteral("FCL/FSL could not set bank."), LineKind::Error);
        co_return;
    }
    try {
        // The four bytes are collected first and the texts set afterwards, so a timeout half way
        // leaves both old texts instead of a mix of old and new.
        std::array<int, 4> r{};
        for (int a = 0; a < 4; ++a)
        {
            const std::array<int, 2> got = co_await icpz_read(device_id_, a, token);
            r[size_t(a)] = got[1];
        }
        // The lower address holds the low byte: 0x10 in register 0 and 0x02 in register 1 give 2 *
        // 256 + 16 = 528. FCS is built the same way from registers 2 and 3.
        fcl_text_ = QStringLiteral(" FCL: ") + QString::number(r[1] * 256 + r[0]).rightJustified(10);
        fcs_text_ = QStringLiteral(" FCS: ") + QString::number(r[3] * 256 + r[2]).rightJustified(10);
        emit registers_changed();
    } catch (const TimeoutError &e) {
        write(QStringLiteral("FCL/FSL read error. ") + QString::fromUtf8(e.what()), LineKind::Error);
    }
}

QCoro::Task<> ICPZEncoderCalibration::read_analog_selection(hc::CancellationToken token)
{
    const bool confirmed = co_await select_bank(2, token);
    if (!confirmed) {
        write(QStringLiteral("AI_S_SEL/AI_P_SEL could not set bank."), LineKind::Error);
        co_return;
    }
    try {
        const auto r = co_await icpz_read(device_id_, 3, token);
        // One register holds both selections, AI_S_SEL in the upper and AI_P_SEL in the lower four
        // bits. The 0x77 that mech_align() writes there shows as 7 and 7.
        ai_s_sel_text_ = QStringLiteral(" AI_S_SEL: ") + QString::number((r[1] >> 4) & 0xF).rightJustified(6);
        ai_p_sel_text_ = QStringLiteral(" AI_P_SEL: ") + QString::number(r[1] & 0xF).rightJustified(6);
        emit registers_changed();
    } catch (const TimeoutError &e) {
        write(QStringLiteral("AI_S_SEL/AI_P_SEL read error. ") + QString::fromUtf8(e.what()), LineKind::Error);
    }
}

QCoro::Task<> ICPZEncoderCalibration::read_direction(hc::CancellationToken token)
{
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    // The direction is forgotten before the request, so a missing or unusable reply leaves "check"
    // and the flip stays blocked.
    direction_.reset();
    direction_text_ = QStringLiteral("check");
    if (c) {
        const RequestReply reply =
            co_await c->request(device_id_, PARAMETERS_PACKET, std::chrono::duration<double>(wait_timeout).count(), true);
        if (!*alive || token.cancelled())
            throw Cancelled{};
        const auto v = tool_link::whole_numbers(reply.data);
        // Only 1 and 2 count as directions, shown as minus and plus; another first value is
        // treated like no reply. At least two numbers are required although only the first is
        // used.
        if (reply.status == RequestStatus::Reply && v && v->size() >= 2 && ((*v)[0] == 1 || (*v)[0] == 2)) {
            direction_ = (*v)[0];
            direction_text_ = (*v)[0] == 2 ? QStringLiteral(" + ") : QStringLiteral(" - ");
        }
    }
    emit registers_changed();
}

// ---- presence ----

QString ICPZEncoderCalibration::connection_button_text() const
{
    return factory_kit::connection_text(connection_);
}

QColor ICPZEncoderCalibration::connection_button_colour() const
{
    return factory_kit::connection_colour(connection_);
}

void ICPZEncoderCalibration::set_device_present(bool present)
{
    // Only changes count, so a board that keeps answering is announced and read once and not on
    // each poll.
    if (present == device_present_)
        return;
    device_present_ = present;
    if (present) {
        write(QStringLiteral("Device %1 Connected").arg(device_id_), LineKind::Success);
        emit presence_changed();
        get_all_parameters();
        return;
    }
    direction_.reset();
    direction_text_ = QStringLiteral("check");
    emit registers_changed();
    emit presence_changed();
}

QCoro::Task<> ICPZEncoderCalibration::poll_pass()
{
    // The board's own calibration is only watched: the emergency stop ends the watch and the run.
    if (any_run() && sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("Emergency stop: calibration stopped"), LineKind::Error);
        stop_everything(device_id_);
        // stop_everything() leaves the controls as they were, so they are enabled here.
        set_controls_enabled(true);
        co_return;
    }
    // A pass is skipped while an earlier one still waits, and while a run or an action is busy, so
    // that its MODE requests do not mix with theirs.
    if (poll_busy_ || !open_ || any_run() || running_task_.active())
        co_return;
    poll_busy_ = true;
    const auto alive = alive_;
    // Token, connection and device are copied because they may all change during the waits; after
    // the loop the copies show whether the answer still matters.
    const hc::CancellationToken token = poll_token_;
    QPointer<CommConnection> c = connection_;
    const int device = device_id_;
    emit presence_changed();
    bool answered = false;
    // One lost reply does not count as a lost device: up to five requests are made, and the first
    // usable answer ends the loop.
    for (int attempt = 0; attempt < 5 && c && c->connected() && !answered; ++attempt) {
        const RequestReply reply =
            co_await c->request(device, pid(PacketID::MODE), std::chrono::duration<double>(wait_timeout).count(), true);
        if (!*alive)
            co_return;
        // Leaves the loop instead of returning, so that poll_busy_ is cleared below; left set, it
        // would block later passes.
        if (token.cancelled())
            break;
        answered = reply.status == RequestStatus::Reply && !reply.data.to_doubles().empty();
    }
    poll_busy_ = false;
    // An answer for a device or connection that is no longer chosen says nothing about the present
    // one and is dropped.
    if (token.cancelled() || device != device_id_ || c != connection_ || any_run())
        co_return;
    if (answered != device_present_) {
        // Written here and not in set_device_present(), so that choosing another id or connection
        // does not report a lost device.
        if (!answered)
            write(QStringLiteral("Lost device connection."), LineKind::Error);
        set_device_present(answered);
    }
}

// ---- actions ----

template <typename Body>
QCoro::Task<> ICPZEncoderCalibration::guarded(Run run, Body body, bool stop_on_failure)
{
    // The frame around each action: it runs the body, sorts out how it ended, and then releases
    // the task and the controls. With stop_on_failure a failed body also sends the board to
    // STANDBY; without it the mode is left as it is.
    const auto alive = alive_;
    QPointer<ICPZEncoderCalibration> self(this);
    // Remembered at the start, so a failure stops the board that the run began on.
    const int device = device_id_;
    bool failed = false;
    try {
        co_await body(run.token);
    } catch (const Cancelled &) {
    } catch (const TimeoutError &e) {
        failed = true;
        // A timeout goes to the log only. Cancelled is not a failure at all, since the code that
        // cancelled decides about STANDBY and the flags.
        log()->info("iC-PZ action ended: {}", e.what());
    } catch (const std::exception &e) {
        failed = true;
        if (*alive)
            self->write(QStringLiteral("Error: %1").arg(factory_kit::FactoryConsole::escape(QString::fromUtf8(e.what()))),
                        LineKind::Error);
    }
    if (!*alive)
        co_return;
    self->running_task_.finished(run.id);
    if (failed && stop_on_failure)
        self->stop_everything(device);
    // A body can end well while its calibration goes on: calibration_drive() returns after the
    // drive command with its flag still set, so the controls stay off until the mode watch clears
    // it.
    if (!self->any_run())
        self->set_controls_enabled(true);
}

void ICPZEncoderCalibration::outer_calibration_btn()
{
    press_calibration(true);
}

void ICPZEncoderCalibration::inner_calibration_btn()
{
    press_calibration(false);
}

void ICPZEncoderCalibration::end_calibration_watch()
{
    // The callback is removed from the connection and device it was registered with, which are
    // stored apart because the chosen ones may have changed. If that connection is gone there is
    // nothing to remove, and only the id is cleared; 0 means no watch.
    if (mode_watch_ && mode_watch_connection_)
        mode_watch_connection_->remove_packet_callback(mode_watch_device_, pid(PacketID::MODE), mode_watch_);
    mode_watch_ = 0;
}

void ICPZEncoderCalibration::press_calibration(bool outer)
{
    write(outer ? QStringLiteral("Starting outer calibration.") : QStringLiteral("Starting inner calibration."));
    set_controls_enabled(false);
    factory_kit::LinkHold::set_all_controls_off();
    // An alignment or angle run gives way.
    running_task_.cancel();
    read_task_.cancel();
    running_mech_align_ = running_angle_offset_ = false;
    // Either button stops either calibration: pressing inner while outer runs ends the outer one
    // and starts nothing.
    if (running_outer_ || running_inner_) {
        // The button is also the calibration's stop.
        stop_everything(device_id_);
        set_controls_enabled(true);
        return;
    }
    emit run_changed();
    if (!connection_ || !connection_->connected()) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        set_controls_enabled(true);
        return;
    }
    // Only the outer calibration is driven by a current; the inner one uses the open-loop value
    // and can start with a current of 0.
    if (outer && current_value_ <= 0) {
        write(QStringLiteral("No current for this device: set one on the slider first."), LineKind::Error);
        set_controls_enabled(true);
        return;
    }
    (outer ? running_outer_ : running_inner_) = true;
    emit run_changed();
    // The running flag has to be set by now, because guarded() starts the body at once. If the
    // MODE packet fails there, stop_everything() clears the flag; set afterwards, it would stay on
    // with nothing running.
    const Run run = running_task_.start();
    guarded(
        run, [this, outer](hc::CancellationToken token) { return calibration_drive({token, 0}, outer); }, true);
}

// Puts the board into its calibration mode, watches for the end of that mode, and sends the drive
// command after a delay. It returns while the board is still calibrating. A packet that cannot be
// sent is thrown as a TimeoutError, so that guarded() ends the run with STANDBY.
QCoro::Task<> ICPZEncoderCalibration::calibration_drive(Run run, bool outer)
{
    const int mode = outer ? MODE_OUTER : MODE_INNER;
    if (!send(pid(PacketID::MODE), PacketValue::ints({mode})))
        throw TimeoutError("MODE not sent");
    // The board ends its calibration mode by itself: its first MODE packet of another mode ends the
    // run here.
    end_calibration_watch();
    // Connection and device are stored with the watch, as end_calibration_watch() needs them to
    // find the callback again.
    mode_watch_connection_ = connection_;
    mode_watch_device_ = device_id_;
    QPointer<ICPZEncoderCalibration> self(this);
    mode_watch_ = connection_->add_packet_callback(device_id_, pid(PacketID::MODE),
                                                   [self](int, int, const PacketValue &data) {
                                                       if (!self)
                                                           return;
                                                       const auto v = tool_link::whole_numbers(data);
                                                       // Both calibration modes are passed over, so the
                                                       // board's report of the mode just set does not end
                                                       // the run. An empty or unreadable packet says
                                                       // nothing about the mode and is ignored too.
                                                       if (!v || v->empty() || (*v)[0] == MODE_INNER ||
                                                           (*v)[0] == MODE_OUTER)
                                                           return;
                                                       self->end_calibration_watch();
                                                       self->running_outer_ = self->running_inner_ = false;
                                                       self->write(QStringLiteral("Calibration mode ended (mode %1).")
                                                                       .arg((*v)[0]),
                                                                   LineKind::Success);
                                                       emit self->run_changed();
                                                       if (!self->any_run())
                                                           self->set_controls_enabled(true);
                                                   });
    // The drive command follows the mode only after this delay; a stop during the wait keeps it
    // from being sent.
    co_await tool_link::pause(drive_delay, run.token);
    // The stored sign is put back here: a current of 1000 with direction -1 goes out as -1000. The
    // value is read after the delay, so a change made meanwhile still counts.
    const bool sent = outer ? send(pid(PacketID::CURRENT), PacketValue::floats({float(current_value_ * current_direction_)}))
                            : send(pid(PacketID::OPENLOOP),
                                   PacketValue::floats({float(openloop_value_ * openloop_direction_)}));
    if (!sent)
        throw TimeoutError("drive not sent");
}

void ICPZEncoderCalibration::mech_align_btn()
{
    if (running_mech_align_) {
        // Cancelled before STANDBY is sent, so the loop cannot send another open-loop value after
        // it.
        running_task_.cancel();
        running_mech_align_ = false;
        emit run_changed();
        send_mode(int(Mode::STANDBY));
        write(QStringLiteral("Stopping Mech Align. Sending standby mode."));
        set_controls_enabled(true);
        return;
    }
    set_controls_enabled(false);
    factory_kit::LinkHold::set_all_controls_off();
    running_task_.cancel();
    read_task_.cancel();
    // Mech Align replaces a calibration in progress, and its watch must go too, or a later MODE
    // packet would report the end of a calibration that is no longer running.
    end_calibration_watch();
    running_outer_ = running_inner_ = running_angle_offset_ = false;
    // Set before guarded(), since align_loop() runs only while the flag is true.
    running_mech_align_ = true;
    emit run_changed();
    write(QStringLiteral("Initializing Mech Align."));
    const Run run = running_task_.start();
    guarded(
        run, [this, id = run.id](hc::CancellationToken token) { return mech_align({token, id}); }, true);
}

// Clears the static data in bank 1, proves that it is clear, enables the dynamic calibration in
// bank 2 and then stays in align_loop() until stopped. Each step relies on the bank selected
// before it, so the order matters. An unconfirmed step throws, and guarded() then sends STANDBY.
QCoro::Task<> ICPZEncoderCalibration::mech_align(Run run)
{
    const auto alive = alive_;
    const hc::CancellationToken token = run.token;
    std::optional<int> answered;
    const bool confirmed = co_await select_bank(1, token, &answered);
    if (!confirmed) {
        write(QStringLiteral("Failed to set bank. 0x%1 != 0x01").arg(answered ? hex2(*answered) : QStringLiteral("--")),
              LineKind::Error);
        throw TimeoutError("bank 1 not confirmed");
    }
    for (int address = 0; address < 12; ++address) {
        // The twelve writes go out without a check of their own; the pass below reads all of them
        // back and catches one that was lost.
        tool_link::send(connection_, device_id_, write_packet(), PacketValue::ints({address, 0}));
        co_await tool_link::pause(settle, token);
    }
    co_await tool_link::pause(settle, token);
    // Cleared only when every register reads back 0.
    for (int address = 0; address < 12; ++address) {
        const auto r = co_await icpz_read(device_id_, address, token);
        if (r[1] != 0) {
            write(QStringLiteral("Static calibration data not cleared: register %1 reads 0x%2.")
                      .arg(address)
                      .arg(hex2(r[1])),
                  LineKind::Error);
            throw TimeoutError("static calibration data not cleared");
        }
    }
    write(QStringLiteral("Static calibration data cleared."));
    const bool bank2 = co_await select_bank(2, token, &answered);
    if (!bank2) {
        write(QStringLiteral("Failed to set bank. 0x%1 != 0x02").arg(answered ? hex2(*answered) : QStringLiteral("--")),
              LineKind::Error);
        throw TimeoutError("bank 2 not confirmed");
    }
    // A null result means that there was no connection or the mode was not confirmed. A register
    // that does not read back 0x77 ends in a TimeoutError from icpz_write() instead.
    const auto enabled = co_await icpz_write(device_id_, 3, 0x77, token);
    if (!enabled)
        throw TimeoutError("dynamic calibration not enabled");
    co_await tool_link::pause(settle, token);
    write(QStringLiteral("Dynamic calibration enabled."));
    // Reads the register just written, so the shown selection is the board's answer and not the
    // value sent.
    co_await read_analog_selection(token);
    write(QStringLiteral("Starting Mech Align."));
    co_await align_loop(token);
    (void)alive;
}

QCoro::Task<> ICPZEncoderCalibration::align_loop(hc::CancellationToken token)
{
    // Set one second back so that the first pass writes its note at once.
    auto last_note = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    while (running_mech_align_) {
        end_on_emergency_stop();
        // Selected anew in each pass: the step before the loop left bank 2 active, and registers
        // 40 to 43 are wanted from bank 1.
        const bool confirmed = co_await select_bank(1, token);
        // Sent in each pass even if the bank was not confirmed, and built from the present
        // settings, so a change of the open-loop value takes effect on the next pass.
        send(pid(PacketID::OPENLOOP), PacketValue::floats({float(openloop_value_ * openloop_direction_)}));
        if (confirmed) {
            try {
                std::array<int, 4> r{};
                for (int a = 0; a < 4; ++a)
                {
                    const std::array<int, 2> got = co_await icpz_read(device_id_, 40 + a, token);
                    r[size_t(a)] = got[1];
                }
                // r[0] to r[3] hold registers 40 to 43, so the scale comes from 42 and 43 and the
                // phase from 40 and 41.
                const double scale = alignment_scale(r[2], r[3]);
                const double phase = alignment_phase(r[0], r[1]);
                if (!std::isfinite(scale) || !std::isfinite(phase)) {
                    ai_scale_text_ = QStringLiteral(" AI_SCALE: ") + QStringLiteral("-").rightJustified(6);
                    ai_phase_text_ = QStringLiteral(" AI_PHASE: ") + QStringLiteral("-").rightJustified(6);
                } else {
                    ai_scale_text_ = QStringLiteral(" AI_SCALE: ") + QString::number(scale, 'f', 3).rightJustified(6);
                    ai_phase_text_ = QStringLiteral(" AI_PHASE: ") + QString::number(phase, 'f', 3).rightJustified(6);
                }
                emit registers_changed();
            } catch (const TimeoutError &) {
                // A reading that did not come is skipped; the next pass tries again.
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Passes may come faster than this; the note is limited to one a second so that it does
        // not flood the console.
        if (now - last_note >= std::chrono::seconds(1)) {
            last_note = now;
            write(QStringLiteral("Mech Align. running."));
        }
        co_await tool_link::pause(align_period, token);
    }
}

// The emergency stop took the boards: the run ends here, and nothing it would send could undo
// the stop.
void ICPZEncoderCalibration::end_on_emergency_stop()
{
    if (!sending_switch::emergency_stop_holds())
        return;
    write(QStringLiteral("Emergency stop: calibration stopped"), LineKind::Error);
    // Thrown as a TimeoutError and not as Cancelled, because guarded() has to see a failure in
    // order to clear the flags through stop_everything().
    throw TimeoutError("emergency stop");
}

void ICPZEncoderCalibration::angle_offset_btn()
{
    // Tested before the stop branch too, so without a connected link a press neither starts nor
    // stops the run.
    if (!connection_ || !connection_->connected()) {
        write(QStringLiteral("Connection is not set."), LineKind::Error);
        return;
    }
    if (running_angle_offset_) {
        running_task_.cancel();
        running_angle_offset_ = false;
        emit run_changed();
        write(QStringLiteral("Stopping angle offset calibration."));
        send_mode(int(Mode::STANDBY));
        set_controls_enabled(true);
        return;
    }
    running_task_.cancel();
    read_task_.cancel();
    end_calibration_watch();
    running_outer_ = running_inner_ = running_mech_align_ = false;
    write(QStringLiteral("Starting angle offset calibration."));
    // The mode goes first, and the open-loop value is not sent if the mode could not be. Should
    // only the second fail, the board is already in CALIBRATE, which is why stop_everything() is
    // called.
    if (!send(pid(PacketID::MODE), PacketValue::ints({int(Mode::CALIBRATE)})) ||
        !send(pid(PacketID::OPENLOOP), PacketValue::floats({float(openloop_value_ * openloop_direction_)}))) {
        stop_everything(device_id_);
        return;
    }
    // Set only after both packets went out, but before guarded(), because angle_loop() tests it at
    // once.
    running_angle_offset_ = true;
    set_controls_enabled(false);
    emit run_changed();
    const Run run = running_task_.start();
    guarded(
        run, [this](hc::CancellationToken token) { return angle_loop(token); }, true);
}

QCoro::Task<> ICPZEncoderCalibration::angle_loop(hc::CancellationToken token)
{
    const auto alive = alive_;
    // The first reading is compared with 0, so 12.3456 is written as an error; the same value on
    // the next pass is a success. The kinds therefore show how far the reading has settled.
    double previous = 0.0;
    while (running_angle_offset_) {
        end_on_emergency_stop();
        QPointer<CommConnection> c = connection_;
        if (!c)
            throw TimeoutError("connection gone");
        const RequestReply reply = co_await c->request(device_id_, pid(PacketID::MOTOR_OFFSET_ANGLE),
                                                       std::chrono::duration<double>(wait_timeout).count(), true);
        if (!*alive || token.cancelled())
            throw Cancelled{};
        const std::vector<double> v = reply.data.to_doubles();
        // A missing or non-finite reading is skipped without a line, and previous keeps the last
        // good value for the next comparison.
        if (reply.status == RequestStatus::Reply && !v.empty() && std::isfinite(v[0])) {
            write(QStringLiteral("Angle offset: %1").arg(QString::number(v[0], 'f', 4)), angle_offset_kind(previous, v[0]));
            previous = v[0];
        }
        co_await tool_link::pause(angle_period, token);
    }
}

void ICPZEncoderCalibration::flip_direction_btn()
{
    // flip() reads direction_ without testing it, so the flip is offered only after a direction
    // has been read.
    if (!direction_ || direction_text_ == QStringLiteral("check") || !connection_)
        return;
    if (any_run()) {
        write(QStringLiteral("Stop the running calibration first."), LineKind::Warning);
        return;
    }
    // No running flag is set for this short action; the active task alone keeps poll_pass() away.
    // A failure does not send STANDBY.
    const Run run = running_task_.start();
    guarded(
        run, [this, id = run.id](hc::CancellationToken token) { return flip({token, id}); }, false);
}

QCoro::Task<> ICPZEncoderCalibration::flip(Run run)
{
    // Worked out before the first wait, as read_direction() resets direction_: 1 becomes 2 and 2
    // becomes 1.
    const int flipped = *direction_ == 1 ? 2 : 1;
    send_mode(int(Mode::FACTORY));
    co_await tool_link::pause(settle, run.token);
    send(PARAMETERS_PACKET, PacketValue::ints({flipped, 0}));
    if (calibration_type_ == MORVIC_INNER) {
        write(QStringLiteral("Inverting inner encoder direction..."));
        // Written in the error kind to stand out; nothing has failed.
        write(QStringLiteral("Re-run angle offset calibration."), LineKind::Error);
    } else {
        write(QStringLiteral("Inverting encoder direction..."));
    }
    // The board gets time to take the change before it is asked, and the shown direction then
    // comes from its reply.
    co_await tool_link::pause(settle, run.token);
    co_await read_direction(run.token);
}

void ICPZEncoderCalibration::zero_btn()
{
    if (!connection_) {
        write(QStringLiteral("Connection not set"));
        return;
    }
    if (any_run()) {
        write(QStringLiteral("Stop the running calibration first."), LineKind::Warning);
        return;
    }
    write(QStringLiteral("Zeroing encoder"));
    const Run run = running_task_.start();
    guarded(
        run, [this, id = run.id](hc::CancellationToken token) { return zero({token, id}); }, false);
}

QCoro::Task<> ICPZEncoderCalibration::zero(Run run)
{
    send_mode(int(Mode::FACTORY));
    co_await tool_link::pause(settle, run.token);
    // The same packet as in flip() with the roles changed: the first number is 0 instead of a
    // direction, and the second is 1 instead of 0. No reply is awaited.
    send(PARAMETERS_PACKET, PacketValue::ints({0, 1}));
}

void ICPZEncoderCalibration::do_save_config()
{
    // The angle offset run ends here; the board goes to FACTORY for the save.
    running_angle_offset_ = false;
    emit run_changed();
    // Polling would mix its MODE requests with the save; the Restart object in save() starts the
    // timer again.
    poll_timer_.stop();
    read_task_.cancel();
    const Run run = running_task_.start();
    guarded(
        run, [this, id = run.id](hc::CancellationToken token) { return save({token, id}); }, false);
}

QCoro::Task<> ICPZEncoderCalibration::save(Run run)
{
    const auto alive = alive_;
    QPointer<ICPZEncoderCalibration> self(this);
    const auto set_text = [this](const QString &text) {
        save_string_ = text;
        emit save_changed();
    };
    // The polling comes back on every way out.
    struct Restart {
        // A guarded pointer, since the frame may be unwound after the tool is destroyed. The timer
        // stays off if the tool was closed during the save.
        QPointer<ICPZEncoderCalibration> self;
        ~Restart()
        {
            if (self && self->open_)
                self->poll_timer_.start();
        }
    } restart{self};
    set_text(QStringLiteral("Saving..."));
    QPointer<CommConnection> c = connection_;
    if (!c) {
        set_text(QStringLiteral("Failed: No Connection"));
        co_return;
    }
    co_await tool_link::pause(settle, run.token);
    send_mode(int(Mode::FACTORY));
    co_await tool_link::pause(settle, run.token);
    if (!c)
        co_return;
    Device device(c, device_id_);
    CountedSave how;
    how.counter_timeout = 0.3;
    how.counter_attempts = 1;
    how.settle = std::chrono::milliseconds(200);
    how.readback_timeout = 0.3;
    how.readback_attempts = 15;
    how.override = false;
    const CountedSaveResult result = co_await counted_save(device, how, run.token);
    // set_text() writes to members, so a destroyed tool or a cancelled save leaves before the
    // result is shown.
    if (!*alive || run.token.cancelled())
        throw Cancelled{};
    switch (result.outcome) {
    case SaveOutcome::Saved: set_text(QStringLiteral("Saved")); break;
    case SaveOutcome::NoConnection: set_text(QStringLiteral("Failed: No Connection")); break;
    default: set_text(QStringLiteral("Failed")); break;
    }
}

// ---- the wrapper ----

ICPZEncoderCalibrationPanel::ICPZEncoderCalibrationPanel(QObject *parent)
    : FactoryModalTool([](QObject *owner) -> QObject * { return new ICPZEncoderCalibration(owner); },
                       Rebuild::AtEveryOpening, parent)
{
}

ICPZEncoderCalibration *ICPZEncoderCalibrationPanel::calibration_modal() const
{
    // Null when no tool is built or when it is of another type, so both callers test it.
    return qobject_cast<ICPZEncoderCalibration *>(modal());
}

void ICPZEncoderCalibrationPanel::before_open()
{
    // The hold is taken before the tool opens and released only after it has closed, so it also
    // covers the STANDBY that close() sends.
    link_hold_.take(HOLDER, {.autoconfig = true, .master_arms = true, .controls = true, .station_loop = false});
    if (ICPZEncoderCalibration *modal = calibration_modal())
        modal->open();
}

void ICPZEncoderCalibrationPanel::after_close()
{
    if (ICPZEncoderCalibration *modal = calibration_modal())
        modal->close();
    link_hold_.release();
}
