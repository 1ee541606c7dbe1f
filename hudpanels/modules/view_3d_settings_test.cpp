// The 3D view settings panel over the real layout manager and real arms: layout buttons and
// captions, view types and custom cameras (with the file after each), the obstacle, collision and
// control switches on a first-line kinematics arm whose base board answers from memory, the mesh
// obstacle of a second-line arm, the joint rings, and the selection rules.
#include "hudpanels/modules/view_3d_settings.h"

#include "board_memory_connection.h"
#include "global_settings.h"
#include "gui_test_app.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/arm_control_link.h"
#include "hudpanels/panel_registry.h"
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "products/line_managers.h"
#include "products/product_morvic.h"
#include "qt_test_support.h"
#include "temp_home.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQuickWindow>
#include <QSignalSpy>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

using Json = loadsave::Json;
using Strings = std::vector<QString>;

// All four fakes of one product write into the same list, so a test can check the order of calls
// across its displays, for example the obstacles before the mesh.
struct Record {
    Strings calls;
};

struct RecordingModel : arm_display::ArmModel {
    Record *record;
    explicit RecordingModel(Record *r) : record(r) {}
    // The suffix appears only for absolute rings, so a relative call reads "rings Current" and an
    // absolute one "rings Current absolute".
    void change_joint_indicators(const QString &type, bool absolute) override
    {
        record->calls.push_back("rings " + type + (absolute ? " absolute" : ""));
    }
};
struct RecordingObstacles : arm_display::ObstacleDisplay {
    Record *record;
    explicit RecordingObstacles(Record *r) : record(r) {}
    void set_global_mode(const QString &mode) override { record->calls.push_back("obstacles " + mode); }
};
struct RecordingDetector : arm_display::CollisionDetector {
    Record *record;
    explicit RecordingDetector(Record *r) : record(r) {}
    void set_enabled(bool on) override { record->calls.push_back(on ? "collisions on" : "collisions off"); }
};
struct RecordingMesh : line_managers::MeshVisualisationManager {
    Record *record;
    explicit RecordingMesh(Record *r) : record(r) {}
    void on_mesh_obstacle_parameters() override { record->calls.push_back("mesh shown"); }
    void hide() override { record->calls.push_back("mesh hidden"); }
};

// Stands in for the arm control panel and keeps the two directions apart: a mode set from outside
// is logged and stored without a signal, while operator_chose emits the signal and logs nothing.
struct FakeControlPanel : ArmControlLink {
    QString mode = QStringLiteral("none");
    // The mode the controls switch asks for when it is turned on.
    QString last_active = QStringLiteral("jog");
    Strings calls;
    QString control_mode() const override { return mode; }
    QString last_active_control_mode() const override { return last_active; }
    void externally_set_control_mode(const QString &m) override
    {
        calls.push_back("set " + m);
        mode = m;
    }
    void create_arm_callbacks() override { calls.push_back("callbacks"); }
    void operator_chose(const QString &m)
    {
        mode = m;
        emit control_mode_changed(m);
    }
};

// Bases are constructed in the order listed and before the members, so GuiAppFirst comes ahead of
// the product fixture and of the QQuickWindow, which needs a running GUI application.
class View3DSettingsTest : public GuiAppFirst, public ProductClassTest {
protected:
    // Declared first, so it is made before the other members here and destroyed after them.
    TempHome home;
    std::unique_ptr<QQmlEngine> engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    GlobalSettings settings;
    std::unique_ptr<ViewLayoutManager> manager;
    std::unique_ptr<View3DSettings> panel;
    FakeControlPanel control_panel;
    // The fakes keep raw pointers into this map. A std::map leaves its elements where they are
    // when others are added, so making a second arm does not break the first arm's pointer.
    std::map<HSProduct *, Record> records;
    BoardMemoryConnection base_board;

