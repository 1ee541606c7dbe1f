#pragma once
// The 32 flags of the HARDWARE_STATUS word. A flag is known only by its bit, so the order is the
// firmware's and must never change.
#include "HC_Core/enums/enum_table.h"
#include "HC_Core/enums/error_level.h"
#include "HC_Core/enums/packet_value.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>


enum class HardwareStatus : uint32_t {
    ERROR_ENCODER_NOT_DETECTED = 1u << 0,
    ENCODER_POSITION_ERROR = 1u << 1,
    MOTOR_DRIVER_FAULT = 1u << 2,
    COMS_CRC_ERROR = 1u << 3,
    COMS_SERIAL_ERROR = 1u << 4,
    HARDWARE_OVER_TEMPERATURE = 1u << 5,
    HARDWARE_OVER_HUMIDITY = 1u << 6,
    FLASH_FAILED_READ = 1u << 7,
    MOTOR_DRIVER_OVER_TEMP = 1u << 8,
    MOTOR_DRIVER_OVER_CURRENT_UNDER_VOLTAGE = 1u << 9,
    HARDWARE_OVER_PRESSURE = 1u << 10,
    DEVICE_ID_CONFLICT = 1u << 11,
    ENCODER_INNER_POSITION_ERROR = 1u << 12,
    PREFIX_CONFLICT = 1u << 13,
    ETH_WIZ_ERROR = 1u << 14,
    DEVICE_AXIS_CONFLICT = 1u << 15,
    CALIBRATION_TIMEOUT = 1u << 16,
    ENCODER_FAULT = 1u << 17,
    READ_PROTECT_ENABLED = 1u << 18,
    JOINT_SERVICE_DUE = 1u << 19,
    JAW_ZERO_REQUIRED = 1u << 20,
    UNKNOWN_ERROR_21 = 1u << 21,
    UNKNOWN_ERROR_22 = 1u << 22,
    UNKNOWN_ERROR_23 = 1u << 23,
    POSITION_REPORT_NOT_RECEIVED = 1u << 24,
    CANBUS_ERROR = 1u << 25,
    CAN_TIMEOUT = 1u << 26,
    INVALID_FIRMWARE = 1u << 27,
    LOW_SUPPLY_VOLTAGE = 1u << 28,
    COMPUTER_OFFLINE = 1u << 29,
    COMPUTE_INIT_ERROR = 1u << 30,
    ENCODER_POSITION_INVALID = 1u << 31,
};

inline constexpr std::array<EnumEntry<HardwareStatus>, 32> HardwareStatus_members{{
    {"ERROR_ENCODER_NOT_DETECTED", HardwareStatus::ERROR_ENCODER_NOT_DETECTED},
    {"ENCODER_POSITION_ERROR", HardwareStatus::ENCODER_POSITION_ERROR},
    {"MOTOR_DRIVER_FAULT", HardwareStatus::MOTOR_DRIVER_FAULT},
    {"COMS_CRC_ERROR", HardwareStatus::COMS_CRC_ERROR},
    {"COMS_SERIAL_ERROR", HardwareStatus::COMS_SERIAL_ERROR},
    {"HARDWARE_OVER_TEMPERATURE", HardwareStatus::HARDWARE_OVER_TEMPERATURE},
    {"HARDWARE_OVER_HUMIDITY", HardwareStatus::HARDWARE_OVER_HUMIDITY},
    {"FLASH_FAILED_READ", HardwareStatus::FLASH_FAILED_READ},
    {"MOTOR_DRIVER_OVER_TEMP", HardwareStatus::MOTOR_DRIVER_OVER_TEMP},
    {"MOTOR_DRIVER_OVER_CURRENT_UNDER_VOLTAGE", HardwareStatus::MOTOR_DRIVER_OVER_CURRENT_UNDER_VOLTAGE},
    {"HARDWARE_OVER_PRESSURE", HardwareStatus::HARDWARE_OVER_PRESSURE},
    {"DEVICE_ID_CONFLICT", HardwareStatus::DEVICE_ID_CONFLICT},
    {"ENCODER_INNER_POSITION_ERROR", HardwareStatus::ENCODER_INNER_POSITION_ERROR},
    {"PREFIX_CONFLICT", HardwareStatus::PREFIX_CONFLICT},
    {"ETH_WIZ_ERROR", HardwareStatus::ETH_WIZ_ERROR},
    {"DEVICE_AXIS_CONFLICT", HardwareStatus::DEVICE_AXIS_CONFLICT},
    {"CALIBRATION_TIMEOUT", HardwareStatus::CALIBRATION_TIMEOUT},
    {"ENCODER_FAULT", HardwareStatus::ENCODER_FAULT},
    {"READ_PROTECT_ENABLED", HardwareStatus::READ_PROTECT_ENABLED},
    {"JOINT_SERVICE_DUE", HardwareStatus::JOINT_SERVICE_DUE},
    {"JAW_ZERO_REQUIRED", HardwareStatus::JAW_ZERO_REQUIRED},
    {"UNKNOWN_ERROR_21", HardwareStatus::UNKNOWN_ERROR_21},
    {"UNKNOWN_ERROR_22", HardwareStatus::UNKNOWN_ERROR_22},
    {"UNKNOWN_ERROR_23", HardwareStatus::UNKNOWN_ERROR_23},
    {"POSITION_REPORT_NOT_RECEIVED", HardwareStatus::POSITION_REPORT_NOT_RECEIVED},
    {"CANBUS_ERROR", HardwareStatus::CANBUS_ERROR},
    {"CAN_TIMEOUT", HardwareStatus::CAN_TIMEOUT},
    {"INVALID_FIRMWARE", HardwareStatus::INVALID_FIRMWARE},
    {"LOW_SUPPLY_VOLTAGE", HardwareStatus::LOW_SUPPLY_VOLTAGE},
    {"COMPUTER_OFFLINE", HardwareStatus::COMPUTER_OFFLINE},
    {"COMPUTE_INIT_ERROR", HardwareStatus::COMPUTE_INIT_ERROR},
    {"ENCODER_POSITION_INVALID", HardwareStatus::ENCODER_POSITION_INVALID},
}};
static_assert(enum_values_unique(HardwareStatus_members));
template <>
struct EnumMembers<HardwareStatus> {
    static constexpr const auto &table = HardwareStatus_members;
};

template <>
inline constexpr bool is_flag_enum<HardwareStatus> = true;

namespace hardware_status {
// The maker's support address used in the help texts; set per build (HC_SUPPORT_EMAIL).
extern const char *const EMAIL;
} // namespace hardware_status

struct HardwareStatusHelp {
    std::string title;
    std::string help_text;
    ErrorLevel level;
};

// Title, help text and error level of every flag, in bit order.
const std::map<HardwareStatus, HardwareStatusHelp> &help_error_dict();

// The flag word of a HARDWARE_STATUS payload: its first four values as one little-endian 32-bit
// word. A payload with fewer than four values is not a flag word; values outside 0..255 are not
// bytes, so such a payload is refused too.
std::optional<uint32_t> hardware_status_word(const std::vector<int> &payload);
std::optional<uint32_t> hardware_status_word(const PacketValue &payload);

// The flags set in a word, in bit order.
std::vector<HardwareStatus> hardware_status_flags(uint32_t word);
