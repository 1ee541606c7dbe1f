/*
 * Runs one jaw calibration at a time as a chain of coroutines and keeps the jaw type and status
 * text in step with the current product. auto_calibrate starts calibrate, which stores its holds
 * in run_ and awaits steps for the final status text. run_ is the shared state: it is set while a
 * run is going, and whoever moves it out, calibrate at its normal end or end_run on a cancel,
 * releases the holds and sends the signals. The module, the board or the run can disappear during
 * a wait, so they are checked again after it.
 */
#include "hudpanels/modules/product_setup_modules/velto_jaw_selection.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/board_devices.h"
#include "products/product_velto.h"

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.velto_jaw_selection");
    return logger;
}

const int MODE = int(PacketID::MODE);
const int AUTO_LIMIT_CURRENT_DEMAND = int(PacketID::AUTO_LIMIT_CURRENT_DEMAND);
const int STANDBY = int(to_int(Mode::STANDBY));

// The sign picks the direction: the calibration sends a negative current to close the jaw and a
// positive one to open it.
PacketValue auto_limit(double current) { return PacketValue::floats({float(current)}); }
PacketValue standby_value() { return PacketValue::ints({STANDBY}); }

// STANDBY to the jaw, checked while its board object lives; otherwise told directly on the
// connection it was on. Never with the override: while an emergency stop holds sending, the stop
// alone decides what the boards are told.
QCoro::Task<bool> jaw_to_standby(QPointer<Device> jaw, QPointer<PacketConnection> connection, int device_id)
{
    // Stays false when both pointers are null, so the callers log a missing confirmation.
    bool back = false;
    if (jaw) {
        back = co_await jaw->set_mode(Mode::STANDBY);
    } else if (connection) {
        const PacketValue standby = standby_value();
        back = connection->send_packet(device_id, MODE, standby, false);
    }
    co_return back;
}

// Takes its pointers by value, because end_run destroys the Run when it returns and this wait may
// still be going.
QCoro::Task<> standby_in_background(QPointer<Device> jaw, QPointer<PacketConnection> connection, int device_id)
{
    const bool back = co_await jaw_to_standby(jaw, connection, device_id);
    if (!back)
        log()->warn("The jaw at id {} did not confirm STANDBY after its calibration ended", device_id);
}

QCoro::Task<> run_calibration(QPointer<VeltoJawSelectionModule> module)
{
    if (module)
        co_await module->calibrate();
}

} // namespace

// What one run must give back, and how to reach the jaw afterwards. The pointers are weak, and the
// id is copied so that STANDBY can still be addressed once the board object is gone. Cancelling
// this token is also seen by the copy that the coroutine holds.
struct VeltoJawSelectionModule::Run {
    hc::CancellationToken token;
    HoldSwitch::Hold control_hold;
    HoldSwitch::Hold master_hold;
    QPointer<Device> jaw;
    QPointer<PacketConnection> connection;
    int jaw_id = 0;
};

VeltoJawSelectionModule::VeltoJawSelectionModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("VeltoJawSelectionModule"), QString::fromLatin1(LAYOUT), parent)
{
}

VeltoJawSelectionModule::~VeltoJawSelectionModule()
{
    if (run_) {
        // The run's coroutine sees the cancel and never touches this module again.
        run_->token.cancel();
        // A destructor cannot wait for an answer, so STANDBY is sent without the check that
        // jaw_to_standby makes.
        if (run_->jaw)
            run_->jaw->send(MODE, standby_value());
        else if (run_->connection)
            run_->connection->send_packet(run_->jaw_id, MODE, standby_value(), false);
    }
}

void VeltoJawSelectionModule::on_product(HSProduct *)
{
    // The run ends first, against the jaw it started on. refresh then finds no run and clears the
    // cancelled status, which listeners still got through calibration_done.
    if (run_)
        end_run(CANCELLED);
    refresh();
}

void VeltoJawSelectionModule::refresh()
{
    if (!run_)
        set_calibration_status(QString());
    auto *arm = dynamic_cast<ProductArm *>(product());
    const auto type = arm ? arm->end_effector() : std::nullopt;
    jaw_type_ = type ? int(to_int(*type)) : -1;
    emit values_changed();
}

void VeltoJawSelectionModule::set_jaw_type(int type)
{
    // A product that is no arm, or a number enum_from_int does not accept, changes nothing and
    // saves nothing.
    auto *arm = dynamic_cast<ProductArm *>(product());
    const auto value = enum_from_int<EndEffectors>(type);
    if (!arm || !value)
        return;
    arm->set_end_effector(*value);
    jaw_type_ = type;
    save_devices();
    emit values_changed();
}

