// The arrangement of the 3D view and "view_settings_layout.json": first start, every layout, the
// cameras kept across layouts and restarts, and files that are wrong in every way the restore can
// meet (each checked with the file it leaves behind).
#include "view_layout_manager/view_layout_manager.h"

#include "gui_test_app.h"
#include "temp_home.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/widgets/home_button.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

#include <QQmlEngine>
#include <QQuickWindow>

#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Json = loadsave::Json;
constexpr char FILE_NAME[] = "view_settings_layout.json";

// GuiAppFirst is the first base, so it is constructed before the engine and the window below.
class ViewLayoutManagerTest : public GuiAppFirst, public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<QQmlEngine> engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    std::unique_ptr<ViewLayoutManager> manager;

    ViewLayoutManagerTest() { window.resize(800, 600); }
    // The manager is a child of the window's content item and uses the engine, so it has to go
    // before either of them.
    ~ViewLayoutManagerTest() override { manager.reset(); }

    ViewLayoutManager &start()
    {
        // The old manager must be gone before the new one is made, as the constructor throws while
        // an instance exists; assigning alone would build the new one first. Calling start() again
        // therefore acts as a restart that knows only what is in the file.
        manager.reset();
        manager = std::make_unique<ViewLayoutManager>(VisContext{engine.get(), QDir::currentPath()}, window.contentItem());
        manager->setSize(window.contentItem()->size());
        return *manager;
    }
    void write_file(const std::string &text)
    {
        std::filesystem::create_directories(home.settings_folder());
        std::ofstream(home.settings_folder() / FILE_NAME) << text;
    }
    // Reads the file from disk and not the manager's settings(), so a check on it also proves that
    // the change was saved. No file gives a null value.
    Json file() const { return loadsave::get_settings_object(FILE_NAME).value_or(Json()); }
    QString type_of(int n) const { return manager->viewport(n) ? manager->viewport(n)->current_view_type() : QString(); }
    // The viewport must have been made already; unlike type_of(), this doesn't test for null.
    OrbitControl::View camera_of(int n) const { return manager->viewport(n)->orbit()->goal(); }
    // Viewports currently on screen (placed in the layout).
    int shown() const
    {
        int count = 0;
        // A viewport hidden by a smaller layout still exists, so the parent item is what tells:
        // after going from four to one, viewport(2) is not null but isn't counted.
        for (int n = 1; n <= 4; ++n)
            count += manager->viewport(n) && manager->viewport(n)->parentItem() ? 1 : 0;
        return count;
    }
    std::vector<std::string> kept_aside() const
    {
        std::vector<std::string> names;
        // directory_iterator throws on a folder that doesn't exist, so that case is answered
        // first.
        if (!std::filesystem::exists(home.settings_folder()))
            return names;
        for (const auto &entry : std::filesystem::directory_iterator(home.settings_folder()))
            if (entry.path().filename().string().rfind("unreadable_", 0) == 0)
                names.push_back(entry.path().filename().string());
        return names;
    }
    // The direction the viewport's camera looks from, normalised.
    QVector3D looks_from(int n) const { return manager->viewport(n)->orbit()->eye().normalized(); }
};

void expect_direction(QVector3D actual, QVector3D expected)
{
    // Only the expected side is normalised here, since the "Default" preset is about 1.5 long and
    // looks_from() already gives a unit vector. The tolerance covers float rounding.
    EXPECT_LT((actual - expected.normalized()).length(), 1e-4f) << actual.x() << "," << actual.y() << "," << actual.z();
}

