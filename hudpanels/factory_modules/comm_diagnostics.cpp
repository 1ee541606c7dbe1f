/*
 * Polls a list of boards over one connection held in direct mode and turns the answers into
 * per-board counters and a text table. Opening, closing or choosing a connection only changes the
 * wanted state; a coroutine then moves direct mode there step by step. A test runs either on a
 * worker thread or, for a serial port in direct mode, as small steps on the GUI loop. Both work on
 * their own copy of the counters and hand over whole passes, which are shown only while the test
 * is on. Stopping is a signal, so whoever needs the port or the thread next waits for the end
 * first.
 */
#include "hudpanels/factory_modules/comm_diagnostics.h"

#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "hc_logging.h"

#include <QMetaObject>
#include <QRegularExpression>

#include <cmath>

using namespace std::chrono_literals;

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.commdiagnostics");
    return logger;
}

// Right-aligned in five characters; a longer number is not cut but pushes the later columns along.
QString column(long value) { return QStringLiteral("%1").arg(value, 5); }
// Rounds to the nearest millisecond: 0.0124 s shows as 12, 0.0126 s as 13.
long whole_ms(double seconds) { return std::lround(seconds * 1000.0); }

} // namespace

namespace comm_diagnostics {

// Reads every token as hex with or without the prefix, so "13" is 19 and "0xD" is 13. Empty text
// gives an empty list, which is not the same as nothing. A repeated id is kept and gets its own
// counters. One bad token rejects the whole text.
std::optional<std::vector<int>> parse_device_ids(const QString &text)
{
    std::vector<int> ids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &token : text.split(blanks, Qt::SkipEmptyParts)) {
        QString digits = token;
        if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            digits = digits.mid(2);
        bool ok = false;
        const int id = digits.toInt(&ok, 16);
        // toInt accepts a sign, so "+1" and "-0" would pass the range check; they are turned away
        // by their first character.
        if (!ok || digits.isEmpty() || id < 0 || id > 255 || digits.startsWith(u'-') || digits.startsWith(u'+'))
            return std::nullopt;
        ids.push_back(id);
    }
    return ids;
}

// The labels are all padded to 18 characters so that the five-character columns line up. Ids print
// in decimal: a board entered as 0xD appears as 13.
QString reliability_text(const std::vector<DeviceStats> &stats)
{
    QString ids = QStringLiteral("Device ID:        ");
    QString last = QStringLiteral("Round trip (ms):  ");
    QString average = QStringLiteral("Avg rnd trip (ms):");
    QString missed = QStringLiteral("Missed requests:  ");
    QString total = QStringLiteral("Total requests:   ");
    QString data = QStringLiteral("Data received:    ");
    for (const DeviceStats &s : stats) {
        ids += column(s.device_id);
        last += column(whole_ms(s.last_response_time));
        average += column(whole_ms(s.average_response_time()));
        missed += column(s.missed);
        total += column(s.requests);
        // The data goes in with the last arg call, so a percent sign inside it is not taken for a
        // place marker.
        data += QStringLiteral("\tID %1: %2").arg(s.device_id).arg(s.last_data);
    }
    // The empty last entry leaves a blank line at the end; take_pass appends an error message
    // after it.
    return QStringList{ids, last, average, missed, total, data, QString()}.join(u'\n') + u'\n';
}

QStringList packet_choices()
{
    QStringList out;
    for (const auto &entry : EnumMembers<PacketID>::table)
        out << QStringLiteral("%1 %2").arg(QString::fromLatin1(entry.name.data(), int(entry.name.size()))).arg(int(entry.value));
    return out;
}

} // namespace comm_diagnostics

// ---- the worker ----

struct CommDiagnostics::Worker {
    // Guards stop, which the GUI thread writes and the worker reads.
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
};

// Only picks the connection and builds zeroed counters; direct mode is not touched until open().
CommDiagnostics::CommDiagnostics(QObject *parent) : QObject(parent)
{
    connection_ = factory_kit::initial_connection();
    device_ids_ = comm_diagnostics::parse_device_ids(device_id_string_).value_or(std::vector<int>{});
    reset_stats();
}

