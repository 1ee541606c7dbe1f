/*
 * Moves one arm between its real connection and a simulated one, using coroutines that hold mutex_
 * for their whole run. Enabling builds, links, fills and starts a new CommConnection on the side
 * and hands it to the arm last; disabling hands the arm back first and then takes the connection
 * apart. simulated_ owns the connection while the arm is on it, and old_connection_ remembers
 * where to return. Since the arm can go during a wait, the coroutines check a QPointer to
 * themselves before using members again.
 */
#include "products/arm_simulation.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/linked_product.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <QCborArray>
#include <QTimer>

namespace {

const auto &log()
{
    static const auto logger = getLogger("products.arm_simulation");
    return logger;
}

// The connection's server link, or null when it did not come within `timeout`.
QCoro::Task<DeviceConnection *> link_within(CommConnection *connection, std::chrono::milliseconds timeout)
{
    if (DeviceConnection *dc = connection->device_connection())
        co_return dc;
    // The waiter carries a QPointer, so a link that is destroyed before this coroutine resumes
    // reads as null instead of dangling.
    hc::OneShotWaiter<QPointer<DeviceConnection>> waiter;
    // Feeds the waiter whenever the link comes; it ends on its own when the connection goes.
    [](CommConnection *c, hc::OneShotWaiter<QPointer<DeviceConnection>> w) -> QCoro::Task<> {
        // The connection and the waiter come in as parameters, which live in the coroutine frame;
        // captures would go with the lambda object at the end of the statement, while this may
        // still be waiting.
        DeviceConnection *dc = co_await c->wait_for_link();
        w.set(QPointer<DeviceConnection>(dc));
    }(connection, waiter);
    const auto link = co_await waiter.wait(timeout);
    co_return link ? link->data() : nullptr;
}

// Takes a simulated connection out of the station and the server, then frees it.
QCoro::Task<> remove_simulated(std::unique_ptr<CommConnection> connection)
{
    try {
        // The parameter owns the connection until the coroutine ends, so it is freed after a
        // failed removal too; the error is logged and reaches no caller.
        co_await connection->remove_connection();
    } catch (const std::exception &e) {
        log()->warn("Removing {}: {}", connection->name.toStdString(), e.what());
    }
}

} // namespace

ArmSimulation::ArmSimulation(LinkedProduct &arm, std::function<QString()> name,
                             std::function<const SimArmConfig &()> config, QObject *parent)
    : QObject(parent), arm_(arm), name_(std::move(name)), config_(std::move(config))
{
}

ArmSimulation::~ArmSimulation()
{
    if (!simulated_)
        return;
    // The arm is going too and may still be unregistering its callbacks from the simulated
    // connection: remove it once the event loop runs again.
    CommConnection *connection = simulated_.release();
    // The connection is the timer's context object, and ownership travels as a raw pointer until
    // the task wraps it in a unique_ptr again.
    QTimer::singleShot(0, connection, [connection] {
        hc_asyncio::create_task(remove_simulated(std::unique_ptr<CommConnection>(connection)),
                                "remove_simulated_connection");
    });
}

QVariantList ArmSimulation::get_simulator_params() const { return config_().get_simulator_params(); }

CommConnection *ArmSimulation::real_connection() const
{
    // While simulated this is the connection the arm left; the station's first connection stands
    // in only when that one is gone or there was none.
    if (old_connection_)
        return old_connection_.data();
    const auto &all = CommConnection::connections();
    return all.empty() ? nullptr : all.front();
}

void ArmSimulation::set_enabled(bool on)
{
    if (simulator_enabled_ == on)
        return;
    simulator_enabled_ = on;
    emit simulator_enabledChanged(on);
}

QCoro::Task<bool> ArmSimulation::enable_simulator_mode()
{
    QPointer<ArmSimulation> self(this);
    auto guard = co_await mutex_.lock();
    // Waiting for the lock can outlast the arm, so no member is read between the wait and this
    // check.
    if (!self || arm_gone_)
        co_return false;
    if (simulator_enabled_)
        co_return true;

    // Connection, name and configuration are taken before the next wait; after it the arm may be
    // gone, and the failure path works from these locals.
    CommConnection *real = arm_.connection();
    const QString arm_name = name_();
    const SimulatorSettings settings = config_().to_settings();
    auto simulated = std::make_unique<CommConnection>();
    simulated->name = arm_name + QLatin1Char(' ') + (real ? real->name : QStringLiteral("NONE")) +
                      QLatin1String(SIM_CON_SUFFIX);
    simulated->set_type(CommType::SIMULATOR);
    CommConnection *c = simulated.get();
    const std::string what = c->name.toStdString();
    bool started = false;
    try {
        DeviceConnection *link = co_await link_within(c, link_ready_timeout);
        if (!link)
            throw ConnectionError("the connection server gave no link in time");
        const QVariantList params = settings.to_params();
        if (self) {
            co_await c->set_simulator(QCborArray::fromVariantList(params[0].toList()), settings.base_comms_device_id,
                                      settings.compute_device_id);
        }
        if (self && !arm_gone_) {
            const int result = co_await c->start();
            // Only a result of 1 counts as started; another value leads to the same clean-up as an
            // exception.
            started = result == 1;
        }
    } catch (const std::exception &e) {
        log()->error("Simulator mode for {}: {}", arm_name.toStdString(), e.what());
    }
    if (!self || arm_gone_ || !started) {
        // Nothing of it reached the arm: take it away again.
        co_await remove_simulated(std::move(simulated));
        co_return false;
    }
    log()->info("{} now runs on {}", arm_name.toStdString(), what);
    old_connection_ = real;
    // Ownership moves but the object stays where it is, so c remains valid and has its owner
    // before the arm starts to use it.
    simulated_ = std::move(simulated);
    // What the real arm was asked to do ends there; the simulation starts from rest.
    arm_.set_controls_off();
    arm_.set_connection(c);
    set_enabled(true);
    co_return true;
}

