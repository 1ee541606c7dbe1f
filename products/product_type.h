#pragma once
// Product types: class-level lists of product classes that tell what a product is (a first-line
// actuator, a grabber, a probe, a passthrough master arm ...). The connection manager, the data
// logger, the device manager, the HID master arm, the panels and the factory tools enumerate
// products through them.
#include "products/product_class_lists.h"

#include <initializer_list>
#include <vector>

class HSProduct;
class ProductClass;

struct ProductType {
    ProductType() = delete;

    static constexpr std::array<ProductClassName, 9> HS1_ACTUATOR{
        "ProductVelto5",
        "ProductVelto5Probe",
        "ProductVelto5InlineC",
        "ProductVelto2RotatingGrabber",
        "ProductVelto3",
        "ProductVeltoSingleRotate",
        "ProductVeltoSingle90DegRotate",
        "ProductVelto290DegRotate",
        "ProductVeltoGrabber",
    };
    static constexpr std::array<ProductClassName, 5> HS1_GRABBER{
        "ProductVelto5", "ProductVelto5InlineC", "ProductVelto2RotatingGrabber", "ProductVelto3", "ProductVeltoGrabber",
    };
    static constexpr std::array<ProductClassName, 1> HS1_PROBE{"ProductVelto5Probe"};
    static constexpr std::array<ProductClassName, 3> HS1_5FUNCTION{
        "ProductVelto5", "ProductVelto5Probe", "ProductVelto5InlineC",
    };
    static constexpr std::array<ProductClassName, 9> HS2_ACTUATOR{
        "ProductMorvic7",
        "ProductMorvic5",
        "ProductMorvicSingleRotate",
        "ProductMorvic2RotatingGrabber",
        "ProductMorvic3",
        "ProductZezuzovI7",
        "ProductZezuzovI5",
        "ProductZezuzovI3",
        "ProductZezuzovIRotatingGrabber",
    };
    static constexpr std::array<ProductClassName, 8> HS2_GRABBER{
        "ProductMorvic7",
        "ProductMorvic5",
        "ProductMorvic2RotatingGrabber",
        "ProductMorvic3",
        "ProductVeltoGrabber",
        "ProductZezuzovIRotatingGrabber",
        "ProductZezuzovI7",
        "ProductZezuzovI5",
    };
    static constexpr std::array<ProductClassName, 0> HS2_PROBE{};
    static constexpr std::array<ProductClassName, 18> ALL_ACTUATORS{
        "ProductVelto5",
        "ProductVelto5Probe",
        "ProductVelto5InlineC",
        "ProductVelto2RotatingGrabber",
        "ProductVelto3",
        "ProductVeltoSingleRotate",
        "ProductVeltoSingle90DegRotate",
        "ProductVeltoGrabber",
        "ProductMorvic7",
        "ProductMorvic5",
        "ProductMorvicSingleRotate",
        "ProductMorvic2RotatingGrabber",
        "ProductVelto290DegRotate",
        "ProductMorvic3",
        "ProductHN2",
        "ProductZezuzovIRotatingGrabber",
        "ProductZezuzovI7",
        "ProductZezuzovI5",
    };
    // The master arm registers its class when its module is built in.
    static constexpr std::array<ProductClassName, 1> CONTROL_PASSTHROUGH{"MasterArm"};
    static constexpr std::array<ProductClassName, 2> ALTERNATIVE{"ProductHL", "ProductHN2"};
    static constexpr std::array<ProductClassName, 2> FACTORY_ONLY{"ProductVeltoSingleRotate",
                                                                  "ProductMorvicSingleRotate"};

    // The live products of every class the lists name, taken from each class's own instance
    // list: list order, then class order, then creation order, each product once. No lists give
    // an empty result.
    static std::vector<HSProduct *> get_instances_from_type(std::initializer_list<ProductClassList> lists = {});
    static std::vector<HSProduct *> get_instances_from_type(const std::vector<ProductClassList> &lists);

    // The classes the lists name, in order (a class named twice comes twice). A name with no
    // class registered (a product kind not built into this program) is left out with a warning.
    static std::vector<const ProductClass *> get_class_definitions(std::initializer_list<ProductClassList> lists = {});
    static std::vector<const ProductClass *> get_class_definitions(const std::vector<ProductClassList> &lists);
};
