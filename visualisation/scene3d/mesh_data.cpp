/*
 * Builds shapes by appending vertices and joining them by index, with small helpers for triangles,
 * quads, discs and rows of a rounded surface. The solid shapes wind their triangles
 * counter-clockwise seen from outside, and repeat vertices where neighbouring faces need different
 * normals. Adding a vertex does not touch the bounds, so a builder calls compute_bounds after its
 * last one. Input that gives no ring or grid returns early with an empty mesh and zero bounds.
 */
#include "mesh_data.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace scene3d {

namespace {

constexpr float PI = std::numbers::pi_v<float>;

int at_least(int value, int minimum) { return std::max(value, minimum); }

void add_triangle(MeshData &m, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    m.indices.insert(m.indices.end(), {a, b, c});
}

// Corners must follow the outline in order, because the quad is split along the diagonal from a to
// c; both halves keep its winding.
void add_quad(MeshData &m, std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    add_triangle(m, a, b, c);
    add_triangle(m, a, c, d);
}

// A closed disc at height z facing +Z (up) or -Z.
void add_disc(MeshData &m, float radius, float z, bool up, int segments)
{
    const float nz = up ? 1.0f : -1.0f;
    const auto centre = m.add_vertex({0, 0, z}, {0, 0, nz});
    // Taken after the centre was added, so it is the index of the first rim vertex.
    const auto first = static_cast<std::uint32_t>(m.vertex_count());
    for (int i = 0; i < segments; ++i) {
        const float a = 2 * PI * static_cast<float>(i) / static_cast<float>(segments);
        m.add_vertex({radius * std::cos(a), radius * std::sin(a), z}, {0, 0, nz});
    }
    for (int i = 0; i < segments; ++i) {
        const auto a = first + static_cast<std::uint32_t>(i);
        // Wraps back to the first rim vertex. No seam copy is needed, as the whole disc shares one
        // normal.
        const auto b = first + static_cast<std::uint32_t>((i + 1) % segments);
        // Swapping the rim vertices turns the winding over, to match a normal that points down.
        if (up)
            add_triangle(m, centre, a, b);
        else
            add_triangle(m, centre, b, a);
    }
}

// Rows of a latitude-longitude surface: row r holds columns 0..segments (the seam twice).
void stitch_rows(MeshData &m, std::uint32_t first, int rows, int segments)
{
    // One more than the segments, because the seam column is stored twice; a different row length
    // would shift every index below.
    const auto columns = static_cast<std::uint32_t>(segments + 1);
    for (int r = 0; r + 1 < rows; ++r) {
        for (int s = 0; s < segments; ++s) {
            // a is the upper left corner seen from outside and b lies one row below it, so rows
            // must run from top to bottom for the winding to face outwards.
            const auto a = first + static_cast<std::uint32_t>(r) * columns + static_cast<std::uint32_t>(s);
            const auto b = a + columns;
            add_quad(m, a, b, b + 1, a + 1);
        }
    }
}

} // namespace

Vec3 MeshData::position(std::size_t i) const
{
    const auto *v = &vertices[i * FLOATS_PER_VERTEX];
    return {v[0], v[1], v[2]};
}

Vec3 MeshData::normal(std::size_t i) const
{
    // The normal starts three floats into the vertex, after the position.
    const auto *v = &vertices[i * FLOATS_PER_VERTEX + 3];
    return {v[0], v[1], v[2]};
}

std::uint32_t MeshData::add_vertex(const Vec3 &p, const Vec3 &n)
{
    // Read before the insert, so it is the index the new vertex is about to get.
    const auto index = static_cast<std::uint32_t>(vertex_count());
    vertices.insert(vertices.end(), {p[0], p[1], p[2], n[0], n[1], n[2]});
    return index;
}

void MeshData::compute_bounds()
{
    // Without this an empty mesh would keep the inverted limits set below, with minimum above
    // maximum.
    if (vertex_count() == 0) {
        minimum = maximum = {0, 0, 0};
        return;
    }
    constexpr float big = std::numeric_limits<float>::max();
    minimum = {big, big, big};
    maximum = {-big, -big, -big};
    for (std::size_t i = 0; i < vertex_count(); ++i) {
        const auto p = position(i);
        for (int k = 0; k < 3; ++k) {
            minimum[k] = std::min(minimum[k], p[k]);
            maximum[k] = std::max(maximum[k], p[k]);
        }
    }
}

