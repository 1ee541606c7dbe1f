#pragma once
// The value of a packet as it travels: a single integer, a single float, a list of integers, a
// list of floats or raw bytes. These are different things on the wire (a single integer is four
// signed bytes, an integer list one byte per value, a float list four bytes per value), so the
// kind is kept with the value and never guessed from a loose list.
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

class PacketValue {
public:
    using Bytes = std::vector<uint8_t>;
    using IntList = std::vector<int32_t>;
    using FloatList = std::vector<float>;

    enum class Kind { None, Int, Float, IntList, FloatList, Bytes };

    // No value (a packet that carries no fields, or nothing received yet).
    PacketValue() = default;

    static PacketValue integer(int32_t v) { return PacketValue(Storage(std::in_place_index<1>, v)); }
    static PacketValue real(float v) { return PacketValue(Storage(std::in_place_index<2>, v)); }
    static PacketValue ints(IntList v) { return PacketValue(Storage(std::in_place_index<3>, std::move(v))); }
    static PacketValue ints(std::initializer_list<int32_t> v) { return ints(IntList(v)); }
    static PacketValue floats(FloatList v) { return PacketValue(Storage(std::in_place_index<4>, std::move(v))); }
    static PacketValue floats(std::initializer_list<float> v) { return floats(FloatList(v)); }
    static PacketValue bytes(Bytes v) { return PacketValue(Storage(std::in_place_index<5>, std::move(v))); }
    static PacketValue bytes(std::initializer_list<uint8_t> v) { return bytes(Bytes(v)); }
    // A list from the numbers of any container (a setting's vector<double>, a table's
    // array<int, N>): the list's kind is the packet's, not the container's, so it is named
    // here; each number is converted as a plain cast would.
    template <class Numbers>
    static PacketValue ints_of(const Numbers &v)
    {
        return ints(IntList(std::begin(v), std::end(v)));
    }
    template <class Numbers>
    static PacketValue floats_of(const Numbers &v)
    {
        return floats(FloatList(std::begin(v), std::end(v)));
    }
    // Numbers computed in double precision, written in place: floats_of({position, velocity}).
    static PacketValue floats_of(std::initializer_list<double> v) { return floats(FloatList(v.begin(), v.end())); }

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool is_none() const { return kind() == Kind::None; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_int_list() const { return kind() == Kind::IntList; }
    bool is_float_list() const { return kind() == Kind::FloatList; }
    bool is_bytes() const { return kind() == Kind::Bytes; }

    // Typed access; asking for the wrong kind throws std::logic_error naming both kinds.
    int32_t as_int() const;
    float as_float() const;
    const IntList &as_ints() const;
    const FloatList &as_floats() const;
    const Bytes &as_bytes() const;

    // Number of values: 0 for none, 1 for a single value, else the list or byte count.
    std::size_t size() const;
    // Every value as a double, in order (for displays, logs and comparisons across kinds).
    std::vector<double> to_doubles() const;

    // Readable form for logs and test output: none, int(5), float(0.5), ints[1, 2],
    // floats[0.5, 1.25], bytes[01 ff].
    std::string to_string() const;

    friend bool operator==(const PacketValue &, const PacketValue &) = default;

    static const char *kind_name(Kind k);

private:
    using Storage = std::variant<std::monostate, int32_t, float, IntList, FloatList, Bytes>;
    explicit PacketValue(Storage v) : value_(std::move(v)) {}
    [[noreturn]] void wrong_kind(Kind wanted) const;

    Storage value_;
};

std::ostream &operator<<(std::ostream &os, const PacketValue &v);
