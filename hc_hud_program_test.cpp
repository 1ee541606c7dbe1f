// The real program under the test display: it starts with its connection-server child, shows its
// window, and on a close request from the desktop shuts down cleanly; a crash in start-up ends in
// the crash window with the server already gone, whose Report button sends the crash to a local
// tracker; a failing start-up task ends the program.
#include "fake_tracker.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Whether the program reads its test-only switches (HC_HUD_TEST_FAULT and the crash window's
// delay): only a build configured with HC_TEST_SWITCHES, as scripts/test does.
#ifdef HC_HUD_TEST_SWITCHES
constexpr bool TEST_SWITCHES = true;
#else
constexpr bool TEST_SWITCHES = false;
#endif
constexpr char NO_TEST_SWITCHES[] = "the program is built without its test switches (HC_TEST_SWITCHES, which scripts/test turns on)";

constexpr char MAIN_TITLE[] = "Halcyra Control Pro";
constexpr char CRASH_TITLE[] = "Halcyra Control Error Report";
const QColor BACKGROUND(18, 57, 96);
// The 3D view's ground grid: white at 0.3 over the background.
const QColor GRID(89, 116, 144);

QString artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}

// A client of the test display: finds the station's windows, sends them the desktop's close
// request and takes pictures of the screen.
class Display {
public:
    Display() : conn_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(conn_))
            return;
        screen_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
        net_wm_name_ = atom("_NET_WM_NAME");
        net_wm_pid_ = atom("_NET_WM_PID");
        utf8_ = atom("UTF8_STRING");
        wm_protocols_ = atom("WM_PROTOCOLS");
        wm_delete_ = atom("WM_DELETE_WINDOW");
    }
    ~Display() { xcb_disconnect(conn_); }
    bool ok() const { return screen_ != nullptr; }

    struct Window {
        xcb_window_t id;
        QRect rect; // in screen coordinates
    };

    // A mapped top-level window of process `pid` whose title starts with `prefix`. Other tests
    // may show windows with the same titles on the same display at the same time.
    std::optional<Window> find(qint64 pid, const QString &prefix)
    {
        auto *tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, screen_->root), nullptr);
        if (!tree)
            return std::nullopt;
        std::optional<Window> found;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const xcb_window_t w = children[i];
            auto *attrs = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attrs);
            if (!viewable || owner(w) != pid || !title(w).startsWith(prefix))
                continue;
            auto *geo = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, w), nullptr);
            if (!geo)
                continue;
            found = Window{w, QRect(geo->x, geo->y, geo->width, geo->height)};
            free(geo);
        }
        free(tree);
        return found;
    }

    // What the desktop sends when the operator clicks the window's close button.
    void request_close(xcb_window_t w)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = wm_protocols_;
        event.data.data32[0] = wm_delete_;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(conn_);
    }

    // A left click at a point of the window, as the desktop delivers one.
    void click(xcb_window_t w, QPoint at)
    {
        for (const uint8_t type : {uint8_t(XCB_BUTTON_PRESS), uint8_t(XCB_BUTTON_RELEASE)}) {
            xcb_button_press_event_t event{};
            event.response_type = type;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = screen_->root;
            event.event = w;
            event.event_x = int16_t(at.x());
            event.event_y = int16_t(at.y());
            event.same_screen = 1;
            event.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            const uint32_t mask = type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
            xcb_send_event(conn_, 0, w, mask, reinterpret_cast<const char *>(&event));
        }
        xcb_flush(conn_);
    }

    // Gives `w` the keyboard, as a click on it would.
    void focus(xcb_window_t w)
    {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }

    // The key code of a key symbol in the display's keyboard map; 0 when no key has it.
    xcb_keycode_t keycode_of(xcb_keysym_t symbol)
    {
        const xcb_setup_t *setup = xcb_get_setup(conn_);
        const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
        auto *reply = xcb_get_keyboard_mapping_reply(conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, uint8_t(count)), nullptr);
        if (!reply)
            return 0;
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(reply);
        xcb_keycode_t found = 0;
        for (int code = 0; code < count && !found; ++code)
            for (int i = 0; i < reply->keysyms_per_keycode; ++i)
                if (symbols[code * reply->keysyms_per_keycode + i] == symbol)
                    found = xcb_keycode_t(first + code);
        free(reply);
        return found;
    }

    // A press and release of the key, as the keyboard sends them to the window.
    void press_key(xcb_window_t w, xcb_keycode_t code)
    {
        for (const uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = code;
            event.time = XCB_CURRENT_TIME;
            event.root = screen_->root;
            event.event = w;
            event.child = XCB_NONE;
            event.event_x = event.event_y = 10;
            event.same_screen = 1;
            xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        }
        xcb_flush(conn_);
    }

    QImage grab_screen()
    {
        const int w = screen_->width_in_pixels, h = screen_->height_in_pixels;
        auto *reply = xcb_get_image_reply(conn_, xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0, w, h, ~0u), nullptr);
        if (!reply)
            return {};
        QImage image;
        if (reply->depth == 24 || reply->depth == 32) {
            image = QImage(xcb_get_image_data(reply), w, h, w * 4, QImage::Format_RGB32).copy();
        }
        free(reply);
        return image;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return a;
    }
    qint64 owner(xcb_window_t w)
    {
        auto *reply = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, net_wm_pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (reply && xcb_get_property_value_length(reply) == 4)
            pid = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
        free(reply);
        return pid;
    }
    QString title(xcb_window_t w)
    {
        for (auto [property, type] : {std::pair{net_wm_name_, utf8_}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
            auto *reply = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, property, type, 0, 1024), nullptr);
            if (!reply)
                continue;
            const QString text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                                   xcb_get_property_value_length(reply));
            free(reply);
            if (!text.isEmpty())
                return text;
        }
        return {};
    }

    xcb_connection_t *conn_;
    xcb_screen_t *screen_ = nullptr;
    xcb_atom_t net_wm_pid_ = 0, net_wm_name_ = 0, utf8_ = 0, wm_protocols_ = 0, wm_delete_ = 0;
};

