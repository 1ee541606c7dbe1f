#pragma once
// Plain triangle and line meshes in metres, built on the CPU: the shapes the scene is drawn with
// (cylinder, sphere, box, capsule, cone, ring, grid, polyline) and what the STL loader reads.
// Nothing here needs a window; MeshGeometry hands a mesh to Quick 3D.
#include <array>
#include <cstdint>
#include <vector>

namespace scene3d {

using Vec3 = std::array<float, 3>;

struct MeshData {
    enum class Primitive { Triangles, Lines };

    Primitive primitive = Primitive::Triangles;
    // Per vertex: x, y, z, then the normal nx, ny, nz (zero for lines).
    std::vector<float> vertices;
    std::vector<std::uint32_t> indices;
    // Axis-aligned bounds of every vertex; picking tests them before any triangle.
    Vec3 minimum{0, 0, 0};
    Vec3 maximum{0, 0, 0};

    static constexpr int FLOATS_PER_VERTEX = 6;

    std::size_t vertex_count() const { return vertices.size() / FLOATS_PER_VERTEX; }
    Vec3 position(std::size_t i) const;
    Vec3 normal(std::size_t i) const;
    std::uint32_t add_vertex(const Vec3 &p, const Vec3 &n);
    // Recomputes minimum and maximum from the vertices.
    void compute_bounds();
};

// Upright shapes stand on their Z axis and are centred on the origin.
MeshData cylinder_mesh(float radius, float height, int segments = 32);
// A cone whose base circle lies at z = 0 and whose tip is at z = height.
MeshData cone_mesh(float radius, float height, int segments = 32);
MeshData sphere_mesh(float radius, int segments = 32);
MeshData box_mesh(float size_x, float size_y, float size_z);
// A cylinder of the given length between the centres of its two half-sphere caps.
MeshData capsule_mesh(float radius, float length, int segments = 32);
// A flat ring in the XY plane from angle start_deg to end_deg (counter-clockwise about Z), between
// the two radii; an empty arc gives an empty mesh.
MeshData ring_mesh(float inner_radius, float outer_radius, float start_deg, float end_deg, int segments = 64);
// Lines in the XY plane every `spacing` metres over size_x by size_y, centred on the origin.
MeshData grid_mesh(float spacing, float size_x, float size_y);
// A polyline through the points (line segments between successive points).
MeshData line_mesh(const std::vector<Vec3> &points);

} // namespace scene3d
