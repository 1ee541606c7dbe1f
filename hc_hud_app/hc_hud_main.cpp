#include "hc_hud_app/hc_hud_main.h"

#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/recovery.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "hc_asyncio.h"
#include "hc_crash_reporting/hccrashapp.h"
#include "hc_logging.h"
#include "manager/interactive_tutorial_manager.h"
#include "products/hs_control_product.h"
#include "hc_hud_app/termination_signals.h"

#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QSurfaceFormat>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <iostream>

namespace hc_hud {
namespace {

const auto &log()
{
    static const auto logger = getLogger("HC_HUD");
    return logger;
}

constexpr int MAX_FRAMES_PER_SECOND = 30;

std::chrono::milliseconds crash_window_delay()
{
#ifdef HC_HUD_TEST_SWITCHES
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("HC_HUD_CRASH_WINDOW_DELAY_MS", &ok);
    if (ok && ms >= 0)
        return std::chrono::milliseconds(ms);
#endif
    return CRASH_WINDOW_DELAY;
}

// Everything that could keep an arm moving stops before the crash window takes the screen.
void stop_everything_that_moves(ConnectionServerProcess *csp)
{
    // The global send switch: packets, heartbeats, control tasks and the connection manager's
    // loop (with the USB master arm's passthrough it runs) all stop, and stay stopped whoever
    // owns the switch now: the hold is never given back.
    static HoldSwitch::Hold crashed = sending_switch::hold("crash");
    // Master-arm passthroughs forward frames inside the connection server, without the GUI:
    // ending the server ends every one of them and closes every device port.
    if (csp)
        csp->terminate();
}

void run_crash_path(HCHUDApp &app, ConnectionServerProcess *csp, std::exception_ptr error, const QString &program_folder)
{
    const std::string traceback = hc_asyncio::describe_exception(error);
    app.stop();
    stop_everything_that_moves(csp);
    const QString version = version_line();
    std::cout << QCoreApplication::applicationFilePath().toStdString() << " Error traceback: " << version.toStdString()
              << "\n" << traceback << std::endl;
    QThread::msleep(static_cast<unsigned long>(crash_window_delay().count()));
    HCCrashApp crash(version, QString::fromStdString(traceback), program_folder);
    crash.run();
}

} // namespace

void configure_process(const QString &program_folder)
{
    QDir::setCurrent(program_folder);
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSamples(0);
    // Qt Quick draws once per display refresh; waiting for more than one refresh per frame keeps
    // the station near 30 frames per second and leaves the processor to the arms' links.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double refresh = screen ? screen->refreshRate() : 60.0;
    format.setSwapInterval(std::max(1, int(std::lround(refresh / MAX_FRAMES_PER_SECOND))));
    QSurfaceFormat::setDefaultFormat(format);
    for (const char *name : {"HC_Core", "hudpanels", "visualisation", "selected_device_manager"})
        hc_logging::set_level(name, spdlog::level::info);
}

void end_on_termination_signals(TerminationSignals &termination)
{
    QObject::connect(&termination, &TerminationSignals::received, [](int signal_number) {
        const QString name = TerminationSignals::name(signal_number);
        if (HCHUDApp *app = HCHUDApp::get_running_app()) {
            app->request_termination(name);
        } else {
            // The crash window, or start-up before the run: leave whichever loop runs.
            log()->info("{} received, closing", name.toStdString());
            QCoreApplication::exit(0);
        }
    });
}

void stop_driving(std::chrono::milliseconds limit)
{
    // A copy: ending a product's control changes no list, but what it calls might.
    const auto products = HSProduct::instances();
    for (HSProduct *p : products)
        if (auto *control = qobject_cast<HSControlProduct *>(p))
            control->end_control();
    ConnectionClient *client = ConnectionClient::instance;
    if (!client)
        return;
    // The loop has ended: a short one of our own lets the zeros out and the server's answer in.
    // What the wait shares with it lives on its own: a wait still stuck when the time is up
    // finishes later without touching this frame.
    struct Wait {
        bool settled = false;
        QPointer<QEventLoop> loop;
    };
    QEventLoop loop;
    auto wait = std::make_shared<Wait>();
    wait->loop = &loop;
    QTimer::singleShot(limit + std::chrono::milliseconds(100), &loop, &QEventLoop::quit);
    hc_asyncio::create_task(
        [](QPointer<ConnectionClient> client, std::chrono::milliseconds limit, std::shared_ptr<Wait> wait) -> QCoro::Task<> {
            if (client)
                co_await client->settle(limit);
            wait->settled = true;
            if (wait->loop)
                wait->loop->quit();
        }(client, limit, wait),
        "shutdown: last demands");
    if (!wait->settled)
        loop.exec();
}

void shutdown(ConnectionServerProcess *csp)
{
    DataLogging::save_all_dataloggers_to_json_file();
    log()->info("Closing all files");
    // Each close writes the rows still on their way to the disk before the file is closed.
    for (DataLogging *logger : DataLogging::instances())
        logger->close_file();
    // Files of loggers that were removed during the run, too.
    DataLogging::wait_for_closing_files();
    if (csp)
        csp->terminate();
}

int main_program(ConnectionServerProcess *csp, HCHUDApp::Options options)
{
    if (options.program_folder.isEmpty())
        options.program_folder = QCoreApplication::applicationDirPath();
    const QString folder = options.program_folder;
    int code = 0;
    {
        HCHUDApp app(csp, std::move(options));
        code = app.run();
        if (const std::exception_ptr error = app.crash_error()) {
            run_crash_path(app, csp, error, folder);
            code = CRASH_EXIT_CODE;
        } else {
            stop_driving();
        }
        shutdown(csp);
    }
    return code;
}

int gui_main(int argc, char *argv[])
{
    HCGuiApplication qt_app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("HC_HUD"));
    // Only our own stop ends the run: closing a window is a request the station may refuse.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QString folder = QCoreApplication::applicationDirPath();
    configure_process(folder);