MeshData cylinder_mesh(float radius, float height, int segments)
{
    // Fewer than three segments enclose no area, so smaller or negative counts are raised to 3.
    segments = at_least(segments, 3);
    MeshData m;
    const float h = height / 2;
    const auto first = static_cast<std::uint32_t>(m.vertex_count());
    // Runs one step past the last segment, so the seam has its own pair of vertices and the quads
    // below need no wrap-around.
    for (int i = 0; i <= segments; ++i) {
        const float a = 2 * PI * static_cast<float>(i) / static_cast<float>(segments);
        const float c = std::cos(a), s = std::sin(a);
        m.add_vertex({radius * c, radius * s, h}, {c, s, 0});
        m.add_vertex({radius * c, radius * s, -h}, {c, s, 0});
    }
    for (int i = 0; i < segments; ++i) {
        // Vertices alternate top and bottom, so segment i starts at 2i: segment 1 joins 2, 3, 5
        // and 4.
        const auto top = first + 2 * static_cast<std::uint32_t>(i);
        add_quad(m, top, top + 1, top + 3, top + 2);
    }
    // The caps add their own rim vertices, since their normals point along Z while the wall's
    // point outwards.
    add_disc(m, radius, h, true, segments);
    add_disc(m, radius, -h, false, segments);
    m.compute_bounds();
    return m;
}

MeshData cone_mesh(float radius, float height, int segments)
{
    segments = at_least(segments, 3);
    MeshData m;
    const float slant = std::hypot(radius, height);
    // The wall's normal is perpendicular to its slope: radius 3 and height 4 give a slant of 5, nr
    // = 0.8 and nz = 0.6. A cone of no size falls back to +Z instead of dividing by zero.
    const float nr = slant > 0 ? height / slant : 0, nz = slant > 0 ? radius / slant : 1;
    for (int i = 0; i < segments; ++i) {
        const float a0 = 2 * PI * static_cast<float>(i) / static_cast<float>(segments);
        const float a1 = 2 * PI * static_cast<float>(i + 1) / static_cast<float>(segments);
        const float am = (a0 + a1) / 2;
        // Each segment gets its own tip, with the normal of the segment's middle angle, because a
        // single shared tip has no one direction that suits all sides.
        const auto tip = m.add_vertex({0, 0, height}, {nr * std::cos(am), nr * std::sin(am), nz});
        const auto b0 = m.add_vertex({radius * std::cos(a0), radius * std::sin(a0), 0},
                                     {nr * std::cos(a0), nr * std::sin(a0), nz});
        const auto b1 = m.add_vertex({radius * std::cos(a1), radius * std::sin(a1), 0},
                                     {nr * std::cos(a1), nr * std::sin(a1), nz});
        add_triangle(m, b0, b1, tip);
    }
    add_disc(m, radius, 0, false, segments);
    m.compute_bounds();
    return m;
}

MeshData sphere_mesh(float radius, int segments)
{
    // With no length the capsule's two equators coincide, and the band between them collapses to
    // triangles without area.
    return capsule_mesh(radius, 0, segments);
}

MeshData box_mesh(float size_x, float size_y, float size_z)
{
    MeshData m;
    const Vec3 half{size_x / 2, size_y / 2, size_z / 2};
    // One face per axis and sign: the normal's axis k, the two in-plane axes u and v.
    for (int k = 0; k < 3; ++k) {
        for (float sign : {1.0f, -1.0f}) {
            // Taking the axes in cyclic order makes u, v and k right-handed, so the corners run
            // counter-clockwise around +k.
            const int u = (k + 1) % 3, v = (k + 2) % 3;
            Vec3 n{0, 0, 0};
            n[k] = sign;
            std::uint32_t corner[4];
            const float us[4] = {-1, 1, 1, -1}, vs[4] = {-1, -1, 1, 1};
            for (int c = 0; c < 4; ++c) {
                Vec3 p{};
                p[k] = sign * half[k];
                p[u] = us[c] * half[u];
                p[v] = vs[c] * half[v] * sign; // keeps the winding counter-clockwise seen from outside
                corner[c] = m.add_vertex(p, n);
            }
            add_quad(m, corner[0], corner[1], corner[2], corner[3]);
        }
    }
    m.compute_bounds();
    return m;
}