void VeltoJawSelectionModule::set_calibration_status(const QString &text)
{
    if (calibration_status_ == text)
        return;
    calibration_status_ = text;
    emit values_changed();
}

void VeltoJawSelectionModule::auto_calibrate()
{
    if (run_)
        return;
    HSProduct *p = product();
    // Only a first check: calibrate tests the connection again, and also the kind of arm and its
    // boards.
    if (!p || !p->connection() || !p->connection()->connected()) {
        set_calibration_status(UNABLE);
        return;
    }
    start(run_calibration(this), "jaw calibration");
}

void VeltoJawSelectionModule::cancel_calibration()
{
    if (run_)
        end_run(CANCELLED);
}

void VeltoJawSelectionModule::end_run(const QString &status)
{
    if (!run_)
        return;
    // Moved out before the signals, so a slot that reacts to them sees no run, and a second
    // end_run returns at once.
    std::unique_ptr<Run> run = std::move(run_);
    run->token.cancel();
    // Checked in the background: the holds go now, as the run has ended for the operator.
    start(standby_in_background(run->jaw, run->connection, run->jaw_id), "jaw standby");
    run->control_hold.release();
    run->master_hold.release();
    calibrating_ = false;
    set_calibration_status(status);
    // Needed for calibrating_, as set_calibration_status emits nothing when the text is unchanged.
    emit values_changed();
    emit calibration_done(status);
}

QCoro::Task<QString> VeltoJawSelectionModule::calibrate()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (run_)
        co_return calibration_status_;
    // Only a first-line arm's jaw is calibrated this way.
    if (!dynamic_cast<ProductVeltoArm *>(arm) || !arm->connection() || !arm->connection()->connected() ||
        arm->device_list().empty()) {
        set_calibration_status(UNABLE);
        co_return UNABLE;
    }

    Device *jaw = arm->device_list().front();
    auto run = std::make_unique<Run>();
    run->jaw = jaw;
    run->connection = jaw->connection();
    run->jaw_id = jaw->device_id();
    // Holds of the calibration's own: giving them back never ends a stop someone else holds.
    if (MasterArmLink *master = arm->paired_master_arm())
        run->master_hold = master->hold_stop("jaw calibration");
    run->control_hold = arm->hold_controls("jaw calibration");
    // Copied into the coroutine's own frame, as run_, and the module with it, may be gone when the
    // waits below return.
    const hc::CancellationToken token = run->token;
    run_ = std::move(run);
    calibrating_ = true;
    emit values_changed();

    const QPointer<VeltoJawSelectionModule> self(this);
    const QString status = co_await steps(jaw, token);
    if (!self || token.cancelled())
        co_return CANCELLED; // ended by a cancel, a new product or the module's end
    const QPointer<Device> jaw_alive = run_->jaw;
    const QPointer<PacketConnection> connection = run_->connection;
    const int jaw_id = run_->jaw_id;
    const bool back = co_await jaw_to_standby(jaw_alive, connection, jaw_id);
    if (!back)
        log()->warn("The jaw at id {} did not confirm STANDBY after its calibration", jaw_id);
    // A cancel during that wait went through end_run, which has already released the holds and
    // sent calibration_done; finishing here as well would report the run twice.
    if (!self || token.cancelled())
        co_return status;
    // The standby is done: nothing is left for end_run to send but a repeat.
    std::unique_ptr<Run> finished = std::move(run_);
    finished->control_hold.release();
    finished->master_hold.release();
    calibrating_ = false;
    set_calibration_status(status);
    emit values_changed();
    emit calibration_done(status);
    co_return status;
}

