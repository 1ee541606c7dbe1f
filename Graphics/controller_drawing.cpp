/*
 * Builds the outlines that controller pictures are made of and writes a picture with its masks. A
 * mask takes the drawing's width and height, so a path's coordinates mean the same pixel in both
 * images.
 */
#include "controller_drawing.h"

#include "zvstyle_v3/graphics/drawing.h"

#include <QPainter>

namespace controller_drawing {

QPainterPath circle(QPointF c, qreal r)
{
    QPainterPath path;
    path.addEllipse(c, r, r);
    return path;
}

QPainterPath rounded(QRectF r, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    return path;
}

QPainterPath arrow_head(QPointF centre, QPointF dir, qreal near, qreal far, qreal half)
{
    // `dir` turned a quarter: up, (0, -1), gives (1, 0), so the base runs level. All three
    // distances scale with the length of `dir`, which is why it must be a unit step.
    const QPointF across(-dir.y(), dir.x());
    QPainterPath path;
    path.moveTo(centre + dir * far);
    path.lineTo(centre + dir * near + across * half);
    path.lineTo(centre + dir * near - across * half);
    path.closeSubpath();
    return path;
}

QImage mask(const QPainterPath &path, int width, int height)
{
    QImage image = zvstyle_v3::drawing::canvas(width, height);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(path);
    return image;
}

bool save_picture(const QString &folder, const QString &name, const QImage &drawing,
                  const std::map<QString, QPainterPath> &parts)
{
    using zvstyle_v3::drawing::save;
    // Names are appended directly, so `folder` must end in a slash. The first failed write ends
    // the work, and files written before it stay.
    if (!save(drawing, folder + name + QStringLiteral(".png")))
        return false;
    for (const auto &[part, path] : parts)
        if (!save(mask(path, drawing.width(), drawing.height()), folder + part + QStringLiteral(".png")))
            return false;
    return true;
}

QStringList part_names(const std::map<QString, QPainterPath> &parts)
{
    QStringList out;
    for (const auto &[name, path] : parts)
        out << name;
    return out;
}

} // namespace controller_drawing
