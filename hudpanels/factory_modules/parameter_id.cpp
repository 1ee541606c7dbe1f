/*
 * Finds a motor's damping and friction by driving it with stepped currents in both directions and
 * fitting a line of velocity against current to each. run_btn() checks the connection, the board
 * and the emergency stop, then start_worker() runs the sweeps on a thread that reaches the panel
 * through closures posted to the GUI thread. on_worker_end() receives the results there and either
 * starts the plot, write and save or reports failure. Stops and finished runs share
 * kill_calibration_thread(), which ends the worker, sends zero current and STANDBY and, unless the
 * run succeeded, puts the original motor parameters back. Coroutines here hold a shared alive
 * flag, because the panel can be destroyed while they wait.
 */
#include "hudpanels/factory_modules/parameter_id.h"
#include "hudpanels/factory_modules/icmu_worker_link.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/counted_save.h"
#include "products/device.h"
#include "products/hs_control_product.h"
#include "products/hs_product.h"

#include <QXYSeries>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace parameter_id {

// Ordinary least squares, velocity = slope * current + intercept, from running sums. With fewer
// than three pairs, or when all currents are equal, it returns without setting r2, and
// coefficients() takes a fit without r2 as unusable.
LineFit fit_line(const std::vector<Pair> &pairs)
{
    LineFit fit;
    const double n = double(pairs.size());
    if (pairs.empty())
        return fit;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (const Pair &p : pairs) {
        sx += p.current;
        sy += p.velocity;
        sxx += p.current * p.current;
        sxy += p.current * p.velocity;
        syy += p.velocity * p.velocity;
    }
    // Zero when all currents are the same, which would make the slope a division by zero. For
    // currents 100, 200 and 300 it is 3 * 140000 - 600 * 600 = 60000.
    const double denominator = n * sxx - sx * sx;
    if (pairs.size() < 3 || denominator == 0.0)
        return fit;
    fit.slope = (n * sxy - sx * sy) / denominator;
    fit.intercept = (sy - fit.slope * sx) / n;
    double residuals = 0;
    for (const Pair &p : pairs) {
        const double e = p.velocity - (fit.slope * p.current + fit.intercept);
        residuals += e * e;
    }
    // Against the plain sum of squares, as production has always judged its fits.
    if (syy > 0)
        fit.r2 = 1.0 - residuals / syy;
    return fit;
}

bool converged(std::vector<Pair> &pairs, double min_velocity)
{
    // Four pairs are needed so that three, the least fit_line() accepts, are left after the
    // removal.
    if (pairs.size() <= 3)
        return false;
    const double newest = std::abs(pairs.back().velocity);
    const double previous = std::abs(pairs[pairs.size() - 2].velocity);
    if (newest > min_velocity && std::abs(newest - previous) < min_velocity) {
        pairs.pop_back();
        return true;
    }
    return false;
}

// Turns the two fits into damping and friction for each direction and their averages. It is all or
// nothing: one poor direction, or a kt that is zero or not finite, gives no result, so nothing
// doubtful gets as far as the board.
std::optional<Coefficients> coefficients(const LineFit &pos, const LineFit &neg, double kt)
{
    const auto usable = [](const LineFit &f) {
        return f.r2 && *f.r2 > 0.9 && std::isfinite(f.slope) && std::isfinite(f.intercept) && f.slope != 0.0;
    };
    if (!usable(pos) || !usable(neg) || !std::isfinite(kt) || kt == 0.0)
        return std::nullopt;
    Coefficients c;
    // The inverse slope is the current needed per unit of velocity, in mA, hence the division by
    // 1000 after multiplying by kt. With slope 0.05 and kt 0.1, damping is 20 * 0.1 / 1000 =
    // 0.002. Friction uses the current at which the line crosses zero velocity: an intercept of -5
    // gives 100 mA and so 0.01.
    c.damping_pos = std::abs(1.0 / pos.slope) * kt / 1000.0;
    c.damping_neg = std::abs(1.0 / neg.slope) * kt / 1000.0;
    c.friction_pos = std::abs(pos.intercept / pos.slope) * kt / 1000.0;
    c.friction_neg = std::abs(neg.intercept / neg.slope) * kt / 1000.0;
    c.damping = (c.damping_pos + c.damping_neg) / 2.0;
    c.friction = (c.friction_pos + c.friction_neg) / 2.0;
    // A slope that is tiny but not zero passes the test above and can still overflow the division.
    for (double v : {c.damping_pos, c.damping_neg, c.friction_pos, c.friction_neg, c.damping, c.friction})
        if (!std::isfinite(v))
            return std::nullopt;
    return c;
}

} // namespace parameter_id

namespace {

using factory_kit::LineKind;
using parameter_id::Pair;
using std::chrono::milliseconds;

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory.parameter_id");
    return logger;
}

constexpr int pid(PacketID id)
{
    return static_cast<int>(id);
}

constexpr size_t MOTOR_PARAMETER_COUNT = 12;
constexpr size_t BACKUP_PARAMETER_COUNT = 10;
// Positions in the MOTOR_PARAMETERS_2 packet. GEAR_RATIO is the last of the 12 values, so a reply
// that passes the MOTOR_PARAMETER_COUNT check can be indexed with any of these.
constexpr size_t DAMPING = 7, FRICTION = 8, KT = 9, GEAR_RATIO = 11;
constexpr double REQUEST_TIMEOUT = 0.5;

