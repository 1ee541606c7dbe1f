/*
 * Lists the packet and mode tables by name and translates between numbers and member names; both
 * enums share the same two templates.
 */
#include "HC_Core/HS1_hardware.h"

#include <algorithm>

namespace {

template <typename Table>
std::vector<std::pair<std::string, int>> sorted_by_name(const Table &table)
{
    std::vector<std::pair<std::string, int>> out;
    out.reserve(table.size());
    for (const auto &e : table)
        out.emplace_back(std::string(e.name), int(to_int(e.value)));
    // Pairs compare by name first and by number only between equal names.
    std::sort(out.begin(), out.end());
    return out;
}

template <typename E>
std::string name_or_unknown(int value)
{
    const auto member = enum_from_int<E>(value);
    // The optional is tested first, so enum_name is asked only about a value that has a member.
    return member ? std::string(*enum_name(*member)) : std::string("UNKNOWN");
}

} // namespace

std::vector<std::pair<std::string, int>> get_list_of_packets()
{
    return sorted_by_name(PacketID_members);
}

std::vector<std::pair<std::string, int>> get_list_of_modes()
{
    return sorted_by_name(Mode_members);
}

std::string get_name_of_packet_id(int packet_id)
{
    return name_or_unknown<PacketID>(packet_id);
}

std::string get_name_of_mode(int mode)
{
    return name_or_unknown<Mode>(mode);
}

std::optional<int> get_packet_from_name(std::string_view name)
{
    // Case counts: "COMMS_INSTRUCTION" gives 207, "comms_instruction" nothing.
    const auto id = enum_from_name<PacketID>(name);
    return id ? std::optional<int>(to_int(*id)) : std::nullopt;
}
