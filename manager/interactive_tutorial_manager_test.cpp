// The tutorials' framework: registration and order, starting and ending, the first-run flag, the
// overlay's touch rules and its life, failing actions, and the device-setup tour's network hints,
// on stand-in widgets under the test display.
#include "manager/interactive_tutorial_manager.h"

#include "HC_Core/loadsave.h"
#include "gui_test_app.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "temp_home.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/widgetkit.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// A step that only records when it is shown and closed.
class RecordingStep : public InteractiveTutorialStep {
public:
    // The set name goes in before the number, so a step given both registers while it is being
    // constructed. The log is borrowed and must outlive the step.
    RecordingStep(QString set, std::optional<double> number, std::vector<QString> *log, QString name)
        : log_(log), name_(std::move(name))
    {
        set_tutorial_set_name(set);
        // Without a number the step stays out of its tutorial, whatever its set name is.
        if (number)
            set_step_number(*number);
    }
    void show() override
    {
        // The name is logged first, then the hook runs, and the base class's show comes last, so a
        // hook sees the state from just before the step counts as shown.
        log_->push_back(name_);
        if (on_show)
            on_show();
        InteractiveTutorialStep::show();
    }
    std::function<void()> on_show;

private:
    std::vector<QString> *log_;
    QString name_;
};

// Base classes are constructed in the order listed, so GuiAppFirst is constructed before the test
// object and before every member below.
class TutorialTest : public GuiAppFirst, public ::testing::Test {
protected:
    // Steps are never handed a manager, yet they end up in this one's tutorials, so it has to
    // exist before the first step is made. The waits drop to 1 ms so that action steps finish
    // quickly.
    void SetUp() override
    {
        manager = std::make_unique<InteractiveTutorialManager>();
        RelativeLayoutInteractiveTutorialStep::ACTION_WAIT = 1ms;
        RelativeLayoutInteractiveTutorialStep::NEW_ITEM_WAIT = 1ms;
    }
    void TearDown() override
    {
        // Steps go before the manager, so none of them is destroyed after the tutorial it
        // registered with.
        steps.clear();
        manager.reset();
        // The waits are static and outlive the fixture; without this, later tests in the same
        // process would inherit the 1 ms values.
        RelativeLayoutInteractiveTutorialStep::ACTION_WAIT = 50ms;
        RelativeLayoutInteractiveTutorialStep::NEW_ITEM_WAIT = 500ms;
    }
    // The fixture owns the step and the returned pointer stays valid until TearDown. Growing the
    // vector moves the unique_ptrs, not the steps they hold.
    RecordingStep *step(const QString &set, std::optional<double> number, const QString &name)
    {
        steps.push_back(std::make_unique<RecordingStep>(set, number, &shown, name));
        return steps.back().get();
    }
    // Starts the tutorial and advances until it ends: the steps shown, in order.
    std::vector<QString> run_through(InteractiveTutorial *t)
    {
        // Names left from an earlier run would otherwise appear in this run's result.
        shown.clear();
        t->start_tutorial();
        // The guard turns a tutorial that never ends into a failed check instead of a hang. Six
        // steps take six calls: the start shows the first, five calls show the others and the
        // sixth finds nothing left and ends the run.
        for (int guard = 0; t->running() && guard < 50; ++guard)
            t->next_step();
        EXPECT_FALSE(t->running());
        return shown;
    }

    // Declared first, so it is destroyed last, after everything that might still use the settings
    // folder.
    TempHome home;
    std::unique_ptr<InteractiveTutorialManager> manager;
    std::vector<std::unique_ptr<RecordingStep>> steps;
    std::vector<QString> shown;
};

TEST_F(TutorialTest, StepsRegisterByNameAndRunInNumberOrder)
{
    // Steps are declared out of order on purpose: 150, 2, 1, 2.5, 70, 70 and then 4 must run as 1,
    // 2, 2.5, 4, 70, 150.
    step("device_setup", 150, "exit");
    step("device_setup", 2, "second");
    step("device_setup", 1, "welcome");
    step("device_setup", 2.5, "between");                 // numbers may be fractional
    step("device_setup", 70, "replaced");
    step("device_setup", 70, "replacement");              // a later step under the same number wins
    step("nope", 3, "unknown set");                       // not a tutorial: ignored
    step("device_setup", std::nullopt, "no number");      // never registers
    // It has a number but an empty set name, so this step reaches the tutorial through the name
    // setter, where the others do so through the number setter.
    RecordingStep *late = step("", 4, "named late");
    late->set_tutorial_set_name("device_setup");          // registers once both are set

    EXPECT_EQ(run_through(manager->dst),
              (std::vector<QString>{"welcome", "second", "between", "named late", "replacement", "exit"}));
    // Ending resets it: a new start begins again at the lowest number.
    EXPECT_EQ(run_through(manager->dst).front(), "welcome");
    EXPECT_EQ(manager->get_interactive_tutorial("nope"), nullptr);
    EXPECT_EQ(manager->get_interactive_tutorial("ma_autoconnect"), manager->maat);
}

