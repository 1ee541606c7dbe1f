/*
 * Builds the arms of this line from per-class facts: the class name finds the facts, facts and ids
 * make a row of boards, and the row moves into the base arm before managers are attached. Arms
 * with a compute board also follow device selection and that board's system configuration, and
 * these callbacks drive the mesh and obstacle displays. Both subscriptions have to end while the
 * arm and its boards still exist. Concrete arms pass their own class down and finish construction
 * last.
 */
#include "products/product_morvic.h"

#include "global_settings.h"
#include "products/devices/board_devices.h"

using product_lines::class_definition;
using product_lines::finish_arm_construction;

// --- Line classes ------------------------------------------------------------------------------------

const ProductClass &ProductLineMorvic::static_class()
{
    static const ProductClass c(class_definition("ProductLineMorvic", {}));
    return c;
}

const ProductClass &ProductMorvicArm::static_class()
{
    // The link kind is set inside the initialiser because c is const afterwards. Asking for the
    // base's static_class() here also builds the base class before this one.
    static const ProductClass c([] {
        auto d = class_definition("ProductMorvicArm", {&ProductArmWithBaseComms::static_class()});
        d.link_kind = LinkedProduct::Kind::Arm;
        return d;
    }());
    return c;
}

std::vector<int> ProductMorvicArm::ids_of(const ProductClass &product_class, const Ids &ids)
{
    // The class name is the lookup key, so the name a class is defined with must match its facts
    // entry.
    return product_lines::ids_for(product_class_facts(product_class.name().toStdString()), ids);
}

ArmBoards ProductMorvicArm::boards_for(const ProductClass &product_class, const Ids &ids)
{
    const ProductClassFacts &facts = product_class_facts(product_class.name().toStdString());
    // Joints fill the row first: with five joints they take indexes 0 to 4 and the base board is
    // index 5. at() throws if the row ends with the joints. The stored pointer doesn't own the
    // board; owned does.
    ArmBoards boards = product_lines::make_boards(facts, ids_of(product_class, ids));
    // The base board follows the joints in the row.
    boards.base_comms_device = boards.owned.at(facts.joints.size()).get();
    return boards;
}

// ids is copied rather than moved, because boards_for reads it in the same argument list and the
// order of evaluation there is unspecified.
ProductMorvicArm::ProductMorvicArm(const ProductClass &product_class, Ids ids)
    : ProductMorvicArm(product_class, ids, boards_for(product_class, ids))
{
}

ProductMorvicArm::ProductMorvicArm(const ProductClass &product_class, Ids ids, ArmBoards boards)
    : ProductArmWithBaseComms(product_class, ids_of(product_class, ids), std::move(boards))
{
    // Both managers receive this arm by reference, so they are made in the body, once the base arm
    // holds its boards.
    mjm = line_managers::make<line_managers::JawManager>(line_managers::makers().jaw_manager,
                                                         static_cast<ProductArm &>(*this));
    apm = line_managers::make<line_managers::AccessoryPortManager>(line_managers::makers().accessory_port_manager,
                                                                   static_cast<ProductArm &>(*this));
}

void ProductMorvicArm::load_settings(const LoadSettings &settings)
{
    product_lines::load_name_and_connection(*this, settings);
    if (!settings.end_effector)
        return;
    if (const auto value = enum_from_int<EndEffectors>(*settings.end_effector))
        set_end_effector(*value);
}

// --- Kinematics arms ---------------------------------------------------------------------------------

const ProductClass &ProductMorvicArmKinematicsEngine::static_class()
{
    static const ProductClass c(class_definition(
        "ProductMorvicArmKinematicsEngine", {&ProductMorvicArm::static_class(), &KinematicsEngine::static_class()}));
    return c;
}

ArmBoards ProductMorvicArmKinematicsEngine::compute_boards(const ProductClass &product_class, const Ids &ids)
{
    // boards_for has already pointed base_comms_device at the board after the joints, and that
    // stays; just the base and preset roles go to the last board.
    ArmBoards boards = boards_for(product_class, ids);
    // The compute board comes last in the row; it is the base device and holds the presets (the
    // joints keep none of their own).
    boards.base_device = boards.owned.back().get();
    boards.pos_preset_devices = {boards.base_device};
    return boards;
}

