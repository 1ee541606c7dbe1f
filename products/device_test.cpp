/*
 * Checks a device's exchanges, flash saves, watchdog, callbacks and status counting without
 * hardware or real waiting. A test scripts the answers of a fake connection, runs the device's
 * coroutines on the Qt event loop, then compares what the fake recorded with the state the device
 * kept. Virtual time stands in for the device's clock, and a test either steps it by hand or lets
 * each sleep push it on. That clock has to be installed before the device starts a task that
 * sleeps, and the fake and the time must outlive the device. A second fixture checks how the
 * thresholds file is read and written.
 */
#include "products/device.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/loadsave.h"
#include "products/counted_save.h"
#include "fake_packet_connection.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int MODE_ID = int(PacketID::MODE);
constexpr int SAVE_ID = int(PacketID::SAVE);
constexpr int RUN_TIME_ID = int(PacketID::RUN_TIME);
constexpr int STATUS_ID = int(PacketID::HARDWARE_STATUS);

RequestReply reply(PacketValue v) { return {RequestStatus::Reply, std::move(v)}; }
RequestReply timeout() { return {RequestStatus::Timeout, {}}; }
SetReply confirmed(PacketValue v = {}) { return {SetStatus::Confirmed, std::move(v)}; }
// The default empty value stands for a read-back that brought no data, which set2 must treat
// differently from a wrong value.
SetReply mismatch(PacketValue v = {}) { return {SetStatus::Mismatch, std::move(v)}; }
SetReply set_timeout() { return {SetStatus::Timeout, {}}; }

// Time for devices. In manual mode a sleep waits until the test moves time past its end
// (tick); in auto mode every sleep moves time on by itself and only yields to the event loop once.
struct VirtualTime {
    DeviceClock::TimePoint now{std::chrono::hours(1)};
    bool automatic = false;
    struct Sleeper {
        DeviceClock::TimePoint until;
        std::shared_ptr<hc::AsyncEvent> wake;
    };
    std::vector<Sleeper> sleepers;

    // Both lambdas keep a pointer to this object, so it must stay in place for as long as a device
    // holds the returned clock.
    DeviceClock clock()
    {
        return DeviceClock{
            [this] { return now; },
            [this](hc::CancellationToken token, DeviceClock::Seconds d) -> QCoro::Task<bool> {
                // A token that is already cancelled ends the sleep before time moves or a sleeper
                // is listed, so a stopped loop cannot push virtual time on.
                if (token.cancelled())
                    co_return false;
                if (automatic) {
                    // Time jumps by the full duration before the yield. With two loops sleeping in
                    // this mode each adds its own duration, so elapsed time here is the sum of the
                    // sleeps, not the longest of them.
                    now += std::chrono::duration_cast<DeviceClock::Clock::duration>(d);
                    // The zero sleep hands control back to the event loop. Without it a loop whose
                    // requests are answered at once could spin without letting run_until look at
                    // its condition.
                    const bool slept = co_await token.sleep(0ms);
                    co_return slept;
                }
                // The event is shared between the list and the sleeping coroutine. tick() erases
                // its entry right after setting the event, and a destroyed coroutine leaves its
                // entry behind, so neither side may be the sole owner.
                auto wake = std::make_shared<hc::AsyncEvent>();
                sleepers.push_back({now + std::chrono::duration_cast<DeviceClock::Clock::duration>(d), wake});
                // The wait ends by the event or by cancellation. A cancelled sleep returns false
                // but its entry stays in the list, so the size of the list can count sleepers that
                // are already gone.
                const bool woke = co_await wake->wait(hc::WAIT_FOREVER, token);
                co_return woke && !token.cancelled();
            },
        };
    }
    // Moves the clock without waking anybody. Use it where only time stamps matter, as in the
    // hardware status tests, and tick() where a loop has to run.
    void advance(double seconds)
    {
        now += std::chrono::duration_cast<DeviceClock::Clock::duration>(DeviceClock::Seconds(seconds));
    }
    // Moves time on, wakes the sleepers that are due and lets them run until they sleep again.
    void tick(double seconds = 1.0)
    {
        advance(seconds);
        size_t woken = 0;
        // The iterator is held across set(), so the woken task must not add a sleeper until
        // control is back in the event loop. erase() returns the next entry, which is why the
        // iterator advances only in the other branch.
        for (auto it = sleepers.begin(); it != sleepers.end();) {
            if (it->until <= now) {
                it->wake->set();
                it = sleepers.erase(it);
                ++woken;
            } else {
                ++it;
            }
        }
        // Taken after the due entries are gone. With two sleepers of which one is due, waiting is
        // 1 and woken is 1, so the wait below ends when the list holds two again. A task that
        // finishes instead of sleeping again costs the full 500 ms, and the tick then carries on
        // without failing.
        const size_t waiting = sleepers.size();
        if (woken)
            run_until([&] { return sleepers.size() >= waiting + woken; }, 500ms);
    }
};

// Counts the clearings, which the watchdog triggers through the virtual function.
class CountingDevice : public Device {
public:
    using Device::Device;
    int clears = 0;
    void clear_parameters() override
    {
        ++clears;
        // The base version must still run: the watchdog tests look at the state left by the real
        // clearing as well as at the count.
        Device::clear_parameters();
    }
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        // Tests compare captured messages exactly, so the level is set anew for each one. A test
        // that raises it to debug and stops early then cannot affect the next.
        HC_Core::hc_logging::set_level("products.device", spdlog::level::info);
        // The home must exist before the device does, because a device takes its thresholds from
        // the settings folder and a missing file gets written there.
        home = std::make_unique<TempHome>();
        device = std::make_unique<CountingDevice>(&conn, 3);
        device->clock = time.clock();
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        // Blocks the test by running the event loop until the task ends. An exception from the
        // coroutine is rethrown here, so it fails the test that started it instead of being lost.
        auto outcome = wait_outcome(std::move(task));
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        return std::move(*outcome.value);
    }

    void run(QCoro::Task<> task)
    {
        // The other overload needs a value to return, so the void task is wrapped in one that
        // yields true. The task is passed as a parameter, not captured, which keeps it in the
        // coroutine's own frame while it is awaited.
        run([](QCoro::Task<> t) -> QCoro::Task<bool> {
            co_await std::move(t);
            co_return true;
        }(std::move(task)));
    }

    // Gives the first number of each write to one packet, in order. Retries are included, so a
    // mode refused three times appears three times. The data must not be empty, since front() is
    // taken unchecked.
    std::vector<int> written(int packet_id) const
    {
        std::vector<int> out;
        for (const auto &w : conn.writes)
            if (w.packet_id == packet_id)
                out.push_back(int(w.data.to_doubles().front()));
        return out;
    }

    // Members are destroyed in reverse order, so the device goes before the time and the
    // connection. It still needs the connection then, because its destructor takes its callbacks
    // off it.
    std::unique_ptr<TempHome> home;
    FakePacketConnection conn;
    VirtualTime time;
    std::unique_ptr<CountingDevice> device;
    LogCapture logs{HC_Core::hc_logging::getLogger("products.device")};
};

