#pragma once
// The station's GUI application: builds the main window in two stages behind a splash screen,
// decides whether a close request may proceed, and stops on request or on an unhandled error.
// Panels get at the shell through the running application (get_running_app()).
#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QCoro/QCoroTask>

#include "HC_Core/loadsave.h"
#include "manager/startup_tutorials.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

class BootloaderRunningOnClosePopup;
class GlobalSettings;
class QQmlEngine;
class QQuickItem;
class QQuickWindow;
// Parts of the shell that start-up wires in as they are built.
class ConnectionManager;
class SimulatorModeManager;
namespace startup_prompts {
struct Masters;
}
namespace obstacle_visualisation {
class ObstacleConfigurationManager;
}
class ViewLayoutManager;
class CameraStreamLayout;
class HCMainBackgroundWidget;
class HCNavigator;
class HUD3DArmControlPanel;
class SelectedDeviceManager;
class GamepadV4;
class HCKeyboard;
class SpacemouseV4;
class SpacemouseReader;
class SoftwareUpdatePrompt;

namespace hc_hud {

class ConnectionServerProcess;

// The two pauses of stage 2, which let the toolkit draw the splash screen.
inline constexpr std::chrono::milliseconds STAGE_2_PAUSE{50};
// Exit status of a run that ended in the crash window.
inline constexpr int CRASH_EXIT_CODE = 2;
inline constexpr char APPLICATION_NAME[] = "Halcyra Control Pro";
inline constexpr char WINDOW_ICON[] = "Graphics/DazozidEduzaze-Logo-Icon-RoundEdge.png";
inline constexpr char MAIN_WINDOW_LAYOUT[] = "HC_HUD.qml";
inline constexpr char MAIN_FRAME_LAYOUT[] = "hudpanels/HCMainBackgroundWidget.qml";
inline constexpr char ESCAPE_MESSAGE[] = "ESC pressed, continuing with DazozidEduzaze..";

// "Halcyra Control Pro  <version> <tag>": the window title and the crash report's subject.
QString version_line();

// What the operator is told at start-up about settings files that could not be read: the title
// and the text of the notice, naming each file, where it is kept and what took its place.
QString settings_notice_title(std::size_t files);
QString settings_notice_text(const std::vector<loadsave::KeptAsideFile> &files);

// Where a close request came from: the window (its close button, the desktop) or the escape key.
enum class CloseSource { Window, Keyboard };

enum class CloseVerdict {
    Allow,
    RefuseEscape,      // escape never closes the station
    RefuseWhileAsking, // the close confirmation is already open
    RefuseAndAsk,      // a bootloader run owns a device: ask the operator first
};

// The closing rules, in order: escape, an open confirmation, a bootloader run, otherwise allow.
CloseVerdict close_verdict(CloseSource source, bool popup_open, bool bootloader_is_running);

// One step of start-up: either a pause that yields to the event loop, or work done at once.
struct StartupStep {
    QString name;
    std::function<void()> run;
    std::chrono::milliseconds pause{0};
};

class HCHUDApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool bootloader_is_running READ bootloader_is_running WRITE set_bootloader_is_running NOTIFY
                   bootloader_is_running_changed)
