#pragma once
// The orbit camera of one viewport: the camera sits on a sphere of `radius` around `target`,
// `theta` turning it about the scene's up axis and `phi` lifting it above the ground (radians).
// Everything here is in the station's Z-up frame (the scene root is turned so that Z is up);
// the Quick 3D camera it drives is placed in the viewport's Y-up scene.
//
// With smoothing on, a change sets the goal and the camera glides there on a timer that stops
// as soon as it arrives: a still camera draws no frames.
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QTimer>
#include <QVariantList>
#include <QVector3D>

#include <optional>

#include <QtQuick3D/private/qquick3dnode_p.h>

class OrbitControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(double radius READ radius NOTIFY camera_changed)
    Q_PROPERTY(double theta READ theta NOTIFY camera_changed)
    Q_PROPERTY(double phi READ phi NOTIFY camera_changed)
    Q_PROPERTY(QVector3D target READ target NOTIFY camera_changed)
public:
    static constexpr double MIN_RADIUS = 0.05;
    static constexpr double MAX_RADIUS = 200.0;
    // Radians of turn per pixel dragged.
    static constexpr double ROTATE_PER_PIXEL = 0.008;
    // Share of the way to the goal covered per smoothing step.
    static constexpr double SMOOTHING = 0.3;
    static constexpr int SMOOTHING_INTERVAL_MS = 16;

    struct View {
        double radius = 1.5;
        double theta = -0.5;
        double phi = 0.3;
        QVector3D target;
        bool operator==(const View &) const = default;
    };

    explicit OrbitControl(QObject *parent = nullptr);

    // The camera node it drives (not owned); it is placed at once.
    void set_camera(QQuick3DNode *camera);
    QQuick3DNode *camera() const { return camera_; }

    void set_smooth(bool on) { smooth_ = on; }
    bool smooth() const { return smooth_; }

    double radius() const { return shown_.radius; }
    double theta() const { return shown_.theta; }
    double phi() const { return shown_.phi; }
    QVector3D target() const { return shown_.target; }
    const View &view() const { return shown_; }
    const View &goal() const { return goal_; }
    // Camera position in the Z-up frame (where it is shown now).
    QVector3D eye() const;

    // Goes to `view` (phi clamped to the poles, radius to its range).
    void set_view(const View &view);
    // Looks at the target from `direction` (Z-up frame), keeping the distance; straight down or up
    // shows X to the right and Y up. A zero direction is ignored.
    Q_INVOKABLE void view_perspective(const QVector3D &direction);

    // The home: [radius, theta, phi, [x, y, z]] with the target last.
    Q_INVOKABLE QVariantList home() const;
    // The current goal becomes home.
    Q_INVOKABLE void set_home_to_current();
    // Back to home.
    Q_INVOKABLE void reset_camera();
    // Goes to a home list of the form above; false (nothing moves) for any other value.
    Q_INVOKABLE bool set_camera_pos(const QVariantList &home);
    static std::optional<View> view_from_list(const QVariantList &list);
    static QVariantList list_from_view(const View &view);

    // Pointer input the picker did not give to an object. Left drag turns, right or middle drag
    // moves the target in the view plane; a wheel step of 120 zooms by 10 %.
    void drag(QPointF delta, Qt::MouseButton button, double viewport_height);
    void zoom(double wheel_steps);

    // Jumps to the goal at once (the glide's end).
    void settle();
    bool moving() const { return timer_.isActive(); }

signals:
    void camera_changed();

private:
    void step();
    void apply();

    QPointer<QQuick3DNode> camera_;
    View shown_;
    View goal_;
    View home_;
    bool smooth_ = true;
    QTimer timer_;
};
