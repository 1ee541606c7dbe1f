// Draws the station's own images into the installed layout under the folder given as argument.
#include "gamepad_drawing.h"
#include "spacemouse_drawing.h"
#include "zvstyle_v3/graphics/drawing.h"
#include "zvstyle_v3/zvstyle.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <utility>
#include <vector>

namespace {

using namespace zvstyle_v3::colors;
using namespace zvstyle_v3::drawing;

// The window icon: the maker's mark (an arm of three joints) on a navy tile with round corners.
QImage window_icon()
{
    QImage image = canvas(256, 256);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The tile spans 8 to 248, leaving a transparent margin of 8 pixels on every side.
    p.setBrush(HR_NAVY_OPAQUE);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    draw_maker_mark(p, {.centre = {128, 128},
                        .ring_radius = 92,
                        .ring_width = 12,
                        .ink = WHITE,
                        .arm = {QPointF(82, 186), QPointF(110, 110), QPointF(174, 92), QPointF(186, 140)},
                        .arm_width = 18,
                        .joint_radius = 13});
    return image;
}


// The menus' pictograms: white line drawings on a transparent square, drawn on a 68-unit grid and
// scaled to the image's size.
using Draw = std::function<void(QPainter &)>;

// Each image gets its own painter, so a pen, brush or rotation set by one `draw` cannot leak into
// the next pictogram.
QImage pictogram(int size, const Draw &draw)
{
    QImage image = canvas(size, size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Dividing by 68.0 keeps the fraction: 84 gives about 1.235, while whole-number division would
    // give 1 and leave the drawing in the upper left corner. The pen scales too, so 4 units become
    // almost 5 pixels.
    p.scale(size / 68.0, size / 68.0);
    // The starting state for every `draw`: white outlines without fill. The round cap also turns
    // drawPoint into a round dot 4 units wide.
    p.setPen(QPen(WHITE, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    draw(p);
    return image;
}

// Leaves `joint` as the brush and no pen, so what a caller draws next is filled and has no outline
// until a pen is set.
void arm(QPainter &p, const QColor &joint)
{
    QPainterPath path;
    path.moveTo(18, 56);
    path.lineTo(26, 30);
    path.lineTo(48, 20);
    path.lineTo(54, 36);
    // Drawn before the brush is set, because drawPath would fill even this open line with the
    // joint's colour.
    p.drawPath(path);
    p.drawLine(QPointF(10, 58), QPointF(30, 58));
    p.setBrush(joint);
    p.setPen(Qt::NoPen);
    for (QPointF c : {QPointF(26, 30), QPointF(48, 20)})
        p.drawEllipse(c, 5, 5);
}

// Writes in the painter's current pen colour, centred on the 68-unit grid. `pixel_size` counts
// grid units, so 15 on an 84-pixel image comes out at about 18.5 pixels.
void text_glyph(QPainter &p, const QString &text, int pixel_size)
{
    QFont font;
    font.setPixelSize(pixel_size);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRectF(0, 0, 68, 68), Qt::AlignCenter, text);
}

// Pairs a file name with the image's side in pixels and its drawing. The size is not read from the
// name, so an "84x84px" in the name and the 84 beside it must be changed together.
const std::vector<std::pair<const char *, std::pair<int, Draw>>> &pictograms()
{
    static const std::vector<std::pair<const char *, std::pair<int, Draw>>> table{
        {"Add new-68x68px.png", {68, [](QPainter &p) {
             p.drawEllipse(QPointF(34, 34), 24, 24);
             p.drawLine(QPointF(34, 22), QPointF(34, 46));
             p.drawLine(QPointF(22, 34), QPointF(46, 34));
         }}},
        {"DeviceA-68x68px.png", {68, [](QPainter &p) { arm(p, ORANGE); }}},
        {"DeviceB-68x68px.png", {68, [](QPainter &p) {
             arm(p, TEAL);
             // Only the pen is replaced; the brush left by arm() still fills the square with teal.
             p.setPen(QPen(WHITE, 3));
             p.drawRect(QRectF(44, 44, 14, 14));
         }}},
        {"Camera-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(10, 22, 38, 28), 4, 4);
             QPolygonF lens{QPointF(48, 30), QPointF(60, 22), QPointF(60, 50), QPointF(48, 42)};
             p.drawPolygon(lens);
         }}},
        {"Light on inactive-84x84px.png", {84, [](QPainter &p) {
             p.drawEllipse(QPointF(34, 28), 14, 14);
             p.drawLine(QPointF(28, 44), QPointF(28, 52));
             p.drawLine(QPointF(40, 44), QPointF(40, 52));
             p.drawLine(QPointF(28, 56), QPointF(40, 56));
         }}},
        {"Gamepad-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(8, 22, 52, 26), 12, 12);
             p.drawLine(QPointF(20, 35), QPointF(28, 35));
             p.drawLine(QPointF(24, 31), QPointF(24, 39));
             // Two round dots as buttons, each as wide as the pen.
             p.drawPoint(QPointF(44, 32));
             p.drawPoint(QPointF(50, 38));
         }}},
        {"Spacemouse-68x68px.png", {68, [](QPainter &p) {
             p.drawEllipse(QRectF(12, 40, 44, 16));
             p.drawRoundedRect(QRectF(24, 16, 20, 26), 8, 8);
         }}},
        {"Keyboard-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(8, 20, 52, 30), 4, 4);
             // Five keys, at x = 16, 25, 34, 43 and 52.
             for (int x = 16; x <= 52; x += 9)
                 p.drawPoint(QPointF(x, 30));
             p.drawLine(QPointF(22, 41), QPointF(46, 41));
         }}},
        {"Marster arm-68x68px.png", {68, [](QPainter &p) {
             arm(p, YELLOW);
             // Still in arm()'s state, so this is a third yellow joint, covering the arm's end at
             // (54, 36).
             p.drawEllipse(QPointF(54, 40), 5, 5);
         }}},
        {"General-68x68px.png", {68, [](QPainter &p) {
             for (int y : {20, 34, 48}) {
                 p.drawLine(QPointF(12, y), QPointF(56, y));
             }
             // The knobs sit on the lines above, so their y values must stay 20, 34 and 48. The
             // white pen adds half its width, making a radius of 4 look like 6.
             p.setBrush(WHITE);
             p.drawEllipse(QPointF(24, 20), 4, 4);
             p.drawEllipse(QPointF(44, 34), 4, 4);
             p.drawEllipse(QPointF(30, 48), 4, 4);
         }}},
        {"3D view-68x68px.png", {68, [](QPainter &p) {
             // The back of the cube is the front moved by (12, -12): (40, 26) goes to (52, 14).
             // Only the edges visible from the upper right are drawn.
             QPolygonF front{QPointF(14, 26), QPointF(40, 26), QPointF(40, 52), QPointF(14, 52)};
             p.drawPolygon(front);
             p.drawLine(QPointF(14, 26), QPointF(26, 14));
             p.drawLine(QPointF(40, 26), QPointF(52, 14));
             p.drawLine(QPointF(40, 52), QPointF(52, 40));
             p.drawLine(QPointF(26, 14), QPointF(52, 14));
             p.drawLine(QPointF(52, 14), QPointF(52, 40));
         }}},
        {"Datalogger-68x68px.png", {68, [](QPainter &p) {
             p.drawLine(QPointF(12, 56), QPointF(56, 56));
             p.drawLine(QPointF(12, 56), QPointF(12, 12));
             QPainterPath wave;
             wave.moveTo(16, 44);
             wave.cubicTo(24, 14, 32, 14, 38, 34);
             wave.cubicTo(44, 50, 50, 40, 56, 22);
             p.drawPath(wave);
         }}},
        {"Force-68x68px.png", {68, [](QPainter &p) {
             p.drawLine(QPointF(34, 10), QPointF(34, 46));
             p.drawLine(QPointF(24, 36), QPointF(34, 46));
             p.drawLine(QPointF(44, 36), QPointF(34, 46));
             // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
             // o'clock. From 200 over 140 degrees to 340 is the lower rim of the ellipse, a dish
             // under the arrow's tip.
             p.drawArc(QRectF(14, 40, 40, 18), 200 * 16, 140 * 16);
         }}},
        {"Health-68x68px.png", {68, [](QPainter &p) {
             QPainterPath heart;
             // Two curves mirrored about x = 34: the control points at 4 and 10 on the left answer
             // those at 64 and 58 on the right, in reverse order because the second curve runs
             // back down.
             heart.moveTo(34, 56);
             heart.cubicTo(4, 36, 10, 10, 34, 22);
             heart.cubicTo(58, 10, 64, 36, 34, 56);
             p.drawPath(heart);
             p.drawPolyline(QPolygonF{QPointF(14, 34), QPointF(26, 34), QPointF(30, 26), QPointF(36, 42), QPointF(40, 34), QPointF(54, 34)});
         }}},
        {"About-68x68px.png", {68, [](QPainter &p) {
             p.drawEllipse(QPointF(34, 34), 24, 24);
             text_glyph(p, QStringLiteral("i"), 30);
         }}},
        {"Update-68x68px.png", {68, [](QPainter &p) {
             // Starts at 30 degrees and covers 300, leaving a gap on the right between 330 and 30.
             // The arrow head's corner at (54, 24) sits on the arc's start, near (53, 23).
             p.drawArc(QRectF(12, 12, 44, 44), 30 * 16, 300 * 16);
             p.drawPolyline(QPolygonF{QPointF(52, 10), QPointF(54, 24), QPointF(40, 24)});
             p.drawLine(QPointF(34, 24), QPointF(34, 44));
             p.drawPolyline(QPolygonF{QPointF(26, 36), QPointF(34, 44), QPointF(42, 36)});
         }}},
        {"Ports-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(16, 18, 36, 22), 3, 3);
             p.drawLine(QPointF(26, 40), QPointF(26, 54));
             p.drawLine(QPointF(42, 40), QPointF(42, 54));
             p.drawLine(QPointF(26, 26), QPointF(26, 32));
             p.drawLine(QPointF(42, 26), QPointF(42, 32));
         }}},
        {"Tools-68x68px.png", {68, [](QPainter &p) {
             p.drawLine(QPointF(16, 52), QPointF(42, 26));
             // From -45 over 270 degrees to 225, which leaves the ring open at the bottom.
             p.drawArc(QRectF(36, 12, 20, 20), -45 * 16, 270 * 16);
             p.drawLine(QPointF(20, 18), QPointF(50, 48));
         }}},
        {"Display-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(10, 14, 48, 32), 3, 3);
             p.drawLine(QPointF(34, 46), QPointF(34, 54));
             p.drawLine(QPointF(22, 56), QPointF(46, 56));
         }}},
        {"Settings-68x68px.png", {68, [](QPainter &p) {
             p.drawEllipse(QPointF(34, 34), 10, 10);
             draw_spokes(p, QPointF(34, 34), 16, 24);
             p.drawEllipse(QPointF(34, 34), 17, 17);
         }}},
        {"Help-68x68px.png", {68, [](QPainter &p) {
             p.drawEllipse(QPointF(34, 34), 24, 24);
             text_glyph(p, QStringLiteral("?"), 30);
         }}},
        {"Arm control-68x68px.png", {68, [](QPainter &p) {
             arm(p, ORANGE);
             p.drawArc(QRectF(36, 6, 24, 24), 0, 120 * 16);
         }}},
        {"Factory-68x68px.png", {68, [](QPainter &p) {
             // drawPolyline does not close a shape, so the last point repeats the first to draw
             // the ground line.
             p.drawPolyline(QPolygonF{QPointF(10, 56), QPointF(10, 30), QPointF(24, 38), QPointF(24, 30), QPointF(38, 38),
                                      QPointF(38, 14), QPointF(50, 14), QPointF(50, 56), QPointF(10, 56)});
         }}},
        {"Factory tool-68x68px.png", {68, [](QPainter &p) {
             p.drawRoundedRect(QRectF(12, 12, 44, 44), 6, 6);
             p.drawLine(QPointF(22, 46), QPointF(46, 22));
             p.drawEllipse(QPointF(46, 22), 5, 5);
         }}},
        // The help side panel's pin: a grey push pin leaning right, its needle to the lower left.
        {"pushpin_grey_sml.png", {68, [](QPainter &p) {
             // The pin is laid out upright around the origin, then turned. With y pointing down, a
             // positive angle turns clockwise, so the needle's end at (0, 29) lands near (15, 56),
             // at the lower left.
             p.translate(34, 34);
             p.rotate(40);
             p.setPen(QPen(LITE_TEXT_GRAY, 3, Qt::SolidLine, Qt::RoundCap));
             // Drawn first, so that the collar painted last covers the needle's upper end.
             p.drawLine(QPointF(0, 2), QPointF(0, 29));
             p.setPen(QPen(GRAY, 1.5));
             p.setBrush(LIGHT_GRAY);
             p.drawRoundedRect(QRectF(-10, -28, 20, 8), 3, 3);
             p.drawPolygon(QPolygonF{QPointF(-6, -20), QPointF(6, -20), QPointF(4, -5), QPointF(-4, -5)});
             p.drawRoundedRect(QRectF(-14, -6, 28, 7), 3, 3);
         }}},
        {"Emergency stop-84x84px.png", {84, [](QPainter &p) {
             p.setPen(Qt::NoPen);
             p.setBrush(STOP_RED);
             QPolygonF octagon;
             // Starting at 22.5 degrees puts flat sides at the top, bottom, left and right; from 0
             // a corner would point right. The first corner lies near (59.9, 44.7).
             for (int i = 0; i < 8; ++i) {
                 const double a = (22.5 + 45 * i) * M_PI / 180.0;
                 octagon << QPointF(34 + 28 * std::cos(a), 34 + 28 * std::sin(a));
             }
             p.drawPolygon(octagon);
             // Text is drawn with the pen, so after NoPen the word would not appear.
             p.setPen(WHITE);
             text_glyph(p, QStringLiteral("STOP"), 15);
         }}},
    };
    return table;
}

}  // namespace

int main(int argc, char *argv[])
{
    return run_image_program(argc, argv, [](const QString &root) {
        // File names are appended directly, so this and both subfolder strings must end in a
        // slash.
        const QString folder = root + QStringLiteral("/Graphics/");
        if (!save(window_icon(), folder + QStringLiteral("DazozidEduzaze-Logo-Icon-RoundEdge.png")))
            return false;
        // The first image that cannot be saved ends the run with false; the later pictograms and
        // both controller pictures are then not written.
        for (const auto &[name, entry] : pictograms()) {
            if (!save(pictogram(entry.first, entry.second), folder + QString::fromLatin1(name)))
                return false;
        }
        return gamepad_drawing::draw_gamepad(folder + QStringLiteral("gamepad/")) &&
               spacemouse_drawing::draw_spacemouse(folder + QStringLiteral("spacemouse/"));
    });
}
