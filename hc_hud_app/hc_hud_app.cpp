#include "hc_hud_app/hc_hud_app.h"

#include "configui/configui.h"

#include "controllers/gamepad_v4.h"
#include "controllers/hc_keyboard.h"
#include "controllers/spacemouse_v4.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "close_popup/close_popup.h"
#include "constants.h"
#include "devicemanager/devicemanager.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "filedialog/filedialog.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hudpanels_qml.h"
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/camera_stream.h"
#include "hudpanels/modules/camera_stream_layout.h"
#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/control_panel_sides.h"
#include "hudpanels/modules/expanding_monitor.h"
#include "hudpanels/modules/light.h"
#include "hudpanels/station_services.h"
#include "hudpanels/update_modules/software_update_handler.h"
#include "hudpanels/update_modules/update_panels.h"
#include "HC_Core/save_failures.h"
#include "manager/arm_managers.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/prompts/startup_prompt.h"
#include "manager/interactive_tutorial_manager.h"
#include "manager/mesh_visualisation_manager.h"
#include "obstacle_visualisation/obstacle_configuration_manager.h"
#include "obstacle_visualisation/obstacle_makers.h"
#include "products/arm_simulation.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/selected_device_manager.h"
#include "simulator_mode_manager/simulator_mode_manager.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/widgets/vis_widget.h"
#include "visualisation/arms/vis_arm.h"
#include "zvstyle_v3/widgetkit.h"
#include "zvstyle_v3/zvapplication.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QIcon>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace hc_hud {
namespace {

HCHUDApp *g_running = nullptr;

const auto &log()
{
    static const auto logger = getLogger("HC_HUD");
    return logger;
}

HCGuiApplication::ErrorHandler &error_handler()
{
    static HCGuiApplication::ErrorHandler handler;
    return handler;
}

// Leaves whichever event loop runs next; queued, so it also works before the loop has started.
void leave_loop(int code)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [code] { QCoreApplication::exit(code); }, Qt::QueuedConnection);
}

} // namespace

QString version_line()
{
    return QStringLiteral("%1  %2 %3")
        .arg(QString::fromLatin1(APPLICATION_NAME), QString::fromLatin1(constants::VERSION_NUMBER),
             QString::fromLatin1(constants::VERSION_TAG));
}

QString settings_notice_title(std::size_t files)
{
    return files == 1 ? QStringLiteral("A settings file could not be read")
                      : QStringLiteral("%1 settings files could not be read").arg(files);
}

QString settings_notice_text(const std::vector<loadsave::KeptAsideFile> &files)
{
    // A reason quotes what the reader choked on; a few lines of it are enough.
    constexpr qsizetype MAX_REASON = 200;
    QStringList parts;
    for (const loadsave::KeptAsideFile &file : files) {
        QString why = QString::fromStdString(file.why).simplified();
        if (why.size() > MAX_REASON)
            why = why.left(MAX_REASON) + QStringLiteral("...");
        parts << QStringLiteral("%1 could not be read (%2).\nIt is kept as %3.\nIn its place: %4.")
                     .arg(QString::fromStdString(file.name), why, QString::fromStdString(file.kept_as.string()),
                          QString::fromStdString(file.replacement));
    }
    return parts.join(QStringLiteral("\n\n"));
}

CloseVerdict close_verdict(CloseSource source, bool popup_open, bool bootloader_is_running)
{
    if (source == CloseSource::Keyboard)
        return CloseVerdict::RefuseEscape;
    if (popup_open)
        return CloseVerdict::RefuseWhileAsking;
    if (bootloader_is_running)
        return CloseVerdict::RefuseAndAsk;
    return CloseVerdict::Allow;
}

HCHUDApp::HCHUDApp(ConnectionServerProcess *server, Options options, QObject *parent)
    : QObject(parent), csp(server), options_(std::move(options))
{
    if (options_.program_folder.isEmpty())
        options_.program_folder = QCoreApplication::applicationDirPath();
    connect(&ZVApplication::instance(), &ZVApplication::bootloader_is_running_changed, this,
            &HCHUDApp::bootloader_is_running_changed);
    // The manager makes the fallback connection "NONE", which asks the server for its link once
    // the event loop runs.
    connection_manager = ConnectionManager::instance();
    if (!connection_manager)
        connection_manager = new ConnectionManager(this);
    // The saved products, master arms and HID master arms live as long as the application.
    DeviceManager::set_owner(this);
}

