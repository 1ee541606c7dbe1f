#pragma once
// A motion sequence as a workbook holds it: sheet "Sequence", two header rows, then one row per
// step: A the step number, B the duration in seconds, then per device a packet-kind column and a
// value column (device 1 first).
#include <QString>

#include <optional>
#include <vector>

namespace sequencer {

inline const QString SEQUENCE_SHEET = QStringLiteral("Sequence");
inline constexpr int HEADER_ROWS = 2;
// Marks a packet-kind cell that names no kind.
inline constexpr int INVALID_KIND = -99;

struct DeviceColumns {
    std::vector<int> kinds;     // packet ids (POSITION, VELOCITY, OPENLOOP, POSITION_VELOCITY_DEMAND)
    std::vector<double> values;
};

struct Sequence {
    std::vector<int> steps;
    std::vector<double> durations; // seconds, each > 0
    std::vector<DeviceColumns> devices;
    std::size_t step_count() const { return durations.size(); }
};

struct ParseResult {
    std::optional<Sequence> sequence; // set when the file is valid
    QString error;                    // why it is not
};

// The packet kind a cell's text names ("pos", "0x0C", "3.0", "PacketID.VELOCITY", any case), or
// INVALID_KIND.
int kind_from_text(const QString &text);

// Reads and checks the workbook. Never throws: every problem is the result's error, which names
// the file, and for bad cells the column and the row.
ParseResult parse_sequence(const QString &path);

} // namespace sequencer
