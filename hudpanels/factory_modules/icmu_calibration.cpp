/*
 * Runs iC-MU encoder calibrations on a worker thread and lets an operator watch, stop and store
 * them. A button press checks the conditions, start_worker hands the worker its settings and a
 * link, and the hooks post lines, stages and results back to the GUI thread, where a run ends in
 * kill_calibration_thread. Between runs, coroutines on the GUI thread poll presence, gains and
 * direction over the same connection, so running_calibration_ decides who may read it. A completed
 * run is remembered by device and type, and WRITE accepts that pair alone. The panel at the end
 * takes the link holds before opening and returns them after closing.
 */
#include "hudpanels/factory_modules/icmu_calibration.h"
#include "hudpanels/factory_modules/icmu_worker_link.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/counted_save.h"
#include "products/device.h"
#include "products/hs_product.h"

#include <QFileInfo>
#include <QLibrary>
#include <QPointF>
#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace {

using factory_kit::LineKind;

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory.icmu");
    return logger;
}

constexpr int pid(PacketID id)
{
    return static_cast<int>(id);
}

// One mode for each calibration type; start_worker picks it and passes it to the sequence, which
// runs on the worker.
constexpr int MODE_CALIBRATE_OVER_SERIAL = 31;
constexpr int MODE_CALIBRATE_INNER_OVER_SERIAL = 33;
constexpr int MODE_CALIBRATE_OUTER_OVER_SERIAL = 34;

// Square brackets are markup in the console, so literal ones are written as &bl; and &br;. The
// constructor reads this text as Latin-1, so a character outside that set would come out wrong.
const char *const CONSOLE_HEAD =
    "[b]iC-MU encoder calibration[/b]\n"
    "&bl;1&br; Choose the actuator's connection.\n"
    "&bl;2&br; Choose the device ID.\n"
    "&bl;3&br; Choose the joint type: \"CONT. ROTATE\" for joints that turn without end, \"LINEAR/BEND\" for "
    "constricted ones.\n"
    "&bl;4&br; Set the operating current or the open-loop magnitude.\n"
    "&bl;5&br; Choose the calibration mode; its parameters are then set automatically.\n"
    "&bl;6&br; A BLDC motor: calibrate its input shaft with \"Cal. Encoder\", its angle offset with \"Cal. angle "
    "offset\" and its output shaft with \"Cal. Encoder\". A DC motor (or master arm): its output shaft only. "
    "Power-cycle after each.\n"
    "&bl;7&br; Read the analog output, the nonius output and the angle-offset convergence.\n"
    "Note: WRITE stores the encoder parameters in the chip's EEPROM.\n"
    "Note: SAVE stores the angle offset in the actuator's flash.\n"
    "Console output";

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// The keys are what the display looks up in each entry, so renaming one here has to be matched
// there.
QVariantMap status_entry(const QString &text, const QColor &colour)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("colour"), colour}};
}

} // namespace

// Finds out which calibration library stands beside the bridge. The text goes to the console; the
// flag decides whether WRITE asks for a confirmation first.
CalibrationLibraryInfo calibration_library_info(const QString &bridge_path)
{
    // The bridge binds the interface library found beside it by name. The station's own model
    // says so through an export of its own; the chip maker's library has none.
    const QString folder = QFileInfo(bridge_path).absolutePath();
#if defined(Q_OS_WIN)
    const QString name = folder + QStringLiteral("/MU_3SL_interface_64.dll");
#else
    const QString name = folder + QStringLiteral("/libMU_3SL_interface_64.so");
#endif
    // Loaded by its full path, so another library of that name on the search path is not taken. A
    // QLibrary leaving scope does not unload what it loaded.
    QLibrary library(name);
    if (!library.load())
        return {QStringLiteral("Calibration library: MU_3SL_interface_64 (not found beside the bridge)"), false};
    using Describe = const char *(*)();
    // resolve gives null when the export is missing, so its mere presence marks the station's
    // model. The description it returns only fills in the text.
    if (auto describe = reinterpret_cast<Describe>(library.resolve("MU_stationModelDescription")))
        return {QStringLiteral("Calibration library: MU_3SL_interface_64, the station's own model (%1)")
                    .arg(QString::fromUtf8(describe())),
                true};
    return {QStringLiteral("Calibration library: MU_3SL_interface_64"), false};
}

// ---- ICMUEncoderCalibration ----

ICMUEncoderCalibration::ICMUEncoderCalibration(std::shared_ptr<const icmu::Phasefit> bridge,
                                               CalibrationLibraryInfo library, QObject *parent)
    : QObject(parent), bridge_(std::move(bridge)), library_(std::move(library)),
      console_(QString::fromLatin1(CONSOLE_HEAD)), openloop_field_colour_(factory_kit::inactive_colour())
{
    connect(&console_, &factory_kit::FactoryConsole::text_changed, this, &ICMUEncoderCalibration::console_changed);
    // Each console line also goes to standard output, flushed at once, so the record survives if
    // the program ends abruptly.
    connect(&console_, &factory_kit::FactoryConsole::line_written, this,
            [](const QString &line, LineKind) { std::cout << "ICMU Log: " << line.toStdString() << std::endl; });
    // The timers are only set up here. Polling starts after open, progress and error checks with a
    // run, and the angle timer with the angle offset.
    progress_timer_.setInterval(progress_period);
    connect(&progress_timer_, &QTimer::timeout, this, &ICMUEncoderCalibration::progress_tick);
    error_timer_.setInterval(progress_period);
    connect(&error_timer_, &QTimer::timeout, this, &ICMUEncoderCalibration::error_check);
    poll_timer_.setInterval(poll_period);
    // The coroutine starts at once and runs on after its task is dropped, so the lambda need not
    // keep it.
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_pass(); });
    angle_timer_.setInterval(angle_poll_period);
    connect(&angle_timer_, &QTimer::timeout, this, [this] { angle_poll(); });
    clear_status();
    // The first line names the library in use, as a warning when results would come from a model
    // and not from the chip maker's code.
    write(factory_kit::FactoryConsole::escape(library_.text),
          library_.station_model ? LineKind::Warning : LineKind::Plain);
}

ICMUEncoderCalibration::~ICMUEncoderCalibration()
{
    *alive_ = false;
    // The mark cleared above makes suspended coroutines return without touching this object. The
    // worker is joined as well, because its engine holds references to the bridge and the chip,
    // which die with this object.
    if (worker_) {
        worker_->kill();
        worker_->join();
    }
}

// The text is taken as markup, so callers escape anything that comes from outside, such as device
// values, typed text or exception messages.
void ICMUEncoderCalibration::write(const QString &line, LineKind kind)
{
    console_.write(line, kind);
}

void ICMUEncoderCalibration::clear_console()
{
    console_.set_head(QStringLiteral("Console output"));
    console_.clear();
}

// ---- open and close ----

void ICMUEncoderCalibration::open()
{
    // A second call does nothing, so the station loop is not taken twice for one release.
    if (open_)
        return;
    open_ = true;
    // The first layout picks the first real connection.
    if (!first_layout_done_) {
        // Done once per object: a later reopening keeps the operator's connection, and one chosen
        // before the first opening is kept too.
        first_layout_done_ = true;
        if (!connection_)
            set_connection(factory_kit::initial_connection());
    }
    write(QStringLiteral("Setting all controls to off"));
    factory_kit::LinkHold::set_all_controls_off();
    link_hold_.take_station_loop(ICMUEncoderCalibrationPanel::HOLDER);
    QPointer<ICMUEncoderCalibration> self(this);
    // The timer's first start is put off, and the tool may have been closed by then, so the open
    // mark is checked again.
    QTimer::singleShot(open_delay + poll_period, this, [self] {
        if (self && self->open_)
            self->poll_timer_.start();
    });
}

