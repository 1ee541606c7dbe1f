/*
 * Draws a range with two draggable ends, a band between them and a marker for the current value,
 * either along an arc or along a straight axis. The base class keeps the values and the handles;
 * the two bars turn a ray into a value and place the parts. A drag goes from the handle through
 * value_at to set_min or set_max, which store the value, redraw and signal the change. The
 * constructors of both bars call make_ends last, because it draws parts that must already exist.
 */
#include "min_max_bar.h"

#include "gizmo_math.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace scene3d {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;
const Material TRACK = Material::coloured(QColor::fromRgbF(0.35f, 0.35f, 0.35f), 0.0, 0.45);
const Material BAND = Material::coloured(QColor::fromRgbF(0.1f, 0.75f, 0.25f), 0.2);
const Material MARKER = Material::coloured(QColor::fromRgbF(1.0f, 1.0f, 1.0f), 0.3);
const Material END = Material::coloured(QColor::fromRgbF(1.0f, 0.55f, 0.0f), 0.3);

// Anything but a finite number under the key, including a missing key or settings that are no
// object, yields the fallback.
double number(const nlohmann::json &settings, const char *key, double fallback)
{
    if (!settings.is_object())
        return fallback;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_number())
        return fallback;
    const double v = it->get<double>();
    return std::isfinite(v) ? v : fallback;
}

// All or nothing: one bad element discards the whole triple, so given and fallback values are
// never mixed.
Angles triple(const nlohmann::json &settings, const char *key, const Angles &fallback)
{
    if (!settings.is_object())
        return fallback;
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_array() || it->size() != 3)
        return fallback;
    Angles out{};
    for (std::size_t i = 0; i < 3; ++i) {
        if (!(*it)[i].is_number())
            return fallback;
        out[i] = (*it)[i].get<double>();
        if (!std::isfinite(out[i]))
            return fallback;
    }
    return out;
}

QVector3D unit(int axis) { return {axis == 0 ? 1.f : 0.f, axis == 1 ? 1.f : 0.f, axis == 2 ? 1.f : 0.f}; }

} // namespace

// ---- MinMaxBar

MinMaxBar::MinMaxBar(double absolute_min, double absolute_max, QQuick3DNode *parent)
    : Object3D(parent),
      absolute_min_(std::min(absolute_min, absolute_max)),
      absolute_max_(std::max(absolute_min, absolute_max)),
      min_(absolute_min_),
      max_(absolute_max_),
      current_(std::clamp(0.0, absolute_min_, absolute_max_))
{
}

MinMaxBar::~MinMaxBar() = default;

// Gives each end a mesh and a handle, then brings all parts to their values. Index 0 is the
// minimum and 1 the maximum, here and in set_end and drag.
void MinMaxBar::make_ends(ObjectLibrary *library, const Material &material, const MeshData &end_mesh)
{
    for (int which = 0; which < 2; ++which) {
        auto &handle = ends_[which];
        handle = std::make_unique<PickableHandle>(library);
        auto *end = new Mesh(end_mesh, material, this);
        handle->add_object(end);
        end_objects_[which] = end;
        handle->move = [this, which](const picking::PickEvent &e) { drag(which, e); };
        // Reports the value that the last move stored, so listeners can follow the changes live or
        // wait for the release.
        handle->up = [this, which](const picking::PickEvent &) {
            if (which == 0)
                emit on_min_release(min_);
            else
                emit on_max_release(max_);
        };
        place_end(*end, which == 0 ? min_ : max_);
    }
    show_band();
    show_current();
}

void MinMaxBar::set_min(double value) { set_end(0, value); }

void MinMaxBar::set_max(double value) { set_end(1, value); }

// Refuses only non-finite values; the limits of the range and of the other end are applied in drag
// before it gets here.
void MinMaxBar::set_end(int which, double value)
{
    if (!std::isfinite(value))
        return;
    (which == 0 ? min_ : max_) = value;
    show_band();
    if (end_objects_[which])
        place_end(*end_objects_[which], value);
    if (which == 0)
        emit min_changed();
    else
        emit max_changed();
}

void MinMaxBar::set_current_value(double value)
{
    if (!std::isfinite(value))
        return;
    current_ = value;
    show_current();
    emit current_value_changed();
}

