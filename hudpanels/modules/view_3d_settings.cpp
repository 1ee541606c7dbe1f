/*
 * Holds the switches of the 3D view panel and applies them to the viewports and to the selected
 * arm. Layout and preset choices go to the ViewLayoutManager, and the captions are then read back
 * from its viewports. Obstacle, collision and control switches are stored here first, so they hold
 * without an arm and are applied again when another one is selected. The control mode runs both
 * ways between this object and the current ArmControlLink, with equality tests ending the echo.
 * The layout and selection managers are looked up in the constructor, so they have to exist by
 * then.
 */
#include "hudpanels/modules/view_3d_settings.h"

#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/arm_control_link.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/selected_device_manager.h"
#include "view_layout_manager/view_layout_manager.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "zvstyle_v3/zvstyle.h"

#include <stdexcept>

View3DSettings *View3DSettings::instance = nullptr;

namespace {

const auto &log()
{
    static const auto logger = getLogger("view_3d_settings");
    return logger;
}

bool means_no_control(const QString &mode)
{
    // Both spellings occur: toggle_controls() itself sends "None".
    return mode == QLatin1String("none") || mode == QLatin1String("None");
}

// Reads the arm's twelve obstacle slots again; the display follows the values as they come. A
// failed read only leaves the display as it was.
QCoro::Task<> read_all_obstacles(QPointer<ProductArm> arm, ObstacleBase *obstacles)
{
    // This runs as a task of its own, with no caller to catch an exception.
    try {
        co_await obstacles->get_all_obstacles();
    } catch (const std::exception &e) {
        // The arm may have gone during the read, so its name is asked for only if the pointer
        // still holds.
        log()->warn("toggle_obstacles(): reading the obstacles of {} failed: {}",
                    arm ? arm->product_name().toStdString() : std::string("a removed arm"), e.what());
    }
}

} // namespace

View3DSettings::View3DSettings(QObject *parent) : QObject(parent)
{
    // Thrown before the pointer is changed, so the first object stays the registered one.
    if (instance)
        throw std::logic_error("view_3d_settings View3DSettings(): This Class has already been initialised!");
    instance = this;
    manager_ = ViewLayoutManager::instance;
    if (manager_) {
        // After every layout the manager's viewports change: the captions follow.
        views_link_ = connect(manager_, &ViewLayoutManager::views_changed, this, &View3DSettings::update_spinner_text);
        layout_link_ = connect(manager_, &ViewLayoutManager::current_layout_changed, this, &View3DSettings::layout_buttons_changed);
    }
    if (SelectedDeviceManager *selection = SelectedDeviceManager::instance) {
        // The arm already selected is taken over directly, without the signal and the switches
        // that on_selected_device() would apply. A selected product that is no arm gives null.
        current_product_ = qobject_cast<ProductArm *>(selection->selected());
        selection_token_ = selection->selected_device.bind([this, selection] { on_selected_device(selection->selected()); });
    }
    follow_control_link();
    update_spinner_text();
}

View3DSettings::~View3DSettings()
{
    if (instance == this)
        instance = nullptr;
    if (SelectedDeviceManager *selection = SelectedDeviceManager::instance)
        selection->selected_device.unbind(selection_token_);
}

void View3DSettings::follow_control_link()
{
    // This is also the slot for a replaced link: the old connections go first, so a mode change is
    // not handled twice. On the first call the handles are empty and disconnecting does nothing.
    disconnect(control_mode_link_);
    disconnect(link_replaced_);
    ArmControlLink &link = ArmControlLink::current();
    control_mode_link_ = connect(&link, &ArmControlLink::control_mode_changed, this, &View3DSettings::on_control_mode);
    link_replaced_ = connect(&link, &ArmControlLink::replaced, this, &View3DSettings::follow_control_link);
}

ProductArm *View3DSettings::current_product() const
{
    return current_product_.data();
}

arm_display::ArmModel *View3DSettings::current_arm() const
{
    // Null without an arm and also for an arm that has no model; callers treat both as nothing to
    // act on.
    return current_product_ ? current_product_->visualisation.get() : nullptr;
}

ViewportWidget *View3DSettings::viewport(int n) const
{
    return manager_ ? manager_->viewport(n) : nullptr;
}

QList<bool> View3DSettings::viewport_exists() const
{
    QList<bool> exists;
    // The list has four entries whatever the layout, with viewport 1 at index 0.
    for (int n = 1; n <= 4; ++n)
        exists << (viewport(n) != nullptr);
    return exists;
}

