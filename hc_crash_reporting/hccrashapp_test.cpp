// The crash window's report against a local tracker: Report sends the version line and the
// traceback and closes the window; whatever is missing is said and leaves Report and Close; a
// tracker that never answers is given up within the bound while the window keeps running.
#include "hc_crash_reporting/asana_report_crash.h"
#include "hc_crash_reporting/hccrashapp.h"

#include "asana_manager/asana_client.h"
#include "asana_manager/asana_manager.h"
#include "fake_tracker.h"
#include "gui_test_app.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "temp_home.h"
#include "testing/qmltesting.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString SUBJECT = QStringLiteral("Halcyra Control Pro  3.11.20 - b20260126 (Ubuntu Edition)");
// Two lines on purpose: the line break has to arrive unchanged in the notes of the task.
const QString TRACEBACK = QStringLiteral("std::runtime_error: the arm fell over\n  caused by std::logic_error: gravity");

// The GuiAppFirst base comes first in the list, so it is constructed before the test base and
// before the members below.
class CrashReport : public GuiAppFirst, public ::testing::Test {
protected:
    // Bounds long enough that a loaded machine answers in time; the hanging-tracker case
    // shortens them itself.
    void SetUp() override
    {
        AsanaClient::call_timeout = 5s;
        AsanaManager::token_fetch_timeout = 5s;
        // report() reads its settings with MakerSettings::load(), so the local tracker's settings
        // must be saved before a window sends anything.
        tracker.maker_settings().save();
    }
    // The timeouts are static and shared by the whole process, so values changed by a test would
    // otherwise carry over into the next one.
    void TearDown() override
    {
        AsanaClient::call_timeout = 30s;
        AsanaManager::token_fetch_timeout = 10s;
    }

    // Shows the window; waits for its first frame only when a picture is taken of it.
    QQuickWindow *show(HCCrashApp &crash, bool exposed = false)
    {
        if (!crash.show())
            return nullptr;
        // A failed expectation is recorded but does not stop the helper; the window is returned
        // either way.
        if (exposed)
            EXPECT_TRUE(QTest::qWaitForWindowExposed(crash.window()));
        return crash.window();
    }
    static QQuickItem *item(QQuickWindow *w, const char *name) { return w->findChild<QQuickItem *>(QLatin1String(name)); }
    // Triggers "clicked" by name, without a mouse event. A button's enabled state is not
    // consulted, which is why the tests check isEnabled() separately.
    static void press(QQuickItem *button) { QMetaObject::invokeMethod(button, "clicked"); }

    // The order matters: members are constructed from top to bottom, and the tracker is built on
    // the responder above it.
    TempHome home;
    HttpResponder http;
    FakeTracker tracker{http};
};

TEST_F(CrashReport, ReportSendsTheVersionLineAndTracebackThenCloses)
{
    // Created ahead of the window, so it is in place while the layout loads.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    HCCrashApp crash(SUBJECT, TRACEBACK, QDir::currentPath());
    QQuickWindow *window = show(crash, true);
    ASSERT_TRUE(window);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    QQuickItem *report = item(window, "report_button");
    ASSERT_TRUE(report && item(window, "close_button"));
    EXPECT_TRUE(report->isEnabled());
    run_for(50ms);
    window->grabWindow().save(test_artifact(QStringLiteral("crash_window_report.png")));

    // Deferred so that both presses happen inside the loop that run() starts. They follow each
    // other in one callback, so the second finds sending already true.
    QTimer::singleShot(0, report, [report] {
        press(report);
        press(report); // a second press while sending does nothing
    });
    // A way out if the report never closes the window: the loop ends after 5 s, the window is
    // still visible and the next expectation fails with the status text.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    // The window is already up; show() inside run() sees it, returns true and builds nothing new.
    crash.run();
    EXPECT_FALSE(window->isVisible()) << crash.report_status().toStdString();
    EXPECT_EQ(crash.report_status(), QStringLiteral("Report sent"));

    // Exactly one task, although the button was pressed twice.
    ASSERT_EQ(tracker.tasks.size(), 1u);
    const QJsonObject task = tracker.tasks[0].data;
    EXPECT_EQ(task.value(QLatin1String("name")).toString(), SUBJECT);
    EXPECT_EQ(task.value(QLatin1String("notes")).toString(), TRACEBACK);
    EXPECT_EQ(task.value(QLatin1String("workspace")).toString(), QLatin1String(FakeTracker::WORKSPACE_GID));
    const QJsonObject membership = task.value(QLatin1String("memberships")).toArray().at(0).toObject();
    EXPECT_EQ(membership.value(QLatin1String("project")).toString(), QLatin1String(FakeTracker::INBOX_GID));
    EXPECT_EQ(membership.value(QLatin1String("section")).toString(), QLatin1String(FakeTracker::CRASH_SECTION_GID));
}

