#pragma once
// Our STL reader (binary and ASCII). Mesh files come from the installation and from the operator
// (mesh obstacles), so a file is checked before anything is built from it: a binary triangle count
// must fit the file's size before a single vertex is reserved, every number must be finite, and any
// fault gives an error naming the file and no mesh at all.
#include "mesh_data.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace scene3d {

// Larger files are refused before they are read (about ten million triangles).
inline constexpr std::int64_t STL_MAX_FILE_BYTES = 512LL * 1024 * 1024;

struct StlResult {
    std::optional<MeshData> mesh; // set when the whole file was read
    QString error;                // why it was not; names the file
};

// Reads the file: flat triangles, three vertices each, normals from the vertex winding.
StlResult read_stl(const QString &path);

// The same on bytes already in memory; `name` is the file name the errors give.
StlResult parse_stl(const QByteArray &bytes, const QString &name);

} // namespace scene3d