const char *const CONSOLE_HEAD =
    "[b]Motor parameter identification[/b]\n"
    "This tool identifies the friction and damping of the second line's motors.\n"
    "&bl;1&br; Choose the connection (made under the ports menu).\n"
    "&bl;2&br; Choose the joint's device ID.\n"
    "&bl;3&br; Change the calibration parameters only when an engineer says so: \"C. min\" is the first current, "
    "\"C. max\" the largest current, \"C. delta\" the step and \"V. threshold\" the smallest usable velocity.\n"
    "&bl;4&br; Run the calibration.\n"
    "Console output";

QString number(double v, int decimals = 6)
{
    return QString::number(v, 'g', decimals);
}

// Relative for large values and absolute for small ones: against 200 the tolerance is 0.0002,
// against 0.002 it is 0.000001. An exact comparison could fail on rounding alone.
bool close_to(double a, double b)
{
    return std::abs(a - b) <= 1e-6 * std::max(1.0, std::abs(b));
}

} // namespace

// What the worker hands back once it returned.
struct MotorParamId::WorkerState {
    // Stays empty on every early return of the worker, which is how on_worker_end() tells a failed
    // run from a finished one.
    std::optional<parameter_id::Coefficients> coefficients;
    std::vector<Pair> pos, neg;
    parameter_id::LineFit pos_fit, neg_fit;
};

MotorParamId::MotorParamId(QObject *parent)
    : QObject(parent), console_(QString::fromLatin1(CONSOLE_HEAD)), voltage_colour_(factory_kit::inactive_colour())
{
    connect(&console_, &factory_kit::FactoryConsole::text_changed, this, &MotorParamId::console_changed);
    connect(&console_, &factory_kit::FactoryConsole::line_written, this,
            [](const QString &line, LineKind) { std::cout << "Parameter ID: " << line.toStdString() << std::endl; });
    connect(&poll_timer_, &QTimer::timeout, this, [this] { poll_pass(); });
    // Gives the result texts and the plot axes their starting values, the axes from the current
    // settings.
    clear_results();
}

// The flag goes down first, so a coroutine that resumes later leaves without touching the panel.
// The worker is then killed and joined here, while the link and the other members it uses still
// exist.
MotorParamId::~MotorParamId()
{
    *alive_ = false;
    after_run_.cancel();
    if (worker_) {
        worker_->kill();
        worker_->join();
    }
}

void MotorParamId::write(const QString &line, LineKind kind)
{
    console_.write(line, kind);
}

// Removes the instructions at the top too, not just the lines written since.
void MotorParamId::clear_console()
{
    console_.set_head(QString());
    console_.clear();
}

// ---- open and close ----

void MotorParamId::open()
{
    if (open_)
        return;
    open_ = true;
    // The starting connection is chosen on the first opening alone, and not if one was already
    // set; later openings keep the operator's choice.
    if (!first_layout_done_) {
        first_layout_done_ = true;
        if (!connection_)
            set_connection(factory_kit::initial_connection());
    }
    write(QStringLiteral("Setting all controls to off"));
    factory_kit::LinkHold::set_all_controls_off();
    link_hold_.take_station_loop(MotorParamIdPanel::HOLDER);
    // The interval is kept in seconds, the timer wants milliseconds.
    poll_timer_.setInterval(milliseconds(qint64(request_interval * 1000)));
    QPointer<MotorParamId> self(this);
    QTimer::singleShot(open_delay, this, [self] {
        // The panel may have been closed during the delay, and polling must not start on a closed
        // panel.
        if (self && self->open_) {
            self->poll_timer_.start();
            self->check_device();
        }
    });
}

// Ends whatever is under way before the station loop is given back. A second call does nothing.
void MotorParamId::close()
{
    if (!open_)
        return;
    // Cleared before the rest because a save still in progress looks at it when it finishes, and
    // would otherwise start the poll timer again.
    open_ = false;
    if (running_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped);
    // After a successful sweep running_ is already false, so the branch above does not see the
    // plot, write and save that follow. They are cancelled here, and the board gets its stop, as
    // the cancelled sequence no longer sends one.
    if (after_run_.active()) {
        after_run_.cancel();
        send_stop(run_device_);
    }
    poll_timer_.stop();
    link_hold_.release_station_loop();
}

// ---- choices ----

QString MotorParamId::connection_name() const
{
    return connection_ ? connection_->name : QStringLiteral("NONE");
}

void MotorParamId::set_connection(const QString &name)
{
    set_connection(factory_kit::connection_named(name));
}

// A run is stopped before connection_ changes, since the stop and the restoring of parameters go
// out on connection_ and must reach the board that was being driven.
void MotorParamId::set_connection(CommConnection *connection)
{
    if (connection == connection_)
        return;
    if (running_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped);
    connection_ = connection;
    // Presence belongs to the old connection; the new one has to earn it through check_device().
    set_device_present(false);
    emit connection_changed();
    if (connection_ && !connection_->connected())
        write(QStringLiteral("No device connection."), LineKind::Error);
    if (open_)
        check_device();
}