void ICMUEncoderCalibration::close()
{
    if (!open_)
        return;
    // Cleared before anything else, since poll_pass and the delayed timer starts look at it and
    // must not begin new work during the shutdown.
    open_ = false;
    // After a manual drive alone this sends no stop packets, because no run was marked. The
    // STANDBY sent by the panel's after_close covers that case.
    if (running_calibration_ || running_bldc_off_ || rotating_ || openlooping_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped);
    running_bldc_off_ = false;
    rotating_ = false;
    openlooping_ = false;
    angle_timer_.stop();
    poll_timer_.stop();
    link_hold_.release_station_loop();
    // A question left open is dropped, so a confirmation cannot carry over to the next opening.
    write_confirmation_pending_ = false;
    emit write_changed();
    emit run_changed();
}

// ---- choices ----

QStringList ICMUEncoderCalibration::connection_names() const
{
    return factory_kit::connection_names();
}

QString ICMUEncoderCalibration::connection_name() const
{
    return connection_ ? connection_->name : QStringLiteral("NONE");
}

void ICMUEncoderCalibration::set_connection(const QString &name)
{
    set_connection(factory_kit::connection_named(name));
}

void ICMUEncoderCalibration::set_connection(CommConnection *connection)
{
    if (connection == connection_)
        return;
    // The run is ended before the pointer changes, so its stop packets go to the connection on
    // which the device is being driven.
    if (running_calibration_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped, true);
    connection_ = connection;
    // Nothing is known about the device on the new link, so it counts as absent until a poll is
    // answered.
    device_present_ = false;
    presence_timeouts_ = 0;
    emit connection_changed();
    emit presence_changed();
}

bool ICMUEncoderCalibration::set_device_id(int id)
{
    // Ids 0 to 254 are accepted; 255 is refused, and the old id and any run are left alone.
    if (id < 0 || id > 254) {
        write(QStringLiteral("Device ID must be 0 to 254"), LineKind::Error);
        return false;
    }
    if (id == device_id_)
        return true;
    // A run belongs to one device: it ends, and the table forgets this chip's bytes.
    if (running_calibration_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped, true);
    running_bldc_off_ = false;
    angle_timer_.stop();
    device_id_ = id;
    chip_.table.forget_all();
    // WRITE needs a run completed on this very device, so changing the id withdraws it.
    completed_run_.reset();
    progress_ = 0;
    clear_status();
    set_device_present(false);
    presence_timeouts_ = 0;
    emit settings_changed();
    emit progress_changed();
    emit run_changed();
    emit write_changed();
    // Polls the new device at once. If a pass for the old id is still waiting this call returns,
    // and that pass discards its own answer because the id has changed.
    poll_pass();
    return true;
}

bool ICMUEncoderCalibration::set_device_id_text(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // A 0x prefix in either case selects base 16, so "0x2A" gives 42. Without it the text is
    // decimal, and "2A" is refused.
    const int id = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toInt(&ok, 16) : t.toInt(&ok, 10);
    if (!ok) {
        write(QStringLiteral("Device ID: \"%1\" is not a number").arg(factory_kit::FactoryConsole::escape(text)),
              LineKind::Error);
        return false;
    }
    return set_device_id(id);
}

void ICMUEncoderCalibration::set_device_type(int joint_type)
{
    // Any value other than LINEAR_BEND becomes CONT_ROTATE, so the field holds one of the two.
    const int type = joint_type == LINEAR_BEND ? LINEAR_BEND : CONT_ROTATE;
    if (type == joint_type_)
        return;
    joint_type_ = type;
    emit settings_changed();
}

void ICMUEncoderCalibration::set_calibration_type(int type)
{
    // The range check relies on the enum running from DC_MOTOR to BLDC_INNER. During a run the
    // type is fixed, because stopping uses it to choose the packet to zero.
    if (type < DC_MOTOR || type > BLDC_INNER || running_calibration_)
        return;
    calibration_type_ = type;
    // The packet set and the chip change: nothing read from the other chip is kept.
    chip_.table.forget_all();
    completed_run_.reset();
    // The defaults set how long one pass takes: 5000 samples at 5 ms are 25 s, 25000 at 2 ms are
    // 50 s and 15000 at 2 ms are 30 s. The input shaft keeps the old current fields, since it is
    // driven by the open-loop value.
    switch (type) {
    case DC_MOTOR:
        samples_ = 5000;
        sample_period_ = 5;
        master_periods_ = 16;
        // The default is also the ceiling: set_current_text refuses anything beyond current_max_,
        // so this type accepts ±250.
        current_max_ = current_value_ = 250;
        break;
    case BLDC_OUTER:
        samples_ = 25000;
        sample_period_ = 2;
        master_periods_ = 32;
        current_max_ = current_value_ = 1500;
        joint_type_ = CONT_ROTATE;
        break;
    case BLDC_INNER:
        samples_ = 15000;
        sample_period_ = 2;
        master_periods_ = 32;
        joint_type_ = CONT_ROTATE;
        break;
    }
    // The direction was read with the other type's parameter packet and says nothing about this
    // encoder.
    direction_.reset();
    direction_text_ = QStringLiteral("check");
    clear_status();
    emit settings_changed();
    emit plot_changed();
    emit write_changed();
}

bool ICMUEncoderCalibration::mpc_pole_pairs(int master_periods)
{
    // The configuration table decides which counts exist. The plot is cleared on success because
    // its scale depends on the count.
    if (!icmu::config_dict(master_periods)) {
        write(QStringLiteral("Master periods must be 16, 32, 64 or 128, not %1").arg(master_periods), LineKind::Error);
        return false;
    }
    master_periods_ = master_periods;
    clear_status();
    emit settings_changed();
    emit plot_changed();
    return true;
}

bool ICMUEncoderCalibration::set_iterations_text(const QString &text)
{
    const auto v = input_parsers::ranged_int(text, 1, 10);
    if (!v) {
        write(QStringLiteral("Iterations: a whole number 1 to 10"), LineKind::Error);
        return false;
    }
    iterations_ = *v;
    emit settings_changed();
    emit progress_changed();
    return true;
}

bool ICMUEncoderCalibration::set_samples_text(const QString &text)
{
    const auto v = input_parsers::ranged_int(text, 100, 65535);
    if (!v) {
        write(QStringLiteral("Samples: a whole number 100 to 65535"), LineKind::Error);
        return false;
    }
    samples_ = *v;
    emit settings_changed();
    return true;
}

bool ICMUEncoderCalibration::set_sample_period_text(const QString &text)
{
    const auto v = input_parsers::ranged_int(text, 1, 100);
    if (!v) {
        write(QStringLiteral("Sample period: a whole number of milliseconds 1 to 100"), LineKind::Error);
        return false;
    }
    sample_period_ = *v;
    emit settings_changed();
    return true;
}

