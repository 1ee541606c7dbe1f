#pragma once
// Loads an STL file as a mesh object of the scene.
#include "mesh.h"
#include "stl_reader.h"

#include <memory>

namespace scene3d {

struct MeshLoadResult {
    std::unique_ptr<Mesh> mesh; // set when the file was read whole
    QString error;              // why not; names the file
};

class StlLoader {
public:
    static MeshLoadResult load(const QString &path, const Material &material);
};

} // namespace scene3d
