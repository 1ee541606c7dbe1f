#pragma once
// Reading a file that comes from outside the station (a mesh, a robot model, a firmware image)
// with a limit applied while it is read: the size a file reports is no bound (a special file
// reports 0 and never ends), so the bytes themselves are counted. Header only, so the readers
// that need it (the STL reader is also built alone, sanitized) take no library with it.
#include <QByteArray>
#include <QIODevice>

#include <algorithm>
#include <optional>

// What is left of `device` when it is at most `max_bytes`; nothing when there is more. Reading
// stops at the first empty read: callers look at their device's own error (QFile::error()).
inline std::optional<QByteArray> read_at_most(QIODevice &device, qint64 max_bytes)
{
    constexpr qint64 CHUNK = qint64(1) << 20;
    QByteArray bytes;
    for (;;) {
        const qint64 room = max_bytes - bytes.size();
        // One byte past the limit tells "more" from "exactly the limit".
        const QByteArray part = device.read(std::min(CHUNK, room + 1));
        if (part.isEmpty())
            return bytes;
        if (part.size() > room)
            return std::nullopt;
        bytes.append(part);
    }
}
