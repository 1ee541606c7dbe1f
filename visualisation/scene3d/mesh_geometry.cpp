/*
 * Turns a mesh into the vertex and index buffers, attribute layout and bounds of a Quick 3D
 * geometry, and hands the buffers over again when the geometry enters a scene.
 */
#include "mesh_geometry.h"

#include <QVector3D>

namespace scene3d {

MeshGeometry::MeshGeometry(const MeshData &mesh, QQuick3DObject *parent) : QQuick3DGeometry(parent)
{
    set_mesh(mesh);
}

void MeshGeometry::set_mesh(const MeshData &mesh)
{
    // Drops the earlier attributes too; otherwise each replacement would add the same ones again.
    clear();
    vertex_count_ = mesh.vertex_count();
    setStride(MeshData::FLOATS_PER_VERTEX * sizeof(float));
    setPrimitiveType(mesh.primitive == MeshData::Primitive::Lines ? PrimitiveType::Lines : PrimitiveType::Triangles);
    addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
    // Lines carry zero normals, so the attribute is not declared, though the stride still spans
    // all six floats.
    if (mesh.primitive == MeshData::Primitive::Triangles)
        addAttribute(Attribute::NormalSemantic, 3 * sizeof(float), Attribute::F32Type);
    addAttribute(Attribute::IndexSemantic, 0, Attribute::U32Type);
    QByteArray vertices(reinterpret_cast<const char *>(mesh.vertices.data()),
                        static_cast<qsizetype>(mesh.vertices.size() * sizeof(float)));
    // Scales the copy, not the caller's mesh, and only the positions: 0.02 becomes 20 while
    // normals keep their unit length.
    auto *v = reinterpret_cast<float *>(vertices.data());
    for (std::size_t i = 0; i < vertex_count_; ++i)
        for (std::size_t k = 0; k < 3; ++k)
            v[i * MeshData::FLOATS_PER_VERTEX + k] *= DATA_SCALE;
    setVertexData(vertices);
    setIndexData(QByteArray(reinterpret_cast<const char *>(mesh.indices.data()),
                            static_cast<qsizetype>(mesh.indices.size() * sizeof(std::uint32_t))));
    // Must use the same scale as the positions, or picking would test a box that does not match
    // the triangles.
    setBounds(QVector3D(mesh.minimum[0], mesh.minimum[1], mesh.minimum[2]) * DATA_SCALE,
              QVector3D(mesh.maximum[0], mesh.maximum[1], mesh.maximum[2]) * DATA_SCALE);
    update();
}

void MeshGeometry::itemChange(ItemChange change, const ItemChangeData &data)
{
    QQuick3DGeometry::itemChange(change, data);
    // Without a scene manager the geometry is leaving its scene, so there is nothing to hand the
    // data to.
    if (change != ItemSceneChange || !data.sceneManager)
        return;
    // Only data set since the last sync reaches the scene's new, empty copy.
    setVertexData(vertexData());
    setIndexData(indexData());
    update();
}

} // namespace scene3d