HCHUDApp::~HCHUDApp()
{
    ZVApplication::instance().set_3d_view_switch({});
    // The prompts stop watching before what they watch goes.
    startup_prompt_masters.reset();
    // The control panel stops what it drives while the products are still there.
    control_panel.reset();
    control_panel_sides::uninstall();
    // The products go first, as if the operator removed them, while what follows them still exists.
    for (HIDMasterArm *hid : findChildren<HIDMasterArm *>(Qt::FindDirectChildrenOnly)) {
        hid->remove_self();
        delete hid;
    }
    std::vector<HSProduct *> products;
    for (HSProduct *p : findChildren<HSProduct *>(Qt::FindDirectChildrenOnly))
        products.push_back(p);
    // Master arms before the arms they drive.
    std::stable_partition(products.begin(), products.end(),
                          [](HSProduct *p) { return p->kind() == LinkedProduct::Kind::MasterArm; });
    for (HSProduct *p : products) {
        p->remove_self();
        delete p;
    }
    // The controllers' mappings have let the products go; the controllers themselves go now.
    gamepad.reset();
    keyboard.reset();
    spacemouse.reset();
    DeviceManager::set_owner(nullptr);
    if (g_running == this) {
        g_running = nullptr;
        ZVApplication::instance().set_running(false);
    }
    bootloader_running_popup.reset();
    navigator.reset();
    // The 3D view goes with the window's items, in or out of the window.
    vis_arms::uninstall_arm_models();
    arm_managers::uninstall();
    obstacle_visualisation::uninstall_makers();
    MeshVisualisationManager::uninstall();
    HUDPanelLight::uninstall();
    // The overlay's player lets its picture go before the window takes the picture's item.
    delete camera_stream_layout;
    camera_stream_layout = nullptr;
    delete vis_layout_manager;
    vis_layout_manager = nullptr;
    // The window's items go before the engine that made them, and before the controllers they draw.
    delete window_;
    engine_.reset();
    software_update_prompt.reset();
    help_panels::shutdown();
    main_background.reset();
}

HCHUDApp *HCHUDApp::get_running_app()
{
    return g_running;
}

bool HCHUDApp::bootloader_is_running() const
{
    // The widget kit reads the same flag to disable its HUD buttons and menu items.
    return ZVApplication::instance().bootloader_is_running();
}

void HCHUDApp::set_bootloader_is_running(bool running)
{
    ZVApplication::instance().set_bootloader_is_running(running);
}

int HCHUDApp::run()
{
    g_running = this;
    running_ = true;
    ZVApplication::instance().set_running(true);
    ZVApplication::instance().set_dpi_scaling(dpi_scaling);
    HCGuiApplication::set_unhandled_error_handler([this](std::exception_ptr error) { crash(error); });
    int code = 0;
    try {
        build();
        window_->showMaximized();
        code = hc_asyncio::exit_status(QCoreApplication::exec());
    } catch (...) {
        crash(std::current_exception());
        code = CRASH_EXIT_CODE;
    }
    HCGuiApplication::set_unhandled_error_handler({});
    running_ = false;
    stop(code);
    // A queued leave of this run must not end the next loop (the crash window's).
    QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return crash_error_ ? CRASH_EXIT_CODE : code;
}

QQuickItem *HCHUDApp::make_item(const QString &layout_file, const QByteArray &inline_qml,
                                const QVariantMap &initial_properties)
{
    QQmlComponent component(engine_.get());
    if (inline_qml.isEmpty())
        component.loadUrl(QUrl::fromLocalFile(QDir(options_.program_folder).filePath(layout_file)));
    else
        component.setData(inline_qml, QUrl::fromLocalFile(QDir(options_.program_folder).filePath(layout_file)));
    QObject *made = component.createWithInitialProperties(initial_properties);
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        delete made;
        throw std::runtime_error("cannot build " + layout_file.toStdString() + ": " + component.errorString().toStdString());
    }
    return item;
}

void HCHUDApp::fill_root(QQuickItem *item)
{
    item->setSize(root_widget->size());
    QObject::connect(root_widget, &QQuickItem::widthChanged, item, [this, item] { item->setWidth(root_widget->width()); });
    QObject::connect(root_widget, &QQuickItem::heightChanged, item, [this, item] { item->setHeight(root_widget->height()); });
}