QList<QColor> View3DSettings::layout_button_colours() const
{
    // Without a manager the name is empty and matches no layout, so all three buttons are white.
    const QString current = manager_ ? manager_->current_layout() : QString();
    QList<QColor> colours;
    for (const char *layout : {"1", "2", "4"})
        colours << (current == QLatin1String(layout) ? zvstyle_v3::colors::ORANGE : zvstyle_v3::colors::WHITE);
    return colours;
}

QStringList View3DSettings::view_types() const
{
    // The presets in the order the operator meets them.
    return {QStringLiteral("Default"), QStringLiteral("Top"),  QStringLiteral("Left"),  QStringLiteral("Right"),
            QStringLiteral("Front"),   QStringLiteral("Back"), QStringLiteral("Custom")};
}

QStringList View3DSettings::indicator_types() const
{
    QStringList types;
    for (const char *type : arm_display::JOINT_INDICATOR_TYPES)
        types << QString::fromLatin1(type);
    return types;
}

void View3DSettings::on_shown()
{
    emit layout_buttons_changed();
    // Takes the link's present mode along the same path as its signal; an unchanged mode does
    // nothing.
    if (current_arm())
        on_control_mode(ArmControlLink::current().control_mode());
}

void View3DSettings::layout_1()
{
    if (manager_)
        manager_->layout_1();
    // Sent even if the layout did not change, so the buttons read their colours again after every
    // press.
    emit layout_buttons_changed();
}

void View3DSettings::layout_2()
{
    if (manager_)
        manager_->layout_2();
    emit layout_buttons_changed();
}

void View3DSettings::layout_4()
{
    if (manager_)
        manager_->layout_4();
    emit layout_buttons_changed();
}

void View3DSettings::update_spinner_text()
{
    for (int n = 1; n <= 4; ++n) {
        // Viewports count from 1 and the arrays from 0, so viewport 3 uses slot 2. A viewport
        // missing from the layout keeps its last caption.
        if (ViewportWidget *v = viewport(n)) {
            texts_[size_t(n - 1)] = v->current_view_type();
            // A custom camera can be recorded again at once.
            set_shown_[size_t(n - 1)] = v->current_view_type() == QLatin1String("Custom");
        }
    }
    emit captions_changed();
    emit set_buttons_changed();
}

void View3DSettings::set_view_type(int n, const QString &type)
{
    ViewportWidget *v = viewport(n);
    if (!v || v->current_view_type() == type || !manager_)
        return;
    // Choosing "Custom" only brings up the set button. The camera stays as it is until
    // set_custom_view_type() records it.
    if (type == QLatin1String("Custom")) {
        set_shown_[size_t(n - 1)] = true;
        emit set_buttons_changed();
        return;
    }
    // An unknown preset is dropped before the set button or the viewport changes.
    if (!ViewLayoutManager::view_types().count(type))
        return;
    set_shown_[size_t(n - 1)] = false;
    emit set_buttons_changed();
    manager_->set_view_type(v, type);
    update_spinner_text();
}

void View3DSettings::set_custom_view_type(int n)
{
    ViewportWidget *v = viewport(n);
    if (!v || !manager_)
        return;
    manager_->set_custom_view_type(v);
    update_spinner_text();
}

void View3DSettings::toggle_obstacles(bool on)
{
    // The setting and the switch are stored before the checks for an arm, so a choice made without
    // one applies to the next.
    if (GlobalSettings *settings = GlobalSettings::instance())
        settings->set_obstacles(on);
    if (obstacles_enabled_ != on) {
        obstacles_enabled_ = on;
        emit obstacles_enabled_changed();
    }
    ProductArm *arm = current_product();
    KinematicsEngine *kinematics = arm ? arm->kinematics() : nullptr;
    if (!kinematics)
        return;
    // Null for an arm without this interface, and the mesh steps below are then skipped.
    auto *line_2_or_3 = dynamic_cast<ProductMorvicArmKinematicsEngine *>(arm);
    if (on) {
        // The read runs in the background, and the display is switched on without waiting for it.
        if (auto *obstacles = kinematics->get_kinematics_base().capability<ObstacleBase>())
            hc_asyncio::create_task(read_all_obstacles(arm, obstacles), "view_3d_settings_read_obstacles");
        if (kinematics->obstacle_visualisation_manager)
            kinematics->obstacle_visualisation_manager->set_global_mode(QStringLiteral("wireframe"));
        if (line_2_or_3 && line_2_or_3->mesh_vis_manager)
            line_2_or_3->mesh_vis_manager->on_mesh_obstacle_parameters();
    } else {
        if (kinematics->obstacle_visualisation_manager)
            kinematics->obstacle_visualisation_manager->set_global_mode(QStringLiteral("off"));
        if (line_2_or_3 && line_2_or_3->mesh_vis_manager)
            line_2_or_3->mesh_vis_manager->hide();
    }
}

