#pragma once
// The 3D objects of the twelve obstacle slots of one kinematics arm and their display states,
// following the arm's kinematics base board.
//
// States couple: when an obstacle enters "edit" every other one goes to "wireframe" (only one is
// edited at a time); when one enters "solid_edit" every other one does too.
#include "obstacle_visualisation/obstacles.h"
#include "products/arm_display.h"

#include <QObject>

#include <optional>
#include <utility>
#include <vector>

class ProductArm;

namespace obstacle_visualisation {

class ObstacleVisualisationManager : public QObject, public arm_display::ObstacleDisplay {
    Q_OBJECT
public:
    static constexpr int BOX_OBSTACLE = 1;
    static constexpr int CYLINDER_OBSTACLE = 2;

    ObstacleVisualisationManager(ObstacleBase &base, SceneAccess scene);
    // The arm's attachment object and the main view's pick ids.
    ObstacleVisualisationManager(ProductArm &arm, ObstacleBase &base);
    ~ObstacleVisualisationManager() override;

    ObstacleBase &obstacle_base() const { return base_; }
    const std::vector<BoxObstacle *> &box_obstacles() const { return boxes_; }
    const std::vector<CylinderObstacle *> &cylinder_obstacles() const { return cylinders_; }
    // Boxes, then cylinders.
    const std::vector<Obstacle *> &obstacles() const { return all_; }
    const QString &global_visualisation_mode() const { return global_mode_; }

    // --- arm_display::ObstacleDisplay ---
    void set_mode(const QString &mode) override;
    void set_global_mode(const QString &mode) override;
    void reset_to_global_mode() override { set_mode(global_mode_); }
    void hide() override { hide_obstacles(); }

    void hide_obstacles();
    // (BOX_OBSTACLE, index) of the first box in "edit", else (CYLINDER_OBSTACLE, index) of the
    // first such cylinder, else nothing.
    std::optional<std::pair<int, int>> get_selected_obstacle() const;
    // Every slot of that kind again from the base's values.
    void refresh_boxes();
    void refresh_cylinders();

private:
    void couple(Obstacle *changed, const QString &state);
    void on_clicked(Obstacle *obstacle);

    ObstacleBase &base_;
    std::vector<BoxObstacle *> boxes_;
    std::vector<CylinderObstacle *> cylinders_;
    std::vector<Obstacle *> all_;
    QString global_mode_ = QStringLiteral("wireframe");
    std::vector<std::pair<std::string, hc::CallbackToken>> bindings_;
    bool coupling_ = false;
};

// A scene access for the arm's model (nothing while it has no 3D model).
SceneAccess scene_of(ProductArm &arm);

} // namespace obstacle_visualisation