void HCHUDApp::add_to_root(QQuickItem *item, int index)
{
    // The root's children are drawn first to last, so the front (index 0) is the last child.
    QList<QQuickItem *> front_first = root_widget->childItems();
    std::reverse(front_first.begin(), front_first.end());
    item->setParent(root_widget);
    item->setParentItem(root_widget);
    front_first.removeAll(item);
    index = std::clamp(index, 0, int(front_first.size()));
    if (index < front_first.size())
        item->stackAfter(front_first[index]);
    else if (!front_first.isEmpty())
        item->stackBefore(front_first.back()); // behind everything there is
}

void HCHUDApp::show_vis_layout_manager(bool on)
{
    if (!vis_layout_manager || !root_widget)
        return;
    if (on) {
        if (vis_layout_manager->parentItem())
            return;
        add_to_root(vis_layout_manager, 2);
        fill_root(vis_layout_manager);
        place_view_tutorial_steps(true);
        return;
    }
    if (vis_layout_manager->parentItem() != root_widget)
        return;
    place_view_tutorial_steps(false);
    // Out of the root and no longer sized by it; the root still owns it for the next time.
    QObject::disconnect(root_widget.data(), nullptr, vis_layout_manager, nullptr);
    vis_layout_manager->setParentItem(nullptr);
}

void HCHUDApp::place_view_tutorial_steps(bool on)
{
    for (QPointer<QQuickItem> &steps : view_tutorial_steps_)
        delete steps.data();
    view_tutorial_steps_.clear();
    if (on && itm && vis_layout_manager)
        view_tutorial_steps_ = hudpanels::place_view_tour_steps(*engine_, options_.program_folder,
                                                                vis_layout_manager->viewport(1));
}

QQuickItem *HCHUDApp::build()
{
    global_settings = std::make_unique<GlobalSettings>();
    global_settings->load();
    done(QStringLiteral("global_settings"));

    try {
        if (options_.make_tutorial_manager)
            itm = options_.make_tutorial_manager();
    } catch (const std::exception &e) {
        std::cout << "Cannot create the tutorial manager, starting without tutorials: " << e.what() << std::endl;
        itm.reset();
    }
    done(QStringLiteral("tutorial_manager"));

    if (!SelectedDeviceManager::instance)
        selected_device_manager = std::make_unique<SelectedDeviceManager>();
    done(QStringLiteral("selected_device_manager"));
    // On Windows the screen scale (dpi_scaling) is measured here; other desktops scale for us.

    engine_ = std::make_unique<QQmlEngine>();
    zvstyle_v3::install(*engine_, options_.program_folder);
    hudpanels::register_types();
    tutorials::register_types();
    hudpanels_modules::register_panels();
    hudpanels_modules::register_camera_stream_panel(
        [self = QPointer<HCHUDApp>(this)] { return self ? self->camera_stream_layout : nullptr; });
    hudpanels_factory_modules::register_panels(options_.program_folder);
    update_panels::register_makers();
    // The station's own update: the platform of this run, and its normal shutdown for the installer.
    station_update::windows() = options_.windows;
    station_update::quit() = [self = QPointer<HCHUDApp>(this)](int code) {
        if (!self)
            return;
        self->save_files();
        self->stop(code);
    };
    QQmlComponent window_component(engine_.get(),
                                   QUrl::fromLocalFile(QDir(options_.program_folder).filePath(QString::fromLatin1(MAIN_WINDOW_LAYOUT))));
    QObject *made = window_component.createWithInitialProperties({{QStringLiteral("hc_app"), QVariant::fromValue<QObject *>(this)}});
    window_ = qobject_cast<QQuickWindow *>(made);
    if (!window_) {
        delete made;
        throw std::runtime_error("cannot build the main window: " + window_component.errorString().toStdString());
    }
    // File dialogs are drawn in the main window, where the emergency stop sees every press first.
    filedialog::set_host(engine_.get(), window_);
    window_->setIcon(QIcon(QDir(options_.program_folder).filePath(QString::fromLatin1(WINDOW_ICON))));
    window_->setTitle(version_line());
    done(QStringLiteral("icon_and_title"));

    root_widget = window_->findChild<QQuickItem *>(QStringLiteral("root_widget"));
    if (!root_widget)
        throw std::runtime_error("the main window has no root_widget");
    // The display settings switch the 3D view of this window.
    ZVApplication::instance().set_3d_view_switch([this](bool on) { show_vis_layout_manager(on); });
    splash_screen = make_item(QStringLiteral("splash_screen.qml"),
                              "import QtQuick\nimport zvstyle_v3\nSplashScreen { anchors.fill: parent }\n");
    add_to_root(splash_screen, 0);
    done(QStringLiteral("splash_screen"));

    // Stage 2 under the task rule: a failing step ends the program (its shutdown still runs).
    hc_asyncio::create_task(async_create_main_widget(), "async_create_main_widget");
    done(QStringLiteral("start_stage_2"));
    return root_widget;
}

