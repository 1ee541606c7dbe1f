#include "mesh.h"

#include <QtQuick3D/private/qquick3ddefaultmaterial_p.h>
#include <QtQuick3D/private/qquick3dmodel_p.h>

#include "visualisation/picking/pick_handler.h"

namespace scene3d {

namespace {

// How much of the colour shows where no light falls.
constexpr float AMBIENT = 0.35f;

} // namespace

Mesh::Mesh(const MeshData &mesh, const Material &material, QQuick3DNode *parent) : Object3D(parent)
{
    // Owned, not hung in the scene: a geometry is a resource of its model, not a node.
    geometry_ = new MeshGeometry(mesh);
    geometry_->setParent(this);
    lines_ = mesh.primitive == MeshData::Primitive::Lines;
    build(material);
}

Mesh::Mesh(MeshGeometry *shared, const Material &material, QQuick3DNode *parent) : Object3D(parent), geometry_(shared)
{
    build(material);
}

void Mesh::build(const Material &material)
{
    model_ = new QQuick3DModel(this);
    model_->setGeometry(geometry_);
    model_->setScale(QVector3D(1, 1, 1) / MeshGeometry::DATA_SCALE);
    surface_ = new QQuick3DDefaultMaterial(model_);
    surface_->setCullMode(QQuick3DMaterial::NoCulling);
    auto list = model_->materials();
    list.append(&list, surface_);
    set_own_material(material);
    // Made under a marked object, it answers at once.
    picking::refresh_pickable(this);
}

void Mesh::set_mesh(const MeshData &mesh)
{
    geometry_->set_mesh(mesh);
}

void Mesh::set_own_material(const Material &material)
{
    material_ = material;
    apply(material_);
}

void Mesh::show_lightened(double amount) { apply(material_.lightened(amount)); }

void Mesh::show_own_material() { apply(material_); }

void Mesh::apply(const Material &shown)
{
    const auto opacity = static_cast<float>(std::clamp(shown.transparency, 0.0, 1.0));
    if (lines_) {
        // Lines have no normals: they show their colour as it is.
        surface_->setLighting(QQuick3DDefaultMaterial::NoLighting);
        surface_->setDiffuseColor(shown.color);
    } else {
        surface_->setLighting(QQuick3DDefaultMaterial::FragmentLighting);
        surface_->setDiffuseColor(shown.diffuse);
        surface_->setEmissiveFactor(QVector3D(static_cast<float>(shown.color.redF()), static_cast<float>(shown.color.greenF()),
                                              static_cast<float>(shown.color.blueF())) *
                                    AMBIENT);
        const auto s = std::max({shown.specular.redF(), shown.specular.greenF(), shown.specular.blueF()});
        surface_->setSpecularAmount(static_cast<float>(s));
        surface_->setSpecularTint(shown.specular);
    }
    surface_->setOpacity(opacity);
}

} // namespace scene3d
