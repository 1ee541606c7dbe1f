/*
 * Checks the URDF loader and the joints it builds against a small robot written to a temporary
 * package folder. The fixture lays out the folder and two mesh files, robot() writes the URDF with
 * optional text swaps, and each test loads it and compares link positions in the scene, the joint
 * records or the error text. Moving one joint shows up in the links below it and in its mimic, so
 * the steps of the motion test build on the poses left by earlier ones. The error table reuses the
 * same robot with one fault put in per row.
 */
#include "mesh.h"
#include "urdf_loader.h"

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <QtQuick3D/private/qquick3dmodel_p.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

using namespace scene3d;

namespace {

constexpr double PI = std::numbers::pi;

// One binary STL triangle.
QByteArray triangle_stl()
{
    // The binary STL layout is an 80-byte header, a 4-byte triangle count, then 50 bytes per
    // triangle, so this one comes to 134 bytes. Filling the header with spaces keeps it from
    // starting with "solid", the word that opens a text STL.
    QByteArray b(80, ' ');
    // Appends the lowest byte first, since STL numbers are little-endian. Shifting the value gives
    // the same bytes whatever the byte order of the machine.
    auto u32 = [&b](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xFF));
    };
    auto f32 = [&u32](float f) {
        // Copying the bytes gives the float's bit pattern; a cast to an integer would convert the
        // value instead.
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        u32(bits);
    };
    u32(1);
    // The normal (0, 0, 1) comes first, then the corners (0, 0, 0), (1, 0, 0) and (0, 1, 0),
    // counter-clockwise as seen from the side the normal points to.
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f})
        f32(f);
    // The two-byte attribute count that closes a triangle; without it the record would be 48 bytes
    // instead of 50.
    b.append(2, '\0');
    return b;
}

// base_link -(revolute about z, at 0 0 0.1)-> upper -(prismatic along x)-> slider
//          -(continuous about y)-> wheel -(fixed)-> tip
// upper -(revolute mimicking "turn": x2 + 0.1)-> follower
const char ROBOT[] = R"(<?xml version="1.0"?>
<robot name="testbot">
  <material name="red"><color rgba="1 0 0 1"/></material>
  <link name="base_link">
    <visual><geometry><box size="0.2 0.2 0.05"/></geometry><material name="red"/></visual>
  </link>
  <link name="upper">
    <visual><origin xyz="0 0 0.05" rpy="0 0 0"/><geometry><cylinder radius="0.02" length="0.1"/></geometry></visual>
  </link>
  <link name="slider">
    <visual><geometry><mesh filename="MESH" scale="0.001 0.001 0.001"/></geometry></visual>
    <visual><geometry><mesh filename="package://testbot/meshes/part.stl"/></geometry></visual>
  </link>
  <link name="wheel"><visual><geometry><sphere radius="0.03"/></geometry></visual></link>
  <link name="tip"/>
  <link name="follower"/>
  <joint name="turn" type="revolute">
    <parent link="base_link"/><child link="upper"/>
    <origin xyz="0 0 0.1" rpy="0 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
  </joint>
  <joint name="slide" type="prismatic">
    <parent link="upper"/><child link="slider"/>
    <origin xyz="0.5 0 0" rpy="0 0 0"/><axis xyz="1 0 0"/>
    <limit lower="0" upper="1" effort="1" velocity="1"/>
  </joint>
  <joint name="spin" type="continuous">
    <parent link="slider"/><child link="wheel"/>
    <origin xyz="0 0 0" rpy="0 0 0"/><axis xyz="0 1 0"/>
  </joint>
  <joint name="weld" type="fixed">
    <parent link="wheel"/><child link="tip"/>
    <origin xyz="0.1 0 0" rpy="0 0 0"/>
  </joint>
  <joint name="copy" type="revolute">
    <parent link="upper"/><child link="follower"/>
    <origin xyz="0 0 0" rpy="0 0 0"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/>
    <mimic joint="turn" multiplier="2" offset="0.1"/>
  </joint>
</robot>
)";