CommDiagnostics::~CommDiagnostics()
{
    *alive_ = false;
    // Blocks at most one request's time-out: the worker checks its stop before every request.
    stop_worker(true);
    // The server takes the link back; the switch needs only the connection.
    if (direct_on_ && direct_on_->direct()) {
        // The connection is a parameter and not a capture: the coroutine's frame keeps its own
        // copy, while the lambda object is gone after this statement. Nothing in the body uses the
        // tool, which is destroyed before the switch may have finished.
        [](QPointer<CommConnection> c) -> QCoro::Task<> {
            try {
                if (c && c->direct())
                    co_await c->toggle_direct(false);
            } catch (const std::exception &e) {
                log()->error("Could not leave direct mode: {}", e.what());
            }
        }(direct_on_);
    }
    link_hold_.release();
}

// Does nothing when already open. The station's loop is taken and the controls are switched off
// before direct mode is requested.
void CommDiagnostics::open()
{
    if (open_)
        return;
    open_ = true;
    // A connection that refused direct mode earlier gets a new try with each opening.
    failed_.clear();
    link_hold_.take_station_loop(HOLDER);
    factory_kit::LinkHold::set_all_controls_off();
    connect_poll_.start(connect_refresh, [this] { emit connect_state_changed(); });
    emit connect_state_changed();
    request_reconcile();
}

void CommDiagnostics::close()
{
    if (!open_)
        return;
    open_ = false;
    if (test_on_) {
        test_on_ = false;
        emit test_changed();
    }
    // Signals without joining, so the GUI loop is not held up; reconcile_direct waits for the
    // worker before it gives up the port.
    stop_worker(false);
    connect_poll_.stop();
    // Sending comes back only once direct mode has ended (reconcile gives the hold back).
    request_reconcile();
}

QStringList CommDiagnostics::connection_names() const { return factory_kit::connection_names(); }

QString CommDiagnostics::connection_name() const { return connection_ ? connection_->name : QString(); }

void CommDiagnostics::set_connection(const QString &name) { set_connection(factory_kit::connection_named(name)); }

// Ends a running test, since the worker still holds the old connection. While the tool is closed
// the choice is only recorded. With a null connection direct mode is left and none is entered.
void CommDiagnostics::set_connection(CommConnection *connection)
{
    if (connection == connection_)
        return;
    if (test_on_) {
        test_on_ = false;
        emit test_changed();
    }
    stop_worker(false);
    connection_ = connection;
    failed_.clear();
    emit connection_changed();
    emit connect_state_changed();
    request_reconcile();
}

void CommDiagnostics::set_device_id_string(const QString &text)
{
    const auto ids = comm_diagnostics::parse_device_ids(text);
    device_id_string_ = ids ? text : QString();
    // The worker counts on a copy of the list taken when it started, so a change reaches it only
    // through the restart below.
    device_ids_ = ids.value_or(std::vector<int>{});
    emit devices_changed();
    reset_stats();
    // A running test goes on with the new list.
    if (test_on_)
        start_test();
}

QString CommDiagnostics::packet_text() const
{
    // An id without a name is shown with a question mark, for example "? 300" if 300 has none.
    const auto name = enum_name(PacketID(packet_id_));
    return QStringLiteral("%1 %2")
        .arg(name ? QString::fromLatin1(name->data(), int(name->size())) : QStringLiteral("?"))
        .arg(packet_id_);
}

void CommDiagnostics::set_packet_id(const QString &choice)
{
    bool ok = false;
    // Takes what follows the last blank: "RUN_TIME 105" gives 105, and a bare "105" works too. A
    // choice that is no number or is out of range leaves the old packet in place.
    const int id = choice.section(u' ', -1).toInt(&ok);
    if (!ok || id < 0 || id > 4095)
        return;
    packet_id_ = id;
    emit packet_changed();
    if (test_on_)
        start_test();
}

// Gives one zeroed entry per listed id, in list order, and renders the text at once so the table
// matches the list before the first pass.
void CommDiagnostics::reset_stats()
{
    stats_.clear();
    for (int id : device_ids_)
        stats_.push_back(DeviceStats{id});
    result_text_ = comm_diagnostics::reliability_text(stats_);
    emit result_changed();
}

void CommDiagnostics::toggle_reliability_test()
{
    // Switching off keeps the counters of the last full pass on display; they are cleared by the
    // next start.
    if (test_on_) {
        test_on_ = false;
        emit test_changed();
        stop_worker(false);
        return;
    }
    test_on_ = true;
    emit test_changed();
    start_test();
}