// The sign and the size are kept apart: "-200" stores direction -1 and value 200. start_worker and
// rotate_joint multiply them together again. A refused entry changes nothing.
bool ICMUEncoderCalibration::set_current_text(const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    if (!v || std::abs(*v) > current_max_) {
        write(QStringLiteral("Current: a number of mA within ±%1").arg(current_max_), LineKind::Error);
        return false;
    }
    current_direction_ = *v < 0 ? -1.0 : 1.0;
    current_value_ = std::abs(*v);
    emit settings_changed();
    return true;
}

bool ICMUEncoderCalibration::set_openloop_text(const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    if (!v || std::abs(*v) > 1.0) {
        write(QStringLiteral("Open-loop value: a number within ±1"), LineKind::Error);
        return false;
    }
    openloop_direction_ = *v < 0 ? -1.0 : 1.0;
    openloop_value_ = std::abs(*v);
    emit settings_changed();
    return true;
}

// Judges the magnitude for the manual drive, whose sign is dropped. 0.6 is accepted but shown in
// the warning colour; 1.2 is refused with a half-transparent error colour and the previous
// magnitude stays.
bool ICMUEncoderCalibration::filter_openloop_magnitude(const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    if (!v || std::abs(*v) > 1.0) {
        QColor refused = factory_kit::error_colour();
        refused.setAlphaF(0.5f);
        openloop_field_colour_ = refused;
        emit settings_changed();
        // An out-of-range number shows by colour alone; only text that is no number also writes a
        // line.
        if (!v)
            write(QStringLiteral("Open-loop magnitude: not a number"), LineKind::Error);
        return false;
    }
    openloop_magnitude_ = std::abs(*v);
    openloop_field_colour_ = openloop_magnitude_ <= 0.5 ? factory_kit::inactive_colour() : factory_kit::warning_colour();
    emit settings_changed();
    return true;
}

// ---- runs ----

icmu::PacketSet ICMUEncoderCalibration::packet_set() const
{
    // DC motors share the outer packets with the BLDC output shaft; the input shaft alone has a
    // set of its own.
    return calibration_type_ == BLDC_INNER ? icmu::INNER_PACKETS : icmu::OUTER_PACKETS;
}

int ICMUEncoderCalibration::parameters_packet() const
{
    return packet_set().parameters;
}

int ICMUEncoderCalibration::read_packet() const
{
    return packet_set().read;
}

// Each button passes its own running flag by reference, so press_calibration can tell a stop from
// a start for that button.
void ICMUEncoderCalibration::dc_motor_calibration_btn()
{
    press_calibration(DC_MOTOR, running_dc_);
}

void ICMUEncoderCalibration::bldc_outer_calibration_btn()
{
    press_calibration(BLDC_OUTER, running_bldc_out_);
}

void ICMUEncoderCalibration::bldc_inner_calibration_btn()
{
    press_calibration(BLDC_INNER, running_bldc_in_);
}

void ICMUEncoderCalibration::press_calibration(CalibrationType type, bool &running_flag)
{
    if (running_flag) {
        // The button acts as its stop.
        if (type != BLDC_OUTER)
            send_override(pid(PacketID::OPENLOOP), PacketValue::floats({0.0f}));
        // kill_calibration_thread sends a zero drive and STANDBY again after it has told the
        // worker to stop, so these packets are not the last word on the drive.
        send_mode(int(Mode::STANDBY));
        stop_calibration_ = true;
        kill_calibration_thread(EndKind::Stopped, true);
        return;
    }
    if (running_calibration_) {
        write(QStringLiteral("A calibration is running: stop it first"), LineKind::Warning);
        return;
    }
    // Checked before set_calibration_type, which would change the joint type to CONT_ROTATE. The
    // operator gets a refusal, not a silent change.
    if (type == BLDC_INNER && joint_type_ == LINEAR_BEND) {
        write(QStringLiteral("Linear/Bend is not a valid joint type for BLDC (input)"), LineKind::Error);
        return;
    }
    if (!factory_kit::factory_mode_on()) {
        write(QStringLiteral("Calibration refused: factory mode is off"), LineKind::Error);
        return;
    }
    // A type chosen anew takes its defaults; the same type keeps what the operator set.
    if (type != calibration_type_)
        set_calibration_type(type);
    running_flag = true;
    emit run_changed();
    calibration_startup(type);
}

void ICMUEncoderCalibration::calibration_startup(CalibrationType type)
{
    if (!connection_ || !connection_->connected()) {
        write(QStringLiteral("Calibration failed to start. No connection selected."), LineKind::Error);
        return;
    }
    if (!device_present_) {
        write(QStringLiteral("Calibration failed to start. Device not connected."), LineKind::Error);
        return;
    }
    write(QStringLiteral("Starting calibration thread ..."));
    // The packet numbers are held by the class and not by a register object, so they have to be
    // set before the worker touches its first register.
    icmu::ICMU50RegisterValue::set_packets(packet_set());
    // Each run reads its chip afresh: no byte of another chip or an older run is written back.
    chip_.table.forget_all();
    // Marked before the worker starts: from here poll_pass leaves the link to it.
    running_calibration_ = true;
    stop_calibration_ = false;
    calibrate_stage_ = 0;
    progress_ = 0;
    // Withdraws WRITE for the length of the run. Should the run fail, the older result does not
    // come back.
    completed_run_.reset();
    calibration_.reset();
    relative_adjustments_.clear();
    margin_max_text_ = margin_min_text_ = QString();
    plot_error_.clear();
    plot_margin_.clear();
    emit status_changed();
    emit plot_changed();
    emit run_changed();
    emit progress_changed();
    emit write_changed();
    // Without this the first tick would count all the time since the previous run as progress.
    last_tick_ = std::chrono::steady_clock::now();
    progress_timer_.start();
    error_timer_.start();
    start_worker(type);
}

