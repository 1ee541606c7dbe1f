#pragma once
// The tilt camera, set up and driven like an arm: its tilt board (id 176) is the one joint and the
// mounting, preset-name and base device; its second board (177) only reports. It has no presets,
// no simulation and never selects itself when created.
#include "products/product_lines.h"

class ProductHN2 : public ProductArm, public LoadableProduct {
public:
    static const ProductClass &static_class();
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    // The camera's boards always have ids 176 and 177, whatever ids are given.
    explicit ProductHN2(Ids ids = std::nullopt);

    void goto_pos_preset(int index) override;
    void capture_pos_preset(int index) override;
    QCoro::Task<bool> async_capture_pos_preset(int index, int attempts = 3) override;

    // The name (also an empty one) and the named connection; the camera has no end effector.
    void load_settings(const LoadSettings &settings) override;

private:
    static ArmBoards boards_for(const Ids &ids);
};
