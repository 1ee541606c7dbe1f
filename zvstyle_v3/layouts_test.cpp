// The kit's layout files, loaded as the program loads them (from build/zvstyle_v3).
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"
#include "zvstyle_v3/zvtabbedpanel.h"
#include "zvstyle_v3/zvtabpanel.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>

using namespace zvstyle_v3;

namespace {

// A relative path, so the tests must be started in the folder that contains zvstyle_v3.
const QString kit_folder = QStringLiteral("zvstyle_v3");

QString join(const QStringList &lines)
{
    return lines.join(u'\n');
}

// Gives each test its own QML engine and a shown window of 800 by 600, so that no item, hover or
// checked state carries over from one test to the next. Tests build items with make, send input at
// window coordinates, call settle, and then read properties or a picture of the window.
class LayoutsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine = qmltest::make_engine();
        window = std::make_unique<QQuickWindow>();
        window->resize(800, 600);
        window->show();
        // Pictures and simulated pointer input need a window that is really on screen. A fatal
        // failure here makes googletest skip the test body.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Makes an object from QML text, as a child of the window's content.
    QQuickItem *make(const QByteArray &qml)
    {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport zvstyle_v3\n" + qml, QUrl(QStringLiteral("inline.qml")));
        QObject *object = component.create();
        // A function that returns a value cannot use ASSERT, so a failed load is noted here and
        // the caller gets null; callers check the result before using it.
        EXPECT_TRUE(object) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(object);
        if (item) {
            // The two parents do different work: the QObject parent owns the item and deletes it
            // with the window, the visual parent places it in the scene so that it is drawn and
            // gets input.
            item->setParent(window->contentItem());
            item->setParentItem(window->contentItem());
        }
        return item;
    }

    void settle()
    {
        // Handling one event can post further ones, so a single pass may stop halfway. The passes
        // do not wait for time to go by; a step that needs a rendered frame waits with
        // QTest::qWait instead.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    // Declared before the window and therefore destroyed after it: the items owned by the window
    // go while the engine that runs their bindings is still alive.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
};

}  // namespace

TEST_F(LayoutsTest, EveryLayoutFileLoadsWithoutWarnings)
{
    const QStringList folders{kit_folder, kit_folder + QStringLiteral("/style")};
    int loaded = 0;
    for (const QString &folder : folders) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
        // With a wrong working directory the list would be empty and the loop below would pass
        // without testing anything.
        ASSERT_FALSE(files.isEmpty()) << folder.toStdString();
        for (const QString &file : files) {
            // A fresh recorder for each file, so that a warning is charged to the file that caused
            // it.
            qmltest::WarningRecorder recorder;
            QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(folder).absoluteFilePath(file)));
            // A local file is compiled at once, so a component that is not ready here has an error
            // and is not just still loading.
            ASSERT_TRUE(component.isReady()) << file.toStdString() << ": " << component.errorString().toStdString();
            QVariantMap initial;
            // This label is given an owner at creation, and the window's content item stands in
            // for a widget. Initial properties are set before creation completes, so the label's
            // bindings do not first run without an owner.
            if (file == u"PopOutLabel.qml")
                initial.insert(QStringLiteral("owner"), QVariant::fromValue(window->contentItem()));
            std::unique_ptr<QObject> object(component.createWithInitialProperties(initial));
            ASSERT_TRUE(object) << file.toStdString() << ": " << component.errorString().toStdString();
            if (auto *item = qobject_cast<QQuickItem *>(object.get()))
                item->setParentItem(window->contentItem());
            settle();
            // Destroyed while the recorder is still listening, so warnings from bindings that
            // break during teardown count against this file too.
            object.reset();
            settle();
            EXPECT_TRUE(recorder.warnings().isEmpty()) << file.toStdString() << ":\n" << join(recorder.warnings()).toStdString();
            ++loaded;
        }
    }
    EXPECT_GT(loaded, 0);
}

