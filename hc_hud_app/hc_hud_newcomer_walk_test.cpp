// The newcomer's walk through the real station: its start-up on a fresh home folder, with the
// real connection-server child, in a 1280x800 window under the test display, driven only by
// pointer and key events on its window. The onboarding tour runs through every step, each placed
// on its widget inside the window; the first arm is the selected one; a UDP connection made in
// the Ports menu reaches an arm on 127.0.0.1 that answers and then goes silent, and the card's
// link line and the Status tab say so; the arm's card switches it to the simulator, and a held
// joint arrow of the arm control panel in velocity moves the model until it is let go of; the
// Status tab shows the live arm; every settings and tools item is opened and kept as a picture.
// The device-setup and master-arm tours run through every step the same way.
// Pictures are kept in test_artifacts/walk_*.png.
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/loadsave.h"
#include "devicemanager/devicemanager.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "hc_hud_app/hc_hud_app.h"
#include "hc_hud_app/hc_hud_main.h"
#include "hudpanels/modules/connection_setup.h"
#include "manager/interactive_tutorial_manager.h"
#include "products/base_products.h"
#include "products/hs_product.h"
#include "products/selected_device_manager.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/pick_handler.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"
#include "zvstyle_v3/zvapplication.h"

#include "built_codec_library.h"
#include "link_test_support.h"
#include "park_pointer.h"
#include "station_screen.h"
#include "temp_home.h"
#include "test_runtime_dir.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuick3D/private/qquick3dviewport_p.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using namespace station_screen;

namespace {

// The station's application object, made before anything asks for a plainer one.
struct StationAppFirst {
    StationAppFirst()
    {
        static int argc = 1;
        static char name[] = "hc_hud_newcomer_walk_test";
        static char *argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) {
            give_test_runtime_dir();
            new hc_hud::HCGuiApplication(argc, argv);
            QGuiApplication::setQuitOnLastWindowClosed(false);
            park_pointer_off_windows();
        }
    }
};

