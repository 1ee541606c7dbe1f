#pragma once
// A MeshData handed to Quick 3D. The bounds are always set: picking tests them before any triangle.
#include "mesh_data.h"

#include <QtQuick3D/QQuick3DGeometry>

#include <QVector3D>

namespace scene3d {

class MeshGeometry : public QQuick3DGeometry {
    Q_OBJECT
public:
    explicit MeshGeometry(const MeshData &mesh, QQuick3DObject *parent = nullptr);

    // Replaces the whole mesh (a progress ring's arc, a bar's track).
    void set_mesh(const MeshData &mesh);
    std::size_t vertex_count() const { return vertex_count_; }

private:
    std::size_t vertex_count_ = 0;
};

} // namespace scene3d
