/*
 * Turns a whole STL read into a scene mesh, or passes on the reader's error.
 */
#include "stl_loader.h"

namespace scene3d {

MeshLoadResult StlLoader::load(const QString &path, const Material &material)
{
    auto read = read_stl(path);
    if (!read.mesh)
        return {nullptr, read.error};
    return {std::make_unique<Mesh>(*read.mesh, material), {}};
}

} // namespace scene3d
