#pragma once
// An object drawn with one geometry and one material.
#include "mesh_data.h"
#include "mesh_geometry.h"
#include "object3d.h"

class QQuick3DModel;
class QQuick3DDefaultMaterial;

namespace scene3d {

class Mesh : public Object3D {
    Q_OBJECT
public:
    // A geometry of its own.
    Mesh(const MeshData &mesh, const Material &material, QQuick3DNode *parent = nullptr);
    // A geometry shared with other meshes; its owner keeps it alive longer than this mesh.
    Mesh(MeshGeometry *shared, const Material &material, QQuick3DNode *parent = nullptr);

    QQuick3DModel *model() const { return model_; }
    MeshGeometry *geometry() const { return geometry_; }
    const Material &material() const { return material_; }
    void set_own_material(const Material &material);
    void show_lightened(double amount);
    void show_own_material();
    // Replaces the geometry's data (an arc that grows, a bar's track).
    void set_mesh(const MeshData &mesh);

private:
    void build(const Material &material);
    void apply(const Material &shown);

    MeshGeometry *geometry_ = nullptr;
    QQuick3DModel *model_ = nullptr;
    QQuick3DDefaultMaterial *surface_ = nullptr;
    Material material_;
    bool lines_ = false;
};

} // namespace scene3d
