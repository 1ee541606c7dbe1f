/*
 * Tests the completion rule of create_task by running this same binary again as a child process
 * for each case. The parent passes "--task" and a case name; main() sends that to run_child(),
 * which starts one task, runs the event loop and prints a line once the loop has ended. The parent
 * then compares exit code, stderr and stdout. A child is needed because a failing task ends its
 * program and the failure flag is never reset.
 */
#include "hc_asyncio.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

std::string g_self;

QCoro::Task<> fail_after_wait()
{
    // The wait suspends the task, so the exception is thrown from the event loop after
    // create_task() has returned to its caller.
    co_await QCoro::sleepFor(5ms);
    throw std::invalid_argument("bad joint index 9");
}

// Fails without ever suspending. The unreachable co_return is what makes this a coroutine; without
// it the exception would leave the call itself before create_task() was entered.
QCoro::Task<int> fail_at_once()
{
    throw std::runtime_error("broken before the first wait");
    co_return 0;
}

QCoro::Task<> fail_with_cause()
{
    co_await QCoro::sleepFor(1ms);
    try {
        throw std::out_of_range("device 7 has no joint 9");
    } catch (...) {
        // Has to be called inside the handler: it attaches the exception being handled, here the
        // out_of_range, as the cause of the new one.
        std::throw_with_nested(std::runtime_error("autoconfigure failed"));
    }
}

QCoro::Task<> cancelled()
{
    co_await QCoro::sleepFor(1ms);
    throw hc_asyncio::CancelledError();
}

QCoro::Task<> succeeds()
{
    co_await QCoro::sleepFor(1ms);
}

// Child side: starts one task, lets the loop run, then reports that the shutdown code ran.
int run_child(const std::string &which, int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (which == "after-wait")
        hc_asyncio::create_task(fail_after_wait(), "autoconfigure");
    else if (which == "at-once")
        hc_asyncio::create_task(fail_at_once());
    else if (which == "nested")
        hc_asyncio::create_task(fail_with_cause(), "mapping load");
    else if (which == "cancelled")
        hc_asyncio::create_task(cancelled());
    else if (which == "succeeds")
        hc_asyncio::create_task(succeeds());
    else if (which == "quit-races-failure")
        // A normal quit that lands before the failure's own leave of the loop.
        QTimer::singleShot(1, &app, [] {
            // This task fails during the call, so the flag is set and exit code 1 is queued before
            // exit(0) runs. The loop may therefore return 0, and exit_status() still makes it 1.
            hc_asyncio::create_task(fail_at_once(), "shutdown race");
            QCoreApplication::exit(0);
        });
    // Ends the loop for the cases whose task does not end it, such as "cancelled" and "succeeds".
    QTimer::singleShot(100, &app, [] { QCoreApplication::exit(0); });
    const int status = hc_asyncio::exit_status(app.exec());
    std::cout << "shutdown ran" << std::endl;
    return status;
}

struct Case {
    const char *which;
    int exit_code;
    // Fragments that must all occur in the child's stderr; an empty list means stderr must be
    // empty.
    std::vector<std::string> in_stderr;
};

TEST(CreateTask, FailureEndsTheProgramAfterReportingIt)
{
    const std::vector<Case> cases = {
        {"after-wait",
         hc_asyncio::TASK_FAILURE_EXIT_CODE,
         {"CRITICALhc_asyncio: \tautoconfigure failed, the program ends:", "std::invalid_argument: bad joint index 9"}},
        {"at-once",
         hc_asyncio::TASK_FAILURE_EXIT_CODE,
         {"Task-1 failed", "std::runtime_error: broken before the first wait"}},
        {"nested",
         hc_asyncio::TASK_FAILURE_EXIT_CODE,
         {"mapping load failed", "\n  std::runtime_error: autoconfigure failed", "caused by std::out_of_range: device 7 has no joint 9"}},
        {"quit-races-failure", hc_asyncio::TASK_FAILURE_EXIT_CODE, {"shutdown race failed"}},
        {"cancelled", 0, {}},
        {"succeeds", 0, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.which);
        QProcess child;
        // Each child counts its unnamed tasks from the start, which is why the "at-once" case can
        // expect "Task-1".
        child.start(QString::fromStdString(g_self), {"--task", c.which});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), c.exit_code);
        const std::string err = child.readAllStandardError().toStdString();
        for (const auto &text : c.in_stderr)
            EXPECT_NE(err.find(text), std::string::npos) << "missing \"" << text << "\" in:\n" << err;
        if (c.in_stderr.empty())
            EXPECT_EQ(err, "");
        // The failure leaves the event loop; the shutdown after it still runs.
        EXPECT_EQ(child.readAllStandardOutput().toStdString(), "shutdown ran\n");
    }
}

TEST(CreateTask, DescribesNonStandardExceptions)
{
    EXPECT_EQ(hc_asyncio::describe_exception(std::make_exception_ptr(42)), "int");
    EXPECT_EQ(hc_asyncio::describe_exception(std::make_exception_ptr(std::logic_error("x"))), "std::logic_error: x");
}

} // namespace

int main(int argc, char **argv)
{
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    // Checked before GoogleTest starts, so a child runs its one task and no tests.
    if (argc == 3 && std::string(argv[1]) == "--task")
        return run_child(argv[2], argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
