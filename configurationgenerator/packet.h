#pragma once
// A packet as the master workbook lists it: its name, its id as written there, and the values
// its parameters received while a configuration was composed (parameter name -> number or text,
// in the order they were first set).
#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace configurationgenerator {

using Json = nlohmann::ordered_json;

struct Packet {
    QString name;
    QString id;        // the id text as written in the workbook
    int id_number = 0; // that text read as a whole number (decimal, or hexadecimal with "0x")
    QStringList parameters; // the parameters the workbook lists for it, in order
    Json values = Json::object();

    bool has_values() const { return !values.empty(); }
};

// Packets by name in registration order. Copies are deep: a subassembly's copy changes nothing
// in the map it came from.
class PacketMap {
public:
    // Registers a packet without values; a name already registered keeps its first entry.
    void add(const QString &name, const QString &id, int id_number);
    // Notes a parameter of a registered packet (once).
    void add_parameter(const QString &name, const QString &parameter);
    Packet *find(const QString &name);
    const Packet *find(const QString &name) const;
    const std::vector<Packet> &packets() const { return packets_; }
    std::size_t size() const { return packets_.size(); }

private:
    std::vector<Packet> packets_;
    std::map<QString, std::size_t> index_;
};

// An id cell's text read as a whole number: decimal, or hexadecimal after "0x" (any case).
// Nothing for anything else.
std::optional<int> read_packet_id(const QString &text);

} // namespace configurationgenerator
