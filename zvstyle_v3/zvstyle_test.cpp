/*
 * Checks the scale factor, sizes, palette and markup against tables of expected results, then
 * loads a small inline layout to confirm that QML reads the same values as C++. The scale and size
 * tables pass their inputs in directly, so the Windows rules can be tested on another platform.
 * The tests that read DPI_SCALING() or sizes() see the one factor fixed for this process.
 */
#include "zvstyle_v3/zvstyle.h"

#include "testing/qmltesting.h"

#include <QQmlComponent>
#include <gtest/gtest.h>
#include <memory>

using namespace zvstyle_v3;

TEST(DpiScaling, FollowsTheScreenOnWindowsOnly)
{
    struct Case {
        const char *what;
        DpiProbe probe;
        double expected;
    };
    // Probe values follow the field order: the two flags, the application's factor, then the
    // heights before and after. The first two rows share their numbers so that the flags alone
    // decide; the heights by themselves would give 1.25. In the 700 row the plain ratio would be
    // 1.43, which shows that the 720 rule is used instead.
    const Case cases[] = {
        {"not on Windows", {false, false, 1.5, 1080, 1350}, 1.0},
        {"application running", {true, true, 1.5, 1080, 1350}, 1.5},
        {"small screen: quarter steps of 720", {true, false, 1.0, 600, 900}, 1.25},
        {"small screen rounds down", {true, false, 1.0, 700, 1000}, 1.25},
        {"ratio rounded to 2 decimals", {true, false, 1.0, 1080, 1350}, 1.25},
        {"ratio 1440 / 1080", {true, false, 1.0, 1080, 1440}, 1.33},
        {"no change", {true, false, 1.0, 1080, 1080}, 1.0},
        {"no screen to measure", {true, false, 1.0, 0, 0}, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(compute_dpi_scaling(c.probe), c.expected) << c.what;
}

TEST(DpiScaling, IsOneOnThisDesktop)
{
#ifndef Q_OS_WIN
    // Off Windows the probe keeps on_windows false, which gives 1.0 whatever the screen.
    EXPECT_DOUBLE_EQ(DPI_SCALING(), 1.0);
#endif
}

TEST(Sizes, AreScaledAndTruncated)
{
    struct Case {
        const char *name;
        // A pointer to member lets one row name a field and the loop read it from all three
        // tables.
        int Sizes::*field;
        int at_1, at_1_25, at_1_5;
    };
    // Several rows would fail if sizes were rounded: TRIANGLE_HEIGHT at 1.5 is 19.5 and must give
    // 19. TABBED_PANEL_WIDTH at 1.5 is 75 + 9 + 2 * 22 + 37 / 2.0, or 146.5, and must give 146.
    const Case cases[] = {
        {"FONT_SIZE_P", &Sizes::FONT_SIZE_P, 14, 17, 21},
        {"FONT_SIZE_H1", &Sizes::FONT_SIZE_H1, 25, 31, 37},
        {"FONT_SIZE_SUB", &Sizes::FONT_SIZE_SUB, 8, 10, 12},
        {"LINE_HEIGHT", &Sizes::LINE_HEIGHT, 25, 31, 37},
        {"PANEL_WIDTH", &Sizes::PANEL_WIDTH, 105, 131, 157},
        {"PANEL_HEIGHT", &Sizes::PANEL_HEIGHT, 52, 65, 78},
        {"ICON_SIZE", &Sizes::ICON_SIZE, 50, 62, 75},
        {"BORDER_WIDTH", &Sizes::BORDER_WIDTH, 1, 1, 1},
        {"TRIANGLE_HEIGHT", &Sizes::TRIANGLE_HEIGHT, 13, 16, 19},
        {"PANEL_BORDER", &Sizes::PANEL_BORDER, 15, 18, 22},
        {"PANEL_SEPARATOR", &Sizes::PANEL_SEPARATOR, 6, 7, 9},
        {"INDICATOR_BORDER_WIDTH", &Sizes::INDICATOR_BORDER_WIDTH, 2, 2, 3},
        // Derived sizes work on the scaled values.
        {"SCROLLVIEW_BAR_WIDTH", &Sizes::SCROLLVIEW_BAR_WIDTH, 5, 6, 8},
        {"SCROLLVIEW_BAR_PADDING", &Sizes::SCROLLVIEW_BAR_PADDING, 5, 6, 7},
        {"HUD_ICON_BUTTON_BOX_WIDTH", &Sizes::HUD_ICON_BUTTON_BOX_WIDTH, 80, 98, 119},
        {"TABBED_PANEL_WITH_ARROW_WIDTH", &Sizes::TABBED_PANEL_WITH_ARROW_WIDTH, 114, 139, 169},
        {"TABBED_PANEL_WIDTH", &Sizes::TABBED_PANEL_WIDTH, 98, 120, 146},
        {"HUD_SECTION_0_WIDTH", &Sizes::HUD_SECTION_0_WIDTH, 65, 80, 97},
        {"HUD_SECTION_1_WIDTH", &Sizes::HUD_SECTION_1_WIDTH, 90, 111, 134},
        {"HUD_SECTION_3_WIDTH", &Sizes::HUD_SECTION_3_WIDTH, 222, 276, 332},
        {"MENU_PANEL_HEIGHT_SMALL", &Sizes::MENU_PANEL_HEIGHT_SMALL, 208, 260, 312},
    };
    // These three factors are exact in binary, so no product can land just below a whole number
    // and lose one when truncated.
    const Sizes one = sizes_for(1.0), five_quarters = sizes_for(1.25), three_halves = sizes_for(1.5);
    for (const Case &c : cases) {
        EXPECT_EQ(one.*c.field, c.at_1) << c.name;
        EXPECT_EQ(five_quarters.*c.field, c.at_1_25) << c.name;
        EXPECT_EQ(three_halves.*c.field, c.at_1_5) << c.name;
    }
}

TEST(Colors, HoldTheirExactValues)
{
    using namespace colors;
    EXPECT_EQ(ORANGE.rgba(), qRgba(226, 77, 48, 255));
    EXPECT_EQ(LIGHT_BLUE_GRAY.rgba(), qRgba(143, 153, 165, 255));
    EXPECT_EQ(HR_NAVY_90, QColor::fromRgbF(9 / 255.0, 31 / 255.0, 57 / 255.0, 0.9));
    EXPECT_EQ(BUTTON_GRAY, HR_NAVY_OPAQUE);
    // rgb() leaves out the alpha, so the translucent colour can be compared with the solid one;
    // its alpha is checked separately.
    EXPECT_EQ(OPAQUE_GRAY.rgb(), GRAY_BG.rgb());
    // QColor stores channels as 16-bit integers, so 0.7 comes back only approximately.
    EXPECT_NEAR(OPAQUE_GRAY.alphaF(), 0.7, 1e-4);
    EXPECT_EQ(TRANSPARENT.alpha(), 0);
    EXPECT_EQ(FONT_COLOR_LABEL, LITE_TEXT_GRAY);
    EXPECT_EQ(BEIGE, WHITE);
    const QList<QColor> axes = AXIS_DEVICE_COLORS();
    // List equality checks the order as well, which decides the colour each device gets.
    const QList<QColor> expected{AXIS_GREEN, AXIS_RED, AXIS_BLUE, AXIS_YELLOW, AXIS_PURPLE, AXIS_INDIGO, AXIS_ORANGE};
    EXPECT_EQ(axes, expected);
}

TEST(ZVStyleSingleton, GivesLayoutFilesTheSameTable)
{
    auto engine = qmltest::make_engine();
    qmltest::WarningRecorder recorder;
    QQmlComponent component(engine.get());
    component.setData(R"(
        import QtQuick
        import zvstyle_v3
        QtObject {
            property color orange: ZVStyle.ORANGE
            property int icon: ZVStyle.ICON_SIZE
            property real dpi: ZVStyle.DPI_SCALING
            property color third_axis: ZVStyle.AXIS_DEVICE_COLORS[2]
            property string font: ZVStyle.DEFAULT_FONT
            property int scaled: ZVStyle.scaled(80)
        })", QUrl(QStringLiteral("inline.qml")));
    // The caller owns what create() returns. Declared after the engine, the object is destroyed
    // before it.
    std::unique_ptr<QObject> object(component.create());
    // Must stop the test on failure, since the lines below dereference the object.
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("orange").value<QColor>(), colors::ORANGE);
    // Compared with the C++ table rather than a fixed number, because the scale depends on the
    // machine.
    EXPECT_EQ(object->property("icon").toInt(), sizes().ICON_SIZE);
    EXPECT_DOUBLE_EQ(object->property("dpi").toDouble(), DPI_SCALING());
    EXPECT_EQ(object->property("third_axis").value<QColor>(), colors::AXIS_BLUE);
    EXPECT_EQ(object->property("font").toString(), QStringLiteral("Roboto"));
    EXPECT_EQ(object->property("scaled").toInt(), int(80 * DPI_SCALING()));
    // A binding that fails in QML may only log a warning and leave a default value, so the log is
    // checked too.
    EXPECT_TRUE(recorder.warnings().isEmpty()) << recorder.warnings().join('\n').toStdString();
}

TEST(Markup, BecomesRichTextAndEverythingElseIsEscaped)
{
    const auto inner = [](const QString &markup) {
        const QString rich = markup_to_rich_text(markup);
        const QString head = QStringLiteral("<span style=\"white-space:pre-wrap\">");
        // An EXPECT is needed here because ASSERT macros return without a value, which this lambda
        // cannot do.
        EXPECT_TRUE(rich.startsWith(head) && rich.endsWith(QStringLiteral("</span>")));
        // Strips the outer span so the rows below list only the inner text; 7 is the length of the
        // closing tag.
        return rich.mid(head.size(), rich.size() - head.size() - 7).toStdString();
    };
    struct Case {
        const char *markup;
        const char *rich;
    };
    // The odd rows fix what happens to input that is not a tag. In [color=red] the value is not
    // hex, so the opening tag stays as text while its closing tag still becomes </font>. A lone
    // bracket at the end is copied, and a bare ampersand is escaped while &amp; is not escaped
    // twice.
    const Case cases[] = {
        {"plain", "plain"},
        {"[b]>[/b] ", "<b>&gt;</b> "},
        {"[color=ff0000]Error[/color]", "<font color=\"#ff0000\">Error</font>"},
        {"[color=#ffa500]warn[/color]", "<font color=\"#ffa500\">warn</font>"},
        {"[size=20]big[/size]", "<span style=\"font-size:20px\">big</span>"},
        {"[i]a[/i][u]b[/u][s]c[/s]", "<i>a</i><u>b</u><s>c</s>"},
        {"&bl;b&br; &amp; <tag> & x", "[b] &amp; &lt;tag&gt; &amp; x"},
        {"[color=red]x[/color]", "[color=red]x</font>"},
        {"[size=abc]x", "[size=abc]x"},
        {"[unknown]x[", "[unknown]x["},
        {"line 1\nline 2", "line 1\nline 2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inner(QString::fromUtf8(c.markup)), c.rich) << c.markup;
}
