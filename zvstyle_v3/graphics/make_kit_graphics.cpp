// Draws the images of the widget kit into the installed layout under the folder given as argument.
#include "zvstyle_v3/graphics/drawing.h"
#include "zvstyle_v3/zvstyle.h"

#include <QFont>
#include <QImage>
#include <QPainter>

namespace {

using namespace zvstyle_v3::colors;
using namespace zvstyle_v3::drawing;

// The maker's mark: a navy ring around three joints of an arm, the name beside it.
QImage logo()
{
    QImage image = canvas(820, 200);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor navy = HR_NAVY_OPAQUE;
    draw_maker_mark(p, {.centre = {100, 100},
                        .ring_radius = 80,
                        .ring_width = 12,
                        .ink = navy,
                        .arm = {QPointF(60, 150), QPointF(85, 85), QPointF(140, 70), QPointF(150, 110)},
                        .arm_width = 14,
                        .joint_radius = 11});
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(60);
    font.setBold(true);
    p.setFont(font);
    p.setPen(navy);
    p.drawText(QRectF(210, 40, 600, 90), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("DazozidEduzaze"));
    font.setPixelSize(26);
    font.setBold(false);
    p.setFont(font);
    p.setPen(TEAL);
    p.drawText(QRectF(214, 120, 600, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Halcyra manipulator arms"));
    return image;
}

// A white chevron pointing up; the arrow button turns it for the other directions.
QImage arrow()
{
    QImage image = canvas(68, 68);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(14, 44), QPointF(34, 22), QPointF(54, 44)}));
    return image;
}

// A neutral icon (a small gear-like wheel) for showing the kit's icon buttons.
QImage gallery_icon()
{
    QImage image = canvas(68, 68);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(34, 34), 16, 16);
    draw_spokes(p, QPointF(34, 34), 20, 28);
    return image;
}

}  // namespace

int main(int argc, char *argv[])
{
    return run_image_program(argc, argv, [](const QString &root) {
        bool ok = save(logo(), root + QStringLiteral("/Graphics/DazozidEduzaze-Logo-Navy.png"));
        ok = save(arrow(), root + QStringLiteral("/zvstyle_v3/images/arrow.png")) && ok;
        ok = save(gallery_icon(), root + QStringLiteral("/zvstyle_v3/images/gallery-icon.png")) && ok;
        return ok;
    });
}
