#pragma once
// Loading a firmware image from disk: a .bin file as its bytes, anything else (HEX) as its raw
// lines with their line ends kept, as the parser wants them.
#include "HC_Core/update/bootloader/hex_parse.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct FirmwareFile {
    QString format;     // the file name's extension, after its last dot
    QByteArray binary;  // format "bin"
    HexImage lines;     // every other format
};

// No image comes near this: a HEX file of a 2 MiB flash is under 6 MiB.
inline constexpr qint64 MAX_FIRMWARE_FILE_BYTES = qint64(64) << 20;

// Nothing for an empty path, a file that cannot be read or one larger than
// MAX_FIRMWARE_FILE_BYTES; `error` (when given) then says which.
std::optional<FirmwareFile> open_file_direct(const QString &path, QString *error = nullptr);

// The lines of a text, each with its line end ("\n", so "\r\n" too) kept.
HexImage split_lines_kept(const QByteArray &content);
