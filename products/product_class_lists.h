#pragma once
// The class lists with which the setup panel offers products, the device manager rebuilds them,
// and every part that enumerates products finds them. The lists hold class names: a class is
// reached through its name in the product class registry (even one that is built later, such as
// the master arm).
#include <array>
#include <span>
#include <string_view>

using ProductClassName = std::string_view;
using ProductClassList = std::span<const ProductClassName>;

inline constexpr std::array<ProductClassName, 8> VELTO_ARMS{
    "ProductVelto5",
    "ProductVelto5Probe",
    "ProductVelto5InlineC",
    "ProductVelto3",
    "ProductVelto2RotatingGrabber",
    "ProductVelto290DegRotate",
    "ProductVeltoSingle90DegRotate",
    "ProductVeltoSingleRotate",
};

inline constexpr std::array<ProductClassName, 5> MORVIC_ARMS{
    "ProductMorvic7", "ProductMorvic5", "ProductMorvic3", "ProductMorvic2RotatingGrabber", "ProductMorvicSingleRotate",
};

inline constexpr std::array<ProductClassName, 4> ZEZUZOVI_ARMS{
    "ProductZezuzovI7", "ProductZezuzovI5", "ProductZezuzovI3", "ProductZezuzovIRotatingGrabber",
};

namespace product_class_lists_detail {
template <size_t A, size_t B, size_t C>
constexpr std::array<ProductClassName, A + B + C> concat(const std::array<ProductClassName, A> &a,
                                                         const std::array<ProductClassName, B> &b,
                                                         const std::array<ProductClassName, C> &c)
{
    std::array<ProductClassName, A + B + C> out{};
    size_t i = 0;
    for (auto n : a)
        out[i++] = n;
    for (auto n : b)
        out[i++] = n;
    for (auto n : c)
        out[i++] = n;
    return out;
}
} // namespace product_class_lists_detail

// Every arm the setup panel offers, in its order (the single-joint grabber is not offered).
inline constexpr auto ALL_ARMS = product_class_lists_detail::concat(VELTO_ARMS, MORVIC_ARMS, ZEZUZOVI_ARMS);

// Offered by the setup panel only in factory mode.
inline constexpr std::array<ProductClassName, 2> FACTORY_ONLY_PRODUCT{"ProductMorvicSingleRotate",
                                                                      "ProductVeltoSingleRotate"};

// The line filter of the setup panel (after "All Products"): a product class belongs to a line
// when it derives from the line's class.
inline constexpr std::array<ProductClassName, 5> PRODUCT_LINES{
    "ProductVeltoArm", "ProductLineMorvic", "ProductLineZezuzovI", "ProductHL", "ProductHN2",
};

// Every class that has an entry in products/arm_configurations.json: the offered arms, the grabber
// and the tilt camera.
inline constexpr auto ARM_CONFIGURATION_CLASSES = product_class_lists_detail::concat(
    ALL_ARMS, std::array<ProductClassName, 1>{"ProductVeltoGrabber"}, std::array<ProductClassName, 1>{"ProductHN2"});
