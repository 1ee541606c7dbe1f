// The display page's factory collision view on first-line arms whose boards sit on a memory-board
// bus behind the real connection server child, drawn in the real 3D view: the DH chain as the
// boards report it and as their joints move, the arms it is refused for, the reads of a silent
// board on a hand-moved clock (seven reads 0.2 s apart, then the switch goes off), the reads that
// die with their manager however it goes, replies it ignores, and the arm's placement.
#include "hudpanels/modules/display_settings.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "manual_sequencer_clock.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "HC_Core/loadsave.h"
#include "products/product_velto.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/dh_parameters/dh_parameter_chain.h"
#include "visualisation/widgets/vis_widget.h"
#include "gui_test_app.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace std::chrono_literals;

namespace {

const int REQUEST = int(PacketID::REQUEST);
const int POSITION = int(PacketID::POSITION);
const int RUN_TIME = int(PacketID::RUN_TIME);
const int DH_0 = int(PacketID::KM_DH_PARAMETERS_0);
const int KM_FLOAT = int(PacketID::KM_FLOAT_PARAMETERS);
constexpr double RAD = std::numbers::pi / 180;

// A five-function first-line arm's chain as its boards (ids 1 to 5, 5 the base) report it: per
// board the non-zero sets (the others are all zeros) as d, a, alpha, offset, min, max.
struct BoardSets {
    int board;
    std::map<int, std::array<float, 6>> sets;
    float radius, end_effector_length;
};
const std::vector<BoardSets> CHAIN = {
    {5, {{0, {120, 0, float(-90 * RAD), 0, -3, 3}}, {1, {0, 200, 0, 0, 0, 3}}}, 20, 80},
    {4, {{0, {0, 180, float(90 * RAD), 0, 0, 3}}}, 15, 999},
    {3, {{0, {150, 0, 0, 0, -1, 3}}}, 15, 999}, // theta min below 0: drawn, never turned
    {2, {{0, {0, 100, 0, 0, 0, 3}}}, 12, 999},
    {1, {{0, {60, 0, 0, 0, 0, 3}}}, 10, 999}, // the jaw's board: its POSITION opens the jaw links
};
// Links drawn: every non-zero set, then the two jaw links.
constexpr size_t CHAIN_LINKS = 6 + 2;

QByteArray floats(const std::vector<float> &values)
{
    QByteArray out;
    for (float v : values)
        out.append(reinterpret_cast<const char *>(&v), 4);
    return out;
}

class DisplaySettingsTest : public StationAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        settings->set_factory_mode(true);
        VerifyRequester::set_clock(&clock);
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        engine = zvstyle_v3::qmltest::make_engine();
        window = std::make_unique<QQuickWindow>();
        window->resize(1400, 800);
        view_layout = std::make_unique<ViewLayoutManager>(VisContext{engine.get(), QDir::currentPath()}, window->contentItem());
        view_layout->setSize(window->size());
        vis_arms::install_arm_models(view_layout->main_vis_widget());
        DisplaySettings::layout_folder = QDir::currentPath();
        bus.keeps_writes = false;
        for (const BoardSets &b : CHAIN) {
            for (int k = 0; k < DHParameterManager::SETS; ++k) {
                const auto set = b.sets.find(k);
                const std::array<float, 6> values = set == b.sets.end() ? std::array<float, 6>{} : set->second;
                bus.memory[{b.board, DH_0 + k}] = floats({values.begin(), values.end()});
            }
            bus.memory[{b.board, KM_FLOAT}] = floats({0.5f, 1, 1, 4, b.radius, b.end_effector_length});
            bus.memory[{b.board, POSITION}] = floats({0.0f});
        }
        link = udp_handle(bus);
    }
    void TearDown() override
    {
        page.reset();
        display.reset();
        for (auto &p : products)
            p->remove_self();
        products.clear();
        vis_arms::uninstall_arm_models();
        view_layout.reset();
        window.reset();
        engine.reset();
        VerifyRequester::set_clock(nullptr);
        DisplaySettings::layout_folder.clear();
        ArmLinkTest::TearDown();
    }

    // An arm of that class on the bus, selected in the main view and by the station, once every
    // board answered its watchdog (or, with `wait_connected` false, at once).
    ProductArm &arm_on_bus(const char *class_name, bool wait_connected = true)
    {
        ProductArm &arm = make(class_name, link);
        if (wait_connected) {
            EXPECT_TRUE(run_until([&] {
                for (Device *d : arm.device_list())
                    if (!d->connected.get().value_or(false))
                        return false;
                return true;
            }, LINK_TIMEOUT)) << class_name << ": not every board connected";
        }
        view_layout->main_vis_widget()->set_selected_arm(arm.visualisation.get());
        SelectedDeviceManager::instance->set_selected_device(&arm);
        return arm;
    }
    // The page in factory mode, shown once: its factory area exists.
    FactoryDisplaySettings &factory_page()
    {
        display = std::make_unique<DisplaySettings>();
        display->on_shown();
        EXPECT_TRUE(display->factory_display_settings());
        return *display->factory_display_settings();
    }
    int reads_of(int board, int packet) const
    {
        int n = 0;
        for (const auto &p : bus.received)
            if (p.device_id == board && p.packet_id == REQUEST && p.payload.contains(char(packet)))
                ++n;
        return n;
    }
    int dh_reads() const
    {
        int n = 0;
        for (const auto &p : bus.received)
            if (p.packet_id == REQUEST)
                for (int k = 0; k < DHParameterManager::SETS; ++k)
                    n += p.payload.count(char(DH_0 + k)) + p.payload.count(char(KM_FLOAT));
        return n;
    }
    static int answered(const DHParameterManager &m)
    {
        int n = 0;
        for (const auto &r : m.requesters())
            n += r->answered();
        return n;
    }
    size_t position_callbacks(const ProductArm &arm) const
    {
        size_t n = 0;
        for (const auto &key : arm.permanent_callback_keys())
            n += key.second == POSITION;
        return n;
    }
    // The page's layout in the window, beside the 3D view.
    QQuickItem *draw_page()
    {
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(DisplaySettings::LAYOUT)));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        page.reset(component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(display.get())}}));
        auto *item = qobject_cast<QQuickItem *>(page.get());
        if (item) {
            item->setParentItem(window->contentItem());
            item->setPosition({10, 10});
        }
        return item;
    }

    ManualSequencerClock clock;
    UdpDevice bus;
    CommConnection *link = nullptr;
    TempHome home;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<ViewLayoutManager> view_layout;
    std::unique_ptr<DisplaySettings> display;
    std::unique_ptr<QObject> page;
};

