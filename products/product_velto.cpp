/*
 * Builds the first line's arms from the class table: the concrete class picks a row of facts, the
 * facts give the boards and ids, and the last joint becomes the base device. A concrete
 * constructor passes its own static_class() up through the shared constructors. It calls
 * finish_arm_construction in its own body, when every base is built and virtual calls reach the
 * concrete class.
 */
#include "products/product_velto.h"

using product_lines::class_definition;
using product_lines::finish_arm_construction;

// --- Line classes ------------------------------------------------------------------------------------

const ProductClass &ProductVeltoArm::static_class()
{
    // The static is built on the first call and asks for its parent's class on the way, so the
    // order in which source files are initialised does not matter. The lambda lets link_kind be
    // set before the const class is made from the definition.
    static const ProductClass c([] {
        auto d = class_definition("ProductVeltoArm", {&ProductArm::static_class()});
        d.link_kind = LinkedProduct::Kind::Arm;
        return d;
    }());
    return c;
}

// Static because it runs while the arguments for the base constructor are made, before there is an
// arm to call it on.
ArmBoards ProductVeltoArm::boards_for(const ProductClass &product_class, const Ids &ids)
{
    const ProductClassFacts &facts = product_class_facts(product_class.name().toStdString());
    ArmBoards boards = product_lines::make_boards(facts, product_lines::ids_for(facts, ids));
    // Calling back() needs at least one joint, so the table row of an arm of this line must give
    // one.
    Device *base = boards.joints.back();
    boards.mounting_position_device = base;
    boards.pos_preset_name_device = base;
    boards.base_device = base;
    boards.pos_preset_devices = boards.joints;
    return boards;
}

ProductVeltoArm::ProductVeltoArm(const ProductClass &product_class, Ids ids)
    : ProductArm(product_class, product_lines::ids_for(product_class_facts(product_class.name().toStdString()), ids),
                 boards_for(product_class, ids))
{
}

void ProductVeltoArm::load_settings(const LoadSettings &settings)
{
    product_lines::load_name_and_connection(*this, settings);
    if (takes_saved_end_effector() && settings.end_effector.value_or(0) != 0)
        set_end_effector(static_cast<EndEffectors>(*settings.end_effector));
}

const ProductClass &ProductVeltoArmKinematicsEngine::static_class()
{
    static const ProductClass c(class_definition(
        "ProductVeltoArmKinematicsEngine", {&ProductVeltoArm::static_class(), &KinematicsEngine::static_class()}));
    return c;
}

// Bases are built in the order they are declared, so the joints are in place when hv_base() is
// called for KinematicsEngine.
ProductVeltoArmKinematicsEngine::ProductVeltoArmKinematicsEngine(const ProductClass &product_class, Ids ids)
    : ProductVeltoArm(product_class, std::move(ids)), KinematicsEngine(*this, hv_base(), hv_base()),
      selection_([this](HSProduct *selected) { on_selected_device(selected); })
{
}

void ProductVeltoArmKinematicsEngine::remove_self()
{
    // Stopped first, so that a selection change during the removal is not passed to
    // on_selected_device.
    selection_.stop();
    ProductVeltoArm::remove_self();
}

// --- Concrete arms ---------------------------------------------------------------------------------

#define HC_VELTO_ARM(Class, Base)                                                                            \
    HC_DEFINE_PRODUCT_CLASS(Class, &Base::static_class())                                                    \
    Class::Class(Ids ids) : Base(static_class(), std::move(ids)) { finish_arm_construction(*this); }

HC_VELTO_ARM(ProductVelto5, ProductVeltoArmKinematicsEngine)
HC_DEFINE_PRODUCT_CLASS(ProductVelto5Probe, &ProductVeltoArmKinematicsEngine::static_class())
HC_VELTO_ARM(ProductVelto5InlineC, ProductVeltoArmKinematicsEngine)
HC_VELTO_ARM(ProductVelto2RotatingGrabber, ProductVeltoArm)
HC_VELTO_ARM(ProductVelto3, ProductVeltoArm)
HC_VELTO_ARM(ProductVeltoSingleRotate, ProductVeltoArm)
HC_VELTO_ARM(ProductVeltoSingle90DegRotate, ProductVeltoArm)
HC_VELTO_ARM(ProductVelto290DegRotate, ProductVeltoArm)
HC_VELTO_ARM(ProductVeltoGrabber, ProductVeltoArm)
#undef HC_VELTO_ARM

ProductVelto5Probe::ProductVelto5Probe(Ids ids) : ProductVeltoArmKinematicsEngine(static_class(), std::move(ids))
{
    // The manager is made before finish_arm_construction runs, a step HC_VELTO_ARM has no place
    // for, so this constructor is written out.
    probe_setup_manager = line_managers::make<line_managers::ProbeSetupManager>(
        line_managers::makers().probe_setup_manager, static_cast<ProductArm &>(*this), *joints_list().front());
    finish_arm_construction(*this);
}
