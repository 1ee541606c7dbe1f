#pragma once
// The meshes the station draws its arrows, probe and jaw fingers with, made from the scene
// layer's primitive shapes.
#include "visualisation/scene3d/mesh_data.h"

#include <QByteArray>

namespace arm_assets {

// A quarter-turn arrow about Z at 0.055 m from the axis, pointing counter-clockwise (metres).
scene3d::MeshData curved_arrow();
// An arrow pointing along +Y, 33 mm long (millimetres: the arrows scale it by 0.001).
scene3d::MeshData straight_arrow();
// The probe's elbow stub, 24 mm long along X (metres).
scene3d::MeshData probe_dummy();
// The probe's rounded tip, 40 mm across, reaching up to +Z (metres; scaled to the probe's diameter).
scene3d::MeshData probe_end();
// A jaw finger standing on +Z to `length`, its grip face on -X.
scene3d::MeshData finger(double length);

QByteArray binary_stl(const scene3d::MeshData &mesh, const char *header);

} // namespace arm_assets