// Checks the qmldir of both folders against the files on disk. The loading test cannot notice a
// missing entry, because it opens files by path, whereas a type used by name through its module
// has to be listed.
TEST_F(LayoutsTest, EveryLayoutFileIsInItsModule)
{
    for (const QString &folder : {kit_folder, kit_folder + QStringLiteral("/style")}) {
        QFile qmldir(folder + QStringLiteral("/qmldir"));
        ASSERT_TRUE(qmldir.open(QIODevice::ReadOnly)) << folder.toStdString();
        const QString listed = QString::fromUtf8(qmldir.readAll());
        for (const QString &file : QDir(folder).entryList({QStringLiteral("*.qml")}, QDir::Files)) {
            // For Foo.qml this accepts the lines "Foo 1.0 Foo.qml" and "internal Foo 1.0 Foo.qml".
            // The multiline option lets ^ and $ match at each line of the file instead of just at
            // its two ends.
            const QRegularExpression line(QStringLiteral("^(internal )?%1 .*%2$").arg(QFileInfo(file).baseName(), file),
                                          QRegularExpression::MultilineOption);
            EXPECT_TRUE(line.match(listed).hasMatch()) << file.toStdString() << " is not in " << folder.toStdString() << "/qmldir";
        }
    }
}

TEST_F(LayoutsTest, EveryPlainPushButtonIsTheHoverAwareButton)
{
    // Started before the buttons are made, so that warnings from building them are caught as well.
    qmltest::WarningRecorder recorder;
    QQuickItem *enabled = make("Button { x: 10; y: 10; width: 100; height: 30; text: \"Save\" }");
    QQuickItem *disabled = make("Button { x: 10; y: 60; width: 100; height: 30; text: \"Off\"; enabled: false }");
    ASSERT_TRUE(enabled && disabled);
    const QColor light_blue_gray = colors::LIGHT_BLUE_GRAY, orange = colors::ORANGE;
    EXPECT_EQ(enabled->property("hover_color").value<QColor>(), light_blue_gray);

    // The enabled button covers y 10 to 40 and the disabled one y 60 to 90, so y 25 and y 75 are
    // their middles.
    QTest::mouseMove(window.get(), {50, 25});
    settle();
    EXPECT_TRUE(enabled->property("hovered").toBool());
    EXPECT_EQ(enabled->property("hover_color").value<QColor>(), orange);

    // One move tests two things: the enabled button must return to its resting colour when the
    // pointer leaves, and the disabled one must keep that colour although the pointer is now over
    // it.
    QTest::mouseMove(window.get(), {50, 75});
    settle();
    EXPECT_EQ(enabled->property("hover_color").value<QColor>(), light_blue_gray);
    EXPECT_EQ(disabled->property("hover_color").value<QColor>(), light_blue_gray) << "disabled, pointer inside";

    QTest::mouseMove(window.get(), {400, 400});
    settle();
    EXPECT_EQ(disabled->property("hover_color").value<QColor>(), light_blue_gray) << "disabled, pointer outside";
    EXPECT_TRUE(recorder.warnings().isEmpty()) << join(recorder.warnings()).toStdString();
}

