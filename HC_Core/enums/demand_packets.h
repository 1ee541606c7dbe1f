#pragma once
// Which packets are demands: what makes an arm move.
#include "HC_Core/enums/packets.h"

namespace demand_packets {

// Set points: a newer one for the same board makes an older one out of date.
constexpr bool is_set_point(int packet_id)
{
    switch (static_cast<PacketID>(packet_id)) {
    case PacketID::VELOCITY:
    case PacketID::POSITION:
    case PacketID::OPENLOOP:
    case PacketID::CURRENT:
    case PacketID::POSITION_VELOCITY_DEMAND:
    case PacketID::INDEXED_POSITION:
    case PacketID::ABS_POSITION_VELOCITY_DEMAND:
    case PacketID::KM_END_VEL:
    case PacketID::KM_END_POS:
    case PacketID::KM_END_VEL_LOCAL:
    case PacketID::KM_END_POS_LOCAL:
    case PacketID::KM_END_VEL_CAMERA:
    case PacketID::KM_END_VEL_WORK:
        return true;
    default:
        return false;
    }
}

// Every demand packet: the set points, and the moves that add up or start a stored motion.
constexpr bool is_demand(int packet_id)
{
    switch (static_cast<PacketID>(packet_id)) {
    case PacketID::RELATIVE_POSITION:
    case PacketID::POS_PRESET_GO:
    case PacketID::CURRENT_DEMAND_DIRECT:
        return true;
    default:
        return is_set_point(packet_id);
    }
}

} // namespace demand_packets