bool MotorParamId::set_device_id(int id)
{
    // The whole range is checked before anything changes, so a refused ID leaves a run and the
    // present choice alone.
    if (id < 0 || id > 254) {
        write(QStringLiteral("Device ID must be 0 to 254"), LineKind::Error);
        return false;
    }
    if (id == device_id_)
        return true;
    if (running_ || worker_alive())
        kill_calibration_thread(EndKind::Stopped);
    device_id_ = id;
    // Done after the stop, which needs the old board's parameters. restore_parameters() has its
    // own copy by then, so clearing them here does not disturb it.
    forget_parameters();
    set_device_present(false);
    emit settings_changed();
    if (open_)
        check_device();
    return true;
}

// An empty list means "not read": write_and_save() then writes nothing and
// kill_calibration_thread() restores nothing.
void MotorParamId::forget_parameters()
{
    motor_parameters_.clear();
    backup_parameters_.clear();
    kt_ = 0;
    gear_ratio_ = 0;
}

// Checks one setting and stores it if it passes. The three currents must be whole mA from 1 to
// 5000 with C. min at most C. max, and the velocity threshold at most 1000. The step may be larger
// than the span, in which case just C. min is driven.
bool MotorParamId::set_setting_text(const QString &name, const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    const auto refuse = [&](const QString &why) {
        write(QStringLiteral("%1: %2").arg(factory_kit::FactoryConsole::escape(name), why), LineKind::Error);
        // Sent on a refusal as well, so that the input field can go back to the stored value.
        emit settings_changed();
        return false;
    };
    if (running_)
        return refuse(QStringLiteral("not while the identification runs"));
    if (!v || *v <= 0)
        return refuse(QStringLiteral("a positive number"));
    const bool current = name == QLatin1String("current_min") || name == QLatin1String("current_max") ||
                         name == QLatin1String("current_inc");
    if (current && (*v != std::trunc(*v) || *v > 5000))
        return refuse(QStringLiteral("whole mA, 1 to 5000"));
    if (name == QLatin1String("current_min")) {
        // Because this holds after each change, the order of edits matters: going from 100 to 500
        // up to 600 to 900 means setting C. max first.
        if (*v > current_max_)
            return refuse(QStringLiteral("at most C. max"));
        current_min_ = *v;
    } else if (name == QLatin1String("current_max")) {
        if (*v < current_min_)
            return refuse(QStringLiteral("at least C. min"));
        current_max_ = *v;
    } else if (name == QLatin1String("current_inc")) {
        current_inc_ = *v;
    } else if (name == QLatin1String("min_velocity")) {
        if (*v > 1000)
            return refuse(QStringLiteral("at most 1000 rad/s"));
        min_velocity_ = *v;
    } else {
        return refuse(QStringLiteral("no such setting"));
    }
    emit settings_changed();
    return true;
}

// ---- the run ----

void MotorParamId::clear_results()
{
    pos_pairs_.clear();
    neg_pairs_.clear();
    pos_fit_.reset();
    neg_fit_.reset();
    result_.reset();
    damping_text_ = QStringLiteral("Damping: -");
    friction_text_ = QStringLiteral("Friction: -");
    emit results_changed();
    // Comes last, after the pairs and fits are gone, so the plot is not redrawn from old data.
    clear_plot();
}

void MotorParamId::clear_plot()
{
    plot_drawn_ = false;
    // Ten percent of room on either side: 100 to 500 mA gives an axis from 90 to 550.
    plot_x_min_ = 0.9 * current_min_;
    plot_x_max_ = 1.1 * current_max_;
    plot_y_min_ = 0;
    plot_y_max_ = 50;
    plot_x_ticks_ = plot_y_ticks_ = 5;
    emit plot_changed();
}

// One button starts and stops. Each check that fails says why and leaves the state unchanged; the
// hold on the station loop, the heartbeats and running_ are touched once all of them have passed.
void MotorParamId::run_btn()
{
    if (!connection_ || !connection_->connected()) {
        write(QStringLiteral("Calibration failed to start. No connection selected."), LineKind::Error);
        return;
    }
    if (running_ || worker_alive()) {
        write(QStringLiteral("Calibration has been stopped."), LineKind::Error);
        kill_calibration_thread(EndKind::Stopped);
        return;
    }
    if (!device_present_) {
        write(QStringLiteral("Calibration failed to start. Device not connected."), LineKind::Error);
        return;
    }
    if (sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("Calibration failed to start. The emergency stop holds the boards."), LineKind::Error);
        return;
    }
    // The previous run may still be waiting to write its coefficients, which must not land in the
    // middle of this one.
    after_run_.cancel();
    clear_results();
    // Each run starts clean: only this run's replies count.
    forget_parameters();
    write(QStringLiteral("Starting parameter ID thread ..."));
    factory_kit::LinkHold::set_all_controls_off();
    // With empty arrays the products' heartbeats do not mix with the run's own packets;
    // kill_calibration_thread() resets them.
    for (HSProduct *product : HSProduct::instances())
        product->set_new_heartbeat_array({});
    link_hold_.take_station_loop(MotorParamIdPanel::HOLDER);
    // Only this run's replies count: whatever the buffer holds from before is dropped.
    connection_->clear_bytes();
    running_ = true;
    // The run keeps the ID it began with, so the stop and the restore go to that board even if the
    // choice changes.
    run_device_ = device_id_;
    emit run_changed();
    start_worker();
}