// ProductMorvicArm is the first base class, so the device list is filled before KinematicsEngine
// takes its last entry. Swapping the bases in the header would read the list too early.
ProductMorvicArmKinematicsEngine::ProductMorvicArmKinematicsEngine(const ProductClass &product_class, Ids ids)
    : ProductMorvicArm(product_class, ids, compute_boards(product_class, ids)),
      KinematicsEngine(*this, *device_list().back(), *device_list().back()),
      selection_([this](HSProduct *selected) { on_selected_device(selected); })
{
    tool_visualisation_manager = line_managers::make<line_managers::ToolVisualisationManager>(
        line_managers::makers().tool_visualisation_manager, static_cast<ProductArm &>(*this), *joints_list().front());
    mesh_vis_manager = line_managers::make<line_managers::MeshVisualisationManager>(
        line_managers::makers().mesh_vis_manager, static_cast<ProductArm &>(*this), hm_base_zo2());
    system_config_token_ =
        hm_base_zo2().persistent_request_bind("manipulator_system_config", [this] { on_manipulator_system_config(); });
}

ProductMorvicArmKinematicsEngine::~ProductMorvicArmKinematicsEngine() { stop_following(); }

void ProductMorvicArmKinematicsEngine::stop_following()
{
    selection_.stop();
    // Zero means not bound. Clearing the token lets both remove_self and the destructor call this
    // without unbinding twice.
    if (system_config_token_) {
        hm_base_zo2().persistent_request_unbind("manipulator_system_config", system_config_token_);
        system_config_token_ = 0;
    }
}

void ProductMorvicArmKinematicsEngine::on_selected_device(HSProduct *selected)
{
    KinematicsEngine::on_selected_device(selected);
    const GlobalSettings *settings = GlobalSettings::instance();
    // Missing global settings count as obstacles being on. Selecting another device, or none,
    // hides this arm's mesh.
    if (selected == this) {
        if (!settings || settings->obstacles())
            mesh_vis_manager->on_mesh_obstacle_parameters();
    } else {
        mesh_vis_manager->hide();
    }
}

void ProductMorvicArmKinematicsEngine::on_manipulator_system_config()
{
    obstacle_visualisation_manager->hide();
    mesh_vis_manager->hide();
    const auto &config = static_cast<VOZO2 &>(hm_base_zo2()).manipulator_system_config.get();
    // Configuration {3, 0} gives true, {3, 1} and the too short {3} give false, and {3, 2} leaves
    // the flag as it was. The size test guards the read of element 1.
    if (!config || config->size() < 2 || (*config)[1] == 1)
        global_frame_objects = false;
    else if ((*config)[1] == 0)
        global_frame_objects = true;
    mesh_vis_manager->on_mesh_obstacle_parameters();
    obstacle_visualisation_manager->reset_to_global_mode();
}

void ProductMorvicArmKinematicsEngine::remove_self()
{
    // Callbacks are detached first, so a selection or configuration change during removal can't
    // reach this arm.
    stop_following();
    ProductMorvicArm::remove_self();
}

const ProductClass &ProductMorvicArmKinematicsEngine6DOF::static_class()
{
    static const ProductClass c(
        class_definition("ProductMorvicArmKinematicsEngine6DOF", {&ProductMorvicArmKinematicsEngine::static_class()}));
    return c;
}

// --- Concrete arms ---------------------------------------------------------------------------------

#define HC_MORVIC_ARM(Class, Base)                                                                           \
    HC_DEFINE_PRODUCT_CLASS(Class, &Base::static_class(), &ProductLineMorvic::static_class())                \
    Class::Class(Ids ids) : Base(static_class(), std::move(ids)) { finish_arm_construction(*this); }

// Each constructor hands its own static_class() down, so the facts looked up are those of the
// concrete arm. finish_arm_construction runs in the outermost body, when boards and managers
// exist.
HC_MORVIC_ARM(ProductMorvic7, ProductMorvicArmKinematicsEngine6DOF)
HC_MORVIC_ARM(ProductMorvic5, ProductMorvicArmKinematicsEngine)
HC_MORVIC_ARM(ProductMorvic3, ProductMorvicArm)
HC_MORVIC_ARM(ProductMorvic2RotatingGrabber, ProductMorvicArm)
HC_MORVIC_ARM(ProductMorvicSingleRotate, ProductMorvicArm)
#undef HC_MORVIC_ARM
