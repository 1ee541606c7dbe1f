/*
 * Converts between raw report bytes and axis, button and light values. It keeps no state; the size
 * check in each case guards the offsets read after it.
 */
#include "HC_Core/devicemanager/hid_reports.h"

namespace hid_reports {

namespace {

using E = HIDMasterArmEnum;

// Low byte first: FF 7F gives 32767. The caller makes sure that offset + 1 is inside the report.
double value_at(std::span<const uint8_t> r, size_t offset) { return double(r[offset] | (r[offset + 1] << 8)); }

} // namespace

Decoded decode(std::span<const uint8_t> r)
{
    Decoded out;
    if (r.empty())
        return out;
    switch (r[0]) {
    case 1:
        if (r.size() < 6)
            return out;
        out.axes.assign(E::NUM_SLOTS, std::nullopt);
        // Maps 0 to -1, 32767 to 0 and 65534 to 1.
        out.axes[1] = 2.0 * value_at(r, 4) / E::AXIS_SCALE - 1.0;
        out.axes[2] = 2.0 * value_at(r, 2) / E::AXIS_SCALE - 1.0;
        out.buttons = ButtonList(E::NUM_BUTTONS, E::BUTTON_RELEASED);
        (*out.buttons)[E::PAUSE] = (r[1] >> 0) & 1;
        (*out.buttons)[E::STOW] = (r[1] >> 1) & 1;
        (*out.buttons)[E::DEPLOY] = (r[1] >> 2) & 1;
        return out;
    case 2:
    case 3:
        if (r.size() < 14)
            return out;
        out.axes.assign(E::NUM_SLOTS, std::nullopt);
        for (int slot = 2; slot < E::NUM_SLOTS; ++slot) {
            // Slot 2 reads bytes 2-3 and slot 7 bytes 12-13, hence the 14-byte minimum.
            const double v = value_at(r, size_t(2 * (slot - 1)));
            out.axes[size_t(slot)] =
                r[0] == 2 ? E::VELOCITY_SCALE * (v - 32767.0) / E::AXIS_SCALE : E::POSITION_SCALE * v / E::AXIS_SCALE;
        }
        return out;
    default:
        return out;
    }
}

std::array<uint8_t, HIDMasterArmEnum::LEN> light_report(int light_id, int state)
{
    std::array<uint8_t, E::LEN> out{};
    out[1] = uint8_t(light_id);
    out[2] = uint8_t(state);
    return out;
}

} // namespace hid_reports
