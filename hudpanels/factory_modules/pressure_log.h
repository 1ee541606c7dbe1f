#pragma once
// The pressure test's recording: two CSV files written side by side while a sequence runs.
//  - the graph file: "Time (s)", one column per joint demand, then one per reading (position,
//    velocity and current of each joint, temperature, pressure and humidity of each climate
//    board); each row holds the time and one value in its column;
//  - the raw file: "Time (s)", "Device ID", "Packet ID", "Data 0" .. "Data 5"; each reading as it
//    came.
// File names are built from outside text (the arm's product code and serial number): each is cut
// down to a single safe name part, and the files are joined into the chosen folder with QDir and
// checked to lie inside it.
//
// A write error ends the recording: both files are closed and error() says why. The files are
// flushed regularly and always flushed and closed at close().
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class PressureLog {
public:
    // A column: (packet id, device id) and its head text.
    struct Column {
        int packet_id;
        int device_id;
        QString head;
    };
    struct Columns {
        std::vector<Column> control;
        std::vector<Column> reading;
    };

    // The control list (each joint's position demand) and the reading list (position, velocity
    // and current of each joint, then temperature, pressure and humidity of each climate board).
    using Board = std::pair<int, QString>; // device id, name
    static Columns make_columns(const std::vector<Board> &joints, const std::vector<Board> &climate);

    PressureLog() = default;
    ~PressureLog();
    PressureLog(const PressureLog &) = delete;
    PressureLog &operator=(const PressureLog &) = delete;

    // "<code>-<serial><middle><yyyy-MM-dd_HH-mm-ss>.csv", every outside part made safe.
    static QString file_name(const QString &product_code, const QString &serial, const char *middle,
                             const QDateTime &start);
    // Opens both files in `folder` and writes their head rows. On failure nothing stays open and
    // the reason is given.
    std::optional<QString> open(const QString &folder, const QString &product_code, const QString &serial,
                                Columns columns, const QDateTime &start);
    bool is_open() const { return graph_.isOpen(); }
    QString graph_path() const { return graph_path_; }
    QString raw_path() const { return raw_path_; }
    int graph_columns() const { return int(1 + columns_.control.size() + columns_.reading.size()); }

    // A demand sent to a joint: a graph row when it is in the control list.
    void control(int device_id, int packet_id, double value, double seconds);
    // A packet received: a graph row and a raw row when it is in the reading list.
    void reading(int device_id, int packet_id, const std::vector<double> &values, double seconds);
    std::uint64_t rows_written() const { return rows_; }

    // Pushes what is buffered to the files; false (and the log closed) on a write error.
    bool flush();
    // Flushes and closes both files.
    void close();
    // Why the log ended early; empty while none happened.
    const QString &error() const { return error_; }

private:
    static std::uint64_t key(int packet_id, int device_id) { return (std::uint64_t(packet_id) << 16) | unsigned(device_id & 0xFFFF); }
    void graph_row(int column, double value, double seconds);
    void fail(const QString &reason);
    bool write(QFile &file, QByteArray &buffer);

    Columns columns_;
    std::unordered_map<std::uint64_t, int> control_index_;
    std::unordered_map<std::uint64_t, int> reading_index_;
    QFile graph_;
    QFile raw_;
    QString graph_path_;
    QString raw_path_;
    QByteArray graph_buffer_;
    QByteArray raw_buffer_;
    QString error_;
    std::uint64_t rows_ = 0;
};