// Copies the choices into one settings object, so edits made during a run reach the next run and
// not this one. The input shaft gets an open-loop magnitude, the other types a current.
void ICMUEncoderCalibration::start_worker(CalibrationType type)
{
    icmu::CalibrationSettings s;
    s.device_id = device_id_;
    s.joint_type = joint_type_ == LINEAR_BEND ? icmu::JointType::Linear : icmu::JointType::Rotate;
    s.samples = samples_;
    s.period_ms = sample_period_;
    s.master_periods = master_periods_;
    int mode = MODE_CALIBRATE_OVER_SERIAL;
    if (type == BLDC_INNER) {
        s.openloop_magnitude = openloop_direction_ * openloop_value_;
        mode = MODE_CALIBRATE_INNER_OVER_SERIAL;
    } else {
        s.current_ma = current_direction_ * current_value_;
        mode = type == BLDC_OUTER ? MODE_CALIBRATE_OUTER_OVER_SERIAL : MODE_CALIBRATE_OVER_SERIAL;
    }
    // The old worker is joined before its link is replaced further down, because its functions
    // hold a plain pointer to that link.
    if (worker_) {
        worker_->kill();
        worker_->join();
    }
    auto link = std::make_unique<IcmuWorkerLink>(this, connection_, [this](const QString &line) {
        write(factory_kit::FactoryConsole::escape(line));
    });
    calibration_ = std::make_shared<icmu::IcmuCalibration>(*link, *bridge_, chip_, s,
                                                           icmu::IcmuCalibration::default_log_folder());
    // Shared by the run and end functions. It stays empty if the sequence is killed or throws, and
    // an empty outcome is later taken as Failed.
    auto outcome = std::make_shared<std::optional<icmu::SequenceEnd>>();
    const int iterations = iterations_;
    IcmuWorkerLink *l = link.get();
    // A share of its own keeps the engine alive on the worker even when the GUI side resets
    // calibration_.
    auto engine = calibration_;
    QPointer<ICMUEncoderCalibration> self(this);
    worker_ = std::make_unique<ThreadWithKill>(
        [l, engine, mode, iterations, outcome, self](const ThreadWithKill::Context &context) {
            l->bind(&context, l->token());
            icmu::SequenceHooks hooks;
            // The hooks are called on the worker, so each one posts its work to the GUI thread and
            // checks there that the tool still exists. The cast between the two kinds needs both
            // enums to keep the same order.
            hooks.line = [l, self](const std::string &text, icmu::SequenceHooks::Kind kind) {
                l->on_gui([self, text = QString::fromStdString(text), kind] {
                    if (self)
                        self->write(factory_kit::FactoryConsole::escape(text), LineKind(int(kind)));
                });
            };
            hooks.stage = [l, self](int stage) {
                l->on_gui([self, stage] {
                    if (!self)
                        return;
                    self->calibrate_stage_ = stage;
                    emit self->progress_changed();
                });
            };
            hooks.relative = [l, self](const std::array<double, 4> &m, const std::array<double, 4> &n) {
                l->on_gui([self, m, n] {
                    if (self)
                        self->show_relative_adjustments(m, n);
                });
            };
            *outcome = icmu::run_calibration_sequence(*engine, *l, mode, iterations, hooks);
        },
        [self, l, outcome](const ThreadWithKill::End &end) {
            // On the worker, while its link still lives; ignored once the run was stopped.
            l->on_gui([self, outcome, end] {
                if (self)
                    self->on_worker_end(end, outcome->value_or(icmu::SequenceEnd::Failed),
                                        *outcome == icmu::SequenceEnd::Complete);
            });
        });
    // The worker binds its link before its first step.
    link->bind(nullptr, worker_->token());
    // The tool owns the link before the worker starts; it has to outlive the thread that uses it.
    worker_link_ = std::move(link);
    worker_->start();
}

// Builds eight entries, the master track first and then the nonius. The arrays must stay in the
// order gain, sine, cosine, phase, as names and units are matched to them by position.
void ICMUEncoderCalibration::show_relative_adjustments(const std::array<double, 4> &m, const std::array<double, 4> &n)
{
    static const char *const master[] = {" M. Cos Gain LSB: ", " M. Sin LSB: ", " M. Cos LSB: ", " M. Phase LSB: "};
    static const char *const nonius[] = {" N. Cos Gain LSB: ", " N. sin LSB: ", " N. Cos LSB: ", " N. Phase LSB: "};
    static const char *const units[] = {"", " mV", " mV", "°"};
    // Emptied first, so a later iteration replaces the figures of the one before and the list does
    // not grow.
    relative_adjustments_.clear();
    for (const auto &[names, values] : {std::pair(master, m), std::pair(nonius, n)})
        for (size_t i = 0; i < 4; ++i)
            relative_adjustments_.append(status_entry(QString::fromLatin1(names[i]) + fixed(values[i], 2) +
                                                          QString::fromUtf8(units[i]),
                                                      relative_colour(values[i])));
    emit status_changed();
}

void ICMUEncoderCalibration::on_worker_end(const ThreadWithKill::End &end, icmu::SequenceEnd sequence_end,
                                           bool completed)
{
    // An exception comes first: its message is the best account of the end, and no outcome was
    // stored.
    if (end.failure) {
        write(QStringLiteral("Calibration failed: %1").arg(factory_kit::FactoryConsole::escape(QString::fromStdString(*end.failure))),
              LineKind::Error);
        kill_calibration_thread(EndKind::Failed);
        return;
    }
    if (completed) {
        // The pair that can_write compares with the current choice; changing either one later
        // withdraws WRITE.
        completed_run_ = std::pair(device_id_, calibration_type_);
        QPointer<ICMUEncoderCalibration> self(this);
        // The plot is put off, and the engine it reads stays in calibration_ after the run.
        QTimer::singleShot(plot_delay, this, [self] {
            if (self)
                self->show_plot();
        });
        kill_calibration_thread(EndKind::Completed);
        emit write_changed();
        return;
    }
    // error_check writes the chip's own message and ends the run itself. It also runs on a timer,
    // and it clears the error once handled, so one error is not reported twice.
    if (sequence_end == icmu::SequenceEnd::Failed && calibration_ && calibration_->encoder_error()) {
        error_check();
        return;
    }
    // What remains is a run that ended without an error of its own. The mark makes the stop
    // packets go out even if the run is no longer flagged.
    stop_calibration_ = true;
    kill_calibration_thread(EndKind::Failed, true);
}

// The common end of a run, also used when the device, the connection or the panel goes away. It
// asks the worker to stop but does not wait, so the GUI is not held up; the join comes with the
// next start or in the destructor.
void ICMUEncoderCalibration::kill_calibration_thread(EndKind kind, bool stop_warning)
{
    if (stop_warning)
        write(QStringLiteral("Calibration process has been stopped. Note: device will continue to stream until all "
                             "samples have been sent."),
              LineKind::Warning);
    for (HSProduct *product : HSProduct::instances())
        product->reset_heartbeat_array();
    // Read before the next line clears it, as it decides below whether the device must be stopped.
    const bool was_running = running_calibration_;
    set_run_flags_off();
    progress_timer_.stop();
    if (worker_ && worker_->is_alive())
        worker_->kill();
    // A completed run needs no stop packets here. Any other end sends them if a run was marked or
    // the caller had asked for the stop.
    if (kind != EndKind::Completed && (was_running || stop_calibration_))
        send_end_of_run_stop();
    stop_calibration_ = false;
    // 10000 is the full scale, so the bar ends full whatever the outcome.
    progress_ = 10000;
    emit progress_changed();
}

// The three button flags and the common one go together, since only one calibration can run at a
// time.
void ICMUEncoderCalibration::set_run_flags_off()
{
    running_calibration_ = running_dc_ = running_bldc_out_ = running_bldc_in_ = false;
    emit run_changed();
}

// Takes the drive away before changing the mode. The packet to zero follows the type: open loop
// for the input shaft, current for the others. Under an emergency stop nothing is sent.
void ICMUEncoderCalibration::send_end_of_run_stop()
{
    if (!connection_ || sending_switch::emergency_stop_holds())
        return;
    const bool openloop = calibration_type_ == BLDC_INNER;
    connection_->send(device_id_, pid(openloop ? PacketID::OPENLOOP : PacketID::CURRENT), PacketValue::floats({0.0f}),
                      false, false, true);
    connection_->send(device_id_, pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)}), false, false, true);
    push_out();
}

void ICMUEncoderCalibration::progress_tick()
{
    // The emergency stop holds the boards: the run ends, and nothing it sends could undo that.
    if (sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("Emergency stop: calibration stopped"), LineKind::Error);
        kill_calibration_thread(EndKind::Stopped);
        return;
    }
    // Uses the time that really passed and not the timer's interval, so late ticks do not slow the
    // bar down.
    const auto now = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(now - last_tick_).count();
    last_tick_ = now;
    const double S = expected_seconds(iterations_, samples_, sample_period_, joint_type_ == LINEAR_BEND);
    // The step is the elapsed share of the estimate: with 200 s expected, half a second adds 25 of
    // 10000. The bar waits at full when a run takes longer.
    progress_ = std::min(10000.0, progress_ + 10000.0 * dt / S);
    emit progress_changed();
}

