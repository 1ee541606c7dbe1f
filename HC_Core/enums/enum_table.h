#pragma once
// Name <-> value tables for the device enumerations. Settings files, panels and the data logger
// refer to members by name, so every enumeration carries a constexpr table of its members and
// specialises EnumMembers to point at it.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

template <typename E>
struct EnumEntry {
    std::string_view name;
    E value;
};

// Specialise with `static constexpr const auto &table = <the members array>;`.
template <typename E>
struct EnumMembers;

template <typename E>
concept NamedEnum = std::is_enum_v<E> && requires { EnumMembers<E>::table; };

// The wire value of any enumeration member.
template <typename E>
    requires std::is_enum_v<E>
constexpr std::underlying_type_t<E> to_int(E e)
{
    return static_cast<std::underlying_type_t<E>>(e);
}

// Bit-flag enumerations opt in to | and & with `template <> inline constexpr bool is_flag_enum<E> = true;`.
template <typename E>
inline constexpr bool is_flag_enum = false;

template <typename E>
    requires is_flag_enum<E>
constexpr E operator|(E a, E b)
{
    return static_cast<E>(to_int(a) | to_int(b));
}

template <typename E>
    requires is_flag_enum<E>
constexpr E operator&(E a, E b)
{
    return static_cast<E>(to_int(a) & to_int(b));
}

template <typename E>
    requires is_flag_enum<E>
constexpr E &operator|=(E &a, E b)
{
    return a = a | b;
}

// True when every bit of `flag` is set in `set` (and `flag` has a bit).
template <typename E>
    requires is_flag_enum<E>
constexpr bool has_flag(E set, E flag)
{
    return to_int(flag) != 0 && (set & flag) == flag;
}

// Name of the first member with this value, or nothing.
template <typename E, std::size_t N>
constexpr std::optional<std::string_view> enum_name(const std::array<EnumEntry<E>, N> &table, E value)
{
    for (const auto &e : table)
        if (e.value == value)
            return e.name;
    return std::nullopt;
}

// Member with this exact name, or nothing.
template <typename E, std::size_t N>
constexpr std::optional<E> enum_from_name(const std::array<EnumEntry<E>, N> &table, std::string_view name)
{
    for (const auto &e : table)
        if (e.name == name)
            return e.value;
    return std::nullopt;
}

template <NamedEnum E>
constexpr std::optional<std::string_view> enum_name(E value)
{
    return enum_name(EnumMembers<E>::table, value);
}

template <NamedEnum E>
constexpr std::optional<E> enum_from_name(std::string_view name)
{
    return enum_from_name(EnumMembers<E>::table, name);
}

// The member with this wire value, or nothing (a number read from a file or a device is not
// trusted to be a member).
template <NamedEnum E>
constexpr std::optional<E> enum_from_int(long long value)
{
    for (const auto &e : EnumMembers<E>::table)
        if (static_cast<long long>(to_int(e.value)) == value)
            return e.value;
    return std::nullopt;
}

// True when no two members share a value.
template <typename E, std::size_t N>
constexpr bool enum_values_unique(const std::array<EnumEntry<E>, N> &table)
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (table[i].value == table[j].value)
                return false;
    return true;
}

// Enumerations that refuse aliases: a member whose value another member already has is an
// error. The text names the new member, then the one that had the value first.
std::string alias_error_text(std::string_view new_name, std::string_view existing_name);

// Empty when the table has no alias, else the error text for the first alias in member order.
template <typename E, std::size_t N>
std::string find_alias_error(const std::array<EnumEntry<E>, N> &table)
{
    for (std::size_t j = 1; j < N; ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (table[i].value == table[j].value)
                return alias_error_text(table[j].name, table[i].name);
    return {};
}

// Not constexpr on purpose: reaching it while evaluating a constant expression stops the build,
// and the compiler's message names this function.
void aliases_not_allowed_in_DuplicateFreeEnum(std::string_view new_name, std::string_view existing_name);

// For static_assert: the build fails when any two members share a value.
template <typename E, std::size_t N>
consteval bool require_no_aliases(const std::array<EnumEntry<E>, N> &table)
{
    for (std::size_t j = 1; j < N; ++j)
        for (std::size_t i = 0; i < j; ++i)
            if (table[i].value == table[j].value)
                aliases_not_allowed_in_DuplicateFreeEnum(table[j].name, table[i].name);
    return true;
}