TEST_F(ViewLayoutManagerTest, FirstStartShowsOneDefaultViewAndWritesTheFile)
{
    ViewLayoutManager &m = start();
    EXPECT_EQ(m.current_layout(), "1");
    EXPECT_EQ(shown(), 1);
    ASSERT_TRUE(m.viewport(1));
    EXPECT_EQ(m.viewport(1)->name(), "view_1");
    EXPECT_EQ(type_of(1), "Default");
    expect_direction(looks_from(1), ViewLayoutManager::view_types().at("Default"));
    EXPECT_EQ(m.vertical_separator_colour(), zvstyle_v3::colors::TRANSPARENT);
    const Json saved = file();
    EXPECT_EQ(saved["layout"], 1);
    EXPECT_EQ(saved["view_1"], "Default");
    // An entry is written when its viewport is first made, and layout 1 makes only the first.
    EXPECT_FALSE(saved.contains("view_2"));
    EXPECT_EQ(m.main_vis_widget()->name(), "main_view");
}

TEST_F(ViewLayoutManagerTest, LayoutsShowTheirViewportsWithFirstRunTypesAndSeparators)
{
    ViewLayoutManager &m = start();
    m.layout_2();
    EXPECT_EQ(shown(), 2);
    EXPECT_EQ(type_of(2), "Top");
    // Two viewports side by side have a line between the columns and none between rows.
    EXPECT_EQ(m.vertical_separator_colour(), zvstyle_v3::colors::HR_NAVY_OPAQUE);
    EXPECT_EQ(m.horizontal_separator_colour(), zvstyle_v3::colors::TRANSPARENT);
    EXPECT_EQ(file()["layout"], 2);
    m.layout_4();
    EXPECT_EQ(shown(), 4);
    EXPECT_EQ(m.current_layout(), "4");
    // Viewports 1 and 2 are reused from layout 2; 3 and 4 are made now, with the types layout_4()
    // gives them.
    EXPECT_EQ(std::vector<QString>({type_of(1), type_of(2), type_of(3), type_of(4)}),
              std::vector<QString>({"Default", "Top", "Left", "Back"}));
    expect_direction(looks_from(4), QVector3D(-1, 0, 0));
    EXPECT_EQ(m.horizontal_separator_colour(), zvstyle_v3::colors::HR_NAVY_OPAQUE);
    const Json saved = file();
    EXPECT_EQ(saved["layout"], 4);
    EXPECT_EQ(saved["view_4"], "Back");
    EXPECT_EQ(saved["view_3"], "Left");
}

TEST_F(ViewLayoutManagerTest, FourToOneToFourKeepsViewports2To4WithTheirCameras)
{
    ViewLayoutManager &m = start();
    m.layout_4();
    // A QPointer turns null when its object is deleted, which is how the test sees that layout 1
    // replaced this viewport. The plain pointers beside it are only for viewports expected to
    // survive.
    QPointer<ViewportWidget> v1 = m.viewport(1);
    ViewportWidget *v2 = m.viewport(2), *v4 = m.viewport(4);
    v2->orbit()->set_smooth(false);
    v2->orbit()->drag(QPointF(80, -30), Qt::LeftButton, 300);
    // Moves viewport 1 off its preset radius, so the START_RADIUS check at the end can tell a new
    // viewport from the old one.
    v1->orbit()->zoom(4);
    const OrbitControl::View v2_camera = camera_of(2);
    m.layout_1();
    EXPECT_EQ(shown(), 1);
    // Hidden by layout 1 but still the same object.
    EXPECT_EQ(m.viewport(2), v2);
    m.layout_4();
    EXPECT_EQ(m.viewport(2), v2);
    EXPECT_EQ(m.viewport(4), v4);
    EXPECT_EQ(camera_of(2), v2_camera);
    // Viewport 1 is new and shows its type's preset.
    EXPECT_TRUE(v1.isNull()) << "the old viewport 1 is still there";
    EXPECT_NEAR(camera_of(1).radius, ViewportWidget::START_RADIUS, 1e-9);
    expect_direction(looks_from(1), ViewLayoutManager::view_types().at("Default"));
}

