/*
 * Refreshes frame rate, processor and memory figures on a poll while the tool is shown, lists
 * scheduled callbacks and cancels repeated ones, and runs a self test of the monitor's graph. The
 * test's sequence runs on a worker thread, but on_gui hands its product, monitor and text steps to
 * the GUI thread and holds the worker until the value or exception is back. The run number, lent
 * ids and test state are therefore used on the GUI thread alone and need no lock. Raising the run
 * number makes the late steps of an ended run harmless. Success, failure, hiding and destruction
 * all lead to restore_ids.
 */
#include "hudpanels/factory_modules/hc_diagnostics.h"

#include "hc_logging.h"
#include "hudpanels/modules/expanding_monitor.h"
#include "products/product_morvic.h"
#include "products/temporary_device_ids.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <QMetaObject>

#include <future>
#include <iostream>
#include <set>

using namespace std::chrono_literals;

namespace {

// Runs `fn` on the GUI thread (the tool's) and waits for its value, waking for a kill: a killed
// run never waits on a GUI step that will not come.
template <typename T>
T on_gui(const ThreadWithKill::Context &context, QObject *tool, std::function<T()> fn)
{
    // Shared with the queued call, because a killed worker leaves this function while the call may
    // still be waiting in the event queue and needs a promise to write to.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    QMetaObject::invokeMethod(
        tool,
        [promise, fn = std::move(fn)] {
            // An exception must not escape into Qt's event loop. It is stored instead and thrown
            // again by get() on the worker, which is also how a Killed from an outdated run ends
            // the worker's sequence.
            try {
                promise->set_value(fn());
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        },
        Qt::QueuedConnection);
    // Waits in slices of 10 ms, so a kill is noticed about that quickly even when the GUI thread
    // does not get to the step.
    while (future.wait_for(10ms) != std::future_status::ready)
        context.check();
    return future.get();
}

// Null when there is no monitor, no graphs or no current graph. The self test asks again in every
// step, as the monitor may change or go away between them.
PacketGraph *monitor_current_graph()
{
    MonitorBoxLayout *monitor = MonitorBoxLayout::instance;
    return monitor && monitor->graphs() ? monitor->graphs()->current_graph() : nullptr;
}

} // namespace

HCDiagnosticsTool::HCDiagnosticsTool(QObject *parent) : FactoryDockedPanel(parent)
{
    // Read once, in units of a million bytes: 8000000000 bytes give 8000. If it cannot be read it
    // stays 0, and refresh_figures then leaves the percentage alone.
    if (const auto total = system_figures::total_system_memory_bytes(figures_root))
        total_system_ram_ = double(*total) / 1e6;
}

HCDiagnosticsTool::~HCDiagnosticsTool()
{
    ++run_;
    if (worker_) {
        // The kill has to come before the join. The join blocks the GUI thread, so a worker
        // waiting in on_gui would never get its step and both would wait for ever.
        worker_->kill();
        worker_->join();
    }
    restore_ids();
}

// ---- Figures ----

void HCDiagnosticsTool::set_window(QQuickWindow *window)
{
    if (window == window_)
        return;
    if (frame_connection_)
        disconnect(frame_connection_);
    window_ = window;
    // Count and start time begin anew together, so frames of the former window are not credited to
    // the new one.
    frames_ = 0;
    frames_since_ = std::chrono::steady_clock::now();
    // frameSwapped comes from the render thread: counted on this object's thread.
    if (window)
        frame_connection_ = connect(window, &QQuickWindow::frameSwapped, this, [this] { ++frames_; }, Qt::QueuedConnection);
    emit window_changed();
}

void HCDiagnosticsTool::refresh_figures()
{
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - frames_since_).count();
    if (window_ && seconds > 0) {
        // 30 frames in 0.5 s give 60 per second and a frame time of 1/60 s. With no frames the
        // rate becomes 0 and the frame time keeps its last value, which avoids a division by zero.
        fps_measured_ = frames_ / seconds;
        if (fps_measured_ > 0)
            fps_dt_ = 1.0 / fps_measured_;
    }
    // Done on each call, with or without a window. A refresh called between two polls only
    // shortens the next span, and the rate stays right because it is divided by the time really
    // passed.
    frames_ = 0;
    frames_since_ = now;
    if (const auto times = system_figures::cpu_times(figures_root)) {
        // Usage is worked out between two readings, so the first refresh after showing only stores
        // one and leaves the figure as it was.
        if (last_cpu_)
            if (const auto usage = system_figures::cpu_usage_percent(*last_cpu_, *times))
                cpu_usage_ = *usage;
        last_cpu_ = times;
    }
    if (const auto mhz = system_figures::cpu_frequency_mhz(figures_root))
        cpu_frequency_ = *mhz;
    // This is the process's virtual memory, which also counts address space without memory behind
    // it, so the percentage can pass 100. With 400 used of 8000 it is 5.
    if (const auto vm = system_figures::process_virtual_memory_bytes(figures_root)) {
        ram_usage_ = double(*vm) / 1e6;
        if (total_system_ram_ > 0)
            percentage_ram_ = ram_usage_ / total_system_ram_ * 100.0;
    }
    emit figures_changed();
}