void MinMaxBar::drag(int which, const picking::PickEvent &event)
{
    // The end's present value goes along so that an angle can be resolved to the nearest turn. The
    // result is then clamped: in a range of 0 to 100 with the maximum at 60, dragging the minimum
    // to 75 leaves it at 60. The inner max and min keep the clamp's lower bound from exceeding its
    // upper one, which std::clamp requires.
    const auto at = value_at(ray_of(event), which == 0 ? min_ : max_);
    if (!at)
        return;
    // An end stays in the absolute range and never passes the other end.
    if (which == 0)
        set_min(std::clamp(*at, absolute_min_, std::max(absolute_min_, max_)));
    else
        set_max(std::clamp(*at, std::min(absolute_max_, min_), absolute_max_));
}

// ---- CircularMinMaxBar

CircularMinMaxBar::CircularMinMaxBar(const nlohmann::json &settings, double absolute_min_deg, double absolute_max_deg,
                                     ObjectLibrary *library, QQuick3DNode *parent)
    : MinMaxBar(absolute_min_deg, absolute_max_deg, parent),
      radius_(std::abs(number(settings, "radius", 0.03))),
      width_(std::abs(number(settings, "width", 0.004))),
      segments_(std::clamp(static_cast<int>(number(settings, "segments", 64)), 3, 1024))
{
    set_rotation(triple(settings, "rotation", {0, 0, 0}));
    const auto r = static_cast<float>(radius_), w = static_cast<float>(width_);
    new Mesh(ring_mesh(r - w / 2, r + w / 2, float(absolute_min()), float(absolute_max()), segments_), TRACK, this);
    // Starts empty; show_band fills it once make_ends runs.
    band_ = new Mesh(MeshData{}, BAND, this);
    // Lifted slightly off the track, since two surfaces in the same plane would flicker through
    // each other.
    band_->set_position(0, 0, width_ * 0.05);
    // A pivot at the centre with the tick set out at the radius, so turning the pivot moves the
    // tick along the arc.
    marker_ = new Object3D(this);
    auto *tick = new Mesh(box_mesh(w * 2.5f, w * 0.5f, w * 0.5f), MARKER, marker_);
    tick->set_position(radius_, 0, 0);
    make_ends(library, END, sphere_mesh(w * 1.2f, 16));
}

std::optional<double> CircularMinMaxBar::value_at(const Ray &ray, double near) const
{
    // The ring lies in the bar's local XY plane, so its normal is the local Z axis seen in the
    // scene.
    const auto hit = ray_plane_hit(scenePosition(), mapDirectionToScene({0, 0, 1}), ray);
    if (!hit)
        return std::nullopt;
    // Back in the bar's own frame, the angle no longer depends on how the bar is placed or turned.
    const auto local = mapPositionFromScene(*hit);
    if (std::hypot(local.x(), local.y()) < radius_ * 1e-3)
        return std::nullopt; // the centre has no angle
    // atan2 only covers -180 to 180, so whole turns are added below: a hit at -5 degrees with near
    // = 350 becomes 355. Without that, an end would jump as it crosses 180.
    const double angle = std::atan2(local.y(), local.x()) / DEG;
    // The turn that lies nearest the end being dragged.
    return angle + 360.0 * std::round((near - angle) / 360.0);
}

void CircularMinMaxBar::show_band()
{
    if (!band_)
        return;
    const auto r = static_cast<float>(radius_), w = static_cast<float>(width_);
    // Slightly wider than the track, so it stands out on both edges. With equal ends the ring is
    // empty and no band shows.
    band_->set_mesh(ring_mesh(r - w * 0.6f, r + w * 0.6f, float(min()), float(max()), segments_));
}

void CircularMinMaxBar::show_current()
{
    if (marker_)
        marker_->set_rotation(0, 0, current_value());
}

void CircularMinMaxBar::place_end(Object3D &end, double value)
{
    // Angle 0 lies on +X and 90 on +Y, matching the atan2 in value_at.
    end.set_position(radius_ * std::cos(value * DEG), radius_ * std::sin(value * DEG), 0);
}

// ---- LinearMinMaxBar

