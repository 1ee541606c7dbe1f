#pragma once
// One value of a packet read in place, for paths that run at every reply: to_doubles() copies the
// whole list into a new one first.
#include "HC_Core/enums/packet_value.h"

#include <cstddef>

// The value at `index` as a double, as to_doubles()[index] gives it; `index` is below value.size().
inline double packet_value_at(const PacketValue &value, std::size_t index)
{
    switch (value.kind()) {
    case PacketValue::Kind::Int: return double(value.as_int());
    case PacketValue::Kind::Float: return double(value.as_float());
    case PacketValue::Kind::IntList: return double(value.as_ints()[index]);
    case PacketValue::Kind::FloatList: return double(value.as_floats()[index]);
    case PacketValue::Kind::Bytes: return double(value.as_bytes()[index]);
    case PacketValue::Kind::None: break;
    }
    return 0.0;
}
