// The debug console: commands over the live products in a sandbox that has no way out and cannot
// hold the station (an endless loop is interrupted while the emergency stop still engages at
// once), the console's history and its red errors, and the log view that takes lines printed on
// any thread, in their level colours, escaped and capped at 500 lines.
#include "hudpanels/factory_modules/console_sandbox.h"
#include "hudpanels/factory_modules/hc_debug.h"

#include "HC_Core/commconnection.h"
#include "arm_product_fixture.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/station_services.h"
#include "products/product_morvic.h"
#include "panel_picture.h"
#include "qt_test_support.h"

#include <QSet>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The outcome of one command as the sandbox reports it, without its id. The defaults, empty text
// and no error, are also what a command that never answers comes back as, so the timeout check in
// evaluate is what tells the two apart.
struct Evaluated {
    QString text;
    bool error = false;
    bool interrupted = false;
};

// Runs one command in a sandbox and waits for its result.
Evaluated evaluate(ConsoleSandbox &sandbox, const QString &command, const ConsoleSnapshot &snapshot = {})
{
    static quint64 id = 0;
    // The counter is shared by all sandboxes of the program and starts at 1, so no two calls use
    // the same id. The handler below takes only the result carrying this id; a late answer to an
    // earlier command is passed over.
    const quint64 mine = ++id;
    std::optional<Evaluated> got;
    // Connected before the command is handed over, so that a quick result cannot be missed.
    const auto c = QObject::connect(&sandbox, &ConsoleSandbox::evaluated,
                                    [&](quint64 i, const QString &text, bool error, bool interrupted) {
                                        if (i == mine)
                                            got = Evaluated{text, error, interrupted};
                                    });
    sandbox.evaluate(mine, command, snapshot);
    // EXPECT and not ASSERT, because ASSERT can only return from a void function. After 5 s
    // without an answer the test is marked failed and the default Evaluated goes back to the
    // caller.
    EXPECT_TRUE(run_until([&] { return got.has_value(); }, 5s)) << command.toStdString();
    // The handler refers to locals of this call, and the sandbox lives on after it. A connection
    // left in place would write to a dead variable on the next result.
    QObject::disconnect(c);
    return got.value_or(Evaluated{});
}

// The fixed world the sandbox tests run against: one product with ids 1 to 3 and two connections.
// The expected texts in the tables below are built from these values, so a change here has to be
// carried over to them.
ConsoleSnapshot two_entries()
{
    ConsoleSnapshot s;
    s.products << QVariantMap{{"name", "Arm A"},
                              {"class_name", "ProductMorvic7"},
                              {"device_ids", QVariantList{1, 2, 3}},
                              {"active_device_ids", QVariantList{1, 2, 3}},
                              {"connection", "Connection 1"}};
    // The order counts: connection_list[1] is the connected one, and the expected list of names
    // starts with NONE.
    s.connections << QVariantMap{{"name", "NONE"}, {"type", "NONE"}, {"connected", false}, {"direct", false}}
                  << QVariantMap{{"name", "Connection 1"}, {"type", "UDP"}, {"connected", true}, {"direct", false}};
    return s;
}

TEST(ConsoleSandboxTest, ExpressionsAndStatementsOverTheTwoListsAndErrorsAsErrors)
{
    gui_test_app();
    ConsoleSandbox sandbox;
    // For a command that succeeds, shown is the whole text. For one that fails it is only the
    // beginning, the error's kind, so the engine's wording after it may vary.
    struct Case {
        const char *command;
        const char *shown;
        bool error;
    };
    const Case cases[] = {
        {"product_list[0].name", "Arm A", false},
        {"product_list", "[<ProductMorvic7 'Arm A'>]", false},
        {"product_list[0].get_active_device_ids()", "[1, 2, 3]", false},
        {"product_list[0].get_base_device_id()", "3", false},
        {"connection_list.map(function (c) { return c.name })", "[\"NONE\", \"Connection 1\"]", false},
        {"connection_list[1].is_connected()", "true", false},
        {"({a: 1})", "{\"a\":1}", false},
        // A statement shows nothing; the next line sees what it did.
        {"var n = product_list.length", "", false},
        // The lists are copies, frozen: what a command writes changes nothing.
        {"product_list[0].name = 'other'; product_list[0].name", "Arm A", false},
        {"product_list[0] +", "SyntaxError", true},
        {"undefined_name", "ReferenceError", true},
        {"null.x", "TypeError", true},
    };
    for (const Case &c : cases) {
        // The sandbox is the same for the whole table, but each command brings a new snapshot. The
        // product's name is therefore Arm A again for each row, whatever was tried before.
        const Evaluated got = evaluate(sandbox, QString::fromUtf8(c.command), two_entries());
        EXPECT_EQ(got.error, c.error) << c.command << " gave " << got.text.toStdString();
        if (c.error)
            EXPECT_TRUE(got.text.startsWith(QString::fromUtf8(c.shown))) << c.command << " gave " << got.text.toStdString();
        else
            EXPECT_EQ(got.text, QString::fromUtf8(c.shown)) << c.command;
        EXPECT_FALSE(got.interrupted);
    }
}