void HCDiagnosticsTool::on_shown()
{
    // Without this the first usage figure would be an average over the whole time the tool was
    // hidden.
    last_cpu_.reset();
    refresh_figures();
    refresh_poll_.start(refresh_period, [this] { refresh_figures(); });
    list_scheduled_events();
}

void HCDiagnosticsTool::on_hidden()
{
    refresh_poll_.stop();
    // The self test ends with the tool, and the product has its own ids again at once.
    if (worker_ && worker_->is_alive()) {
        // Raised before the kill, so the worker's own closing report finds an outdated number and
        // cannot alter the text and state set below. The worker is not joined here, which would
        // hold the GUI thread; the next test or the destructor does that.
        ++run_;
        worker_->kill();
        restore_ids();
        print(QStringLiteral("Stopped: the tool was hidden"));
        set_state(TestState::Failed);
    }
}

// ---- Scheduled callbacks ----

QString HCDiagnosticsTool::list_scheduled_events()
{
    const auto entries = ScheduledCallbacks::instance().entries();
    QString text;
    // With nothing scheduled the text is empty, without a count of 0. Timeouts are shown with
    // three decimals, 0.5 as 0.500.
    if (!entries.empty()) {
        text = QStringLiteral("Scheduled event count: %1\n\n").arg(entries.size());
        for (const auto &e : entries)
            text += QStringLiteral("Target function: %1.%2, Timeout: %3\n")
                        .arg(e.owner_class, e.method)
                        .arg(e.timeout_s, 0, 'f', 3);
    }
    scheduled_events_text_ = text;
    emit scheduled_events_changed();
    return text;
}

QString HCDiagnosticsTool::show_and_clear_repeated_events()
{
    auto &registry = ScheduledCallbacks::instance();
    QStringList notes;
    // Bounds the clearing in case repeats are scheduled as fast as they are cancelled; what is
    // left at the limit stays scheduled.
    const auto until = std::chrono::steady_clock::now() + clear_limit;
    bool found = true;
    while (found && std::chrono::steady_clock::now() < until) {
        found = false;
        std::set<std::pair<const QObject *, QString>> seen;
        for (const auto &e : registry.entries()) {
            // Two entries repeat each other when owner and method are both the same; the first one
            // listed is kept. After each cancel the registry is read afresh: of three equal
            // entries the first pass cancels one, the second another, and the third finds none and
            // ends the loop.
            if (!seen.insert({e.owner, e.method}).second) {
                registry.cancel(e.id);
                notes << QStringLiteral("Clearing repeat event: %1.%2").arg(e.owner_class, e.method);
                found = true;
                break;
            }
        }
    }
    list_scheduled_events();
    return notes.isEmpty() ? QStringLiteral("No repeat events to clear.")
                           : QStringLiteral("Clearing repeat events:\n\n") + notes.join(u'\n');
}

// ---- The graph self test ----

QColor HCDiagnosticsTool::self_test_colour() const
{
    switch (test_state_) {
    case TestState::Running: return QColor::fromRgbF(1, 0.5, 0, 1);
    case TestState::Success: return QColor::fromRgbF(0, 1, 0, 1);
    case TestState::Failed: return QColor::fromRgbF(1, 0, 0, 1);
    case TestState::NotStarted: break;
    }
    return QColor::fromRgbF(0.2, 0.2, 0.2, 1);
}

// Writes the line to standard output and adds it to the panel's text, in the form "hc_diagnostics
// morvicsingle_graph_change_test: SUCCESS".
void HCDiagnosticsTool::print(const QString &line)
{
    const QString full = QStringLiteral("%1 morvicsingle_graph_change_test: %2").arg(QLatin1String(MODULE), line);
    std::cout << full.toStdString() << std::endl;
    self_test_text_ += full + u'\n';
    emit self_test_changed();
}

void HCDiagnosticsTool::set_state(TestState state)
{
    test_state_ = state;
    emit self_test_changed();
}

void HCDiagnosticsTool::lend_ids(HSProduct *product)
{
    if (!product)
        return;
    // The own ids are noted only if none are lent yet. A second loan would otherwise take the test
    // ids for the product's own and give those back later. The loan is registered before the ids
    // change, so a save never finds test ids without it.
    if (!lent_to_) {
        own_ids_ = product->device_ids;
        lent_to_ = product;
        temporary_device_ids::borrow(product, own_ids_);
    }
    product->set_device_ids(TEST_IDS);
}

void HCDiagnosticsTool::restore_ids()
{
    if (!lent_to_)
        return;
    HSProduct *product = lent_to_.data();
    // Cleared first, so a second call, such as the destructor's after hiding, does nothing. A
    // product destroyed meanwhile has already emptied the pointer and is passed over above.
    lent_to_.clear();
    temporary_device_ids::give_back(product);
    try {
        // A removed product has its loan ended but gets no ids. Exceptions stop here because the
        // destructor also comes this way, and one leaving a destructor would end the program.
        if (!product->removed())
            product->set_device_ids(own_ids_);
    } catch (const std::exception &e) {
        std::cout << MODULE << " morvicsingle_graph_change_test: could not give the ids back: " << e.what() << std::endl;
    }
}

