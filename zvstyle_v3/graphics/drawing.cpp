/*
 * Common ground of programs that draw images: run_image_program turns the argument into a root
 * folder and draw's answer into an exit code, canvas gives a cleared image and save puts it on
 * disk. The two draw functions paint on the caller's painter; draw_maker_mark leaves its last pen
 * and brush set, while draw_spokes restores the painter after each spoke.
 */
#include "zvstyle_v3/graphics/drawing.h"

#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace zvstyle_v3::drawing {

int run_image_program(int argc, char *argv[], const std::function<bool(const QString &root)> &draw)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <build root>\n", argv[0]);
        return 2;
    }
    return draw(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}

QImage canvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be filled before anything is drawn.
    image.fill(Qt::transparent);
    return image;
}

bool save(const QImage &image, const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!image.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

void draw_maker_mark(QPainter &p, const MakerMark &mark)
{
    p.setPen(QPen(mark.ink, mark.ring_width));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(mark.centre, mark.ring_radius, mark.ring_radius);
    p.setPen(QPen(colors::ORANGE, mark.arm_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath arm;
    arm.moveTo(mark.arm[0]);
    for (size_t i = 1; i < mark.arm.size(); ++i)
        arm.lineTo(mark.arm[i]);
    p.drawPath(arm);
    // The joints come last so that their ink covers the orange line.
    p.setPen(Qt::NoPen);
    p.setBrush(mark.ink);
    for (size_t i = 0; i < 3; ++i)
        p.drawEllipse(mark.arm[i], mark.joint_radius, mark.joint_radius);
}

void draw_spokes(QPainter &p, QPointF centre, qreal inner, qreal outer)
{
    for (int i = 0; i < 8; ++i) {
        p.save();
        p.translate(centre);
        // Clockwise from straight up: i = 2 turns by 90 degrees and points right.
        p.rotate(45.0 * i);
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.restore();
    }
}

} // namespace zvstyle_v3::drawing
