/*
 * Implements checked access, conversion and text output for a value held in a variant whose
 * alternative index doubles as its Kind. The typed getters test the kind first and throw through
 * wrong_kind, while size, to_doubles and to_string switch over the kind and read the matching
 * alternative. The numeric std::get indexes must therefore stay in step with the order of both
 * Kind and Storage.
 */
#include "HC_Core/enums/packet_value.h"

#include <cstdio>
#include <ostream>
#include <stdexcept>

namespace {

std::string format_float(double v)
{
    char buf[32];
    // Nine significant digits are enough to tell any two floats apart, so 0.1f prints as
    // 0.100000001 while 0.5f stays 0.5.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

template <typename List, typename Fmt>
std::string join(const List &list, const char *sep, Fmt fmt)
{
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The separator goes before each item but the first, so an empty list gives an empty
        // string.
        if (i)
            out += sep;
        out += fmt(list[i]);
    }
    return out;
}

} // namespace

const char *PacketValue::kind_name(Kind k)
{
    switch (k) {
    case Kind::None: return "none";
    case Kind::Int: return "int";
    case Kind::Float: return "float";
    case Kind::IntList: return "ints";
    case Kind::FloatList: return "floats";
    case Kind::Bytes: return "bytes";
    }
    return "?";
}

void PacketValue::wrong_kind(Kind wanted) const
{
    throw std::logic_error(std::string("PacketValue holds ") + kind_name(kind()) + ", not " + kind_name(wanted));
}

int32_t PacketValue::as_int() const
{
    // The check comes first so that a mismatch reports both kinds by name instead of raising
    // std::bad_variant_access.
    if (!is_int())
        wrong_kind(Kind::Int);
    return std::get<1>(value_);
}

float PacketValue::as_float() const
{
    if (!is_float())
        wrong_kind(Kind::Float);
    return std::get<2>(value_);
}

const PacketValue::IntList &PacketValue::as_ints() const
{
    if (!is_int_list())
        wrong_kind(Kind::IntList);
    return std::get<3>(value_);
}

const PacketValue::FloatList &PacketValue::as_floats() const
{
    if (!is_float_list())
        wrong_kind(Kind::FloatList);
    return std::get<4>(value_);
}

const PacketValue::Bytes &PacketValue::as_bytes() const
{
    if (!is_bytes())
        wrong_kind(Kind::Bytes);
    return std::get<5>(value_);
}

std::size_t PacketValue::size() const
{
    switch (kind()) {
    case Kind::None: return 0;
    case Kind::Int:
    case Kind::Float: return 1;
    case Kind::IntList: return std::get<3>(value_).size();
    case Kind::FloatList: return std::get<4>(value_).size();
    case Kind::Bytes: return std::get<5>(value_).size();
    }
    return 0;
}

std::vector<double> PacketValue::to_doubles() const
{
    switch (kind()) {
    case Kind::None: return {};
    case Kind::Int: return {double(std::get<1>(value_))};
    case Kind::Float: return {double(std::get<2>(value_))};
    case Kind::IntList: {
        const auto &l = std::get<3>(value_);
        // Braces with two iterators pick the range constructor, which widens each element to
        // double without loss.
        return {l.begin(), l.end()};
    }
    case Kind::FloatList: {
        const auto &l = std::get<4>(value_);
        return {l.begin(), l.end()};
    }
    case Kind::Bytes: {
        // Bytes are unsigned, so 0xff becomes 255.0 and not -1.0.
        const auto &l = std::get<5>(value_);
        return {l.begin(), l.end()};
    }
    }
    return {};
}

std::string PacketValue::to_string() const
{
    switch (kind()) {
    case Kind::None: return "none";
    case Kind::Int: return "int(" + std::to_string(std::get<1>(value_)) + ")";
    case Kind::Float: return "float(" + format_float(std::get<2>(value_)) + ")";
    case Kind::IntList:
        return "ints[" + join(std::get<3>(value_), ", ", [](int32_t v) { return std::to_string(v); }) + "]";
    case Kind::FloatList: return "floats[" + join(std::get<4>(value_), ", ", [](float v) { return format_float(v); }) + "]";
    case Kind::Bytes:
        return "bytes[" + join(std::get<5>(value_), " ", [](uint8_t b) {
                   // Two hex digits and the terminating zero fill the buffer exactly.
                   char buf[3];
                   std::snprintf(buf, sizeof buf, "%02x", b);
                   return std::string(buf);
               }) + "]";
    }
    return "?";
}

std::ostream &operator<<(std::ostream &os, const PacketValue &v)
{
    return os << v.to_string();
}
