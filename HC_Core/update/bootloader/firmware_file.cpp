#include "HC_Core/update/bootloader/firmware_file.h"

#include <QFile>
#include <QFileInfo>

HexImage split_lines_kept(const QByteArray &content)
{
    HexImage lines;
    qsizetype from = 0;
    while (from < content.size()) {
        qsizetype nl = content.indexOf('\n', from);
        const qsizetype to = nl < 0 ? content.size() : nl + 1;
        lines.append(content.mid(from, to - from));
        from = to;
    }
    return lines;
}

std::optional<FirmwareFile> open_file_direct(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    FirmwareFile out;
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    out.format = dot < 0 ? QString() : name.mid(dot + 1);
    if (out.format == QLatin1String("bin"))
        out.binary = content;
    else
        out.lines = split_lines_kept(content);
    return out;
}
