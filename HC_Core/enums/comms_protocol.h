#pragma once
// Frame option flags and the frame codec kinds of the device link.
#include "HC_Core/enums/enum_table.h"

#include <cstdint>

// Bit flags of a ZVL frame's option byte; they combine (PROTOCOL_V2 | FWD_ALLOW == 5).
enum class PacketOption : uint8_t {
    NONE = 0,
    FWD_ALLOW = 1,
    IS_DEMAND = 2,
    PROTOCOL_V2 = 4,
};

template <>
inline constexpr bool is_flag_enum<PacketOption> = true;

// The option a frame without option byte is taken to have by the option-aware protocol.
inline constexpr PacketOption DEFAULT_RECEIVED_OPTION = PacketOption::FWD_ALLOW | PacketOption::IS_DEMAND;
// The option the station puts on every frame with a two-byte packet id.
inline constexpr PacketOption TWO_BYTE_ID_OPTION = PacketOption::PROTOCOL_V2 | PacketOption::FWD_ALLOW;

inline constexpr std::array<EnumEntry<PacketOption>, 3> PacketOption_members{{
    {"FWD_ALLOW", PacketOption::FWD_ALLOW},
    {"IS_DEMAND", PacketOption::IS_DEMAND},
    {"PROTOCOL_V2", PacketOption::PROTOCOL_V2},
}};

// Which frame codec a protocol object uses.
enum class CommsProtocol : int {
    ZVL = 0,               // device frames through the codec library
    ZVSS = 1,              // older ASCII-hex serial frames with a 16-bit CRC
    PIPE_ZVL_PROTOCOL = 2, // instruction frames between the station's processes
    ZVL_V2 = 3,            // device frames that always carry the option byte with PROTOCOL_V2
};

inline constexpr std::array<EnumEntry<CommsProtocol>, 4> CommsProtocol_members{{
    {"ZVL", CommsProtocol::ZVL},
    {"ZVSS", CommsProtocol::ZVSS},
    {"PIPE_ZVL_PROTOCOL", CommsProtocol::PIPE_ZVL_PROTOCOL},
    {"ZVL_V2", CommsProtocol::ZVL_V2},
}};
static_assert(enum_values_unique(CommsProtocol_members));

template <>
struct EnumMembers<PacketOption> {
    static constexpr const auto &table = PacketOption_members;
};
template <>
struct EnumMembers<CommsProtocol> {
    static constexpr const auto &table = CommsProtocol_members;
};

constexpr std::optional<std::string_view> name_of(CommsProtocol p) { return enum_name(CommsProtocol_members, p); }
constexpr std::optional<CommsProtocol> comms_protocol_from_name(std::string_view name)
{
    return enum_from_name(CommsProtocol_members, name);
}
// The kind with this wire value (settings and instructions carry the number), or nothing.
constexpr std::optional<CommsProtocol> comms_protocol_from_int(int value)
{
    return enum_from_int<CommsProtocol>(value);
}
