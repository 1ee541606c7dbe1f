#pragma once
// The tool marker at an arm's end-effector offset: a shaft with a rounded tip, hung on the jaw
// link, and an axis triad that can show the tool frame.
#include "visualisation/scene3d/object3d.h"

#include <QPointer>

#include <array>
#include <memory>

namespace scene3d {
class AxisTriad;
class Mesh;
} // namespace scene3d

class Tool : public QObject {
    Q_OBJECT
public:
    static constexpr double TRIAD_LENGTH = 0.05;
    // The shaft is a unit cylinder scaled to millimetres.
    static constexpr float SHAFT_RADIUS = 0.0005f;
    static constexpr float SHAFT_HEIGHT = 0.001f;

    // `base_pose`: where the tool frame sits on the jaw link, x, y, z in metres, then yaw, pitch,
    // roll in degrees.
    explicit Tool(std::array<double, 6> base_pose = {}, QObject *parent = nullptr);
    ~Tool() override;

    double diameter = 25.0;
    double length = 50;

    // Hangs the tool on `link` (the jaw link) and builds it, or takes it off.
    void set_visualisation_state(bool on, scene3d::Object3D *link = nullptr);
    bool shown() const;
    void set_base_pose(const std::array<double, 6> &base_pose);
    void add_triad();
    void remove_triad();
    bool has_triad() const;
    // The tool pose on the base: x, y, z in metres, roll, pitch, yaw in degrees.
    void refresh(double x, double y, double z, double roll, double pitch, double yaw);

    scene3d::Object3D *axis_base() const { return axis_base_.get(); }
    scene3d::Object3D *offset_base() const { return offset_base_; }
    scene3d::Mesh *shaft() const { return shaft_; }
    scene3d::Object3D *tip() const { return tip_; }

private:
    void build();

    std::unique_ptr<scene3d::Object3D> axis_base_;
    scene3d::Object3D *offset_base_ = nullptr;
    scene3d::Object3D *tool_base_ = nullptr;
    scene3d::Mesh *shaft_ = nullptr;
    scene3d::Object3D *tip_ = nullptr;
    std::unique_ptr<scene3d::AxisTriad> triad_;
};

// A base placed as the tool's (x, y, z metres, yaw, pitch, roll degrees).
void place_tool_base(scene3d::Object3D &base, const std::array<double, 6> &base_pose);