TEST_F(TutorialTest, AWelcomeAndAnExitPageOnlyShowTheOneThenTheOther)
{
    step("ma_setup", 1, "welcome");
    step("ma_setup", 150, "exit");
    manager->mast->start_tutorial();
    EXPECT_EQ(shown, std::vector<QString>{"welcome"});
    // The current number is an optional, so comparing it with 1.0 also fails when no tutorial is
    // running.
    EXPECT_EQ(manager->mast->current_number(), 1.0);
    manager->mast->next_step();
    EXPECT_EQ(shown, (std::vector<QString>{"welcome", "exit"}));
    // Both numbers are processed by now, so this call has no step to show and ends the tutorial.
    manager->mast->next_step();
    EXPECT_FALSE(manager->mast->running());
}

TEST_F(TutorialTest, StartingATutorialCancelsTheOneRunning)
{
    RecordingStep *tour = step("onboarding_tour", 1, "tour");
    step("device_setup", 1, "setup");
    manager->vtt->start_tutorial();
    ASSERT_TRUE(tour->shown());
    // The new tutorial reports to the manager before it shows anything, and the manager cancels
    // the other one. Cancelling must also close the step on screen, which is why both the tutorial
    // and its step are checked.
    manager->dst->start_tutorial();
    EXPECT_FALSE(manager->vtt->running());
    EXPECT_FALSE(tour->shown());
    EXPECT_TRUE(manager->dst->running());
}

TEST_F(TutorialTest, TheFirstRunFlagIsWrittenWhenTheTourReallyStarts)
{
    const std::string file = OnboardingTourTutorial::SETTINGS_FILE;
    EXPECT_TRUE(manager->is_new_installation());
    {
        LogCapture log(getLogger("manager.interactive_tutorial_manager"));
        // Started directly, a tour without steps throws; the start-up hook on the next line must
        // turn the same exception into a warning. Neither may write the flag, or the tour would
        // not be offered at the next start, when its steps might exist.
        EXPECT_THROW(manager->vtt->start_tutorial(), std::invalid_argument);
        manager->start_onboarding(); // start-up's hook: a warning, never a failure
        EXPECT_FALSE(log.at(spdlog::level::warn).empty());
        EXPECT_FALSE(loadsave::get_settings_object(file)) << "written without a tour";
        EXPECT_TRUE(manager->is_new_installation());
    }
    RecordingStep *welcome = step("onboarding_tour", 1, "welcome");
    bool written_before_shown = false;
    // The hook runs inside start_onboarding, so it reads the file at the moment the first step is
    // about to appear. Writing the flag before that means a tour broken off halfway is not offered
    // again.
    welcome->on_show = [&] {
        const auto v = loadsave::get_settings_object(file);
        written_before_shown = v && (*v)["new_installation"] == false;
    };
    manager->start_onboarding();
    EXPECT_TRUE(written_before_shown);
    EXPECT_FALSE(manager->is_new_installation());
}

TEST_F(TutorialTest, TheSettingsFileSaysWhetherThisIsANewInstallation)
{
    // A missing file and one that does not decode both count as new. A file that decodes needs a
    // truthy flag: "{}" has none and "[true]" is no object, so both give false.
    const struct {
        const char *what;
        const char *text; // nullptr: no file
        bool is_new;
    } cases[] = {
        {"no file", nullptr, true},
        {"new", R"({"new_installation": true})", true},
        {"not new", R"({"new_installation": false})", false},
        {"a truthy number", R"({"new_installation": 1})", true},
        {"no flag", "{}", false},
        {"no object", "[true]", false},
        {"does not decode", "{new_installation: tru", true},
    };
    const auto path = home.settings_folder() / OnboardingTourTutorial::SETTINGS_FILE;
    // One manager answers for every case, so the answer has to come from the file on each call and
    // not from a remembered value.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(home.settings_folder());
        std::filesystem::remove(path);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the check reads it.
        if (c.text)
            std::ofstream(path) << c.text;
        EXPECT_EQ(manager->is_new_installation(), c.is_new);
    }
    // The file that did not decode was kept aside by the store, not overwritten.
    const auto kept = loadsave::take_kept_aside_files();
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(),
                            [](const auto &k) { return k.name == OnboardingTourTutorial::SETTINGS_FILE; }));
}

// --- Overlay steps on stand-in widgets ---