MeshData capsule_mesh(float radius, float length, int segments)
{
    segments = at_least(segments, 3);
    // Rows per cap follow the segments so that the facets stay of similar size: 32 segments give 8
    // steps from pole to equator.
    const int half_rows = at_least(segments / 4, 2);
    MeshData m;
    const auto first = static_cast<std::uint32_t>(m.vertex_count());
    // Upper cap from the pole down to the equator, then the lower cap from its equator down: the
    // band between the two equators is the cylinder.
    int rows = 0;
    for (int cap = 0; cap < 2; ++cap) {
        const float shift = cap == 0 ? length / 2 : -length / 2;
        for (int r = 0; r <= half_rows; ++r) {
            // Theta runs from 0 to 90 degrees in the first cap and from 90 to 180 in the second.
            // The equator is thus made twice, each time with its own shift.
            const float theta = PI / 2 * (static_cast<float>(r + cap * half_rows) / static_cast<float>(half_rows));
            const float z = std::cos(theta), ring = std::sin(theta);
            for (int s = 0; s <= segments; ++s) {
                const float a = 2 * PI * static_cast<float>(s) / static_cast<float>(segments);
                const Vec3 n{ring * std::cos(a), ring * std::sin(a), z};
                m.add_vertex({radius * n[0], radius * n[1], radius * n[2] + shift}, n);
            }
            ++rows;
        }
    }
    // Both caps are stitched as one strip, which is what creates the cylinder wall between the
    // equators.
    stitch_rows(m, first, rows, segments);
    m.compute_bounds();
    return m;
}

MeshData ring_mesh(float inner_radius, float outer_radius, float start_deg, float end_deg, int segments)
{
    MeshData m;
    const float span = end_deg - start_deg;
    // Written as a negated comparison so that a NaN span is refused as well as a zero one.
    if (!(std::abs(span) > 0) || !std::isfinite(span))
        return m;
    // Segments count for a full turn and are shared out by the arc: 64 over 90 degrees gives 16
    // steps. The minimum of 1 prevents a division by zero below.
    const int steps = at_least(static_cast<int>(std::ceil(static_cast<float>(at_least(segments, 3)) * std::min(std::abs(span), 360.0f) / 360.0f)), 1);
    // More than a full turn would only draw over itself; the sign is kept, so negative arcs run
    // clockwise.
    const float clamped = std::clamp(span, -360.0f, 360.0f);
    for (int i = 0; i <= steps; ++i) {
        const float a = (start_deg + clamped * static_cast<float>(i) / static_cast<float>(steps)) * PI / 180;
        const float c = std::cos(a), s = std::sin(a);
        m.add_vertex({inner_radius * c, inner_radius * s, 0}, {0, 0, 1});
        m.add_vertex({outer_radius * c, outer_radius * s, 0}, {0, 0, 1});
    }
    for (int i = 0; i < steps; ++i) {
        // Even indices lie on the inner radius and odd ones on the outer, two per step.
        const auto a = 2 * static_cast<std::uint32_t>(i);
        add_quad(m, a, a + 1, a + 3, a + 2);
    }
    m.compute_bounds();
    return m;
}

MeshData grid_mesh(float spacing, float size_x, float size_y)
{
    MeshData m;
    m.primitive = MeshData::Primitive::Lines;
    // A spacing that would give millions of lines is a mistake, not a grid.
    constexpr float max_lines = 10000;
    // The negated comparisons also refuse NaN, and the line limit keeps the casts to int below in
    // range.
    if (!(spacing > 0) || !(size_x >= 0) || !(size_y >= 0) || size_x / spacing > max_lines || size_y / spacing > max_lines)
        return m;
    const float hx = size_x / 2, hy = size_y / 2;
    // The small addition keeps the last line when rounding puts the quotient just under a whole
    // number, such as 59.99999 for 3 / 0.05.
    const int nx = static_cast<int>(std::floor(size_x / spacing + 1e-4f));
    const int ny = static_cast<int>(std::floor(size_y / spacing + 1e-4f));
    for (int i = 0; i <= nx; ++i) {
        // Lines are counted from the negative edge, so any remainder is left at the positive side:
        // size 1 at spacing 0.3 gives -0.5, -0.2, 0.1 and 0.4.
        const float x = -hx + spacing * static_cast<float>(i);
        m.indices.push_back(m.add_vertex({x, -hy, 0}, {0, 0, 0}));
        m.indices.push_back(m.add_vertex({x, hy, 0}, {0, 0, 0}));
    }
    for (int j = 0; j <= ny; ++j) {
        const float y = -hy + spacing * static_cast<float>(j);
        m.indices.push_back(m.add_vertex({-hx, y, 0}, {0, 0, 0}));
        m.indices.push_back(m.add_vertex({hx, y, 0}, {0, 0, 0}));
    }
    m.compute_bounds();
    return m;
}

MeshData line_mesh(const std::vector<Vec3> &points)
{
    MeshData m;
    m.primitive = MeshData::Primitive::Lines;
    for (const auto &p : points)
        m.add_vertex(p, {0, 0, 0});
    // Adding 1 to i, rather than taking 1 from the size, avoids unsigned wrap-around when there
    // are no points. A single point gives a vertex but no segment.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        m.indices.push_back(static_cast<std::uint32_t>(i));
        m.indices.push_back(static_cast<std::uint32_t>(i + 1));
    }
    m.compute_bounds();
    return m;
}

} // namespace scene3d