std::vector<StartupStep> HCHUDApp::stage_2_steps()
{
    const auto pause = options_.stage_2_pause;
    std::vector<StartupStep> steps;
    steps.push_back({QStringLiteral("pause"), {}, pause});
    steps.push_back({QStringLiteral("main_frame"), [this] {
                         // What the menus make is held and removed like the saved products.
                         MainScreenServices services = station_services(DeviceManager::owner());
                         services.windows = options_.windows;
                         services.make_monitor = [](QObject *product) { return MonitorBoxLayout::make(product); };
                         // The emergency stop ends simulator mode instead of stopping simulated arms.
                         // The help side panel's hooks (its HUD button and the errors' Status tab).
                         const help_panels::Hooks help = help_panels::main_screen_hooks();
                         services.toggle_help_panel = help.toggle_help_panel;
                         services.open_status_tab = help.open_status_tab;
                         services.start_tour = [](const QString &name) {
                             const InteractiveTutorialManager *tours = InteractiveTutorialManager::instance();
                             return tours && tours->start_tour(name);
                         };
                         services.toggle_control_panel = [](bool on) {
                             if (HUD3DArmControlPanel *panel = HUD3DArmControlPanel::instance)
                                 on ? panel->open_panel() : panel->close_panel();
                         };
                         services.disable_simulator_mode = [] {
                             if (SimulatorModeManager *manager = SimulatorModeManager::instance())
                                 hc_asyncio::create_task(manager->disable_simulator_mode(), "emergency_stop_simulator_off");
                         };
                         main_background = std::make_unique<HCMainBackgroundWidget>(std::move(services), global_settings.get());
                         main_frame = make_item(QString::fromLatin1(MAIN_FRAME_LAYOUT), {},
                                                {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(main_background.get())}});
                         if (SelectedDeviceManager::instance)
                             main_background->follow(*SelectedDeviceManager::instance);
                         control_panel = std::make_unique<HUD3DArmControlPanel>(main_background->section_control(),
                                                                                global_settings.get());
                         // Its target-pose and work-frame side panels, made on first use.
                         control_panel_sides::install();
                         main_frame->setParent(root_widget);
                         ZVApplication::instance().set_main_frame(main_frame);
                         // Lights get their panel in the control section, also those made earlier.
                         HUDPanelLight::install();
                         HUDPanelLight::init_all_instances();
                     }});
    // The 3D view exists from here on, before any product; it is shown behind the main frame
    // only when the 3D view is switched on.
    steps.push_back({QStringLiteral("view_layout_manager"), [this] {
                         vis_layout_manager = new ViewLayoutManager(VisContext{engine_.get(), options_.program_folder});
                         // A new layout may make its first viewport afresh: the tour's steps follow it.
                         connect(vis_layout_manager, &ViewLayoutManager::views_changed, this, [this] {
                             const bool placed = !view_tutorial_steps_.empty() &&
                                                 std::all_of(view_tutorial_steps_.begin(), view_tutorial_steps_.end(),
                                                             [](const QPointer<QQuickItem> &s) { return !s.isNull(); }) &&
                                                 view_tutorial_steps_.front()->parentItem() == vis_layout_manager->viewport(1);
                             if (vis_layout_manager->parentItem() == root_widget && !placed)
                                 place_view_tutorial_steps(true);
                         });
                         // Every arm made from now on shows its model in the main view.
                         vis_arms::install_arm_models(vis_layout_manager->main_vis_widget());
                         // And the managers of their jaws, ports, probes, tools and mounting poses.
                         arm_managers::install(vis_layout_manager->main_vis_widget());
                         // And its obstacles, collisions and mesh obstacle.
                         obstacle_visualisation::install_makers();
                         MeshVisualisationManager::install();
                     }});
    // The configuration editor's rows are built in the background, before the editor is shown.
    steps.push_back({QStringLiteral("configuration_editor"), [] {
                         ConfigUI::open_factory = [] {
                             if (HCNavigator *navigator = HCNavigator::instance())
                                 navigator->open_factory();
                         };
                         hc_asyncio::create_task(ConfigUI::setup_config(), "setup_config");
                     }});
    // The gamepad (and on Windows the 3D mouse and keyboard): its mappings load once the
    // products exist.
    steps.push_back({QStringLiteral("gamepad"), [this] {
                         if (options_.windows && SpacemouseV4::instances().empty()) {
                             spacemouse = std::make_unique<SpacemouseV4>(
                                 options_.make_spacemouse_reader ? options_.make_spacemouse_reader() : nullptr);
                             spacemouse->defaults_path =
                                 QDir(options_.program_folder).filePath(QStringLiteral("controllers/defaults_spacemouse.json"));
                         }
                         if (options_.windows && !HCKeyboard::instance()) {
                             keyboard = std::make_unique<HCKeyboard>();
                             keyboard->defaults_path =
                                 QDir(options_.program_folder).filePath(QStringLiteral("controllers/defaults_keyboard.json"));
                         }
                         if (!GamepadV4::instances().empty())
                             return;
                         gamepad = std::make_unique<GamepadV4>();
                         gamepad->defaults_path = QDir(options_.program_folder).filePath(QStringLiteral("controllers/defaults.json"));
                     }});
    steps.push_back({QStringLiteral("simulator_mode"), [this] {
                         simulator_mode_manager = std::make_unique<SimulatorModeManager>(
                             [](bool simulate) { return switch_every_arm(simulate); }, global_settings.get());
                     }});
    steps.push_back({QStringLiteral("obstacle_configuration"), [this] {
                         obstacle_configuration_manager =
                             std::make_unique<obstacle_visualisation::ObstacleConfigurationManager>();
                     }});
    steps.push_back({QStringLiteral("navigator"), [this] { navigator = std::make_unique<HCNavigator>(main_background.get()); }});
    steps.push_back({QStringLiteral("load_connections"), [] { ConnectionManager::load_user_default_connections(); }});
    // The products find their connections by name, the master arms their arms.
    steps.push_back({QStringLiteral("load_devices"), [] { DeviceManager::load_user_default_devices(); }});
    // The data loggers find their saved products by name, so they load after the products.
    steps.push_back({QStringLiteral("load_dataloggers"), [] { DataLogging::load_settings_from_json_file(); }});
    steps.push_back({QStringLiteral("add_main_frame"), [this] {
                         add_to_root(main_frame, 1);
                         fill_root(main_frame);
                         // The main frame passes the presses it does not use to the view behind it.
                         if (global_settings->visualisation_3D())
                             show_vis_layout_manager(true);
                     }});
    if (options_.test_fault == QLatin1String("stage2")) {
        steps.push_back({QStringLiteral("test_fault"), [] {
                             QTimer::singleShot(0, QCoreApplication::instance(), [] {
                                 throw std::runtime_error("Fault injected into start-up stage 2 for a test");
                             });
                         }});
    } else if (options_.test_fault == QLatin1String("stage2_task")) {
        steps.push_back({QStringLiteral("test_fault"),
                         [] { throw std::runtime_error("Fault injected into a start-up stage 2 step for a test"); }});
    }
    steps.push_back({QStringLiteral("pause"), {}, pause});
    steps.push_back({QStringLiteral("remove_splash"), [this] {
                         if (splash_screen) {
                             splash_screen->setParentItem(nullptr);
                             splash_screen->deleteLater();
                         }
                     }});
    // Every connection connects, sending is enabled and the manager's loop starts.
    steps.push_back({QStringLiteral("external_load"), [this] {
                         if (connection_manager)
                             connection_manager->external_load();
                     }});
    steps.push_back({QStringLiteral("help_panel"), [this] {
                         // Built whether shown or not: it watches every product's hardware errors.
                         HelpLayoutPanel2::get_instance();
                         main_background->load_primary_list_widgets();
                     }});
    // The four prompt masters: master-arm connection, master-arm detection, passive mode, factory
    // mode.
    steps.push_back({QStringLiteral("startup_prompts"), [this] { startup_prompt_masters = startup_prompts::start_all(); }});
    // Then on Windows the camera overlay and the 3D mouse's and keyboard's mappings.
    steps.push_back({QStringLiteral("camera_stream_layout"), [this] {
                         // The camera overlay is a Windows tool (the Tools menu offers its card there).
                         if (!options_.windows || camera_stream_layout)
                             return;
                         camera_stream_layout = new CameraStreamLayout(this);
                         QQuickItem *overlay = make_item(CameraStreamLayout::LAYOUT, {},
                                                         {{QStringLiteral("controller"),
                                                           QVariant::fromValue<QObject *>(camera_stream_layout)}});
                         overlay->setParent(root_widget);
                         camera_stream_layout->set_layout(overlay, root_widget);
                     }});
    steps.push_back({QStringLiteral("gamepad_mappings"), [] {
                         if (!SpacemouseV4::instances().empty()) {
                             SpacemouseV4 *mouse = SpacemouseV4::instances().front();
                             mouse->load_default_mappings();
                             mouse->load_from_file();
                         }
                         if (HCKeyboard *keys = HCKeyboard::instance()) {
                             keys->load_default_mappings();
                             keys->load_from_file();
                         }
                         if (GamepadV4::instances().empty())
                             return;
                         GamepadV4 *pad = GamepadV4::instances().front();
                         pad->load_default_mappings();
                         pad->load_from_file();
                     }});
    steps.push_back({QStringLiteral("select_first_arm"), [] {
                         // The operator starts on the first arm of the products file, also in
                         // the main 3D view, whose selected arm the target-pose and work-frame
                         // panels and the collision chain work on.
                         const auto &arms = ProductArm::instances();
                         if (arms.empty())
                             return;
                         if (SelectedDeviceManager::instance)
                             SelectedDeviceManager::instance->set_selected_device(arms.front());
                         if (auto *arm = qobject_cast<ProductArm *>(arms.front()))
                             arm_display::select_in_main_view(arm->visualisation.get());
                     }});
    // Files that could not be read were kept aside and replaced: the operator hears of it now,
    // not when a link or an arm is missing later.
    steps.push_back({QStringLiteral("settings_notice"), [this] {
                         show_settings_notice();
                         // A setting changed on the screen that cannot be written is said at once,
                         // wherever the operator changed it.
                         connect(&SaveFailures::instance(), &SaveFailures::reported, this,
                                 &HCHUDApp::show_save_failure);
                     }});
    // Then the software-update prompt as a task.
    steps.push_back({QStringLiteral("software_update_prompt"), [this] {
                         software_update_prompt = std::make_unique<SoftwareUpdatePrompt>();
                         // Its own failures never end the station: the task catches everything.
                         hc_asyncio::create_task(software_update_prompt->async_add_to_hp(), "software_update_prompt");
                     }});
    steps.push_back({QStringLiteral("bind_close_handlers"), [this] { close_handlers_bound_ = true; }});
    steps.push_back({QStringLiteral("maximise"), [this] { window_->showMaximized(); }});
    steps.push_back({QStringLiteral("first_run_tutorial"), [this] {
                         // The tutorial manager is optional: without it there is no tour to start.
                         if (itm && itm->is_new_installation())
                             itm->start_onboarding();
                     }});
    return steps;
}