    void SetUp() override
    {
        ProductClassTest::SetUp();
        // The makers must be in place before a test makes its first arm. They capture this
        // fixture, so destroy_products() has to clear them again.
        arm_display::makers().arm_model = [this](ProductArm &arm, const nlohmann::json &, bool) {
            return std::make_unique<RecordingModel>(&records[&arm]);
        };
        line_managers::makers().mesh_vis_manager = [this](ProductArm &arm, Device &) {
            return std::make_unique<RecordingMesh>(&records[&arm]);
        };
        window.resize(800, 600);
        manager = std::make_unique<ViewLayoutManager>(VisContext{engine.get(), QDir::currentPath()}, window.contentItem());
        ArmControlLink::set_current(&control_panel);
    }
    void destroy_products() override
    {
        // The panel goes first, while the products, the control link and the layout manager it
        // follows still exist. The makers are cleared only after the products are gone.
        panel.reset();
        ProductClassTest::destroy_products();
        arm_display::makers().arm_model = nullptr;
        line_managers::makers().mesh_vis_manager = nullptr;
        ArmControlLink::set_current(nullptr);
        manager.reset();
    }

    // Not part of SetUp(), so that a test can first arrange what the panel finds on opening, such
    // as a missing control link. Calling it twice in one test throws, because the new panel is
    // constructed before the old one is released.
    View3DSettings &open_panel()
    {
        panel = std::make_unique<View3DSettings>();
        return *panel;
    }
    ProductArm &make_arm(const char *class_name)
    {
        ProductArm &arm = make(class_name, nullptr);
        Record &r = records[&arm];
        // The model and mesh fakes come from the makers, but the obstacle display and collision
        // detector are swapped in after the arm is made, so calls to those two during construction
        // are not recorded.
        if (KinematicsEngine *k = arm.kinematics()) {
            k->obstacle_visualisation_manager = std::make_unique<RecordingObstacles>(&r);
            k->collision_detector = std::make_unique<RecordingDetector>(&r);
        }
        return arm;
    }
    Strings take(HSProduct &p)
    {
        // Reading also empties the list, so the next check sees only the calls made since this
        // one.
        return std::exchange(records[&p].calls, {});
    }
    // Gives a null Json when there is no settings object to read.
    Json file() const { return loadsave::get_settings_object("view_settings_layout.json").value_or(Json()); }
    // Whether every one of `wanted` was called, in this order (other calls between them allowed).
    static bool has(const Strings &calls, const Strings &wanted)
    {
        // Counts how many wanted calls have been matched so far. With calls A, X, B and wanted A,
        // B it goes 1, 1, 2 and matches; with wanted B, A it stops at 1 and fails.
        size_t at = 0;
        for (const QString &c : calls)
            if (at < wanted.size() && c == wanted[at])
                ++at;
        return at == wanted.size();
    }
};

TEST_F(View3DSettingsTest, LayoutButtonsShowTheActiveLayoutAndCaptionsFollowTheViewports)
{
    View3DSettings &p = open_panel();
    const QColor orange = zvstyle_v3::colors::ORANGE, white = zvstyle_v3::colors::WHITE;
    // The colours stand for the layouts of 1, 2 and 4 views, so the last button means four views,
    // not three.
    EXPECT_EQ(p.layout_button_colours(), (QList<QColor>{orange, white, white}));
    EXPECT_EQ(p.v1_text(), "Default");
    EXPECT_EQ(p.viewport_exists(), (QList<bool>{true, false, false, false}));
    p.layout_4();
    EXPECT_EQ(p.layout_button_colours(), (QList<QColor>{white, white, orange}));
    EXPECT_EQ((Strings{p.v1_text(), p.v2_text(), p.v3_text(), p.v4_text()}), (Strings{"Default", "Top", "Left", "Back"}));
    // The file holds the number of views (4), not the button's position (2).
    EXPECT_EQ(file()["layout"], 4);
    p.layout_2();
    EXPECT_EQ(p.layout_button_colours(), (QList<QColor>{white, orange, white}));
    EXPECT_EQ(file()["layout"], 2);
}

