#pragma once
// What a serial master arm's boards hold, put straight into its fields as though the station had
// read them: with every value known, the master arm's parameter gathering ends at once. The
// defaults are a seven-function master arm in its usual mapping; a test names only what differs.
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"

#include <optional>
#include <vector>

struct KnownMasterArm {
    // The base board's options, in packet order.
    int jaw_velocity_axis = 1;
    bool jaw_x_enabled_in_pause_mode = true;
    bool jaw_y_enabled_in_pause_mode = false;
    int pos_preset_device = 15;
    int default_pause_mode = int(Mode::ZERO_VELOCITY);
    int button_b_fn = 1;
    int button_c_fn = 2;
    int enable_zeroing = 0;

    std::vector<int> external_device_ids{0, 193, 194, 195, 196, 197, 0, 202};
    std::vector<double> position_scale = std::vector<double>(MABase::CHANNELS, 1.0);
    std::vector<double> velocity_scale = std::vector<double>(MABase::CHANNELS, 1.0);
    int default_operating_mode = int(Mode::INDEXED_POSITION_CONTROL);
    int model_number = 712;
    // Left as the base board has it unless given.
    std::optional<int> num_functions;
    // The first rotate joint's device type (the wrist type); nothing leaves it as it is.
    std::optional<int> wrist_type = int(DeviceType::ROTATE);

    // Every field the master arm waits for before it drives its slave, the model number last.
    void apply(MasterArm &master) const
    {
        MABase &b = *master.ma_base;
        b.jaw_velocity_axis = jaw_velocity_axis;
        b.jaw_x_enabled_in_pause_mode = jaw_x_enabled_in_pause_mode;
        b.jaw_y_enabled_in_pause_mode = jaw_y_enabled_in_pause_mode;
        b.pos_preset_device = pos_preset_device;
        b.default_pause_mode = default_pause_mode;
        b.button_b_fn = button_b_fn;
        b.button_c_fn = button_c_fn;
        b.enable_zeroing = enable_zeroing;
        b.external_device_ids = external_device_ids;
        b.position_scale = position_scale;
        b.velocity_scale = velocity_scale;
        b.default_operating_mode = default_operating_mode;
        b.model_number = model_number;
        if (num_functions)
            b.num_functions = *num_functions;
        if (wrist_type)
            master.ma_rotates.front()->device_type = *wrist_type;
    }
};