// ---------------------------------------------------------------------------------------------
// Basic exchanges

TEST_F(DeviceTest, RequestRetriesOnlyTimeoutsAndTreatsAnEmptyReplyAsNone)
{
    struct Case {
        const char *name;
        std::vector<RequestReply> script;
        std::optional<PacketValue> expected;
        size_t requests;
    };
    // A request beyond the end of a script times out, which is how the empty script yields three
    // timed-out attempts. An answer without data still counts as an answer: the second scripted
    // reply of that case must stay unread, and one request is recorded, not three.
    const std::vector<Case> cases{
        {"third attempt answers", {timeout(), timeout(), reply(PacketValue::ints({7}))}, PacketValue::ints({7}), 3},
        {"all time out", {}, std::nullopt, 3},
        {"empty reply ends it", {reply(PacketValue::ints({})), reply(PacketValue::ints({1}))}, std::nullopt, 1},
        {"none reply ends it", {reply(PacketValue())}, std::nullopt, 1},
        {"nothing sent ends it", {{RequestStatus::NotSent, {}}}, std::nullopt, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        conn.requests.clear();
        // assign() replaces what is queued. Appending would hand the unread reply of one case to
        // the next.
        conn.replies.assign(c.script.begin(), c.script.end());
        EXPECT_EQ(run(device->request(MODE_ID)), c.expected);
        ASSERT_EQ(conn.requests.size(), c.requests);
        EXPECT_EQ(conn.requests.front().device_id, 3);
        EXPECT_DOUBLE_EQ(conn.requests.front().timeout, Device::DEFAULT_TIMEOUT);
    }

    conn.requests.clear();
    conn.is_connected = false;
    EXPECT_EQ(run(device->request(MODE_ID)), std::nullopt);
    EXPECT_TRUE(conn.requests.empty());

    // Without a connection every exchange fails at once with its own kind of nothing: no value,
    // false, or a default SetResult. Callers therefore need no null check of their own.
    Device lonely(nullptr, 4);
    EXPECT_EQ(run(lonely.request(MODE_ID)), std::nullopt);
    EXPECT_FALSE(run(lonely.set(MODE_ID, PacketValue::ints({1}))));
    EXPECT_EQ(run(lonely.set2(MODE_ID, PacketValue::ints({1}))), SetResult{});
    EXPECT_FALSE(lonely.send(MODE_ID, PacketValue::ints({1})));
}

TEST_F(DeviceTest, SetRetriesUntilConfirmedAndLogsEachFailure)
{
    HC_Core::hc_logging::set_level("products.device", spdlog::level::debug);
    // One reply is used per attempt, so a timeout and a mismatch are both retried and the third
    // attempt succeeds. That leaves three writes but only two messages, since a confirmed attempt
    // logs no failure.
    conn.set_replies = {set_timeout(), mismatch(), confirmed()};
    EXPECT_TRUE(run(device->set(16, PacketValue::floats({1.5f, -1.5f}))));
    EXPECT_EQ(conn.writes.size(), 3u);
    const auto debug = logs.at(spdlog::level::debug);
    ASSERT_EQ(debug.size(), 2u);
    EXPECT_EQ(debug[0], "Set for Packet|DeviceID|Data: 16|3|[1.5,-1.5] timed out on connection: fake");
    EXPECT_EQ(debug[1], "Set for Packet|DeviceID|Data: 16|3|[1.5,-1.5] did_not_set correctly: fake");

    conn.writes.clear();
    // The fourth reply would confirm, but the limit of three attempts stops the set before
    // reaching it.
    conn.set_replies = {mismatch(), mismatch(), mismatch(), confirmed()};
    EXPECT_FALSE(run(device->set(16, PacketValue::floats({1.0f}), 0.15, 3)));
    EXPECT_EQ(conn.writes.size(), 3u);
    HC_Core::hc_logging::set_level("products.device", spdlog::level::info);
}

TEST_F(DeviceTest, Set2KeepsTheLastReturnedDataUnlessTheLastAttemptTimedOut)
{
    struct Case {
        const char *name;
        std::vector<SetReply> script;
        SetResult expected;
    };
    // The outcome follows the last attempt alone. Read-backs of 5, 6 and 7 give 7, while a 5
    // followed by two timeouts gives no data, because the 5 no longer says what the board holds.
    const std::vector<Case> cases{
        {"confirmed at once", {confirmed(PacketValue::ints({2}))}, {true, PacketValue::ints({2})}},
        {"board keeps answering another value",
         {mismatch(PacketValue::ints({5})), mismatch(PacketValue::ints({6})), mismatch(PacketValue::ints({7}))},
         {false, PacketValue::ints({7})}},
        {"last attempt timed out", {mismatch(PacketValue::ints({5})), set_timeout(), set_timeout()}, {}},
        {"empty read-back is no data", {mismatch(PacketValue::ints({})), mismatch(PacketValue::ints({})), mismatch()}, {}},
        {"second attempt confirms", {set_timeout(), confirmed(PacketValue::ints({2}))}, {true, PacketValue::ints({2})}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        conn.set_replies.assign(c.script.begin(), c.script.end());
        EXPECT_EQ(run(device->set2(MODE_ID, PacketValue::ints({2}))), c.expected);
        // A failed set must have used up its whole script, which shows that it did not give up
        // before the third attempt.
        EXPECT_TRUE(conn.set_replies.empty() || c.expected.success);
    }
}

TEST_F(DeviceTest, SetModeStoresWhatTheBoardReported)
{
    device->mode = 0;
    // The set fails, yet the mode becomes 9, the last value read back. The stored mode is what the
    // board reports and not what was asked for, so it stays usable after a refusal.
    conn.set_replies = {mismatch(PacketValue::ints({1})), mismatch(PacketValue::ints({1})),
                        mismatch(PacketValue::ints({9}))};
    EXPECT_FALSE(run(device->set_mode(Mode::FACTORY)));
    EXPECT_EQ(device->mode(), 9);

    conn.set_replies = {confirmed(PacketValue::ints({8}))};
    EXPECT_TRUE(run(device->set_mode(Mode::FACTORY)));
    EXPECT_EQ(device->mode(), 8);

    // Nothing came back: the mode is left as it was.
    EXPECT_FALSE(run(device->set_mode(Mode::STANDBY)));
    EXPECT_EQ(device->mode(), 8);
}

TEST_F(DeviceTest, GettersStoreRepliesAndRunTimeWithoutLifetimeClearsIt)
{
    // The replies are taken in the order of the getters below: mode, version, then run time twice.
    // The second run-time reply holds one number instead of two, so the old lifetime of 3.5 has to
    // be dropped and not shown beside the newer session value.
    conn.replies = {reply(PacketValue::ints({4})), reply(PacketValue::ints({1, 2, 3})),
                    reply(PacketValue::floats({12.0f, 3.5f})), reply(PacketValue::floats({13.0f}))};
    run(device->get_mode());
    EXPECT_EQ(device->mode(), 4);
    EXPECT_TRUE(run(device->get_software_version()));
    EXPECT_EQ(device->software_version(), (std::vector<double>{1, 2, 3}));
    EXPECT_TRUE(run(device->get_run_time()));
    EXPECT_EQ(device->session_runtime(), 12.0);
    EXPECT_EQ(device->lifetime_runtime(), 3.5);
    EXPECT_TRUE(run(device->get_run_time()));
    EXPECT_EQ(device->session_runtime(), 13.0);
    EXPECT_EQ(device->lifetime_runtime(), std::nullopt);

    // No reply: get_mode forgets, get_device_type keeps.
    device->device_type = 5;
    // The queue is empty by now, so both requests time out. The two getters differ on purpose in
    // what they keep: callers may rely on a device type surviving silence but not on a mode doing
    // so.
    run(device->get_mode());
    run(device->get_device_type());
    EXPECT_EQ(device->mode(), std::nullopt);
    EXPECT_EQ(device->device_type(), 5);
    // Sending disabled: get_device_type does not even ask.
    conn.requests.clear();
    conn.sending = false;
    run(device->get_device_type());
    EXPECT_TRUE(conn.requests.empty());
}

TEST_F(DeviceTest, SaveSendsSaveZero)
{
    EXPECT_TRUE(device->save());
    // A plain save is sent without waiting for an answer, so it shows up in sent and not among the
    // confirmed writes.
    ASSERT_EQ(conn.sent.size(), 1u);
    EXPECT_EQ(conn.sent[0].packet_id, SAVE_ID);
    EXPECT_EQ(conn.sent[0].data, PacketValue::ints({0}));
}

// ---------------------------------------------------------------------------------------------
// Flash save

TEST_F(DeviceTest, FactorySaveBranches)
{
    // A factory save sleeps between its steps. In manual mode nobody would call tick() while run()
    // blocks, and the save would never end.
    time.automatic = true;
    struct Case {
        const char *name;
        std::vector<SetReply> mode_replies;
        std::vector<RequestReply> save_replies;
        double save_timeout;
        bool expected;
        std::vector<int> modes_written; // first attempt of each set_mode
        std::string warning;
        size_t save_requests;
    };
    const auto counter = [](int n) { return reply(PacketValue::integer(n)); };
    // A save reads the counter, sends SAVE, then reads again and expects exactly one more. With
    // replies of 4, timeout and 5 it needs three requests. Silence is polled for as long as the
    // save timeout allows: 1.5 s at 0.3 s a poll is 5 requests after the first, and 3.0 s is 10.
    // An unchanged counter is an answer, so it fails the save at once without further polls.
    const std::vector<Case> cases{
        {"counter moved",
         {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))},
         {counter(4), timeout(), counter(5)},
         1.5,
         true,
         {8, 0},
         "",
         3},
        {"factory mode refused", {}, {}, 1.5, false, {8, 8, 8}, "Setting mode to factory failed", 0},
        {"no initial counter",
         {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))},
         {},
         1.5,
         false,
         {8, 0},
         "Getting initial Num saves failed 3",
         3},
        {"no counter after the save",
         {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))},
         {counter(4)},
         1.5,
         false,
         {8, 0},
         "Getting result Num saves failed 3",
         1 + 5},
        {"polls for a longer save",
         {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))},
         {counter(4)},
         3.0,
         false,
         {8, 0},
         "Getting result Num saves failed 3",
         1 + 10},
        {"old counter after the save",
         {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))},
         {counter(4), counter(4)},
         1.5,
         false,
         {8, 0},
         "Got save response: 4, but expected: 5. Save failed",
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture case_logs(HC_Core::hc_logging::getLogger("products.device"));
        // 2 is neither FACTORY (8) nor STANDBY (0), so a mode left alone can be told from one that
        // was set and from one that was restored.
        device->mode = 2;
        conn.writes.clear();
        conn.requests.clear();
        conn.sent.clear();
        conn.set_replies.assign(c.mode_replies.begin(), c.mode_replies.end());
        conn.replies.assign(c.save_replies.begin(), c.save_replies.end());

        EXPECT_EQ(run(device->factory_save(0.15, 3, c.save_timeout)), c.expected);

        std::vector<int> modes = written(MODE_ID);
        // A refused STANDBY is retried; only the distinct steps matter here.
        modes.erase(std::unique(modes.begin(), modes.end()), modes.end());
        std::vector<int> expected_modes = c.modes_written;
        // The expected list is collapsed in the same way, since the refused case is written as 8,
        // 8, 8 and becomes a single 8. Only neighbours are merged, so an unwanted return to
        // factory mode, such as 8, 0, 8, would still show.
        expected_modes.erase(std::unique(expected_modes.begin(), expected_modes.end()), expected_modes.end());
        EXPECT_EQ(modes, expected_modes);
        EXPECT_EQ(conn.requests.size(), c.save_requests);
        const auto warnings = case_logs.warnings();
        if (c.warning.empty())
            EXPECT_TRUE(warnings.empty());
        else
            EXPECT_EQ(warnings, std::vector<std::string>{c.warning});
        const bool sent_save = !conn.sent.empty();
        // SAVE may go out only when the counter before it is known, because otherwise its success
        // could not be judged. Both the refused mode and the missing initial counter must
        // therefore leave nothing sent.
        EXPECT_EQ(sent_save, c.save_requests > 0 && std::string(c.name) != "no initial counter");
        if (std::string(c.name) == "factory mode refused")
            EXPECT_EQ(device->mode(), 2); // left as it was
        else
            EXPECT_EQ(device->mode(), 0); // back in STANDBY
    }
    // The polls after the SAVE each get 0.3 s and one attempt.
    EXPECT_DOUBLE_EQ(conn.requests.back().timeout, Device::SAVE_POLL_TIMEOUT);

    Device lonely(nullptr, 4);
    LogCapture lonely_logs(HC_Core::hc_logging::getLogger("products.device"));
    EXPECT_FALSE(run(lonely.factory_save()));
    EXPECT_EQ(lonely_logs.warnings(), std::vector<std::string>{"No Connection"});
}

