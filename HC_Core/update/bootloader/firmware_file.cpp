/*
 * Reads a whole firmware file into memory under a size limit, then stores it either as bytes or as
 * lines, depending on the extension. Each failure goes through one helper that fills the optional
 * error text and returns nothing.
 */
#include "HC_Core/update/bootloader/firmware_file.h"

#include "HC_Core/bounded_read.h"

#include <QFile>
#include <QFileInfo>

HexImage split_lines_kept(const QByteArray &content)
{
    HexImage lines;
    qsizetype from = 0;
    while (from < content.size()) {
        // Splits after '\n' only, so "a\r\nb" gives "a\r\n" and "b"; a final line without an end
        // runs to the end of the content.
        qsizetype nl = content.indexOf('\n', from);
        const qsizetype to = nl < 0 ? content.size() : nl + 1;
        lines.append(content.mid(from, to - from));
        from = to;
    }
    return lines;
}

std::optional<FirmwareFile> open_file_direct(const QString &path, QString *error)
{
    const auto fail = [&](const QString &why) -> std::optional<FirmwareFile> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("No firmware file was given"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("The firmware file %1 cannot be opened: %2").arg(path, file.errorString()));
    // Bounded while read: a special file reports a size of 0 and may never end.
    const std::optional<QByteArray> read = read_at_most(file, MAX_FIRMWARE_FILE_BYTES);
    if (!read)
        return fail(QStringLiteral("The firmware file %1 is larger than %2 bytes, more than any image is")
                        .arg(path)
                        .arg(MAX_FIRMWARE_FILE_BYTES));
    // A read can fail partway, so the file's error is checked before its content is used.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("The firmware file %1 cannot be read: %2").arg(path, file.errorString()));
    const QByteArray &content = *read;
    FirmwareFile out;
    const QString name = QFileInfo(path).fileName();
    // "image.v2.hex" gives "hex"; a name without a dot gives an empty format and is loaded as
    // lines.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    out.format = dot < 0 ? QString() : name.mid(dot + 1);
    if (out.format == QLatin1String("bin"))
        out.binary = content;
    else
        out.lines = split_lines_kept(content);
    return out;
}
