#pragma once
// What the controller pictures' drawings have in common: their shapes, and a part's mask (the
// part in white on a transparent image of the drawing's size, so it lies exactly over it).
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <map>

namespace controller_drawing {

QPainterPath circle(QPointF c, qreal r);
QPainterPath rounded(QRectF r, qreal radius);
// An arrow head pointing along `dir` (a unit step, such as (0, -1) for up) away from `centre`,
// its base `near` and its tip `far` from the centre, `half` its half width.
QPainterPath arrow_head(QPointF centre, QPointF dir, qreal near, qreal far, qreal half);
QImage mask(const QPainterPath &path, int width, int height);
// Writes `drawing` as <folder><name>.png and every part's mask as <folder><part>.png.
bool save_picture(const QString &folder, const QString &name, const QImage &drawing,
                  const std::map<QString, QPainterPath> &parts);
QStringList part_names(const std::map<QString, QPainterPath> &parts);

} // namespace controller_drawing