// Whatever state a push button is in (hovered, pressed under the pointer, checked, checked and
// hovered, checked and pressed), its caption and its outline stand out from its fill: a pressed or checked button under
// the pointer was once a blank block, caption and outline in the fill's own colour.
TEST_F(LayoutsTest, APushButtonShowsItsCaptionAndOutlineInEveryState)
{
    QQuickItem *button = make("Button { x: 40; y: 40; width: 160; height: 40; text: \"Preset 1\"; checkable: true }");
    ASSERT_TRUE(button);
    // The button covers x 40 to 200 and y 40 to 80: the first point is its centre, the second is
    // well clear of it.
    const QPoint inside(120, 60), outside(600, 500);
    // The sum of the differences in red, green and blue, from 0 for equal colours to 765 for black
    // against white. The checks below ask for more than 150, so two greys 50 levels apart, which
    // give exactly 150, would not pass.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    const struct {
        const char *state;
        bool hovered;
        bool pressed;
        bool checked;
    } cases[] = {
        {"normal", false, false, false},       {"hovered", true, false, false},
        {"pressed", true, true, false},        {"checked", false, false, true},
        {"checked and hovered", true, false, true}, {"checked and pressed", true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        // Set in each case, also to false, because one button goes through all the cases in turn.
        button->setProperty("checked", c.checked);
        QTest::mouseMove(window.get(), c.hovered ? inside : outside);
        if (c.pressed)
            QTest::mousePress(window.get(), Qt::LeftButton, {}, inside);
        settle();
        // Taken while the mouse button is still held. The release that follows would end the
        // pressed look, so the checks below read this picture and not the live window.
        const QImage shot = window->grabWindow();
        if (c.pressed) {
            // Let go outside the button, so that the press does not toggle it.
            QTest::mouseMove(window.get(), outside);
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, outside);
            settle();
        }
        // The picture is in device pixels while the test thinks in window units: at a ratio of 2,
        // the point (48, 46) is read from pixel (96, 92).
        const qreal ratio = shot.devicePixelRatio();
        const auto at = [&](int x, int y) { return shot.pixelColor(QPointF(QPointF(x, y) * ratio).toPoint()); };
        // The fill, between the outline and the caption.
        const QColor fill = at(48, 46);
        // Samples 80 by 20 points in the middle of the button, 1600 in all. More than 20 that
        // differ from the fill show that a caption is there, without tying the test to the shapes
        // of the letters.
        int caption = 0;
        for (int y = 50; y < 70; ++y)
            for (int x = 80; x < 160; ++x)
                caption += distance(at(x, y), fill) > 150 ? 1 : 0;
        EXPECT_GT(caption, 20) << "caption pixels apart from the fill " << fill.name().toStdString();
        // x 40 is the button's left edge and y 60 its half height, away from the corners.
        EXPECT_GT(distance(at(40, 60), fill), 150) << "the outline on the left edge";
    }
}

// A scroll area is as large as its content up to its room; beyond that it scrolls with the wheel,
// and presses still reach the buttons in it. Content that shrinks back leaves no scroll past its
// end and no empty box.
TEST_F(LayoutsTest, AScrollAreaShowsItsContentUpToItsRoomAndScrollsTheRest)
{
    qmltest::WarningRecorder recorder;
    QQuickItem *area = make("ZVScrollArea { id: scroller; x: 10; y: 10; max_width: 300; max_height: 200\n"
                            "    property int clicks: 0\n"
                            "    Column { Button { objectName: 'top'; width: 150; height: 40; text: 'Top'; onClicked: scroller.clicks++ }\n"
                            "             Rectangle { objectName: 'filler'; width: 150; height: 500; color: 'gray' }\n"
                            "             Button { objectName: 'bottom'; width: 150; height: 40; text: 'Bottom' } } }");
    ASSERT_TRUE(area);
    settle();
    // The content is 40 + 500 + 40 = 580 high, so the area stops at max_height. The buttons are
    // 150 wide, within max_width, so it must not scroll sideways.
    EXPECT_EQ(area->height(), 200);
    EXPECT_TRUE(area->property("scrolls_vertically").toBool());
    EXPECT_FALSE(area->property("scrolls_horizontally").toBool());
    EXPECT_LE(area->width(), 300);
    auto *flick = area->property("flickable").value<QQuickItem *>();
    ASSERT_TRUE(flick);

    // The area starts at (10, 10) and the top button is 40 high, so (60, 30) falls on that button
    // as long as nothing is scrolled. The click therefore has to come before the wheel event.
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, {60, 30});
    EXPECT_EQ(area->property("clicks").toInt(), 1) << "a press goes through to the button";

    // Twenty wheel notches of 120 units in one event, to push past the end of the content. With a
    // flickable 200 high the end lies at 580 - 200 = 380, and contentY must stop there.
    QWheelEvent down(QPointF(60, 100), QPointF(60, 100), {}, QPoint(0, -120 * 20), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window.get(), &down);
    settle();
    EXPECT_DOUBLE_EQ(flick->property("contentY").toDouble(), 580 - flick->height()) << "scrolled to the end, no further";

    // The content shrinks: the area shrinks with it and keeps no scroll.
    QQuickItem *filler = area->findChild<QQuickItem *>(QStringLiteral("filler"));
    ASSERT_TRUE(filler);
    // The content is now 40 + 50 + 40 = 130 high and fits into the room of 200. The area was
    // scrolled to its old end, so contentY has to come back to 0 by itself or the buttons would
    // stay out of view.
    filler->setHeight(50);
    QTest::qWait(100); // the column lays itself out again when the window polishes
    EXPECT_EQ(area->height(), 130);
    EXPECT_FALSE(area->property("scrolls_vertically").toBool());
    EXPECT_EQ(flick->property("contentY").toDouble(), 0);
    EXPECT_TRUE(recorder.warnings().isEmpty()) << join(recorder.warnings()).toStdString();
}