// Builds the link, the worker and its end handler, then starts the thread. The worker must not
// touch members of the panel: it gets its settings as a copy, reports through on_gui() and leaves
// its results in the shared state.
void MotorParamId::start_worker()
{
    // A finished thread still has to be joined before its object is replaced below, and the old
    // link may be dropped just after that.
    if (worker_) {
        worker_->kill();
        worker_->join();
    }
    QPointer<MotorParamId> self(this);
    auto link = std::make_unique<IcmuWorkerLink>(this, connection_);
    // The plain pointer stays valid when the link moves into worker_link_, as moving a unique_ptr
    // does not move the object.
    IcmuWorkerLink *l = link.get();
    auto state = std::make_shared<WorkerState>();
    struct Settings {
        int device;
        double current_min, current_max, current_inc, min_velocity, transient, time2stop, velocity_timeout;
        int samples;
    };
    // Copied on the GUI thread, so later edits do not reach a sweep under way. At least one sample
    // is asked for, since with none every average would be 0 and no pair would be kept.
    const Settings s{device_id_,   current_min_, current_max_,       current_inc_,           min_velocity_,
                     transient_time, time2stop,  velocity_reading_timeout, std::max(1, velocity_samples)};

    worker_ = std::make_unique<ThreadWithKill>(
        [l, self, state, s](const ThreadWithKill::Context &context) {
            l->bind(&context, l->token());
            using namespace std::chrono;
            const auto say = [l, self](const QString &text, LineKind kind = LineKind::Plain) {
                // The text is captured by value and the pointer is tested when the closure runs on
                // the GUI thread, where the panel lives and dies.
                l->on_gui([self, text, kind] {
                    if (self)
                        self->write(text, kind);
                });
            };
            // Asks for one packet and waits for a usable reply: three requests, each followed by
            // 100 polls of 5 ms, so about 1.5 seconds before it gives up. Packets from other
            // boards or of other kinds are skipped. A longer reply is cut to the count asked for.
            const auto request_floats = [&](int packet, size_t count) -> std::optional<std::vector<float>> {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    // An answer still unread from before the request is not this request's.
                    (void)l->receive();
                    l->send(s.device, pid(PacketID::REQUEST), PacketValue::ints({packet}));
                    for (int poll = 0; poll < 100; ++poll) {
                        l->sleep(milliseconds(5));
                        for (const auto &p : l->receive()) {
                            if (p.device_id != s.device || p.packet_id != packet)
                                continue;
                            // A reply shorter than its packet is no reply.
                            const std::vector<double> v = p.data.to_doubles();
                            if (v.size() < count ||
                                std::any_of(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }))
                                continue;
                            return std::vector<float>(v.begin(), v.begin() + std::ptrdiff_t(count));
                        }
                    }
                }
                return std::nullopt;
            };

            say(QStringLiteral("Stopping connection manager."));
            l->sleep(milliseconds(50));
            say(QStringLiteral("Sending factory mode ..."));
            l->send(s.device, pid(PacketID::MODE), PacketValue::ints({int(Mode::FACTORY)}));
            l->sleep(milliseconds(50));
            l->sleep(milliseconds(100));

            say(QStringLiteral("Getting motor parameters."));
            const auto motor = request_floats(pid(PacketID::MOTOR_PARAMETERS_2), MOTOR_PARAMETER_COUNT);
            say(QStringLiteral("Getting backup parameters."));
            // Without motor parameters the run is over anyway, so the second wait is spared.
            const auto backup = motor ? request_floats(pid(PacketID::BACKUP_PARAMETERS), BACKUP_PARAMETER_COUNT)
                                      : std::nullopt;
            // Nothing has been changed on the board yet, so returning here leaves nothing to
            // restore.
            if (!motor || !backup) {
                say(QStringLiteral("ERROR: parameters not received. Stopping thread."), LineKind::Error);
                return;
            }
            // The originals reach the panel before the zeros leave, so any end can put them back.
            l->on_gui([self, motor = *motor, backup = *backup] {
                if (!self)
                    return;
                self->motor_parameters_ = motor;
                self->backup_parameters_ = backup;
                self->kt_ = motor[KT];
                self->gear_ratio_ = motor[GEAR_RATIO];
            });
            // The worker keeps its own kt, because the member of that name belongs to the GUI
            // thread.
            const double kt = (*motor)[KT];
            // Two entries change, 7 and 8; the other ten go back as they were read.
            std::vector<float> zeroed = *motor;
            zeroed[DAMPING] = 0.0f;
            zeroed[FRICTION] = 0.0f;
            l->send(s.device, pid(PacketID::MOTOR_PARAMETERS_2), PacketValue::floats(zeroed));

            // Steps the current up in one direction and collects one pair of current and mean
            // velocity per step. False means the velocity readings stopped coming; reaching C. max
            // or a flat end of the curve both return true.
            const auto sweep = [&](double sign, std::vector<Pair> &pairs) {
                // The small allowance keeps the last step when rounding puts the sum a hair above
                // C. max. The end is reached only if the steps fit: 100 with a step of 150 up to
                // 500 drives 100, 250 and 400.
                for (double magnitude = s.current_min; magnitude <= s.current_max + 1e-9; magnitude += s.current_inc) {
                    const double current = sign * magnitude;
                    say(QStringLiteral("Current setpoint: %1").arg(current));
                    l->send(s.device, pid(PacketID::CURRENT), PacketValue::floats({float(current)}));
                    l->sleep(duration<double>(s.transient));
                    std::vector<double> readings;
                    // The timeout runs from the latest sample, not from the start of the step, so
                    // a slow but steady board does not trip it.
                    auto last_sample = steady_clock::now();
                    while (int(readings.size()) < s.samples) {
                        l->send(s.device, pid(PacketID::REQUEST), PacketValue::ints({pid(PacketID::VELOCITY_DEMAND_INNER)}));
                        bool got = false;
                        // Up to 20 polls of 1 ms before the request is repeated. One poll may
                        // bring several replies, and all of them count, so a step can end with
                        // more samples than asked for.
                        for (int poll = 0; poll < 20 && !got; ++poll) {
                            l->sleep(milliseconds(1));
                            for (const auto &p : l->receive()) {
                                if (p.device_id != s.device || p.packet_id != pid(PacketID::VELOCITY_DEMAND_INNER))
                                    continue;
                                const std::vector<double> v = p.data.to_doubles();
                                // A sample that is no number is dropped.
                                if (v.empty() || !std::isfinite(v[0]))
                                    continue;
                                readings.push_back(v[0]);
                                got = true;
                            }
                        }
                        if (got) {
                            last_sample = steady_clock::now();
                            // A motor that barely turns gives nothing to measure, so the remaining
                            // samples are not waited for. With a threshold of 1 and a first
                            // reading of 0.2, the average is 0.2 and the step adds no pair.
                            if (std::abs(readings.back()) < s.min_velocity)
                                break;
                        } else if (steady_clock::now() - last_sample > duration<double>(s.velocity_timeout)) {
                            say(QStringLiteral("ERROR: velocity readings have timed out. Stopping thread."),
                                LineKind::Error);
                            // The motor is still under current at this point. The run ends without
                            // coefficients, and the zero current follows from on_worker_end() by
                            // way of kill_calibration_thread().
                            return false;
                        }
                    }
                    double sum = 0;
                    for (double r : readings)
                        sum += r;
                    const double average = readings.empty() ? 0.0 : sum / double(readings.size());
                    // Steps where the motor did not really turn are left out: they lie off the
                    // straight line and would spoil the fit. Current and velocity keep their signs
                    // here.
                    if (std::abs(average) > s.min_velocity)
                        pairs.push_back({current, average});
                    if (parameter_id::converged(pairs, s.min_velocity)) {
                        say(QStringLiteral("Velocity has converged."), LineKind::Warning);
                        break;
                    }
                }
                return true;
            };

            say(QStringLiteral("Starting positive current parameter identification."));
            if (!sweep(1.0, state->pos))
                return;
            say(QStringLiteral("Stopping motor."));
            // Zero current and a wait, so the negative sweep does not begin against the speed left
            // from the positive one.
            l->send(s.device, pid(PacketID::CURRENT), PacketValue::floats({0.0f}));
            l->sleep(duration<double>(s.time2stop));
            say(QStringLiteral("Starting negative current parameter identification."));
            if (!sweep(-1.0, state->neg))
                return;
            say(QStringLiteral("Stopping motor."));
            l->send(s.device, pid(PacketID::CURRENT), PacketValue::floats({0.0f}));

            say(QStringLiteral("Computing motor parameters."));
            state->pos_fit = parameter_id::fit_line(state->pos);
            state->neg_fit = parameter_id::fit_line(state->neg);
            // Empty if either direction fits badly, even when the other is good.
            state->coefficients = parameter_id::coefficients(state->pos_fit, state->neg_fit, kt);
            if (!state->coefficients) {
                say(QStringLiteral("Error: Re-run parameter ID. Friction and damping coefficients could not be "
                                   "accurately determined"),
                    LineKind::Error);
                return;
            }
            const auto &c = *state->coefficients;
            say(QStringLiteral("+ Damping: ") + number(c.damping_pos));
            say(QStringLiteral(" - Damping: ") + number(c.damping_neg));
            say(QStringLiteral("Average damping: ") + number(c.damping));
            say(QStringLiteral("+ Friction: ") + number(c.friction_pos));
            say(QStringLiteral(" - Friction: ") + number(c.friction_neg));
            say(QStringLiteral("Average friction: ") + number(c.friction));
            // An announcement; the write itself happens on the GUI side in write_and_save(), after
            // the plot.
            say(QStringLiteral("Saving friction and damping parameters to device"), LineKind::Success);
        },
        [self, l, state](const ThreadWithKill::End &end) {
            // On the worker, while its link still lives; dropped once the run was stopped.
            l->on_gui([self, state, end] {
                if (!self)
                    return;
                self->pos_pairs_ = state->pos;
                self->neg_pairs_ = state->neg;
                // The pairs are handed over in any case but the fits just with a result, so
                // fill_series() has no line to draw from a rejected fit.
                if (state->coefficients) {
                    self->pos_fit_ = state->pos_fit;
                    self->neg_fit_ = state->neg_fit;
                }
                self->on_worker_end(end, state->coefficients);
            });
        });
    // The token has to be in the link before the thread starts, because the first thing the worker
    // does is bind its own context to that same token.
    link->bind(nullptr, worker_->token());
    worker_link_ = std::move(link);
    worker_->start();
}