// Each test gets its own fixture object and so its own temporary folder, which is why tests can
// rewrite the same bot.urdf without seeing each other's robot.
class UrdfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        packages = dir.filePath(QStringLiteral("urdfs"));
        QDir().mkpath(packages + QStringLiteral("/testbot/urdf"));
        QDir().mkpath(packages + QStringLiteral("/testbot/meshes"));
        // This mesh can be reached both as "../meshes/part.stl" from the URDF's folder and by its
        // package address, which the shared geometry check relies on.
        write(packages + QStringLiteral("/testbot/meshes/part.stl"), triangle_stl());
        // Lies beside the URDF, so a bare "part_local.stl" resolves and error rows that use it
        // fail through their own fault, not through the mesh.
        write(packages + QStringLiteral("/testbot/urdf/part_local.stl"), triangle_stl());
    }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        // A failed ASSERT returns from this helper alone, so the calling test is marked as failed
        // but carries on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Writes the robot with its first mesh address replaced and gives its package-relative name.
    QString robot(const QByteArray &mesh = "../meshes/part.stl", const QByteArray &from = {}, const QByteArray &to = {})
    {
        // Works on a copy, so the swaps of one call do not reach the next. The mesh address goes
        // in first, so `from` has to match the text as it stands after that swap; an empty `from`
        // means no second swap.
        QByteArray xml(ROBOT);
        xml.replace("MESH", mesh);
        if (!from.isEmpty())
            xml.replace(from, to);
        write(packages + QStringLiteral("/testbot/urdf/bot.urdf"), xml);
        return QStringLiteral("testbot/urdf/bot.urdf");
    }

    // Maps a point in the link's own frame to the scene, so the result includes every joint above
    // the link. The link has to exist in the model, because link() gives nullptr for an unknown
    // name.
    QVector3D at(const UrdfModel &m, const char *link, QVector3D local = {}) const
    {
        return m.link(QString::fromLatin1(link))->mapPositionToScene(local);
    }

    QTemporaryDir dir;
    QString packages;
};

// Scene positions are single precision, so they are compared by distance, within 0.01 mm, and not
// for equality.
bool near(const QVector3D &a, const QVector3D &b) { return (a - b).length() < 1e-5f; }

TEST_F(UrdfTest, JointsOfEveryKindMoveTheirChildren)
{
    UrdfLoader loader(packages);
    auto loaded = loader.load(robot(), 4);
    ASSERT_TRUE(loaded.model) << loaded.error.toStdString();
    auto &m = *loaded.model;

    // At rest the origins simply add up: 0.1 up from "turn" and 0.5 along x from "slide". The
    // visual origin inside "upper" moves its cylinder, not the links below.
    EXPECT_TRUE(near(at(m, "slider"), {0.5f, 0, 0.1f}));

    // Revolute: a quarter turn about z swings the slider from +x to +y.
    m.joint(QStringLiteral("turn"))->set_position(PI / 2);
    EXPECT_TRUE(near(at(m, "slider"), {0, 0.5f, 0.1f}));
    EXPECT_DOUBLE_EQ(m.joint(QStringLiteral("turn"))->current_value(), PI / 2);

    // Mimic: 2 × value + 0.1 turns its own child, without being set itself.
    EXPECT_NEAR(m.joint(QStringLiteral("copy"))->current_value(), PI + 0.1, 1e-12);
    // Subtracting the link's own position leaves the direction of its x axis. "follower" hangs
    // under "upper", so its heading is the quarter turn of "turn" plus its own PI + 0.1. That
    // value, about 3.24, is past the limit of 3 in the file, and it is reached because move_to()
    // applies no limits.
    const auto follower_x = at(m, "follower", {1, 0, 0}) - at(m, "follower");
    EXPECT_TRUE(near(follower_x, {float(std::cos(PI / 2 + PI + 0.1)), float(std::sin(PI / 2 + PI + 0.1)), 0}));

    // Prismatic: metres along the axis, turned with its parent.
    m.joint(QStringLiteral("turn"))->set_position(0);
    // "turn" is back at 0, so the slide runs along the scene's x axis: 0.5 from the origin plus
    // 0.25 gives 0.75.
    m.joint(QStringLiteral("slide"))->set_position(0.25);
    EXPECT_TRUE(near(at(m, "slider"), {0.75f, 0, 0.1f}));

    // Continuous: beyond a full turn; the fixed tip rides along.
    m.joint(QStringLiteral("spin"))->set_position(2 * PI + PI / 2);
    // The tip sits 0.1 along the wheel's x axis. A full turn changes nothing, and the remaining
    // quarter turn about y carries +x to -z, so the tip drops from 0.1 to 0.
    EXPECT_TRUE(near(at(m, "tip"), {0.75f, 0, 0.1f - 0.1f}));

    // Fixed: setting it changes nothing.
    m.joint(QStringLiteral("weld"))->set_position(1.0);
    // The weld stores the value it is given, but bind() gave it no motion, so its node stays put.
    EXPECT_TRUE(near(at(m, "tip"), {0.75f, 0, 0}));

    // A reading that is not a number leaves the joint, and those mimicking it, where they were.
    m.joint(QStringLiteral("turn"))->set_position(std::nan(""));
    m.joint(QStringLiteral("slide"))->set_position(INFINITY);
    // "turn" was last set to 0, so its mimic still reads 2 × 0 + 0.1. The slide likewise keeps its
    // 0.25.
    EXPECT_EQ(m.joint(QStringLiteral("turn"))->current_value(), 0);
    EXPECT_NEAR(m.joint(QStringLiteral("copy"))->current_value(), 0.1, 1e-12);
    EXPECT_TRUE(near(at(m, "slider"), {0.75f, 0, 0.1f}));
}

