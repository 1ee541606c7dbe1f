#include "spacemouse_drawing.h"

#include "controller_drawing.h"

#include "zvstyle_v3/graphics/drawing.h"

#include <QFont>
#include <QPainter>

#include <map>

namespace spacemouse_drawing {
namespace {

using namespace controller_drawing;

const QPointF PUCK{290, 190};
constexpr qreal PUCK_RADIUS = 62;
const QRectF BASE{140, 70, 300, 270};
// The up and down arrows stand on an axis to the right of the base.
const QPointF LIFT{520, 205};

QPainterPath puck_arrow(QPointF dir) { return arrow_head(PUCK, dir, PUCK_RADIUS + 12, PUCK_RADIUS + 34, 16); }

QPainterPath lift_arrow(QPointF dir) { return arrow_head(LIFT, dir, 26, 66, 22); }

// A button along one side of the base, its number cut out so the drawing's number shows through
// the lit layer.
QPainterPath side_button(qreal x, const QString &number)
{
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    QPainterPath text;
    text.addText(0, 0, font, number);
    const QRectF button(x, 140, 28, 110);
    text.translate(button.center() - text.boundingRect().center());
    return rounded(button, 14).subtracted(text);
}

const std::map<QString, QPainterPath> &parts()
{
    static const std::map<QString, QPainterPath> m = [] {
        std::map<QString, QPainterPath> p;
        // Forward is away from the operator: up in the picture.
        p["north"] = puck_arrow(QPointF(0, -1));
        p["south"] = puck_arrow(QPointF(0, 1));
        p["east"] = puck_arrow(QPointF(1, 0));
        p["west"] = puck_arrow(QPointF(-1, 0));
        p["up"] = lift_arrow(QPointF(0, -1));
        p["down"] = lift_arrow(QPointF(0, 1));
        p["left_button"] = side_button(BASE.left() + 14, QStringLiteral("1"));
        p["right_button"] = side_button(BASE.right() - 42, QStringLiteral("2"));
        return p;
    }();
    return m;
}

QImage drawing()
{
    QImage image = zvstyle_v3::drawing::canvas(WIDTH, HEIGHT);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor shell(42, 52, 68);
    const QColor edge(150, 164, 184);
    const QColor part(78, 92, 112);
    // The base, its buttons and every arrow in its resting shade; the lit layers lie over these.
    p.setPen(QPen(edge, 3));
    p.setBrush(shell);
    p.drawPath(rounded(BASE, 80));
    p.setPen(Qt::NoPen);
    p.setBrush(part);
    for (const auto &[name, path] : parts())
        p.drawPath(path);
    // The puck: a ring of grip and a cap.
    p.setPen(QPen(edge, 2));
    p.setBrush(QColor(30, 36, 48));
    p.drawEllipse(PUCK, PUCK_RADIUS, PUCK_RADIUS);
    p.setBrush(part);
    p.drawEllipse(PUCK, PUCK_RADIUS - 14, PUCK_RADIUS - 14);
    // The lift axis between its arrows, and the buttons' numbers.
    p.setPen(QPen(edge, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(LIFT + QPointF(0, -24), LIFT + QPointF(0, 24));
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(edge);
    p.drawText(QRectF(LIFT.x() + 12, LIFT.y() - 10, 24, 20), Qt::AlignCenter, QStringLiteral("Z"));
    p.setPen(QColor(20, 24, 32));
    const auto number = [&p](const QString &part, const QString &text) {
        p.drawText(parts().at(part).boundingRect(), Qt::AlignCenter, text);
    };
    number(QStringLiteral("left_button"), QStringLiteral("1"));
    number(QStringLiteral("right_button"), QStringLiteral("2"));
    return image;
}

} // namespace

bool draw_spacemouse(const QString &folder)
{
    return save_picture(folder, QStringLiteral("spacemouse"), drawing(), parts());
}

} // namespace spacemouse_drawing
