#pragma once
// Error levels: the standard logging levels, used by the hardware-status help table and the
// health displays.
#include "HC_Core/enums/enum_table.h"


enum class ErrorLevel : int {
    DEBUG = 10,
    INFO = 20,
    WARNING = 30,
    ERROR = 40,
    CRITICAL = 50,
};

inline constexpr std::array<EnumEntry<ErrorLevel>, 5> ErrorLevel_members{{
    {"DEBUG", ErrorLevel::DEBUG},
    {"INFO", ErrorLevel::INFO},
    {"WARNING", ErrorLevel::WARNING},
    {"ERROR", ErrorLevel::ERROR},
    {"CRITICAL", ErrorLevel::CRITICAL},
}};
static_assert(enum_values_unique(ErrorLevel_members));
template <>
struct EnumMembers<ErrorLevel> {
    static constexpr const auto &table = ErrorLevel_members;
};
