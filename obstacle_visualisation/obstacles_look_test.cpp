// The obstacles of a second-line arm drawn in the main view under the test display: solid boxes and
// cylinders, the same as wireframes, one in edit with its handles, the collision marker, and the
// mesh obstacle viewed and in edit. The pictures are kept in test_artifacts/ to be looked at.
#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_makers.h"
#include "obstacle_visualisation/obstacle_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "manager/mesh_visualisation_manager.h"
#include "product_class_test_fixture.h"
#include "products/devices/board_devices.h"
#include "products/selected_device_manager.h"
#include "products/product_morvic.h"
#include "temp_home.h"
#include "vis_scene_fixture.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

namespace {

// A binary STL of a low ring of boxes round the arm, as a cell's mesh might be.
QByteArray ring_stl()
{
    QByteArray out(80, '\0');
    std::vector<std::array<float, 9>> triangles;
    const int n = 48;
    for (int i = 0; i < n; ++i) {
        const float a0 = float(2 * M_PI * i / n), a1 = float(2 * M_PI * (i + 1) / n);
        const float r = 0.5f, h = 0.12f;
        const std::array<float, 3> p0{r * std::cos(a0), r * std::sin(a0), 0}, p1{r * std::cos(a1), r * std::sin(a1), 0};
        triangles.push_back({p0[0], p0[1], 0, p1[0], p1[1], 0, p1[0], p1[1], h});
        triangles.push_back({p0[0], p0[1], 0, p1[0], p1[1], h, p0[0], p0[1], h});
    }
    const uint32_t count = uint32_t(triangles.size());
    out.append(reinterpret_cast<const char *>(&count), 4);
    for (const auto &t : triangles) {
        const float normal[3] = {0, 0, 0};
        out.append(reinterpret_cast<const char *>(normal), 12);
        out.append(reinterpret_cast<const char *>(t.data()), 36);
        out.append(2, '\0');
    }
    return out;
}

struct ObstacleLookTest : VisSceneFixture, ProductClassTest {
    TempHome home;
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    obstacle_visualisation::ObstacleVisualisationManager *obstacles = nullptr;
    ViewportWidget *view = nullptr;

    void SetUp() override
    {
        ProductClassTest::SetUp();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(main_view);
        obstacle_visualisation::install_makers();
        MeshVisualisationManager::install();
        if (model)
            model->setVisible(false);
        view = add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
        view->orbit()->set_smooth(false);
        view->orbit()->set_view({1.1, -0.7, 0.5, QVector3D(0.0f, 0, 0.15f)});
        products.push_back(ProductClass::find(QStringLiteral("ProductMorvic5"))->create());
        arm = dynamic_cast<ProductMorvicArmKinematicsEngine *>(products.back().get());
        arm->set_connection(link.get());
        // No board answers here: their watchdogs would clear the obstacles set below.
        for (Device *d : arm->device_list())
            d->stop_runtime_loop();
        // The arm is the selected one before anything is drawn, so no selection change later
        // switches its obstacles or its collision marker off.
        SelectedDeviceManager::instance->set_selected_device(arm);
        run_for(std::chrono::milliseconds(200));
        obstacles = dynamic_cast<obstacle_visualisation::ObstacleVisualisationManager *>(
            arm->obstacle_visualisation_manager.get());
        ASSERT_NE(obstacles, nullptr);
        // The board's obstacles: the factory's table top, two boxes and two cylinders of the
        // operator.
        ObstacleBase &base = obstacles->obstacle_base();
        base.box_obstacles[0] = FloatValues{-400, -400, -60, 400, 400, -30};
        base.box_obstacles[2] = FloatValues{150, -250, 0, 300, -100, 200};
        base.box_obstacles[3] = FloatValues{-300, 100, 0, -150, 300, 120};
        base.cylinder_obstacles[2] = FloatValues{250, 200, 0, 250, 200, 300, 60};
        base.cylinder_obstacles[3] = FloatValues{-250, -250, 50, -100, -250, 250, 40};
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        MeshVisualisationManager::uninstall();
        obstacle_visualisation::uninstall_makers();
        vis_arms::uninstall_arm_models();
    }

    void shoot(const QString &name)
    {
        ASSERT_TRUE(draw());
        ASSERT_TRUE(draw());
        const QImage image = window.grabWindow();
        image.save(test_artifact("obstacles_" + name + ".png"));
        // Something of the slot colours (or the marker's, the mesh's) is drawn: pixels far from
        // any grey or the background's blue.
        int coloured = 0;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2) {
                const QColor c = image.pixelColor(x, y);
                const int hi = std::max({c.red(), c.green(), c.blue()});
                const int lo = std::min({c.red(), c.green(), c.blue()});
                coloured += hi - lo > 150;
            }
        EXPECT_GT(coloured, 20) << name.toStdString();
    }
};

TEST_F(ObstacleLookTest, ObstaclesMarkerAndMeshAreDrawn)
{
    obstacles->set_global_mode(QStringLiteral("solid"));
    shoot(QStringLiteral("solid"));
    obstacles->set_global_mode(QStringLiteral("wireframe"));
    shoot(QStringLiteral("wireframe"));

    obstacles->set_mode(QStringLiteral("solid_edit"));
    obstacles->box_obstacles()[2]->set_state(QStringLiteral("edit"));
    shoot(QStringLiteral("box_edit"));
    obstacles->set_mode(QStringLiteral("solid_edit"));
    obstacles->cylinder_obstacles()[2]->set_state(QStringLiteral("edit"));
    shoot(QStringLiteral("cylinder_edit"));

    // A collision with box 3 at its corner.
    obstacles->set_global_mode(QStringLiteral("off"));
    auto *detector = dynamic_cast<obstacle_visualisation::CollisionDetector *>(arm->collision_detector.get());
    ASSERT_NE(detector, nullptr);
    auto &board = arm->hm_base_zo2();
    link->is_connected = true;
    link->answer = [&](int device, int packet) -> std::optional<PacketValue> {
        if (device == board.device_id() && packet == int(PacketID::KM_COLLISION_COORDS))
            return PacketValue::floats({-150, 100, 120});
        // Every board alive, so no watchdog clears the obstacles the board holds.
        if (packet == int(PacketID::RUN_TIME))
            return PacketValue::floats({10, 10});
        return std::nullopt;
    };
    detector->set_enabled(true);
    detector->on_collision_flag(PacketValue::ints({3, 2, 166}));
    detector->on_collision_flag(PacketValue::ints({3, 2, 166}));
    ASSERT_TRUE(run_until([&] { return detector->marker_shown(); }, std::chrono::seconds(5)));
    detector->marker()->set_scale(3, 3, 3);
    shoot(QStringLiteral("collision"));
    EXPECT_TRUE(detector->marker_shown());
    detector->set_enabled(false);
    link->is_connected = false;

    // The mesh obstacle as a download leaves it in the cache, viewed and then in edit.
    auto *mesh = dynamic_cast<MeshVisualisationManager *>(arm->mesh_vis_manager.get());
    ASSERT_NE(mesh, nullptr);
    const auto file = home.home() / "mesh.stl";
    const QByteArray bytes = ring_stl();
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
    ASSERT_TRUE(mesh->load_mesh_from_file(QString::fromStdString(file.string())).isEmpty());
    mesh->set_vis_mesh_position(0.0, 0.0, 0.0);
    mesh->view_mesh();
    shoot(QStringLiteral("mesh"));
    mesh->enable_edit_mode();
    shoot(QStringLiteral("mesh_edit"));
    mesh->disable_edit_mode();
}

} // namespace