class OverlayTest : public TutorialTest {
protected:
    // The manager must exist and the step types must be registered before any scene is loaded,
    // because steps in the QML register while they are being built. A window that is not exposed
    // fails here and the test body is skipped.
    void SetUp() override
    {
        TutorialTest::SetUp();
        engine = zvstyle_v3::qmltest::make_engine();
        tutorials::register_types();
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        // The scene has no owner but the test, since a parent item does not own its child. It goes
        // first, while its window, engine and manager are still alive; deleting null is fine when
        // a test already removed it.
        delete scene;
        window.reset();
        engine.reset();
        TutorialTest::TearDown();
    }
    // A stand-in screen: a target widget at (100, 100, 200 x 100) and another one elsewhere, each
    // counting presses and wheel turns; `steps` (QML) are declared on the target.
    QQuickItem *load_scene(const QByteArray &steps)
    {
        QQmlComponent component(engine.get());
        // The text comes from this string, but its URL lies in the tutorials folder. QML
        // implicitly imports a document's own directory, which is how the step types resolve
        // without an import. The path starts at the current directory, so the tests must run where
        // that folder is found.
        component.setData("import QtQuick\n"
                          "Item {\n"
                          "  anchors.fill: parent\n"
                          "  property alias target: target\n"
                          "  property int target_presses: 0\n"
                          "  property int target_wheels: 0\n"
                          "  property int other_presses: 0\n"
                          "  MouseArea { objectName: 'other'; x: 500; y: 300; width: 200; height: 200\n"
                          "    onPressed: parent.other_presses++ }\n"
                          "  MouseArea { id: target; objectName: 'target'; x: 100; y: 100; width: 200; height: 100\n"
                          "    onPressed: parent.target_presses++\n"
                          "    onWheel: (w) => parent.target_wheels++\n" +
                              steps + "\n  }\n}\n",
                          QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("tutorials/stand_in.qml"))));
        auto *item = qobject_cast<QQuickItem *>(component.create());
        EXPECT_TRUE(item) << component.errorString().toStdString();
        if (item) {
            // The root item has no parent while it is created, so its anchors have nothing to fill
            // until this call.
            item->setParentItem(window->contentItem());
            item->setSize(window->size());
        }
        // Lets pending events and layout run before a test looks at positions.
        QTest::qWait(20);
        return item;
    }
    // An unknown property also reads as 0, just like an untouched counter, so the name must match
    // one declared in the scene.
    int count(const char *name) const { return scene->property(name).toInt(); }
    // An angle delta of 120 is one notch of an ordinary wheel. sendEvent delivers before it
    // returns, so the counters can be read straight away.
    void wheel_at(QPoint p)
    {
        QWheelEvent e(p, window->mapToGlobal(p), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &e);
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *scene = nullptr;
};

TEST_F(OverlayTest, APressInsideAnInteractiveFrameReachesTheWidgetAndEveryOtherIsTaken)
{
    scene = load_scene("PortSettingsNameDeviceSetupTutorial { }");
    manager->dst->start_tutorial();
    auto *s = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step());
    ASSERT_TRUE(s && s->shown());
    ASSERT_TRUE(s->overlay());
    EXPECT_EQ(s->overlay()->parentItem(), window->contentItem()) << "the overlay lives in the main window";
    EXPECT_EQ(s->focus_area(), QRectF(100, 100, 200, 100)) << "the frame is the widget's rectangle";
    EXPECT_TRUE(s->focus_layout()->animating());

    // The target spans x 100 to 300 and y 100 to 200, so (200, 150) is strictly inside.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(count("target_presses"), 1) << "inside the frame";
    // This point lies on the other widget, so its count would rise if the overlay let the press
    // through.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_EQ(count("other_presses"), 0) << "outside the frame";
    // At x = 100 the press is on the target but not strictly inside the frame, so the overlay
    // takes it and the count stays at 1.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(100, 150));
    EXPECT_EQ(count("target_presses"), 1) << "on the frame's edge";
    wheel_at(QPoint(200, 150));
    EXPECT_EQ(count("target_wheels"), 0) << "the wheel";

    // The frame follows its widget.
    scene->property("target").value<QQuickItem *>()->setX(150);
    QTest::qWait(50);
    EXPECT_EQ(s->focus_area(), QRectF(150, 100, 200, 100));

    manager->dst->cancel_tutorial();
    EXPECT_FALSE(s->overlay());
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(600, 400));
    EXPECT_EQ(count("other_presses"), 1) << "the overlay is gone";
}

