/*
 * Builds arrows, probe parts and a jaw finger out of primitive shapes, and turns a mesh into the
 * bytes of a binary STL file. Each shape function starts with an empty mesh, has add place turned
 * and moved copies of primitives in it, and returns it through done, which computes the bounds
 * once the parts are in. binary_stl reads only positions and indices, so the mesh's own normals do
 * not reach its output.
 */
#include "model_meshes.h"

#include <Eigen/Geometry>

#include <QtEndian>

#include <cmath>
#include <cstring>
#include <numbers>

namespace arm_assets {

namespace {

using scene3d::MeshData;
constexpr double PI = std::numbers::pi;

// Appends `part` turned by `r` and moved by `t`.
void add(MeshData &out, const MeshData &part, const Eigen::Matrix3d &r, const Eigen::Vector3d &t)
{
    // The part's indices count from its own first vertex, so they are shifted by the vertices
    // already present: after 24 vertices, index 2 becomes 26. Read this before the loop adds more.
    const auto base = std::uint32_t(out.vertex_count());
    for (std::size_t i = 0; i < part.vertex_count(); ++i) {
        const auto p = part.position(i);
        const auto n = part.normal(i);
        const Eigen::Vector3d q = r * Eigen::Vector3d(p[0], p[1], p[2]) + t;
        // Normals are turned but not moved; they keep their length only because `r` is a pure
        // rotation.
        const Eigen::Vector3d m = r * Eigen::Vector3d(n[0], n[1], n[2]);
        out.add_vertex({float(q.x()), float(q.y()), float(q.z())}, {float(m.x()), float(m.y()), float(m.z())});
    }
    for (std::uint32_t index : part.indices)
        out.indices.push_back(base + index);
}

// The rotation taking +Z onto `direction`.
Eigen::Matrix3d z_onto(const Eigen::Vector3d &direction)
{
    return Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), direction.normalized()).toRotationMatrix();
}

MeshData done(MeshData m)
{
    m.compute_bounds();
    return m;
}

} // namespace

MeshData curved_arrow()
{
    constexpr double radius = 0.055, tube = 0.004, start = 10, end = 80;
    constexpr int steps = 14;
    MeshData out;
    for (int i = 0; i < steps; ++i) {
        // The arc from 10 to 80 degrees is cut into 14 chords of 5 degrees; the first runs from 10
        // to 15 and is about 4.8 mm long.
        const double a0 = (start + (end - start) * i / steps) * PI / 180;
        const double a1 = (start + (end - start) * (i + 1) / steps) * PI / 180;
        const Eigen::Vector3d p0(radius * std::cos(a0), radius * std::sin(a0), 0);
        const Eigen::Vector3d p1(radius * std::cos(a1), radius * std::sin(a1), 0);
        const Eigen::Vector3d d = p1 - p0;
        add(out, scene3d::capsule_mesh(float(tube), float(d.norm()), 12), z_onto(d), (p0 + p1) / 2);
    }
    const double a = end * PI / 180;
    const Eigen::Vector3d tip_base(radius * std::cos(a), radius * std::sin(a), 0);
    const Eigen::Vector3d tangent(-std::sin(a), std::cos(a), 0);
    add(out, scene3d::cone_mesh(float(tube * 2.5), 0.018f, 20), z_onto(tangent), tip_base);
    return done(out);
}

MeshData straight_arrow()
{
    MeshData out;
    const Eigen::Matrix3d along_y = z_onto(Eigen::Vector3d::UnitY());
    // The shaft is centred on y = 15 and covers 5 to 25, where the head's base sits; 8 more give
    // the tip at 33.
    add(out, scene3d::cylinder_mesh(1.5f, 20.0f, 16), along_y, {0, 15, 0});
    add(out, scene3d::cone_mesh(4.0f, 8.0f, 20), along_y, {0, 25, 0});
    return done(out);
}

MeshData probe_dummy()
{
    MeshData out;
    add(out, scene3d::cylinder_mesh(0.0125f, 0.024f, 32), z_onto(Eigen::Vector3d::UnitX()), {0.012, 0, 0});
    add(out, scene3d::sphere_mesh(0.0125f, 24), Eigen::Matrix3d::Identity(), {0.024, 0, 0});
    return done(out);
}

MeshData probe_end()
{
    MeshData out;
    add(out, scene3d::sphere_mesh(0.02f, 32), Eigen::Matrix3d::Identity(), {0, 0, 0});
    return done(out);
}

MeshData finger(double length)
{
    MeshData out;
    const float w = float(length * 0.16), d = float(length * 0.3);
    add(out, scene3d::box_mesh(w, d, float(length * 0.6)), Eigen::Matrix3d::Identity(), {0, 0, length * 0.3});
    // The tip leans in towards the jaw's centre.
    const Eigen::Matrix3d lean = Eigen::AngleAxisd(-0.35, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // For a length of 0.1 the lower box ends at z = 0.06 and this one is centred at 0.078, low
    // enough for the two to overlap at the bend.
    add(out, scene3d::box_mesh(w, d, float(length * 0.45)), lean, {-length * 0.07, 0, length * 0.78});
    return done(out);
}

QByteArray binary_stl(const MeshData &mesh, const char *header)
{
    QByteArray out(80, '\0');
    // At most 79 bytes are copied, so the 80-byte header keeps a closing zero. The text must not
    // begin with "solid", which marks the ASCII form of STL.
    std::memcpy(out.data(), header, std::min<std::size_t>(std::strlen(header), 79));
    const auto triangles = std::uint32_t(mesh.indices.size() / 3);
    const auto put_u32 = [&out](std::uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto put_f = [&](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        put_u32(bits);
    };
    put_u32(triangles);
    for (std::uint32_t t = 0; t < triangles; ++t) {
        const auto p0 = mesh.position(mesh.indices[3 * t]);
        const auto p1 = mesh.position(mesh.indices[3 * t + 1]);
        const auto p2 = mesh.position(mesh.indices[3 * t + 2]);
        const Eigen::Vector3f a(p0[0], p0[1], p0[2]), b(p1[0], p1[1], p1[2]), c(p2[0], p2[1], p2[2]);
        // The normal follows from the order of the corners; a triangle without area keeps a zero
        // normal.
        Eigen::Vector3f n = (b - a).cross(c - a);
        if (n.norm() > 0)
            n.normalize();
        for (float f : {n.x(), n.y(), n.z(), a.x(), a.y(), a.z(), b.x(), b.y(), b.z(), c.x(), c.y(), c.z()})
            put_f(f);
        // These two bytes complete a 50-byte record after the first 84 bytes: 12 triangles give
        // 684.
        out.append(2, '\0');
    }
    return out;
}

} // namespace arm_assets