void CommDiagnostics::start_test()
{
    // Must come before the reset: it drops worker_state_, so a pass the old worker has already
    // queued no longer matches and cannot overwrite the fresh counters.
    stop_worker(false);
    reset_stats();
    run_test(alive_);
}

QCoro::Task<> CommDiagnostics::run_test(std::shared_ptr<bool> alive)
{
    const hc::CancellationToken never;
    // The older worker ends first, and the switch into direct mode finishes.
    while (*alive && (worker_running() || switching_))
        if (!co_await never.sleep(1ms))
            co_return;
    if (!*alive)
        co_return;
    // The worker has set its done flag, so this waits only for its last instructions. It is still
    // needed: destroying a joinable std::thread terminates the program.
    if (worker_ && worker_->joinable())
        worker_->join();
    worker_.reset();
    // The test may have been switched off, or the tool closed, during the wait above.
    if (!test_on_)
        co_return;
    if (!open_ || !connection_) {
        // No switch was started: there is nothing to test.
        test_on_ = false;
        emit test_changed();
        co_return;
    }

    const CommType type = connection_->type();
    // The choice is made once per start, after any switch has finished, so direct() has settled by
    // now.
    if (connection_->direct() && (type == CommType::SERIAL || type == CommType::SERIAL_FTDI)) {
        start_gui_passes();
        co_return;
    }
    // Each run gets its own state and done flag. The state's address also identifies the run,
    // which is how late passes of an earlier one are recognised.
    worker_state_ = std::make_shared<Worker>();
    worker_done_ = std::make_shared<std::atomic<bool>>(false);
    auto state = worker_state_;
    auto done = worker_done_;
    CommConnection *c = connection_;
    // The thread gets copies of the packet, the times and the counters, so the GUI thread can
    // change its own without a lock.
    const int packet = packet_id_;
    const auto period = test_dt;
    const auto timeout = std::chrono::duration<double>(request_timeout);
    std::vector<DeviceStats> stats = stats_;
    // This object outlives the thread (its destructor joins it), so posting to it is safe.
    worker_ = std::make_unique<std::thread>([this, state, done, c, packet, period, timeout, stats]() mutable {
        const auto post = [&](QString error) {
            // The counters are copied when the pass is posted, so the thread can count on while
            // the copy waits in the GUI loop's queue.
            QMetaObject::invokeMethod(
                this, [this, state, stats, error] {
                    // Runs on the GUI thread. After a stop worker_state_ is null or belongs to a
                    // newer run, and the pass is dropped.
                    if (state == worker_state_)
                        take_pass(stats, error);
                },
                Qt::QueuedConnection);
        };
        for (;;) {
            {
                std::unique_lock lock(state->mutex);
                // Pauses before every pass, the first included, yet wakes at once on a stop. The
                // pause starts when the last pass ends: with the defaults, three silent boards
                // repeat after about 3 * 30 + 100 = 190 ms.
                if (state->wake.wait_for(lock, period, [&] { return state->stop; }))
                    break;
            }
            bool stopped = false;
            for (DeviceStats &s : stats) {
                {
                    std::lock_guard lock(state->mutex);
                    stopped = state->stop;
                }
                if (stopped)
                    break;
                // Counted before asking; the request then ends as an answer or a miss, except when
                // another error ends the test.
                ++s.requests;
                if (!c->direct()) {
                    // A link without direct requests (or one that just lost direct mode).
                    ++s.missed;
                    continue;
                }
                const auto asked = std::chrono::steady_clock::now();
                try {
                    const PacketValue value = c->direct_request(s.device_id, packet, timeout);
                    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
                    s.last_response_time = took;
                    s.total_response_time += took;
                    ++s.answers;
                    s.last_data = QString::fromStdString(value.to_string());
                } catch (const ProtocolTimeoutError &) {
                    // Silence is an expected result and the pass goes on with the next board; the
                    // other exceptions end the whole test.
                    ++s.missed;
                } catch (const std::exception &e) {
                    // Posts the counters so far with the message; take_pass then switches the test
                    // off.
                    post(QStringLiteral("Reliability test error %1").arg(QString::fromLocal8Bit(e.what())));
                    *done = true;
                    return;
                }
            }
            // A pass cut short is not posted, so the shown counters come from full passes.
            if (stopped)
                break;
            post({});
        }
        *done = true;
    });
}

