/*
 * Turns demands and readings into CSV rows for two files. Text gathers in one buffer per file,
 * moves to QFile when a buffer reaches WRITE_CHUNK, and is pushed out by flush(). open() numbers
 * the columns of the lists it is given, and control() and reading() look packets up by those
 * numbers, so an unlisted pair adds no row. Both files open and close together, which lets
 * is_open() ask only the graph file. A failed write goes through fail(), after which rows are
 * ignored until the next open().
 */
#include "hudpanels/factory_modules/pressure_log.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/panel_base/input_parsers.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Buffered text reaches the file once it is this long (and at every flush).
constexpr qsizetype WRITE_CHUNK = 64 * 1024;

void append_number(QByteArray &line, double value)
{
    line += QByteArray::number(value, 'g', 10);
}

void append_time(QByteArray &line, double seconds)
{
    line += QByteArray::number(seconds, 'f', 4);
}

QString packet_name(PacketID id)
{
    const auto name = enum_name(id);
    return name ? QString::fromLatin1(name->data(), qsizetype(name->size())) : QString::number(int(id));
}

} // namespace

PressureLog::Columns PressureLog::make_columns(const std::vector<Board> &joints, const std::vector<Board> &climate)
{
    Columns columns;
    for (const auto &[id, name] : joints)
        columns.control.push_back(
            {int(PacketID::POSITION), id, packet_name(PacketID::POSITION) + QStringLiteral(" DEMAND: ") + name});
    // This order is the column order in the file: with two joints and one climate board, the
    // demands take columns 1 and 2, positions 3 and 4, velocities 5 and 6, currents 7 and 8, and
    // the board's readings 9 to 11.
    const std::pair<PacketID, const std::vector<Board> *> readings[] = {
        {PacketID::POSITION, &joints},
        {PacketID::VELOCITY, &joints},
        {PacketID::CURRENT, &joints},
        {PacketID::INTERNAL_TEMPERATURE, &climate},
        {PacketID::INTERNAL_PRESSURE, &climate},
        {PacketID::INTERNAL_HUMIDITY, &climate},
    };
    for (const auto &[packet, boards] : readings)
        for (const auto &[id, name] : *boards)
            columns.reading.push_back({int(packet), id, packet_name(packet) + QStringLiteral(": ") + name});
    return columns;
}

PressureLog::~PressureLog()
{
    close();
}

QString PressureLog::file_name(const QString &product_code, const QString &serial, const char *middle,
                               const QDateTime &start)
{
    // Outside text becomes part of one name: no separator, no control character survives, and no
    // leading dot hides the file.
    auto part = [](const QString &outside) {
        QString safe = input_parsers::logger_file_name(outside);
        while (safe.startsWith(QLatin1Char('.')))
            safe.remove(0, 1);
        return safe;
    };
    return part(product_code) + QLatin1Char('-') + part(serial) + QLatin1String(middle)
           + start.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) + QStringLiteral(".csv");
}

std::optional<QString> PressureLog::open(const QString &folder, const QString &product_code, const QString &serial,
                                         Columns columns, const QDateTime &start)
{
    // A recording still running is ended first; its last flush may set error_, so the reset comes
    // after it.
    close();
    error_.clear();
    rows_ = 0;
    const QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return QStringLiteral("The output folder %1 does not exist").arg(folder);
    graph_path_ = dir.filePath(file_name(product_code, serial, "_raw_data_graph_", start));
    raw_path_ = dir.filePath(file_name(product_code, serial, "_raw_data_", start));
    // A second run within the same second gets files of its own instead of overwriting the first.
    for (int n = 2; QFileInfo::exists(graph_path_) || QFileInfo::exists(raw_path_); ++n) {
        // If either name is taken both are renumbered, so the pair keeps matching: chopped(4)
        // drops ".csv" and ..._10-15-00.csv becomes ..._10-15-00_2.csv.
        const QString suffix = QStringLiteral("_%1.csv").arg(n);
        graph_path_ = dir.filePath(file_name(product_code, serial, "_raw_data_graph_", start).chopped(4) + suffix);
        raw_path_ = dir.filePath(file_name(product_code, serial, "_raw_data_", start).chopped(4) + suffix);
    }
    for (const QString &path : {graph_path_, raw_path_})
        if (QFileInfo(path).absoluteDir() != QDir(dir.absolutePath()))
            return QStringLiteral("%1 would lie outside the output folder").arg(path);

    columns_ = std::move(columns);
    control_index_.clear();
    reading_index_.clear();
    // Column 0 is the time, so values start at 1. For a repeated packet and device pair
    // try_emplace() keeps the first column, yet index++ still counts, which holds later numbers in
    // step with the head row.
    int index = 1;
    for (const Column &c : columns_.control)
        control_index_.try_emplace(key(c.packet_id, c.device_id), index++);
    for (const Column &c : columns_.reading)
        reading_index_.try_emplace(key(c.packet_id, c.device_id), index++);

    graph_.setFileName(graph_path_);
    raw_.setFileName(raw_path_);
    if (!graph_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString reason = graph_.errorString();
        return reason;
    }
    if (!raw_.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString reason = raw_.errorString();
        graph_.close();
        return reason;
    }
    QStringList head{QStringLiteral("Time (s)")};
    for (const Column &c : columns_.control)
        head << c.head;
    for (const Column &c : columns_.reading)
        head << c.head;
    graph_buffer_ = head.join(u',').toUtf8() + '\n';
    raw_buffer_ = QByteArrayLiteral("Time (s),Device ID,Packet ID,Data 0,Data 1,Data 2,Data 3,Data 4,Data 5\n");
    // Writing the heads at once makes an unwritable file show up as a failed open(), not in the
    // first rows; fail() has then closed both files.
    if (!flush())
        return error_;
    return std::nullopt;
}

