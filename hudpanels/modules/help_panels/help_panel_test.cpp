// The side panel's pieces on real product classes without a link: the error summary rows and their
// statuses, the jaw notice on a virtual clock, the entry stack, the Status tab's pop-up rules and
// hover help on items drawn under the test display.
#include "hudpanels/modules/help_panels/help_panel.h"

#include "global_settings.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hudpanels_qml.h"
#include "hudpanels/modules/help_panels/error_summary_grid.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/help_panels/notification_panel.h"
#include "health_products_fixture.h"
#include "products/base_products.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "qt_test_support.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace zvstyle_v3::colors;

namespace {

// Puts a main screen, a navigator and the side panel on top of the health products and routes the
// screen's two help hooks to `side`. Both hooks test `side` for null, because they can be called
// before the panel is made and after it has been shut down.
class HelpPanelTest : public HealthProductsTest {
protected:
    void SetUp() override
    {
        HealthProductsTest::SetUp();
        // Counts each request before passing it on, so a test can tell that a fault asked for the
        // Status tab whatever the panel's own pop-up rules then decide.
        services.open_status_tab = [this] {
            ++status_tabs;
            if (side)
                side->open_status_tab();
        };
        services.toggle_help_panel = [this](bool on) {
            if (side)
                side->toggle(on);
        };
        settings = std::make_unique<GlobalSettings>();
        screen = std::make_unique<HCMainBackgroundWidget>(services, settings.get());
        navigator = std::make_unique<HCNavigator>(screen.get());
        side = HelpLayoutPanel2::get_instance();
        // Time moves only when a test adds to `now`, so the five-second pop-up interval is tested
        // without waiting. Both the lambda and the value belong to the fixture, which outlives the
        // panel.
        now = 100.0;
        side->clock = [this] { return now; };
    }
    // Undoes SetUp in reverse. The panel, entry stack and hover area end first and `side` is
    // cleared at once, since the hooks would otherwise call a dead object. The navigator goes
    // before the screen it points to, and the settings go last because the screen was given a
    // pointer to them.
    void before_products_go() override
    {
        help_panels::shutdown();
        side = nullptr;
        navigator.reset();
        screen.reset();
        settings.reset();
    }
    // Sets the flag directly on each board, which stands in for a link when a status depends on
    // whether boards answer.
    static void connect_all(const std::vector<Device *> &devices, bool on = true)
    {
        for (Device *d : devices)
            d->connected = on;
    }
    ZVErrorSummaryGrid &grid() { return *ZVErrorSummaryGrid::instance(); }

    MainScreenServices services;
    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<HCMainBackgroundWidget> screen;
    std::unique_ptr<HCNavigator> navigator;
    HelpLayoutPanel2 *side = nullptr;
    int status_tabs = 0;
    double now = 0;
};

} // namespace

// SetUp has already made the panel with its parts, so each constructor here is a second one and
// must throw. Reaching ADD_FAILURE means that a constructor returned normally.
TEST_F(HelpPanelTest, SingletonsRefuseASecondInstanceWithTheirOwnText)
{
    const std::vector<std::pair<std::function<void()>, std::string>> cases{
        {[] { ZVErrorSummaryGrid g; }, "Can only create one instance of ZVErrorSummaryGrid."},
        {[] { ZVNotificationPanel n; }, "Can only create one instance of ZVNotificationPanel."},
        {[] { HelpSection s; }, "Can only create one instance of HelpSection."},
    };
    for (const auto &[make, text] : cases) {
        try {
            make();
            ADD_FAILURE() << "made a second " << text;
        } catch (const std::exception &e) {
            // Compares the whole message, so a class that throws with another class's name in its
            // text fails too.
            EXPECT_EQ(e.what(), text);
        }
    }
}

