/*
 * Checks the STL reader on files built in memory. Small helpers assemble binary files byte by
 * byte, with a count field that may differ from the real number of triangles, and ASCII faults are
 * made by editing one correct text. A table runs each case through a real file and read_stl,
 * expecting either a full mesh or an error with the path and a given phrase. Two separate tests
 * cover normals with bounds, and a missing file.
 */
#include "stl_reader.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace scene3d;

namespace {

using Triangle = std::array<float, 12>; // normal, then three vertices

// Lowest byte first, as the reader expects: 1000 becomes E8 03 00 00.
void put_u32(QByteArray &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.append(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_float(QByteArray &b, float f)
{
    std::uint32_t bits;
    // Copying the bits lets NaN and infinity reach the file as they are.
    std::memcpy(&bits, &f, 4);
    put_u32(b, bits);
}

// A binary STL whose header starts with `header` and whose count field says `count`.
QByteArray binary(const std::vector<Triangle> &triangles, std::uint32_t count, const QByteArray &header = "binary")
{
    // Pads or cuts the header to exactly 80 bytes, so that the count lands at offset 80.
    QByteArray b = header.leftJustified(80, ' ', true);
    put_u32(b, count);
    for (const auto &t : triangles) {
        for (float f : t)
            put_float(b, f);
        // The two trailing bytes complete the 50 of a triangle. They are NUL, which is also how
        // the reader tells such a file from text when the header says "solid".
        b.append(2, '\0');
    }
    return b;
}

// The file normal is zero here, so a correct +Z can only come from the winding.
const Triangle UNIT_XY{0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0};
// Its edges (3,0,0) and (0,-1,0) have the cross product (0,0,-3), against a file normal of +Z.
const Triangle RAISED{0, 0, 1, 0, 0, 2, 3, 0, 2, 0, -1, 2};

// Covers CRLF ends, indentation, a name of two words, an exponent and a negative number at once.
// The table edits its words and expects line numbers 5 and 6 in messages, so keep the layout when
// changing it.
const QByteArray ASCII_OK = "solid part one\r\n"
                            "  facet normal 0 0 1\r\n"
                            "    outer loop\r\n"
                            "      vertex 0 0 0\r\n"
                            "      vertex 1 0 0\r\n"
                            "      vertex 0 1.5e0 -0.25\r\n"
                            "    endloop\r\n"
                            "  endfacet\r\n"
                            "endsolid part one\r\n";

struct StlCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    std::string name;
    QByteArray bytes;
    std::size_t vertices; // 0: the file must be refused
    std::string error;    // a part of the refusal
};

class StlFiles : public ::testing::TestWithParam<StlCase> {};

TEST_P(StlFiles, ReadsAWholeMeshOrRefusesNamingTheFile)
{
    const auto &c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part.stl"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.bytes);
    // Flushes the bytes to disk; read_stl opens the path with a file object of its own.
    f.close();

    const auto result = read_stl(path);
    if (c.vertices > 0) {
        ASSERT_TRUE(result.mesh) << result.error.toStdString();
        EXPECT_EQ(result.mesh->vertex_count(), c.vertices);
        // One index per vertex: triangles share no corners, since each has its own flat normal.
        EXPECT_EQ(result.mesh->indices.size(), c.vertices);
        EXPECT_TRUE(result.error.isEmpty());
    } else {
        EXPECT_FALSE(result.mesh) << "no partial mesh";
        EXPECT_TRUE(result.error.contains(path)) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(QString::fromStdString(c.error))) << result.error.toStdString();
    }
}

// Works on a copy, so the shared constants stay as they are. Indices 0 to 2 are the normal and 3
// to 11 the corners; 7 is the second corner's y.
Triangle with(Triangle t, int index, float value)
{
    t[static_cast<std::size_t>(index)] = value;
    return t;
}

// Some cases hang on their size. The cut triangle leaves 84 + 50 + 20 = 154 bytes where a count of
// 2 asks for 184. The plain text is repeated because one copy, at 79 bytes, would be refused as a
// truncated header before any count was read. With two coordinates, the third number is looked for
// on the next line, where "vertex" stands.
INSTANTIATE_TEST_SUITE_P(
    Table, StlFiles,
    ::testing::Values(
        StlCase{"binary", binary({UNIT_XY, RAISED}, 2), 6, ""},
        // A binary header may start with "solid": the size decides.
        StlCase{"binary_header_saying_solid", binary({UNIT_XY}, 1, "solid exported by a CAD tool"), 3, ""},
        StlCase{"ascii", ASCII_OK, 3, ""},
        StlCase{"ascii_two_facets_no_name",
                "solid\nfacet normal 0 0 0 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endloop endfacet\n"
                "facet normal 0 0 0 outer loop vertex 0 0 1 vertex 1 0 1 vertex 0 1 1 endloop endfacet\nendsolid\n",
                6, ""},
        StlCase{"empty", "", 0, "is empty"},
        StlCase{"count_larger_than_the_file", binary({UNIT_XY, RAISED}, 1000), 0, "says 1000 triangles"},
        // Trusting this count would reserve hundreds of gigabytes.
        StlCase{"count_of_four_billion", binary({UNIT_XY}, 0xFFFFFFFFu), 0, "says 4294967295 triangles"},
        StlCase{"binary_saying_solid_with_a_wrong_count", binary({UNIT_XY, RAISED}, 7, "solid part"), 0, "says 7 triangles"},
        StlCase{"count_smaller_than_the_file", binary({UNIT_XY, RAISED}, 1), 0, "says 1 triangles"},
        StlCase{"truncated_triangle", binary({UNIT_XY, RAISED}, 2).left(84 + 50 + 20), 0, "but the file has 154 bytes"},
        StlCase{"truncated_header", QByteArray(40, '\x01'), 0, "truncated"},
        StlCase{"binary_without_triangles", binary({}, 0), 0, "no triangles"},
        StlCase{"binary_nan", binary({UNIT_XY, with(RAISED, 7, std::numeric_limits<float>::quiet_NaN())}, 2), 0,
                "triangle 2 has a number that is not finite"},
        StlCase{"binary_infinite_normal", binary({with(UNIT_XY, 0, std::numeric_limits<float>::infinity())}, 1), 0,
                "not finite"},
        StlCase{"ascii_nan", QByteArray(ASCII_OK).replace("1.5e0", "nan"), 0, "line 6: number \"nan\" is not finite"},
        StlCase{"ascii_beyond_float", QByteArray(ASCII_OK).replace("1.5e0", "1e39"), 0, "not finite"},
        StlCase{"ascii_misspelt_keyword", QByteArray(ASCII_OK).replace("vertex 1 0 0", "vertx 1 0 0"), 0,
                "line 5: expected \"vertex\", found \"vertx\""},
        StlCase{"ascii_bad_number", QByteArray(ASCII_OK).replace("1.5e0", "1.5.0"), 0, "expected a number, found \"1.5.0\""},
        StlCase{"ascii_two_coordinates", QByteArray(ASCII_OK).replace("vertex 1 0 0", "vertex 1 0"), 0, "expected a number"},
        StlCase{"ascii_without_endsolid", QByteArray(ASCII_OK).replace("endsolid part one\r\n", ""), 0,
                "found the end of the file"},
        StlCase{"ascii_cut_in_a_facet", ASCII_OK.left(ASCII_OK.indexOf("endloop")), 0, "expected \"endloop\""},
        StlCase{"ascii_without_facets", "solid nothing\nendsolid nothing\n", 0, "no triangles"},
        StlCase{"text_that_is_no_stl", QByteArray("hello, this is not a mesh file at all; it only has text in it, and a lot of it ").repeated(2), 0,
                "binary STL says"}),
    [](const auto &info) { return info.param.name; });

TEST(StlReader, NormalsFollowTheWindingAndBoundsCoverTheVertices)
{
    const auto r = parse_stl(binary({UNIT_XY, RAISED}, 2), QStringLiteral("mem.stl"));
    ASSERT_TRUE(r.mesh);
    // Vertices 0 to 2 belong to UNIT_XY and 3 to 5 to RAISED.
    const auto n0 = r.mesh->normal(0);
    EXPECT_FLOAT_EQ(n0[2], 1.0f);
    // RAISED is wound clockwise seen from +Z although its file normal says +Z: the winding wins.
    EXPECT_FLOAT_EQ(r.mesh->normal(3)[2], -1.0f);
    // These three extremes all come from RAISED, so bounds taken from the first triangle alone
    // would fail.
    EXPECT_FLOAT_EQ(r.mesh->minimum[1], -1.0f);
    EXPECT_FLOAT_EQ(r.mesh->maximum[0], 3.0f);
    EXPECT_FLOAT_EQ(r.mesh->maximum[2], 2.0f);
}

// No file is created, so the refusal comes from the existence check, before anything is opened.
TEST(StlReader, AMissingFileIsNamed)
{
    const auto r = read_stl(QStringLiteral("/nonexistent/arm.stl"));
    EXPECT_FALSE(r.mesh);
    EXPECT_TRUE(r.error.contains(QStringLiteral("/nonexistent/arm.stl")));
}

} // namespace
