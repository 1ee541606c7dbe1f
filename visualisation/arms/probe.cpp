#include "visualisation/arms/probe.h"

#include "hc_logging.h"
#include "visualisation/scene3d/stl_loader.h"

namespace {

scene3d::Material probe_material()
{
    scene3d::Material m;
    m.color = QColor::fromRgbF(0.15f, 0.15f, 0.15f);
    m.diffuse = QColor::fromRgbF(0.2f, 0.2f, 0.2f);
    m.specular = QColor::fromRgbF(0.3f, 0.3f, 0.3f);
    return m;
}

// A part read from the models folder; an empty holder (and a logged error) when the file is bad,
// so the probe still shows its cylinders.
scene3d::Object3D *model_part(const QString &file, scene3d::Object3D *parent)
{
    auto loaded = scene3d::StlLoader::load(file, probe_material());
    if (!loaded.mesh) {
        hc_logging::getLogger("visualisation.arms.probe")->error("{}", loaded.error.toStdString());
        return new scene3d::Object3D(parent);
    }
    scene3d::Mesh *mesh = loaded.mesh.release();
    mesh->setParent(parent);
    parent->add(mesh);
    return mesh;
}

// The cylinders are made one unit tall: their Z (or Y) scale is the length in millimetres.
void hide(scene3d::Object3D *part, double x = Probe::HIDDEN_X) { part->set_position(x, 0, 0); }

} // namespace

Probe::Probe(const QString &models_folder, QQuick3DNode *parent) : scene3d::Object3D(parent)
{
    stub_ = model_part(models_folder + QStringLiteral("/probe_dummy.stl"), this);
    tip_ = model_part(models_folder + QStringLiteral("/probe_end.stl"), this);
    offset_cylinder_ = new scene3d::Object3D(this);
    auto *offset_mesh = new scene3d::Mesh(scene3d::cylinder_mesh(0.02f, 0.001f), probe_material(), offset_cylinder_);
    offset_mesh->set_rotation(-90, 0, 0);
    probe_cylinder_ = new scene3d::Mesh(scene3d::cylinder_mesh(0.0005f, 0.001f), probe_material(), this);
}

void Probe::rebuild(double o, double l, double d)
{
    // The offset part: from the probe link sideways along Y.
    if (o == 0) {
        hide(offset_cylinder_);
        hide(stub_);
    } else if (o >= 24 && l > 24) {
        stub_->set_position(0, o / 1000 - 0.024, 0);
        stub_->set_rotation(0, -90, 90);
        if (o - 24 == 0) {
            hide(offset_cylinder_);
        } else {
            offset_cylinder_->set_position(0, o / 2000 - 0.012, 0);
            offset_cylinder_->set_scale(1, o - 24, 1);
        }
    } else {
        hide(stub_);
        offset_cylinder_->set_position(0, o / 2000, 0);
        offset_cylinder_->set_scale(1, o, 1);
    }

    // The probe part: down the probe link's -Z at the end of the offset.
    if (d == 0 || l == 0) {
        hide(probe_cylinder_);
        hide(tip_, HIDDEN_TIP_X);
    } else if (d >= 20 && l - 24 > d / 2 && o >= 24) {
        tip_->set_position(0, o / 1000, -(l / 1000 - d / 2000));
        tip_->set_rotation(0, 180, 0);
        tip_->set_scale(d / 40, d / 40, d / 40);
        if (l - d / 2 - 24 == 0) {
            hide(probe_cylinder_);
        } else {
            probe_cylinder_->set_position(0, o / 1000, -l / 2000 + d / 4000 - 0.012);
            probe_cylinder_->set_scale(20, 20, l - d / 2 - 24);
        }
    } else if (o >= 24 && d / 2 >= l - 24 && l - 24 > 0) {
        hide(tip_, HIDDEN_TIP_X);
        if (l - 24 == 0) {
            hide(probe_cylinder_);
        } else {
            probe_cylinder_->set_position(0, o / 1000, -l / 2000 - 0.012);
            probe_cylinder_->set_scale(d, d, l - 24);
        }
    } else {
        hide(tip_, HIDDEN_TIP_X);
        probe_cylinder_->set_position(0, o / 1000, -l / 2000);
        probe_cylinder_->set_scale(d, d, l);
    }
}
