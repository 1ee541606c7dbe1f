/*
 * Places the tool marker and its edit gizmo at the end-effector offset reported by the joint, and
 * shows or hides them by mode. refresh() only sends the request; the answer comes back through the
 * persistent bind to on_endeffector_offset(), which moves the tool and the editor together.
 * set_mode() starts such a read and then switches the visuals without waiting for it. Each manager
 * has its own mode, next to one global mode shared by all of them.
 */
#include "manager/tool_visualisation_manager.h"

#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/scene3d/rotation.h"
#include "visualisation/scene3d/urdf_model.h"
#include "visualisation/tool/tool_editor.h"
#include "visualisation/tool/tool_visualisation.h"
#include "visualisation/widgets/vis_widget.h"

#include <cmath>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("manager.tool_visualisation_manager");
    return logger;
}

// One string for the whole process, starting at "off" and not kept between runs.
QString &stored_global_mode()
{
    static QString mode = QStringLiteral("off");
    return mode;
}

} // namespace

ToolVisualisationManager::ToolVisualisationManager(ProductArm &arm, Device &end_effector_joint, VisWidget *view)
    : arm_(arm), joint_(end_effector_joint), end_effector_(end_effector_joint.capability<EndEffector>())
{
    // A joint without the end-effector capability gets no bind, and refresh() then does nothing,
    // so the tool stays at its base pose.
    if (end_effector_)
        bind_ = joint_.persistent_request_bind("endeffector_offset", [this] { on_endeffector_offset(); });
    tool_ = std::make_unique<Tool>(base_pose());
    editor_ = std::make_unique<ToolEditor>(arm_, view ? view->object_dict() : nullptr, base_pose());
    refresh();
}

ToolVisualisationManager::~ToolVisualisationManager()
{
    *alive_ = false;
    if (bind_)
        joint_.persistent_request_unbind("endeffector_offset", bind_);
}

std::array<double, 6> ToolVisualisationManager::base_pose() const
{
    // A third-line arm sets its offset after the second line's constructor made this manager.
    if (const auto *morvic = dynamic_cast<const ProductMorvicArmKinematicsEngine *>(&arm_))
        return morvic->end_effector_widget_offset;
    return {};
}

// The name is the outer loop, so the jaws' base link wins wherever it is found: one in the arm
// model is chosen before an "ee_end_link" in the end-effector model. Null means there is no model
// or neither link.
scene3d::Object3D *ToolVisualisationManager::jaw_link() const
{
    auto *model = dynamic_cast<VisArm *>(arm_.visualisation.get());
    if (!model)
        return nullptr;
    for (const char *name : {"morvic_jaws_base_link", "ee_end_link"})
        for (scene3d::UrdfModel *urdf : {model->end_effector_model(), model->arm()})
            if (urdf)
                if (scene3d::Object3D *link = urdf->link(QString::fromLatin1(name)))
                    return link;
    return nullptr;
}

void ToolVisualisationManager::refresh()
{
    if (!end_effector_)
        return;
    // The pointers are passed as arguments, not captured, because a coroutine keeps its parameters
    // alive while the temporary lambda and its captures would be gone after the first suspension.
    hc_asyncio::create_task(
        [](EndEffector *ee, std::shared_ptr<bool> alive) -> QCoro::Task<> {
            // The persistent bind shows what comes back.
            co_await ee->get_endeffector_offset();
            (void)alive;
        }(end_effector_, alive_),
        "ToolVisualisationManager::refresh");
}

// A short or non-finite offset is dropped before anything moves, so tool and editor never show
// half of an update.
void ToolVisualisationManager::on_endeffector_offset()
{
    const auto &value = end_effector_->endeffector_offset.get();
    if (!value || value->size() < 6)
        return;
    for (double v : *value)
        if (!std::isfinite(v)) {
            log()->warn("The end-effector offset of {} is not finite; the tool stays where it is",
                        arm_.product_name().toStdString());
            return;
        }
    const auto &o = *value;
    const scene3d::Angles rpy = scene3d::rpy_from_rotation_vector({o[3], o[4], o[5]});
    // Read again on every update, because the base pose may have been set after the constructor
    // used it. Lengths are then scaled to metres, so 120 mm becomes 0.12.
    tool_->set_base_pose(base_pose());
    editor_->set_base_pose(base_pose());
    tool_->refresh(o[0] / 1000, o[1] / 1000, o[2] / 1000, rpy[0], rpy[1], rpy[2]);
    editor_->refresh(o[0] / 1000, o[1] / 1000, o[2] / 1000, rpy[0], rpy[1], rpy[2]);
}

void ToolVisualisationManager::set_mode(const QString &mode)
{
    refresh();
    // Looked up on every call, so the marker attaches to the link of the model the arm has now.
    scene3d::Object3D *link = jaw_link();
    mode_ = mode;
    if (mode == QLatin1String("edit")) {
        tool_->set_visualisation_state(true, link);
        tool_->remove_triad();
        editor_->set_visualisation_state(true, link);
    } else if (mode == QLatin1String("on")) {
        tool_->set_visualisation_state(true, link);
        tool_->add_triad();
        editor_->set_visualisation_state(false);
    } else {
        // Any unknown mode string lands here and is recorded as "off".
        mode_ = QStringLiteral("off");
        tool_->remove_triad();
        tool_->set_visualisation_state(false);
        editor_->set_visualisation_state(false);
    }
}

QString ToolVisualisationManager::global_mode() { return stored_global_mode(); }

// Only this manager changes its display now; others follow when their reset_to_global_mode() is
// called.
void ToolVisualisationManager::set_global_mode(const QString &mode)
{
    stored_global_mode() = mode;
    set_mode(mode);
}

void ToolVisualisationManager::reset_to_global_mode() { set_mode(stored_global_mode()); }

void ToolVisualisationManager::install(VisWidget *view)
{
    // The maker outlives this call, so the view is held weakly: if it has been deleted by the time
    // an arm is made, the manager receives null and the editor gets no object dictionary.
    const QPointer<VisWidget> target(view);
    line_managers::makers().tool_visualisation_manager =
        [target](ProductArm &arm, Device &joint) -> std::unique_ptr<line_managers::ToolVisualisationManager> {
        return std::make_unique<ToolVisualisationManager>(arm, joint, target.data());
    };
}

void ToolVisualisationManager::uninstall() { line_managers::makers().tool_visualisation_manager = nullptr; }
