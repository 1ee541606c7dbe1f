// Draws the station's own images into the installed layout under the folder given as argument.
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

using namespace zvstyle_v3::colors;

// The window icon: the maker's mark (an arm of three joints) on a navy tile with round corners.
QImage window_icon()
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(HR_NAVY_OPAQUE);
    p.drawRoundedRect(QRectF(8, 8, 240, 240), 48, 48);
    p.setPen(QPen(WHITE, 12));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(128, 128), 92, 92);
    p.setPen(QPen(ORANGE, 18, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath arm;
    arm.moveTo(82, 186);
    arm.lineTo(110, 110);
    arm.lineTo(174, 92);
    arm.lineTo(186, 140);
    p.drawPath(arm);
    p.setPen(Qt::NoPen);
    p.setBrush(WHITE);
    for (QPointF joint : {QPointF(82, 186), QPointF(110, 110), QPointF(174, 92)})
        p.drawEllipse(joint, 13, 13);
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
    const QString path = QString::fromLocal8Bit(argv[1]) + QStringLiteral("/Graphics/DazozidEduzaze-Logo-Icon-RoundEdge.png");
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!window_icon().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }
    return 0;
}
