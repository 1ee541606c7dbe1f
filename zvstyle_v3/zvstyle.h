// The station's palette, size table and screen scale factor, shared by every layout file.
#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace zvstyle_v3 {

// What the scale factor is computed from. On Windows the screen height is read before and
// after the process declares itself DPI aware; elsewhere the desktop scales for us.
struct DpiProbe {
    bool on_windows = false;
    bool application_running = false;
    double application_dpi_scaling = 1.0;
    int height_before = 0;  // screen height before becoming DPI aware
    int height_after = 0;   // screen height after
};

double compute_dpi_scaling(const DpiProbe &probe);

// Measures the probe on this machine (Windows: switches the process to DPI aware).
DpiProbe probe_this_machine();

// The scale factor of this run, computed once on first use.
double DPI_SCALING();

// Every named size, already scaled: int(n * dpi).
struct Sizes {
    int FONT_SIZE_P, FONT_SIZE_H1, FONT_SIZE_H2, FONT_SIZE_SUB, FONT_SIZE_ICON, FONT_SIZE_HELP;
    int LINE_HEIGHT, SMALL_LINE_HEIGHT, PANEL_WIDTH, PANEL_HEIGHT, PANEL_RADIUS, BUTTON_RADIUS;
    int ROUND_BUTTON_SIZE, ICON_SIZE, ICON_IMAGE_SIZE, ICON_BUTTON_RADIUS;
    int BORDER_WIDTH, TRACK_SIZE, SWITCH_TRACK_SIZE, SLIDER_TRACK_SIZE, TEXT_BORDER_PADDING;
    int ELLIPSE_DOT_SIZE, ELLIPSE_DOT_OFFSET, TRIANGLE_WIDTH, TRIANGLE_HEIGHT, PANEL_BORDER;
    int INTER_V_LINE_BORDER, SECTION_V_BORDER, INTER_H_LINE_BORDER, PANEL_SEPARATOR;
    int SWITCH_BUTTON_SIZE, INDICATOR_BORDER_WIDTH;
    // Derived from the ones above.
    int SCROLLVIEW_BAR_WIDTH, SCROLLVIEW_BAR_PADDING, HUD_ICON_BUTTON_BOX_WIDTH;
    int TABBED_PANEL_WITH_ARROW_WIDTH, TABBED_PANEL_WIDTH, HUD_SECTION_0_WIDTH;
    int HUD_SECTION_1_WIDTH, HUD_SECTION_3_WIDTH, MENU_PANEL_HEIGHT_SMALL;
};

Sizes sizes_for(double dpi);
const Sizes &sizes();

namespace colors {
inline QColor byte_rgb(int r, int g, int b, double a = 1.0) { return QColor::fromRgbF(r / 255.0, g / 255.0, b / 255.0, a); }
inline QColor rgbf(double r, double g, double b, double a = 1.0) { return QColor::fromRgbF(r, g, b, a); }

inline const QColor GRAY_BG = byte_rgb(64, 64, 65);
inline const QColor GRAY = rgbf(0.23, 0.23, 0.23);
inline const QColor LIGHT_GRAY = rgbf(0.6, 0.6, 0.6);
inline const QColor LIGHT_BLUE_GRAY = byte_rgb(143, 153, 165);
inline const QColor HEADER_GRAY = byte_rgb(48, 48, 49);
inline const QColor LITE_TEXT_GRAY = rgbf(0.8, 0.8, 0.8);
inline const QColor FONT_COLOR_LABEL = LITE_TEXT_GRAY;
inline const QColor ORANGE = byte_rgb(226, 77, 48);
inline const QColor TEAL = byte_rgb(80, 114, 129);
inline const QColor WHITE = rgbf(1, 1, 1);
inline const QColor BEIGE = WHITE;
inline const QColor BLUE_BLACK = byte_rgb(5, 19, 30);
inline const QColor BLACK = rgbf(0, 0, 0);
inline const QColor RED = byte_rgb(237, 28, 36);
inline const QColor GREEN = byte_rgb(0, 125, 0);
inline const QColor HIGHLIGHT = rgbf(1, 1, 1, 0.1);
inline const QColor SHADOW = rgbf(0, 0, 0, 0.15);
inline const QColor TRANSPARENT = rgbf(0, 0, 0, 0);
inline const QColor OPAQUE_GRAY = byte_rgb(64, 64, 65, 0.7);
inline const QColor YELLOW = rgbf(0.98, 0.75, 0.17);
inline const QColor HR_LIGHT_NAVY_SHEER = byte_rgb(21, 57, 86, 0.95);
inline const QColor HR_LIGHT_NAVY = byte_rgb(21, 57, 86);
inline const QColor HR_NAVY_60 = byte_rgb(9, 31, 57, 0.6);
inline const QColor HR_NAVY_90 = byte_rgb(9, 31, 57, 0.9);
inline const QColor HR_NAVY_OPAQUE = byte_rgb(9, 31, 57);
inline const QColor BUTTON_GRAY = HR_NAVY_OPAQUE;
inline const QColor WARNING_GREEN = rgbf(0, 0.5, 0.25);
inline const QColor WARNING_RED = rgbf(0.8, 0.13, 0);
inline const QColor WARNING_ORANGE = rgbf(0.9, 0.5, 0);
inline const QColor WARNING_GRAY = rgbf(0.4, 0.4, 0.4);
inline const QColor SIM_BLUE = byte_rgb(4, 90, 174);
inline const QColor STOP_RED = byte_rgb(199, 43, 67);
inline const QColor BACKGROUND_COLOUR = byte_rgb(18, 57, 96);
inline const QColor AXIS_GREEN = rgbf(0.14, 0.54, 0.04);
inline const QColor AXIS_RED = rgbf(0.81, 0.04, 0.04);
inline const QColor AXIS_BLUE = rgbf(0.02, 0.69, 0.87);
inline const QColor AXIS_YELLOW = rgbf(0.81, 0.69, 0.23);
inline const QColor AXIS_PURPLE = rgbf(0.83, 0.31, 0.73);
inline const QColor AXIS_INDIGO = rgbf(0.55, 0.12, 0.87);
inline const QColor AXIS_ORANGE = rgbf(0.83, 0.47, 0.2);
}  // namespace colors