// For 2 iterations of 5000 samples at 5 ms, one pass is 25 s and six passes are 150 s; with 8 s
// and 6 s times 3 added this gives 176 s. A linear joint takes one more pass per iteration, 226 s
// in all. The period must not be zero, which set_sample_period_text ensures.
double ICMUEncoderCalibration::expected_seconds(int iterations, int samples, int period_ms, bool linear)
{
    const double per_second = 1000.0 / period_ms;
    double S = 8.0 + (2.0 * iterations + 2.0) * samples / per_second + 6.0 * (iterations + 1);
    if (linear)
        S += iterations * samples / per_second;
    return S;
}

void ICMUEncoderCalibration::error_check()
{
    if (!calibration_ || !calibration_->encoder_error())
        return;
    // Copied before the error is cleared below, which would take the text with it.
    const std::string text = calibration_->encoder_error_str();
    write(text.empty() ? QStringLiteral("Encoder error! Stopping calibration")
                       : factory_kit::FactoryConsole::escape(QString::fromStdString(text)),
          LineKind::Error);
    calibration_->clear_encoder_error();
    calibration_->clear_encoder_error_str();
    stop_calibration_ = true;
    kill_calibration_thread(EndKind::Failed);
}

// ---- status displays ----

void ICMUEncoderCalibration::clear_status()
{
    // Leaves captions without figures and drops the curves. Callers use it when the device, the
    // type or the master periods change, so readings of the former choice are not taken for the
    // new one.
    relative_adjustments_.clear();
    master_gain_text_ = QStringLiteral(" Master gain: ");
    nonius_gain_text_ = QStringLiteral(" Nonius gain: ");
    master_gain_colour_ = nonius_gain_colour_ = factory_kit::inactive_colour();
    margin_max_text_ = QStringLiteral(" N. Max: ");
    margin_min_text_ = QStringLiteral(" N. Min: ");
    margin_max_colour_ = margin_min_colour_ = factory_kit::inactive_colour();
    margin_curve_colour_ = factory_kit::inactive_colour();
    plot_error_.clear();
    plot_margin_.clear();
    emit status_changed();
    emit plot_changed();
}

// Bits 3 and 4 pick the coarse factor and bits 0 to 2 the fine step; higher bits are ignored. Byte
// 12 has coarse 1 and fine 4: 7.8 times the square root of 20, about 34.9.
double ICMUEncoderCalibration::gain_of(int byte)
{
    static constexpr double coarse_factor[] = {4.4, 7.8, 12.4, 20.7};
    const int coarse = (byte >> 3) & 3;
    const int fine = byte & 7;
    return coarse_factor[coarse] * std::exp(std::log(20.0) / 8.0 * fine);
}

QColor ICMUEncoderCalibration::gain_colour(double gain)
{
    // The error limits lie outside the warning limits, so they have to be tested first. 60 to 200
    // is good, and 34.9 falls into the warning band.
    if (gain > 250 || gain < 30)
        return factory_kit::error_colour();
    if (gain > 200 || gain < 60)
        return factory_kit::warning_colour();
    return factory_kit::good_colour();
}

// Judged by size, whatever the sign: below 2 is good, from 2 to below 4 a warning, and 4 or more
// an error. A value that is not a number fails both comparisons and shows as an error.
QColor ICMUEncoderCalibration::relative_colour(double value)
{
    if (std::abs(value) < 2)
        return factory_kit::good_colour();
    if (std::abs(value) < 4)
        return factory_kit::warning_colour();
    return factory_kit::error_colour();
}

// Here smaller is better: below 60 is good, 60 to 90 a warning, above 90 an error.
QColor ICMUEncoderCalibration::margin_colour(double percent)
{
    if (percent > 90)
        return factory_kit::error_colour();
    if (percent < 60)
        return factory_kit::good_colour();
    return factory_kit::warning_colour();
}

std::vector<int32_t> ICMUEncoderCalibration::thinned(const std::vector<int32_t> &curve)
{
    if (curve.size() <= size_t(PLOT_POINTS))
        return curve;
    // At least 1, because shorter curves have already returned. The division rounds down, so the
    // loop also needs the limit on the output size to stay within PLOT_POINTS.
    const size_t k = curve.size() / size_t(PLOT_POINTS);
    std::vector<int32_t> out;
    for (size_t i = 0; i < curve.size() && out.size() < size_t(PLOT_POINTS); i += k)
        out.push_back(curve[i]);
    return out;
}

int ICMUEncoderCalibration::plot_x_max() const
{
    // Without a curve the axis still gets a width, so the limit lines can be drawn.
    return plot_error_.empty() ? 1000 : int(plot_error_.size());
}

void ICMUEncoderCalibration::show_plot()
{
    if (!calibration_)
        return;
    plot_error_ = thinned(calibration_->nonius_phase_error());
    plot_margin_ = thinned(calibration_->nonius_phase_margin());
    const double scale = icmu::track_error_scale(master_periods_);
    if (!plot_margin_.empty()) {
        const auto [lo, hi] = std::minmax_element(plot_margin_.begin(), plot_margin_.end());
        // Each extreme is given as a share of its own limit. A highest point at half the scale
        // gives 50 percent; a lowest at -0.7 of it gives 70 percent, since dividing by the
        // negative limit makes it positive.
        const double max_pct = *hi / scale * 100.0;
        const double min_pct = *lo / -scale * 100.0;
        margin_max_text_ = QStringLiteral(" N. Max: ") + fixed(max_pct, 1) + QLatin1Char('%');
        margin_min_text_ = QStringLiteral(" N. Min: ") + fixed(min_pct, 1) + QLatin1Char('%');
        margin_max_colour_ = margin_colour(max_pct);
        margin_min_colour_ = margin_colour(min_pct);
        // The curve takes the worse of the two sides: one side above 90 is enough for error, while
        // good needs both below 60.
        margin_curve_colour_ = (max_pct > 90 || min_pct > 90)  ? factory_kit::error_colour()
                               : (max_pct < 60 && min_pct < 60) ? factory_kit::good_colour()
                                                                : factory_kit::warning_colour();
    }
    emit plot_changed();
}

// Series 0 and 1 are the upper and lower limits, 2 the zero line, 3 the error and 4 the margin.
// Another number, or an object that is no XY series, leaves everything as it was.
void ICMUEncoderCalibration::fill_series(QObject *series, int which) const
{
    auto *xy = qobject_cast<QXYSeries *>(series);
    if (!xy)
        return;
    const double scale = icmu::track_error_scale(master_periods_);
    const double x_max = plot_x_max();
    QList<QPointF> points;
    switch (which) {
    case 0: points = {{0, scale}, {x_max, scale}}; break;
    case 1: points = {{0, -scale}, {x_max, -scale}}; break;
    case 2: points = {{0, 0}, {x_max, 0}}; break;
    case 3:
    case 4: {
        const auto &curve = which == 3 ? plot_error_ : plot_margin_;
        points.reserve(qsizetype(curve.size()));
        for (size_t i = 0; i < curve.size(); ++i)
            points.append(QPointF(double(i), curve[i]));
        break;
    }
    default: return;
    }
    // Replaces all points in one call, which is much faster for the chart than changing them one
    // by one.
    xy->replace(points);
}