void HCDiagnosticsTool::end_test(quint64 run, TestState state)
{
    // The report of an outdated run is dropped; it would otherwise take back the ids and overwrite
    // the state of the run that followed.
    if (run != run_)
        return;
    // Before the state, so whoever reacts to the change of state finds the product with its own
    // ids.
    restore_ids();
    set_state(state);
}

void HCDiagnosticsTool::morvicsingle_graph_change_test()
{
    if (self_test_running())
        return;
    // The former thread has ended but must still be joined before its object is replaced.
    if (worker_)
        worker_->join();
    const quint64 run = ++run_;
    self_test_text_.clear();
    set_state(TestState::Running);
    QPointer<HCDiagnosticsTool> self(this);
    // Every GUI step of this run checks that the run is still the current one.
    const auto current = [self, run] {
        // Runs on the GUI thread; the exception travels through on_gui to the worker and ends its
        // sequence there.
        if (!self || self->run_ != run)
            throw ThreadWithKill::Killed{};
        return self.data();
    };
    // Returns true only because on_gui has to hand back a value.
    const auto say = [current](QString line) { return [current, line] { current()->print(line); return true; }; };

    worker_ = std::make_unique<ThreadWithKill>(
        [this, current, say](const ThreadWithKill::Context &context) {
            // Prints the reason first, then throws "failed", a marker by which the closing handler
            // knows that the reason has been shown.
            const auto fail = [&](const QString &line) {
                on_gui<bool>(context, this, say(line));
                throw std::runtime_error("failed");
            };
            // The first product not removed is taken. It is held by a QPointer because it may be
            // deleted during the waits, and later steps test it again.
            const QPointer<HSProduct> product = on_gui<QPointer<HSProduct>>(context, this, [current] {
                current();
                const auto &list = ProductMorvicSingleRotate::instances();
                for (HSProduct *p : list)
                    if (!p->removed())
                        return QPointer<HSProduct>(p);
                return QPointer<HSProduct>();
            });
            if (!product)
                fail(QStringLiteral("No morvicsinglerotate detected"));
            if (!on_gui<bool>(context, this, [current] { current(); return MonitorBoxLayout::instance != nullptr; }))
                fail(QStringLiteral("MonitorBoxLayout instance not detected"));
            on_gui<bool>(context, this, say(QStringLiteral("MonitorBoxLayout instance detected")));

            context.sleep(step_wait);
            // If the monitor or product has gone by now nothing is set, and the check after the
            // next wait fails the test.
            on_gui<bool>(context, this, [current, product] {
                current();
                if (MonitorBoxLayout::instance && product)
                    MonitorBoxLayout::instance->set_product(product.data());
                return true;
            });
            context.sleep(step_wait);
            if (!on_gui<bool>(context, this, [current, product] {
                    current();
                    PacketGraph *graph = monitor_current_graph();
                    return graph && product && graph->product() == product.data();
                }))
                fail(QStringLiteral("Graph product not set correctly"));
            on_gui<bool>(context, this, say(QStringLiteral("Graph product set correctly")));

            on_gui<bool>(context, this, [current, product] {
                current()->lend_ids(product.data());
                return true;
            });
            context.sleep(step_wait);
            // Compared with the product's active ids as they are now and not with TEST_IDS, so the
            // graph is only asked to agree with its product.
            if (!on_gui<bool>(context, this, [current, product] {
                    current();
                    PacketGraph *graph = monitor_current_graph();
                    return graph && product && graph->device_ids() && *graph->device_ids() == product->get_active_device_ids();
                }))
                fail(QStringLiteral("Graph device ids did not change"));
            on_gui<bool>(context, this, say(QStringLiteral("Graph device ids did changed correctly")));

            // With 3000 ms and a look every 50 ms there are at most about 60 looks, fewer when the
            // GUI thread is slow to answer.
            const auto until = std::chrono::steady_clock::now() + packet_wait;
            while (std::chrono::steady_clock::now() < until) {
                if (on_gui<bool>(context, this, [current] {
                        current();
                        PacketGraph *graph = monitor_current_graph();
                        return graph && graph->packet_recently_received();
                    })) {
                    on_gui<bool>(context, this, say(QStringLiteral("SUCCESS")));
                    return;
                }
                context.sleep(packet_poll);
            }
            fail(QStringLiteral("FAILED"));
        },
        [this, run](const ThreadWithKill::End &end) {
            // On the worker thread: the outcome goes to the GUI thread; the tool outlives the
            // worker (its destructor joins it).
            QMetaObject::invokeMethod(
                this,
                [this, run, end] {
                    // Only exceptions other than the marker are printed here, and only for the
                    // current run. Afterwards end_test gives the ids back on success as well as on
                    // failure.
                    if (end.failure && *end.failure != "failed" && run == run_)
                        print(QStringLiteral("Error: %1").arg(QString::fromStdString(*end.failure)));
                    end_test(run, end.killed || end.failure ? TestState::Failed : TestState::Success);
                },
                Qt::QueuedConnection);
        });
    worker_->start();
}
