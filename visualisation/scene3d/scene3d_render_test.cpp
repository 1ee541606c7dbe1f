// The layer's objects drawn by Quick 3D under the test display: the picture is kept as a test
// artifact, and the colours of two objects are checked where they project.
#include "arrow.h"
#include "min_max_bar.h"
#include "moveable_axis.h"
#include "progress_ring.h"
#include "urdf_loader.h"

#include "pick_events.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QFile>
#include <QtQuick3D/private/qquick3dviewport_p.h>

using namespace scene3d;

namespace {

// A small arm: a grey pedestal, an upright link turned by its joint, an elbow and a forearm.
const char ARM[] = R"(<robot name="arm">
  <material name="grey"><color rgba="0.6 0.6 0.6 1"/></material>
  <material name="yellow"><color rgba="0.95 0.8 0.1 1"/></material>
  <link name="base_link"><visual><origin xyz="0 0 0.01"/><geometry><box size="0.06 0.06 0.02"/></geometry><material name="grey"/></visual></link>
  <link name="upper"><visual><origin xyz="0 0 0.05"/><geometry><cylinder radius="0.012" length="0.1"/></geometry><material name="yellow"/></visual></link>
  <link name="fore"><visual><geometry><sphere radius="0.018"/></geometry><material name="grey"/></visual>
    <visual><origin xyz="0.04 0 0" rpy="0 1.5708 0"/><geometry><cylinder radius="0.01" length="0.08"/></geometry><material name="yellow"/></visual></link>
  <joint name="a" type="revolute"><parent link="base_link"/><child link="upper"/><origin xyz="0 0 0.02"/><axis xyz="0 0 1"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/></joint>
  <joint name="b" type="revolute"><parent link="upper"/><child link="fore"/><origin xyz="0 0 0.1"/><axis xyz="0 1 0"/>
    <limit lower="-3" upper="3" effort="1" velocity="1"/></joint>
</robot>)";

const char SCENE[] = R"(
import QtQuick
import QtQuick3D
Window {
    width: 800; height: 600; visible: true; color: "black"
    View3D {
        objectName: "view"; anchors.fill: parent; camera: cam
        environment: SceneEnvironment { backgroundMode: SceneEnvironment.Color; clearColor: "#1a2030" }
        PerspectiveCamera { id: cam; objectName: "camera"; position: Qt.vector3d(0.3, 0.28, 0.42); clipNear: 0.01; clipFar: 100; fieldOfView: 60 }
        DirectionalLight { eulerRotation.x: -40; eulerRotation.y: 30 }
        Node { objectName: "root" }
    }
}
)";

// The window of SCENE with an Object3D under its root, turned as the main view holds it: Z up.
struct Scene : GuiAppFirst {
    // Outlives the gizmos, which give their ids back when the window takes them down.
    ObjectLibrary library;
    QQmlEngine engine;
    std::unique_ptr<QObject> window;
    QQuickWindow *quick = nullptr;
    QQuickItem *view = nullptr;
    QQuick3DNode *root = nullptr;
    QObject *camera = nullptr;
    Object3D *base = nullptr;