TEST(ConsoleSandboxTest, TheEngineHoldsOnlyTheLanguagesBuiltInsAndTheTwoLists)
{
    gui_test_app();
    ConsoleSandbox sandbox;
    // At the top level `this` is the global object, and getOwnPropertyNames also returns the names
    // a plain loop over it would skip. Joined with spaces they come back as one text, which is
    // split again below.
    const Evaluated names = evaluate(sandbox, QStringLiteral("Object.getOwnPropertyNames(this).join(' ')"), two_entries());
    ASSERT_FALSE(names.error) << names.text.toStdString();
    // The ECMAScript built-ins; nothing of Qt, no console, no loader, no file, process or network.
    const QSet<QString> allowed{
        "Object", "String", "Symbol", "Number", "Boolean", "Array", "Function", "Date", "RegExp", "Error",
        "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError", "Promise", "URL",
        "URLSearchParams", "SharedArrayBuffer", "ArrayBuffer", "DataView", "WeakSet", "Set", "WeakMap", "Map",
        "Int8Array", "Uint8Array", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array", "Uint8ClampedArray",
        "Float32Array", "Float64Array", "Atomics", "Math", "JSON", "Reflect", "Proxy", "undefined", "NaN", "Infinity",
        "eval", "parseInt", "parseFloat", "isNaN", "isFinite", "decodeURI", "decodeURIComponent", "encodeURI",
        "encodeURIComponent", "escape", "unescape", "product_list", "connection_list"};
    // The check goes one way: a global outside the set fails the test, while a name of the set
    // that the engine lacks does not.
    for (const QString &name : names.text.split(u' '))
        EXPECT_TRUE(allowed.contains(name)) << "the console can reach " << name.toStdString();

    // Every way a script language reaches files, processes or modules is refused.
    for (const char *attempt : {"import('/etc/passwd')", "eval(\"import('/etc/passwd')\")",
                                "Function(\"return import('x')\")()", "require('child_process')",
                                "Qt.openUrlExternally('file:///etc/passwd')", "new XMLHttpRequest()",
                                "console.log('x')", "gc()"}) {
        // Run without products or connections, since the attempts use neither. It is enough that
        // each ends as an error; its kind is not checked.
        const Evaluated got = evaluate(sandbox, QString::fromUtf8(attempt));
        EXPECT_TRUE(got.error) << attempt << " gave " << got.text.toStdString();
    }
}