// ---- presence, gains, direction ----

QString ICMUEncoderCalibration::connection_button_text() const
{
    return factory_kit::connection_text(connection_);
}

QColor ICMUEncoderCalibration::connection_button_colour() const
{
    return factory_kit::connection_colour(connection_);
}

void ICMUEncoderCalibration::set_device_present(bool present)
{
    if (present == device_present_)
        return;
    device_present_ = present;
    // A device that has just appeared may be another board or have been changed meanwhile, so its
    // direction has to be read again.
    if (present) {
        direction_.reset();
        direction_text_ = QStringLiteral("check");
        emit status_changed();
    }
    emit presence_changed();
}

// One pass asks for presence, then the two gains, then the direction. The object can be destroyed
// during each wait, so the shared alive mark is tested before any member is used again.
QCoro::Task<> ICMUEncoderCalibration::poll_pass()
{
    // The worker is the only reader of the link while a run is marked.
    if (poll_busy_ || !open_ || running_calibration_ || running_bldc_off_ || saving_)
        co_return;
    // Set before the first wait, so timer ticks that arrive meanwhile return at once and passes do
    // not overlap.
    poll_busy_ = true;
    const auto alive = alive_;
    QPointer<ICMUEncoderCalibration> self(this);
    // The pass works with the connection and id it started with, and compares them with the
    // current ones after the wait.
    QPointer<CommConnection> c = connection_;
    const int device = device_id_;
    emit presence_changed();
    bool answered = false;
    if (c && c->connected()) {
        const RequestReply reply = co_await c->request(device, pid(PacketID::MODE),
                                                       std::chrono::duration<double>(presence_timeout).count(), true);
        if (!*alive)
            co_return;
        answered = reply.status == RequestStatus::Reply;
    }
    // The choice changed during the wait, so this answer says nothing about the new device. The
    // busy mark is released so that the next pass can start.
    if (device != device_id_ || c != connection_) {
        poll_busy_ = false;
        co_return;
    }
    // One answer makes the device present, but it takes ABSENT_AFTER_TIMEOUTS misses in a row to
    // make it absent, so a single lost packet does not. A closed connection counts as a miss.
    if (answered) {
        presence_timeouts_ = 0;
        set_device_present(true);
    } else if (++presence_timeouts_ >= ABSENT_AFTER_TIMEOUTS) {
        set_device_present(false);
    }
    // The run mark is tested again because a calibration may have started while the presence
    // request was waiting.
    if (device_present_ && !running_calibration_ && c) {
        const int read = read_packet();
        const auto master = co_await icmu::ICMU50RegisterValue::static_read(ConnectionManager::instance(), c, device,
                                                                           43, read);
        if (!*alive)
            co_return;
        const auto nonius = co_await icmu::ICMU50RegisterValue::static_read(ConnectionManager::instance(), c, device,
                                                                           47, read);
        if (!*alive)
            co_return;
        // Both gains are needed, and neither may be negative; otherwise the earlier texts stay.
        // The id is compared once more since two further waits have passed.
        if (master && nonius && *master >= 0 && *nonius >= 0 && device == device_id_) {
            const double gm = gain_of(*master), gn = gain_of(*nonius);
            master_gain_text_ = QStringLiteral(" Master gain: ") + fixed(gm, 2);
            nonius_gain_text_ = QStringLiteral(" Nonius gain: ") + fixed(gn, 2);
            master_gain_colour_ = gain_colour(gm);
            nonius_gain_colour_ = gain_colour(gn);
            emit status_changed();
        }
        co_await direction_check();
        if (!*alive)
            co_return;
    }
    poll_busy_ = false;
}

void ICMUEncoderCalibration::check_encoder_direction()
{
    direction_check();
}

QCoro::Task<> ICMUEncoderCalibration::direction_check()
{
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    const int device = device_id_;
    const int parameters = parameters_packet();
    if (!c || !device_present_) {
        direction_text_ = QStringLiteral("check");
        emit status_changed();
        co_return;
    }
    // Up to five tries of 50 ms each. A timeout or an empty reply leads to the next try; a reply
    // with data ends the loop.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const RequestReply reply = co_await c->request(device, parameters, 0.05, true);
        if (!*alive)
            co_return;
        if (reply.status != RequestStatus::Reply)
            continue;
        const std::vector<int> data = icmu::data_bytes(reply.data);
        if (data.empty())
            continue;
        // 2 is shown as plus and 1 as minus. Any other first byte leaves the last known direction
        // standing.
        if (data[0] == 2 || data[0] == 1) {
            direction_ = data[0];
            direction_text_ = data[0] == 2 ? QStringLiteral(" + ") : QStringLiteral(" - ");
            emit status_changed();
        }
        co_return;
    }
}

void ICMUEncoderCalibration::set_encoder_direction()
{
    // The inverse can only be sent once the present direction is known, so nothing happens before
    // a direction check has succeeded.
    if (!direction_ || !connection_)
        return;
    if (!factory_kit::factory_mode_on()) {
        write(QStringLiteral("Refused: factory mode is off"), LineKind::Error);
        return;
    }
    const int flipped = *direction_ == 1 ? 2 : 1;
    // The mode change goes out first, and the parameter packet follows 50 ms later to give the
    // device time to enter FACTORY.
    send_mode(int(Mode::FACTORY));
    QPointer<ICMUEncoderCalibration> self(this);
    // Taken now, so a change of calibration type within the delay cannot send the inversion to the
    // other encoder's packet.
    const int parameters = parameters_packet();
    const bool inner = calibration_type_ == BLDC_INNER;
    QTimer::singleShot(50, this, [self, flipped, parameters, inner] {
        if (!self)
            return;
        // The first value is the new direction; the second is the zeroing request, left at 0 here.
        // zero_encoder sends the reverse, 0 and 1.
        self->send_override(parameters, PacketValue::ints({flipped, 0}), false);
        if (inner) {
            self->write(QStringLiteral("Inverting input encoder direction..."));
            self->write(QStringLiteral("Re-run angle offset calibration."), LineKind::Error);
        } else {
            self->write(QStringLiteral("Inverting encoder direction..."));
        }
        // Reads the direction back from the device, so the display shows what it reports and not
        // what was sent.
        self->check_encoder_direction();
    });
}

void ICMUEncoderCalibration::zero_encoder()
{
    if (!connection_)
        return;
    if (!factory_kit::factory_mode_on()) {
        write(QStringLiteral("Refused: factory mode is off"), LineKind::Error);
        return;
    }
    send_mode(int(Mode::FACTORY));
    QPointer<ICMUEncoderCalibration> self(this);
    const int parameters = parameters_packet();
    QTimer::singleShot(100, this, [self, parameters] {
        if (!self)
            return;
        self->write(QStringLiteral("Setting encoder position to zero ..."));
        self->send_override(parameters, PacketValue::ints({0, 1}), false);
    });
}

// ---- manual drive ----