bool same_colour(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The processes that carry `marker` in their environment, with their command lines.
std::vector<std::pair<qint64, QByteArray>> processes_marked(const QByteArray &marker)
{
    std::vector<std::pair<qint64, QByteArray>> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(marker))
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        cmdline.open(QIODevice::ReadOnly);
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        stat.open(QIODevice::ReadOnly);
        if (stat.readAll().contains(") Z "))
            continue; // ended, waiting to be reaped
        found.emplace_back(pid, cmdline.readAll());
    }
    return found;
}

std::vector<qint64> servers_marked(const QByteArray &marker)
{
    std::vector<qint64> pids;
    for (const auto &[pid, cmdline] : processes_marked(marker))
        if (cmdline.contains("--connection-server"))
            pids.push_back(pid);
    return pids;
}

// The buttons of the crash window's bottom row, left to right: runs of the button colour along
// the lowest row of the picture that holds exactly two of them.
std::vector<QRect> bottom_buttons(const QImage &window_picture)
{
    const QColor button(9, 31, 57);
    for (int y = window_picture.height() - 2; y > window_picture.height() * 2 / 3; --y) {
        std::vector<QRect> runs;
        int start = -1;
        for (int x = 0; x <= window_picture.width(); ++x) {
            const bool in = x < window_picture.width() && same_colour(window_picture.pixelColor(x, y), button);
            if (in && start < 0)
                start = x;
            if (!in && start >= 0) {
                if (x - start >= 30)
                    runs.emplace_back(start, y, x - start, 1);
                start = -1;
            }
        }
        if (runs.size() == 2)
            return runs;
    }
    return {};
}

template <typename Pred>
bool wait_for(Pred pred, std::chrono::milliseconds timeout = 20s)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return pred();
        QThread::msleep(20);
    }
    return true;
}

