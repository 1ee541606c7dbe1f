/*
 * Evaluates console commands away from the GUI thread and limits how long each may run. evaluate()
 * queues a command with its snapshot; the evaluator thread turns the snapshot into script objects,
 * runs the command and posts the result back to the sandbox's own thread. The watchdog thread
 * follows the running command by its generation number and interrupts it at the deadline. Both
 * threads sleep on one condition variable and share their state under one mutex, which is not held
 * while a script runs.
 */
#include "hudpanels/factory_modules/console_sandbox.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/enum_table.h"
#include "products/base_products.h"
#include "products/product_class.h"

#include <QJSEngine>
#include <QJSValue>
#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// A QVariantList becomes a script array in the engine, which the prelude's slice() calls rely on.
QVariantList int_list(const std::vector<int> &values)
{
    QVariantList out;
    for (int v : values)
        out << v;
    return out;
}

// What the engine knows besides the built-ins: the two lists are built from plain values by these
// functions, which give each entry its read-only methods and a readable text. The objects are
// frozen, so a command cannot make one look like something else to the next line it prints.
constexpr char PRELUDE[] = R"JS(
(function () {
    function product(p) {
        return Object.freeze({
            name: p.name,
            class_name: p.class_name,
            device_ids: Object.freeze(p.device_ids.slice()),
            active_device_ids: Object.freeze(p.active_device_ids.slice()),
            connection: p.connection,
            get_active_device_ids: function () { return this.active_device_ids.slice(); },
            get_base_device_id: function () {
                var ids = this.active_device_ids;
                return ids.length ? ids[ids.length - 1] : null;
            },
            toString: function () { return "<" + this.class_name + " '" + this.name + "'>"; }
        });
    }
    function connection(c) {
        return Object.freeze({
            name: c.name,
            type: c.type,
            connected: c.connected,
            direct: c.direct,
            is_connected: function () { return this.connected; },
            toString: function () {
                return "<CommConnection '" + this.name + "' " + this.type + (this.connected ? " connected" : "") + ">";
            }
        });
    }
    function show(v) {
        if (v === undefined)
            return "";
        if (Array.isArray(v))
            return "[" + v.map(function (x) { return typeof x === "string" ? JSON.stringify(x) : String(x); }).join(", ") + "]";
        if (v !== null && typeof v === "object" && v.toString === Object.prototype.toString)
            return JSON.stringify(v);
        return String(v);
    }
    return { product: product, connection: connection, show: show };
})
)JS";

} // namespace

ConsoleSnapshot ConsoleSnapshot::take()
{
    ConsoleSnapshot s;
    for (HSProduct *p : ProductArm::instances()) {
        // Empty entries and products already removed are left out.
        if (!p || p->removed())
            continue;
        // A product may have no connection; its entry then carries an invalid QVariant instead of
        // a name.
        CommConnection *c = p->connection();
        s.products << QVariantMap{{QStringLiteral("name"), p->product_name()},
                                  {QStringLiteral("class_name"), p->product_class().name()},
                                  {QStringLiteral("device_ids"), int_list(p->device_ids)},
                                  {QStringLiteral("active_device_ids"), int_list(p->get_active_device_ids())},
                                  {QStringLiteral("connection"), c ? QVariant(c->name) : QVariant()}};
    }
    for (CommConnection *c : CommConnection::connections()) {
        // A type without a name is shown as "?". The length is passed along because the name's
        // data need not end in a zero byte.
        const auto type = enum_name(c->type());
        s.connections << QVariantMap{
            {QStringLiteral("name"), c->name},
            {QStringLiteral("type"), type ? QString::fromLatin1(type->data(), int(type->size())) : QStringLiteral("?")},
            {QStringLiteral("connected"), c->connected()},
            {QStringLiteral("direct"), c->direct()}};
    }
    return s;
}