TEST_F(DisplaySettingsTest, TheChainIsDrawnAsTheBoardsReportItAndFollowsTheirJoints)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    FactoryDisplaySettings &factory = factory_page();
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQuickItem *item = draw_page();
    ASSERT_TRUE(item);
    EXPECT_NEAR(item->height(), DisplaySettings::FACTORY_PANEL_HEIGHTS * zvstyle_v3::sizes().PANEL_HEIGHT, 1);
    auto *collision_switch = item->findChild<QQuickItem *>(QStringLiteral("collision_switch"));
    ASSERT_TRUE(collision_switch) << "no factory area on the page";
    const size_t callbacks_before = position_callbacks(arm);

    factory.toggle_collision_visualisation(true);
    ASSERT_TRUE(factory.collision_enabled());
    DHParameterManager *manager = factory.manager();
    ASSERT_TRUE(manager);
    EXPECT_TRUE(collision_switch->property("checked").toBool());
    ASSERT_TRUE(run_until([&] { return manager->base_object() != nullptr; }, LINK_TIMEOUT)) << answered(*manager) << " reads answered";
    for (const BoardSets &b : CHAIN)
        for (int packet = DH_0; packet < DH_0 + DHParameterManager::SETS; ++packet)
            EXPECT_EQ(reads_of(b.board, packet), 1) << "board " << b.board << " packet " << packet;

    // Sets of zeros are left out; the highest board's float parameters give the tool length.
    ASSERT_EQ(manager->links().size(), CHAIN_LINKS);
    DHParameterObject *base = manager->base_object();
    EXPECT_EQ(base->d, 120);
    EXPECT_EQ(base->radius, 20);
    EXPECT_EQ(base->parent_object(), model.scene_object()) << "the chain is not on the arm's model";
    EXPECT_EQ(manager->end_effector_length(), 80);
    // Joints followed: sets with both theta limits at or above 0, except on the jaw's board, and
    // the jaw's board drives the two jaw links.
    EXPECT_EQ(position_callbacks(arm), callbacks_before + 3 + 1);

    const auto theta = [&](size_t link) { return manager->links()[link]->theta(); };
    const size_t board4 = 2, board3 = 3, jaw_a = 6, jaw_b = 7;
    bus.memory[{4, POSITION}] = floats({0.5f});
    bus.memory[{3, POSITION}] = floats({0.7f});
    bus.memory[{1, POSITION}] = floats({0.55f});
    EXPECT_TRUE(run_until([&] { return std::abs(theta(board4) - 0.5) < 1e-6; }, LINK_TIMEOUT)) << theta(board4);
    EXPECT_EQ(theta(board3), 0) << "a set with theta min -1 followed its joint";
    EXPECT_NEAR(theta(jaw_a), 0, 1e-6) << "a jaw at 0.55 is not closed";
    bus.memory[{1, POSITION}] = floats({15.55f});
    EXPECT_TRUE(run_until([&] { return std::abs(theta(jaw_a) - std::numbers::pi / 4) < 1e-5; }, LINK_TIMEOUT)) << theta(jaw_a);
    EXPECT_NEAR(theta(jaw_b), -std::numbers::pi / 4, 1e-5);

    // The page with the chain on the arm behind it, as the operator sees it.
    ViewportWidget *view = view_layout->viewport(1);
    ASSERT_TRUE(view);
    view->orbit()->set_smooth(false);
    view->orbit()->set_view({0.9, -0.6, 0.35, QVector3D(0.1f, 0, 0.25f)});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    run_for(800ms);
    const QImage picture = window->grabWindow();
    EXPECT_TRUE(picture.save(test_artifact(QStringLiteral("display_settings_dh_chain.png"))));
    int green = 0;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = int(item->width()) + 20; x < picture.width(); x += 2) {
            const QColor c = picture.pixelColor(x, y);
            green += c.green() > 120 && c.green() > c.red() + 40 && c.green() > c.blue() + 40;
        }
    EXPECT_GT(green, 200) << "the chain's green links are not drawn";
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    // Off through the page's switch: the chain leaves the model with every callback it set.
    const QPointer<DHParameterObject> base_link(base);
    auto *box = collision_switch->property("checkbox").value<QQuickItem *>();
    ASSERT_TRUE(box);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, box->mapToScene({box->width() / 2, box->height() / 2}).toPoint());
    EXPECT_TRUE(run_until([&] { return !factory.collision_enabled(); }, 5s)) << "the page's switch did not switch the chain off";
    EXPECT_EQ(factory.manager(), nullptr);
    EXPECT_FALSE(collision_switch->property("checked").toBool());
    EXPECT_EQ(position_callbacks(arm), callbacks_before);
    run_for(50ms);
    EXPECT_TRUE(base_link.isNull() || base_link->parentNode() != model.scene_object()) << "the chain stayed on the model";
}

