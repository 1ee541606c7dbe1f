/*
 * Defines the third line's product classes and builds its arms on the second line's constructors.
 * Each concrete class hands its own static_class() to its base, sets what differs and then calls
 * finish_arm_construction. The concrete classes name ProductLineZezuzovI as a parent, but not
 * ProductZezuzovI.
 */
#include "products/product_zezuzovi.h"

using product_lines::class_definition;
using product_lines::finish_arm_construction;

namespace {
// The tool gizmo of the five- and seven-function arms sits on the jaw's mounting face.
constexpr std::array<double, 6> ZEZUZOVI_END_EFFECTOR_WIDGET_OFFSET{0, 0.025, -0.026, 90, 0, -90};
} // namespace

const ProductClass &ProductLineZezuzovI::static_class()
{
    static const ProductClass c(class_definition("ProductLineZezuzovI", {}));
    return c;
}

const ProductClass &ProductZezuzovI::static_class()
{
    static const ProductClass c(class_definition(
        "ProductZezuzovI", {&ProductArmWithBaseComms::static_class(), &ProductLineZezuzovI::static_class()}));
    return c;
}

// The class data names two parents where the C++ type has one. The marker is known only to
// ProductClass, so a test for this line must go through static_class(); a C++ cast cannot find it.
HC_DEFINE_PRODUCT_CLASS(ProductZezuzovI7, &ProductMorvicArmKinematicsEngine6DOF::static_class(),
                        &ProductLineZezuzovI::static_class())
HC_DEFINE_PRODUCT_CLASS(ProductZezuzovI5, &ProductMorvicArmKinematicsEngine::static_class(),
                        &ProductLineZezuzovI::static_class())
HC_DEFINE_PRODUCT_CLASS(ProductZezuzovI3, &ProductMorvicArm::static_class(), &ProductLineZezuzovI::static_class())
HC_DEFINE_PRODUCT_CLASS(ProductZezuzovIRotatingGrabber, &ProductMorvicArm::static_class(),
                        &ProductLineZezuzovI::static_class())

ProductZezuzovI7::ProductZezuzovI7(Ids ids) : ProductMorvicArmKinematicsEngine6DOF(static_class(), std::move(ids))
{
    // Set after the base constructor, which cannot know the value, and before
    // finish_arm_construction, so that the finishing step finds it in place.
    end_effector_widget_offset = ZEZUZOVI_END_EFFECTOR_WIDGET_OFFSET;
    finish_arm_construction(*this);
}

ProductZezuzovI5::ProductZezuzovI5(Ids ids) : ProductMorvicArmKinematicsEngine(static_class(), std::move(ids))
{
    end_effector_widget_offset = ZEZUZOVI_END_EFFECTOR_WIDGET_OFFSET;
    finish_arm_construction(*this);
}

ProductZezuzovI3::ProductZezuzovI3(Ids ids) : ProductMorvicArm(static_class(), std::move(ids))
{
    // No widget offset is set here, so this arm keeps the value its base classes give it.
    finish_arm_construction(*this);
}

ProductZezuzovIRotatingGrabber::ProductZezuzovIRotatingGrabber(Ids ids) : ProductMorvicArm(static_class(), std::move(ids))
{
    finish_arm_construction(*this);
}
