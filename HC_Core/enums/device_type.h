/*
 * Pairs every enumeration with a constexpr table of member names and an EnumMembers specialisation
 * that points at it, so the generic lookups in enum_table.h can turn a reported number or a
 * configured name into a member. A static_assert after each table stops the build when two members
 * share a value. A new member has to go into both the enumeration and its table, because the
 * lookups see the table alone.
 */
#pragma once
// Device kinds and the small named values that devices report.
#include "HC_Core/enums/enum_table.h"

#include <cstdint>

// Value of the DEVICE_TYPE packet (8 is not assigned).
enum class DeviceType : uint8_t {
    ROTATE = 0,
    LINEAR = 1,
    BUTTONS = 2,
    DISABLED_ESTIMATOR = 3,
    JOYSTICK_X_PROXY_ESTIMATOR = 4,
    JOYSTICK_Y_PROXY_ESTIMATOR = 5,
    COMMS_PASSTHROUGH = 6,
    COMMS_VIA_SIMULATOR = 7,
    // Since 8 has no table entry, enum_from_int<DeviceType>(8) gives nothing while 9 gives this
    // member; the values are therefore not a dense index range.
    COMMS_PASSTHROUGH_UDP = 9,
};

inline constexpr std::array<EnumEntry<DeviceType>, 9> DeviceType_members{{
    {"ROTATE", DeviceType::ROTATE},
    {"LINEAR", DeviceType::LINEAR},
    {"BUTTONS", DeviceType::BUTTONS},
    {"DISABLED_ESTIMATOR", DeviceType::DISABLED_ESTIMATOR},
    {"JOYSTICK_X_PROXY_ESTIMATOR", DeviceType::JOYSTICK_X_PROXY_ESTIMATOR},
    {"JOYSTICK_Y_PROXY_ESTIMATOR", DeviceType::JOYSTICK_Y_PROXY_ESTIMATOR},
    {"COMMS_PASSTHROUGH", DeviceType::COMMS_PASSTHROUGH},
    {"COMMS_VIA_SIMULATOR", DeviceType::COMMS_VIA_SIMULATOR},
    {"COMMS_PASSTHROUGH_UDP", DeviceType::COMMS_PASSTHROUGH_UDP},
}};
// Also catches a table size set too large: a tenth, unfilled entry would be value-initialised to 0
// and clash with ROTATE.
static_assert(enum_values_unique(DeviceType_members));
template <>
struct EnumMembers<DeviceType> {
    // Satisfies the NamedEnum concept, which lets callers write enum_name(value) without passing
    // the table.
    static constexpr const auto &table = DeviceType_members;
};

// First value of KM_COLLISION_FLAG.
enum class CollisionType : uint8_t {
    NO_COLLISION = 0,
    SIBLING_COLLISION = 1,
    SELF_COLLISION = 2,
    OBSTACLE_COLLISION = 3,
};

// An enumerator left out here would still compile, but its name and value lookups would return
// nothing.
inline constexpr std::array<EnumEntry<CollisionType>, 4> CollisionType_members{{
    {"NO_COLLISION", CollisionType::NO_COLLISION},
    {"SIBLING_COLLISION", CollisionType::SIBLING_COLLISION},
    {"SELF_COLLISION", CollisionType::SELF_COLLISION},
    {"OBSTACLE_COLLISION", CollisionType::OBSTACLE_COLLISION},
}};
static_assert(enum_values_unique(CollisionType_members));
template <>
struct EnumMembers<CollisionType> {
    static constexpr const auto &table = CollisionType_members;
};

// First value of the KM_MESH_OBSTACLE_00 .. _03 packets.
enum class MeshType : uint8_t {
    NO_MESH = 0,
    STL_MESH = 1,
    OBJ_MESH = 2,
};

inline constexpr std::array<EnumEntry<MeshType>, 3> MeshType_members{{
    {"NO_MESH", MeshType::NO_MESH},
    {"STL_MESH", MeshType::STL_MESH},
    {"OBJ_MESH", MeshType::OBJ_MESH},
}};
static_assert(enum_values_unique(MeshType_members));
template <>
struct EnumMembers<MeshType> {
    static constexpr const auto &table = MeshType_members;
};

// Surface tracking state.
enum class TrackingStatus : uint8_t {
    NOT_TRACKING = 0,
    TRACKING = 1,
    NO_READINGS = 2,
    INVALID_POSE = 3,
    TOO_FAR = 4,
};

inline constexpr std::array<EnumEntry<TrackingStatus>, 5> TrackingStatus_members{{
    {"NOT_TRACKING", TrackingStatus::NOT_TRACKING},
    {"TRACKING", TrackingStatus::TRACKING},
    {"NO_READINGS", TrackingStatus::NO_READINGS},
    {"INVALID_POSE", TrackingStatus::INVALID_POSE},
    {"TOO_FAR", TrackingStatus::TOO_FAR},
}};
static_assert(enum_values_unique(TrackingStatus_members));
template <>
struct EnumMembers<TrackingStatus> {
    static constexpr const auto &table = TrackingStatus_members;
};
