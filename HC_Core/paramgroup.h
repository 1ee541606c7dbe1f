#pragma once
// Parameter groups: which screens and products a packet belongs to (bit flags), and the group
// lists the configuration editor builds its filter buttons from.
#include "HC_Core/enums/enum_table.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class ParamGroup : uint32_t {
    NONE = 0,
    VELTO = 1u << 0,
    MORVIC = 1u << 1,
    MA_ROTATE = 1u << 2,
    MA_END = 1u << 3,
    MA_BASE = 1u << 4,
    CONTROLS = 1u << 5,
    GAINS = 1u << 6,
    LIMITS = 1u << 7,
    PARAMS = 1u << 8,
    SETTINGS = 1u << 9,
    KINEMATICS = 1u << 10,
    STATUS = 1u << 11,
    HM703 = 1u << 12,
    HM708 = 1u << 13,
    VOZO2 = 1u << 14,
    HV703 = 1u << 15,
};

inline constexpr std::array<EnumEntry<ParamGroup>, 17> ParamGroup_members{{
    {"NONE", ParamGroup::NONE},
    {"VELTO", ParamGroup::VELTO},
    {"MORVIC", ParamGroup::MORVIC},
    {"MA_ROTATE", ParamGroup::MA_ROTATE},
    {"MA_END", ParamGroup::MA_END},
    {"MA_BASE", ParamGroup::MA_BASE},
    {"CONTROLS", ParamGroup::CONTROLS},
    {"GAINS", ParamGroup::GAINS},
    {"LIMITS", ParamGroup::LIMITS},
    {"PARAMS", ParamGroup::PARAMS},
    {"SETTINGS", ParamGroup::SETTINGS},
    {"KINEMATICS", ParamGroup::KINEMATICS},
    {"STATUS", ParamGroup::STATUS},
    {"HM703", ParamGroup::HM703},
    {"HM708", ParamGroup::HM708},
    {"VOZO2", ParamGroup::VOZO2},
    {"HV703", ParamGroup::HV703},
}};
static_assert(enum_values_unique(ParamGroup_members));
template <>
struct EnumMembers<ParamGroup> {
    static constexpr const auto &table = ParamGroup_members;
};

template <>
inline constexpr bool is_flag_enum<ParamGroup> = true;

// Whether the flag set shares a bit with the group.
constexpr bool is_in_group(ParamGroup flags, ParamGroup group)
{
    return (flags & group) != ParamGroup::NONE;
}

// Every group but NONE, in bit order.
std::vector<ParamGroup> get_groups();

class Packets;
class PacketPrototype;

// One filter group of the configuration editor.
struct PGroupEntry {
    std::string name;        // member name, e.g. "MA_ROTATE"
    bool is_default = false; // only VELTO is selected at first
    std::string button_name; // "ma rotate"
    std::vector<std::string> packet_names;
    std::vector<int> packet_ids;
    std::vector<PacketPrototype *> packets;         // rows of the Packets the list was built from
    std::map<int, PacketPrototype *> packets_dict;  // id -> row
};

// One entry per group but NONE, in bit order, each listing the rows of `packets` in that group
// in name order.
std::vector<PGroupEntry> populate_default_param_groups(Packets &packets);

// The configuration editor's group lists, shared by every editor.
class PGroupsList {
public:
    static std::vector<PGroupEntry> P_GROUPS_LIST;
    static std::vector<PGroupEntry> P_GROUPS_CUSTOM_LIST;
    static std::map<std::string, PGroupEntry> P_GROUPS_DICT;

    // Fills P_GROUPS_LIST on the first call only. The rows listed are those of `packets`, which
    // must outlive every use of the list (the editor keeps one table for the whole run).
    static void init_p_groups_list(Packets &packets);
};

// The configuration editor's packet search words: every substring of every row's lower-case name
// maps to the ids of all rows whose names contain it (in row name order, each id once).
nlohmann::json create_search_dict(const Packets &packets);