// Runs on the GUI thread once the worker has returned. An exception and a missing result both end
// as Failed, which restores the motor parameters; a result is shown, the motor is stopped, and the
// delayed plot, write and save begin.
void MotorParamId::on_worker_end(const ThreadWithKill::End &end, std::optional<parameter_id::Coefficients> outcome)
{
    // Whoever killed the worker has already sent the stop and begun the restore.
    if (end.killed)
        return;
    if (end.failure) {
        write(QStringLiteral("Identification failed: %1")
                  .arg(factory_kit::FactoryConsole::escape(QString::fromStdString(*end.failure))),
              LineKind::Error);
        kill_calibration_thread(EndKind::Failed);
        return;
    }
    if (!outcome) {
        kill_calibration_thread(EndKind::Failed);
        return;
    }
    result_ = outcome;
    damping_text_ = QStringLiteral("Damping: ") + number(outcome->damping);
    friction_text_ = QStringLiteral("Friction: ") + number(outcome->friction);
    emit results_changed();
    const int device = run_device_;
    kill_calibration_thread(EndKind::Succeeded);
    // Started after the kill call, when running_ is false. From here until the sequence finishes,
    // after_run_ is what close() and a new run use to cancel it.
    const tool_link::RunningTask::Run run = after_run_.start();
    QPointer<MotorParamId> self(this);
    const auto alive = alive_;
    // The lambda captures nothing and takes all it needs as parameters. Those are copied into the
    // coroutine's frame, while captures would live in the temporary lambda and be gone after the
    // first wait.
    [](QPointer<MotorParamId> self, std::shared_ptr<bool> alive, tool_link::RunningTask::Run run, int device,
       parameter_id::Coefficients c) -> QCoro::Task<> {
        try {
            co_await tool_link::pause(plot_delay, run.token);
            if (!*alive)
                co_return;
            self->draw_plot();
            co_await tool_link::pause(write_delay, run.token);
            if (!*alive)
                co_return;
            co_await self->write_and_save(run, device, c);
        } catch (const tool_link::Cancelled &) {
        } catch (const std::exception &e) {
            if (*alive)
                self->write(QStringLiteral("Writing the coefficients failed: %1")
                                .arg(factory_kit::FactoryConsole::escape(QString::fromUtf8(e.what()))),
                            LineKind::Error);
        }
        if (*alive)
            self->after_run_.finished(run.id);
    }(self, alive, run, device, *outcome);
}

