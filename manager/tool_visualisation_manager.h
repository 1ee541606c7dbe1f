#pragma once
// The tool marker of a second- or third-line kinematics arm: the tool and its edit gizmo on the
// jaw link, placed at the end-effector offset that joint 0 reports, and shown by mode: "edit"
// (tool and gizmo, no triad), "on" (tool with its triad) or "off".
#include "products/line_managers.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Device;
class EndEffector;
class ProductArm;
class Tool;
class ToolEditor;
class VisWidget;
namespace scene3d {
class Object3D;
}

class ToolVisualisationManager : public QObject, public line_managers::ToolVisualisationManager {
    Q_OBJECT
public:
    ToolVisualisationManager(ProductArm &arm, Device &end_effector_joint, VisWidget *view);
    ~ToolVisualisationManager() override;

    Tool &tool() const { return *tool_; }
    ToolEditor &editor() const { return *editor_; }
    QString mode() const { return mode_; }

    // Reads the end-effector offset again (as a task).
    void refresh();
    void set_mode(const QString &mode);
    void set_global_mode(const QString &mode);
    void reset_to_global_mode();
    static QString global_mode();

    // A new offset from the board: x, y, z mm and a rotation vector, shown as metres and degrees.
    void on_endeffector_offset();

    static void install(VisWidget *view);
    static void uninstall();

private:
    scene3d::Object3D *jaw_link() const;
    std::array<double, 6> base_pose() const;

    ProductArm &arm_;
    Device &joint_;
    EndEffector *end_effector_ = nullptr;
    std::unique_ptr<Tool> tool_;
    std::unique_ptr<ToolEditor> editor_;
    QString mode_ = QStringLiteral("off");
    hc::CallbackToken bind_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