TEST_F(View3DSettingsTest, ViewTypesAndTheCustomCameraButton)
{
    View3DSettings &p = open_panel();
    // Viewport 2 must exist for the steps below, and the snapshot of the file is taken after this
    // change of layout so that later comparisons do not see it.
    p.layout_2();
    const Json before = file();
    // The type it already has: nothing happens, nothing is written.
    p.set_view_type(2, "Top");
    EXPECT_EQ(file(), before);
    EXPECT_EQ(p.set_button_shown(), (QList<bool>{false, false, false, false}));
    // "Custom" only reveals the set button.
    p.set_view_type(2, "Custom");
    EXPECT_EQ(p.set_button_shown(), (QList<bool>{false, true, false, false}));
    // The viewport keeps its old type, and the file its old content, until the set button records
    // a camera.
    EXPECT_EQ(p.v2_text(), "Top");
    EXPECT_EQ(file(), before);
    // The button records the camera as it is now.
    ViewportWidget *v2 = manager->viewport(2);
    // Smoothing goes off before the view is set, because the recording takes the camera as it
    // stands at that moment.
    v2->orbit()->set_smooth(false);
    v2->orbit()->set_view({3.0, 0.25, 0.5, QVector3D(0.1f, 0, 0)});
    p.set_custom_view_type(2);
    Json saved = file();
    EXPECT_EQ(saved["view_2"], "Custom");
    ASSERT_TRUE(saved["view_2_custom"].is_array());
    // The first saved number is the first one given to set_view() above.
    EXPECT_DOUBLE_EQ(saved["view_2_custom"][0].get<double>(), 3.0);
    EXPECT_EQ(p.v2_text(), "Custom");
    // Any other type hides the button and applies its camera.
    p.set_view_type(2, "Left");
    EXPECT_EQ(p.set_button_shown(), (QList<bool>{false, false, false, false}));
    EXPECT_EQ(file()["view_2"], "Left");
    EXPECT_EQ(p.v2_text(), "Left");
    // A viewport that does not exist, and a type that does not, change nothing.
    saved = file();
    // Two views are open, so viewport 3 is missing; viewport 1 exists but is given an unknown
    // type.
    p.set_view_type(3, "Top");
    p.set_view_type(1, "Sideways");
    EXPECT_EQ(file(), saved);
}

TEST_F(View3DSettingsTest, ObstacleSwitchOnAFirstLineKinematicsArmReadsEverySlot)
{
    ProductArm &arm = make_arm("ProductVelto5");
    Device &base = arm.kinematics()->get_kinematics_base();
    base.set_connection(&base_board);
    // Six box and six cylinder slots have consecutive packet ids, so the first id plus 0 to 5
    // reaches each of them, twelve in all. The values are stored before the arm is selected, ready
    // for any read.
    for (int i = 0; i < 6; ++i) {
        base_board.put(base.device_id(), int(PacketID::KM_BOX_OBSTACLE_00) + i, PacketValue::floats({0, 0, 0, 1, 1, 1}));
        base_board.put(base.device_id(), int(PacketID::KM_CYLINDER_OBSTACLE_00) + i, PacketValue::floats({0, 0, 0, 0, 0, 1, 0.1f}));
    }
    View3DSettings &p = open_panel();
    selection->set_selected_device(&arm);
    ASSERT_EQ(p.current_arm(), arm.visualisation.get());
    // Selecting the arm already causes calls and may cause reads; both records are emptied so that
    // only the switches below count.
    take(arm);
    base_board.requests.clear();

    // The switch starts on, so it is turned off first to make the later "on" a real change.
    p.toggle_obstacles(false);
    EXPECT_FALSE(settings.obstacles());
    EXPECT_FALSE(p.obstacles_enabled());
    // The lists are compared exactly, which also shows that no mesh call is made for this arm.
    EXPECT_EQ(take(arm), (Strings{"obstacles off"}));

    p.toggle_obstacles(true);
    EXPECT_TRUE(settings.obstacles());
    EXPECT_EQ(take(arm), (Strings{"obstacles wireframe"}));
    // The reads are not expected to be finished when toggle_obstacles() returns. The wait counts
    // requests, while the set below counts distinct ids of the base, so a slot asked twice cannot
    // stand in for one never asked.
    ASSERT_TRUE(run_until([&] { return base_board.requests.size() >= 12; }, 2s));
    std::set<int> asked;
    for (const auto &r : base_board.requests)
        if (r.device_id == base.device_id())
            asked.insert(r.packet_id);
    EXPECT_EQ(asked.size(), 12u);
    EXPECT_TRUE(asked.count(int(PacketID::KM_BOX_OBSTACLE_00)) && asked.count(int(PacketID::KM_CYLINDER_OBSTACLE_00) + 5));

    p.toggle_obstacle_collisions(true);
    EXPECT_TRUE(settings.obstacle_collisions());
    EXPECT_EQ(take(arm), (Strings{"collisions on"}));
    // The board belongs to the fixture, so the device lets go of it before teardown.
    base.set_connection(nullptr);
}