TEST_F(DisplaySettingsTest, ThePageIsShownWhenTheMenuHandsItsPanelToTheMadeLayout)
{
    arm_on_bus("ProductVelto5");
    display = std::make_unique<DisplaySettings>();
    // The Display menu makes the layout first and hands it the panel afterwards.
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(DisplaySettings::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    page.reset(component.create());
    ASSERT_TRUE(page);
    EXPECT_EQ(display->factory_display_settings(), nullptr);
    page->setProperty("controller", QVariant::fromValue<QObject *>(display.get()));
    EXPECT_NE(display->factory_display_settings(), nullptr) << "the page was not shown: no factory area in factory mode";
}

TEST_F(DisplaySettingsTest, TheChainIsRefusedForOtherArmsAndBeforeEveryBoardIsConnected)
{
    FactoryDisplaySettings factory;
    const struct {
        const char *arm; // null: nothing selected in the main view
        int silent_board;
    } cases[] = {
        {nullptr, 0},
        {"ProductMorvic7", 0}, // a second-line kinematics arm
        {"ProductVelto3", 0},  // a first-line arm without kinematics
        {"ProductVelto5", 3},  // a first-line kinematics arm with one board not answering
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arm ? c.arm : "no arm");
        bus.silent.clear();
        if (c.silent_board)
            bus.silent.insert({c.silent_board, RUN_TIME});
        if (c.arm) {
            ProductArm &arm = arm_on_bus(c.arm, c.silent_board == 0);
            if (c.silent_board) {
                // Every other board is there; the silent one never is.
                ASSERT_TRUE(run_until([&] { return arm.device_list()[1]->connected.get().value_or(false); }, LINK_TIMEOUT));
                ASSERT_FALSE(arm.device_list()[2]->connected.get().value_or(false));
            }
        } else {
            view_layout->main_vis_widget()->set_selected_arm(nullptr);
        }
        const int reads_before = dh_reads();
        factory.toggle_collision_visualisation(true);
        EXPECT_FALSE(factory.collision_enabled());
        EXPECT_EQ(factory.manager(), nullptr);
        run_for(300ms);
        EXPECT_EQ(dh_reads(), reads_before) << "DH parameters were asked of a refused arm";
        for (auto &p : products)
            p->remove_self();
        products.clear();
    }
}