// Runs on the GUI thread for both kinds of test. The error must be added after the text is
// rebuilt, or it would be lost.
void CommDiagnostics::take_pass(std::vector<DeviceStats> stats, QString error)
{
    if (!test_on_)
        return;
    stats_ = std::move(stats);
    result_text_ = comm_diagnostics::reliability_text(stats_);
    if (!error.isEmpty()) {
        log()->error("{}", error.toStdString());
        result_text_ += error + u'\n';
        test_on_ = false;
        emit test_changed();
    }
    emit result_changed();
}

void CommDiagnostics::start_gui_passes()
{
    // Starts again at the first board with no answer awaited, whatever state the last run stopped
    // in.
    gui_pass_ = GuiPass{};
    gui_pass_.running = true;
    // Counted here and shown once per pass, as the worker's passes are.
    gui_stats_ = stats_;
    gui_pass_.next_pass = std::chrono::steady_clock::now() + test_dt;
    gui_poll_.start(std::chrono::milliseconds(1), [this] { gui_step(); });
}

void CommDiagnostics::stop_gui_passes()
{
    gui_poll_.stop();
    gui_pass_.running = false;
}

// Each call does one thing: wait out the pause, send one request, or look once for its answer. The
// index moves on only after an answer or a time-out, so one request at most is outstanding.
void CommDiagnostics::gui_step()
{
    const auto now = std::chrono::steady_clock::now();
    CommConnection *c = connection_;
    if (!test_on_ || !c || !c->direct()) {
        stop_gui_passes();
        return;
    }
    GuiPass &pass = gui_pass_;
    if (!pass.waiting_answer) {
        if (pass.index == 0 && now < pass.next_pass)
            return;
        // Past the last board: with three boards this is index 3. The pass is shown and the pause
        // begins. An empty list gets here after every pause and shows an empty pass.
        if (pass.index >= gui_stats_.size()) {
            pass.index = 0;
            pass.next_pass = now + test_dt;
            take_pass(gui_stats_, {});
            return;
        }
        DeviceStats &s = gui_stats_[pass.index];
        ++s.requests;
        c->read(); // what is left of earlier answers
        const int request = int(PacketID::REQUEST);
        // An id above 255 does not fit one byte and goes out as two, low byte first: 300 becomes
        // 0x2C, 0x01.
        if (packet_id_ > 255)
            c->send(s.device_id, request, PacketValue::bytes({uint8_t(packet_id_ & 0xFF), uint8_t(packet_id_ >> 8)}),
                    false, true, true);
        else
            c->send(s.device_id, request, PacketValue::ints({packet_id_}), false, false, true);
        pass.asked = now;
        pass.waiting_answer = true;
        return;
    }
    DeviceStats &s = gui_stats_[pass.index];
    // One short read per step: the port waits at most its read time-out.
    for (const QByteArray &frame : c->read()) {
        const auto p = zvl_packet_functions::parse_zvl_packet(frame);
        // A late answer from a board already counted as missed must not pass for the one now being
        // asked.
        if (p.device_id != s.device_id || p.packet_id != packet_id_)
            continue;
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - pass.asked).count();
        s.last_response_time = took;
        s.total_response_time += took;
        ++s.answers;
        // A payload that cannot be decoded still counts as an answer; the data shown before stays.
        if (const auto value = zvl_packet_values::decode_payload(p.device_id, p.packet_id, p.payload,
                                                                 c->comms_protocol(), p.option, false))
            s.last_data = QString::fromStdString(value->to_string());
        pass.waiting_answer = false;
        ++pass.index;
        return;
    }
    // Checked after the read, so an answer picked up in this very step counts even if the time-out
    // has just passed.
    if (now - pass.asked >= request_timeout) {
        ++s.missed;
        pass.waiting_answer = false;
        ++pass.index;
    }
}

void CommDiagnostics::stop_worker(bool wait)
{
    stop_gui_passes();
    if (worker_state_) {
        {
            std::lock_guard lock(worker_state_->mutex);
            // Set under the lock, so it cannot fall between the worker's check and its going to
            // sleep, where the wake-up would be missed.
            worker_state_->stop = true;
        }
        worker_state_->wake.notify_all();
        // Only the tool's share goes; the thread holds its own until it ends.
        worker_state_.reset();
    }
    // Without wait the thread object stays, and run_test joins it before the next start.
    if (wait && worker_ && worker_->joinable()) {
        worker_->join();
        worker_.reset();
    }
}

