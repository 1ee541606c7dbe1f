#pragma once
// Min/max bars: a track over the absolute range, the band between `min` and `max`, a marker at
// `current_value`, and two draggable ends. Dragging an end moves it within the absolute range and
// never past the other end; releasing it reports the value (on_min_release, on_max_release).
// A value set from outside is shown as it is.
//
// Circular bar (degrees, about the bar's Z from its X axis), settings keys: "radius" (metres,
// 0.03), "width" (metres, 0.004), "rotation" (three layer angles in degrees), "segments" (64).
// Linear bar (the joint's own units), settings keys: "length" (the bar's length in millimetres,
// 30), "width" (metres, 0.004), "axis" ("x", "y" or "z"), "offset" (metres, [0, 0, 0]).
// Missing keys or keys of the wrong type take these defaults.
#include "gizmo_math.h"
#include "mesh.h"
#include "pickable_handle.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>

namespace scene3d {

class MinMaxBar : public Object3D {
    Q_OBJECT
    Q_PROPERTY(double min READ min WRITE set_min NOTIFY min_changed)
    Q_PROPERTY(double max READ max WRITE set_max NOTIFY max_changed)
    Q_PROPERTY(double current_value READ current_value WRITE set_current_value NOTIFY current_value_changed)
public:
    ~MinMaxBar() override;

    double min() const { return min_; }
    double max() const { return max_; }
    double current_value() const { return current_; }
    double absolute_min() const { return absolute_min_; }
    double absolute_max() const { return absolute_max_; }
    void set_min(double value);
    void set_max(double value);
    void set_current_value(double value);

    // The draggable ends (for a bar made without a library, and for tests).
    PickableHandle *min_handle() const { return ends_[0].get(); }
    PickableHandle *max_handle() const { return ends_[1].get(); }

signals:
    void min_changed();
    void max_changed();
    void current_value_changed();
    void on_min_release(double value);
    void on_max_release(double value);

protected:
    MinMaxBar(double absolute_min, double absolute_max, QQuick3DNode *parent);
    // Builds the ends once the subclass has its shape.
    void make_ends(ObjectLibrary *library, const Material &material, const MeshData &end_mesh);

    // The value the pointer's ray points at, or nothing; `near` picks among equal answers (a turn
    // more or less on a circle).
    virtual std::optional<double> value_at(const Ray &ray, double near) const = 0;
    // Places the band, the marker and the ends for the current values.
    virtual void show_band() = 0;
    virtual void show_current() = 0;
    virtual void place_end(Object3D &end, double value) = 0;

    Object3D *end_object(int which) const { return end_objects_[which]; }

private:
    void drag(int which, const picking::PickEvent &event);
    // 0 the min end, 1 the max end.
    void set_end(int which, double value);

    double absolute_min_;
    double absolute_max_;
    double min_;
    double max_;
    double current_;
    std::unique_ptr<PickableHandle> ends_[2];
    Object3D *end_objects_[2] = {};
};

class CircularMinMaxBar : public MinMaxBar {
    Q_OBJECT
public:
    CircularMinMaxBar(const nlohmann::json &settings, double absolute_min_deg, double absolute_max_deg,
                      ObjectLibrary *library, QQuick3DNode *parent = nullptr);

    double radius() const { return radius_; }

protected:
    std::optional<double> value_at(const Ray &ray, double near) const override;
    void show_band() override;
    void show_current() override;
    void place_end(Object3D &end, double value) override;

private:
    double radius_;
    double width_;
    int segments_;
    Mesh *band_ = nullptr;
    Object3D *marker_ = nullptr;
};

class LinearMinMaxBar : public MinMaxBar {
    Q_OBJECT
public:
    LinearMinMaxBar(const nlohmann::json &settings, double absolute_min, double absolute_max, ObjectLibrary *library,
                    QQuick3DNode *parent = nullptr);

    // Where a value lies on the bar, in the bar's frame (metres).
    QVector3D point_of(double value) const;

protected:
    std::optional<double> value_at(const Ray &ray, double near) const override;
    void show_band() override;
    void show_current() override;
    void place_end(Object3D &end, double value) override;

private:
    double share_of(double value) const;

    double length_;
    double width_;
    int axis_;
    QVector3D offset_;
    Mesh *band_ = nullptr;
    Object3D *marker_ = nullptr;
};

} // namespace scene3d