TEST_F(DisplaySettingsTest, ASilentBoardIsReadSevenTimesApartThenTheSwitchGoesOff)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    const int silent_packet = DH_0 + 3;
    bus.silent.insert({2, silent_packet});
    FactoryDisplaySettings &factory = factory_page();
    factory.toggle_collision_visualisation(true);
    DHParameterManager *manager = factory.manager();
    ASSERT_TRUE(manager);
    const int requests = int(manager->requesters().size());
    EXPECT_EQ(requests, 5 * 9);
    ASSERT_TRUE(run_until([&] { return answered(*manager) == requests - 1; }, LINK_TIMEOUT));
    EXPECT_EQ(reads_of(2, silent_packet), 1);

    for (int read = 2; read <= 7; ++read) {
        clock.advance(0.19);
        run_for(50ms);
        EXPECT_EQ(reads_of(2, silent_packet), read - 1) << "read again before 0.2 s";
        clock.advance(0.01);
        EXPECT_TRUE(run_until([&] { return reads_of(2, silent_packet) == read; }, 5s)) << "read " << read << " never went out";
        EXPECT_TRUE(factory.collision_enabled());
    }
    clock.advance(0.2);
    EXPECT_FALSE(factory.collision_enabled()) << "the switch stayed on after the last read";
    EXPECT_EQ(factory.manager(), nullptr);
    clock.advance(5);
    run_for(300ms);
    EXPECT_EQ(reads_of(2, silent_packet), 7);
    EXPECT_EQ(clock.pending(), 0u) << "time-outs outlived the manager";
    (void)arm;
}