// A row has graph_columns() fields, all empty but the time and one value: with four columns, value
// 1.5 in column 2 at 0.25 s gives "0.2500,,1.5,".
void PressureLog::graph_row(int column, double value, double seconds)
{
    append_time(graph_buffer_, seconds);
    const int columns = graph_columns();
    for (int i = 1; i < columns; ++i) {
        graph_buffer_ += ',';
        if (i == column)
            append_number(graph_buffer_, value);
    }
    graph_buffer_ += '\n';
    ++rows_;
}

void PressureLog::control(int device_id, int packet_id, double value, double seconds)
{
    if (!is_open())
        return;
    const auto found = control_index_.find(key(packet_id, device_id));
    if (found == control_index_.end())
        return;
    graph_row(found->second, value, seconds);
    if (graph_buffer_.size() >= WRITE_CHUNK)
        write(graph_, graph_buffer_);
}

void PressureLog::reading(int device_id, int packet_id, const std::vector<double> &values, double seconds)
{
    if (!is_open() || values.empty())
        return;
    const auto found = reading_index_.find(key(packet_id, device_id));
    if (found == reading_index_.end())
        return;
    graph_row(found->second, values.front(), seconds);
    append_time(raw_buffer_, seconds);
    raw_buffer_ += ',' + QByteArray::number(device_id) + ',' + QByteArray::number(packet_id);
    for (double v : values) {
        raw_buffer_ += ',';
        append_number(raw_buffer_, v);
    }
    raw_buffer_ += '\n';
    if (graph_buffer_.size() >= WRITE_CHUNK)
        write(graph_, graph_buffer_);
    // The graph write just above may have failed and closed both files, hence the second look at
    // is_open().
    if (raw_buffer_.size() >= WRITE_CHUNK && is_open())
        write(raw_, raw_buffer_);
}

// Hands the buffer to QFile, which may hold it in a buffer of its own until flush(). An empty
// buffer counts as success while the file is open.
bool PressureLog::write(QFile &file, QByteArray &buffer)
{
    if (buffer.isEmpty() || !file.isOpen())
        return file.isOpen();
    const qint64 written = file.write(buffer);
    if (written != buffer.size()) {
        fail(file.errorString());
        return false;
    }
    buffer.clear();
    return true;
}

bool PressureLog::flush()
{
    if (!is_open())
        return false;
    if (!write(graph_, graph_buffer_) || !write(raw_, raw_buffer_))
        return false;
    for (QFile *file : {&graph_, &raw_})
        if (!file->flush()) {
            fail(file->errorString());
            return false;
        }
    return true;
}

// Closes both files even when only one failed, and fills in a text when Qt gives none, since
// callers take an empty error() as no error.
void PressureLog::fail(const QString &reason)
{
    error_ = reason.isEmpty() ? QStringLiteral("the file could not be written") : reason;
    graph_buffer_.clear();
    raw_buffer_.clear();
    graph_.close();
    raw_.close();
}

// After fail() the log is already closed, so this returns at once and error_ stays readable.
void PressureLog::close()
{
    if (!is_open())
        return;
    flush();
    graph_.close();
    raw_.close();
    graph_buffer_.clear();
    raw_buffer_.clear();
}