void ICMUEncoderCalibration::push_out()
{
    // Hands the connection's queue out at once. Without a manager or a connection there is nothing
    // to do.
    if (ConnectionManager *manager = ConnectionManager::instance(); manager && connection_)
        manager->send_queued_packets(connection_);
}

// The manual drive and mode packets pass through here, so the emergency stop is tested in one
// place. A missing connection is reported only when say is set, but the emergency stop is reported
// either way.
void ICMUEncoderCalibration::send_override(int packet_id, const PacketValue &value, bool say)
{
    if (!connection_) {
        if (say)
            write(QStringLiteral("Connection not set"));
        return;
    }
    if (sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("The emergency stop holds the boards: nothing sent"), LineKind::Warning);
        return;
    }
    if (say) {
        const QString value_text = QString::fromStdString(value.to_string());
        if (packet_id == pid(PacketID::OPENLOOP))
            write(QStringLiteral("Sending openloop %1").arg(factory_kit::FactoryConsole::escape(value_text)));
        else if (packet_id == pid(PacketID::CURRENT))
            write(QStringLiteral("Sending current %1").arg(factory_kit::FactoryConsole::escape(value_text)));
    }
    connection_->send(device_id_, packet_id, value, false, false, true);
    push_out();
}

void ICMUEncoderCalibration::send_mode(int mode, bool say)
{
    if (say && connection_)
        write(QStringLiteral("Sending mode %1").arg(mode));
    send_override(pid(PacketID::MODE), PacketValue::ints({mode}), false);
}

void ICMUEncoderCalibration::rotate_joint()
{
    if (running_calibration_)
        return;
    if (calibration_type_ == BLDC_INNER) {
        if (!rotating_) {
            // The mode comes before the drive when starting, and the drive is zeroed before
            // STANDBY when stopping, so the magnitude applies only within stall drive.
            send_mode(int(Mode::STALL_DRIVE));
            send_override(pid(PacketID::OPENLOOP), PacketValue::floats({float(openloop_magnitude_)}));
            write(QStringLiteral("Starting stall-drive."));
        } else {
            send_override(pid(PacketID::OPENLOOP), PacketValue::floats({0.0f}));
            send_mode(int(Mode::STANDBY));
            write(QStringLiteral("Stopping stall-drive."));
        }
    } else {
        if (!rotating_) {
            // Sends the signed current: value 200 with direction -1 goes out as -200.
            send_override(pid(PacketID::CURRENT), PacketValue::floats({float(current_value_ * current_direction_)}));
            write(QStringLiteral("Starting current control."));
        } else {
            send_override(pid(PacketID::OPENLOOP), PacketValue::floats({0.0f}));
            send_mode(int(Mode::STANDBY));
            write(QStringLiteral("Stopping current control."));
        }
    }
    rotating_ = !rotating_;
    emit run_changed();
}

// ---- angle offset ----

void ICMUEncoderCalibration::bldc_angle_calibration_btn()
{
    if (!running_bldc_off_) {
        if (running_calibration_)
            return;
        if (!factory_kit::factory_mode_on()) {
            write(QStringLiteral("Calibration refused: factory mode is off"), LineKind::Error);
            return;
        }
        write(QStringLiteral("Starting angle offset calibration ..."));
        send_mode(int(Mode::CALIBRATE));
        send_override(pid(PacketID::OPENLOOP), PacketValue::floats({float(openloop_value_)}));
        // While this is set poll_pass stays quiet, so the presence requests do not mix with the
        // angle readings.
        running_bldc_off_ = true;
        // The first reading of a new run must not count as converged against the last run's angle.
        previous_angle_.reset();
        QPointer<ICMUEncoderCalibration> self(this);
        QTimer::singleShot(100, this, [self] {
            // The calibration may have been ended within the 100 ms, in which case polling must
            // not start.
            if (self && self->running_bldc_off_) {
                self->angle_poll();
                self->angle_timer_.start();
            }
        });
    } else {
        send_override(pid(PacketID::OPENLOOP), PacketValue::floats({0.0f}));
        send_mode(int(Mode::STANDBY));
        write(QStringLiteral("Stopping angle offset calibration."));
        angle_timer_.stop();
        // The calibrating mark stays until SAVE, a change of device or a poll without answer.
    }
    emit run_changed();
}

QCoro::Task<> ICMUEncoderCalibration::angle_poll()
{
    // A reply may take up to 0.5 s, so ticks that come while one is outstanding are dropped.
    if (angle_busy_ || !connection_)
        co_return;
    angle_busy_ = true;
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    const RequestReply reply = co_await c->request(device_id_, pid(PacketID::MOTOR_OFFSET_ANGLE), 0.5, true);
    if (!*alive)
        co_return;
    angle_busy_ = false;
    // No usable answer ends the angle calibration: the mark goes and polling stops, which lets the
    // presence polling resume.
    if (reply.status != RequestStatus::Reply || reply.data.to_doubles().empty()) {
        running_bldc_off_ = false;
        angle_timer_.stop();
        emit run_changed();
        co_return;
    }
    const double angle = reply.data.to_doubles()[0];
    // The colour shows convergence against the previous reading. 1.23456 and 1.23458 agree to four
    // decimals and give success; 1.2342 and 1.2344 agree to three and give a warning. A first
    // reading or a larger change is shown as an error.
    LineKind kind = LineKind::Error;
    if (previous_angle_ && std::round(*previous_angle_ * 1e4) == std::round(angle * 1e4))
        kind = LineKind::Success;
    else if (previous_angle_ && std::round(*previous_angle_ * 1e3) == std::round(angle * 1e3))
        kind = LineKind::Warning;
    write(QStringLiteral("Angle offset: %1").arg(angle), kind);
    previous_angle_ = angle;
}

// ---- WRITE and SAVE ----

bool ICMUEncoderCalibration::can_write() const
{
    // The result must belong to the device and type chosen now, so that one encoder's parameters
    // are not written to another.
    return completed_run_ && completed_run_->first == device_id_ && completed_run_->second == calibration_type_ &&
           !running_calibration_;
}

void ICMUEncoderCalibration::write_btn()
{
    if (!can_write() || !calibration_) {
        write(QStringLiteral("Error writing calibration to EEPROM"), LineKind::Error);
        return;
    }
    // A model's result is only written after a second, deliberate step; this call ends with the
    // question and confirm_write does the rest.
    if (library_.station_model) {
        write_confirmation_pending_ = true;
        emit write_changed();
        write(QStringLiteral("The result comes from the station's own model of the calibration library: confirm "
                             "before it is written to the chip."),
              LineKind::Warning);
        return;
    }
    confirm_write(true);
}

namespace {

// A link for a write on the GUI thread: sends go out at once; nothing waits.
struct GuiLink : icmu::IcmuLink {
    QPointer<CommConnection> connection;
    bool connected() const override { return connection && connection->connected(); }
    bool send(int device_id, int packet_id, const PacketValue &value) override
    {
        if (!connection || sending_switch::emergency_stop_holds())
            return false;
        // The packet counts as sent only if the connection reports exactly one; the result is
        // taken before the queue is pushed out.
        const bool sent = connection->send(device_id, packet_id, value, false, false, true) == 1;
        if (ConnectionManager *manager = ConnectionManager::instance())
            manager->send_queued_packets(connection);
        return sent;
    }
    // There is no reply to read here, and sleep does nothing, so the writer cannot hold up the GUI
    // thread.
    std::vector<commconnection_methods::TwinPacket> receive() override { return {}; }
    void sleep(std::chrono::duration<double>) override {}
    void check() override {}
    void print(const std::string &) override {}
};

} // namespace