// Rows appear and disappear only once the event loop has run, hence run_until around each size
// check. The arm's row comes before the master arm's.
TEST_F(HelpPanelTest, RowsFollowArmsAndMasterArmsAsTheyComeAndGo)
{
    ProductArm &a = arm();
    MasterArm &m = master_arm();
    ASSERT_TRUE(run_until([&] { return grid().rows().size() == 2; }));
    EXPECT_EQ(grid().rows()[0]->product(), &a);
    EXPECT_EQ(grid().rows()[1]->product(), &m);
    m.remove_self();
    ASSERT_TRUE(run_until([&] { return grid().rows().size() == 1; }));
    // The renamed product must show in its existing row at once, with no wait and no rebuilt list.
    a.name = QStringLiteral("Renamed");
    EXPECT_EQ(grid().rows()[0]->product_name(), QStringLiteral("Renamed"));
}

// Walks one row through its states. Boards start silent, which gives NO COMS; all connected gives
// OK; a fault on a single board gives ERROR, and that stays even when another board falls silent.
TEST_F(HelpPanelTest, ArmRowStatusesAndColours)
{
    ProductArm &a = arm();
    ASSERT_TRUE(run_until([&] { return grid().rows().size() == 1; }));
    ProductStatusButtonBox *row = grid().rows()[0];
    EXPECT_EQ(row->status(), QStringLiteral("NO COMS"));
    EXPECT_EQ(row->button_colour(), WARNING_ORANGE);
    EXPECT_EQ(row->led_colour(), WARNING_GRAY);
    connect_all(a.device_list());
    EXPECT_EQ(row->status(), QStringLiteral("OK"));
    EXPECT_EQ(row->led_colour(), WARNING_GREEN);
    // The row is read straight after the counter changes, with no event loop run in between, so
    // the status has to be up to date by then.
    a.device_list()[1]->processed_hw_status_counter = counter_with({HardwareStatus::ENCODER_FAULT});
    EXPECT_EQ(row->status(), QStringLiteral("ERROR"));
    EXPECT_EQ(row->button_colour(), WARNING_RED);
    // An error outranks a silent board.
    a.device_list()[0]->connected = false;
    EXPECT_EQ(row->status(), QStringLiteral("ERROR"));
}

// The number of boards that may be silent depends on the master arm's function count. The table
// fits 7 minus that count: 5 functions allow 2 silent boards and the third gives NO COMS, 7 allow
// none, 4 allow 3. While the size is unknown, one silent board is already too many.
TEST_F(HelpPanelTest, MasterArmRowsAllowOnlyTheBoardsItsSizeLacks)
{
    MasterArm &m = master_arm();
    ASSERT_TRUE(run_until([&] { return grid().rows().size() == 1; }));
    ProductStatusButtonBox *row = grid().rows()[0];
    const std::vector<Device *> boards = m.device_list;
    struct Case {
        std::optional<int> functions; // nothing: the size is not known yet
        int silent;
        const char *status;
    };
    // For 1 function the same sum would allow 6 silent boards, so the last case pins down the
    // separate rule that a master arm with no board answering is not OK.
    const std::vector<Case> cases{
        {5, 2, "OK"},      {5, 3, "NO COMS"}, {7, 0, "OK"},      {7, 1, "NO COMS"}, {4, 3, "OK"},
        {4, 4, "NO COMS"}, {std::nullopt, 1, "NO COMS"},         {std::nullopt, 2, "NO COMS"},
        // No board answers at all: never OK, whatever the size allows.
        {1, int(boards.size()), "NO COMS"},
    };
    for (const Case &c : cases) {
        if (c.functions) {
            m.ma_base->num_functions = *c.functions;
            // The model number is kept in step with the function count, for example 500 for 5
            // functions, so the two sources of the size do not contradict each other.
            m.ma_base->model_number = *c.functions * 100;
        } else {
            // An unknown size is the default function count together with an empty model number.
            // Both are put back because an earlier case has overwritten them.
            m.ma_base->num_functions = MABase::DEFAULT_NUM_FUNCTIONS;
            m.ma_base->model_number.reset();
        }
        // The base answers last, so that a case with every board silent has none answering.
        for (std::size_t i = 0; i < boards.size(); ++i)
            boards[i]->connected = int(i) >= c.silent;
        // Recomputes the status after the size and the connections have both been changed, so the
        // check does not read a result from halfway through the set-up.
        row->update_status();
        EXPECT_EQ(row->status(), QString::fromLatin1(c.status))
            << (c.functions ? *c.functions : -1) << " functions, " << c.silent << " silent";
    }
}