TEST_F(CrashReport, EachMissingPieceIsSaidAndTheWindowStays)
{
    struct Case {
        const char *name;
        // Spoils one thing in an otherwise working tracker, before the window is created. Some of
        // these functions capture the two paths above by reference, which outlive the loop over
        // the cases.
        std::function<void(FakeTracker &, HttpResponder &)> break_it;
        const char *said;
    };
    const QString me = QString::fromLatin1(FakeTracker::API) + QStringLiteral("/users/me");
    const QString tasks = QString::fromLatin1(FakeTracker::API) + QStringLiteral("/tasks");
    // The last column is a fragment of the status, not the whole text. Without teams, for example,
    // the status reads: Report not sent: no team "R&D" in the tracker. The cases break different
    // steps, from the token to the creation of the task.
    const std::vector<Case> cases{
        {"no team", [](FakeTracker &t, HttpResponder &) { t.teams = {}; }, "no team \"R&D\""},
        {"no project", [](FakeTracker &t, HttpResponder &) { t.projects.clear(); }, "no project \"R&D Inbox\""},
        {"no section", [](FakeTracker &t, HttpResponder &) { t.sections.clear(); }, "no section \"HC Crash Logs\""},
        {"no workspace", [&](FakeTracker &, HttpResponder &h) { h.answer("GET", me, {200, R"({"data":{"gid":"1","workspaces":[]}})"}); }, "no workspace"},
        {"a refused token", [&](FakeTracker &, HttpResponder &h) { h.answer("GET", me, {401, R"({"errors":[{"message":"Not Authorized"}]})"}); }, "Not Authorized"},
        {"no token at all", [](FakeTracker &t, HttpResponder &) { t.token_file = ""; }, "no task-tracker token"},
        {"task refused", [&](FakeTracker &, HttpResponder &h) { h.answer("POST", tasks, {500, ""}); }, "the task was not created"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets its own responder and tracker, so what one case broke does not reach the
        // next. Saving the settings again points load() at this tracker and away from the
        // fixture's.
        HttpResponder case_http;
        FakeTracker case_tracker(case_http);
        case_tracker.maker_settings().save();
        c.break_it(case_tracker, case_http);
        HCCrashApp crash(SUBJECT, TRACEBACK, QDir::currentPath());
        // One picture is enough for the failed state, so only this case waits for the window to be
        // exposed.
        const bool picture = std::string(c.name) == "no section";
        QQuickWindow *window = show(crash, picture);
        ASSERT_TRUE(window);
        crash.attempt_to_report_error();
        // sending goes back to false only when a report was not sent; after a success it stays
        // true, and this wait would run out.
        ASSERT_TRUE(run_until([&] { return !crash.sending(); }, 5s));
        EXPECT_TRUE(crash.report_status().startsWith(QStringLiteral("Report not sent: "))) << crash.report_status().toStdString();
        EXPECT_NE(crash.report_status().indexOf(QString::fromLatin1(c.said)), -1) << crash.report_status().toStdString();
        // Longer than the 100 ms pause of close_after_report, so a close scheduled by mistake
        // would have hidden the window by now.
        run_for(150ms);
        EXPECT_TRUE(window->isVisible()) << "a report not sent never closes the window";
        EXPECT_TRUE(item(window, "report_button")->isEnabled());
        EXPECT_TRUE(case_tracker.tasks.empty());
        if (picture)
            window->grabWindow().save(test_artifact(QStringLiteral("crash_window_not_sent.png")));
    }
}

TEST_F(CrashReport, AHangingTrackerIsGivenUpWhileTheWindowKeepsRunning)
{
    // Replaces the answer to the first request made with the token, so the chain stops before any
    // workspace is known.
    http.answer("GET", QString::fromLatin1(FakeTracker::API) + QStringLiteral("/users/me"),
                {200, "{}", "application/json", {}, 0ms, true});
    // Shortens both bounds from the fixture's 5 s; TearDown() puts the usual values back.
    AsanaClient::call_timeout = 400ms;
    AsanaManager::token_fetch_timeout = 400ms;
    HCCrashApp crash(SUBJECT, TRACEBACK, QDir::currentPath());
    ASSERT_TRUE(show(crash));
    const auto started = std::chrono::steady_clock::now();
    crash.attempt_to_report_error();
    // The call returned with the report still on its way, and the loop serves other work while it
    // is: a report sent in a nested or blocking wait would show neither.
    EXPECT_TRUE(crash.sending());
    bool loop_turned_while_sending = false;
    // Fires on an early turn of the loop, well inside the 400 ms bound, and records whether the
    // report was still on its way at that moment.
    QTimer::singleShot(0, &crash, [&] { loop_turned_while_sending = crash.sending(); });
    ASSERT_TRUE(run_until([&] { return !crash.sending(); }, 5s));
    const auto took = std::chrono::steady_clock::now() - started;
    // The limit lies below the fixture's 5 s bounds, so a wait that ignored the shortened ones
    // would fail here, while 400 ms leaves a slow machine plenty of room.
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(loop_turned_while_sending) << "the loop stood still while the report was on its way";
    EXPECT_NE(crash.report_status().indexOf(QStringLiteral("no answer")), -1) << crash.report_status().toStdString();
}

TEST_F(CrashReport, NothingIsSentWithoutBothTexts)
{
    // One text is missing in each round: first the subject, then the error text.
    for (const auto &[subject, error] : {std::pair{QString(), TRACEBACK}, std::pair{SUBJECT, QString()}}) {
        // waitFor() runs an event loop until the task is done. The temporary report object lives
        // to the end of the full statement, and so outlasts the coroutine that uses its texts.
        const auto outcome = QCoro::waitFor(AsanaReportCrash(subject, error).send(tracker.maker_settings()));
        EXPECT_FALSE(outcome.sent);
    }
    // Not even a token was asked for, because send() tests both texts before its first wait.
    EXPECT_TRUE(http.requests().empty());
}

} // namespace
