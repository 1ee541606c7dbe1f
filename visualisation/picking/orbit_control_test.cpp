// The orbit camera looks at its target from where radius, theta and phi put it, in the Z-up
// frame, for every direction including straight down; its home list survives a round trip and a
// malformed list moves nothing.
#include "visualisation/picking/orbit_control.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QtQuick3D/private/qquick3dnode_p.h>

#include <cmath>
#include <numbers>

namespace {

QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "orbit_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Z-up (the station's frame) to Quick 3D's Y-up scene.
QVector3D to_scene(QVector3D p)
{
    return {p.x(), p.z(), -p.y()};
}

void expect_near(QVector3D a, QVector3D b, float eps = 1e-4f)
{
    EXPECT_NEAR(a.x(), b.x(), eps);
    EXPECT_NEAR(a.y(), b.y(), eps);
    EXPECT_NEAR(a.z(), b.z(), eps);
}

class OrbitControlTest : public ::testing::Test {
protected:
    OrbitControlTest() { app(); }
    QQuick3DNode camera;
    OrbitControl orbit;
    void SetUp() override
    {
        orbit.set_smooth(false);
        orbit.set_camera(&camera);
    }
    QVector3D forward() const { return camera.rotation().rotatedVector(QVector3D(0, 0, -1)); }
    QVector3D up() const { return camera.rotation().rotatedVector(QVector3D(0, 1, 0)); }
};

TEST_F(OrbitControlTest, CameraLooksAtTheTargetFromEveryDirection)
{
    constexpr double pi = std::numbers::pi;
    struct Case {
        double theta, phi, radius;
        QVector3D target;
    };
    for (const Case &c : {Case{0, 0, 1.5, {}}, Case{-0.5, 0.3, 1.5, {}}, Case{pi / 2, pi / 2, 2, {0.1f, 0.2f, 0.3f}},
                          Case{2.5, -pi / 2, 0.5, {}}, Case{-3, 1.2, 10, {-1, 0, 2}}}) {
        SCOPED_TRACE(testing::Message() << "theta " << c.theta << " phi " << c.phi);
        orbit.set_view({c.radius, c.theta, c.phi, c.target});
        const QVector3D eye = orbit.eye();
        EXPECT_NEAR((eye - c.target).length(), c.radius, 1e-5);
        // Height above the target is radius * sin(phi) along Z (up).
        EXPECT_NEAR(eye.z() - c.target.z(), c.radius * std::sin(c.phi), 1e-5);
        expect_near(camera.position(), to_scene(eye));
        expect_near(forward(), (to_scene(c.target) - to_scene(eye)).normalized());
        // The picture's up never points below the horizon.
        EXPECT_GE(QVector3D::dotProduct(up(), QVector3D(0, 1, 0)), -1e-5f);
    }
}

TEST_F(OrbitControlTest, ViewPerspectiveLooksAlongTheDirectionAndKeepsTheDistance)
{
    orbit.set_view({2.0, 0.7, 0.2, {}});
    orbit.view_perspective(QVector3D(1.2575799653913053f, -0.4432803099920093f, 0.687019066270938f));
    EXPECT_NEAR(orbit.radius(), 2.0, 1e-9);
    expect_near(orbit.eye().normalized(), QVector3D(1.2575799653913053f, -0.4432803099920093f, 0.687019066270938f).normalized());

    // Straight down: the camera looks down the scene's up axis with X to the right and Y up.
    orbit.view_perspective(QVector3D(0, 0, 1));
    expect_near(forward(), QVector3D(0, -1, 0));
    expect_near(camera.rotation().rotatedVector(QVector3D(1, 0, 0)), to_scene(QVector3D(1, 0, 0)));
    expect_near(up(), to_scene(QVector3D(0, 1, 0)));

    const OrbitControl::View before = orbit.view();
    orbit.view_perspective(QVector3D(0, 0, 0));
    EXPECT_EQ(orbit.view(), before);
}

TEST_F(OrbitControlTest, HomeListRoundTripsAndMalformedListsMoveNothing)
{
    orbit.set_view({3.0, 1.0, -0.25, {0.5f, -0.5f, 0.25f}});
    orbit.set_home_to_current();
    const QVariantList home = orbit.home();
    ASSERT_EQ(home.size(), 4);
    EXPECT_EQ(home[3].toList().size(), 3);

    orbit.set_view({1.0, 0.0, 0.0, {}});
    orbit.reset_camera();
    EXPECT_NEAR(orbit.radius(), 3.0, 1e-9);
    EXPECT_NEAR(orbit.theta(), 1.0, 1e-9);
    expect_near(orbit.target(), QVector3D(0.5f, -0.5f, 0.25f));

    orbit.set_view({1.0, 0.0, 0.0, {}});
    ASSERT_TRUE(orbit.set_camera_pos(home));
    EXPECT_NEAR(orbit.phi(), -0.25, 1e-9);

    const OrbitControl::View before = orbit.view();
    const QVariantList target{0.0, 0.0, 0.0};
    for (const QVariantList &bad :
         {QVariantList{}, QVariantList{1.0, 0.0, 0.0}, QVariantList{1.0, 0.0, 0.0, 5.0},
          QVariantList{QStringLiteral("1"), 0.0, 0.0, target}, QVariantList{1.0, 0.0, 0.0, QVariantList{0.0, 0.0}},
          QVariantList{-1.0, 0.0, 0.0, target}, QVariantList{std::nan(""), 0.0, 0.0, target},
          QVariantList{1.0, 0.0, 0.0, QVariantList{0.0, QVariant(), 0.0}}, QVariantList{true, 0.0, 0.0, target}}) {
        EXPECT_FALSE(orbit.set_camera_pos(bad)) << QVariant(bad).toString().toStdString();
        EXPECT_EQ(orbit.view(), before);
    }
}

TEST_F(OrbitControlTest, SmoothedChangesGlideAndSettleAtTheGoal)
{
    orbit.set_view({1.5, 0.0, 0.0, {}});
    orbit.set_smooth(true);
    orbit.set_view({1.5, 1.0, 0.5, {}});
    // Nothing jumps: the camera is still where it was until the glide runs.
    EXPECT_NEAR(orbit.theta(), 0.0, 1e-9);
    EXPECT_TRUE(orbit.moving());
    orbit.settle();
    EXPECT_FALSE(orbit.moving());
    EXPECT_NEAR(orbit.theta(), 1.0, 1e-9);
    // A change to where it already is starts no timer: a still camera draws nothing.
    orbit.set_view(orbit.view());
    EXPECT_FALSE(orbit.moving());
}

TEST_F(OrbitControlTest, DragTurnsAndPhiStopsAtThePoles)
{
    orbit.set_view({1.5, 0.0, 0.0, {}});
    orbit.drag(QPointF(100, 0), Qt::LeftButton, 400);
    EXPECT_NEAR(orbit.theta(), -100 * OrbitControl::ROTATE_PER_PIXEL, 1e-9);
    orbit.drag(QPointF(0, 10000), Qt::LeftButton, 400);
    EXPECT_NEAR(orbit.phi(), std::numbers::pi / 2, 1e-9);
    orbit.zoom(1);
    EXPECT_NEAR(orbit.radius(), 1.35, 1e-9);
    const QVector3D target = orbit.target();
    orbit.drag(QPointF(50, 0), Qt::RightButton, 400);
    EXPECT_GT((orbit.target() - target).length(), 0.01f);
    EXPECT_NEAR(orbit.radius(), 1.35, 1e-9);
}

} // namespace
