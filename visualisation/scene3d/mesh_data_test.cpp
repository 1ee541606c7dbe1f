/*
 * Checks the mesh builders without opening a window. One parameterised test runs over a table of
 * shapes and compares bounds, indices and normals, then passes the same mesh to MeshGeometry.
 * Separate tests cover the grid's line count and refused spacings, and the ring's empty and
 * negative arcs.
 */
#include "mesh_data.h"
#include "mesh_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace scene3d;

namespace {

// One row of the table: how to make the shape and the bounds it must have, worked out by hand from
// its dimensions.
struct ShapeCase {
    std::string name;
    std::function<MeshData()> make;
    Vec3 minimum, maximum;
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, BoundsEnclosesEveryVertexAndIndicesAreValid)
{
    const auto &c = GetParam();
    const auto m = c.make();
    ASSERT_GT(m.vertex_count(), 0u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.minimum[k], c.minimum[k], 1e-5) << "axis " << k;
        EXPECT_NEAR(m.maximum[k], c.maximum[k], 1e-5) << "axis " << k;
    }
    // Indices come in threes for triangles and in pairs for lines; a remainder would mean a broken
    // primitive.
    const std::size_t per = m.primitive == MeshData::Primitive::Triangles ? 3 : 2;
    ASSERT_EQ(m.indices.size() % per, 0u);
    for (auto i : m.indices)
        ASSERT_LT(i, m.vertex_count());
    // Lines are left out because their normals are zero.
    if (m.primitive == MeshData::Primitive::Triangles) {
        for (std::size_t i = 0; i < m.vertex_count(); ++i) {
            const auto n = m.normal(i);
            ASSERT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-4) << "vertex " << i;
        }
    }

    // Quick 3D gets the same bounds: picking tests them first.
    MeshGeometry g(m);
    EXPECT_NEAR(g.mesh_minimum().x(), c.minimum[0], 1e-5);
    EXPECT_NEAR(g.mesh_maximum().z(), c.maximum[2], 1e-5);
    // Compares bytes, since the geometry holds the floats as a raw buffer.
    EXPECT_EQ(g.vertexData().size(), static_cast<qsizetype>(m.vertices.size() * sizeof(float)));
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, Shapes,
    ::testing::Values(ShapeCase{"cylinder", [] { return cylinder_mesh(0.02f, 0.1f, 16); }, {-0.02f, -0.02f, -0.05f}, {0.02f, 0.02f, 0.05f}},
                      ShapeCase{"cone", [] { return cone_mesh(0.01f, 0.03f, 12); }, {-0.01f, -0.01f, 0}, {0.01f, 0.01f, 0.03f}},
                      ShapeCase{"sphere", [] { return sphere_mesh(0.5f, 24); }, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}},
                      ShapeCase{"box", [] { return box_mesh(1, 2, 3); }, {-0.5f, -1, -1.5f}, {0.5f, 1, 1.5f}},
                      ShapeCase{"capsule", [] { return capsule_mesh(0.005f, 0.1f, 64); }, {-0.005f, -0.005f, -0.055f}, {0.005f, 0.005f, 0.055f}},
                      ShapeCase{"half ring", [] { return ring_mesh(0.9f, 1.0f, 0, 180, 64); }, {-1, 0, 0}, {1, 1, 0}},
                      ShapeCase{"grid", [] { return grid_mesh(0.05f, 3, 3); }, {-1.5f, -1.5f, 0}, {1.5f, 1.5f, 0}},
                      ShapeCase{"line", [] { return line_mesh({{0, 0, 0}, {1, 2, 3}, {-1, 0, 0}}); }, {-1, 0, 0}, {1, 2, 3}}),
    [](const auto &info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "half ring"
        // becomes "half_ring".
        std::string n = info.param.name;
        for (auto &ch : n)
            if (ch == ' ')
                ch = '_';
        return n;
    });

TEST(Grid, HasALineEverySpacingAcrossTheSquare)
{
    // 3 m at 5 cm: 61 lines each way, two vertices each.
    const auto m = grid_mesh(0.05f, 3, 3);
    EXPECT_EQ(m.primitive, MeshData::Primitive::Lines);
    EXPECT_EQ(m.indices.size(), 2u * 2u * 61u);
}

TEST(Grid, ASpacingThatWouldMakeMillionsOfLinesGivesNothing)
{
    // 3 / 1e-7 is 30 million lines, far over the builder's limit of 10000.
    EXPECT_EQ(grid_mesh(1e-7f, 3, 3).vertex_count(), 0u);
    EXPECT_EQ(grid_mesh(0, 3, 3).vertex_count(), 0u);
    EXPECT_EQ(grid_mesh(-1, 3, 3).vertex_count(), 0u);
}

TEST(Ring, AnEmptyArcIsAnEmptyMeshAndANegativeArcTurnsTheOtherWay)
{
    EXPECT_EQ(ring_mesh(1, 2, 30, 30).vertex_count(), 0u);
    // The arc runs from (1, 0) clockwise to (0, -1) on the outer radius, hence Y between -1 and 0.
    const auto m = ring_mesh(0.9f, 1.0f, 0, -90, 36);
    EXPECT_NEAR(m.minimum[1], -1.0f, 1e-5);
    EXPECT_NEAR(m.maximum[1], 0.0f, 1e-5);
}

} // namespace
