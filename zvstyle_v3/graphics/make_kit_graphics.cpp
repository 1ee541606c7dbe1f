// Draws the images of the widget kit into the installed layout under the folder given as argument.
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

using namespace zvstyle_v3::colors;

bool save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QImage canvas(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// The maker's mark: a navy ring around three joints of an arm, the name beside it.
QImage logo()
{
    QImage image = canvas(820, 200);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor navy = HR_NAVY_OPAQUE;
    p.setPen(QPen(navy, 12));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(100, 100), 80, 80);
    p.setPen(QPen(ORANGE, 14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath arm;
    arm.moveTo(60, 150);
    arm.lineTo(85, 85);
    arm.lineTo(140, 70);
    arm.lineTo(150, 110);
    p.drawPath(arm);
    p.setPen(Qt::NoPen);
    p.setBrush(navy);
    for (QPointF joint : {QPointF(60, 150), QPointF(85, 85), QPointF(140, 70)})
        p.drawEllipse(joint, 11, 11);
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
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(34, 34);
        p.rotate(i * 45.0);
        p.drawLine(QPointF(0, -20), QPointF(0, -28));
        p.restore();
    }
    return image;
}

}  // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <build root>\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    bool ok = save(logo(), root + QStringLiteral("/Graphics/DazozidEduzaze-Logo-Navy.png"));
    ok = save(arrow(), root + QStringLiteral("/zvstyle_v3/images/arrow.png")) && ok;
    ok = save(gallery_icon(), root + QStringLiteral("/zvstyle_v3/images/gallery-icon.png")) && ok;
    return ok ? 0 : 1;
}