// Puts the new friction and damping into the backup parameters, saves them and brings the board
// back to STANDBY. The caller has to be ready for Cancelled, which is also thrown when the panel
// has gone during a wait.
QCoro::Task<> MotorParamId::write_and_save(tool_link::RunningTask::Run run, int device, parameter_id::Coefficients c)
{
    const auto alive = alive_;
    std::vector<float> backup = backup_parameters_;
    // The list is empty if the device ID was changed during the delay before this call, so values
    // measured on one motor are not written with another's settings.
    if (backup.size() < BACKUP_PARAMETER_COUNT) {
        write(QStringLiteral("No backup parameters of this run: nothing written"), LineKind::Error);
        co_return;
    }
    // Friction comes first in this packet and damping second; the remaining entries go back as
    // read.
    backup[0] = float(c.friction);
    backup[1] = float(c.damping);
    if (!tool_link::send(connection_, device, pid(PacketID::BACKUP_PARAMETERS), PacketValue::floats(backup))) {
        write(QStringLiteral("Coefficients not written: nothing could be sent"), LineKind::Error);
        co_return;
    }
    co_await tool_link::pause(settle, run.token);
    if (!*alive)
        throw tool_link::Cancelled{};
    co_await async_do_save_config(run.token);
    if (!*alive)
        throw tool_link::Cancelled{};
    // The save leaves the board in FACTORY; the run's end is STANDBY.
    send_stop(device);
}

// Zero current first, then STANDBY. Under an emergency stop neither is sent.
void MotorParamId::send_stop(int device)
{
    if (!connection_)
        return;
    if (sending_switch::emergency_stop_holds()) {
        log()->info("No STANDBY after the identification: the emergency stop holds the boards");
        return;
    }
    write(QStringLiteral("Sending mode %1").arg(int(Mode::STANDBY)));
    tool_link::send(connection_, device, pid(PacketID::CURRENT), PacketValue::floats({0.0f}));
    tool_link::send(connection_, device, pid(PacketID::MODE), PacketValue::ints({int(Mode::STANDBY)}));
}

// Common end of a run, successful or not. Calling it with nothing running is harmless: the
// heartbeats are reset and the station loop released, but no stop and no restore are sent.
void MotorParamId::kill_calibration_thread(EndKind kind)
{
    // Read before running_ is cleared, because the stop and the restore below depend on it.
    const bool was_running = running_ || worker_alive();
    running_ = false;
    emit run_changed();
    // The worker first: nothing it queued may follow the stop.
    if (worker_ && worker_->is_alive())
        worker_->kill();
    if (was_running)
        send_stop(run_device_);
    for (HSProduct *product : HSProduct::instances())
        product->reset_heartbeat_array();
    link_hold_.release_station_loop();
    // The list is empty until the board's answer has arrived, so a run that failed earlier has
    // nothing to put back. The values are passed by copy, since the caller may clear the member
    // right afterwards.
    if (kind != EndKind::Succeeded && was_running && motor_parameters_.size() >= MOTOR_PARAMETER_COUNT)
        restore_parameters(run_device_, motor_parameters_);
}