QCoro::Task<> HCHUDApp::async_create_main_widget()
{
    QPointer<HCHUDApp> self(this);
    const std::vector<StartupStep> steps = stage_2_steps();
    for (const StartupStep &step : steps) {
        if (!self || self->stopped_)
            co_return;
        if (step.pause > std::chrono::milliseconds::zero())
            co_await QCoro::sleepFor(step.pause);
        else
            step.run();
        if (!self || self->stopped_)
            co_return;
        self->done(step.name);
    }
    emit self->stage_2_finished();
}

void HCHUDApp::show_settings_notice()
{
    const std::vector<loadsave::KeptAsideFile> files = loadsave::take_kept_aside_files();
    if (files.empty())
        return;
    settings_notice = make_item(QStringLiteral("settings_notice.qml"), "import QtQuick\nimport zvstyle_v3\nZVNoticePopup {}\n",
                                {{QStringLiteral("title"), settings_notice_title(files.size())},
                                 {QStringLiteral("text"), settings_notice_text(files)}});
    add_to_root(settings_notice, 0);
    QQuickItem *notice = settings_notice;
    connect(notice, SIGNAL(acknowledged()), notice, SLOT(deleteLater()));
}

void HCHUDApp::show_save_failure(const QString &text)
{
    if (save_failure_notice) {
        save_failure_notice->setProperty("text", text);
        return;
    }
    save_failure_notice = make_item(QStringLiteral("save_failure_notice.qml"), "import QtQuick\nimport zvstyle_v3\nZVNoticePopup {}\n",
                                    {{QStringLiteral("title"), QStringLiteral("Setting not saved")},
                                     {QStringLiteral("text"), text}});
    add_to_root(save_failure_notice, 0);
    QQuickItem *notice = save_failure_notice;
    connect(notice, SIGNAL(acknowledged()), notice, SLOT(deleteLater()));
}