    Scene()
    {
        QQmlComponent component(&engine);
        component.setData(SCENE, QUrl());
        window.reset(component.create());
        if (!window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        quick = qobject_cast<QQuickWindow *>(window.get());
        view = window->findChild<QQuickItem *>(QStringLiteral("view"));
        root = window->findChild<QQuick3DNode *>(QStringLiteral("root"));
        camera = window->findChild<QObject *>(QStringLiteral("camera"));
        if (!quick || !view || !root || !camera)
            return;
        QMetaObject::invokeMethod(camera, "lookAt", Q_ARG(QVector3D, QVector3D(0, 0.03f, 0)));
        base = new Object3D;
        base->setParentItem(root);
        base->setParent(window.get());
        base->set_rotation(-90, 0, 0);
    }
    // A few frames, so what changed since the last one has been drawn.
    QImage draw() const
    {
        QImage picture;
        for (int frame = 0; frame < 3; ++frame)
            picture = quick->grabWindow();
        return picture;
    }
    // Where `object` is seen, in the view's coordinates.
    QPointF seen(const Object3D &object) const
    {
        const QVector3D at = qobject_cast<QQuick3DViewport *>(view)->mapFrom3DScene(object.scenePosition());
        return {at.x(), at.y()};
    }
    QObject *picked_at(QPointF at) const
    {
        return qobject_cast<QQuick3DViewport *>(view)->pick(float(at.x()), float(at.y())).objectHit();
    }
};

bool reddish(QRgb c) { return qRed(c) > qGreen(c) + 60 && qRed(c) > qBlue(c) + 60; }
bool bluish(QRgb c) { return qBlue(c) > qRed(c) + 60 && qBlue(c) > qGreen(c) + 30; }

TEST(Scene3DRender, ObjectsAreDrawnInTheirColours)
{
    Scene scene;
    ASSERT_TRUE(scene.quick && scene.view && scene.root && scene.camera);
    ObjectLibrary &library = scene.library;
    auto *quick = scene.quick;
    auto *view = scene.view;
    Object3D *base = scene.base;
    new Mesh(grid_mesh(0.05f, 0.6f, 0.6f), Material::coloured(Qt::white, 0.35, 0.3), base);
    new AxisTriad(0.1, base);
    auto *gizmo = new MoveableAxis(&library, base, true, true, 0.08);
    gizmo->set_position(0.15, -0.05, 0.05);
    auto *bar = new CircularMinMaxBar(nlohmann::json{{"radius", 0.05}, {"width", 0.006}}, -150, 150, &library, base);
    bar->set_position(-0.12, 0.08, 0.0);
    bar->set_min(-60);
    bar->set_max(100);
    bar->set_current_value(20);
    auto *ring = new ProgressRing(9, 360, {0.004, 0.004, 0.004}, base);
    ring->set_position(-0.12, -0.12, 0.01);
    ring->set_value(65);
    auto *sphere = new Mesh(sphere_mesh(0.03f), Material::coloured(QColor::fromRgbF(0.85f, 0.1f, 0.1f), 0.3), base);
    sphere->set_position(0.0, 0.14, 0.04);
    auto *box = new Mesh(box_mesh(0.05f, 0.05f, 0.05f), Material::coloured(QColor::fromRgbF(0.1f, 0.2f, 0.9f), 0.3), base);
    box->set_position(0.12, 0.12, 0.025);
    box->set_rotation_rpy(0, 0, 30);

    QTemporaryDir packages;
    {
        QFile f(packages.filePath(QStringLiteral("arm.urdf")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ARM);
    }
    auto loaded = UrdfLoader(packages.path()).load(QStringLiteral("arm.urdf"), 5);
    ASSERT_TRUE(loaded.model) << loaded.error.toStdString();
    loaded.model->joint(QStringLiteral("a"))->set_position(-0.6);
    loaded.model->joint(QStringLiteral("b"))->set_position(-0.5);
    loaded.model->set_position(-0.02, -0.2, 0);
    base->add(loaded.model.get());

    ASSERT_TRUE(QTest::qWaitForWindowExposed(quick));
    const QImage picture = scene.draw();
    ASSERT_FALSE(picture.isNull());
    picture.save(test_artifact(QStringLiteral("scene3d_objects.png")));

    auto pixel_at = [&](Object3D *object) {
        QVector3D screen;
        QMetaObject::invokeMethod(view, "mapFrom3DScene", Q_RETURN_ARG(QVector3D, screen), Q_ARG(QVector3D, object->scenePosition()));
        const qreal dpr = picture.devicePixelRatio();
        return picture.pixel(int(screen.x() * dpr), int(screen.y() * dpr));
    };
    EXPECT_TRUE(reddish(pixel_at(sphere))) << std::hex << pixel_at(sphere);
    EXPECT_TRUE(bluish(pixel_at(box))) << std::hex << pixel_at(box);
    EXPECT_EQ(picture.pixel(5, 5), QColor(QStringLiteral("#1a2030")).rgb());
}

// A small mesh (a sphere of triangles a few millimetres across, as a gizmo's arrows are) is
// picked where it is seen. Gizmos, bars and markers are taken out of the scene when switched off
// and hung back when switched on: hung back, it is drawn and picked again, however often.
TEST(Scene3DRender, ASmallMeshIsPickedAndHungBackIsDrawnAndPickedAgain)
{
    Scene scene;
    ASSERT_TRUE(scene.quick && scene.view && scene.base);
    auto *sphere = new Mesh(sphere_mesh(0.04f), Material::coloured(QColor::fromRgbF(0.85f, 0.1f, 0.1f), 0.3), scene.base);
    sphere->set_position(0.0, 0.05, 0.04);
    picking::set_pick_id(sphere, 7);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(scene.quick));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const QImage picture = scene.draw();
        const QPointF at = scene.seen(*sphere);
        const qreal dpr = picture.devicePixelRatio();
        EXPECT_TRUE(reddish(picture.pixel(int(at.x() * dpr), int(at.y() * dpr))));
        EXPECT_EQ(scene.picked_at(at), sphere->model());

        scene.base->remove_object(sphere);
        scene.draw();
        EXPECT_EQ(scene.picked_at(at), nullptr);
        scene.base->add(sphere);
    }
}

} // namespace