// A jaw notice asks for the Status tab but adds nothing to the row's fault count, while real
// faults are counted up to a display limit. Opening the health panel from the row clears the count
// and selects the product.
TEST_F(HelpPanelTest, FaultCountsJawOnlyReportsAndPressingTheRow)
{
    ProductArm &a = arm();
    connect_all(a.device_list());
    ASSERT_TRUE(run_until([&] { return grid().rows().size() == 1; }));
    ProductStatusButtonBox *row = grid().rows()[0];
    Device *jaw = a.joints_list()[0];
    jaw->processed_hw_status_counter = counter_with({HardwareStatus::JAW_ZERO_REQUIRED});
    EXPECT_EQ(row->recent_count(), QString());
    EXPECT_EQ(status_tabs, 1) << "a jaw notice still opens the Status tab";
    Device *joint = a.joints_list()[1];
    // Each pass empties the counter and then stores the fault with a time one second later, so it
    // arrives as a new report. The 120 passes go beyond 99, where the caption changes to "99+".
    for (int i = 0; i < 120; ++i) {
        joint->processed_hw_status_counter.reset();
        joint->processed_hw_status_counter = counter_with({HardwareStatus::ENCODER_FAULT}, DeviceClock::TimePoint(std::chrono::seconds(i)));
    }
    EXPECT_EQ(row->recent_count(), QStringLiteral("99+"));
    row->open_health_panel();
    EXPECT_EQ(row->recent_count(), QString());
    EXPECT_EQ(SelectedDeviceManager::instance->selected(), &a);
}

// The notice belongs to the first joint, whatever its device id, and lives only while the jaw's
// counter still holds a recent flag.
TEST_F(HelpPanelTest, JawNoticeFollowsTheFirstJointAtAnyIdAndGoesWhenStale)
{
    ProductArm &a = arm();
    std::vector<int> ids;
    // Keeps the low four bits of each id and sets the high part to 0x20, so a jaw with id 1
    // becomes 0x21, which is 33.
    for (Device *d : a.device_list())
        ids.push_back((d->device_id() & 0x0f) | 0x20);
    a.set_device_ids(ids);
    Device *jaw = a.joints_list()[0];
    ASSERT_EQ(jaw->device_id(), 33);
    DeviceClock::TimePoint t{std::chrono::seconds(1000)};
    // The jaw reads its time from `t` by reference, so each `t +=` below ages the report without
    // waiting.
    jaw->clock.now = [&t] { return t; };
    ZVNotificationPanel &notices = *ZVNotificationPanel::instance();
    jaw->processed_hw_status_counter = counter_with({HardwareStatus::JAW_ZERO_REQUIRED}, t);
    // The same report is sent twice on purpose: a product has one notice, and repeating the report
    // must not add another.
    notices.update_notifications(&a, 33, HardwareStatus::JAW_ZERO_REQUIRED, 20);
    notices.update_notifications(&a, 33, HardwareStatus::JAW_ZERO_REQUIRED, 20);
    EXPECT_EQ(notices.notice_objects().size(), 1);
    EXPECT_EQ(notices.notice(&a)->product_name(), QStringLiteral("Product: ") + a.product_name());
    // The report was stored at 1000 s. At 1009 s it is 9 s old and stays; two more seconds make it
    // 11 s old, past the 10 s limit. Only watch() applies the limit, so it is called after each
    // step.
    t += std::chrono::seconds(9);
    notices.watch();
    EXPECT_TRUE(notices.notice(&a)) << "still within the watch's 10 s";
    t += std::chrono::seconds(2);
    notices.watch();
    EXPECT_FALSE(notices.notice(&a)) << "stale after 11 s";
    // A flag that leaves the counter ends the notice at the next look.
    notices.update_notifications(&a, 33, HardwareStatus::JAW_ZERO_REQUIRED, 20);
    jaw->processed_hw_status_counter = HwStatusCounter{};
    notices.watch();
    EXPECT_FALSE(notices.notice(&a));
}