public:
    struct Options {
        // Where the layout files and images are: the program's own folder.
        QString program_folder;
        std::chrono::milliseconds stage_2_pause = STAGE_2_PAUSE;
        // Makes the tutorial manager; empty, or throwing, means the station runs without one.
        std::function<std::unique_ptr<StartupTutorials>()> make_tutorial_manager;
        // Makes the 3D mouse's reader; empty: the HID reader (tests give one on a fake device).
        std::function<std::unique_ptr<SpacemouseReader>()> make_spacemouse_reader;
        // Test-only faults (HC_HUD_TEST_FAULT, read only by a build with the test switches):
        // "stage2" makes an event handler fail during stage 2
        // (the crash path), "stage2_task" makes a stage-2 step itself fail (the task-failure rule).
        QString test_fault;
        // Whether the station runs as on Windows: the 3D mouse and the keyboard with their setup
        // tabs, and the Windows-only tools. A run-time value, so tests start the Windows station
        // on Linux.
#ifdef Q_OS_WIN
        bool windows = true;
#else
        bool windows = false;
#endif
    };

    HCHUDApp(ConnectionServerProcess *csp, Options options, QObject *parent = nullptr);
    ~HCHUDApp() override;

    // The application between run() and stop(), else nullptr.
    static HCHUDApp *get_running_app();

    // Stage 1 now, stage 2 as a task, then the event loop until stop(). Returns the loop's exit
    // code. An error that escapes (from stage 1 or from an event handler) stops the run and is
    // kept in crash_error().
    int run();
    // Stage 1: settings, optional parts, title and icon, the root with the splash screen; starts
    // stage 2. Returns the root widget.
    QQuickItem *build();
    // Stage 2, in the order of stage_2_steps().
    QCoro::Task<> async_create_main_widget();
    std::vector<StartupStep> stage_2_steps();

    // Close-request handlers. save_files saves what a close must not lose and never refuses;
    // check_if_can_close returns true to refuse.
    void save_files();
    bool check_if_can_close(CloseSource source);
    // A close request runs save_files, then check_if_can_close; an allowed close stops the
    // application. Before stage 2 binds the handlers every close but escape is allowed; escape is
    // refused at every stage. True when refused.
    bool request_close(CloseSource source);
    Q_INVOKABLE bool request_window_close() { return request_close(CloseSource::Window); }
    Q_INVOKABLE void request_keyboard_close() { request_close(CloseSource::Keyboard); }

    // A request to end the program from the desktop or the terminal (`why` names it): the same
    // shutdown as an allowed window close, without the closing rules, which are there to ask the
    // operator at the window.
    void request_termination(const QString &why);

    // Takes the window away and leaves the event loop with `code`. Safe to call more than once.
    void stop(int code = 0);
    bool stopped() const { return stopped_; }
    // An error escaped the application: the first one is kept and the run stops.
    void crash(std::exception_ptr error);
    std::exception_ptr crash_error() const { return crash_error_; }

    bool bootloader_is_running() const;
    void set_bootloader_is_running(bool running);

    // The 3D view (vis_layout_manager) into the root at index 2, behind the main frame and as
    // large as the root, once; or out of the root again. Nothing before stage 2 made the view.
    void show_vis_layout_manager(bool on);

    // Names of the start-up steps done so far, in order.
    const QStringList &steps_done() const { return steps_done_; }
    bool close_handlers_bound() const { return close_handlers_bound_; }
    QQuickWindow *window() const { return window_; }

    // What other parts of the station use.
    ConnectionServerProcess *csp = nullptr;
    ConnectionManager *connection_manager = nullptr;
    ViewLayoutManager *vis_layout_manager = nullptr;
    CameraStreamLayout *camera_stream_layout = nullptr;
    std::unique_ptr<BootloaderRunningOnClosePopup> bootloader_running_popup;
    double dpi_scaling = 1.25;
    std::unique_ptr<GlobalSettings> global_settings;
    std::unique_ptr<StartupTutorials> itm;
    // Made here unless one exists already.
    std::unique_ptr<SelectedDeviceManager> selected_device_manager;
    QPointer<QQuickItem> root_widget;
    QPointer<QQuickItem> splash_screen;
    QPointer<QQuickItem> main_frame;
    // The notice about unreadable settings files, while it is shown.
    QPointer<QQuickItem> settings_notice;
    // The latest setting changed on the screen that could not be written; gone once acknowledged.
    QPointer<QQuickItem> save_failure_notice;
    std::vector<QPointer<QQuickItem>> view_tutorial_steps_;
    // The main screen's controller (what main_frame draws) and the navigator over its menus.
    std::unique_ptr<HCMainBackgroundWidget> main_background;
    std::unique_ptr<HCNavigator> navigator;
    // The arm control panel (HUD3DArmControlPanel::instance), placed by its HUD button.
    std::unique_ptr<HUD3DArmControlPanel> control_panel;
    // Keeps every arm's connection in step with the simulator switch.
    std::unique_ptr<SimulatorModeManager> simulator_mode_manager;
    // The named obstacle sets (obstacle_visualisation::ObstacleConfigurationManager::instance).
    std::unique_ptr<obstacle_visualisation::ObstacleConfigurationManager> obstacle_configuration_manager;
    // The gamepad front end (GamepadV4::instances()[0]); its mappings load after the saved products.
    std::unique_ptr<GamepadV4> gamepad;
    // The 3D mouse (SpacemouseV4::instances()[0]) and the keyboard (HCKeyboard::instance()), made
    // only where they are offered; their mappings load before the gamepad's.
    std::unique_ptr<SpacemouseV4> spacemouse;
    std::unique_ptr<HCKeyboard> keyboard;
    // The four start-up prompt masters (master-arm connection and detection, passive and factory
    // mode), made after the help panel.
    std::unique_ptr<startup_prompts::Masters> startup_prompt_masters;
    // The help panel's offer of a newer station version, made at the end of start-up.
    std::unique_ptr<SoftwareUpdatePrompt> software_update_prompt;

signals:
    void bootloader_is_running_changed();
    void stage_2_finished();

private:
    QQuickItem *make_item(const QString &layout_file, const QByteArray &inline_qml = {},
                          const QVariantMap &initial_properties = {});
    // Puts `item` into the root counting from the front: index 0 is drawn on top of the rest.
    void add_to_root(QQuickItem *item, int index);
    // Keeps `item` as large as the root.
    void fill_root(QQuickItem *item);
    // Puts the tour's steps on the main 3D view and its home button (on), or takes them away.
    void place_view_tutorial_steps(bool on);
    void open_close_confirmation();
    // Shows the notice when settings files were kept aside during start-up.
    void show_settings_notice();
    void show_save_failure(const QString &text);
    void done(const QString &step) { steps_done_ << step; }

    Options options_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow *window_ = nullptr;
    QStringList steps_done_;
    bool close_handlers_bound_ = false;
    bool running_ = false;
    bool stopped_ = false;
    std::exception_ptr crash_error_;
};

// Qt's one application object of the GUI process. An error escaping an event handler goes to the
// installed handler (the running application's crash path) instead of ending the process.
class HCGuiApplication : public QApplication {
    Q_OBJECT
public:
    using QApplication::QApplication;
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    static void set_unhandled_error_handler(ErrorHandler handler);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace hc_hud