LinearMinMaxBar::LinearMinMaxBar(const nlohmann::json &settings, double absolute_min, double absolute_max, ObjectLibrary *library,
                                 QQuick3DNode *parent)
    : MinMaxBar(absolute_min, absolute_max, parent),
      length_(std::abs(number(settings, "length", 30)) / 1000.0),
      width_(std::abs(number(settings, "width", 0.004))),
      axis_(0)
{
    // Only "y" and "z" select another axis; any other name, or none, means x.
    if (settings.is_object()) {
        const auto it = settings.find("axis");
        if (it != settings.end() && it->is_string()) {
            const auto name = it->get<std::string>();
            axis_ = name == "y" ? 1 : name == "z" ? 2 : 0;
        }
    }
    const auto off = triple(settings, "offset", {0, 0, 0});
    offset_ = QVector3D(float(off[0]), float(off[1]), float(off[2]));

    Vec3 size{float(width_), float(width_), float(width_)};
    // The length setting is divided by 1000, so the default 30 becomes 0.03, while the width is
    // used as given.
    size[static_cast<std::size_t>(axis_)] = float(length_);
    auto *track = new Mesh(box_mesh(size[0], size[1], size[2]), TRACK, this);
    // The box is centred on its own origin, but offset_ marks the end at the absolute minimum,
    // hence the shift by half the length.
    const auto mid = offset_ + unit(axis_) * float(length_ / 2);
    track->set_position(mid.x(), mid.y(), mid.z());
    // The band is a unit box stretched along the axis: moving an end only rescales it.
    band_ = new Mesh(box_mesh(1, 1, 1), BAND, this);
    Vec3 tick{float(width_ * 2.5), float(width_ * 2.5), float(width_ * 2.5)};
    // Thin along the axis and wide across it, so the marker reads as a tick on the track.
    tick[static_cast<std::size_t>(axis_)] = float(width_ * 0.5);
    marker_ = new Mesh(box_mesh(tick[0], tick[1], tick[2]), MARKER, this);
    make_ends(library, END, sphere_mesh(float(width_ * 1.2), 16));
}

// In a range of 0 to 100 the value 25 gives 0.25. A range without extent gives 0 instead of
// dividing by zero, and values outside the range give shares outside 0 to 1.
double LinearMinMaxBar::share_of(double value) const
{
    const double range = absolute_max() - absolute_min();
    return range > 0 ? (value - absolute_min()) / range : 0.0;
}

QVector3D LinearMinMaxBar::point_of(double value) const { return offset_ + unit(axis_) * float(share_of(value) * length_); }

// The reverse of point_of. The second argument is ignored, since a position on a line has only one
// value.
std::optional<double> LinearMinMaxBar::value_at(const Ray &ray, double) const
{
    const auto origin = mapPositionToScene(offset_);
    // Mapping two points one local unit apart keeps the bar's scale in the direction's length, so
    // t below counts in local units.
    const auto direction = mapPositionToScene(offset_ + unit(axis_)) - origin;
    const auto t = axis_param_nearest_ray(origin, direction, ray);
    if (!t || !(length_ > 0))
        return std::nullopt;
    // With t = 0.015, a length of 0.03 and a range of 0 to 100 the result is 50. It may fall
    // outside the range; drag clamps it.
    return absolute_min() + (*t / length_) * (absolute_max() - absolute_min());
}

void LinearMinMaxBar::show_band()
{
    if (!band_)
        return;
    const auto a = point_of(min()), b = point_of(max());
    const auto mid = (a + b) / 2;
    band_->set_position(mid.x(), mid.y(), mid.z());
    Angles s{width_ * 1.3, width_ * 1.3, width_ * 1.3};
    // Equal ends would give a scale of zero, so a tiny length is kept. The other two axes are 1.3
    // times the track's width, which lets the band cover it.
    s[static_cast<std::size_t>(axis_)] = std::max(std::abs(double((b - a).length())), 1e-6);
    band_->set_scale(s[0], s[1], s[2]);
}

void LinearMinMaxBar::show_current()
{
    if (!marker_)
        return;
    const auto p = point_of(current_value());
    marker_->set_position(p.x(), p.y(), p.z());
}

void LinearMinMaxBar::place_end(Object3D &end, double value)
{
    const auto p = point_of(value);
    end.set_position(p.x(), p.y(), p.z());
}

} // namespace scene3d