    // Before the server starts, so that a request to end the station is never lost; one that
    // arrives before the application runs waits for it.
    TerminationSignals termination;
    end_on_termination_signals(termination);

    QString error;
    std::unique_ptr<ConnectionServerProcess> csp = ConnectionServerProcess::start(QCoreApplication::applicationFilePath(), &error);
    if (!csp) {
        log()->critical("Cannot start the connection server, the station cannot reach any arm: {}", error.toStdString());
        return 1;
    }
    QThread::msleep(static_cast<unsigned long>(SERVER_START_PAUSE.count()));

    // The GUI's end of the instruction pipe belongs to the connection client. Sending follows the
    // core's sending switch, off until the global settings own it and the station has loaded; a
    // pipe to the server that breaks while connected restarts the station, except when our own
    // shutdown or crash path closes it first.
    ConnectionClient client(
        std::make_unique<PipeConnection>(csp->take_instruction_pipe()),
        [] {
            // A request to end sent to the whole process group can end the server before the
            // station's shutdown runs: that is no broken link to restart from.
            if (TerminationSignals::requested()) {
                if (HCHUDApp *app = HCHUDApp::get_running_app())
                    app->request_termination(QStringLiteral("A request to end the station"));
                return;
            }
            recovery::recover_application([] {
                for (QWindow *window : QGuiApplication::topLevelWindows())
                    window->close();
            });
        });
    csp->set_before_terminate([&client] { client.close_channels(); });

    hc_logging::STDOUTLogger::install();

    HCHUDApp::Options options;
    options.program_folder = folder;
#ifdef HC_HUD_TEST_SWITCHES
    // Only a test build can be made to fail on purpose; an installed station ignores the switch.
    options.test_fault = qEnvironmentVariable("HC_HUD_TEST_FAULT");
#endif
    options.make_tutorial_manager = [] { return std::make_unique<InteractiveTutorialManager>(); };
    const int code = main_program(csp.get(), std::move(options));
    csp->terminate();
    return code;
}

} // namespace hc_hud
