/*
 * Keeps packets in a vector for their order and a name index into it for lookup, and reads packet
 * ids.
 */
#include "configurationgenerator/packet.h"

namespace configurationgenerator {

void PacketMap::add(const QString &name, const QString &id, int id_number)
{
    if (index_.contains(name))
        return;
    index_.emplace(name, packets_.size());
    packets_.push_back(Packet{name, id, id_number, {}, Json::object()});
}

void PacketMap::add_parameter(const QString &name, const QString &parameter)
{
    // An unregistered name is ignored, so the packet must be added first.
    if (Packet *packet = find(name); packet && !packet->parameters.contains(parameter))
        packet->parameters.push_back(parameter);
}

// The pointer goes stale when a later add makes the vector grow.
Packet *PacketMap::find(const QString &name)
{
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &packets_[it->second];
}

const Packet *PacketMap::find(const QString &name) const
{
    const auto it = index_.find(name);
    return it == index_.end() ? nullptr : &packets_[it->second];
}

std::optional<int> read_packet_id(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    int value = 0;
    if (t.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive))
        value = t.mid(2).toInt(&ok, 16);
    else
        value = t.toInt(&ok, 10);
    // "0x20" gives 32; "33.5", empty text and negative numbers give nothing.
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}

} // namespace configurationgenerator
