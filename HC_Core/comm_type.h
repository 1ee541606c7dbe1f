#pragma once
// The kinds of device link a connection can be. The member names are what the connections file
// stores.
#include "HC_Core/enums/enum_table.h"

#include <array>

enum class CommType : int {
    NONE = 0,
    SERIAL = 1,
    UDP = 2,
    TCP = 3,
    SERIAL_FTDI = 4,
    SERIAL_LIBFTDI = 5, // reserved: every operation that would apply it fails as not implemented
    SIMULATOR = 6,
};

inline constexpr std::array<EnumEntry<CommType>, 7> CommType_members{{
    {"NONE", CommType::NONE},
    {"SERIAL", CommType::SERIAL},
    {"UDP", CommType::UDP},
    {"TCP", CommType::TCP},
    {"SERIAL_FTDI", CommType::SERIAL_FTDI},
    {"SERIAL_LIBFTDI", CommType::SERIAL_LIBFTDI},
    {"SIMULATOR", CommType::SIMULATOR},
}};
static_assert(enum_values_unique(CommType_members));

template <>
struct EnumMembers<CommType> {
    static constexpr const auto &table = CommType_members;
};