// Returns the final status text and leaves run_, the holds and the closing STANDBY to calibrate,
// which is why it can simply return from any step.
QCoro::Task<QString> VeltoJawSelectionModule::steps(Device *jaw_device, hc::CancellationToken token)
{
    const QPointer<Device> jaw(jaw_device);
    // After every wait: a cancel (which also covers this module's end) or a board gone ends it.
    const auto stopped = [&] { return token.cancelled() || !jaw; };
    // Reads the module's clock through this, so call it only after stopped() has returned false.
    const auto elapsed = [this](DeviceClock::TimePoint since) {
        return std::chrono::duration<double>(clock.now() - since).count();
    };
    auto *arm = dynamic_cast<ProductArm *>(product());
    const bool parallel = arm && arm->end_effector() == EndEffectors::VELTO_PARALLEL_JAW;
    if (arm)
        arm->set_controls_off();
    if (!co_await clock.sleep(token, DeviceClock::Seconds(SETTLE_S)) || stopped())
        co_return CANCELLED;
    set_calibration_status(QStringLiteral("Calibrating (0)"));

    Joint *joint = jaw->capability<Joint>();
    if (!joint)
        co_return QStringLiteral("Timeout (0)");
    // A beta the jaw did not take is only logged; the calibration goes on.
    if (auto *hv = dynamic_cast<HV703 *>(jaw.data())) {
        const bool beta = co_await hv->set_position_parameters_beta(parallel ? BETA_PARALLEL : BETA_OTHER);
        if (stopped())
            co_return CANCELLED;
        if (!beta)
            log()->warn("The jaw at id {} did not take its position beta", jaw->device_id());
    }
    const Joint::Limits limits = co_await joint->get_position_limits();
    if (stopped())
        co_return CANCELLED;
    if (!limits)
        co_return QStringLiteral("Timeout (0)");

    // 1: to the middle of the travel.
    const double midpoint = (limits->first + limits->second) / 2.0;
    co_await jaw->set_mode(Mode::FACTORY);
    if (stopped())
        co_return CANCELLED;
    set_calibration_status(QStringLiteral("Calibrating (1)"));
    // With limits of 0 and 40 the midpoint is 20. The loop waits for a position of at least 20, so
    // a jaw that starts at 30 passes at the first reading. A failed reading counts as not there
    // yet, until the time-out.
    joint->command_position(midpoint);
    auto since = clock.now();
    for (;;) {
        const auto position = co_await joint->get_position();
        if (stopped())
            co_return CANCELLED;
        if (position && *position >= midpoint)
            break;
        if (elapsed(since) >= STEP_TIMEOUT_S)
            co_return QStringLiteral("Timeout (1)");
        if (!co_await clock.sleep(token, DeviceClock::Seconds(POLL_S)) || stopped())
            co_return CANCELLED;
    }

    // 2: closed on the current limit until the jaw stops by itself.
    set_calibration_status(QStringLiteral("Calibrating (2)"));
    jaw->send(AUTO_LIMIT_CURRENT_DEMAND, auto_limit(-AUTO_LIMIT_CURRENT));
    since = clock.now();
    for (;;) {
        if (!co_await clock.sleep(token, DeviceClock::Seconds(DEMAND_PERIOD_S)) || stopped())
            co_return CANCELLED;
        co_await jaw->get_mode();
        if (stopped())
            co_return CANCELLED;
        if (jaw->mode.get() == STANDBY)
            break;
        if (elapsed(since) >= STEP_TIMEOUT_S)
            co_return QStringLiteral("Timeout (2)");
        const auto position = co_await joint->get_position();
        if (stopped())
            co_return CANCELLED;
        // With a midpoint of 20 and the margin of 1, the demand is repeated at 19.5 but no longer
        // at 18.5, where the jaw has clearly begun to close.
        if (position && *position > midpoint - MIDPOINT_MARGIN)
            jaw->send(AUTO_LIMIT_CURRENT_DEMAND, auto_limit(-AUTO_LIMIT_CURRENT));
    }

    // 3: opened the same way.
    joint->command_velocity(1.0);
    co_await jaw->get_mode();
    if (stopped())
        co_return CANCELLED;
    set_calibration_status(QStringLiteral("Calibrating (3)"));
    co_await jaw->set_mode(Mode::FACTORY);
    if (stopped())
        co_return CANCELLED;
    jaw->send(AUTO_LIMIT_CURRENT_DEMAND, auto_limit(AUTO_LIMIT_CURRENT));
    // The mode last seen in step 2 was STANDBY, and the loop below tests before it waits. Without
    // a new reading it could end at once, and a jaw that never opened would be saved.
    co_await jaw->get_mode();
    if (stopped())
        co_return CANCELLED;
    since = clock.now();
    while (jaw->mode.get() != STANDBY) {
        if (elapsed(since) >= STEP_TIMEOUT_S)
            co_return QStringLiteral("Timeout (3)");
        if (!co_await clock.sleep(token, DeviceClock::Seconds(POLL_S)) || stopped())
            co_return CANCELLED;
        co_await jaw->get_mode();
        if (stopped())
            co_return CANCELLED;
    }

    // 4: what the jaw learnt is kept.
    set_calibration_status(QStringLiteral("Saving (4)"));
    // Reached only after the jaw went to STANDBY in both directions; a time-out returns earlier,
    // so nothing is saved then.
    const bool saved = co_await jaw->factory_save();
    if (stopped())
        co_return CANCELLED;
    co_return saved ? COMPLETE : SAVE_FAILED;
}