void HCHUDApp::save_files()
{
    // Never refuses: the controllers log what they could not write.
    if (!SpacemouseV4::instances().empty())
        SpacemouseV4::instances().front()->save_to_file();
    if (HCKeyboard *keys = HCKeyboard::instance())
        keys->save_to_file();
    if (!GamepadV4::instances().empty())
        GamepadV4::instances().front()->save_to_file();
}

bool HCHUDApp::check_if_can_close(CloseSource source)
{
    switch (close_verdict(source, bootloader_running_popup != nullptr, bootloader_is_running())) {
    case CloseVerdict::RefuseEscape:
        std::cout << ESCAPE_MESSAGE << std::endl;
        return true;
    case CloseVerdict::RefuseWhileAsking:
        return true;
    case CloseVerdict::RefuseAndAsk:
        open_close_confirmation();
        return true;
    case CloseVerdict::Allow:
        return false;
    }
    return false;
}

void HCHUDApp::open_close_confirmation()
{
    bootloader_running_popup =
        std::make_unique<BootloaderRunningOnClosePopup>(engine_.get(), root_widget.data(), options_.program_folder);
    connect(bootloader_running_popup.get(), &BootloaderRunningOnClosePopup::answered, this, [this](bool close) {
        // The answer comes from inside the popup: let it finish before it goes.
        BootloaderRunningOnClosePopup *popup = bootloader_running_popup.release();
        popup->dismiss();
        popup->deleteLater();
        if (close)
            stop();
    }, Qt::QueuedConnection);
}