TEST(ConsoleSandboxTest, AnEndlessCommandIsInterruptedAtTheLimitAndTheNextOneRuns)
{
    gui_test_app();
    // The limit is static and so shared by all sandboxes; it is kept here and put back at the end
    // for the tests that follow.
    const auto limit = ConsoleSandbox::time_limit;
    ConsoleSandbox::time_limit = 200ms;
    {
        // The inner block destroys this sandbox before the limit is changed again for the second
        // part.
        ConsoleSandbox sandbox;
        // An endless toString is interrupted as well as an endless loop.
        for (const char *endless : {"while (true) {}", "({toString: function () { for (;;) {} }})"}) {
            // The second command's own evaluation ends at once with an object. Its loop only
            // starts when that object is turned into text for display, so the limit has to cover
            // this conversion too.
            const auto started = std::chrono::steady_clock::now();
            const Evaluated got = evaluate(sandbox, QString::fromUtf8(endless));
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_TRUE(got.error) << endless;
            EXPECT_TRUE(got.interrupted) << endless;
            EXPECT_TRUE(got.text.contains(QStringLiteral("interrupted"))) << got.text.toStdString();
            // The lower bound shows that the command had its full 200 ms and was not refused
            // early; the upper one leaves a slow machine ten times that.
            EXPECT_GE(took, 200ms);
            EXPECT_LT(took, 2s);
            // Asked of the same sandbox: the interruption must not stay in force for the command
            // after it.
            EXPECT_EQ(evaluate(sandbox, QStringLiteral("6 * 7")).text, QStringLiteral("42"));
        }
    }
    // A sandbox destroyed while a command runs ends it at once.
    {
        // With 60 s the limit cannot be what ends the loop, so a reset that returns within 1 s
        // shows that destruction itself stops the command.
        ConsoleSandbox::time_limit = 60s;
        auto sandbox = std::make_unique<ConsoleSandbox>();
        sandbox->evaluate(1, QStringLiteral("while (true) {}"), {});
        // Gives the command time to get going, so that the reset meets a running loop and not one
        // still waiting to start.
        std::this_thread::sleep_for(20ms);
        const auto started = std::chrono::steady_clock::now();
        sandbox.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    }
    ConsoleSandbox::time_limit = limit;
}

// Fixture for the whole panel: live products from ArmProductTest, settings with factory mode on,
// and a panel that show creates when the test is ready for it. Products, log lines and names set
// before show are there when the console opens.
class HCDebugTest : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        settings = std::make_unique<GlobalSettings>();
        settings->set_factory_mode(true);
        // The log view refreshes every 5 ms instead of 100, which keeps the waits short. The value
        // is static, so TearDown sets it back.
        HCDebug::view_refresh = 5ms;
    }
    void TearDown() override
    {
        // The panel goes first, while the settings, the logger and the products it works with
        // still exist. The logger is uninstalled next, before sink, the stream it writes to, is
        // destroyed with the fixture.
        panel.reset();
        settings.reset();
        HCDebug::view_refresh = 100ms;
        hc_logging::STDOUTLogger::uninstall();
        ArmProductTest::TearDown();
    }
    void show()
    {
        panel = std::make_unique<HCDebug>();
        panel->set_shown(true);
        // The console enters two commands by itself when it opens. Waiting for the second one's
        // echo and for an idle console means that later output belongs to the test's own commands.
        ASSERT_TRUE(run_until([&] { return output().contains(QStringLiteral(">>> connection_list")) &&
                                           !panel->command_running(); },
                              5s))
            << output().toStdString();
    }
    QString output() const { return panel->command_output(); }
    // Enters a command and waits until the console is idle again.
    void enter(const QString &command)
    {
        panel->enter_command(command);
        EXPECT_TRUE(run_until([&] { return !panel->command_running(); }, 5s));
    }

    std::unique_ptr<GlobalSettings> settings;
    // What the captured log passes its text on to; it outlives the logger (uninstalled in TearDown).
    std::ostringstream sink;
    std::unique_ptr<HCDebug> panel;
};