// Covers the sharing of height between entries. Adding an entry splits the stack evenly, and
// dragging a strip moves height only between the entry below it and the one above.
TEST_F(HelpPanelTest, EntryStackSharesHeightAndStripsKeepPairSums)
{
    HelpLayoutPanel &stack = *HelpLayoutPanel::instance();
    QObject prompt_a, prompt_b;
    // With the hover-help area and two prompts, 300 divides into 100 each. The second add of
    // prompt_b is ignored, otherwise there would be four entries of 75. The even split does not
    // hold to FIRST_MINIMUM_HEIGHT, which is 130.
    stack.set_stack_height(300);
    stack.add_layout(&prompt_a, QStringLiteral("a.qml"), 40);
    stack.add_layout(&prompt_b, QStringLiteral("b.qml"), 40);
    stack.add_layout(&prompt_b, QStringLiteral("b.qml"), 40);
    ASSERT_EQ(stack.layouts().size(), 3u);
    for (HelpEntry *e : stack.layouts())
        EXPECT_EQ(e->entry_height(), 100);
    EXPECT_FALSE(HelpSection::instance()->show_icon()) << "the snapshot shows only while hover help is alone";
    // Element i is the height of entry i plus that of the entry above it, here 100 + 100. Index 0
    // has nothing above it and holds 0.
    EXPECT_EQ(stack.paired_heights(), (std::vector<int>{0, 200, 200}));
    // The pair sum of 200 is kept: 150 for the dragged entry leaves 50 above it. In the next drag
    // 190 would leave 10, so the upper entry is held at 40 and the dragged one gets 160.
    stack.drag_strip(2, 150);
    EXPECT_EQ(stack.layouts()[2]->entry_height(), 150);
    EXPECT_EQ(stack.layouts()[1]->entry_height(), 50);
    // The upper entry stops at its minimum; the dragged one takes the rest of the pair.
    stack.drag_strip(2, 190);
    EXPECT_EQ(stack.layouts()[1]->entry_height(), 40);
    EXPECT_EQ(stack.layouts()[2]->entry_height(), 160);
    // The hover-help area never leaves.
    stack.remove_layout(HelpSection::instance());
    // Index 0 has no strip above it and so no partner to trade height with; the call must be
    // harmless.
    stack.drag_strip(0, 10);
    EXPECT_EQ(stack.layouts().size(), 3u);
    // The prompts are locals of this test, so they are taken out of the stack before they go out
    // of scope.
    stack.remove_layout(&prompt_a);
    stack.remove_layout(&prompt_b);
    EXPECT_EQ(stack.layouts().size(), 1u);
    EXPECT_TRUE(HelpSection::instance()->show_icon());
}

// Checks both directions: pressing the button shows the panel, and toggling the panel moves the
// button. Each side changes the other, so the pair has to settle in one state.
TEST_F(HelpPanelTest, TheSidePanelFollowsItsHudButton)
{
    screen->hud_help()->set_button_down(true);
    EXPECT_TRUE(side->shown());
    EXPECT_TRUE(screen->section_3()->contains(side));
    EXPECT_TRUE(HelpSection::instance()->following_mouse());
    side->toggle(false);
    EXPECT_FALSE(screen->section_3()->contains(side));
    EXPECT_EQ(screen->hud_help()->button_state(), QStringLiteral("normal"));
    EXPECT_FALSE(HelpSection::instance()->following_mouse());
    side->toggle(true);
    EXPECT_EQ(screen->hud_help()->button_state(), QStringLiteral("down"));
}