TEST_F(DeviceTest, CountedSaveOutcomesFollowTheCounterWithTheCallersTriesAndTimeOuts)
{
    time.automatic = true;
    const auto counter = [](int n) { return reply(PacketValue::integer(n)); };
    // A caller that is patient with the read-back and tries three rounds, the way the
    // configuration upload is (its reads are many short requests).
    CountedSave how;
    // The two kinds of read have different timeouts, so a recorded request shows which one it was.
    // A round makes one counter read of 0.2 s and up to four read-backs of 0.05 s, five requests
    // at most.
    how.tries = 3;
    how.counter_timeout = 0.2;
    how.counter_attempts = 1;
    how.settle = DeviceClock::Seconds(0.2);
    how.readback_timeout = 0.05;
    how.readback_attempts = 4;
    how.override = true;
    const struct {
        const char *name;
        std::vector<RequestReply> replies;
        bool override;
        SaveOutcome outcome;
        int rounds;
        size_t saves_sent;
        std::optional<double> before, after;
    } cases[] = {
        {"risen at once", {counter(7), counter(8)}, true, SaveOutcome::Saved, 1, 1, 7, 8},
        {"risen on the third read of the second round",
         {counter(7), counter(7), counter(7), timeout(), timeout(), counter(8)},
         true, SaveOutcome::Saved, 2, 2, 7, 8},
        // The counter before the save is asked once; without it nothing is sent.
        {"no counter", {}, true, SaveOutcome::NoCounter, 1, 0, std::nullopt, std::nullopt},
        {"no counter in the second round", {counter(7), counter(7)}, true, SaveOutcome::NoCounter, 2, 1,
         std::nullopt, std::nullopt},
        {"never rises", {counter(7), counter(7), counter(7), counter(6), counter(7), counter(7)}, true,
         SaveOutcome::CounterNotMoved, 3, 3, 7, 7},
        // Four short reads per round, and the next round's counter read finds nothing either.
        {"no read-back", {counter(7)}, true, SaveOutcome::NoCounter, 2, 1, std::nullopt, std::nullopt},
        // Sending is held in every case: only the override gets SAVE [0] out.
        {"SAVE not sent", {counter(7)}, false, SaveOutcome::NotSent, 1, 0, 7, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        conn.requests.clear();
        conn.sent.clear();
        conn.replies.assign(c.replies.begin(), c.replies.end());
        CountedSave h = how;
        h.override = c.override;
        // Holding sending shows that the override reaches both the reads and the SAVE. The fake
        // still answers reads without it, so the last case gets its counter and fails only at the
        // SAVE.
        conn.sending = false;
        const CountedSaveResult r = run(counted_save(*device, h));
        conn.sending = true;
        EXPECT_EQ(int(r.outcome), int(c.outcome));
        EXPECT_EQ(r.saved(), c.outcome == SaveOutcome::Saved);
        EXPECT_EQ(r.rounds, c.rounds);
        EXPECT_EQ(conn.sent.size(), c.saves_sent);
        EXPECT_EQ(r.before, c.before);
        EXPECT_EQ(r.after, c.after);
        for (const auto &sent : conn.sent) {
            EXPECT_EQ(sent.packet_id, SAVE_ID);
            EXPECT_EQ(sent.data, PacketValue::ints({0}));
        }
        for (const auto &req : conn.requests) {
            EXPECT_EQ(req.packet_id, SAVE_ID);
            EXPECT_EQ(req.override, c.override);
            EXPECT_TRUE(req.timeout == 0.2 || req.timeout == 0.05) << req.timeout;
        }
    }
    // No mode is touched: that is the caller's.
    EXPECT_TRUE(conn.writes.empty());

    // A no-read-back round is tried again up to the caller's tries.
    conn.requests.clear();
    // The script holds eleven replies for fifteen requests. The last counter(7) opens round three,
    // and its four read-backs time out because nothing is left.
    conn.replies = {counter(7), timeout(), timeout(), timeout(), timeout(), counter(7), timeout(), timeout(),
                    timeout(), timeout(), counter(7)};
    const CountedSaveResult lost = run(counted_save(*device, how));
    EXPECT_EQ(int(lost.outcome), int(SaveOutcome::NoReadBack));
    EXPECT_EQ(lost.rounds, 3);
    EXPECT_EQ(conn.requests.size(), 3u * 5u);

    Device lonely(nullptr, 4);
    EXPECT_EQ(int(run(counted_save(lonely, how)).outcome), int(SaveOutcome::NoConnection));
}

TEST_F(DeviceTest, ACancelledCountedSaveStopsAtItsNextWait)
{
    // Time stands until the test moves it: the save waits in its settle.
    conn.replies = {reply(PacketValue::integer(7)), reply(PacketValue::integer(8))};
    hc::CancellationToken cancel;
    CountedSave how;
    how.settle = DeviceClock::Seconds(0.2);
    std::optional<CountedSaveResult> result;
    auto task = [&]() -> QCoro::Task<> { result = co_await counted_save(*device, how, cancel); }();
    // Cancelling before the sleeper is listed could stop the save at an earlier step, so the test
    // first waits until the settle has begun.
    ASSERT_TRUE(run_until([&] { return !time.sleepers.empty(); }));
    cancel.cancel();
    ASSERT_TRUE(run_until([&] { return result.has_value(); }));
    EXPECT_EQ(int(result->outcome), int(SaveOutcome::Cancelled));
    EXPECT_EQ(conn.requests.size(), 1u) << "the counter was read after the cancel";
}

TEST_F(DeviceTest, SecondFactorySaveWaitsForTheFirstAndThenRuns)
{
    time.automatic = true;
    const auto counter = [](int n) { return reply(PacketValue::integer(n)); };
    for (int i = 0; i < 2; ++i)
        for (auto r : {confirmed(PacketValue::ints({8})), confirmed(PacketValue::ints({0}))})
            conn.set_replies.push_back(r);
    // The first save goes from 4 to 5 and the second from 5 to 6. If their reads were interleaved,
    // the first would compare 4 with the second's opening value and the pairs would no longer fit.
    conn.replies = {counter(4), counter(5), counter(5), counter(6)};

    std::optional<bool> first, second;
    // Kept in a variable so that the closure outlives both coroutines, which reach the device
    // through its captures.
    auto run_save = [&](std::optional<bool> &out) -> QCoro::Task<> { out = co_await device->factory_save(); };
    auto t1 = run_save(first);
    auto t2 = run_save(second);
    // Checked before the event loop has had a turn: a task runs up to its first suspension as soon
    // as it is called. The first save already holds its place here, and the second has warned and
    // is waiting.
    EXPECT_EQ(logs.warnings(), std::vector<std::string>{"Device is currently attempting to save, cannot save"});
    ASSERT_TRUE(run_until([&] { return first && second; }));
    EXPECT_TRUE(*first);
    EXPECT_TRUE(*second);
    // One whole save after the other: FACTORY, STANDBY, FACTORY, STANDBY.
    EXPECT_EQ(written(MODE_ID), (std::vector<int>{8, 0, 8, 0}));
    EXPECT_EQ(conn.sent.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Run-time watchdog

// A board whose RUN_TIME answers are given one by one; nothing (a time-out) once they run out.
struct RunTimeBoard {
    std::deque<float> session;
    std::optional<RequestReply> operator()(const FakePacketConnection::Request &r)
    {
        // An empty optional means that this board has no say about the packet, unlike the timeout
        // below, which is a definite answer of silence.
        if (r.packet_id != RUN_TIME_ID)
            return std::nullopt;
        if (session.empty())
            return timeout();
        const float s = session.front();
        session.pop_front();
        return reply(PacketValue::floats({s, 9.0f}));
    }
};

TEST_F(DeviceTest, WatchdogClearsOnceWhenTheBoardRestartedAndStaysConnected)
{
    // A session time that falls means the board restarted: 3 after 500 clears the parameters,
    // while 4 after 3 is normal progress. The board did answer, so it stays connected throughout.
    auto board = std::make_shared<RunTimeBoard>(RunTimeBoard{{500.0f, 3.0f, 4.0f}});
    conn.answer = [board](const auto &r) { return (*board)(r); };
    device->serial_number = 77;
    device->start_runtime_loop();
    // No tick is needed for the first value, because the loop makes its first pass inside the
    // start call and sleeps only after it.
    EXPECT_EQ(device->session_runtime(), 500.0);
    EXPECT_EQ(device->connected(), true);
    time.tick();
    EXPECT_EQ(device->clears, 1);
    EXPECT_EQ(device->connected(), true);
    EXPECT_EQ(device->serial_number(), 77); // kept through the clearing
    EXPECT_EQ(logs.at(spdlog::level::info), std::vector<std::string>{"Resetting parameters, runtime timeout_reset"});
    time.tick();
    EXPECT_EQ(device->session_runtime(), 4.0);
    EXPECT_EQ(device->clears, 1);
    device->stop_runtime_loop();
    EXPECT_FALSE(device->runtime_loop_running());
}

TEST_F(DeviceTest, WatchdogClearsOnEveryPassOfSilenceUntilTheBoardAnswers)
{
    // Shared, so that the test can give the board new answers later while the copy held by the
    // connection sees them too.
    auto board = std::make_shared<RunTimeBoard>(RunTimeBoard{{10.0f}});
    conn.answer = [board](const auto &r) { return (*board)(r); };
    device->start_runtime_loop(1.0, 5.0);
    EXPECT_EQ(device->connected(), true);
    // The only answer came at second 0. Requests take no virtual time, so the ticks alone make up
    // the silence: after five it is 5 s, which does not pass the limit, and the sixth makes it 6
    // s.
    for (int i = 0; i < 5; ++i)
        time.tick();
    EXPECT_EQ(device->clears, 0); // 5 s of silence is not yet more than 5 s
    EXPECT_EQ(device->connected(), true);
    time.tick();
    EXPECT_EQ(device->clears, 1);
    EXPECT_EQ(device->connected(), false);
    EXPECT_EQ(logs.at(spdlog::level::info).back(), "Resetting parameters, runtime timeout_reset 3");
    time.tick();
    EXPECT_EQ(device->clears, 2);
    board->session = {11.0f};
    time.tick();
    EXPECT_EQ(device->connected(), true);
    EXPECT_EQ(device->clears, 2);
    device->stop_runtime_loop();
}

TEST_F(DeviceTest, WatchdogChangesNothingWhileSendingIsDisabled)
{
    conn.sending = false;
    // Set by hand so that an unwanted clearing or disconnect would be visible in the checks below.
    device->connected = true;
    device->mode = 2;
    device->start_runtime_loop(1.0, 5.0);
    // Sixty seconds is twelve times the limit, so silence counted while sending was held would
    // have cleared the device long before the end.
    for (int i = 0; i < 60; ++i)
        time.tick();
    EXPECT_TRUE(conn.requests.empty());
    EXPECT_EQ(device->clears, 0);
    EXPECT_EQ(device->connected(), true);
    EXPECT_EQ(device->mode(), 2);
    // Once sending comes back, silence counts from then, not from the start.
    conn.sending = true;
    for (int i = 0; i < 5; ++i)
        time.tick();
    // Each silent pass makes three attempts, so five passes give fifteen requests. The count of
    // silence began at the last held pass, which puts the first clearing at the sixth tick.
    EXPECT_EQ(conn.requests.size(), 5u * 3);
    EXPECT_EQ(device->clears, 0);
    time.tick();
    EXPECT_EQ(device->clears, 1);
    device->stop_runtime_loop();
}

TEST_F(DeviceTest, RemovedOrDestroyedDeviceLeavesNoTaskBehind)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "removed");
        if (!device) {
            device = std::make_unique<CountingDevice>(&conn, 3);
            device->clock = time.clock();
        }
        conn.requests.clear();
        // The second round starts the loops again on the device that the first round removed, so
        // removal has to leave the object fit for use.
        device->start_runtime_loop(1.0, 5.0);
        device->persistent_request_bind("mode", [] {});
        time.tick();
        // The watchdog and the persistent requests each make one pass at the start and one after
        // the tick. That is four passes of three timed-out attempts, and it proves that both loops
        // were alive before they are stopped.
        ASSERT_GE(conn.requests.size(), 4u * 3);
        ASSERT_EQ(time.sleepers.size(), 2u);
        if (destroy) {
            device.reset();
            EXPECT_EQ(conn.callback_count(3, STATUS_ID), 0u);
        } else {
            device->remove_self();
            EXPECT_FALSE(device->runtime_loop_running());
            EXPECT_FALSE(device->persistent_request_running());
        }
        const auto after = conn.requests.size();
        // Even a wake-up that comes anyway finds nothing to run.
        time.advance(2.0);
        for (auto &sleeper : time.sleepers)
            sleeper.wake->set();
        // Emptied after the wake-ups, so that an entry found below can only come from a task that
        // went on and slept again.
        time.sleepers.clear();
        run_for(5ms);
        EXPECT_EQ(conn.requests.size(), after);
        EXPECT_TRUE(time.sleepers.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Callbacks, id and connection changes

TEST_F(DeviceTest, IdChangeMovesEveryCallbackWithItsFrequency)
{
    device->set_device_id(1);
    int packets = 0;
    const auto p = device->add_packet_callback(3, [&](int, int, const PacketValue &) { ++packets; });
    device->add_heartbeat_callback(5, [](int, int, const PacketValue &) {}, 3.0);
    device->add_heartbeat_callback(RUN_TIME_ID, [](int, int, const PacketValue &) {}, 7.5);
    ASSERT_EQ(conn.callback_count(1, 3), 1u);
    // The test adds no status callback itself: this one is the device's own, and it has to move
    // along with the others.
    ASSERT_EQ(conn.callback_count(1, STATUS_ID), 1u);

    device->set_device_id(17);
    EXPECT_EQ(conn.callback_count(1, 3), 0u);
    EXPECT_EQ(conn.callback_count(1, STATUS_ID), 0u);
    EXPECT_EQ(conn.callback_count(17, 3), 1u);
    EXPECT_EQ(conn.callback_count(17, STATUS_ID), 1u);
    EXPECT_TRUE(conn.heartbeat_frequencies(1, 5).empty());
    EXPECT_EQ(conn.heartbeat_frequencies(17, 5), std::vector<double>{3.0});
    EXPECT_EQ(conn.heartbeat_frequencies(17, RUN_TIME_ID), std::vector<double>{7.5});
    conn.deliver(17, 3, PacketValue::ints({1}));
    EXPECT_EQ(packets, 1);

    // A new connection takes them all; the old one keeps none.
    FakePacketConnection other;
    // The device has to remember each callback with its frequency, because the new connection
    // knows nothing of them. The token from the first registration stays valid after both moves,
    // as the removal below shows.
    device->set_connection(&other);
    EXPECT_EQ(conn.callback_count(17, 3), 0u);
    EXPECT_TRUE(conn.heartbeats.empty());
    EXPECT_EQ(other.callback_count(17, 3), 1u);
    EXPECT_EQ(other.heartbeat_frequencies(17, 5), std::vector<double>{3.0});
    device->remove_packet_callback(3, p);
    EXPECT_EQ(other.callback_count(17, 3), 0u);
    // The second connection is local to this test and dies before the fixture's device. Detaching
    // here keeps the device from reaching for it in its destructor.
    device->set_connection(nullptr);
    EXPECT_TRUE(other.heartbeats.empty());
    EXPECT_EQ(other.callback_count(17, STATUS_ID), 0u);
}

TEST_F(DeviceTest, HeartbeatBindingSharesOnePollAtTheFastestRate)
{
    int slow_calls = 0, fast_calls = 0;
    const auto slow = device->heartbeat_bind("session_runtime", [&] { ++slow_calls; }, 1.0);
    const auto fast = device->heartbeat_bind("lifetime_runtime", [&] { ++fast_calls; }, 5.0);
    // Both properties come from the same packet, so one poll at the higher of 1.0 and 5.0 serves
    // them. When the fast binding goes, the rate drops back to 1.0, and the poll ends with the
    // last binding.
    EXPECT_EQ(conn.heartbeat_frequencies(3, RUN_TIME_ID), std::vector<double>{5.0});

    // Bound callbacks run on changes of their value, not on every packet.
    conn.deliver(3, RUN_TIME_ID, PacketValue::floats({10.0f, 2.0f}));
    // The session goes from 10 to 11 but the lifetime stays at 2, so the first callback has run
    // twice and the second once.
    conn.deliver(3, RUN_TIME_ID, PacketValue::floats({11.0f, 2.0f}));
    EXPECT_EQ(slow_calls, 2);
    EXPECT_EQ(fast_calls, 1);

    device->heartbeat_unbind("lifetime_runtime", fast);
    EXPECT_EQ(conn.heartbeat_frequencies(3, RUN_TIME_ID), std::vector<double>{1.0});
    device->heartbeat_unbind("session_runtime", slow);
    EXPECT_TRUE(conn.heartbeat_frequencies(3, RUN_TIME_ID).empty());

    device->heartbeat_unbind("session_runtime", slow);
    EXPECT_EQ(logs.warnings().back(), "heartbeat Callback not found");
    // Token 0 means that nothing was bound. No packet is registered as carrying the mode, so there
    // is nothing to poll.
    EXPECT_EQ(device->heartbeat_bind("mode", [] {}, 1.0), 0u);
    EXPECT_EQ(logs.warnings().back(), "mode not in property_to_packet_id_and_callback");
}

TEST_F(DeviceTest, PersistentRequestsAskUntilAnsweredOncePerGetter)
{
    time.automatic = true;
    int mode_seen = 0;
    const auto token = device->persistent_request_bind("mode", [&] { ++mode_seen; });
    device->persistent_request_bind("session_runtime", [] {});
    device->persistent_request_bind("lifetime_runtime", [] {});
    device->persistent_request_bind("serial_number", [] {}); // has no getter
    // First pass: MODE and RUN_TIME once each (both run-time values share one getter).
    ASSERT_TRUE(run_until([&] { return conn.requests.size() >= 2 * 3; }));
    std::vector<int> ids;
    // Only the first six are compared: with no answers yet the loop keeps asking, and later passes
    // may already have been recorded.
    for (size_t i = 0; i < 6; ++i)
        ids.push_back(conn.requests[i].packet_id);
    EXPECT_EQ(ids, (std::vector<int>{MODE_ID, MODE_ID, MODE_ID, RUN_TIME_ID, RUN_TIME_ID, RUN_TIME_ID}));
    EXPECT_EQ(logs.warnings().front(), "Property serial_number does not have a registered request function");

    conn.answer = [](const FakePacketConnection::Request &r) -> std::optional<RequestReply> {
        if (r.packet_id == MODE_ID)
            return reply(PacketValue::ints({2}));
        return reply(PacketValue::floats({5.0f, 1.0f}));
    };
    ASSERT_TRUE(run_until([&] { return device->mode().has_value() && device->lifetime_runtime().has_value(); }));
    EXPECT_EQ(mode_seen, 1);
    const auto answered = conn.requests.size();
    const auto start = time.now;
    // The loop's own sleeps are what moves time here. Three seconds passing therefore shows that
    // it still runs, and the unchanged request count shows that it has nothing left to ask.
    ASSERT_TRUE(run_until([&] { return time.now - start > 3s; }));
    EXPECT_EQ(conn.requests.size(), answered);

    device->persistent_request_unbind("mode", token);
    EXPECT_TRUE(device->persistent_request_running());
}

// ---------------------------------------------------------------------------------------------
// Capabilities

class TestCapability : public DeviceCapability {
public:
    explicit TestCapability(Device &device) : DeviceCapability(device)
    {
        add_property("position", position);
        add_getter({"position"}, [this]() -> QCoro::Task<> {
            auto r = co_await this->device().request(3);
            // front() is allowed because request() turns an empty reply into no value, so a result
            // holds at least one number. No reply erases the old position.
            position = r ? std::optional(r->to_doubles().front()) : std::nullopt;
        });
        add_packet_property("position", 3, [this](int d, int, const PacketValue &v) {
            // The id is read when the packet arrives, so the check still holds after the device
            // has been given another id.
            if (d == this->device().device_id())
                position = v.to_doubles().front();
        });
    }
    void clear_parameters() override { position.reset(); }
    Observable<double> position;
};
class OtherCapability : public DeviceCapability {
    using DeviceCapability::DeviceCapability;
};

TEST_F(DeviceTest, CapabilitiesJoinTheDeviceTables)
{
    time.automatic = true;
    auto &joint = device->add_capability<TestCapability>();
    EXPECT_EQ(device->capability<TestCapability>(), &joint);
    EXPECT_EQ(device->capability<OtherCapability>(), nullptr);
    EXPECT_EQ(device->property("position"), &joint.position);
    ASSERT_NE(device->property_getter("position"), nullptr);

    int seen = 0;
    const auto token = device->heartbeat_bind("position", [&] { ++seen; }, 4.0);
    EXPECT_EQ(conn.heartbeat_frequencies(3, 3), std::vector<double>{4.0});
    conn.deliver(3, 3, PacketValue::floats({0.25f}));
    EXPECT_EQ(joint.position(), 0.25);
    EXPECT_EQ(seen, 1);
    device->heartbeat_unbind("position", token);

    // Persistent requests ask only for values that are missing, so the 0.25 from the heartbeat has
    // to go first.
    joint.clear_parameters();
    device->persistent_request_bind("position", [] {});
    conn.replies = {reply(PacketValue::floats({0.5f}))};
    ASSERT_TRUE(run_until([&] { return joint.position() == 0.5; }));
}

// ---------------------------------------------------------------------------------------------
// Hardware status

PacketValue status(uint32_t word)
{
    // Splits the word into four bytes, lowest first, the order in which a status packet carries
    // them. The word 0x4000 becomes 0, 64, 0, 0, the packet used for ETH_WIZ_ERROR below.
    return PacketValue::ints({int(word & 0xFF), int((word >> 8) & 0xFF), int((word >> 16) & 0xFF),
                              int((word >> 24) & 0xFF)});
}

TEST_F(DeviceTest, HardwareStatusCountsFlagsOfFourByteWords)
{
    // Three bytes are not a full word, so the packet is ignored whole. The counter stays unset,
    // which differs from the empty counter that a status without flags leaves.
    conn.deliver(3, STATUS_ID, PacketValue::ints({0, 64, 0}));
    EXPECT_FALSE(device->hardware_status_counter().has_value());

    conn.deliver(3, STATUS_ID, PacketValue::ints({0, 64, 0, 0}));
    const auto first = time.now;
    time.advance(1.0);
    conn.deliver(3, STATUS_ID, PacketValue::ints({0, 64, 0, 0}));
    const auto &counter = *device->hardware_status_counter();
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter.begin()->first, HardwareStatus::ETH_WIZ_ERROR);
    // The entry holds the number of packets that carried the flag and the time of the latest one,
    // here the second packet one second later.
    EXPECT_EQ(counter.begin()->second, (HwStatusEntry{2, time.now}));
    EXPECT_NE(first, time.now);

    // A flag without a threshold is reported with the packet that carries it, and leaves with the
    // first that does not.
    EXPECT_EQ(device->processed_hw_status_counter()->count(HardwareStatus::ETH_WIZ_ERROR), 1u);
    time.advance(1.0);
    conn.deliver(3, STATUS_ID, status(0));
    EXPECT_TRUE(device->processed_hw_status_counter()->empty());
    EXPECT_EQ(device->hardware_status_counter()->size(), 1u); // the raw count stays

    // The reset asked by a clearing empties the raw counter at the next status.
    device->clear_parameters();
    // A status without flags adds nothing by itself, so an empty counter here can only come from
    // the pending reset.
    conn.deliver(3, STATUS_ID, status(0));
    EXPECT_TRUE(device->hardware_status_counter()->empty());
}

TEST_F(DeviceTest, DefaultThresholdReportsAfterMoreThanThirtyPacketsWithinAMinute)
{
    const uint32_t word = to_int(HardwareStatus::ENCODER_POSITION_ERROR);
    // The limit has to be passed, not just reached. Packets 1 to 30 are not reported, and the
    // 31st, at second 30 and well inside the 60 s period, is.
    for (int i = 1; i <= 30; ++i) {
        conn.deliver(3, STATUS_ID, status(word));
        EXPECT_TRUE(device->processed_hw_status_counter()->empty()) << i;
        time.advance(1.0);
    }
    conn.deliver(3, STATUS_ID, status(word));
    const auto &processed = *device->processed_hw_status_counter();
    ASSERT_EQ(processed.count(HardwareStatus::ENCODER_POSITION_ERROR), 1u);
    EXPECT_EQ(processed.at(HardwareStatus::ENCODER_POSITION_ERROR).count, 31);

    // Packets spread over more than a minute never pass the threshold.
    CountingDevice slow(&conn, 9);
    slow.clock = time.clock();
    for (int i = 0; i < 100; ++i) {
        conn.deliver(9, STATUS_ID, status(word));
        ASSERT_TRUE(slow.processed_hw_status_counter()->empty()) << i;
        // At 2.5 s apart a 60 s period spans 24 gaps, so at most 25 packets count at once. That
        // stays below the limit of 30 however long the flag persists.
        time.advance(2.5);
    }
}

// ---------------------------------------------------------------------------------------------
// Thresholds file

class ThresholdsFile : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }
    void write(const std::string &text)
    {
        // The stream does not create folders, so the settings folder has to exist before this is
        // called. The temporary stream closes at the end of the statement, which puts the text on
        // disk before the next read.
        std::ofstream(home.settings_folder() / Device::THRESHOLDS_FILE) << text;
    }
    TempHome home;
    LogCapture logs{HC_Core::hc_logging::getLogger("products.device")};
};