TEST_F(DisplaySettingsTest, ALateAnswerToAnEarlierReadStillCompletesTheChain)
{
    arm_on_bus("ProductVelto5");
    const int slow_packet = DH_0 + 3;
    bus.silent.insert({2, slow_packet});
    FactoryDisplaySettings &factory = factory_page();
    factory.toggle_collision_visualisation(true);
    DHParameterManager *manager = factory.manager();
    ASSERT_TRUE(manager);
    const int requests = int(manager->requesters().size());
    ASSERT_TRUE(run_until([&] { return answered(*manager) == requests - 1; }, LINK_TIMEOUT));
    clock.advance(0.2);
    ASSERT_TRUE(run_until([&] { return reads_of(2, slow_packet) == 2; }, 5s));
    // The board answers now, as if to its first read; the set is all zeros, as the others of board 2.
    bus.send(2, slow_packet, floats({0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(run_until([&] { return manager->base_object() != nullptr; }, 5s)) << "the late answer was dropped";
    EXPECT_EQ(clock.pending(), 0u) << "a time-out is still armed after the answer";
    clock.advance(2);
    run_for(200ms);
    EXPECT_EQ(reads_of(2, slow_packet), 2);
    EXPECT_TRUE(factory.collision_enabled());
    EXPECT_EQ(manager->links().size(), CHAIN_LINKS);
}

TEST_F(DisplaySettingsTest, ReadsEndWithTheirManagerAndLateRepliesAreIgnored)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    const int silent_packet = DH_0 + 3;
    bus.silent.insert({2, silent_packet});
    FactoryDisplaySettings &factory = factory_page();
    QQuickItem *item = draw_page();
    ASSERT_TRUE(item);
    ProductArm *other = nullptr;
    const struct {
        const char *how;
        std::function<void()> drop;
    } cases[] = {
        {"switched off", [&] { factory.toggle_collision_visualisation(false); }},
        {"another arm in the main view", [&] { view_layout->main_vis_widget()->set_selected_arm(other->visualisation.get()); }},
        {"nothing in the main view", [&] { view_layout->main_vis_widget()->set_selected_arm(nullptr); }},
        {"the page closed", [&] { page.reset(); }},
        // Last: the arm goes.
        {"the arm removed", [&] {
             products.front()->remove_self();
             products.erase(products.begin());
         }},
    };
    other = &make("ProductVelto3", nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        if (!page)
            ASSERT_TRUE(draw_page());
        view_layout->main_vis_widget()->set_selected_arm(arm.visualisation.get());
        factory.toggle_collision_visualisation(true);
        ASSERT_TRUE(factory.manager());
        const QPointer<DHParameterManager> manager(factory.manager());
        const int requests = int(manager->requesters().size());
        ASSERT_TRUE(run_until([&] { return answered(*manager) == requests - 1; }, LINK_TIMEOUT));
        const int reads = reads_of(2, silent_packet);
        clock.advance(0.2); // a second read of the silent board is out
        ASSERT_TRUE(run_until([&] { return reads_of(2, silent_packet) == reads + 1; }, 5s));

        c.drop();
        EXPECT_FALSE(factory.collision_enabled());
        EXPECT_EQ(factory.manager(), nullptr);
        EXPECT_EQ(clock.pending(), 0u) << "a time-out is still armed";
        clock.advance(2);
        // The answer to a read of the dropped manager comes late: nobody takes it.
        bus.send(2, silent_packet, floats({1, 2, 3, 4, 5, 6}));
        run_for(300ms);
        EXPECT_EQ(reads_of(2, silent_packet), reads + 1) << "a dropped manager's board was read again";
        EXPECT_FALSE(factory.collision_enabled());
        EXPECT_TRUE(manager.isNull()) << "the dropped manager is still alive";
    }
}

TEST_F(DisplaySettingsTest, ShortRepliesAndRepliesOfOtherBoardsAreIgnored)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    // Board 4 answers its first set with five values only: the chain is never complete.
    bus.memory[{4, DH_0}] = floats({0, 180, 1, 0, 0});
    FactoryDisplaySettings &factory = factory_page();
    factory.toggle_collision_visualisation(true);
    DHParameterManager *manager = factory.manager();
    ASSERT_TRUE(manager);
    const int requests = int(manager->requesters().size());
    ASSERT_TRUE(run_until([&] { return answered(*manager) == requests; }, LINK_TIMEOUT));
    EXPECT_FALSE(manager->dh_table().at(4)[0].d.has_value());
    EXPECT_EQ(manager->base_object(), nullptr);
    EXPECT_TRUE(factory.collision_enabled()) << "a short reply is no failed read";

    const struct {
        const char *what;
        int board, packet;
        std::vector<float> values;
    } ignored[] = {
        {"a board outside the chain", 9, DH_0, {1, 2, 3, 4, 5, 6}},
        {"a DH set of five values", 4, DH_0, {1, 2, 3, 4, 5}},
        {"float parameters of five values", 4, KM_FLOAT, {1, 2, 3, 4, 5}},
        {"no values", 4, DH_0, {}},
    };
    const auto before = manager->dh_table();
    for (const auto &c : ignored) {
        manager->receive(c.board, c.packet, PacketValue::floats(c.values));
        EXPECT_EQ(manager->dh_table().count(9), 0u) << c.what;
        EXPECT_FALSE(manager->dh_table().at(4)[0].d.has_value()) << c.what;
        EXPECT_EQ(manager->dh_table().at(4)[0].radius, before.at(4)[0].radius) << c.what;
    }
    // The full set completes the chain.
    manager->receive(4, DH_0, PacketValue::floats({0, 180, float(90 * RAD), 0, 0, 3}));
    EXPECT_NE(manager->base_object(), nullptr);
    EXPECT_EQ(manager->links().size(), CHAIN_LINKS);
    (void)arm;
}

// The 3D-view switch on a station whose settings folder cannot be written: the switch acts for
// this run, the page says the setting was not saved, and the station goes on.
TEST_F(DisplaySettingsTest, AThreeDViewSwitchThatCannotBeSavedSaysSoOnThePage)
{
    TempHome home;
    display = std::make_unique<DisplaySettings>();
    home.block_settings_folder();
    // Written as the page's switch writes it, through the property.
    EXPECT_TRUE(display->setProperty("visualisation_3d", false));
    EXPECT_FALSE(display->visualisation_3d());
    EXPECT_TRUE(display->save_error().contains(QStringLiteral("could not be saved"))) << display->save_error().toStdString();

    std::filesystem::remove(home.settings_folder());
    display->toggle_3d_visualisation(true);
    EXPECT_TRUE(display->save_error().isEmpty());
    EXPECT_EQ(loadsave::get_settings_object(DisplaySettings::VIS_WIDGET_FILE), loadsave::Json(true));
}

TEST_F(DisplaySettingsTest, TheArmIsPlacedFromTypedNumbersOnly)
{
    ProductArm &arm = arm_on_bus("ProductVelto5", false);
    auto &model = dynamic_cast<VisArm &>(*arm.visualisation);
    display = std::make_unique<DisplaySettings>();
    const struct {
        const char *name, *text;
        bool accepted;
        double x, y, z; // the model's place in metres after it
    } cases[] = {
        {"x_position", "250", true, 0.25, 0, 0},
        {"y_position", " -120.5 ", true, 0.25, -0.1205, 0},
        {"z_position", "abc", false, 0.25, -0.1205, 0},
        {"z_position", "nan", false, 0.25, -0.1205, 0},
        {"z_position", "inf", false, 0.25, -0.1205, 0},
        {"z_position", "", false, 0.25, -0.1205, 0},
        {"z_position", "40", true, 0.25, -0.1205, 0.04},
        {"w_position", "40", false, 0.25, -0.1205, 0.04},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(display->set_placement(QString::fromLatin1(c.name), QString::fromLatin1(c.text)), c.accepted) << c.name << " " << c.text;
        const auto p = model.arm()->pos();
        EXPECT_NEAR(p[0], c.x, 1e-6) << c.text;
        EXPECT_NEAR(p[1], c.y, 1e-6) << c.text;
        EXPECT_NEAR(p[2], c.z, 1e-6) << c.text;
    }
    EXPECT_EQ(display->z_position(), 40);
    EXPECT_TRUE(display->set_placement(QStringLiteral("y_orientation"), QStringLiteral("90")));
    EXPECT_NEAR(model.arm()->rot()[2], 90, 1e-6);
    // The placement is the arm's mounting pose (metres, then yaw, pitch and roll in radians): the
    // device settings save it and the product card's Mounting shows it.
    ASSERT_TRUE(arm.mounting_position_manager);
    const auto mounted = arm.mounting_position_manager->mounting_position();
    const std::array<double, 6> expected{0.25, -0.1205, 0.04, 90 * RAD, 0, 0};
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(mounted[i], expected[i], 1e-9) << "element " << i;

    // A pose set elsewhere (the card's Mounting, the gizmo) is what the page shows next time.
    arm.mounting_position_manager->set_mounting_position({0.5, 0, 0.1, 0, 0, 180 * RAD});
    display->on_shown();
    EXPECT_NEAR(display->x_position(), 500, 1e-9);
    EXPECT_NEAR(display->z_position(), 100, 1e-9);
    EXPECT_NEAR(display->r_orientation(), 180, 1e-9);
    EXPECT_NEAR(display->y_orientation(), 0, 1e-9);

    // Without an arm the placement is switched off when the page shows, and outside factory mode
    // there is no factory area.
    settings->set_factory_mode(false);
    display.reset();
    SelectedDeviceManager::instance->set_selected_device(nullptr);
    display = std::make_unique<DisplaySettings>();
    display->on_shown();
    EXPECT_FALSE(display->display_enabled());
    EXPECT_EQ(display->factory_display_settings(), nullptr);
    SelectedDeviceManager::instance->set_selected_device(&arm);
    EXPECT_TRUE(display->display_enabled());
    display->on_shown();
    EXPECT_EQ(display->factory_display_settings(), nullptr);
}

} // namespace
