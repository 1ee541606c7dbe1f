#pragma once
// Intel HEX lines built with their checksums, for images larger than a hand-written line.
#include <QByteArray>
#include <QList>

#include <cstdint>

inline QByteArray hex_record(int type, std::uint16_t offset, const QByteArray &data)
{
    QByteArray b;
    b.append(char(data.size())).append(char(offset >> 8)).append(char(offset)).append(char(type)).append(data);
    std::uint8_t sum = 0;
    for (const char c : b)
        sum += std::uint8_t(c);
    b.append(char(std::uint8_t(-sum)));
    return ":" + b.toHex().toUpper() + "\r\n";
}

// An extended linear address record: the upper 16 bits of the following data records.
inline QByteArray hex_linear(std::uint16_t upper)
{
    return hex_record(4, 0, QByteArray(1, char(upper >> 8)) + char(upper));
}

inline const QByteArray HEX_END_OF_FILE = ":00000001FF\r\n";

// Data records one after the other from (upper << 16), then the end-of-file record.
inline QList<QByteArray> hex_image_at(std::uint16_t upper, const QList<QByteArray> &records)
{
    QList<QByteArray> image{hex_linear(upper)};
    std::uint16_t offset = 0;
    for (const auto &data : records) {
        image.append(hex_record(0, offset, data));
        offset = std::uint16_t(offset + data.size());
    }
    image.append(HEX_END_OF_FILE);
    return image;
}
