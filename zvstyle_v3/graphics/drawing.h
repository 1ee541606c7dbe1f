#pragma once
// What the programs that draw the kit's and the station's images at build time have in common.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

#include <array>
#include <functional>

class QPainter;

namespace zvstyle_v3::drawing {

// The whole of an image program: with the build root given as its one argument, draw(root) writes
// the images under it and says whether all were written. Exit code 0, 1 when an image could not be
// written, 2 without the argument.
int run_image_program(int argc, char *argv[], const std::function<bool(const QString &root)> &draw);

// A transparent image to draw on.
QImage canvas(int width, int height);

// Writes the image, making its folder first; false, with a line on stderr, when it cannot.
bool save(const QImage &image, const QString &path);

// The maker's mark: a ring and in it an arm of three joints, the ring and joints in one ink, the
// arm orange.
struct MakerMark {
    QPointF centre;
    qreal ring_radius;
    qreal ring_width;
    QColor ink;
    // From the foot to the tip; a joint stands on each of the first three.
    std::array<QPointF, 4> arm;
    qreal arm_width;
    qreal joint_radius;
};
void draw_maker_mark(QPainter &p, const MakerMark &mark);

// Eight spokes around the centre, each from inner to outer away from it, in the painter's pen.
void draw_spokes(QPainter &p, QPointF centre, qreal inner, qreal outer);

} // namespace zvstyle_v3::drawing