TEST_F(View3DSettingsTest, SecondLineArmShowsAndHidesItsMeshObstacle)
{
    ProductArm &arm = make_arm("ProductMorvic5");
    View3DSettings &p = open_panel();
    selection->set_selected_device(&arm);
    take(arm);
    p.toggle_obstacles(false);
    // An exact comparison: the obstacle display is switched before the mesh, in both directions.
    EXPECT_EQ(take(arm), (Strings{"obstacles off", "mesh hidden"}));
    p.toggle_obstacles(true);
    EXPECT_EQ(take(arm), (Strings{"obstacles wireframe", "mesh shown"}));
}

TEST_F(View3DSettingsTest, SelectingAnotherArmMovesTheSwitchesAndRingsButALightChangesNothing)
{
    ProductArm &first = make_arm("ProductVelto5");
    ProductArm &second = make_arm("ProductVelto5");
    HSProduct &light = make<HSProduct>("ProductHL", nullptr);
    View3DSettings &p = open_panel();
    selection->set_selected_device(&second);
    selection->set_selected_device(&first);
    p.toggle_obstacle_collisions(true);
    p.change_joint_indicators("Current");
    // Changing only the flag sends the current type again, which gives "rings Current absolute"
    // after "rings Current".
    p.set_indicator_absolute(true);
    // (The arms also switch their own displays as the selection moves; only the panel's calls count here.)
    EXPECT_TRUE(has(take(first), {"obstacles wireframe", "collisions on", "rings Current", "rings Current absolute"}));

    // A light has no arm model, so the panel stays with the first arm and leaves its rings alone.
    selection->set_selected_device(&light);
    EXPECT_EQ(p.current_arm(), first.visualisation.get());
    EXPECT_EQ(p.indicator_type(), "Current");
    EXPECT_FALSE(has(take(first), {"rings NONE absolute"}));

    selection->set_selected_device(&second);
    EXPECT_EQ(p.current_arm(), second.visualisation.get());
    EXPECT_EQ(p.indicator_type(), "NONE");
    // The arm being left has its rings set to NONE, but the absolute flag keeps its value, hence
    // "rings NONE absolute".
    EXPECT_TRUE(has(take(first), {"rings NONE absolute"}));
    // Nothing has emptied this list since the arm was made, so it still holds calls from its first
    // selection. Checking the last entry ties the result to the latest switch.
    const Strings now = take(second);
    EXPECT_TRUE(has(now, {"obstacles wireframe", "collisions on"}));
    EXPECT_EQ(now.back(), "collisions on");
}