bool HCHUDApp::request_close(CloseSource source)
{
    if (stopped_)
        return false;
    if (close_handlers_bound_)
        save_files();
    // Escape is refused from the first frame on; the other closing rules apply once stage 2 has
    // bound the handlers.
    if ((close_handlers_bound_ || source == CloseSource::Keyboard) && check_if_can_close(source))
        return true;
    stop();
    return false;
}

void HCHUDApp::request_termination(const QString &why)
{
    if (stopped_)
        return;
    log()->info("{} received, shutting down", why.toStdString());
    if (close_handlers_bound_)
        save_files();
    stop();
}

void HCHUDApp::stop(int code)
{
    if (stopped_)
        return;
    stopped_ = true;
    if (window_)
        window_->hide();
    if (g_running == this) {
        g_running = nullptr;
        ZVApplication::instance().set_running(false);
    }
    if (running_)
        leave_loop(code);
}

void HCHUDApp::crash(std::exception_ptr error)
{
    if (!crash_error_)
        crash_error_ = error;
    log()->critical("Unhandled error, the station stops: {}", hc_asyncio::describe_exception(error));
    stop(CRASH_EXIT_CODE);
}

void HCGuiApplication::set_unhandled_error_handler(ErrorHandler handler)
{
    error_handler() = std::move(handler);
}

bool HCGuiApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        if (!error_handler()) {
            log()->critical("Unhandled error outside the application's run: {}",
                            hc_asyncio::describe_exception(std::current_exception()));
            return false;
        }
        error_handler()(std::current_exception());
        return false;
    }
}

} // namespace hc_hud