// The station's text markup ([b], [i], [u], [s], [sub], [sup], [color=rrggbb], [size=n], with
// &bl; &br; &amp; for literal brackets and ampersands) as rich text for a Text item. Anything
// else in brackets stays as written; the rest of the text is escaped.
QString markup_to_rich_text(const QString &markup);
// Outside text (from a board, a library, a file) made safe to put into markup: its brackets and
// ampersands stay literal.
QString escape_markup(const QString &text);

// Per-device colours of graphs, in this order.
QList<QColor> AXIS_DEVICE_COLORS();

inline const QString TEXT_COLOR_RED = QStringLiteral("[color=ed1c24]");
inline const QString TEXT_COLOR_ORANGE = QStringLiteral("[color=c1562b]");
inline const QString TEXT_COLOR_END = QStringLiteral("[/color]");
inline const QString DEFAULT_FONT = QStringLiteral("Roboto");

}  // namespace zvstyle_v3

// The same table for layout files: the QML singleton `ZVStyle` (ZVStyle.ORANGE, ZVStyle.ICON_SIZE, ...).
class ZVStyle : public QObject
{
    Q_OBJECT
#define ZV_COLOR(name) \
    Q_PROPERTY(QColor name READ name CONSTANT) \
    public: QColor name() const { return zvstyle_v3::colors::name; } private:
#define ZV_SIZE(name) \
    Q_PROPERTY(int name READ name CONSTANT) \
    public: int name() const { return zvstyle_v3::sizes().name; } private:

    Q_PROPERTY(double DPI_SCALING READ dpi CONSTANT)
    Q_PROPERTY(QVariantList AXIS_DEVICE_COLORS READ axis_device_colors CONSTANT)
    Q_PROPERTY(QString TEXT_COLOR_RED READ text_color_red CONSTANT)
    Q_PROPERTY(QString TEXT_COLOR_ORANGE READ text_color_orange CONSTANT)
    Q_PROPERTY(QString TEXT_COLOR_END READ text_color_end CONSTANT)
    Q_PROPERTY(QString DEFAULT_FONT READ default_font CONSTANT)