constexpr char TOUR_FLAG[] = "onboard_turtorial_settings.json";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs a display (scripts/test runs the tests under Xvfb)";
        ASSERT_TRUE(display.ok());
        marker = "HC_HUD_TEST_MARKER=" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    }
    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished();
        }
        for (qint64 pid : servers_marked(marker))
            ::kill(pid_t(pid), SIGKILL);
    }

    // first_run: the settings folder does not say the onboarding tour was shown, so it starts.
    void start(const QStringList &extra_env = {}, bool first_run = false)
    {
        if (!first_run) {
            std::filesystem::create_directories(home.settings_folder());
            std::ofstream(home.settings_folder() / TOUR_FLAG) << R"({"new_installation": false})";
        }
        // The start-up check for a newer station would ask the maker's server.
        std::filesystem::create_directories(home.settings_folder());
        std::ofstream(home.settings_folder() / "software_update_settings.json") << "false";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), QString::fromStdString(home.home().string()));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QString::fromLatin1(marker.split('=').front()), QString::fromLatin1(marker.split('=').back()));
        for (const QString &pair : extra_env)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        // Started from elsewhere: the program must find its files beside itself.
        program.setWorkingDirectory(QString::fromStdString(home.home().string()));
        program.start(QStringLiteral(HC_HUD_PROGRAM), {});
        ASSERT_TRUE(program.waitForStarted());
    }

    std::optional<Display::Window> wait_for_window()
    {
        std::optional<Display::Window> window;
        wait_for([&] { return (window = display.find(program.processId(), QString::fromLatin1(MAIN_TITLE))).has_value(); });
        return window;
    }
    // The main background has replaced the splash screen: the 3D view behind it shows the ground
    // grid under the middle of the window, where the splash screen's white card was.
    static bool main_screen_in(const QImage &screen, const Display::Window &window)
    {
        if (screen.isNull())
            return false;
        const auto view_at = [&](QPoint p) {
            const QColor c = screen.pixelColor(p);
            return same_colour(c, BACKGROUND) || same_colour(c, GRID, 12);
        };
        // The splash screen's white card covers the middle; the first arm's model may stand
        // there on the main screen, so the view is also looked for on either side of it.
        const QPoint centre = window.rect.center();
        const QPoint aside(200, 0);
        return view_at(centre) || (view_at(centre - aside) && view_at(centre + aside));
    }
    bool main_screen_shown(const Display::Window &window) { return main_screen_in(display.grab_screen(), window); }
    // The main window once the main background has replaced the splash screen.
    std::optional<Display::Window> wait_for_main_screen()
    {
        std::optional<Display::Window> window = wait_for_window();
        if (!window || !wait_for([&] { return main_screen_shown(*window); }))
            return std::nullopt;
        return window;
    }

    std::string finish(int &code)
    {
        EXPECT_TRUE(program.waitForFinished(20000));
        code = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        return program.readAll().toStdString();
    }

    TempHome home;
    Display display;
    QProcess program;
    QByteArray marker;
};

TEST_F(ProgramTest, StartsWithItsServerAndShutsDownCleanlyOnAClose)
{
    start();
    std::optional<Display::Window> window;
    ASSERT_TRUE(wait_for([&] { return (window = display.find(program.processId(), QString::fromLatin1(MAIN_TITLE))).has_value(); }))
        << program.readAll().toStdString();

    QImage screen;
    ASSERT_TRUE(wait_for([&] {
        screen = display.grab_screen();
        return main_screen_in(screen, *window);
    })) << screen.pixelColor(window->rect.center()).name().toStdString();
    screen.copy(window->rect).save(artifact(QStringLiteral("program_main.png")));

    const std::vector<qint64> servers = servers_marked(marker);
    ASSERT_EQ(servers.size(), 1u) << "the connection server is not running";
    EXPECT_EQ(program.state(), QProcess::Running);

    display.request_close(window->id);
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 0) << output;
    // The pipes closed on purpose are no broken pipes.
    for (const char *noise : {"Pipe Broken", "Pipe Lost Connection", "Detected that the pipe closed"})
        EXPECT_EQ(output.find(noise), std::string::npos) << noise << " in:\n" << output;
    // A QML file that fails to load leaves its part of the screen out without stopping the start.
    EXPECT_EQ(output.find(".qml:"), std::string::npos) << "a QML file reported a problem:\n" << output;
    EXPECT_TRUE(servers_marked(marker).empty()) << "the connection server outlived the station";
    errno = 0;
    EXPECT_TRUE(::kill(pid_t(servers.front()), 0) == -1 && errno == ESRCH);
}