TEST_F(ThresholdsFile, MissingFileGivesTheDefaultsAndWritesThem)
{
    EXPECT_EQ(Device::load_hardware_status_thresholds(), Device::default_hardware_status_thresholds());
    // Reads the file back to show that the defaults were stored, which gives the operator a
    // complete file to edit.
    const auto stored = loadsave::get_settings_object(Device::THRESHOLDS_FILE);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["ENCODER_POSITION_ERROR"]["period_s"], 60.0);
    EXPECT_EQ((*stored)["ENCODER_INNER_POSITION_ERROR"]["value"], 30.0);
}

TEST_F(ThresholdsFile, UnknownKeysAndBadValuesAreDroppedAndTheRestKept)
{
    (void)loadsave::get_settings_directory();
    write(R"({"MOTOR_DRIVER_FAULT": {"period_s": 10, "value": 2},
              "NOT_A_FLAG": {"period_s": 1, "value": 1},
              "CAN_TIMEOUT": {"period_s": "10", "value": 2},
              "ENCODER_POSITION_ERROR": {"period_s": 5, "value": true},
              "LOW_SUPPLY_VOLTAGE": {"period_s": -1, "value": 2}})");
    const HwStatusThresholds got = Device::load_hardware_status_thresholds();
    // One entry of five is accepted. The unknown name, the period given as text, the value given
    // as true and the negative period each bring one warning. A refused entry falls back to its
    // default only if it has one. A file that exists is not filled up with defaults either:
    // ENCODER_INNER_POSITION_ERROR has one, but it is not in the file and so not in the result.
    const HwStatusThresholds expected{
        {HardwareStatus::MOTOR_DRIVER_FAULT, {10.0, 2.0}},
        {HardwareStatus::ENCODER_POSITION_ERROR, {60.0, 30.0}}, // refused value: its default
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(logs.warnings().size(), 4u);
    // The operator's file is left as written.
    const auto stored = loadsave::get_settings_object(Device::THRESHOLDS_FILE);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->contains("NOT_A_FLAG"));

    // A device uses what was kept.
    FakePacketConnection conn;
    // Built only after the file is written, so that it picks up the kept thresholds and not the
    // defaults.
    Device device(&conn, 2);
    EXPECT_EQ(device.hardware_status_thresholds(), expected);
}

} // namespace