// With the clock at 100 the first error opens the panel on the Status tab. At 103 only 3 s have
// passed, less than POPUP_INTERVAL_S, so the tab is just coloured red. At 109 the interval is over
// and the tab comes forward again.
TEST_F(HelpPanelTest, ErrorsBringTheStatusTabForwardAtMostEveryFiveSeconds)
{
    side->open_status_tab();
    EXPECT_TRUE(side->shown());
    EXPECT_EQ(side->selected_index(), HelpLayoutPanel2::STATUS_TAB);
    EXPECT_EQ(side->status_colour(), TRANSPARENT);
    // The operator goes to the guides; an error 3 s later only marks the Status tab.
    side->set_selected_index(HelpLayoutPanel2::GUIDES_TAB);
    now += 3;
    side->open_status_tab();
    EXPECT_EQ(side->selected_index(), HelpLayoutPanel2::GUIDES_TAB);
    EXPECT_EQ(side->status_colour(), WARNING_RED);
    // Choosing the tab clears the mark.
    side->set_selected_index(HelpLayoutPanel2::STATUS_TAB);
    EXPECT_EQ(side->status_colour(), TRANSPARENT);
    side->set_selected_index(HelpLayoutPanel2::HELP_TAB);
    now += 6;
    side->open_status_tab();
    EXPECT_EQ(side->selected_index(), HelpLayoutPanel2::STATUS_TAB);
}

// The panel is shown and pinned before the error arrives, so the tab the operator chose must stay
// in front and the error shows only as the red mark.
TEST_F(HelpPanelTest, APinnedPanelOnlyMarksTheStatusTab)
{
    side->toggle(true);
    HelpSection::instance()->set_pin();
    side->set_selected_index(HelpLayoutPanel2::HELP_TAB);
    side->open_status_tab();
    EXPECT_EQ(side->selected_index(), HelpLayoutPanel2::HELP_TAB);
    EXPECT_EQ(side->status_colour(), WARNING_RED);
    HelpSection::instance()->set_pin();
}

TEST_F(HelpPanelTest, PopUpsSwitchedOffOnlyMark)
{
    // The switch is static and shared by all tests, so it is turned back on right after the one
    // call that needs it off, before anything is checked.
    HelpSection::error_popup_enabled = false;
    side->open_status_tab();
    HelpSection::error_popup_enabled = true;
    EXPECT_FALSE(side->shown());
    EXPECT_EQ(side->status_colour(), WARNING_RED);
}

// ---- hover help on drawn items ----

class HoverHelpTest : public HelpPanelTest {
protected:
    // The base SetUp runs first so that the hover area exists when the items are created and can
    // list them. The types are registered before the component is loaded, because its QML imports
    // help_panels.
    void SetUp() override
    {
        HelpPanelTest::SetUp();
        hudpanels::register_types();
        engine = std::make_unique<QQmlEngine>();
        QQmlComponent component(engine.get());
        // The positions matter to the tests: (50, 30) lies in "ports", (50, 120) in "tools" and
        // (220, 30) in the loaded item. "same" repeats the text of "tools", and the Loader lets a
        // test destroy a marked item.
        component.setData(R"(
import QtQuick
import help_panels
Window {
    width: 400; height: 300; visible: true
    Rectangle { objectName: "ports"; x: 10; y: 10; width: 100; height: 40; color: "red"
        HelpLayer.help_name: "Ports"; HelpLayer.help_text: "Show the [b]connections[/b] <script>" }
    Rectangle { objectName: "tools"; x: 10; y: 100; width: 100; height: 40; color: "blue"
        HelpLayer.help_name: "Tools / data"; HelpLayer.help_text: "The tools" }
    Rectangle { objectName: "same"; x: 10; y: 200; width: 100; height: 40; color: "green"
        HelpLayer.help_name: "Same text"; HelpLayer.help_text: "The tools" }
    Loader { objectName: "loader"; active: true
        sourceComponent: Rectangle { x: 200; y: 10; width: 50; height: 50; color: "white"
            HelpLayer.help_name: "Gone"; HelpLayer.help_text: "soon" } }
}
)",
                          QUrl(QStringLiteral("file:///hover.qml")));
        // The cast gives null when the QML fails to load or its root is not a window; the next
        // line then prints the component's errors.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        section = HelpSection::instance();
    }
    // The window goes before the engine that runs its QML, and both go before the base class ends
    // the hover area that lists their items.
    void TearDown() override
    {
        window.reset();
        engine.reset();
        HelpPanelTest::TearDown();
    }
    // Declared before the window so that, if TearDown is not reached, the members are still
    // destroyed window first.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    HelpSection *section = nullptr;
};