TEST_F(ViewLayoutManagerTest, CustomViewIsSavedRestoredAfterLayout1AndAfterARestart)
{
    ViewLayoutManager &m = start();
    m.layout_4();
    // Viewport 1 is replaced by layout 1 and viewport 3 is only hidden, so both ways of keeping a
    // custom camera are covered.
    for (int n : {1, 3}) {
        m.viewport(n)->orbit()->set_smooth(false);
        // The values depend on n: the second is 0.4 for viewport 1 and 1.2 for viewport 3, and the
        // target's x is 0.1 and 0.3. Mixing up the two viewports would show.
        m.viewport(n)->orbit()->set_view({2.5, 0.4 * n, 0.2, QVector3D(0.1f * n, 0.2f, 0.0f)});
        m.set_custom_view_type(m.viewport(n));
    }
    const OrbitControl::View custom_1 = camera_of(1), custom_3 = camera_of(3);
    Json saved = file();
    EXPECT_EQ(saved["view_1"], "Custom");
    ASSERT_TRUE(saved["view_1_custom"].is_array());
    // Four entries, the last of them the nested list of three target coordinates, which is the
    // only shape json_to_home() accepts.
    EXPECT_EQ(saved["view_1_custom"].size(), 4u);
    EXPECT_EQ(saved["view_1_custom"][3].size(), 3u);
    EXPECT_DOUBLE_EQ(saved["view_1_custom"][0].get<double>(), 2.5);

    // Layout 1 again: the new viewport 1 shows the saved custom camera, as a restart would.
    m.layout_1();
    EXPECT_EQ(type_of(1), "Custom");
    EXPECT_EQ(camera_of(1), custom_1);
    EXPECT_EQ(file()["view_1"], "Custom");

    // Back to four before the restart, so the file says layout 4 and viewport 3 is made and
    // restored again.
    m.layout_4();
    start();
    EXPECT_EQ(manager->current_layout(), "4");
    EXPECT_EQ(type_of(1), "Custom");
    EXPECT_EQ(type_of(2), "Top");
    EXPECT_EQ(type_of(3), "Custom");
    EXPECT_EQ(camera_of(1), custom_1);
    EXPECT_EQ(camera_of(3), custom_3);
    // The home button goes back to the custom camera.
    manager->viewport(3)->orbit()->zoom(5);
    // Restoring a custom view also makes it the viewport's home; without that, the button would
    // return to the preset viewport 3 was made with.
    manager->viewport(3)->home_button()->press();
    EXPECT_EQ(camera_of(3), custom_3);
}

TEST_F(ViewLayoutManagerTest, FileThatIsNoObjectIsKeptAsideAndDefaultsApply)
{
    // Each text is valid JSON of another kind (list, number, string, null), so it reaches the
    // check for an object and not the one for a file that can't be read.
    for (const std::string text : {"[1, 2, 4]", "4", "\"layout\"", "null"}) {
        SCOPED_TRACE(text);
        // Removes what the previous round left, so the count of 1 below belongs to this text
        // alone.
        for (const auto &name : kept_aside())
            std::filesystem::remove(home.settings_folder() / name);
        write_file(text);
        start();
        EXPECT_EQ(manager->current_layout(), "1");
        EXPECT_EQ(type_of(1), "Default");
        EXPECT_EQ(kept_aside().size(), 1u);
        // The defaults were saved as a new object in place of the one moved aside.
        const Json saved = file();
        ASSERT_TRUE(saved.is_object());
        EXPECT_EQ(saved["layout"], 1);
        EXPECT_EQ(saved["view_1"], "Default");
    }
}