TEST_F(LayoutsTest, PopOutLabelsGoWithTheirWidget)
{
    qmltest::WarningRecorder recorder;
    const QByteArray widgets[] = {
        "ExpandableLabel { x: 10; y: 10; width: 40; height: 20; text: \"a rather long name of a connection\" }",
        "ExpandedLabelButton { x: 10; y: 10; width: 40; height: 20; text: \"a rather long caption\" }",
        "HoverDisplayButton { x: 10; y: 10; width: 40; height: 20; text: \"?\"; expanded_text: \"What this does\" }",
        "SquareIconToggleButtonWithText { x: 10; y: 10; width: 50; text: \"Manipulator 0 on port 4\"; expanded_text: text }",
    };
    for (const QByteArray &qml : widgets) {
        // The round before leaves the pointer at (20, 20), which is inside the next widget;
        // without this move it could be hovered from the start and the check for a hidden label
        // would fail.
        QTest::mouseMove(window.get(), {400, 400});
        QQuickItem *widget = make(qml);
        ASSERT_TRUE(widget);
        settle();
        // A QPointer turns null when its object is destroyed, which is how the check after the
        // widget's deletion can tell that the label is gone without touching freed memory.
        QPointer<QQuickItem> pop = widget->property("pop_out").value<QQuickItem *>();
        ASSERT_TRUE(pop) << qml.constData();
        EXPECT_NE(pop->parentItem(), nullptr) << "on the window's overlay: " << qml.constData();
        EXPECT_FALSE(pop->isVisible()) << qml.constData();

        QTest::mouseMove(window.get(), {20, 20});
        settle();
        EXPECT_TRUE(pop->isVisible()) << "shown while hovered: " << qml.constData();
        // Widgets without a pressed() signal skip the click part and are tested for hovering
        // alone.
        if (widget->metaObject()->indexOfSignal("pressed()") >= 0) {
            // A click puts it away while the pointer rests on the widget; it comes back on the
            // next visit.
            QTest::mouseClick(window.get(), Qt::LeftButton, {}, {20, 20});
            settle();
            EXPECT_FALSE(pop->isVisible()) << "put away by a click: " << qml.constData();
            QTest::mouseMove(window.get(), {400, 400});
            settle();
            QTest::mouseMove(window.get(), {20, 20});
            settle();
            EXPECT_TRUE(pop->isVisible()) << "shown again on the next visit: " << qml.constData();
        }
        QTest::mouseMove(window.get(), {400, 400});
        settle();
        EXPECT_FALSE(pop->isVisible()) << "hidden when the pointer leaves: " << qml.constData();

        // Deleting the item also takes it out of its parent's list of children, so the window does
        // not delete it a second time.
        delete widget;
        settle();
        EXPECT_FALSE(pop) << "removed with its widget: " << qml.constData();
        QTest::mouseMove(window.get(), {20, 20});  // nothing left to call back into
        settle();
    }
    EXPECT_TRUE(recorder.warnings().isEmpty()) << join(recorder.warnings()).toStdString();
}