TEST_F(HoverHelpTest, Resting_HalfASecondShowsNameTextAndSnapshot)
{
    HelpSection::hover_delay = std::chrono::milliseconds(500);
    ASSERT_EQ(section->hover_widgets().size(), 4u);
    // The first position starts the wait and the second replaces the target. After 100 ms of the
    // 500 the initial name must still show, and when the wait ends the text is that of "tools",
    // not "ports".
    section->on_mouse_pos(window.get(), QPointF(50, 30));
    EXPECT_TRUE(section->hover_pending());
    // Moving on before the rest ends changes nothing.
    section->on_mouse_pos(window.get(), QPointF(50, 120));
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(section->help_name(), HelpSection::INITIAL_NAME);
    ASSERT_TRUE(run_until([&] { return section->help_name() == QStringLiteral("Tools / data"); }, std::chrono::seconds(10)));
    EXPECT_EQ(section->help_text(), QStringLiteral("The tools"));
    EXPECT_FALSE(section->current_icon().isEmpty());
    // The snapshot has the item's own size: "tools" is 40 high, with 1 allowed for rounding.
    EXPECT_NEAR(section->icon_size().height(), 40, 1);
}

TEST_F(HoverHelpTest, AGoneWidgetLeavesTheListAndThePrintOutIsSafe)
{
    // Deactivating the Loader destroys its item a little later, so the list is polled until it
    // drops from four to three. Resting where the item used to be must then start no wait.
    window->findChild<QObject *>(QStringLiteral("loader"))->setProperty("active", false);
    ASSERT_TRUE(run_until([&] { return section->hover_widgets().size() == 3u; }));
    section->on_mouse_pos(window.get(), QPointF(220, 30));
    EXPECT_FALSE(section->hover_pending());

    // print_out() returns a message when it fails and an empty string when it succeeds. It does
    // not create a missing folder, which is why the real one is made first.
    EXPECT_FALSE(section->print_out(QString::fromStdString((home->home() / "missing").string())).isEmpty());
    const QString folder = QString::fromStdString((home->home() / "print").string());
    QDir().mkpath(folder);
    ASSERT_EQ(section->print_out(folder), QString());
    // Sorted by name to give a fixed order. In "Tools / data" the two spaces become underscores
    // and the slash is dropped, hence "Tools__data.png".
    const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // "Same text" repeats the text before it and is skipped; "/" never reaches a file name.
    EXPECT_EQ(files, (QStringList{"Ports.png", "Tools__data.png", "help_panels.html"}));
    QFile html(QDir(folder).filePath(QStringLiteral("help_panels.html")));
    ASSERT_TRUE(html.open(QIODevice::ReadOnly));
    // Help text is escaped before it goes into the page, so the tag in the text of "ports" appears
    // as characters and not as markup.
    const QString page = QString::fromUtf8(html.readAll());
    EXPECT_FALSE(page.contains(QStringLiteral("<script>")));
    EXPECT_TRUE(page.contains(QStringLiteral("&lt;script&gt;")));
    EXPECT_TRUE(page.contains(QStringLiteral("<h1>Tools / data</h1>")));
}

// Letters, digits, "-" and "_" may stay, a space becomes "_", and anything else, such as dots and
// slashes, is dropped. A name therefore cannot point outside the chosen folder.
TEST(HelpLayerNames, FileNamesComeOnlyFromAWhitelist)
{
    EXPECT_EQ(HelpSection::file_name_of(QStringLiteral("../../etc/passwd")), QStringLiteral("etcpasswd"));
    EXPECT_EQ(HelpSection::file_name_of(QStringLiteral("Arm control")), QStringLiteral("Arm_control"));
    EXPECT_EQ(HelpSection::file_name_of(QStringLiteral("x-y_z")), QStringLiteral("x-y_z"));
}