class NewcomerWalk : public StationAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the test display (scripts/test runs the tests under Xvfb)";
        use_built_codec_library();
        // The start-up check for a newer station would ask the maker's server.
        loadsave::save_settings(false, "software_update_settings.json");
        QString error;
        server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
        ASSERT_TRUE(server) << error.toStdString();
        client = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server->take_instruction_pipe()), [] {});
        ASSERT_TRUE(run_until([&] { return client->instruction_connection()->connected(); }, 10s));

        hc_hud::HCHUDApp::Options o;
        o.program_folder = QDir::currentPath(); // tests run in the build tree, the program's folder
        o.stage_2_pause = 1ms;
        o.make_tutorial_manager = [] { return std::make_unique<InteractiveTutorialManager>(); };
        app = std::make_unique<hc_hud::HCHUDApp>(nullptr, std::move(o));
        bool finished = false;
        QObject::connect(app.get(), &hc_hud::HCHUDApp::stage_2_finished, [&finished] { finished = true; });
        ASSERT_NO_THROW(app->build());
        ASSERT_TRUE(run_until([&] { return finished; }, 30s)) << "start-up did not finish";
        window = app->window();
        window->showNormal();
        window->resize(1280, 800);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        run_for(300ms);
    }
    void TearDown() override
    {
        if (app) {
            hc_hud::stop_driving(1s);
            app.reset();
        }
        ZVApplication::instance().set_bootloader_is_running(false);
        DataLogging::delete_all();
        loadsave::take_kept_aside_files();
        client.reset();
        if (server)
            run_until([&] { return !server->running(); }, 5s);
        server.reset();
    }

    InteractiveTutorialManager &tours() const { return *InteractiveTutorialManager::instance(); }
    QQuickItem *content() const { return window->contentItem(); }
    QQuickItem *shown(const char *name) const { return shown_item(content(), QString::fromLatin1(name)); }
    void press(QQuickItem *item, std::chrono::milliseconds settle = 300ms) { click(window, item, settle); }
    void picture(const QString &name) const { EXPECT_TRUE(window->grabWindow().save(test_artifact(QStringLiteral("walk_%1.png").arg(name)))); }

    // The settings menu open (it stays open once opened): its list of menus is shown.
    QQuickItem *menu_item(const char *menu) const
    {
        return shown_item(shown("section_1"), QString::fromLatin1(menu));
    }
    void open_settings()
    {
        if (!menu_item("port"))
            press(hud_button(window, "hud_settings"));
        ASSERT_TRUE(run_until([&] { return menu_item("port") != nullptr; }, 3s)) << "the settings menu did not open";
    }
    // The menu `menu` of the settings ("port", "device", ...) opened, once.
    void open_menu(const char *menu)
    {
        ASSERT_NO_FATAL_FAILURE(open_settings());
        QQuickItem *item = menu_item(menu);
        ASSERT_TRUE(item) << menu;
        if (!shown_area(content()) || !shown_area(content())->objectName().startsWith(QString::fromLatin1(menu))) {
            press(item);
        }
    }
    // The tab whose caption reads `text` in the open menu's list, pressed: its card opens.
    void open_tab(const QString &text)
    {
        QQuickItem *area = shown_area(content());
        ASSERT_TRUE(area);
        auto *list = area->parentItem() ? area->parentItem()->property("tabbed_panel").value<QQuickItem *>() : nullptr;
        ASSERT_TRUE(list);
        QQuickItem *tab = nullptr;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (!item->isVisible())
                return;
            if (item->inherits("ZVIconTabItem") && item->property("text").toString() == text)
                tab = item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(list);
        ASSERT_TRUE(tab) << "no tab " << text.toStdString();
        press(tab, 500ms);
    }

    // The help panel shown, on its tab captioned `caption`; the panel.
    QQuickItem *help_tab(const QString &caption)
    {
        if (!shown("HelpLayoutPanel2"))
            press(hud_button(window, "hud_help"));
        QQuickItem *help = nullptr;
        if (!run_until([&] { return (help = shown("HelpLayoutPanel2")) != nullptr; }, 3s)) {
            ADD_FAILURE() << "the help panel did not open";
            return nullptr;
        }
        QQuickItem *tab = nullptr;
        std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
            if (item->inherits("ZVTab") && item->property("text").toString() == caption)
                tab = item;
            for (QQuickItem *child : item->childItems())
                find(child);
        };
        find(help);
        EXPECT_TRUE(tab) << "the help panel has no tab " << caption.toStdString();
        if (tab)
            press(tab);
        return help;
    }
    // The onboarding tour a fresh home starts with, left with its Exit button.
    void leave_onboarding()
    {
        ASSERT_TRUE(tours().vtt->running());
        press(shown("tutorial_exit"));
        ASSERT_TRUE(run_until([&] { return !tours().vtt->running(); }, 3s)) << "Exit did not end the tour";
    }
    // The help panel's guide `button` ("open_device_setup", ...) pressed: its tour starts.
    void start_guide(const char *button)
    {
        QQuickItem *help = help_tab(QStringLiteral("Guides"));
        ASSERT_TRUE(help);
        press(shown_item(help, QString::fromLatin1(button)));
    }

    // Runs `tour` from its current step to its end with the pointer: a step that frames a widget
    // is checked to sit on it, inside the window, on a widget that is shown; then Next is pressed,
    // or, on a step without Next, the framed widget itself. `before_next` runs first at each step.
    // The numbers of the steps visited, in order.
    std::vector<double> run_tour(InteractiveTutorial &tour, const QString &name,
                                 const std::function<void(double, RelativeLayoutInteractiveTutorialStep *)> &before_next = {})
    {
        std::vector<double> visited;
        const QRectF window_rect(0, 0, window->width(), window->height());
        for (int guard = 0; tour.running() && guard < 40; ++guard) {
            const double at = *tour.current_number();
            SCOPED_TRACE(testing::Message() << name.toStdString() << " step " << at);
            visited.push_back(at);
            run_for(200ms); // the step is placed and drawn
            auto *step = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(tour.current_step());
            EXPECT_TRUE(step && step->shown()) << "the step is not shown";
            if (step && !step->is_page()) {
                const QRectF area = step->focus_area();
                QQuickItem *widget = step->parentItem();
                EXPECT_FALSE(area.isEmpty()) << "the step frames nothing";
                EXPECT_TRUE(window_rect.contains(area.adjusted(1, 1, -1, -1))) << "the framed widget lies past the window's edge";
                EXPECT_TRUE(widget && widget->isVisible() && widget->window() == window) << "the step's widget is not on the screen";
                if (widget) {
                    const QRectF on = scene_rect(widget);
                    EXPECT_LT((on.topLeft() - area.topLeft()).manhattanLength() + (on.bottomRight() - area.bottomRight()).manhattanLength(), 2.0)
                        << "the step frames another place than its widget";
                }
            }
            picture(QStringLiteral("%1_step_%2").arg(name).arg(at));
            if (before_next)
                before_next(at, step);
            if (QQuickItem *next = shown("tutorial_next"))
                press(next, 100ms);
            else if (step)
                QTest::mouseClick(window, Qt::LeftButton, {}, step->focus_area().center().toPoint());
            if (!run_until([&] { return !tour.running() || *tour.current_number() != at; }, 5s)) {
                ADD_FAILURE() << "the tour stays on step " << at;
                break;
            }
        }
        return visited;
    }

    // The arm `product` as the main 3D view draws it.
    static VisArm &model_of(ProductArm &arm) { return dynamic_cast<VisArm &>(*arm.visualisation); }

    // Draws a frame of the window and waits until it is on the screen.
    bool draw()
    {
        bool swapped = false;
        const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; }, Qt::DirectConnection);
        window->update();
        const bool drawn = run_until([&] { return swapped; }, 5s);
        QObject::disconnect(c);
        return drawn;
    }
    // The main view's camera turned to `node`, and the window pixel near where it is seen on which
    // the view's picker finds it; nothing when it is not picked.
    std::optional<QPoint> pick_point(scene3d::Object3D &node)
    {
        ViewportWidget *view = app->vis_layout_manager->viewport(1);
        VisWidget *main_view = app->vis_layout_manager->main_vis_widget();
        view->orbit()->set_smooth(false);
        view->orbit()->set_view({0.7, -0.6, 0.35, main_view->base()->mapPositionFromScene(node.scenePosition())});
        draw();
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(node.scenePosition());
        const QPoint aim = renderer->mapToScene(QPointF(at.x(), at.y())).toPoint();
        const int id = picking::pick_id_of(&node);
        SelectionWidget *picker = view->selection_widget();
        for (int frame = 0; frame < 20; ++frame) {
            if (!draw())
                return std::nullopt;
            for (int r = 0; r <= 30; r += 2)
                for (int dx = -r; dx <= r; dx += 2)
                    for (int dy = -r; dy <= r; dy += 2) {
                        if (std::max(std::abs(dx), std::abs(dy)) != r)
                            continue;
                        const QPoint p = aim + QPoint(dx, dy);
                        if (picker->pick(picker->mapFromScene(p)).id == id)
                            return p;
                    }
        }
        return std::nullopt;
    }

    TempHome home;
    std::unique_ptr<hc_hud::ConnectionServerProcess> server;
    std::unique_ptr<ConnectionClient> client;
    std::unique_ptr<hc_hud::HCHUDApp> app;
    QQuickWindow *window = nullptr;
};

