#pragma once
// Adds and removes the operator's obstacles (slots 2..5) of a kinematics arm: each write goes to
// the arm's kinematics base board, whose echo comes back through the display's bound values.
#include "obstacle_visualisation/obstacle_visualisation_manager.h"
#include "products/arm_display.h"

#include <QCoro/QCoroTask>

#include <array>

namespace obstacle_visualisation {

class ObstacleEditor : public arm_display::ObstacleEditor {
public:
    struct DefaultBox {
        ObstacleBase::Point point1, point2;
    };
    struct DefaultCylinder {
        ObstacleBase::Point point1, point2;
        double radius;
    };
    // The default obstacle of user slot 2 + i, in millimetres.
    static const std::array<DefaultBox, 4> DEFAULT_BOXES;
    static const std::array<DefaultCylinder, 4> DEFAULT_CYLINDERS;

    ObstacleEditor(ObstacleBase &base, ObstacleVisualisationManager &manager);

    // Reads the user slots still missing; false (with a warning) at the first that cannot be read.
    QCoro::Task<bool> update_box_obstacles();
    QCoro::Task<bool> update_cylinder_obstacles();
    // The first empty user slot gets its default; false when none is free or the write failed.
    QCoro::Task<bool> add_box_obstacle();
    QCoro::Task<bool> add_cylinder_obstacle();
    // The obstacle being edited, else the highest user cylinder, else the highest user box.
    QCoro::Task<bool> remove_obstacle();
    QCoro::Task<bool> remove_all_box_obstacles();
    QCoro::Task<bool> remove_all_cylinder_obstacles();
    QCoro::Task<bool> remove_all_obstacles();
    void set_mode(const QString &state) { manager_.set_mode(state); }

private:
    using Slots = std::array<Observable<FloatValues>, ObstacleBase::SLOT_COUNT>;
    using Getter = QCoro::Task<std::optional<FloatValues>> (ObstacleBase::*)(int);
    QCoro::Task<bool> update_slots(Slots ObstacleBase::*values, Getter get, const char *kind);

    ObstacleBase &base_;
    ObstacleVisualisationManager &manager_;
};

} // namespace obstacle_visualisation