TEST_F(HCDebugTest, TheConsoleShowsTheLiveListsAndKeepsAHistoryWithoutClear)
{
    auto &arm = make<ProductMorvic7>();
    arm.name = QStringLiteral("Arm [b]1[/b]");
    show();
    // The first two commands show both lists; the arm's name is text, never markup.
    EXPECT_TRUE(output().contains(QStringLiteral(">>> product_list\n")));
    // Opening and closing square brackets become &bl; and &br;, so a name holding [b] cannot
    // switch on bold. The brackets the list itself is shown in are escaped the same way.
    EXPECT_TRUE(output().contains(QStringLiteral("&bl;<ProductMorvic7 'Arm &bl;b&br;1&bl;/b&br;'>&br;")))
        << output().toStdString();
    EXPECT_TRUE(output().contains(QStringLiteral("&bl;<CommConnection 'NONE' NONE>, <CommConnection 'test link' NONE>&br;")));

    // Live: a name changed after the console started is what the next command reads.
    arm.name = QStringLiteral("Renamed");
    enter(QStringLiteral("product_list[0].name"));
    // The command's echo is escaped like its result: product_list[0] reads product_list&bl;0&br;
    // in the output.
    EXPECT_TRUE(output().endsWith(QStringLiteral(">>> product_list&bl;0&br;.name\nRenamed\n"))) << output().toStdString();

    enter(QStringLiteral("1 +"));
    // The colour tag is the panel's own and stays unescaped; only the text within it comes from
    // the engine.
    EXPECT_TRUE(output().contains(QStringLiteral("[color=#ea3410]SyntaxError"))) << output().toStdString();
    enter(QStringLiteral("2 + 2"));
    EXPECT_TRUE(output().endsWith(QStringLiteral(">>> 2 + 2\n4\n")));

    enter(QStringLiteral("clear"));
    EXPECT_TRUE(output().isEmpty());
    // The two opening commands count as history, and so does the one that failed. The clear just
    // entered is left out, though it emptied the output.
    const QStringList history{"product_list", "connection_list", "product_list[0].name", "1 +", "2 + 2"};
    EXPECT_EQ(panel->history(), history);

    // Up and down never leave the list; past the end the field is empty.
    EXPECT_EQ(panel->history_step(-1), QStringLiteral("2 + 2"));
    // With five entries the position starts at 5, one past the last. The first step back goes to 4
    // and gives 2 + 2, this one goes to 3 and gives 1 +.
    EXPECT_EQ(panel->history_step(-1), QStringLiteral("1 +"));
    // Ten steps from position 3 would lead to -7; the position has to stop at 0, where a further
    // step gives the first entry again.
    for (int i = 0; i < 10; ++i)
        panel->history_step(-1);
    EXPECT_EQ(panel->history_position(), 0);
    EXPECT_EQ(panel->history_step(-1), QStringLiteral("product_list"));
    for (int i = 0; i < 10; ++i)
        panel->history_step(1);
    // The far end is 5, the size of the list and not its last index. That extra place stands for
    // the empty input field.
    EXPECT_EQ(panel->history_position(), int(history.size()));
    EXPECT_EQ(panel->history_step(1), QString());
}

TEST_F(HCDebugTest, WithFactoryModeOffCommandsAreRefused)
{
    show();
    // Switched off with the console already open, so the mode has to be looked at for each
    // command. The refused one is still echoed, and the console is idle again afterwards.
    settings->set_factory_mode(false);
    enter(QStringLiteral("product_list.length"));
    EXPECT_TRUE(output().endsWith(QStringLiteral(">>> product_list.length\n[color=#ea3410]Factory mode is off: the "
                                                 "command was not run.[/color]\n")))
        << output().toStdString();
}

TEST_F(HCDebugTest, AnEndlessCommandNeverHoldsTheGuiThreadAndTheEmergencyStopEngagesAtOnce)
{
    const auto limit = ConsoleSandbox::time_limit;
    // Long enough for the timer at 20 ms to fall well inside the running command, short enough to
    // wait for.
    ConsoleSandbox::time_limit = 1000ms;
    show();
    const MainScreenServices services = station_services();
    HUDEmergencyStop estop(services, settings.get());
    panel->enter_command(QStringLiteral("while(true){}"));
    // Checked before any event is processed: the command counts as running as soon as it is
    // entered.
    ASSERT_TRUE(panel->command_running());
    const auto started = std::chrono::steady_clock::now();
    std::optional<std::chrono::steady_clock::duration> engaged_after;
    // The timer can only fire if the GUI thread's event loop keeps turning during the command. The
    // time is noted only if the stop is really engaged after the press, so an empty engaged_after
    // means that it did not engage or the timer never ran.
    QTimer::singleShot(20ms, [&] {
        estop.press();
        if (estop.estop_enabled())
            engaged_after = std::chrono::steady_clock::now() - started;
    });
    ASSERT_TRUE(run_until([&] { return !panel->command_running(); }, 5s));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(engaged_after);
    // The command cannot end before 1000 ms, so a stop engaged within 500 ms engaged while the
    // loop was still running.
    EXPECT_LT(*engaged_after, 500ms);
    // Pressing the stop does not cut the command short; it still runs to its own limit.
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(output().contains(QStringLiteral("[color=#ea3410]Command interrupted"))) << output().toStdString();
    // The fallback connection and the products' test link.
    enter(QStringLiteral("connection_list.length"));
    EXPECT_TRUE(output().endsWith(QStringLiteral("\n2\n"))) << output().toStdString();
    estop.press();
    ConsoleSandbox::time_limit = limit;
}