TEST_F(UrdfTest, ARepeatedReadingChangesNoNode)
{
    UrdfLoader loader(packages);
    auto loaded = loader.load(robot(), 4);
    ASSERT_TRUE(loaded.model) << loaded.error.toStdString();
    auto &m = *loaded.model;
    int changes = 0;
    // "copy" is watched too although it is not set below: it moves through "turn", so a repeat
    // that slipped through there would be counted twice.
    for (const char *name : {"turn", "copy", "slide", "spin"}) {
        Object3D *motion = m.joint(QString::fromLatin1(name))->motion();
        QObject::connect(motion, &QQuick3DNode::rotationChanged, [&changes] { ++changes; });
        QObject::connect(motion, &QQuick3DNode::positionChanged, [&changes] { ++changes; });
    }
    // Readings a standing arm repeats (the last two beyond half a turn): each moves its joint once.
    for (const double value : {0.0677266269922, 1.67381429672, 3.234658, -2.9}) {
        for (const char *name : {"turn", "slide", "spin"}) {
            UrdfJoint *joint = m.joint(QString::fromLatin1(name));
            joint->set_position(value);
            // The first set may move the node, so counting starts after it and covers just the
            // three repeats.
            changes = 0;
            for (int k = 0; k < 3; ++k)
                joint->set_position(value);
            EXPECT_EQ(changes, 0) << name << " at " << value;
        }
    }
}

TEST_F(UrdfTest, JointRecordsAndVisualsAreBuiltAsTheFileSays)
{
    UrdfLoader loader(packages);
    auto loaded = loader.load(robot(), 11, QStringLiteral("base_link"));
    ASSERT_TRUE(loaded.model) << loaded.error.toStdString();
    auto &m = *loaded.model;
    // The whole tree hangs from base_link, so all six links and five joints of the file are
    // expected, including the links without visuals.
    EXPECT_EQ(m.link_dict.size(), 6u);
    EXPECT_EQ(m.joint_dict.size(), 5u);

    const auto *turn = m.joint(QStringLiteral("turn"));
    EXPECT_EQ(turn->type, QStringLiteral("revolute"));
    EXPECT_EQ(turn->parent, QStringLiteral("base_link"));
    EXPECT_EQ(turn->child, QStringLiteral("upper"));
    EXPECT_DOUBLE_EQ(turn->origin.xyz[2], 0.1);
    EXPECT_FALSE(turn->mimic);
    EXPECT_EQ(m.joint(QStringLiteral("spin"))->type, QStringLiteral("continuous"));
    EXPECT_EQ(m.joint(QStringLiteral("weld"))->type, QStringLiteral("fixed"));
    const auto &mimic = m.joint(QStringLiteral("copy"))->mimic;
    ASSERT_TRUE(mimic);
    EXPECT_EQ(mimic->joint, QStringLiteral("turn"));
    EXPECT_DOUBLE_EQ(mimic->multiplier, 2.0);
    EXPECT_DOUBLE_EQ(mimic->offset, 0.1);

    // Every link's visuals, and the relative and package:// meshes of the slider with their scale.
    EXPECT_EQ(m.link(QStringLiteral("wheel"))->findChildren<Mesh *>().size(), 1);
    // The search goes down through child nodes, so it also finds meshes of links further along the
    // chain.
    const auto slider_meshes = m.link(QStringLiteral("slider"))->findChildren<Mesh *>();
    ASSERT_EQ(slider_meshes.size(), 3); // two of its own, the wheel's sphere under it
    EXPECT_FLOAT_EQ(slider_meshes[0]->scale().x(), 0.001f);
    // One file read once: both visuals share a geometry.
    EXPECT_EQ(slider_meshes[0]->geometry(), slider_meshes[1]->geometry());
    // The red material of the box, and the whole model answers to its colour id.
    bool found_red = false;
    // Each mesh has to carry the id given to load(), whichever link it belongs to, and hold
    // vertices; an empty geometry would load without showing anything. Red is needed on just one
    // of them, hence the flag gathered over the loop.
    for (auto *mesh : m.findChildren<Mesh *>()) {
        EXPECT_TRUE(mesh->model()->pickable());
        EXPECT_EQ(picking::pick_id_of(mesh->model()), 11);
        found_red |= mesh->material().color == QColor::fromRgbF(1, 0, 0);
        EXPECT_NE(mesh->geometry()->vertexData().size(), 0);
    }
    EXPECT_TRUE(found_red);
}

