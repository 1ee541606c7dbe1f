/*
 * Derives the configuration editor's filter groups and search words from the packet table. Both
 * walk the table's name-ordered list, so their results come out in name order without sorting. The
 * group entries point at the table's rows, while the search words hold only ids.
 */
#include "HC_Core/paramgroup.h"

#include "HC_Core/packetid.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

std::vector<ParamGroup> get_groups()
{
    std::vector<ParamGroup> groups;
    // NONE has no bit set, so no row could ever match it.
    for (const auto &e : ParamGroup_members)
        if (e.value != ParamGroup::NONE)
            groups.push_back(e.value);
    return groups;
}

std::vector<PGroupEntry> populate_default_param_groups(Packets &packets)
{
    std::vector<PGroupEntry> out;
    for (ParamGroup group : get_groups()) {
        PGroupEntry entry;
        entry.name = std::string(*enum_name(group));
        entry.is_default = group == ParamGroup::VELTO;
        entry.button_name = entry.name;
        // "MA_ROTATE" becomes "ma rotate". The cast matters because tolower is undefined for
        // negative char values.
        for (char &c : entry.button_name)
            c = c == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(c)));
        for (const auto &[name, row] : packets.packetprototypes_attributelist) {
            if (!row->is_in_group(group))
                continue;
            const int id = to_int(row->packet_id);
            entry.packet_names.push_back(name);
            entry.packet_ids.push_back(id);
            entry.packets.push_back(row);
            entry.packets_dict.emplace(id, row);
        }
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<PGroupEntry> PGroupsList::P_GROUPS_LIST;
std::vector<PGroupEntry> PGroupsList::P_GROUPS_CUSTOM_LIST;
std::map<std::string, PGroupEntry> PGroupsList::P_GROUPS_DICT;

void PGroupsList::init_p_groups_list(Packets &packets)
{
    // Emptiness marks the list as not yet filled, so later calls keep the rows of the first table.
    if (P_GROUPS_LIST.empty())
        P_GROUPS_LIST = populate_default_param_groups(packets);
}

nlohmann::json create_search_dict(const Packets &packets)
{
    // Built in plain maps first: tens of thousands of words, each looked up once per substring.
    std::unordered_map<std::string, std::vector<int>> words;
    for (const auto &[name, row] : packets.packetprototypes_attributelist) {
        std::string lower = name;
        for (char &c : lower)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        const int id = to_int(row->packet_id);
        for (std::size_t start = 0; start < lower.size(); ++start) {
            for (std::size_t len = 1; start + len <= lower.size(); ++len) {
                auto &ids = words[lower.substr(start, len)];
                // A row's substrings are all handled before the next row starts, so comparing with
                // the last id is enough: "i" occurs twice in "position" but adds id 3 once.
                if (ids.empty() || ids.back() != id)
                    ids.push_back(id);
            }
        }
    }
    nlohmann::json dict = nlohmann::json::object();
    // nlohmann::json sorts object keys, so the hash map's order does not show in the result.
    for (auto &[word, ids] : words)
        dict[word] = std::move(ids);
    return dict;
}