// Sends the original parameters, waits, reads them back and compares, up to three times. It is
// started without being awaited and tells the operator how it ended.
QCoro::Task<> MotorParamId::restore_parameters(int device, std::vector<float> original)
{
    const auto alive = alive_;
    // Holds on to the connection of the run, so choosing another one meanwhile does not send these
    // values to a different board.
    QPointer<CommConnection> c = connection_;
    restoring_ = true;
    for (int attempt = 0; attempt < 3 && c; ++attempt) {
        if (!tool_link::send_setting(c, device, pid(PacketID::MOTOR_PARAMETERS_2), PacketValue::floats(original)))
            break;
        // Waits without a cancellation token, so closing the panel does not break off the restore.
        co_await hc::TimerSleep(settle);
        if (!*alive)
            co_return;
        if (!c)
            break;
        const RequestReply reply = co_await c->request(device, pid(PacketID::MOTOR_PARAMETERS_2), REQUEST_TIMEOUT, true);
        if (!*alive)
            co_return;
        const std::vector<double> v = reply.data.to_doubles();
        // Compares just the two entries the run had set to zero.
        if (reply.status == RequestStatus::Reply && v.size() >= MOTOR_PARAMETER_COUNT &&
            close_to(v[DAMPING], original[DAMPING]) && close_to(v[FRICTION], original[FRICTION])) {
            write(QStringLiteral("Damping and friction restored."));
            restoring_ = false;
            co_return;
        }
    }
    write(QStringLiteral("Could not restore the motor's damping and friction: check them before using the joint."),
          LineKind::Error);
    restoring_ = false;
}

// ---- SAVE ----

void MotorParamId::do_save_config()
{
    if (!connection_ || !connection_->connected()) {
        save_string_ = QStringLiteral("Failed: No Connection");
        emit save_changed();
        return;
    }
    if (running_)
        return;
    const auto alive = alive_;
    QPointer<MotorParamId> self(this);
    [](QPointer<MotorParamId> self, std::shared_ptr<bool> alive) -> QCoro::Task<> {
        try {
            co_await self->async_do_save_config({});
        } catch (const tool_link::Cancelled &) {
        }
        (void)alive;
    }(self, alive);
}

// Used by the SAVE button and by the end of a run. Gives false without doing anything if a save is
// already under way, and throws Cancelled when it is cut short through its token.
QCoro::Task<bool> MotorParamId::async_do_save_config(hc::CancellationToken token)
{
    if (saving_)
        co_return false;
    const auto alive = alive_;
    const auto set_text = [this](const QString &text) {
        save_string_ = text;
        emit save_changed();
    };
    QPointer<CommConnection> c = connection_;
    if (!c) {
        set_text(QStringLiteral("Failed: No Connection"));
        co_return false;
    }
    saving_ = true;
    poll_timer_.stop();
    // Its destructor runs on each way out, including a thrown Cancelled, so saving_ cannot stay
    // set and block later saves and polls. Polling resumes only on a panel that is still open.
    struct Restart {
        QPointer<MotorParamId> self;
        ~Restart()
        {
            if (!self)
                return;
            self->saving_ = false;
            if (self->open_)
                self->poll_timer_.start();
        }
    } restart{this};
    set_text(QStringLiteral("Saving..."));
    write(QStringLiteral("Sending mode %1").arg(int(Mode::FACTORY)));
    tool_link::send(c, device_id_, pid(PacketID::MODE), PacketValue::ints({int(Mode::FACTORY)}));
    co_await tool_link::pause(settle, token);
    if (!*alive || !c)
        co_return false;
    Device device(c, device_id_);
    CountedSave how;
    how.counter_timeout = 0.3;
    how.counter_attempts = 1;
    how.settle = std::chrono::milliseconds(200);
    how.readback_timeout = 0.3;
    how.readback_attempts = 8;
    how.override = true;
    const CountedSaveResult result = co_await counted_save(device, how, token);
    if (!*alive)
        co_return false;
    // Turned into the exception that the pauses also throw, so callers handle one kind of
    // cancellation.
    if (result.outcome == SaveOutcome::Cancelled)
        throw tool_link::Cancelled{};
    set_text(result.saved() ? QStringLiteral("Saved") : QStringLiteral("Failed"));
    co_return result.saved();
}

// ---- plot ----

void MotorParamId::draw_plot()
{
    // Absolute values lay both directions over each other in one quadrant, where differences
    // between them are easy to see.
    std::vector<double> xs, ys;
    for (const auto *pairs : {&pos_pairs_, &neg_pairs_})
        for (const Pair &p : *pairs) {
            xs.push_back(std::abs(p.current));
            ys.push_back(std::abs(p.velocity));
        }
    if (xs.empty())
        return;
    const auto widen = [](const std::vector<double> &v, double &lo, double &hi) {
        const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
        // At least 1, so a single point or equal values still give an axis with some width.
        // Currents from 100 to 500 give 60 to 540; velocities from 3.0 to 3.4 give 2 to 4.
        const double span = std::max(1.0, *mx - *mn);
        lo = std::floor(*mn - 0.1 * span);
        hi = std::ceil(*mx + 0.1 * span);
    };
    widen(xs, plot_x_min_, plot_x_max_);
    widen(ys, plot_y_min_, plot_y_max_);
    plot_x_ticks_ = plot_y_ticks_ = 5;
    plot_drawn_ = true;
    emit plot_changed();
}

