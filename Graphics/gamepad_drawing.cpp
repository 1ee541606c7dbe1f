/*
 * Draws a gamepad and saves it with one mask for each part that can light up. Drawing and masks
 * take their outlines from one table, built on first use, so a lit part covers the shape it
 * belongs to. The table's keys also serve as file names and layer names, so renaming a key changes
 * all of these together.
 */
#include "gamepad_drawing.h"

#include "controller_drawing.h"

#include "zvstyle_v3/graphics/drawing.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <functional>
#include <map>

namespace gamepad_drawing {
namespace {

using namespace controller_drawing;
using zvstyle_v3::drawing::canvas;

const QPointF LEFT_STICK{190, 165};
const QPointF RIGHT_STICK{370, 255};
const QPointF DPAD{230, 255};
const QPointF FACE{430, 165};
constexpr qreal STICK_CAP = 26;
constexpr qreal FACE_RADIUS = 17;
constexpr qreal FACE_SPACING = 36;

// A circle with its letter cut out, so the drawing's letter shows through the lit layer.
QPainterPath lettered(QPointF c, const QString &letter)
{
    // Size and weight must match the font set in drawing(), or the cut-out no longer fits the
    // letter painted there.
    QFont font;
    font.setPixelSize(20);
    font.setBold(true);
    QPainterPath text;
    text.addText(0, 0, font, letter);
    const QRectF box = text.boundingRect();
    // The text was laid out from a baseline at the origin, so its box is off centre; this shift
    // puts the middle of the glyph on `c`.
    text.translate(c - box.center());
    return circle(c, FACE_RADIUS).subtracted(text);
}

// An arrow head beside a stick: dx, dy give the side (-1, 0, +1).
QPainterPath stick_arrow(QPointF centre, int dx, int dy)
{
    // With a cap of 26, the base lies 40 and the tip 56 from the stick's centre, just inside the
    // well's radius of 60.
    return arrow_head(centre, QPointF(dx, dy), STICK_CAP + 14, STICK_CAP + 30, 13);
}

QPainterPath dpad_arm(int dx, int dy)
{
    const qreal w = 26;
    const qreal reach = 40;
    QRectF r;
    // `reach` counts from the D-pad's centre, and each arm starts 2 inside the edge of the 26-wide
    // middle square. The right arm runs from x = 230 + 13 - 2 = 241 over 29 to 270, which is 230 +
    // 40.
    if (dx != 0)
        r = QRectF(dx < 0 ? DPAD.x() - reach : DPAD.x() + w / 2 - 2, DPAD.y() - w / 2, reach - w / 2 + 2, w);
    else
        r = QRectF(DPAD.x() - w / 2, dy < 0 ? DPAD.y() - reach : DPAD.y() + w / 2 - 2, w, reach - w / 2 + 2);
    return rounded(r, 4);
}

const std::map<QString, QPainterPath> &parts()
{
    // Filled on the first call, which must come after the Qt GUI application exists, because the
    // letters need fonts.
    static const std::map<QString, QPainterPath> m = [] {
        std::map<QString, QPainterPath> p;
        p["btn_north"] = lettered(FACE + QPointF(0, -FACE_SPACING), QStringLiteral("Y"));
        p["btn_south"] = lettered(FACE + QPointF(0, FACE_SPACING), QStringLiteral("A"));
        p["btn_west"] = lettered(FACE + QPointF(-FACE_SPACING, 0), QStringLiteral("X"));
        p["btn_east"] = lettered(FACE + QPointF(FACE_SPACING, 0), QStringLiteral("B"));
        p["btn_select"] = rounded(QRectF(262, 150, 30, 16), 8);
        p["btn_start"] = rounded(QRectF(308, 150, 30, 16), 8);
        p["btn_tl"] = rounded(QRectF(120, 64, 120, 20), 9);
        p["btn_tr"] = rounded(QRectF(360, 64, 120, 20), 9);
        p["abs_z"] = rounded(QRectF(145, 18, 70, 38), 10);
        p["abs_rz"] = rounded(QRectF(385, 18, 70, 38), 10);
        p["btn_thumbl"] = circle(LEFT_STICK, STICK_CAP);
        p["btn_thumbr"] = circle(RIGHT_STICK, STICK_CAP);
        p["dpad_left"] = dpad_arm(-1, 0);
        p["dpad_right"] = dpad_arm(1, 0);
        p["dpad_up"] = dpad_arm(0, -1);
        p["dpad_down"] = dpad_arm(0, 1);
        // The prefix makes the names: "abs_" gives abs_x_neg for the left stick, "abs_r" gives
        // abs_rx_neg for the right.
        for (const auto &[name, centre] : {std::pair{QStringLiteral("abs_"), LEFT_STICK}, std::pair{QStringLiteral("abs_r"), RIGHT_STICK}}) {
            p[name + "x_neg"] = stick_arrow(centre, -1, 0);
            p[name + "x_pos"] = stick_arrow(centre, 1, 0);
            // Negative Y is the stick pushed away from the operator.
            p[name + "y_neg"] = stick_arrow(centre, 0, -1);
            p[name + "y_pos"] = stick_arrow(centre, 0, 1);
        }
        return p;
    }();
    return m;
}

QPainterPath body()
{
    QPainterPath path;
    // Under the default odd-even rule the areas where the grips overlap the middle would become
    // holes. simplified() then merges the three shapes, so the pen draws no edges inside the body.
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(QRectF(110, 80, 380, 190), 70, 70);
    path.addEllipse(QPointF(165, 285), 80, 95);
    path.addEllipse(QPointF(435, 285), 80, 95);
    return path.simplified();
}

QImage drawing()
{
    QImage image = canvas(WIDTH, HEIGHT);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Triggers and bumpers sit behind the body.
    const QColor shell(42, 52, 68);
    const QColor edge(150, 164, 184);
    const QColor part(78, 92, 112);
    p.setPen(QPen(edge, 3));
    p.setBrush(part);
    // The bumpers reach down to y = 84 and the body starts at 80, so painting the body afterwards
    // hides their lower edge.
    for (const char *name : {"abs_z", "abs_rz", "btn_tl", "btn_tr"})
        p.drawPath(parts().at(QString::fromLatin1(name)));
    p.setBrush(shell);
    p.drawPath(body());
    // Wells of the sticks and the D-pad.
    p.setBrush(QColor(30, 36, 48));
    p.setPen(QPen(edge, 2));
    p.drawEllipse(LEFT_STICK, STICK_CAP + 34, STICK_CAP + 34);
    p.drawEllipse(RIGHT_STICK, STICK_CAP + 34, STICK_CAP + 34);
    p.drawEllipse(DPAD, 46, 46);
    // Every other part in its resting shade; the lit layers lie over these.
    p.setBrush(part);
    p.setPen(Qt::NoPen);
    for (const auto &[name, path] : parts()) {
        // These four are already painted; a second pass would put them on top of the body.
        if (name.startsWith(QLatin1String("abs_z")) || name.startsWith(QLatin1String("abs_rz")) ||
            name == QLatin1String("btn_tl") || name == QLatin1String("btn_tr"))
            continue;
        // The stick arrows exist only as masks, so the resting picture shows empty wells around
        // the caps.
        if (name.contains(QLatin1String("_neg")) || name.contains(QLatin1String("_pos")))
            continue;
        p.drawPath(path);
    }
    // The face letters show through their cut-outs.
    QFont font;
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(20, 24, 32));
    // The offsets repeat those in parts(); a button moved in one place must be moved in the other.
    for (const auto &[letter, offset] : {std::pair{"Y", QPointF(0, -FACE_SPACING)}, std::pair{"A", QPointF(0, FACE_SPACING)},
                                         std::pair{"X", QPointF(-FACE_SPACING, 0)}, std::pair{"B", QPointF(FACE_SPACING, 0)}}) {
        const QPointF c = FACE + offset;
        p.drawText(QRectF(c.x() - FACE_RADIUS, c.y() - FACE_RADIUS, 2 * FACE_RADIUS, 2 * FACE_RADIUS), Qt::AlignCenter,
                   QString::fromLatin1(letter));
    }
    return image;
}

} // namespace

const QStringList &layer_names()
{
    // Follows the map's sorted keys, so abs_rx_neg comes first, not the order in which the parts
    // were added.
    static const QStringList names = part_names(parts());
    return names;
}

bool draw_gamepad(const QString &folder)
{
    return save_picture(folder, QStringLiteral("gamepad"), drawing(), parts());
}

} // namespace gamepad_drawing