// Typed text goes through update_from_input, and both the value and the text shown afterwards are
// checked, since the two may differ: the value keeps its fraction while the field shows a whole
// number.
TEST_F(LayoutsTest, SliderInputIsClampedOrIgnored)
{
    QQuickItem *slider = make("SliderWithTextInput { width: 300; text: \"Speed\"; value: 50 }");
    ASSERT_TRUE(slider);
    QObject *input = slider->property("text_input").value<QObject *>();
    ASSERT_TRUE(input);
    struct Case {
        const char *typed;
        double value;
        const char *shown;
    };
    // The order matters, because ignored input leaves the value of the case before it. 250 is
    // clamped to 100 and "abc" keeps that 100; -5 is clamped to 0; 42.6 is stored as it is and
    // shown as 43, and the empty text keeps both; 1e1 is read as 10.
    const Case cases[] = {
        {"250", 100, "100"}, {"abc", 100, "100"}, {"-5", 0, "0"}, {"42.6", 42.6, "43"}, {"", 42.6, "43"}, {"1e1", 10, "10"},
    };
    for (const Case &c : cases) {
        // A QML function with untyped parameters takes them as QVariant, so the argument must be
        // passed as one for the call to find it.
        QMetaObject::invokeMethod(slider, "update_from_input", Q_ARG(QVariant, QString::fromUtf8(c.typed)));
        EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), c.value) << c.typed;
        EXPECT_EQ(input->property("text").toString(), QString::fromUtf8(c.shown)) << c.typed;
    }
    EXPECT_GE(input->property("width").toDouble(), ZVStyle().scaled(35));
}

TEST_F(LayoutsTest, FlashingAndLedButtonsFollowTheirState)
{
    QQuickItem *flashing = make("FlashingButton { text: \"Save\" }");
    ASSERT_TRUE(flashing);
    const QColor low = colors::HR_NAVY_OPAQUE;
    EXPECT_EQ(flashing->property("animated_color").value<QColor>(), low);
    // No events are processed between these calls, so the running flag has to change within start
    // and stop themselves, and the resting colour must be back by the time stop returns.
    QMetaObject::invokeMethod(flashing, "start_animation");
    EXPECT_TRUE(flashing->property("animation_running").toBool());
    QMetaObject::invokeMethod(flashing, "stop_animation");
    EXPECT_FALSE(flashing->property("animation_running").toBool());
    EXPECT_EQ(flashing->property("animated_color").value<QColor>(), low);

    QQuickItem *led = make("LedButton { text: \"Light\" }");
    ASSERT_TRUE(led);
    const QColor on = colors::ORANGE, off = colors::WHITE;
    EXPECT_EQ(led->property("led_color").value<QColor>(), off);
    led->setProperty("led_status", "on");
    EXPECT_EQ(led->property("led_color").value<QColor>(), on);
    // Goes from flashing straight to off, so that a flash still under way must not leave the light
    // in its lit colour.
    led->setProperty("led_status", "flash_slow");
    led->setProperty("led_status", "off");
    EXPECT_EQ(led->property("led_color").value<QColor>(), off);
}

