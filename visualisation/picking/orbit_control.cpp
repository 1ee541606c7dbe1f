/*
 * Turns drags, wheel steps, preset directions and saved views into a camera that orbits a target
 * point. Input works on goal_ and passes through set_view(), which clamps it; with smoothing on, a
 * timer then moves shown_ towards goal_ step by step, otherwise it jumps there. apply() puts
 * shown_ on the camera node and emits camera_changed. The angles and the target are in the Z-up
 * frame, and only apply() converts to the scene's Y-up one.
 */
#include "visualisation/picking/orbit_control.h"

#include <QQuaternion>
#include <QtQuick3D/private/qquick3dnode_p.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double HALF_PI = std::numbers::pi / 2;

// The scene root turns the Z-up frame into Quick 3D's Y-up one: -90 degrees about X.
const QQuaternion &z_up_to_scene()
{
    static const QQuaternion q = QQuaternion::fromAxisAndAngle(1, 0, 0, -90);
    return q;
}

// phi stops at straight up and straight down, so the camera cannot tip over the pole. theta is
// left free and may grow past a full turn.
OrbitControl::View clamped(OrbitControl::View v)
{
    v.phi = std::clamp(v.phi, -HALF_PI, HALF_PI);
    v.radius = std::clamp(v.radius, OrbitControl::MIN_RADIUS, OrbitControl::MAX_RADIUS);
    return v;
}

bool close(const OrbitControl::View &a, const OrbitControl::View &b)
{
    // The length tolerance grows with the radius once that exceeds 1: at radius 10 a difference
    // below 0.0001 counts as arrived.
    constexpr double angle_eps = 1e-4, length_eps = 1e-5;
    return std::abs(a.theta - b.theta) < angle_eps && std::abs(a.phi - b.phi) < angle_eps &&
           std::abs(a.radius - b.radius) < length_eps * std::max(1.0, b.radius) &&
           (a.target - b.target).length() < length_eps * std::max(1.0, b.radius);
}

// Unit vector from the target to the camera: theta 0 and phi 0 give +X, phi at 90 degrees gives
// +Z.
QVector3D back_of(double theta, double phi)
{
    return QVector3D(float(std::cos(phi) * std::cos(theta)), float(std::cos(phi) * std::sin(theta)), float(std::sin(phi)));
}

// The derivative of back_of() by phi, hence of unit length and at right angles to it. It stays
// defined at the poles, where a cross product with the Z axis would vanish.
QVector3D up_of(double theta, double phi)
{
    return QVector3D(float(-std::sin(phi) * std::cos(theta)), float(-std::sin(phi) * std::sin(theta)), float(std::cos(phi)));
}

} // namespace

OrbitControl::OrbitControl(QObject *parent) : QObject(parent)
{
    home_ = goal_ = shown_;
    timer_.setInterval(SMOOTHING_INTERVAL_MS);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &OrbitControl::step);
}

void OrbitControl::set_camera(QQuick3DNode *camera)
{
    camera_ = camera;
    apply();
}

QVector3D OrbitControl::eye() const
{
    return shown_.target + float(shown_.radius) * back_of(shown_.theta, shown_.phi);
}

void OrbitControl::set_view(const View &view)
{
    goal_ = clamped(view);
    if (!smooth_) {
        settle();
        return;
    }
    // A running timer picks up the new goal at its next step, so it is not restarted.
    if (!timer_.isActive() && !(goal_ == shown_))
        timer_.start();
}

void OrbitControl::view_perspective(const QVector3D &direction)
{
    // A direction of no length has no angles; the view stays as it is.
    if (direction.lengthSquared() < 1e-12f)
        return;
    View v = goal_;
    const double horizontal = std::hypot(direction.x(), direction.y());
    // The direction points from the target to the camera: (1, 0, 1) gives phi 45 degrees and theta
    // 0.
    v.phi = std::atan2(double(direction.z()), horizontal);
    // Straight down (or up) the picture is laid with X to the right and Y up.
    v.theta = horizontal > 1e-9 ? std::atan2(double(direction.y()), double(direction.x())) : -std::numbers::pi / 2;
    set_view(v);
}

QVariantList OrbitControl::list_from_view(const View &v)
{
    return {v.radius, v.theta, v.phi, QVariantList{double(v.target.x()), double(v.target.y()), double(v.target.z())}};
}