TEST_F(NewcomerWalk, FromTheTourToADrivenSimulatedArm)
{
    // --- The onboarding tour, shown at the first start, through every step.
    ASSERT_TRUE(tours().vtt->running()) << "a fresh home starts without the tour";
    const std::vector<double> tour = run_tour(*tours().vtt, QStringLiteral("onboarding"));
    EXPECT_EQ(tour, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17}));
    EXPECT_FALSE(tours().vtt->running());

    // --- The first arm is the selected one, in the main 3D view too.
    ASSERT_EQ(HSProduct::instances().size(), 1u);
    auto *arm = dynamic_cast<ProductArm *>(HSProduct::instances().front());
    ASSERT_TRUE(arm && arm->visualisation);
    ASSERT_TRUE(SelectedDeviceManager::instance);
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), arm);
    EXPECT_EQ(app->vis_layout_manager->main_vis_widget()->get_selected_arm(), arm->visualisation.get());

    // --- Ports → New: a UDP connection to an arm on 127.0.0.1 that answers every request.
    UdpDevice udp_arm;
    // Every joint at 0, as the model is drawn at first; every other value 0 too.
    udp_arm.reply = [](int, int) { return float_payload({0.0f}); };
    ASSERT_NO_FATAL_FAILURE(open_menu("port"));
    const std::vector<CommConnection *> before_new = CommConnection::connections();
    press(shown("new_button"), 600ms);
    ASSERT_EQ(CommConnection::connections().size(), before_new.size() + 1) << "New made no connection";
    CommConnection *made = nullptr;
    for (CommConnection *c : CommConnection::connections())
        if (std::find(before_new.begin(), before_new.end(), c) == before_new.end())
            made = c;
    ASSERT_TRUE(made);
    const QString connection_name = made->name;
    ASSERT_NO_FATAL_FAILURE(open_tab(connection_name));
    QQuickItem *card = shown("ConnectionSetup");
    ASSERT_TRUE(card) << "the new connection's card did not open";
    ASSERT_NO_FATAL_FAILURE(choose(window, shown_item(card, QStringLiteral("method_spinner")), QStringLiteral("UDP")));
    ASSERT_TRUE(run_until([&] { return shown_item(card, QStringLiteral("ip_input")) != nullptr; }, 3s));
    ASSERT_NO_FATAL_FAILURE(type_into(window, shown_item(card, QStringLiteral("ip_input")), QStringLiteral("127.0.0.1")));
    ASSERT_NO_FATAL_FAILURE(type_into(window, shown_item(card, QStringLiteral("port_input")), QString::number(udp_arm.port())));
    ASSERT_TRUE(run_until([&] { return made->type() == CommType::UDP && made->connected(); }, 10s)) << "the UDP link did not open";

    // Devices → the arm's card: its connection is the new one.
    ASSERT_NO_FATAL_FAILURE(open_menu("device"));
    ASSERT_NO_FATAL_FAILURE(open_tab(arm->product_name()));
    QQuickItem *arm_card = shown("ProductSetup");
    ASSERT_TRUE(arm_card) << "the arm's card did not open";
    ASSERT_NO_FATAL_FAILURE(choose(window, shown_item(arm_card, QStringLiteral("port_spinner")), connection_name));
    ASSERT_TRUE(run_until([&] { return arm->connection() == made; }, 5s)) << "the arm is not on the new connection";

    // Back on the connection's card, its link line follows the arm: it answers, then falls silent.
    const auto link_line = [&] {
        QQuickItem *line = shown("link_label");
        return line ? line->property("text").toString() : QString();
    };
    ASSERT_NO_FATAL_FAILURE(open_menu("port"));
    ASSERT_NO_FATAL_FAILURE(open_tab(connection_name));
    ASSERT_TRUE(run_until([&] { return udp_arm.bytes_received > 0 && link_line() == QLatin1String("Connected"); }, 10s))
        << "the line reads \"" << link_line().toStdString() << "\" while the arm answers";
    picture(QStringLiteral("udp_connected"));
    udp_arm.answer = false;
    EXPECT_TRUE(run_until([&] { return link_line() == ConnectionSetup::SILENT_TEXT; }, 15s))
        << "the line reads \"" << link_line().toStdString() << "\" while the arm is silent";
    picture(QStringLiteral("udp_silent"));
    // The Status tab says the same of the arm on it.
    const auto status_of = [&](QQuickItem *help) {
        QQuickItem *row = shown_item(help, QStringLiteral("status_row"));
        QObject *box = row ? row->property("modelData").value<QObject *>() : nullptr;
        return box ? box->property("status").toString() : QString();
    };
    QQuickItem *help = help_tab(QStringLiteral("Status"));
    ASSERT_TRUE(help);
    EXPECT_TRUE(run_until([&] { return status_of(help) == QLatin1String("NO COMS"); }, 5s))
        << "the Status tab says \"" << status_of(help).toStdString() << "\" of the silent arm";
    help_tab(QStringLiteral("Help"));

    // --- Devices → the arm's card → Simulator On.
    ASSERT_NO_FATAL_FAILURE(open_menu("device"));
    ASSERT_NO_FATAL_FAILURE(open_tab(arm->product_name()));
    QQuickItem *simulator = shown("simulator_btn");
    ASSERT_TRUE(simulator);
    press(simulator);
    ASSERT_TRUE(run_until([&] { return arm->simulator_enabled(); }, 20s)) << "the arm did not go to the simulator";
    EXPECT_TRUE(run_until([&] { return shown("simulator_btn") && shown("simulator_btn")->property("text").toString() == QLatin1String("Simulator On"); }, 3s));
    picture(QStringLiteral("simulator_on"));
    // The settings menu closes again: the 3D view is what the operator drives in.
    press(hud_button(window, "hud_settings"));

    // --- The arm control panel in velocity: a held joint arrow moves the model, letting go stops it.
    press(hud_button(window, "hud_control"), 500ms);
    QQuickItem *panel = nullptr;
    ASSERT_TRUE(run_until([&] { return (panel = shown("HUD3DArmControlPanel")) != nullptr; }, 3s)) << "the arm control panel did not open";
    QQuickItem *velocity = shown_item(panel, QStringLiteral("velocity_check"));
    ASSERT_TRUE(velocity);
    press(qvariant_cast<QQuickItem *>(velocity->property("checkbox")));
    ArmController *controls = model_of(*arm).arm_controller();
    ASSERT_TRUE(controls);
    // The last joint's arrow half that drives it up.
    const QString joint_name = arm->DEVICE_ID_TO_JOINT().at(arm->joints_list().back()->device_id());
    JointController *joint = controls->joint_controller(joint_name);
    ASSERT_TRUE(joint);
    ASSERT_TRUE(run_until([&] { return joint->arrows() != nullptr; }, 3s)) << "velocity shows no joint arrows on the selected arm";
    scene3d::Object3D *up = nullptr;
    for (std::size_t i = 0; i < joint->arrow_widgets().size(); ++i)
        if (joint->arrow_widgets()[i]->direction > 0)
            up = joint->arrows()->half(int(i));
    ASSERT_TRUE(up);
    const std::optional<QPoint> at = pick_point(*up);
    ASSERT_TRUE(at) << "the main view picks no arrow of joint " << joint_name.toStdString();
    const double before = joint->position;
    QTest::mouseMove(window, *at);
    QTest::mousePress(window, Qt::LeftButton, {}, *at);
    EXPECT_TRUE(run_until([&] { return std::abs(joint->position - before) > 0.05; }, 10s))
        << "the held arrow did not move the model's joint " << joint->name.toStdString();
    picture(QStringLiteral("arm_driven"));
    QTest::mouseRelease(window, Qt::LeftButton, {}, *at);
    run_for(500ms); // the stop reaches the simulated board and its position is reported again
    const double stopped = joint->position;
    run_for(500ms);
    EXPECT_NEAR(joint->position, stopped, 1e-3) << "the model still moves after the arrow was let go of";

    // --- The help panel's Status tab: the live simulated arm reports.
    help = help_tab(QStringLiteral("Status"));
    ASSERT_TRUE(help);
    QQuickItem *row = nullptr;
    ASSERT_TRUE(run_until([&] {
        row = shown_item(help, QStringLiteral("status_row"));
        return status_of(help) == QLatin1String("OK");
    }, 10s)) << "the Status tab says \"" << status_of(help).toStdString() << "\" of the live arm";
    // The arm control panel stands clear of the help panel, which runs down to the window's bottom.
    EXPECT_FALSE(scene_rect(panel).intersects(scene_rect(help))) << "the arm control panel covers the help panel";
    EXPECT_TRUE(scene_rect(help).contains(scene_rect(row))) << "the arm's row lies outside the help panel";
    picture(QStringLiteral("help_status_live_arm"));

    // --- Every settings and tools item, at 1280x800.
    press(hud_button(window, "hud_control")); // the control panel goes again
    ASSERT_NO_FATAL_FAILURE(open_settings());
    EXPECT_GT(check_every_menu_panel(window, QStringLiteral("walk_menu")), 10);

    // --- Display → General: the arm's position typed there is its mounting pose, saved with the
    // devices and shown by the arm card's Mounting.
    ASSERT_NO_FATAL_FAILURE(open_menu("display"));
    ASSERT_NO_FATAL_FAILURE(open_tab(QStringLiteral("General")));
    ASSERT_NO_FATAL_FAILURE(type_into(window, shown("x_position"), QStringLiteral("500")));
    const auto saved_x = [&]() -> std::optional<double> {
        const auto devices = loadsave::get_settings_object(USER_DEVICES_FILENAME);
        if (!devices || !devices->is_array())
            return std::nullopt;
        for (const auto &entry : *devices)
            if (entry.value("name", std::string()) == arm->product_name().toStdString() && entry.contains("vis_3d_origin") &&
                entry["vis_3d_origin"].is_array() && !entry["vis_3d_origin"].empty() && entry["vis_3d_origin"][0].is_number())
                return entry["vis_3d_origin"][0].get<double>();
        return std::nullopt;
    };
    EXPECT_TRUE(run_until([&] { return saved_x() && std::abs(*saved_x() - 0.5) < 1e-9; }, 5s))
        << "the devices file keeps x = " << saved_x().value_or(-1) << " m";
    ASSERT_NO_FATAL_FAILURE(open_menu("device"));
    ASSERT_NO_FATAL_FAILURE(open_tab(arm->product_name()));
    press(shown("expand_btn"), 600ms);
    const auto mounting_x = [&] {
        QQuickItem *row = shown("mounting_input_0");
        QObject *field = row ? row->property("field").value<QObject *>() : nullptr;
        return field ? field->property("text").toString() : QString();
    };
    EXPECT_TRUE(run_until([&] { return mounting_x().toDouble() == 500; }, 3s))
        << "the card's Mounting shows x = \"" << mounting_x().toStdString() << "\"";
    // Scrolled to Mounting, where the operator reads it.
    QQuickItem *card_area = shown_area(content());
    QQuickItem *flick = card_area ? card_area->property("flickable").value<QQuickItem *>() : nullptr;
    QQuickItem *x_row = shown("mounting_input_0");
    ASSERT_TRUE(flick && x_row);
    QQuickItem *scrolled = flick->property("contentItem").value<QQuickItem *>();
    flick->setProperty("contentY", x_row->mapToItem(scrolled, QPointF(0, 0)).y() - 60);
    run_for(200ms);
    EXPECT_TRUE(scene_rect(card_area).contains(scene_rect(x_row))) << "Mounting's x cannot be seen";
    picture(QStringLiteral("arm_position_in_mounting"));
}