TEST_F(View3DSettingsTest, ControlsFollowTheControlPanelBothWays)
{
    ProductArm &arm = make_arm("ProductVelto5");
    View3DSettings &p = open_panel();
    selection->set_selected_device(&arm);
    control_panel.calls.clear();

    p.toggle_controls(true);
    EXPECT_EQ(p.control_mode(), "jog");
    // The mode is set before the callbacks are made, and the panel takes over "jog" although the
    // fake emits no signal here.
    EXPECT_EQ(control_panel.calls, (Strings{"set jog", "callbacks"}));
    // Repeating the same state sends nothing, so the count stays at two.
    p.toggle_controls(true);
    EXPECT_EQ(control_panel.calls.size(), 2u);
    p.toggle_controls(false);
    EXPECT_EQ(p.control_mode(), "None");
    EXPECT_EQ(control_panel.calls, (Strings{"set jog", "callbacks", "set None", "callbacks"}));

    // The operator picks a mode on the control panel: the switch follows.
    control_panel.last_active = QStringLiteral("velocity");
    control_panel.operator_chose(QStringLiteral("velocity"));
    EXPECT_TRUE(p.controls_enabled());
    EXPECT_EQ(p.control_mode(), "velocity");
    // The lower-case "none" also counts as off, although the switch itself sends "None".
    control_panel.operator_chose(QStringLiteral("none"));
    EXPECT_FALSE(p.controls_enabled());
}

TEST_F(View3DSettingsTest, WithoutAControlPanelTheLinkSaysNone)
{
    // Cleared before the panel opens. current() still returns a usable link, whose modes both read
    // "None", so turning the controls on below asks for "None" as well.
    ArmControlLink::set_current(nullptr);
    EXPECT_EQ(ArmControlLink::current().control_mode(), "None");
    EXPECT_EQ(ArmControlLink::current().last_active_control_mode(), "None");
    ProductArm &arm = make_arm("ProductVelto5");
    View3DSettings &p = open_panel();
    selection->set_selected_device(&arm);
    p.toggle_controls(true);
    EXPECT_EQ(p.control_mode(), "None");
}

TEST_F(View3DSettingsTest, ThePageRefreshesWhenTheMenuHandsItsPanelToTheMadeLayout)
{
    View3DSettings &p = open_panel();
    // The Display menu makes the layout first and hands it the panel afterwards.
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QStringLiteral(HC_BUILD_ROOT "/hudpanels/modules/View3DSettings.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The spy starts before the page is created, so a refresh during creation, with no controller
    // yet, would be counted too.
    QSignalSpy refreshed(&p, &View3DSettings::layout_buttons_changed);
    std::unique_ptr<QObject> page(component.create());
    ASSERT_TRUE(page);
    EXPECT_EQ(refreshed.count(), 0);
    page->setProperty("controller", QVariant::fromValue<QObject *>(&p));
    EXPECT_EQ(refreshed.count(), 1) << "the page was not refreshed when it got its panel";
}

TEST_F(View3DSettingsTest, IsASingleton)
{
    View3DSettings &p = open_panel();
    try {
        View3DSettings second;
        FAIL() << "a second panel was made";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "view_3d_settings View3DSettings(): This Class has already been initialised!");
    }
    // The failed construction must leave the pointer on the first panel. No destructor runs for an
    // object whose constructor threw, so nothing resets it afterwards.
    EXPECT_EQ(View3DSettings::instance, &p);
    // The Display menu's item gets the one panel, with its layout file.
    hudpanels_modules::register_panels();
    // The maker has to hand out the panel that is already open, since constructing another would
    // throw.
    const MenuPanel made = panel_registry::make_panel(QStringLiteral("View3DSettings"));
    EXPECT_EQ(made.object, &p);
    EXPECT_EQ(made.layout, "hudpanels/modules/View3DSettings.qml");
}

} // namespace