// Items written inside the menu in QML must end up in its widget_list, in the order declared, and
// be moved into its scrolling box. Checking one must then show its panel in the separate area that
// widget_area points to.
TEST_F(LayoutsTest, DeclaredMenuItemsJoinTheirListAndShowTheirPanels)
{
    qmltest::WarningRecorder recorder;
    QQuickItem *root = make(R"(
        Item {
            width: 600; height: 400
            property alias menu: menu
            property alias area: area
            ZVTabPanelWithArrow {
                id: menu
                widget_area: area
                ZVIconTabItem { objectName: "gamepad"; text: "Gamepad"; target_widget_class: Component { Rectangle { objectName: "gamepad panel"; width: 50; height: 50 } } }
                ZVIconTabItem { objectName: "keyboard"; text: "Keyboard"; target_widget_class: Component { Rectangle { objectName: "keyboard panel"; width: 50; height: 50 } } }
            }
            Column { id: area; x: 200 }
        })");
    ASSERT_TRUE(root);
    settle();
    auto *menu = qobject_cast<ZVTabPanel *>(root->property("menu").value<QObject *>());
    auto *area = root->property("area").value<QQuickItem *>();
    ASSERT_TRUE(menu && area);
    // Fatal on a wrong count, because at(0) and at(1) below must not read past the end of the
    // list.
    ASSERT_EQ(menu->widget_list().size(), 2);
    ZVIconTabItem *gamepad = menu->widget_list().at(0), *keyboard = menu->widget_list().at(1);
    EXPECT_EQ(gamepad->objectName(), QStringLiteral("gamepad"));
    EXPECT_EQ(gamepad->parentItem(), menu->scrolling_layout_box());
    EXPECT_EQ(keyboard->parentItem(), menu->scrolling_layout_box());

    // Both are checked before events run, so the second choice has to undo the first: the gamepad
    // item is unchecked and the area holds one panel, the keyboard's, not both.
    gamepad->set_checked(true);
    keyboard->set_checked(true);
    settle();
    EXPECT_FALSE(gamepad->is_checked());
    ASSERT_EQ(area->childItems().size(), 1);
    EXPECT_EQ(area->childItems().at(0)->objectName(), QStringLiteral("keyboard panel"));
    EXPECT_TRUE(menu->property("sliding_arrow").value<QQuickItem *>()->isVisible());
    EXPECT_TRUE(recorder.warnings().isEmpty()) << join(recorder.warnings()).toStdString();
}

// The pages are declared with just a text and some content; the panel has to make a tab for each,
// select the first without being told, and keep only the selected page in its content layout.
TEST_F(LayoutsTest, DeclaredPagesGetTabsFromTheLayoutFile)
{
    qmltest::WarningRecorder recorder;
    QQuickItem *panel = make(R"(
        ZVTabbedPanel {
            width: 400; height: 300
            ZVTabbedPanelItem { text: "General"; Label { text: "one" } }
            ZVTabbedPanelItem { text: "Limits"; Label { text: "two" } }
        })");
    auto *tabbed = qobject_cast<ZVTabbedPanel *>(panel);
    ASSERT_TRUE(tabbed);
    settle();
    ASSERT_EQ(tabbed->tabs().size(), 2);
    EXPECT_EQ(tabbed->tab_strings(), (QStringList{"General", "Limits"}));
    EXPECT_TRUE(tabbed->tabs().at(0)->property("selected").toBool()) << "tabs come from ZVTab.qml";
    ASSERT_EQ(tabbed->content_layout()->childItems().size(), 1);
    // There is no settle before the next check, so the page must be swapped within this call.
    tabbed->set_selected_index(1);
    EXPECT_EQ(qobject_cast<ZVTabbedPanelItem *>(tabbed->content_layout()->childItems().at(0))->text(), QStringLiteral("Limits"));
    EXPECT_TRUE(recorder.warnings().isEmpty()) << join(recorder.warnings()).toStdString();
}

TEST_F(LayoutsTest, CaptionedTogglesOfAGroupAreNeverDownTogether)
{
    QQuickItem *row = make(R"(
        Row {
            property alias a: a
            property alias b: b
            SquareIconToggleButtonWithText { id: a; text: "A"; group: "test" }
            SquareIconToggleButtonWithText { id: b; text: "B"; group: "test" }
        })");
    ASSERT_TRUE(row);
    QObject *a = row->property("a").value<QObject *>(), *b = row->property("b").value<QObject *>();
    // Set as properties and not by clicks, so the rule has to hold for changes made by the program
    // as well. Checking b must release a at once, since no events are processed before the checks.
    a->setProperty("checked", true);
    b->setProperty("checked", true);
    EXPECT_FALSE(a->property("checked").toBool());
    EXPECT_TRUE(b->property("checked").toBool());
}
