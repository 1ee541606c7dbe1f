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

// Nothing for an empty path or a file that cannot be read.
std::optional<FirmwareFile> open_file_direct(const QString &path);

// The lines of a text, each with its line end ("\n", so "\r\n" too) kept.
HexImage split_lines_kept(const QByteArray &content);