TEST_F(ViewLayoutManagerTest, WrongEntriesEndTheRestoreQuietlyKeepingWhatWasApplied)
{
    struct Case {
        const char *what;
        const char *file;
        const char *layout;
        std::vector<QString> types; // of the viewports shown, in order
        Json kept;                  // entries that must still be in the file afterwards
    };
    // The same home as in the last case's file text, to show that restoring a custom view leaves
    // its saved numbers as they were.
    const Json custom_ok = Json::array({2.0, 0.1, 0.2, Json::array({0, 0, 0})});
    // With "view_1": 5 the restore ends at the first viewport, so viewport 2 shows the "Top" it
    // was made with although the file says "Left", and the 5 stays. In the wrong-shape case "Top"
    // is applied to viewport 1, the three-number home is refused, and viewports 2 to 4 keep "Top",
    // "Left" and "Back"; "Front" is never reached.
    const std::vector<Case> cases{
        {"layout 3 gives layout 1", R"({"layout": 3, "view_1": "Top"})", "1", {"Top"}, {{"view_1", "Top"}}},
        {"layout as text gives layout 1", R"({"layout": "4", "view_1": "Left"})", "1", {"Left"}, {}},
        {"view_2 Custom in layout 1 is skipped", R"({"layout": 1, "view_1": "Right", "view_2": "Custom"})", "1", {"Right"},
         {{"view_2", "Custom"}}},
        {"missing view_2 ends the restore", R"({"layout": 2, "view_1": "Front"})", "2", {"Front", "Top"}, {}},
        {"a number as view type", R"({"layout": 2, "view_1": 5, "view_2": "Left"})", "2", {"Default", "Top"}, {{"view_1", 5}}},
        {"unknown view type", R"({"layout": 2, "view_1": "Sideways", "view_2": "Left"})", "2", {"Default", "Top"}, {}},
        {"custom without its home", R"({"layout": 2, "view_1": "Custom", "view_2": "Left"})", "2", {"Default", "Top"}, {}},
        {"custom home of the wrong shape",
         R"({"layout": 4, "view_1": "Top", "view_2": "Custom", "view_2_custom": [1, 2, 3], "view_3": "Front"})", "4",
         {"Top", "Top", "Left", "Back"}, {{"view_2_custom", Json::array({1, 2, 3})}}},
        {"custom home with text", R"({"layout": 2, "view_1": "Custom", "view_1_custom": ["a", 0, 0, [0, 0, 0]]})", "2",
         {"Default", "Top"}, {}},
        {"unknown keys are kept", R"({"layout": 2, "view_1": "Custom", "view_1_custom": [2.0, 0.1, 0.2, [0, 0, 0]],
          "view_2": "Back", "operator_note": "x"})", "2", {"Custom", "Back"}, {{"operator_note", "x"}, {"view_1_custom", custom_ok}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The last case's manager is gone before the new file is written, so it can't save over
        // it.
        manager.reset();
        write_file(c.file);
        ASSERT_NO_THROW(start());
        EXPECT_EQ(manager->current_layout(), c.layout);
        std::vector<QString> types;
        for (int n = 1; n <= 4; ++n)
            if (manager->viewport(n) && manager->viewport(n)->parentItem())
                types.push_back(type_of(n));
        EXPECT_EQ(types, c.types);
        const Json saved = file();
        ASSERT_TRUE(saved.is_object());
        // The layout number in use is written back, so a file with 3 or the text "4" now holds 1.
        EXPECT_EQ(saved["layout"], std::stoi(c.layout));
        for (const auto &[key, value] : c.kept.items())
            EXPECT_EQ(saved[key], value) << key;
        // Wrong entries inside an object don't move the file aside; only a file that is no object
        // is treated that way.
        EXPECT_TRUE(kept_aside().empty());
    }
}

TEST_F(ViewLayoutManagerTest, IsASingletonAndSoIsTheMainView)
{
    start();
    EXPECT_EQ(ViewLayoutManager::instance, manager.get());
    EXPECT_EQ(VisWidget::getInstance(), manager->main_vis_widget());
    try {
        // The check for an existing instance comes first in the constructor, so this one throws
        // before it builds any scene part.
        ViewLayoutManager second(VisContext{engine.get(), QDir::currentPath()});
        FAIL() << "a second manager was made";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "view_layout_manager ViewLayoutManager(): The ViewLayoutManager has already been initialised!");
    }
    // A constructor that throws has no destructor run for its object, and the first manager is
    // still the registered one.
    EXPECT_EQ(ViewLayoutManager::instance, manager.get());
    manager.reset();
    EXPECT_EQ(ViewLayoutManager::instance, nullptr);
    // The main view goes with its manager, so a later manager can make its own.
    EXPECT_EQ(VisWidget::getInstance(), nullptr);
}

} // namespace
