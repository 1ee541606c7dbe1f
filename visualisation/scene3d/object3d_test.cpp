// The rotation test every 3D part relies on: the angles an object is given reach Quick 3D's scene
// transform as exactly the rotation Eigen builds, and roll, pitch, yaw survive the round trip
// through the layer's own angles.
#include "mesh.h"
#include "object3d.h"
#include "rotation.h"

#include "qt_test_support.h"

#include "visualisation/picking/pick_handler.h"

#include <gtest/gtest.h>

#include <QtQuick3D/private/qquick3dmodel_p.h>

#include <cmath>

using namespace scene3d;

namespace {

const Eigen::Vector3d P{0.3, -0.2, 0.7};

Eigen::Vector3d mapped(const Object3D &node, const Eigen::Vector3d &p)
{
    const auto q = node.mapPositionToScene(QVector3D(float(p.x()), float(p.y()), float(p.z())));
    return {q.x(), q.y(), q.z()};
}

double angle_gap(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180)
        d -= 360;
    if (d <= -180)
        d += 360;
    return std::abs(d);
}

class Rotation : public ::testing::TestWithParam<Angles> {
protected:
    void SetUp() override { qt_test_app(); }
};

TEST_P(Rotation, SetRotationTurnsTheNodeByRxRyRz)
{
    const auto a = GetParam();
    Object3D root;
    Object3D node;
    root.add(&node);
    node.set_rotation(a);
    EXPECT_EQ(node.rot(), a);
    const Eigen::Vector3d want = matrix_from_rot(a) * P;
    EXPECT_LT((mapped(node, P) - want).norm(), 1e-5) << mapped(node, P).transpose() << " vs " << want.transpose();
    // Rx·Ry·Rz: about x first, then about the turned y, then the turned z.
    const Eigen::Matrix3d by_hand = Eigen::AngleAxisd(a[0] * M_PI / 180, Eigen::Vector3d::UnitX()).toRotationMatrix() *
                                    Eigen::AngleAxisd(a[1] * M_PI / 180, Eigen::Vector3d::UnitY()).toRotationMatrix() *
                                    Eigen::AngleAxisd(a[2] * M_PI / 180, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    EXPECT_LT((by_hand * P - want).norm(), 1e-12);
}

TEST_P(Rotation, SetRotationRpyTurnsTheNodeByRzRyRxAndRotReadsBackTheSameRotation)
{
    const auto rpy = GetParam();
    Object3D root;
    Object3D node;
    root.add(&node);
    node.set_rotation_rpy(rpy[0], rpy[1], rpy[2]);

    const Eigen::Matrix3d r = matrix_from_rpy(rpy);
    EXPECT_LT((mapped(node, P) - r * P).norm(), 1e-5);
    // rot() holds the layer's angles of the same rotation...
    EXPECT_LT((matrix_from_rot(node.rot()) - r).norm(), 1e-9);
    // ...and the parts' conversion (extrinsic z-y-x re-expressed as x-y-z) gives roll, pitch, yaw
    // back, unless pitch is at ±90° where only their sum or difference is defined.
    const auto back = rpy_from_rot(node.rot());
    EXPECT_LT((matrix_from_rpy(back) - r).norm(), 1e-9);
    if (std::abs(std::abs(rpy[1]) - 90) > 1e-6) {
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(angle_gap(back[static_cast<std::size_t>(k)], rpy[static_cast<std::size_t>(k)]), 1e-6) << "angle " << k;
    }
}

TEST_P(Rotation, NestedObjectsComposeTheirRotationsAndPositions)
{
    const auto a = GetParam();
    Object3D root;
    Object3D parent;
    Object3D child;
    root.add(&parent);
    parent.add(&child);
    parent.set_position(0.1, 0.2, -0.3);
    parent.set_rotation_rpy(a[0], a[1], a[2]);
    child.set_position(0, 0.05, 0);
    child.set_rotation(a[2], a[0], a[1]);
    const Eigen::Vector3d want = Eigen::Vector3d(0.1, 0.2, -0.3) +
                                 matrix_from_rpy(a) * (Eigen::Vector3d(0, 0.05, 0) + matrix_from_rot({a[2], a[0], a[1]}) * P);
    EXPECT_LT((mapped(child, P) - want).norm(), 1e-5);
}

INSTANTIATE_TEST_SUITE_P(AngleTriples, Rotation,
                         ::testing::Values(Angles{0, 0, 0}, Angles{30, 0, 0}, Angles{0, 45, 0}, Angles{0, 0, -60},
                                           Angles{10, 20, 30}, Angles{-170, 60, 95}, Angles{90, 0, 90},
                                           Angles{45, 89.9, 10}, Angles{-30, -89.9, 120}, Angles{25, 89.999, -40},
                                           Angles{20, 90, 30}, Angles{0, -90, 0}, Angles{180, 0, 180},
                                           Angles{-120, 35, -175}));

TEST(Rotation, LayerAnglesAndRollPitchYawConvertBothWays)
{
    // A quarter turn about x then the turned y: the same as yaw 90 after roll 90.
    const auto rpy = rpy_from_rot({90, 90, 0});
    EXPECT_LT((matrix_from_rpy(rpy) - matrix_from_rot({90, 90, 0})).norm(), 1e-9);
    const auto rot = rot_from_rpy({10, -20, 30});
    EXPECT_LT((matrix_from_rot(rot) - matrix_from_rpy({10, -20, 30})).norm(), 1e-9);
}

// A joint's turn about its axis, given without a matrix, reaches the scene as that rotation and
// rot() reads its angles, also for half turns and past them; angles set afterwards replace it.
TEST(Rotation, ATurnAboutAnAxisReachesTheSceneAndRotReadsItsAngles)
{
    qt_test_app();
    struct Case {
        Eigen::Vector3d axis;
        double radians;
    };
    const Case cases[] = {
        {Eigen::Vector3d::UnitZ(), 0.0},  {Eigen::Vector3d::UnitZ(), 2.5},
        {-Eigen::Vector3d::UnitZ(), -2.6}, {Eigen::Vector3d(1, 2, -0.5).normalized(), 3.0},
        {Eigen::Vector3d::UnitY(), -3.1},  {Eigen::Vector3d::UnitX(), 4.0},
    };
    for (const auto &c : cases) {
        Object3D root;
        Object3D node;
        root.add(&node);
        node.set_rotation(1, 2, 3);
        const Eigen::AngleAxisd turn(c.radians, c.axis);
        node.set_rotation_turn(turn);
        const Eigen::Matrix3d r = turn.toRotationMatrix();
        EXPECT_LT((mapped(node, P) - r * P).norm(), 1e-5) << c.radians;
        EXPECT_EQ(node.rot(), rot_from_matrix(r)) << c.radians;
        node.set_rotation(10, 20, 30);
        EXPECT_EQ(node.rot(), (Angles{10, 20, 30}));
    }
}

TEST(Object3DTree, ValuesThatAreNotNumbersLeaveThePoseAsItWas)
{
    qt_test_app();
    Object3D node;
    node.set_position(0.1, 0.2, 0.3);
    node.set_rotation(10, 20, 30);
    node.set_scale(2, 2, 2);
    const auto rotation = node.rotation();
    const double nan = std::nan("");
    node.set_position(nan, 0, 0);
    node.set_rotation(0, INFINITY, 0);
    node.set_rotation_rpy(0, 0, nan);
    node.set_rotation_turn(Eigen::AngleAxisd(nan, Eigen::Vector3d::UnitZ()));
    node.set_scale(1, nan, 1);
    EXPECT_EQ(node.pos(), (Angles{0.1f, 0.2f, 0.3f}));
    EXPECT_EQ(node.rot(), (Angles{10, 20, 30}));
    EXPECT_EQ(node.rotation(), rotation);
    EXPECT_EQ(node.scale3(), (Angles{2, 2, 2}));
}

TEST(Object3DTree, AddRemoveAndColourIdsMakeOnlyIdentifiedMeshesPickable)
{
    qt_test_app();
    Object3D root;
    auto arm_owner = std::make_unique<Object3D>();
    auto *arm = arm_owner.get();
    auto *link = new Mesh(box_mesh(1, 1, 1), Material{}, arm); // owned by the arm
    arm->remove_object(link);
    root.add(arm);
    arm->add(link);
    EXPECT_EQ(arm->parent(), nullptr) << "hanging it in the scene does not change its owner";
    EXPECT_EQ(link->parent_object(), arm);
    EXPECT_EQ(root.children(), QList<Object3D *>{arm});
    EXPECT_FALSE(link->model()->pickable());
    EXPECT_EQ(picking::pick_id_of(link->model()), picking::NO_PICK_ID);

    arm->set_color_id(7);
    EXPECT_TRUE(link->model()->pickable());
    EXPECT_EQ(picking::pick_id_of(link->model()), 7);

    // A gizmo with its own id inside the arm answers to its own id.
    auto *handle = new Mesh(sphere_mesh(0.1f), Material{}, link);
    handle->set_color_id(9);
    EXPECT_EQ(picking::pick_id_of(handle->model()), 9);

    arm->remove_object(link);
    EXPECT_EQ(link->parent_object(), nullptr);
    EXPECT_EQ(link->parent(), arm) << "taking it off keeps its owner";
    EXPECT_FALSE(link->model()->pickable());
    EXPECT_TRUE(handle->model()->pickable());
    arm->add(link);
    EXPECT_TRUE(link->model()->pickable()) << "hung on again, it answers to the arm's id again";
    // Made straight under an object with an id, a mesh is picked at once.
    auto *part = new Mesh(box_mesh(1, 1, 1), Material{}, link);
    EXPECT_TRUE(part->model()->pickable());

    // Taking the arm's id away leaves only the gizmo pickable.
    arm->set_color_id(picking::NO_PICK_ID);
    EXPECT_EQ(arm->color_id(), picking::NO_PICK_ID);
    EXPECT_FALSE(part->model()->pickable());
    EXPECT_TRUE(handle->model()->pickable());
}

TEST(Object3DTree, MaterialsAreSetOnEveryMeshAndLighteningIsUndoneByReset)
{
    qt_test_app();
    Object3D root;
    auto *a = new Mesh(box_mesh(1, 1, 1), Material::coloured(QColor::fromRgbF(0.2f, 0.4f, 0.6f)), &root);
    auto *b = new Mesh(box_mesh(1, 1, 1), Material::coloured(Qt::black), a);
    EXPECT_EQ(root.get_material()->color, QColor::fromRgbF(0.2f, 0.4f, 0.6f));

    root.lighten_temporarily(0.5);
    // What is kept is the own material; only the drawing is lighter.
    EXPECT_EQ(b->material().color, QColor(Qt::black));
    root.reset_material();
    EXPECT_EQ(b->material().color, QColor(Qt::black));

    const auto grey = Material::coloured(QColor::fromRgbF(0.15f, 0.15f, 0.15f), 0.3, 0.4);
    root.set_material(grey);
    EXPECT_EQ(a->material(), grey);
    EXPECT_EQ(b->material(), grey);
    EXPECT_NEAR(grey.lightened(1.0).color.redF(), 1.0, 1e-6);
}

} // namespace
