#pragma once
// The USB HID master arm's reports. Three interfaces (channels) send input reports: report 1 on
// the handle (buttons and a two-axis joystick), report 2 the six joint velocities, report 3 the six
// joint positions; every 16-bit value is unsigned little-endian. The lights are set with a 65-byte
// output report on the handle channel.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Eight axis slots; an empty slot carries no value. An empty list means nothing was read.
using AxisList = std::vector<std::optional<double>>;
// Button states in the order of the button list (deploy, stow, pause), 1 pressed.
using ButtonList = std::vector<int>;

struct HIDMasterArmEnum {
    static constexpr int NUM_BUTTONS = 3;
    // Index of each button in the button list.
    static constexpr int PAUSE = 2;
    static constexpr int STOW = 1;
    static constexpr int DEPLOY = 0;
    // Light ids in the output report.
    static constexpr int LED_PAUSE = 1;
    static constexpr int LED_STOW = 2;
    static constexpr int LED_DEPLOY = 3;
    // Light states.
    static constexpr int OFF = 0;
    static constexpr int ON = 1;
    static constexpr int FAST_FLASH = 2;
    static constexpr int SLOW_FLASH = 3;
    // Channel (interface) index.
    static constexpr int HANDLE = 0;
    static constexpr int JOINT_VELOCITY = 1;
    static constexpr int JOINT_POSITION = 2;
    static constexpr double VELOCITY_SCALE = 10;
    static constexpr double POSITION_SCALE = 6.28318;
    // The device's full scale is 65534, not 65535: 32767 is the middle.
    static constexpr double AXIS_SCALE = 65534.0;
    static constexpr int LEN = 65;
    static constexpr int STM32_VID = 0x0483;
    static constexpr int MASTERARM_PID = 0x5750;
    static constexpr double DOUBLE_CLICK_TIMEOUT = 0.5;
    static constexpr double LONG_PRESS_TIME = 3.0;
    static constexpr int BUTTON_PRESSED = 1;
    static constexpr int BUTTON_RELEASED = 0;
    static constexpr int NUM_SLOTS = 8;
};

namespace hid_reports {

// What one input report says: its axis list (empty for an unknown report id or a report too short
// for its id) and, for a handle report, the button list.
struct Decoded {
    AxisList axes;
    std::optional<ButtonList> buttons;
};

// `report` starts with its report id.
Decoded decode(std::span<const uint8_t> report);

// The output report that sets light `light_id` to `state`.
std::array<uint8_t, HIDMasterArmEnum::LEN> light_report(int light_id, int state);

} // namespace hid_reports