// The desktop's and the terminal's requests to end the station run the same shutdown as closing
// the window: the program ends normally with status 0 and the connection server is gone.
TEST_F(ProgramTest, TerminationSignalsRunTheShutdown)
{
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        start();
        ASSERT_TRUE(wait_for_main_screen()) << program.readAll().toStdString();
        const std::vector<qint64> servers = servers_marked(marker);
        ASSERT_EQ(servers.size(), 1u);

        // The shutdown saves the data loggers' settings: its file shows that it ran.
        const auto logger_settings = home.settings_folder() / "datalogger_settings.json";
        std::filesystem::remove(logger_settings);

        ::kill(pid_t(program.processId()), signal_number);
        int code = -1;
        const std::string output = finish(code);
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output;
        EXPECT_EQ(code, 0) << output;
        EXPECT_TRUE(std::filesystem::exists(logger_settings)) << "the data loggers were not saved: " << output;
        EXPECT_TRUE(servers_marked(marker).empty()) << "the connection server outlived the station";
        for (const char *noise : {"Pipe Broken", "Pipe Lost Connection", "Detected that the pipe closed"})
            EXPECT_EQ(output.find(noise), std::string::npos) << noise << " in:\n" << output;
    }
}

// Escape closes nothing: pressed from the moment the window is on the screen, behind the splash
// screen, through start-up and on the finished main screen.
TEST_F(ProgramTest, EscapeNeverEndsTheStation)
{
    const xcb_keycode_t escape = display.keycode_of(0xff1b);
    ASSERT_NE(escape, 0) << "the test display has no Escape key";
    start();
    const std::optional<Display::Window> window = wait_for_window();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    display.focus(window->id);
    int presses = 0;
    QDeadlineTimer deadline(20s);
    while (!main_screen_shown(*window) && !deadline.hasExpired() && program.state() == QProcess::Running) {
        display.press_key(window->id, escape);
        ++presses;
        QThread::msleep(2);
    }
    for (int i = 0; i < 20; ++i, ++presses) {
        display.press_key(window->id, escape);
        QThread::msleep(10);
    }
    ASSERT_FALSE(program.waitForFinished(300)) << "escape ended the station: " << program.readAll().toStdString();
    EXPECT_EQ(servers_marked(marker).size(), 1u);

    display.request_close(window->id);
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("ESC pressed, continuing with DazozidEduzaze.."), std::string::npos)
        << presses << " presses never reached the station: " << output;
}

TEST_F(ProgramTest, ACrashInStartUpTerminatesTheServerBeforeTheCrashWindow)
{
    if (!TEST_SWITCHES)
        GTEST_SKIP() << NO_TEST_SWITCHES;
    start({QStringLiteral("HC_HUD_TEST_FAULT=stage2"), QStringLiteral("HC_HUD_CRASH_WINDOW_DELAY_MS=0")});
    std::optional<Display::Window> crash;
    ASSERT_TRUE(wait_for([&] { return (crash = display.find(program.processId(), QString::fromLatin1(CRASH_TITLE))).has_value(); }))
        << program.readAll().toStdString();
    // While the crash window is up, nothing drives an arm: the server is gone and the main
    // window too.
    EXPECT_TRUE(servers_marked(marker).empty()) << "the connection server still runs under the crash window";
    EXPECT_FALSE(display.find(program.processId(), QString::fromLatin1(MAIN_TITLE)).has_value());
    QThread::msleep(300);
    display.grab_screen().copy(crash->rect).save(artifact(QStringLiteral("program_crash.png")));

    display.request_close(crash->id);
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 2) << output;
    EXPECT_NE(output.find("Error traceback: Halcyra Control Pro  3.11.20"), std::string::npos) << output;
    EXPECT_NE(output.find("Fault injected into start-up stage 2"), std::string::npos) << output;
}