    ZV_COLOR(GRAY_BG) ZV_COLOR(GRAY) ZV_COLOR(LIGHT_GRAY) ZV_COLOR(LIGHT_BLUE_GRAY) ZV_COLOR(HEADER_GRAY)
    ZV_COLOR(LITE_TEXT_GRAY) ZV_COLOR(FONT_COLOR_LABEL) ZV_COLOR(ORANGE) ZV_COLOR(TEAL) ZV_COLOR(WHITE)
    ZV_COLOR(BEIGE) ZV_COLOR(BLUE_BLACK) ZV_COLOR(BLACK) ZV_COLOR(RED) ZV_COLOR(GREEN) ZV_COLOR(HIGHLIGHT)
    ZV_COLOR(SHADOW) ZV_COLOR(TRANSPARENT) ZV_COLOR(OPAQUE_GRAY) ZV_COLOR(YELLOW)
    ZV_COLOR(HR_LIGHT_NAVY_SHEER) ZV_COLOR(HR_LIGHT_NAVY) ZV_COLOR(HR_NAVY_60) ZV_COLOR(HR_NAVY_90)
    ZV_COLOR(HR_NAVY_OPAQUE) ZV_COLOR(BUTTON_GRAY) ZV_COLOR(WARNING_GREEN) ZV_COLOR(WARNING_RED)
    ZV_COLOR(WARNING_ORANGE) ZV_COLOR(WARNING_GRAY) ZV_COLOR(SIM_BLUE) ZV_COLOR(STOP_RED)
    ZV_COLOR(BACKGROUND_COLOUR) ZV_COLOR(AXIS_GREEN) ZV_COLOR(AXIS_RED) ZV_COLOR(AXIS_BLUE)
    ZV_COLOR(AXIS_YELLOW) ZV_COLOR(AXIS_PURPLE) ZV_COLOR(AXIS_INDIGO) ZV_COLOR(AXIS_ORANGE)

    ZV_SIZE(FONT_SIZE_P) ZV_SIZE(FONT_SIZE_H1) ZV_SIZE(FONT_SIZE_H2) ZV_SIZE(FONT_SIZE_SUB)
    ZV_SIZE(FONT_SIZE_ICON) ZV_SIZE(FONT_SIZE_HELP) ZV_SIZE(LINE_HEIGHT) ZV_SIZE(SMALL_LINE_HEIGHT)
    ZV_SIZE(PANEL_WIDTH) ZV_SIZE(PANEL_HEIGHT) ZV_SIZE(PANEL_RADIUS) ZV_SIZE(BUTTON_RADIUS)
    ZV_SIZE(ROUND_BUTTON_SIZE) ZV_SIZE(ICON_SIZE) ZV_SIZE(ICON_IMAGE_SIZE) ZV_SIZE(ICON_BUTTON_RADIUS)
    ZV_SIZE(BORDER_WIDTH) ZV_SIZE(TRACK_SIZE) ZV_SIZE(SWITCH_TRACK_SIZE) ZV_SIZE(SLIDER_TRACK_SIZE)
    ZV_SIZE(TEXT_BORDER_PADDING) ZV_SIZE(ELLIPSE_DOT_SIZE) ZV_SIZE(ELLIPSE_DOT_OFFSET)
    ZV_SIZE(TRIANGLE_WIDTH) ZV_SIZE(TRIANGLE_HEIGHT) ZV_SIZE(PANEL_BORDER) ZV_SIZE(INTER_V_LINE_BORDER)
    ZV_SIZE(SECTION_V_BORDER) ZV_SIZE(INTER_H_LINE_BORDER) ZV_SIZE(PANEL_SEPARATOR)
    ZV_SIZE(SWITCH_BUTTON_SIZE) ZV_SIZE(INDICATOR_BORDER_WIDTH) ZV_SIZE(SCROLLVIEW_BAR_WIDTH)
    ZV_SIZE(SCROLLVIEW_BAR_PADDING) ZV_SIZE(HUD_ICON_BUTTON_BOX_WIDTH) ZV_SIZE(TABBED_PANEL_WITH_ARROW_WIDTH)
    ZV_SIZE(TABBED_PANEL_WIDTH) ZV_SIZE(HUD_SECTION_0_WIDTH) ZV_SIZE(HUD_SECTION_1_WIDTH)
    ZV_SIZE(HUD_SECTION_3_WIDTH) ZV_SIZE(MENU_PANEL_HEIGHT_SMALL)

#undef ZV_COLOR
#undef ZV_SIZE

public:
    using QObject::QObject;
    double dpi() const { return zvstyle_v3::DPI_SCALING(); }
    QVariantList axis_device_colors() const;
    QString text_color_red() const { return zvstyle_v3::TEXT_COLOR_RED; }
    QString text_color_orange() const { return zvstyle_v3::TEXT_COLOR_ORANGE; }
    QString text_color_end() const { return zvstyle_v3::TEXT_COLOR_END; }
    QString default_font() const { return zvstyle_v3::DEFAULT_FONT; }

    Q_INVOKABLE QString markup(const QString &text) const { return zvstyle_v3::markup_to_rich_text(text); }

    // Scales a size that the table does not name: int(n * DPI_SCALING).
    Q_INVOKABLE int scaled(double n) const { return int(n * zvstyle_v3::DPI_SCALING()); }
};