TEST_F(OverlayTest, ANonInteractiveStepTakesEveryPressAndItsNextButtonMovesOn)
{
    // The steps are declared in reverse: the help step is number 3 and the welcome page number 1,
    // so the page must still come first.
    scene = load_scene("HelpOnboardingTutorial { }  OnboardingTourTutorialsWelcomePage { }");
    manager->vtt->start_tutorial();
    ASSERT_EQ(manager->vtt->current_number(), 1.0);
    // The page covers the window.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(count("target_presses"), 0);
    manager->vtt->next_step();
    ASSERT_EQ(manager->vtt->current_number(), 3.0);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(count("target_presses"), 0) << "inside the frame of a step that only explains";

    QQuickItem *next = nullptr;
    // Hidden buttons are skipped because a step that is not on screen may have a button of the
    // same name. The lambda is held in a std::function so that it can call itself.
    std::function<void(QQuickItem *)> find = [&](QQuickItem *i) {
        if (i->objectName() == QLatin1String("tutorial_next") && i->isVisible())
            next = i;
        for (QQuickItem *c : i->childItems())
            find(c);
    };
    find(window->contentItem());
    ASSERT_TRUE(next);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, next->mapToScene(QPointF(next->width() / 2, next->height() / 2)).toPoint());
    // The button waits briefly before advancing, so the end has to be awaited. Step 3 is the last
    // one, so moving on ends the tutorial.
    EXPECT_TRUE(run_until([&] { return !manager->vtt->running(); }));
}

TEST_F(OverlayTest, AWidgetDestroyedUnderItsStepTakesTheOverlayAndEndsTheTutorial)
{
    scene = load_scene("PortSettingsNameDeviceSetupTutorial { }");
    manager->dst->start_tutorial();
    QPointer<QQuickItem> overlay = qobject_cast<RelativeLayoutInteractiveTutorialStep *>(manager->dst->current_step())->overlay();
    ASSERT_TRUE(overlay);
    // Deleting the scene also deletes the target and the step declared on it. No event loop runs
    // before the checks, so the tutorial has to end during the deletion itself.
    delete scene;
    scene = nullptr;
    EXPECT_FALSE(manager->dst->running());
    // The overlay may be deleted at once or later, but it must have left the window by now.
    EXPECT_TRUE(!overlay || !overlay->parentItem());
    const auto children = window->contentItem()->childItems();
    EXPECT_TRUE(children.isEmpty()) << "something is left over the window";
}

TEST_F(OverlayTest, AFailingActionEndsTheTutorialWithALoggedError)
{
    // Without a navigator, "open the settings" cannot be done.
    scene = load_scene("SettingsButtonDeviceSetupTutorial { }  PortSettingsNameDeviceSetupTutorial { }");
    LogCapture log(getLogger("manager.interactive_tutorial_manager"));
    manager->dst->start_tutorial();
    // The second step has a higher number and would be shown next if the action worked, so the
    // tutorial can end here through the failure but not by running out of steps.
    ASSERT_EQ(manager->dst->current_number(), 2.0);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(count("target_presses"), 0) << "an action step does what the press would, once";
    ASSERT_TRUE(run_until([&] { return !manager->dst->running(); }));
    const auto errors = log.at(spdlog::level::err);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("navigator"), std::string::npos) << errors.front();
}

// The network hints come before every later step for UDP and TCP, and not at all for a serial port.
TEST_F(OverlayTest, ANetworkMethodInsertsTheAddressAndPortStepsBeforeLaterOnes)
{
    scene = load_scene("PortSettingsMethodDeviceSetupTutorial { id: method; ip_box: ip; port_box: port }\n"
                       "    Item { id: ip; x: 0; y: 120; width: 100; height: 20 }\n"
                       "    Item { id: port; x: 0; y: 150; width: 100; height: 20 }\n"
                       "    DeviceButtonDeviceSetupTutorial { }");
    // Serial comes between the two network methods, so hints left over from UDP would show up in
    // its order.
    for (const QString method : {QStringLiteral("UDP"), QStringLiteral("Serial"), QStringLiteral("TCP")}) {
        SCOPED_TRACE(method.toStdString());
        manager->dst->start_tutorial();
        ASSERT_EQ(manager->dst->current_number(), 7.0);
        QObject *method_step = manager->dst->current_step();
        // The handler is called by name, with the QVariant that QML uses for untyped parameters,
        // as if the operator had chosen the method.
        QMetaObject::invokeMethod(method_step, "method_changed", Q_ARG(QVariant, method));
        std::vector<double> order;
        for (int guard = 0; manager->dst->running() && guard < 10; ++guard) {
            // The number is noted before advancing, so for UDP the list grows as 7, 61, 62, 70,
            // and for Serial as 7, 70.
            order.push_back(*manager->dst->current_number());
            manager->dst->next_step();
            QTest::qWait(5);
        }
        const std::vector<double> network{7, 61, 62, 70};
        const std::vector<double> serial{7, 70};
        EXPECT_EQ(order, method == QLatin1String("Serial") ? serial : network);
        // The hints went with the port step.
        EXPECT_FALSE(manager->dst->tutorial_steps().contains(61));
        EXPECT_FALSE(manager->dst->tutorial_steps().contains(62));
    }
}

} // namespace