TEST_F(ProgramTest, TheCrashWindowSendsItsReportToTheTracker)
{
    qt_test_app();
    HttpResponder http;
    FakeTracker tracker(http);
    tracker.maker_settings().save(); // into the program's settings folder (the same home)
    if (!TEST_SWITCHES)
        GTEST_SKIP() << NO_TEST_SWITCHES;
    start({QStringLiteral("HC_HUD_TEST_FAULT=stage2"), QStringLiteral("HC_HUD_CRASH_WINDOW_DELAY_MS=0")});
    std::optional<Display::Window> crash;
    ASSERT_TRUE(run_until([&] { return (crash = display.find(program.processId(), QString::fromLatin1(CRASH_TITLE))).has_value(); }, 20s))
        << program.readAll().toStdString();
    run_for(500ms);
    const QImage picture = display.grab_screen().copy(crash->rect);
    const std::vector<QRect> buttons = bottom_buttons(picture);
    ASSERT_EQ(buttons.size(), 2u) << "Report and Close not found";
    display.click(crash->id, buttons.front().center());

    // The window closes itself once the report went.
    ASSERT_TRUE(run_until([&] { return program.state() == QProcess::NotRunning; }, 20s)) << "the crash window stayed";
    const std::string output = program.readAll().toStdString();
    EXPECT_EQ(program.exitCode(), 2) << output;
    ASSERT_EQ(tracker.tasks.size(), 1u) << output;
    const QJsonObject task = tracker.tasks[0].data;
    EXPECT_TRUE(task.value(QLatin1String("name")).toString().startsWith(QStringLiteral("Halcyra Control Pro  3.11.20")));
    EXPECT_NE(task.value(QLatin1String("notes")).toString().indexOf(QStringLiteral("Fault injected into start-up stage 2")), -1);
    for (const char *secret : {FakeTracker::TOKEN, FakeTracker::PASSWORD})
        EXPECT_EQ(output.find(secret), std::string::npos) << "a secret in the program's log";
}

TEST_F(ProgramTest, AFailingStartUpStepEndsTheProgramWithItsShutdown)
{
    if (!TEST_SWITCHES)
        GTEST_SKIP() << NO_TEST_SWITCHES;
    start({QStringLiteral("HC_HUD_TEST_FAULT=stage2_task")});
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 1) << output;
    EXPECT_NE(output.find("Fault injected into a start-up stage 2 step"), std::string::npos) << output;
    EXPECT_TRUE(servers_marked(marker).empty());
    // The task rule, not the crash path: no crash window was shown.
    EXPECT_EQ(output.find("Error traceback:"), std::string::npos) << output;
}

// Without the test switches nobody can make the station fail from its environment: the fault
// switch is ignored and the station runs as usual.
TEST_F(ProgramTest, TheShippedProgramIgnoresTheTestSwitches)
{
    if (TEST_SWITCHES)
        GTEST_SKIP() << "the program is built with its test switches";
    start({QStringLiteral("HC_HUD_TEST_FAULT=stage2_task")});
    const std::optional<Display::Window> window = wait_for_main_screen();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    EXPECT_FALSE(program.waitForFinished(300)) << program.readAll().toStdString();
    display.request_close(window->id);
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.find("Fault injected"), std::string::npos) << output;
}

// The 3D view behind the main screen: the ground grid's lines cross a row of the window's lower
// half (the first arm's model stands higher up, the monitor strip lower down).
bool view_in(const QImage &screen, const Display::Window &window)
{
    if (screen.isNull())
        return false;
    const int y = window.rect.top() + window.rect.height() * 7 / 10;
    int on_grid = 0;
    for (int x = window.rect.left(); x < window.rect.right(); ++x)
        on_grid += same_colour(screen.pixelColor(x, y), GRID, 12) ? 1 : 0;
    return on_grid >= 5;
}

