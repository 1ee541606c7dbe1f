/*
 * Builds the camera from its class table row as an arm whose first joint fills the three device
 * roles, and turns the preset calls into no-ops.
 */
#include "products/product_hn.h"

HC_DEFINE_PRODUCT_CLASS(ProductHN2, &ProductArm::static_class())

ArmBoards ProductHN2::boards_for(const Ids &ids)
{
    // Static because it runs while the ProductArm base is still being initialised, before this
    // object's own members exist.
    const ProductClassFacts &facts = product_class_facts("ProductHN2");
    ArmBoards boards = product_lines::make_boards(facts, product_lines::ids_for(facts, ids));
    // front() relies on the row listing at least one joint.
    Device *tilt = boards.joints.front();
    boards.mounting_position_device = tilt;
    boards.pos_preset_name_device = tilt;
    boards.base_device = tilt;
    return boards;
}

ProductHN2::ProductHN2(Ids ids)
    : ProductArm(static_class(), product_lines::ids_for(product_class_facts("ProductHN2"), ids), boards_for(ids))
{
    name = QString::fromUtf8(product_class_facts("ProductHN2").default_name.data());
    product_lines::finish_arm_construction(*this);
}

void ProductHN2::goto_pos_preset(int) {}

void ProductHN2::capture_pos_preset(int) {}

QCoro::Task<bool> ProductHN2::async_capture_pos_preset(int, int)
{
    // Completes at once with false, whatever the number of attempts.
    co_return false;
}

void ProductHN2::load_settings(const LoadSettings &settings)
{
    product_lines::load_name_and_connection(*this, settings);
}
