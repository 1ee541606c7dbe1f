#pragma once
// Value conversions the board capabilities share with the setup panels: preset names cut to the
// board's 8 bytes, dotted address texts, obstacle boxes given by any two corners, and end-effector
// rotations from operator angles to the board's rotation vector.
#include "HC_Core/enums/packet_value.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace slot_values {

// A preset name holds at most this many bytes of UTF-8 on the board.
inline constexpr int PRESET_NAME_BYTES = 8;

// The longest prefix of `name` (at most 8 characters) whose UTF-8 form fits the board's 8 bytes.
// A character is never split: a name of 8 two-byte characters keeps its first 4.
QString cut_preset_name(const QString &name);
// The cut name's UTF-8 bytes, padded with zero bytes to exactly 8.
std::vector<int32_t> preset_name_payload(const QString &name);
// The board's name bytes as text: zero characters at both ends go, and bytes that are not valid
// UTF-8 (a name another tool cut mid-character) become replacement characters, never an error.
// None when a value is no byte at all (a board answering with numbers holds no name).
std::optional<QString> decode_preset_name(const std::vector<double> &bytes);

// Four dot-separated decimal integers 0..255, nothing else (no signs, blanks or empty parts).
std::optional<std::array<int, 4>> parse_ip_address(const QString &text);
// Four values from `first` on, joined with "."; nothing when fewer than four are there.
std::optional<QString> ip_text(const std::vector<double> &values, std::size_t first = 0);

// The box as the board stores it: per axis the smaller coordinate first, then the larger
// (minimum x, y, z, maximum x, y, z).
std::array<double, 6> sorted_box(const std::array<double, 3> &corner1, const std::array<double, 3> &corner2);

// Extrinsic x-y-z Euler angles in degrees (roll about x first, then pitch about y, then yaw about
// z: R = Rz * Ry * Rx) as a rotation vector (axis times angle) in radians.
std::array<double, 3> rotation_vector_from_rpy_deg(double roll, double pitch, double yaw);

// A port's big-endian bytes (high, low); nothing outside 0..65535.
std::optional<std::array<int, 2>> port_bytes(long long port);

} // namespace slot_values
