#pragma once
// The gamepad's event codes and the inputs they drive. The two platforms differ only in which
// code the pad's Start and Back buttons arrive under; the table is data and is chosen when the
// program runs.
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace gamepad_tables {

enum class Platform { Linux, Windows };
// The platform the program runs on.
Platform current_platform();

using ButtonTable = std::map<QString, QString>; // code (hat codes with "+" / "-") to input name
const ButtonTable &button_table(Platform platform);
// The code that `input` is driven by on `platform` (the reader reports the pad's Start button
// under the code its platform's table maps to "Start").
std::optional<QString> code_for_input(Platform platform, const QString &input);

// Trigger codes to inputs (full scale 255) and stick codes to inputs (full scale 32768).
const std::map<QString, QString> &trigger_table();
const std::map<QString, QString> &stick_table();
inline constexpr double TRIGGER_FULL_SCALE = 255.0;
inline constexpr double STICK_FULL_SCALE = 32768.0;
// A stick at rest reads within this of 0.
inline constexpr int STICK_REST = 128;

inline const QString HAT_X = QStringLiteral("ABS_HAT0X");
inline const QString HAT_Y = QStringLiteral("ABS_HAT0Y");

// The inputs in the order the gamepad lists them.
const std::vector<QString> &input_names();

// The picture's codes: buttons (with the two hats) and the six analogue codes.
const std::vector<QString> &picture_button_codes();
const std::vector<QString> &picture_pot_codes();

} // namespace gamepad_tables