TEST_F(UrdfTest, ABaseLinkBuildsOnlyItsSubtree)
{
    UrdfLoader loader(packages);
    auto loaded = loader.load(robot(), -1, QStringLiteral("slider"));
    ASSERT_TRUE(loaded.model) << loaded.error.toStdString();
    EXPECT_EQ(loaded.model->link_dict.size(), 3u); // slider, wheel, tip
    // "turn" lies above the chosen base link, so joint() finds no record and gives nullptr.
    EXPECT_FALSE(loaded.model->joint(QStringLiteral("turn")));
    for (auto *mesh : loaded.model->findChildren<Mesh *>())
        EXPECT_FALSE(mesh->model()->pickable()) << "without an id nothing is picked";
}

// One faulty robot and the text its refusal must contain. `name` becomes part of the test's name,
// so it has to be unique and made of letters, digits and underscores.
struct BadUrdf {
    std::string name;
    // `mesh` fills the first mesh address; `from` and `to` are the second swap, left empty when
    // the mesh address is itself the fault.
    QByteArray mesh, from, to;
    std::string error;
};

// Takes the parameter interface alone, since UrdfTest already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class UrdfErrors : public UrdfTest, public ::testing::WithParamInterface<BadUrdf> {};

TEST_P(UrdfErrors, RefusedWithFileAndElementNamed)
{
    const auto &c = GetParam();
    UrdfLoader loader(packages);
    // Writes the faulty robot to disk, so it has to come before load().
    const auto file = robot(c.mesh, c.from, c.to);
    const auto loaded = loader.load(file, 3);
    EXPECT_FALSE(loaded.model);
    EXPECT_TRUE(loaded.error.contains(QStringLiteral("bot.urdf"))) << loaded.error.toStdString();
    EXPECT_TRUE(loaded.error.contains(QString::fromStdString(c.error))) << loaded.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrdfErrors,
    ::testing::Values(
        BadUrdf{"xml_error", "part_local.stl", "</robot>", "", "XML error at line"},
        BadUrdf{"unknown_package", "package://nopkg/part.stl", {}, {}, "link \"slider\": mesh \"package://nopkg/part.stl\" names an unknown package \"nopkg\""},
        BadUrdf{"package_escape", "package://testbot/../../../etc/passwd.stl", {}, {}, "leaves its package folder"},
        BadUrdf{"missing_mesh", "gone.stl", {}, {}, "link \"slider\": STL file"},
        BadUrdf{"not_stl", "part.dae", {}, {}, "is not an STL file"},
        BadUrdf{"absent_child_link", "part_local.stl", "<child link=\"tip\"/>", "<child link=\"ghost\"/>",
                "joint \"weld\" (line 31): child link \"ghost\" does not exist"},
        BadUrdf{"absent_parent_link", "part_local.stl", "<parent link=\"wheel\"/>", "<parent link=\"nowhere\"/>",
                "parent link \"nowhere\" does not exist"},
        BadUrdf{"mimic_of_absent_joint", "part_local.stl", "<mimic joint=\"turn\"", "<mimic joint=\"nothing\"",
                "joint \"copy\" mimics joint \"nothing\""},
        BadUrdf{"twice_defined_link", "part_local.stl", "<link name=\"tip\"/>", "<link name=\"tip\"/><link name=\"tip\"/>",
                "link \"tip\" is defined twice"},
        BadUrdf{"zero_axis", "part_local.stl", "<axis xyz=\"0 1 0\"/>", "<axis xyz=\"0 0 0\"/>", "joint \"spin\": its axis has no direction"},
        BadUrdf{"urdfdom_refusal", "part_local.stl", "type=\"continuous\"", "type=\"wobbly\"", "wobbly"}),
    [](const auto &info) { return info.param.name; });

TEST_F(UrdfTest, MissingFilesAndBaseLinksAreNamed)
{
    UrdfLoader loader(packages);
    auto missing = loader.load(QStringLiteral("testbot/urdf/none.urdf"));
    EXPECT_FALSE(missing.model);
    EXPECT_TRUE(missing.error.contains(QStringLiteral("none.urdf\": does not exist"))) << missing.error.toStdString();

    auto no_base = loader.load(robot(), -1, QStringLiteral("pedestal"));
    EXPECT_FALSE(no_base.model);
    EXPECT_TRUE(no_base.error.contains(QStringLiteral("base link \"pedestal\" does not exist"))) << no_base.error.toStdString();

    // Loads the bot.urdf that the robot() call above left on disk, this time by its package
    // address, so the order of these steps matters.
    auto by_package = loader.load(QStringLiteral("package://testbot/urdf/bot.urdf"));
    EXPECT_TRUE(by_package.model) << by_package.error.toStdString();
}

} // namespace
