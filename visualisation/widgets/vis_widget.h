#pragma once
// The main 3D view "main_view": owner of `base`, the Z-up root that arm models and gizmos hang
// from, with the ground grid; and the list of arm models with the selected one. One per process.
// Everything that adds 3D objects reaches the scene through getInstance(): its base, renderer,
// orbit control and picker (to take and register pick ids).
#include "products/arm_display.h"
#include "visualisation/widgets/vis_viewport_widget.h"

#include <QPointer>

#include <vector>

namespace scene3d {
class Object3D;
}

class VisWidget : public ViewportWidget {
    Q_OBJECT
    Q_PROPERTY(bool has_selected_arm READ has_selected_arm NOTIFY selected_arm_changed)
public:
    static constexpr char NAME[] = "main_view";

    // The main view; without one it prints "vis_widget getInstance() error VisWidget not
    // initialised" and gives null.
    static VisWidget *getInstance();

    // Throws std::logic_error ending "This Class has already been initialised!" while one exists.
    VisWidget(const VisContext &context, SceneBase *scene_base, ObjectLibrary *object_dict, QQuickItem *parent = nullptr);
    ~VisWidget() override;

    QQuick3DNode *base() const { return base_; }
    // The scene's own frame as an object under base: what an arm gives in the scene's frame (its
    // obstacles and gizmos when it says so) hangs here.
    scene3d::Object3D *global_objects() const { return global_objects_; }

    // The arm models added through add_arm_model, class-wide.
    static const std::vector<arm_display::ArmModel *> &arms() { return arms_; }
    // Puts the model's URDF object under base and lists the model.
    void add_arm_model(arm_display::ArmModel *model);
    // Unlists the model (and unselects it); its object leaves base. Also done when a model is destroyed.
    void remove_arm_model(arm_display::ArmModel *model);

    // `model` becomes the selected arm (null unselects): every listed model's mark is cleared and
    // the selected one's set. Returns the selected arm.
    arm_display::ArmModel *set_selected_arm(arm_display::ArmModel *model);
    arm_display::ArmModel *get_selected_arm() const { return selected_arm_; }
    bool has_selected_arm() const { return selected_arm_ != nullptr; }

signals:
    void selected_arm_changed();

private:
    static std::vector<arm_display::ArmModel *> arms_;
    QPointer<QQuick3DNode> base_;
    scene3d::Object3D *global_objects_ = nullptr; // owned by base_
    arm_display::ArmModel *selected_arm_ = nullptr;
};
