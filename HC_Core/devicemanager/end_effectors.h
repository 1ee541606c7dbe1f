/*
 * Keeps the end effector ids in two parallel forms, the enum itself and a table that pairs each
 * value with its name as text. The EnumMembers specialisation ties the table to the enum type, so
 * generic code can reach the names from the type alone. A new member therefore needs both an
 * enumerator and a table row.
 */
#pragma once
// End effectors. The numbers are stored in the saved devices file, so they must never change.
#include "HC_Core/enums/enum_table.h"

#include <cstdint>


// The values run from 1 to 18, so 0 names no member.
enum class EndEffectors : int {
    VELTO_PINCER_JAW = 1,
    VELTO_PARALLEL_JAW = 2,
    VELTO_QUAD_JAW = 3,
    VELTO_CUTTER = 4,
    MORVIC_GRIPPER = 5,
    MORVIC_PARALLEL = 6,
    MORVIC_FINGERS = 7,
    MORVIC_CUTTER = 8,
    MORVIC_FINGERS_V10 = 9,
    MORVIC_GRIPPER_V10 = 10,
    MORVIC_PARALLEL_V10 = 11,
    ZEZUZOVI_FINGERS = 12,
    MORVIC_HM1043 = 13,
    MORVIC_HM1044 = 14,
    MORVIC_HM1054 = 15,
    HX_5010_005 = 16,
    HX_5020_005 = 17,
    HX_5030_005 = 18,
};

// The array size is written by hand and has to grow with the enum; a nineteenth row fails to
// compile until it does.
inline constexpr std::array<EnumEntry<EndEffectors>, 18> EndEffectors_members{{
    {"VELTO_PINCER_JAW", EndEffectors::VELTO_PINCER_JAW},
    {"VELTO_PARALLEL_JAW", EndEffectors::VELTO_PARALLEL_JAW},
    {"VELTO_QUAD_JAW", EndEffectors::VELTO_QUAD_JAW},
    {"VELTO_CUTTER", EndEffectors::VELTO_CUTTER},
    {"MORVIC_GRIPPER", EndEffectors::MORVIC_GRIPPER},
    {"MORVIC_PARALLEL", EndEffectors::MORVIC_PARALLEL},
    {"MORVIC_FINGERS", EndEffectors::MORVIC_FINGERS},
    {"MORVIC_CUTTER", EndEffectors::MORVIC_CUTTER},
    {"MORVIC_FINGERS_V10", EndEffectors::MORVIC_FINGERS_V10},
    {"MORVIC_GRIPPER_V10", EndEffectors::MORVIC_GRIPPER_V10},
    {"MORVIC_PARALLEL_V10", EndEffectors::MORVIC_PARALLEL_V10},
    {"ZEZUZOVI_FINGERS", EndEffectors::ZEZUZOVI_FINGERS},
    {"MORVIC_HM1043", EndEffectors::MORVIC_HM1043},
    {"MORVIC_HM1044", EndEffectors::MORVIC_HM1044},
    {"MORVIC_HM1054", EndEffectors::MORVIC_HM1054},
    {"HX_5010_005", EndEffectors::HX_5010_005},
    {"HX_5020_005", EndEffectors::HX_5020_005},
    {"HX_5030_005", EndEffectors::HX_5030_005},
}};
static_assert(enum_values_unique(EndEffectors_members));
template <>
struct EnumMembers<EndEffectors> {
    // A reference, so the table is not copied.
    static constexpr const auto &table = EndEffectors_members;
};