void View3DSettings::toggle_obstacle_collisions(bool on)
{
    if (GlobalSettings *settings = GlobalSettings::instance())
        settings->set_obstacle_collisions(on);
    if (obstacle_collisions_enabled_ != on) {
        obstacle_collisions_enabled_ = on;
        emit obstacle_collisions_enabled_changed();
    }
    ProductArm *arm = current_product();
    if (KinematicsEngine *kinematics = arm ? arm->kinematics() : nullptr; kinematics && kinematics->collision_detector)
        kinematics->collision_detector->set_enabled(on);
}

void View3DSettings::toggle_controls(bool on)
{
    // An unchanged switch does nothing, which is why apply_toggles() has to turn it over first.
    if (on == controls_enabled_)
        return;
    controls_enabled_ = on;
    emit controls_enabled_changed();
    if (!current_arm())
        return;
    ArmControlLink &link = ArmControlLink::current();
    const QString mode = on ? link.last_active_control_mode() : QStringLiteral("None");
    // The mode is stored before the link is told. When the link reports it back, on_control_mode()
    // finds it equal and stops there.
    if (control_mode_ != mode) {
        control_mode_ = mode;
        emit control_mode_changed();
    }
    link.externally_set_control_mode(mode);
    link.create_arm_callbacks();
}

void View3DSettings::on_control_mode(const QString &mode)
{
    if (mode == control_mode_)
        return;
    control_mode_ = mode;
    emit control_mode_changed();
    // A change between two active modes ends in toggle_controls() at once, as the switch is
    // already on. If the link reports "none" while it is on, the switch goes off and the stored
    // mode becomes "None".
    toggle_controls(!means_no_control(mode));
}

void View3DSettings::change_joint_indicators(const QString &type)
{
    if (type != indicator_type_) {
        indicator_type_ = type;
        emit indicators_changed();
    }
    // The arm is told even if the type is unchanged, so choosing it again applies it again.
    if (arm_display::ArmModel *arm = current_arm())
        arm->change_joint_indicators(type, indicator_absolute_);
}

void View3DSettings::set_indicator_absolute(bool absolute)
{
    if (absolute != indicator_absolute_) {
        indicator_absolute_ = absolute;
        emit indicators_changed();
    }
    if (arm_display::ArmModel *arm = current_arm())
        arm->change_joint_indicators(indicator_type_, absolute);
}

void View3DSettings::on_selected_device(HSProduct *product)
{
    // Only arms change what this panel works on: a light, or nothing, leaves the current arm.
    auto *arm = qobject_cast<ProductArm *>(product);
    if (!arm || arm == current_product_)
        return;
    // Must come before the new arm is stored, while current_arm() still means the old one. The old
    // arm loses its indicators, and the choice returns to "NONE" for the new one.
    if (arm_display::ArmModel *old = current_arm()) {
        old->change_joint_indicators(QStringLiteral("NONE"), indicator_absolute_);
        if (indicator_type_ != QLatin1String("NONE")) {
            indicator_type_ = QStringLiteral("NONE");
            emit indicators_changed();
        }
    }
    current_product_ = arm;
    emit current_arm_changed();
    apply_toggles();
}

void View3DSettings::apply_toggles()
{
    if (!current_arm())
        return;
    // The switches as they stand, applied to the newly selected arm.
    const bool controls = controls_enabled_;
    // Turned over so that the next call sees a change: with controls on, the field becomes false
    // and toggle_controls(true) sends the mode to the link. The other two switches act on the arm
    // even when unchanged and need no such step.
    controls_enabled_ = !controls;
    toggle_controls(controls);
    toggle_obstacles(obstacles_enabled_);
    toggle_obstacle_collisions(obstacle_collisions_enabled_);
}
