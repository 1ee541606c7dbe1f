#pragma once
// A MeshData handed to Quick 3D. The bounds are always set: picking tests them before any triangle.
//
// Quick 3D's picking misses every triangle under about a centimetre across in its model's own
// units, which a gizmo's arrows and most small markers are in metres. So the positions are handed
// over DATA_SCALE times larger, and a model that draws the geometry is scaled by 1 / DATA_SCALE
// (Mesh does it): drawn as before, and picked.
//
// Quick 3D frees a geometry's copy of its data when its model leaves the scene and, hung back,
// gives it an empty one: the model would never be drawn or picked again. So a geometry hands its
// data over again whenever it enters a scene, and a gizmo or bar can be taken off and hung on.
#include "mesh_data.h"

#include <QtQuick3D/QQuick3DGeometry>

#include <QVector3D>

namespace scene3d {

class MeshGeometry : public QQuick3DGeometry {
    Q_OBJECT
public:
    static constexpr float DATA_SCALE = 1000.0f;

    explicit MeshGeometry(const MeshData &mesh, QQuick3DObject *parent = nullptr);

    // Replaces the whole mesh (a progress ring's arc, a bar's track).
    void set_mesh(const MeshData &mesh);
    std::size_t vertex_count() const { return vertex_count_; }
    // The bounds in the mesh's own units.
    QVector3D mesh_minimum() const { return boundsMin() / DATA_SCALE; }
    QVector3D mesh_maximum() const { return boundsMax() / DATA_SCALE; }

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;

private:
    std::size_t vertex_count_ = 0;
};

} // namespace scene3d
