#pragma once
// Holding a product still while a tool writes settings into its boards: no demand of the product's
// own control task leaves it, and no master arm drives it meanwhile.
//  - an arm (any HSControlProduct): its controls are held off;
//  - a serial master arm: its passthrough is held stopped;
//  - an arm with a master arm paired to it (serial or USB HID): that master arm is held stopped
//    too, so it cannot push demands into the boards being written.
// Every hold is the caller's own: releasing it never ends an emergency stop's hold or another
// tool's, and releasing twice is harmless.
#include "HC_Core/hold_switch.h"

#include <string>
#include <vector>

class HSProduct;

class ProductHold {
public:
    ProductHold() = default;
    ProductHold(ProductHold &&) noexcept = default;
    ProductHold &operator=(ProductHold &&other) noexcept
    {
        if (this != &other) {
            release();
            holds_ = std::move(other.holds_);
        }
        return *this;
    }
    ProductHold(const ProductHold &) = delete;
    ProductHold &operator=(const ProductHold &) = delete;
    ~ProductHold() { release(); }

    // Gives back every hold this object took.
    void release();
    // True while any of its holds remains.
    bool holding() const;

private:
    friend ProductHold hold_product_still(HSProduct *product, const std::string &holder);
    std::vector<HoldSwitch::Hold> holds_;
};

// The product's holds, taken now under `holder` (a name the log and the screen show). A null
// product gives an empty hold.
[[nodiscard]] ProductHold hold_product_still(HSProduct *product, const std::string &holder);
