/*
 * Calls the static install or uninstall of six classes in one fixed order, handing the 3D view
 * only to the tool, mounting and joint-limit ones. The two lists mirror each other, so a class
 * added to one belongs in the other as well.
 */
#include "manager/arm_managers.h"

#include "manager/morvic_accessory_port_manager.h"
#include "manager/morvic_jaw_manager.h"
#include "manager/mounting_position_manager.h"
#include "manager/probe_setup_manager.h"
#include "manager/tool_visualisation_manager.h"
#include "visualisation/joint_limits/joint_limit_visualisation.h"

namespace arm_managers {

void install(VisWidget *view)
{
    MorvicAccessoryPortManager::install();
    MorvicJawManager::install();
    ProbeSetupManager::install();
    ToolVisualisationManager::install(view);
    MountingPositionManager::install(view);
    JointLimitVisualisation::install(view);
}

void uninstall()
{
    MorvicAccessoryPortManager::uninstall();
    MorvicJawManager::uninstall();
    ProbeSetupManager::uninstall();
    ToolVisualisationManager::uninstall();
    MountingPositionManager::uninstall();
    JointLimitVisualisation::uninstall();
}

} // namespace arm_managers
