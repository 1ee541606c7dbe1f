#pragma once
// Name <-> value tables for the device enumerations. Settings files, panels and the data logger
// refer to members by name, so every enumeration carries a constexpr table of its members.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

template <typename E>
struct EnumEntry {
    std::string_view name;
    E value;
};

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

// True when no two members share a value (the device enumerations refuse aliases).
template <typename E, std::size_t N>
constexpr bool enum_values_unique(const std::array<EnumEntry<E>, N> &table)
{
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (table[i].value == table[j].value)
                return false;
    return true;
}