void ICMUEncoderCalibration::confirm_write(bool go)
{
    // Remembered before it is cleared, so a cancel without an open question writes no line.
    const bool was_pending = write_confirmation_pending_;
    write_confirmation_pending_ = false;
    emit write_changed();
    if (!go) {
        if (was_pending)
            write(QStringLiteral("Nothing written to EEPROM"));
        return;
    }
    // Checked again because the device or the type may have changed while the question was open.
    if (!can_write() || !calibration_) {
        write(QStringLiteral("Error writing calibration to EEPROM"), LineKind::Error);
        return;
    }
    if (!factory_kit::factory_mode_on()) {
        write(QStringLiteral("Refused: factory mode is off"), LineKind::Error);
        return;
    }
    send_mode(int(Mode::FACTORY));
    write(QStringLiteral("Writing calibration to EEPROM"));
    // The packet numbers are shared by the class, so they are set again for the type being
    // written.
    icmu::ICMU50RegisterValue::set_packets(packet_set());
    GuiLink link;
    link.connection = connection_;
    // The writer takes the register table filled by the completed run and that run's settings, not
    // what the fields show now.
    icmu::IcmuCalibration writer(link, *bridge_, chip_, calibration_->settings(), {});
    if (writer.write_eeprom())
        write(QStringLiteral("Finished writing to EEPROM"), LineKind::Success);
    else
        write(QStringLiteral("Error writing calibration to EEPROM: %1")
                  .arg(factory_kit::FactoryConsole::escape(QString::fromStdString(writer.encoder_error_str()))),
              LineKind::Error);
}

void ICMUEncoderCalibration::do_save_config()
{
    async_do_save_config();
}

QCoro::Task<> ICMUEncoderCalibration::async_do_save_config()
{
    if (saving_)
        co_return;
    if (!factory_kit::factory_mode_on()) {
        write(QStringLiteral("Refused: factory mode is off"), LineKind::Error);
        co_return;
    }
    const auto alive = alive_;
    // The angle offset and the calibrating mark end here; the presence polling pauses.
    if (running_bldc_off_) {
        running_bldc_off_ = false;
        angle_timer_.stop();
        emit run_changed();
    }
    // Stopping the timer is not enough, since set_device_id calls poll_pass directly; this mark
    // holds off that call as well.
    saving_ = true;
    poll_timer_.stop();
    const auto set_text = [this](const QString &text) {
        save_string_ = text;
        emit save_changed();
    };
    // The polling comes back on every way out, whatever the save's outcome.
    struct Restart {
        ICMUEncoderCalibration *self;
        std::shared_ptr<bool> alive;
        // Runs on each co_return and also when the tool is gone, hence the alive test before any
        // member is touched. Polling resumes 200 ms later, and only if the tool is still open.
        ~Restart()
        {
            if (!*alive)
                return;
            self->saving_ = false;
            QPointer<ICMUEncoderCalibration> p(self);
            QTimer::singleShot(std::chrono::milliseconds(200), self, [p] {
                if (p && p->open_)
                    p->poll_timer_.start();
            });
        }
    } restart{this, alive};

    set_text(QStringLiteral("Saving..."));
    QPointer<CommConnection> c = connection_;
    if (!c) {
        set_text(QStringLiteral("Failed: No Connection"));
        co_return;
    }
    // The pauses on both sides of the mode change keep it apart from a poll just ended and give
    // the device time before the save begins.
    co_await hc::TimerSleep(std::chrono::milliseconds(50));
    if (!*alive)
        co_return;
    send_mode(int(Mode::FACTORY), false);
    co_await hc::TimerSleep(std::chrono::milliseconds(50));
    // The connection can vanish during the pause as well as the tool, and the next step needs
    // both.
    if (!*alive || !c)
        co_return;
    Device device(c, device_id_);
    CountedSave how;
    // One try only, with up to eight readbacks of 0.3 s, so a device that does not confirm costs
    // about 2.4 s of reading after the 200 ms settling time.
    how.tries = 1;
    how.counter_timeout = 0.3;
    how.counter_attempts = 1;
    how.settle = std::chrono::milliseconds(200);
    how.readback_timeout = 0.3;
    how.readback_attempts = 8;
    how.override = true;
    const CountedSaveResult result = co_await counted_save(device, how);
    if (!*alive)
        co_return;
    // A missing connection is named; every other unsuccessful outcome is shown simply as Failed.
    switch (result.outcome) {
    case SaveOutcome::Saved: set_text(QStringLiteral("Saved")); break;
    case SaveOutcome::NoConnection: set_text(QStringLiteral("Failed: No Connection")); break;
    default: set_text(QStringLiteral("Failed")); break;
    }
}

void ICMUEncoderCalibration::reset_connection()
{
    QPointer<CommConnection> c = connection_;
    if (!c)
        return;
    c->close();
    // The closed connection itself is captured, so this one is reopened even if the operator has
    // chosen another within the 300 ms.
    QTimer::singleShot(300, this, [c] {
        if (c)
            c->connect();
    });
}

// ---- the wrapper ----

ICMUEncoderCalibrationPanel::ICMUEncoderCalibrationPanel(std::shared_ptr<const icmu::Phasefit> bridge,
                                                         QObject *parent)
    : FactoryModalTool(
          [bridge](QObject *owner) -> QObject * {
              return new ICMUEncoderCalibration(bridge, calibration_library_info(bridge->libraryPath()), owner);
          },
          Rebuild::Never, parent)
{
}

// Gives null when there is no modal or it is of another class, which is why the callers test the
// result.
ICMUEncoderCalibration *ICMUEncoderCalibrationPanel::calibration_modal() const
{
    return qobject_cast<ICMUEncoderCalibration *>(modal());
}

void ICMUEncoderCalibrationPanel::before_open()
{
    // The station loop is left out because the calibration takes it itself in open and returns it
    // in close.
    link_hold_.take(HOLDER, {.autoconfig = true, .master_arms = true, .controls = true, .station_loop = false});
    if (ICMUEncoderCalibration *modal = calibration_modal())
        QTimer::singleShot(ICMUEncoderCalibration::open_delay, modal, [m = QPointer(modal), this] {
            // The panel may have been closed during the delay, and the modal must not open behind
            // a closed panel.
            if (m && shown())
                m->open();
        });
}

void ICMUEncoderCalibrationPanel::after_close()
{
    if (ICMUEncoderCalibration *modal = calibration_modal()) {
        // The run is ended first; the STANDBY below then follows its stop packets and also ends a
        // manual drive.
        modal->close();
        if (CommConnection *c = modal->connection(); c && !sending_switch::emergency_stop_holds()) {
            // A failing send is only logged, so that the holds below are still released.
            try {
                c->send(modal->device_id(), pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)}), false,
                        false, true);
                if (ConnectionManager *manager = ConnectionManager::instance())
                    manager->send_queued_packets(c);
            } catch (const std::exception &e) {
                log()->error("STANDBY after the iC-MU calibration: {}", e.what());
            }
        }
    }
    // Gives back the holds taken in before_open, then leaves the station with all controls off.
    link_hold_.release();
    factory_kit::LinkHold::set_all_controls_off();
}