// The mutex guards everything here except the two thread handles, which only the constructor and
// destructor use.
struct ConsoleSandbox::Shared {
    struct Job {
        quint64 id;
        QString command;
        ConsoleSnapshot snapshot;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    bool stop = false;
    // The running command, for the watchdog.
    QJSEngine *engine = nullptr;
    // Counted by the evaluator rather than taken from the caller's ids, so two commands in a row
    // never share a number even if their ids do.
    quint64 running = 0; // generation of the running command, 0 when none
    std::chrono::steady_clock::time_point deadline{};
    std::thread evaluator;
    std::thread watchdog;
};

namespace {

ConsoleSandbox::Result run_command(QJSEngine &engine, const QJSValue &helpers, const QString &command,
                                   const ConsoleSnapshot &snapshot)
{
    const QJSValue make_product = helpers.property(QStringLiteral("product"));
    const QJSValue make_connection = helpers.property(QStringLiteral("connection"));
    QJSValue products = engine.newArray(uint(snapshot.products.size()));
    for (int i = 0; i < snapshot.products.size(); ++i)
        products.setProperty(quint32(i), make_product.call({engine.toScriptValue(snapshot.products[i])}));
    QJSValue connections = engine.newArray(uint(snapshot.connections.size()));
    for (int i = 0; i < snapshot.connections.size(); ++i)
        connections.setProperty(quint32(i), make_connection.call({engine.toScriptValue(snapshot.connections[i])}));
    // Set anew from each job's snapshot. The engine itself is kept, so other globals a command
    // creates are still there for the next one.
    engine.globalObject().setProperty(QStringLiteral("product_list"), products);
    engine.globalObject().setProperty(QStringLiteral("connection_list"), connections);

    QJSValue value = engine.evaluate(command, QStringLiteral("console"));
    // show() can call a toString written in the command, so it may run long or fail as well; it
    // stays under the same deadline, and both tests follow it.
    if (!engine.isInterrupted() && !value.isError())
        value = helpers.property(QStringLiteral("show")).call({value});
    // Tested before isError(), since an interrupted evaluation can also yield an error value. With
    // a limit of 1000 ms the text says "1.0 s".
    if (engine.isInterrupted())
        return {QStringLiteral("Command interrupted: it ran longer than %1 s.")
                    .arg(double(ConsoleSandbox::time_limit.count()) / 1000.0, 0, 'f', 1),
                true, true};
    if (value.isError())
        return {value.toString(), true, false};
    return {value.toString(), false, false};
}

} // namespace

ConsoleSandbox::ConsoleSandbox(QObject *parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    // The reference stays valid for both threads because the destructor joins them before shared_
    // is released.
    Shared &s = *shared_;
    s.evaluator = std::thread([this, &s] {
        // Made and ended on this thread: the engine belongs to it.
        QJSEngine engine;
        // The prelude evaluates to a function; calling it gives the object with product,
        // connection and show.
        const QJSValue helpers = engine.evaluate(QString::fromLatin1(PRELUDE)).call();
        {
            // From here the watchdog and the destructor can reach the engine to interrupt it.
            std::lock_guard lock(s.mutex);
            s.engine = &engine;
        }
        quint64 generation = 0;
        for (;;) {
            Shared::Job job;
            {
                std::unique_lock lock(s.mutex);
                // The condition is tested again at every wake-up, as notifications meant for the
                // watchdog arrive here too.
                s.wake.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
                if (s.stop)
                    break;
                job = std::move(s.jobs.front());
                s.jobs.pop_front();
                // The cleared flag, new generation and deadline are set under one lock, so the
                // watchdog can't pair a new command with an old deadline. The limit counts from
                // here, not from queueing: the third of three queued commands may start about 2 s
                // late and still gets its full second.
                engine.setInterrupted(false);
                s.running = ++generation;
                s.deadline = std::chrono::steady_clock::now() + time_limit;
            }
            // Wakes the watchdog, which sleeps without a timeout while nothing runs.
            s.wake.notify_all();
            Result result;
            // An exception leaving the thread's function would end the whole program.
            try {
                result = run_command(engine, helpers, job.command, job.snapshot);
            } catch (const std::exception &e) {
                result = {QString::fromLocal8Bit(e.what()), true, false};
            }
            {
                // Ends the watch and clears an interrupt that came just as the command finished,
                // so it can't hit the next one.
                std::lock_guard lock(s.mutex);
                s.running = 0;
                engine.setInterrupted(false);
            }
            // The sandbox outlives this thread (its destructor joins it), so posting to it is safe;
            // an event still queued when it goes is dropped with it.
            QMetaObject::invokeMethod(
                this, [this, id = job.id, result] { emit evaluated(id, result.text, result.error, result.interrupted); },
                Qt::QueuedConnection);
        }
        // The engine is a local of this thread and is destroyed on return, so the pointer is
        // withdrawn first.
        std::lock_guard lock(s.mutex);
        s.engine = nullptr;
    });
    s.watchdog = std::thread([&s] {
        std::unique_lock lock(s.mutex);
        while (!s.stop) {
            if (s.running == 0) {
                s.wake.wait(lock);
                continue;
            }
            // Copied because waiting releases the lock: if command 7 ends and 8 starts meanwhile,
            // running no longer equals 7 and the loop begins again with the deadline of 8.
            const quint64 watched = s.running;
            const auto deadline = s.deadline;
            // True means the command ended or the sandbox is stopping; false means the deadline
            // passed with the same command still running.
            if (s.wake.wait_until(lock, deadline, [&] { return s.stop || s.running != watched; }))
                continue;
            // setInterrupted is the engine's one call meant for other threads.
            if (s.engine && s.running == watched)
                s.engine->setInterrupted(true);
            // Waits for the interrupted command to go; looping straight back would meet the same
            // expired deadline again and again.
            s.wake.wait(lock, [&] { return s.stop || s.running != watched; });
        }
    });
}

// Stopping, emptying the queue and interrupting happen under one lock, so the evaluator can't
// start another command in between. The joins come after the lock is released, because both
// threads need it to finish.
ConsoleSandbox::~ConsoleSandbox()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->jobs.clear();
        if (shared_->engine && shared_->running != 0)
            shared_->engine->setInterrupted(true);
    }
    shared_->wake.notify_all();
    if (shared_->evaluator.joinable())
        shared_->evaluator.join();
    if (shared_->watchdog.joinable())
        shared_->watchdog.join();
}

void ConsoleSandbox::evaluate(quint64 id, const QString &command, const ConsoleSnapshot &snapshot)
{
    {
        std::lock_guard lock(shared_->mutex);
        // The job holds its own copies, so the evaluator never reads the caller's data.
        shared_->jobs.push_back({id, command, snapshot});
    }
    shared_->wake.notify_all();
}