QCoro::Task<> ArmSimulation::disable_simulator_mode()
{
    QPointer<ArmSimulation> self(this);
    auto guard = co_await mutex_.lock();
    if (!self || !simulator_enabled_)
        co_return;
    std::unique_ptr<CommConnection> simulated = std::move(simulated_);
    // An arm moved elsewhere while simulated stays where the operator put it. One that comes back
    // comes back with its controls off: nothing latched while simulating may reach the real arm.
    if (!arm_gone_ && arm_.connection() == simulated.get()) {
        // Called while the arm is still on the simulated connection, so the stops go to the
        // simulated boards.
        arm_.set_controls_off();
        arm_.set_connection(real_connection());
    }
    old_connection_ = nullptr;
    set_enabled(false);
    if (DeviceConnection *dc = simulated->device_connection()) {
        try {
            co_await dc->stop();
        } catch (const std::exception &e) {
            log()->warn("Closing {}: {}", simulated->name.toStdString(), e.what());
        }
    }
    co_await remove_simulated(std::move(simulated));
}

namespace {

QCoro::Task<> follow_switch(QPointer<ArmSimulation> arm)
{
    // The setting is read when the task runs, so a switch turned off since the scheduling leaves
    // the arm real.
    const GlobalSettings *settings = GlobalSettings::instance();
    if (arm && settings && settings->simulator_enabled())
        co_await arm->enable_simulator_mode();
}

} // namespace

void ArmSimulation::arm_removed()
{
    if (arm_gone_)
        return;
    // Set before anything else, so that a switch waiting for its link finds it on resuming and
    // does not hand the arm a connection.
    arm_gone_ = true;
    if (simulated_) {
        // Copy: moving a product may change the list.
        const auto products = LinkedProduct::instances();
        for (LinkedProduct *p : products)
            if (p != &arm_ && p->connection() == simulated_.get())
                p->set_connection(real_connection());
    }
    // The arm's own removal (its boards leaving the connection) finishes first.
    QTimer::singleShot(0, this, [this] { hc_asyncio::create_task(drop_simulation(), "drop_arm_simulation"); });
}

QCoro::Task<> ArmSimulation::drop_simulation()
{
    QPointer<ArmSimulation> self(this);
    auto guard = co_await mutex_.lock();
    if (!self || !simulated_)
        co_return;
    // Unlike disable_simulator_mode(), this leaves arm_ alone and only takes the connection away.
    std::unique_ptr<CommConnection> simulated = std::move(simulated_);
    old_connection_ = nullptr;
    set_enabled(false);
    co_await remove_simulated(std::move(simulated));
}

void ArmSimulation::follow_global_switch()
{
    QTimer::singleShot(0, this, [this] {
        QPointer<ArmSimulation> self(this);
        if (SimulatorModeManager *manager = SimulatorModeManager::instance())
            hc_asyncio::create_task(manager->serialised([self] { return follow_switch(self); }),
                                    "arm_follows_simulator_switch");
        else
            hc_asyncio::create_task(follow_switch(self), "arm_follows_simulator_switch");
    });
}

QCoro::Task<> switch_arms(std::vector<QPointer<ArmSimulation>> arms, bool simulate)
{
    for (const QPointer<ArmSimulation> &arm : arms) {
        if (!arm)
            continue;
        try {
            if (simulate)
                co_await arm->enable_simulator_mode();
            else
                co_await arm->disable_simulator_mode();
        } catch (const std::exception &e) {
            log()->error("Simulator mode switch failed: {}", e.what());
        }
    }
}

QCoro::Task<> switch_every_arm(bool simulate)
{
    // Weak pointers are collected before the first wait, since arms can be created or destroyed
    // while others are switching.
    std::vector<QPointer<ArmSimulation>> arms;
    for (ProductArm *arm : ProductArm::static_class().instances_as<ProductArm>())
        arms.emplace_back(&arm->simulation());
    co_await switch_arms(std::move(arms), simulate);
}
