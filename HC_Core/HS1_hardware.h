#pragma once
// The device vocabulary in one place: packet ids, modes, hardware status flags and device types,
// the no-change markers, and name lookups by member name.
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/hardware_status.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Per-field marker of packets whose fields may leave a device setting as it is.
enum class NCValue : uint8_t { NO_CHANGE = 0, DISABLE = 1, ENABLE = 2 };

// Named values of the four KM_CONFIGURATION fields (enable, obstacles, orientation, frame).
enum class KinematicsConfigEnable : uint8_t { NO_CHANGE = 0, DISABLE = 1, ENABLE = 2 };
enum class KinematicsConfigObstacleEnable : uint8_t { NO_CHANGE = 0, DISABLE = 1, ENABLE = 2 };
enum class KinematicsConfigOrientation : uint8_t { NO_CHANGE = 0, UPRIGHT = 1, INVERTED = 2 };
enum class KinematicsConfigFrames : uint8_t { NO_CHANGE = 0, WORLD = 1, BASE = 2, END = 3 };
enum class KinematicsFrames : uint8_t { NO_CHANGE = 0, WORLD = 1, BASE = 2, END = 3 };

inline constexpr std::array<EnumEntry<NCValue>, 3> NCValue_members{{
    {"NO_CHANGE", NCValue::NO_CHANGE},
    {"DISABLE", NCValue::DISABLE},
    {"ENABLE", NCValue::ENABLE},
}};
template <>
struct EnumMembers<NCValue> {
    static constexpr const auto &table = NCValue_members;
};

// (name, id) of every PacketID member, sorted by name.
std::vector<std::pair<std::string, int>> get_list_of_packets();
// (name, value) of every Mode member, sorted by name.
std::vector<std::pair<std::string, int>> get_list_of_modes();
// The member name, or "UNKNOWN" when no member has that number.
std::string get_name_of_packet_id(int packet_id);
std::string get_name_of_mode(int mode);
// The id of the member with that name, or nothing.
std::optional<int> get_packet_from_name(std::string_view name);
