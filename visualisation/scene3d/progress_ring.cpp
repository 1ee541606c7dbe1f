/*
 * Shows a percentage as an arc over a faint full ring. The constructor builds the track once and
 * starts the arc empty; set_value() then rebuilds only the arc for each new value.
 */
#include "progress_ring.h"

#include <algorithm>
#include <cmath>

namespace scene3d {

namespace {

constexpr double WIDTH_SHARE = 0.15;
const QColor TRACK_COLOUR = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
const QColor ARC_COLOUR = QColor::fromRgbF(1.0f, 0.55f, 0.0f);
constexpr double TRACK_OPACITY = 0.35;

} // namespace

ProgressRing::ProgressRing(double radius, int segments, const Angles &scale, QQuick3DNode *parent)
    : Object3D(parent), radius_(radius), segments_(std::max(segments, 3))
{
    set_scale(scale[0], scale[1], scale[2]);
    const auto inner = static_cast<float>(radius_ * (1 - WIDTH_SHARE)), outer = static_cast<float>(radius_);
    track_ = new Mesh(ring_mesh(inner, outer, 0, 360, segments_), Material::coloured(TRACK_COLOUR, 0.0, TRACK_OPACITY), this);
    arc_ = new Mesh(MeshData{}, Material::coloured(ARC_COLOUR, 0.2), this);
    // The arc lies a hair above the track so the two never fight over the same pixels.
    arc_->set_position(0, 0, radius_ * 0.01);
    set_value(0);
}

void ProgressRing::set_value(double percent)
{
    // NaN would pass through std::clamp into the mesh; infinity also becomes 0 here, not a full
    // ring.
    if (!std::isfinite(percent))
        percent = 0;
    value_ = percent;
    const double shown = std::clamp(percent, -100.0, 100.0);
    const auto inner = static_cast<float>(radius_ * (1 - WIDTH_SHARE)), outer = static_cast<float>(radius_ * 1.02);
    // 3.6 degrees per percent: 65 gives 234, and 150 is drawn as 360 while value() still returns
    // 150.
    arc_->set_mesh(ring_mesh(inner, outer, 0, static_cast<float>(shown * 3.6), segments_));
}

} // namespace scene3d