std::optional<OrbitControl::View> OrbitControl::view_from_list(const QVariantList &list)
{
    auto number = [](const QVariant &value) -> std::optional<double> {
        const int type = value.typeId();
        if (type != QMetaType::Double && type != QMetaType::Float && type != QMetaType::Int &&
            type != QMetaType::LongLong && type != QMetaType::UInt && type != QMetaType::ULongLong)
            return std::nullopt;
        const double d = value.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    };
    if (list.size() != 4 || list[3].typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList target = list[3].toList();
    if (target.size() != 3)
        return std::nullopt;
    View v;
    const auto r = number(list[0]), t = number(list[1]), p = number(list[2]);
    const auto x = number(target[0]), y = number(target[1]), z = number(target[2]);
    // A radius of zero or less is refused here, while a positive one out of range is accepted and
    // clamped later by set_view().
    if (!r || !t || !p || !x || !y || !z || *r <= 0)
        return std::nullopt;
    v.radius = *r;
    v.theta = *t;
    v.phi = *p;
    v.target = QVector3D(float(*x), float(*y), float(*z));
    return v;
}

QVariantList OrbitControl::home() const
{
    return list_from_view(home_);
}

void OrbitControl::set_home_to_current()
{
    // Taken from the goal, so a home set during a movement is where the camera is heading, not
    // where it happens to be.
    home_ = goal_;
}

void OrbitControl::reset_camera()
{
    set_view(home_);
}

bool OrbitControl::set_camera_pos(const QVariantList &home)
{
    const std::optional<View> v = view_from_list(home);
    if (!v)
        return false;
    set_view(*v);
    return true;
}

void OrbitControl::drag(QPointF delta, Qt::MouseButton button, double viewport_height)
{
    View v = goal_;
    if (button == Qt::LeftButton) {
        v.theta -= delta.x() * ROTATE_PER_PIXEL;
        v.phi += delta.y() * ROTATE_PER_PIXEL;
    } else {
        // The target follows the pointer: one viewport height is about the visible height at the target.
        const double per_pixel = 2.0 * v.radius / std::max(1.0, viewport_height);
        const QVector3D back = back_of(v.theta, v.phi), up = up_of(v.theta, v.phi);
        const QVector3D right = QVector3D::crossProduct(up, back);
        // With radius 1 and a height of 500 pixels, a drag of 100 to the right moves the target
        // 0.4 to the left, which carries the picture along with the pointer. Qt's y grows
        // downwards, hence the opposite sign for up.
        v.target += float(-delta.x() * per_pixel) * right + float(delta.y() * per_pixel) * up;
    }
    set_view(v);
}

void OrbitControl::zoom(double wheel_steps)
{
    View v = goal_;
    // Steps multiply, so two give 0.81 of the radius, and equal steps in and out cancel unless a
    // limit is hit.
    v.radius *= std::pow(0.9, wheel_steps);
    set_view(v);
}

void OrbitControl::settle()
{
    timer_.stop();
    shown_ = goal_;
    apply();
}

void OrbitControl::step()
{
    auto toward = [](double from, double to) { return from + (to - from) * SMOOTHING; };
    shown_.radius = toward(shown_.radius, goal_.radius);
    shown_.theta = toward(shown_.theta, goal_.theta);
    shown_.phi = toward(shown_.phi, goal_.phi);
    shown_.target += (goal_.target - shown_.target) * float(SMOOTHING);
    // Each step covers a fixed share of the remaining gap and would only creep nearer, so the last
    // bit is closed by settle(), which also stops the timer.
    if (close(shown_, goal_)) {
        settle();
        return;
    }
    apply();
}

void OrbitControl::apply()
{
    if (camera_) {
        const QVector3D back = back_of(shown_.theta, shown_.phi), up = up_of(shown_.theta, shown_.phi);
        const QVector3D right = QVector3D::crossProduct(up, back);
        // A Quick 3D camera looks along its own -Z, so giving it back as the Z axis points it at
        // the target.
        const QQuaternion rotation = QQuaternion::fromAxes(right, up, back);
        camera_->setPosition(z_up_to_scene().rotatedVector(eye()));
        // The right-hand factor acts first: the camera is oriented in the Z-up frame, then that
        // frame is turned into the scene's.
        camera_->setRotation(z_up_to_scene() * rotation);
    }
    emit camera_changed();
}