// The device-setup tour, started from the help panel's guides: every step sits on its widget
// (the product card's name, connection, line, type and simulator among them) and the tour ends
// with a new connection and a new arm set up.
TEST_F(NewcomerWalk, TheDeviceSetupTourRunsThroughEveryStepOnItsWidget)
{
    ASSERT_NO_FATAL_FAILURE(leave_onboarding());
    const std::size_t connections = CommConnection::connections().size();
    const std::size_t products = HSProduct::instances().size();
    ASSERT_NO_FATAL_FAILURE(start_guide("open_device_setup"));
    ASSERT_TRUE(run_until([&] { return tours().dst->running(); }, 3s)) << "the guide did not start the tour";
    const std::vector<double> visited = run_tour(*tours().dst, QStringLiteral("device_setup"));
    EXPECT_EQ(visited, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 70, 80, 90, 100, 110, 120, 130, 140, 150}));
    EXPECT_FALSE(tours().dst->running());
    EXPECT_EQ(CommConnection::connections().size(), connections + 1);
    EXPECT_EQ(HSProduct::instances().size(), products + 1);
}

// The master-arm tour, started from the help panel's guides: every step sits on its widget (the
// controller card's name, port, slave arm, More and Autoconfigure among them).
TEST_F(NewcomerWalk, TheMasterArmTourRunsThroughEveryStepOnItsWidget)
{
    ASSERT_NO_FATAL_FAILURE(leave_onboarding());
    ASSERT_NO_FATAL_FAILURE(start_guide("open_master_arm_setup"));
    ASSERT_TRUE(run_until([&] { return tours().mast->running(); }, 3s)) << "the guide did not start the tour";
    const std::vector<double> visited = run_tour(*tours().mast, QStringLiteral("master_arm"), [&](double at, RelativeLayoutInteractiveTutorialStep *step) {
        // "Press More to see the master arm's settings, then press Next."
        if (at == 130 && step)
            QTest::mouseClick(window, Qt::LeftButton, {}, step->focus_area().center().toPoint());
        run_for(300ms);
    });
    EXPECT_EQ(visited, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 70, 80, 90, 100, 110, 120, 130, 140, 150}));
    EXPECT_FALSE(tours().mast->running());
}

} // namespace