// The Display menu's General page switches the 3D view off with the operator's clicks, and the
// next start with the same home has no 3D view behind the main screen; switched on again there,
// the start after has it again.
TEST_F(ProgramTest, TheThreeDViewSwitchOfTheDisplayPageHoldsAcrossARestart)
{
    // Where the operator clicks, in the window: the settings button, the settings menu's Display
    // item, the Display menu's General item and the page's 3D view check box.
    const QPoint clicks[] = {{40, 40}, {135, 355}, {255, 65}, {357, 90}};
    const auto switch_view = [&](const Display::Window &window) {
        for (const QPoint &at : clicks) {
            display.click(window.id, at);
            QThread::msleep(700); // the menus open and their panels load
        }
    };
    const auto view_shown = [&](const Display::Window &window) { return view_in(display.grab_screen(), window); };
    const auto restart = [&]() -> std::optional<Display::Window> {
        int code = -1;
        const std::string output = finish(code);
        EXPECT_EQ(code, 0) << output;
        start();
        return wait_for_main_screen();
    };
    const auto saved = [&] {
        std::ifstream in(home.settings_folder() / "vis_widget_enabled.json");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        return text;
    };

    start();
    std::optional<Display::Window> window = wait_for_main_screen();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    ASSERT_TRUE(wait_for([&] { return view_shown(*window); })) << "no 3D view at the first start";
    switch_view(*window);
    EXPECT_TRUE(wait_for([&] { return !view_shown(*window); }, 5s)) << "the switch left the 3D view on screen";
    EXPECT_EQ(saved(), "false");
    display.grab_screen().copy(window->rect).save(artifact(QStringLiteral("program_3d_view_off.png")));
    display.request_close(window->id);

    window = restart();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    // The view would come right behind the main frame: it stays away however long one looks.
    EXPECT_FALSE(wait_for([&] { return view_shown(*window); }, 3s)) << "the 3D view came back after the restart";
    switch_view(*window);
    EXPECT_TRUE(wait_for([&] { return view_shown(*window); }, 5s)) << "the switch did not bring the 3D view back";
    EXPECT_EQ(saved(), "true");
    display.request_close(window->id);

    window = restart();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    EXPECT_TRUE(wait_for([&] { return view_shown(*window); })) << "the 3D view stayed off after it was switched on";
    display.request_close(window->id);
    int code = -1;
    const std::string output = finish(code);
    EXPECT_EQ(code, 0) << output;
}

// A fresh home starts the onboarding tour on its welcome page, which covers the main screen, and
// says so in the settings folder first; the next start goes straight to the main screen.
TEST_F(ProgramTest, TheFirstRunShowsTheOnboardingTourAndTheNextDoesNot)
{
    const auto flag = home.settings_folder() / TOUR_FLAG;
    std::filesystem::remove(flag);
    start({}, true);
    std::optional<Display::Window> window = wait_for_window();
    ASSERT_TRUE(window) << program.readAll().toStdString();
    ASSERT_TRUE(wait_for([&] { return std::filesystem::exists(flag); })) << program.readAll().toStdString();
    // Above the page, the main screen is dimmed (the splash screen and the main screen are not).
    const QPoint probe(window->rect.center().x(), window->rect.top() + 60);
    QImage first;
    ASSERT_TRUE(wait_for([&] {
        first = display.grab_screen();
        return !first.isNull() && !main_screen_in(first, *window) && first.pixelColor(probe).lightness() < 35;
    })) << "no welcome page over the main screen: " << first.pixelColor(probe).name().toStdString() << " "
        << first.copy(window->rect).save(artifact(QStringLiteral("program_onboarding_welcome.png")));
    first.copy(window->rect).save(artifact(QStringLiteral("program_onboarding_welcome.png")));
    std::ifstream in(flag);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\"new_installation\": false"), std::string::npos) << text;
    display.request_close(window->id);
    int code = -1;
    std::string output = finish(code);
    EXPECT_EQ(code, 0) << output;

    start({}, true);
    window = wait_for_main_screen();
    ASSERT_TRUE(window) << "the tour came back: " << program.readAll().toStdString();
    const QImage second = display.grab_screen();
    EXPECT_GT(second.pixelColor(probe).lightness(), first.pixelColor(probe).lightness() + 15) << "still dimmed";
    display.request_close(window->id);
    output = finish(code);
    EXPECT_EQ(code, 0) << output;
}

} // namespace