// Fills one chart series: 0 and 1 are the fitted lines for positive and negative current, 2 and 3
// the measured points in the same order.
void MotorParamId::fill_series(QObject *series, int which) const
{
    auto *xy = qobject_cast<QXYSeries *>(series);
    if (!xy)
        return;
    QList<QPointF> points;
    const auto &pairs = (which == 0 || which == 2) ? pos_pairs_ : neg_pairs_;
    if (which >= 2) {
        for (const Pair &p : pairs)
            points.append(QPointF(std::abs(p.current), std::abs(p.velocity)));
    } else {
        const auto &fit = which == 0 ? pos_fit_ : neg_fit_;
        if (fit && !pairs.empty()) {
            // Two ends are enough for a straight line, and the first and last pairs have the
            // smallest and largest current.
            for (const Pair *p : {&pairs.front(), &pairs.back()})
                points.append(QPointF(std::abs(p->current), std::abs(fit->slope * p->current + fit->intercept)));
        }
    }
    // Also reached with no points, which empties a series left from an earlier run.
    xy->replace(points);
}

// ---- presence and voltage ----

QString MotorParamId::connection_button_text() const
{
    return factory_kit::connection_text(connection_);
}

QColor MotorParamId::connection_button_colour() const
{
    return factory_kit::connection_colour(connection_);
}

void MotorParamId::set_device_present(bool present)
{
    if (present == device_present_)
        return;
    device_present_ = present;
    // During a run the plot is left alone; otherwise it goes together with the board it belonged
    // to.
    if (!present && !running_)
        clear_plot();
    emit presence_changed();
}

QCoro::Task<> MotorParamId::check_device()
{
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    const int device = device_id_;
    if (!c || !c->connected() || running_)
        co_return;
    bool answered = false;
    for (int attempt = 0; attempt < 5 && !answered && c; ++attempt) {
        const RequestReply reply = co_await c->request(device, pid(PacketID::MODE), REQUEST_TIMEOUT, true);
        if (!*alive)
            co_return;
        answered = reply.status == RequestStatus::Reply;
    }
    // The choice may have changed during the waits, and an answer from the old board says nothing
    // about the new one.
    if (device == device_id_ && c == connection_ && !running_)
        set_device_present(answered);
}

QCoro::Task<> MotorParamId::poll_pass()
{
    emit presence_changed();
    // The emergency stop ends a run; nothing the tool sends could undo the stop.
    if (running_ && sending_switch::emergency_stop_holds()) {
        write(QStringLiteral("Emergency stop: identification stopped"), LineKind::Error);
        kill_calibration_thread(EndKind::Stopped);
        co_return;
    }
    // The timer can fire again while an earlier pass still waits for its replies; poll_busy_ keeps
    // the two from overlapping.
    if (poll_busy_ || running_ || saving_ || !open_)
        co_return;
    poll_busy_ = true;
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    const int device = device_id_;
    std::optional<double> voltage;
    bool answered = false;
    for (int attempt = 0; attempt < 5 && c && c->connected() && !answered; ++attempt) {
        const RequestReply reply = co_await c->request(device, pid(PacketID::SUPPLY_VOLTAGE), REQUEST_TIMEOUT, true);
        if (!*alive)
            co_return;
        if (reply.status != RequestStatus::Reply)
            continue;
        // Any reply proves the board is there, even one without a usable number; in that case the
        // old voltage text stays.
        answered = true;
        const std::vector<double> v = reply.data.to_doubles();
        if (!v.empty() && std::isfinite(v[0]))
            voltage = v[0];
    }
    // Cleared before the checks below, so a pass whose result is thrown away does not block the
    // next one.
    poll_busy_ = false;
    if (device != device_id_ || c != connection_ || running_)
        co_return;
    if (voltage) {
        voltage_text_ = QStringLiteral("Supply voltage: ") + QString::number(*voltage, 'f', 1);
        voltage_colour_ = *voltage < nominal_voltage ? factory_kit::error_colour() : factory_kit::good_colour();
        emit voltage_changed();
    }
    // Also marks the board absent when the connection is down, as the loop above is then skipped.
    set_device_present(answered);
}

// ---- the wrapper ----

MotorParamIdPanel::MotorParamIdPanel(QObject *parent)
    : FactoryModalTool([](QObject *owner) -> QObject * { return new MotorParamId(owner); }, Rebuild::Never, parent)
{
}

MotorParamId *MotorParamIdPanel::id_modal() const
{
    return qobject_cast<MotorParamId *>(modal());
}

void MotorParamIdPanel::before_open()
{
    // The station loop is left out because the modal takes it itself on opening and for each run,
    // and gives it back when a run ends, while the other holds last as long as the panel is open.
    link_hold_.take(HOLDER, {.autoconfig = true, .master_arms = true, .controls = true, .station_loop = false});
    if (MotorParamId *modal = id_modal())
        modal->open();
}

void MotorParamIdPanel::after_close()
{
    // The modal closes first, so a stop it still has to send goes out before the holds are
    // released.
    if (MotorParamId *modal = id_modal())
        modal->close();
    link_hold_.release();
    factory_kit::LinkHold::set_all_controls_off();
}
