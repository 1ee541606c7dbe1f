#pragma once
// Small mesh files for the mesh obstacle's tests: a binary STL made here, its identifier (the
// first four bytes of its SHA-256 digest) and a writer that makes the folders on the way.
#include <QByteArray>
#include <QCryptographicHash>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

// A binary STL of `count` triangles fanned around the origin.
inline QByteArray stl_bytes(int count, float size = 0.1f)
{
    QByteArray out(80, '\0');
    const auto put = [&](float v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const uint32_t n = uint32_t(count);
    out.append(reinterpret_cast<const char *>(&n), 4);
    for (int i = 0; i < count; ++i) {
        const float a = float(i) * 0.3f;
        for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, size * std::cos(a), size * std::sin(a), 0.f,
                        size * std::cos(a + 0.3f), size * std::sin(a + 0.3f), size})
            put(v);
        out.append(2, '\0');
    }
    return out;
}

inline QByteArray uid_of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(4);
}

inline void write_bytes(const std::filesystem::path &path, const QByteArray &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
}