TEST_F(HCDebugTest, TheLogViewTakesLinesFromAnyThreadInTheirColoursEscapedAndKeepsFiveHundred)
{
    // Installed before the panel exists, so the first line is already in the log when the view
    // opens and must be picked up from there.
    auto &logger = hc_logging::STDOUTLogger::install(sink);
    logger.write("before [b]shown[/b]\n");
    show();
    EXPECT_TRUE(panel->subscribed());
    EXPECT_TRUE(panel->hc_output().contains(QStringLiteral("[color=#ffffff]before &bl;b&br;shown&bl;/b&br;[/color]\n")))
        << panel->hc_output().toStdString();

    // A worker thread prints and logs (as the calibration workers do); the view shows it on the
    // GUI thread.
    std::thread worker([&] {
        logger.write("from the worker\n");
        getLogger("hudpanels.factory_modules.test")->error("worker failed");
    });
    // After the join both lines are in the log. What is left to wait for is the view's next
    // refresh on the GUI thread.
    worker.join();
    ASSERT_TRUE(run_until([&] { return panel->hc_output().contains(QStringLiteral("worker failed")); }, 2s));
    // Printed text joins the entry before it (the captured log's own rule), here a record.
    EXPECT_TRUE(panel->hc_output().contains(QStringLiteral("from the worker[/color]"))) << panel->hc_output().toStdString();
    EXPECT_TRUE(panel->hc_output().contains(QStringLiteral("[color=#ea3410]ERROR"))) << panel->hc_output().toStdString();

    for (int i = 0; i < 600; ++i)
        logger.write("line " + std::to_string(i) + "\n");
    ASSERT_TRUE(run_until([&] { return panel->hc_output().contains(QStringLiteral("line 599")); }, 2s));
    EXPECT_EQ(panel->log_lines(), HCDebug::MAX_LINES);
    EXPECT_FALSE(panel->hc_output().contains(QStringLiteral("line 99[")));
    EXPECT_TRUE(panel->hc_output().contains(QStringLiteral("line 100[")));

    // Hidden, the panel follows nothing.
    panel->set_shown(false);
    EXPECT_FALSE(panel->subscribed());
    logger.write("while hidden\n");
    // Six refresh periods of 5 ms, time enough for the line to appear if the view were still
    // following the log.
    run_for(30ms);
    EXPECT_FALSE(panel->hc_output().contains(QStringLiteral("while hidden")));
}

TEST_F(HCDebugTest, TheConsoleIsDrawnWithItsColouredLogAndACommand)
{
    // The entries give the picture three record levels and a printed line, and the two commands
    // add a plain result and a red syntax error.
    auto &logger = hc_logging::STDOUTLogger::install(sink);
    auto &arm = make<ProductMorvic7>();
    arm.name = QStringLiteral("Arm 1");
    getLogger("hudpanels.factory_modules.test")->info("Connection 1 connected");
    getLogger("hudpanels.factory_modules.test")->warn("Board 0x0D answered late");
    getLogger("hudpanels.factory_modules.test")->error("Board 0x0E did not answer");
    logger.write("Factory button presses: 10\n");
    show();
    enter(QStringLiteral("product_list[0].get_active_device_ids()"));
    enter(QStringLiteral("product_list[0].nam +"));
    draw_panel_picture(panel.get(), QString::fromLatin1(HCDebug::LAYOUT), QStringLiteral("hc_debug_console.png"));
}

TEST(HCDebugColours, EachLevelHasItsColour)
{
    // CRITICAL has no colour of its own and gets the white of printed text. The values carry no
    // leading #, unlike the colour tags in the panel's output.
    const std::pair<const char *, const char *> table[] = {
        {"ERROR", "ea3410"}, {"WARNING", "da9110"}, {"INFO", "17a722"}, {"DEBUG", "a1a1a1"}, {"STDOUT", "ffffff"},
        {"CRITICAL", "ffffff"}};
    for (const auto &[kind, colour] : table)
        EXPECT_EQ(HCDebug::colour_of(kind), QString::fromLatin1(colour)) << kind;
}

} // namespace