void CommDiagnostics::request_reconcile()
{
    // One switch runs at a time. A request made meanwhile only sets the flag, and the running loop
    // goes round again.
    if (switching_) {
        reconcile_again_ = true;
        return;
    }
    reconcile_direct(alive_);
}

QCoro::Task<> CommDiagnostics::reconcile_direct(std::shared_ptr<bool> alive)
{
    switching_ = true;
    emit direct_changed();
    const hc::CancellationToken never;
    // Each round takes one step towards the wanted connection and looks again. Moving from A to B
    // takes three: leave A, enter B, find nothing left to do.
    for (;;) {
        // Cleared before the wanted state is read, so a change made during a later wait is not
        // lost.
        reconcile_again_ = false;
        CommConnection *want = open_ ? connection_.data() : nullptr;
        if (direct_on_ && direct_on_ != want) {
            // The worker uses the port: it stops before the port goes back to the server.
            while (*alive && worker_running())
                if (!co_await never.sleep(1ms))
                    co_return;
            if (!*alive)
                co_return;
            QPointer<CommConnection> leaving = direct_on_;
            // Cleared before the wait, so a destructor running meanwhile does not start a second
            // switch on the same connection.
            direct_on_ = nullptr;
            if (leaving && leaving->direct())
                co_await leaving->toggle_direct(false);
            if (!*alive)
                co_return;
            continue;
        }
        // Without the check on failed_ a refusing connection would be tried again in every round
        // and the loop would not end.
        if (want && direct_on_ != want && failed_ != want) {
            // Guarded, because the connection may be destroyed while the switch is awaited.
            QPointer<CommConnection> entering = want;
            const bool entered = co_await entering->toggle_direct(true);
            if (!*alive) {
                // The tool went while the port opened: the server takes the link back.
                if (entered && entering && entering->direct())
                    co_await entering->toggle_direct(false);
                co_return;
            }
            if (entered && entering) {
                direct_on_ = entering;
            } else {
                // Not tried again until it is chosen (or the tool opened) again.
                failed_ = entering;
                log()->warn("{} could not go into direct mode", entering ? entering->name.toStdString() : "");
            }
            continue;
        }
        if (!reconcile_again_)
            break;
    }
    switching_ = false;
    // Given back only when the tool is closed and no connection is left in direct mode; if it was
    // reopened during the switch, the hold stays.
    if (!open_ && !direct_on_)
        link_hold_.release_station_loop();
    emit direct_changed();
    emit connect_state_changed();
}

QString CommDiagnostics::connect_button_text() const
{
    return factory_kit::connection_text(connection_, QStringLiteral("Check"));
}

QColor CommDiagnostics::connect_button_colour() const
{
    return factory_kit::connection_colour(connection_, factory_kit::navy_colour());
}

bool CommDiagnostics::controls_enabled() const
{
    // Both tests are needed: during a move direct_on_ may still be the old connection, and after a
    // refusal it is null with no switch running.
    return open_ && !switching_ && connection_ && direct_on_ == connection_;
}

// Blocks the calling thread: with the default ten attempts and no frames, the sleeps alone take at
// least 10 ms. The first read that yields anything ends it, with all frames of that read.
std::vector<QByteArray> CommDiagnostics::read_packets(CommConnection &connection, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        auto frames = connection.read();
        if (!frames.empty())
            return frames;
        std::this_thread::sleep_for(1ms);
    }
    return {};
}

// ---- the wrapper ----

CommDiagnosticsPanel::CommDiagnosticsPanel(QObject *parent)
    : FactoryModalTool([](QObject *p) -> QObject * { return new CommDiagnostics(p); }, Rebuild::Never, parent)
{
}

// Null when there is no modal of this type, so the callers check it.
CommDiagnostics *CommDiagnosticsPanel::diagnostics() const { return qobject_cast<CommDiagnostics *>(modal()); }

void CommDiagnosticsPanel::before_open()
{
    if (auto *d = diagnostics())
        d->open();
}

void CommDiagnosticsPanel::after_close()
{
    if (auto *d = diagnostics())
        d->close();
}
