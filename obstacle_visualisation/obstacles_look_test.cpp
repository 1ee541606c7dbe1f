// The obstacles of a second-line arm drawn in a real view under the test display: solid boxes and
// cylinders, the same as wireframes, one in edit with its handles, the collision marker, and the
// mesh obstacle viewed and in edit. Each picture is checked for the colours where the obstacles
// project, and kept in test_artifacts/ to be looked at. A real pointer then clicks them and drags
// a box's face by its arrow.
#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_editor.h"
#include "obstacle_visualisation/obstacle_makers.h"
#include "obstacle_visualisation/obstacle_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "manager/mesh_visualisation_manager.h"
#include "product_class_test_fixture.h"
#include "products/devices/board_devices.h"
#include "products/selected_device_manager.h"
#include "products/product_morvic.h"
#include "task_outcome.h"
#include "temp_home.h"
#include "vis_scene_fixture.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/picking/selection_widget.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

using namespace obstacle_visualisation;
using namespace std::chrono_literals;

namespace {

// A binary STL of a low ring round the arm, as a cell's mesh might be.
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

PacketValue floats(std::vector<float> v) { return PacketValue::floats(PacketValue::FloatList(v.begin(), v.end())); }

// The arm's boards: requests answer what they hold, writes are kept, confirmed and recorded. Every
// board reports a steady run time, so no watchdog clears what the station read.
struct BoardsLink : RecordingConnection {
    std::map<std::pair<int, int>, PacketValue> memory;
    std::vector<Sent> writes;

    BoardsLink()
    {
        name = QStringLiteral("boards");
        is_connected = true;
        answer = [this](int device, int packet) -> std::optional<PacketValue> {
            if (packet == int(PacketID::RUN_TIME))
                return floats({10, 10});
            const auto it = memory.find({device, packet});
            if (it == memory.end())
                return std::nullopt;
            return it->second;
        };
    }
    QCoro::Task<SetReply> set_checked(int device, int packet, PacketValue data, double) override
    {
        co_return keep(device, packet, std::move(data));
    }
    QCoro::Task<SetReply> set2_checked(int device, int packet, PacketValue data, double) override
    {
        co_return keep(device, packet, std::move(data));
    }
    SetReply keep(int device, int packet, PacketValue data)
    {
        writes.push_back({device, packet, data, false});
        memory[{device, packet}] = data;
        return SetReply{SetStatus::Confirmed, std::move(data)};
    }
};

// Pixels of one hue (degrees) within a tolerance, in a band of saturation and at least as bright
// as given: no grey, no shadow and not the background.
struct Hue {
    int hue;
    int tolerance = 12;
    int min_saturation = 110;
    int min_value = 70;
    int max_saturation = 255;
    bool matches(QColor c) const
    {
        const int h = c.hsvHue();
        if (h < 0 || c.hsvSaturation() < min_saturation || c.hsvSaturation() > max_saturation || c.value() < min_value)
            return false;
        const int d = std::abs(h - hue) % 360;
        return std::min(d, 360 - d) <= tolerance;
    }
};
const Hue GREEN{120}, MAGENTA{300}, CYAN{180}, YELLOW{60, 8};
// A solid red face is fully saturated; seen through, the background or the table takes some.
const Hue SOLID_RED{0, 8, 245, 100};
const Hue SEE_THROUGH_RED{0, 12, 150, 120, 235};
// The handles' orange, told from the arm's own (about 30 degrees, less saturated) by its hue.
const Hue HANDLE{46, 4, 240, 200};
// The mesh's brick red seen through over the blue background.
const Hue MESH{336, 20, 40, 90};
// A gizmo's blue axis, brighter than the background's blue.
const Hue GIZMO_BLUE{227, 8, 150, 180};

int pixels_of(const QImage &image, QRect area, const Hue &hue)
{
    area &= image.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += hue.matches(image.pixelColor(x, y));
    return n;
}

struct ObstacleLookTest : VisSceneFixture, ProductClassTest {
    TempHome home;
    // Made after the fixture's own connections, so the arm is put on it as on any link.
    std::unique_ptr<BoardsLink> boards_link;
    BoardsLink *boards = nullptr;
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    ObstacleVisualisationManager *obstacles = nullptr;
    ViewportWidget *view = nullptr;
    int compute = 0;

    void SetUp() override
    {
        ProductClassTest::SetUp();
        boards_link = std::make_unique<BoardsLink>();
        boards = boards_link.get();
        arm_assets_folder::set_folder(QStringLiteral(HC_BUILD_ROOT "/visualisation/assets"));
        vis_arms::install_arm_models(main_view);
        install_makers();
        MeshVisualisationManager::install();
        if (model)
            model->setVisible(false);
        view = add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
        view->orbit()->set_smooth(false);
        view->orbit()->set_view({1.1, -0.7, 0.5, QVector3D(0.0f, 0, 0.15f)});
        arm = &make<ProductMorvicArmKinematicsEngine>("ProductMorvic5", nullptr);
        obstacles = dynamic_cast<ObstacleVisualisationManager *>(arm->obstacle_visualisation_manager.get());
        ASSERT_NE(obstacles, nullptr);
        compute = obstacles->obstacle_base().device().device_id();
        // The board's obstacles: the factory's table top, two boxes and two cylinders of the
        // operator; the other slots are empty.
        const std::map<int, std::vector<float>> boxes = {
            {0, {-400, -400, -60, 400, 400, -30}}, {2, {150, -250, 0, 300, -100, 200}}, {3, {-300, 100, 0, -150, 300, 120}}};
        const std::map<int, std::vector<float>> cylinders = {
            {2, {250, 200, 0, 250, 200, 300, 60}}, {3, {-250, -250, 50, -100, -250, 250, 40}}};
        for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
            boards->memory[{compute, int(PacketID::KM_BOX_OBSTACLE_00) + i}] =
                floats(boxes.count(i) ? boxes.at(i) : std::vector<float>(6, 0));
            boards->memory[{compute, int(PacketID::KM_CYLINDER_OBSTACLE_00) + i}] =
                floats(cylinders.count(i) ? cylinders.at(i) : std::vector<float>(7, 0));
        }
        arm->set_connection(boards);
        // The arm is the selected one before anything is drawn, so no selection change later
        // switches its obstacles or its collision marker off.
        SelectedDeviceManager::instance->set_selected_device(arm);
        // Read as the arm's own polling would, at once.
        ObstacleBase &base = obstacles->obstacle_base();
        wait_value(base.get_all_obstacles());
        ASSERT_TRUE(base.box_obstacles[2].has_value() && base.cylinder_obstacles[3].has_value())
            << "the arm did not read its obstacles";
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        boards_link.reset();
        MeshVisualisationManager::uninstall();
        uninstall_makers();
        vis_arms::uninstall_arm_models();
    }

    // Where a point of the arm's attachment frame (metres) is seen, in window coordinates.
    QPointF on_screen(const Point &p) const
    {
        auto *model_of_arm = dynamic_cast<VisArm *>(arm->visualisation.get());
        const QVector3D scene = model_of_arm->get_attachment_object()->mapPositionToScene(
            QVector3D(float(p[0]), float(p[1]), float(p[2])));
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(scene);
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    }
    // The window area the box between two corners (millimetres) covers.
    QRect area_of(std::array<double, 3> a, std::array<double, 3> b, double margin = 0) const
    {
        QRectF r;
        for (int i = 0; i < 8; ++i) {
            const Point corner{((i & 1) ? b[0] + margin : a[0] - margin) / 1000, ((i & 2) ? b[1] + margin : a[1] - margin) / 1000,
                               ((i & 4) ? b[2] + margin : a[2] - margin) / 1000};
            const QPointF p = on_screen(corner);
            r = r.isNull() ? QRectF(p, QSizeF(1, 1)) : r.united(QRectF(p, QSizeF(1, 1)));
        }
        return r.toAlignedRect();
    }
    QRect box_area(int slot) const
    {
        const FloatValues &v = *obstacles->obstacle_base().box_obstacles[size_t(slot)].get();
        return area_of({v[0], v[1], v[2]}, {v[3], v[4], v[5]});
    }
    QRect cylinder_area(int slot) const
    {
        const FloatValues &v = *obstacles->obstacle_base().cylinder_obstacles[size_t(slot)].get();
        return area_of({std::min(v[0], v[3]), std::min(v[1], v[4]), std::min(v[2], v[5])},
                       {std::max(v[0], v[3]), std::max(v[1], v[4]), std::max(v[2], v[5])}, v[6]);
    }

    QImage shoot(const QString &name)
    {
        EXPECT_TRUE(draw());
        EXPECT_TRUE(draw());
        const QImage image = window.grabWindow();
        image.save(test_artifact("obstacles_" + name + ".png"));
        return image;
    }
};

struct Expect {
    const char *what;
    QRect area;
    Hue hue;
    int at_least;
    int at_most = std::numeric_limits<int>::max();
};

void check(const QImage &image, const QString &shot, const std::vector<Expect> &expected)
{
    for (const Expect &e : expected) {
        const int n = pixels_of(image, e.area, e.hue);
        EXPECT_GE(n, e.at_least) << shot.toStdString() << ": " << e.what;
        EXPECT_LE(n, e.at_most) << shot.toStdString() << ": " << e.what;
    }
}

TEST_F(ObstacleLookTest, ObstaclesMarkerAndMeshAreDrawnWhereTheyAre)
{
    const QRect box2 = box_area(2), box3 = box_area(3), cyl2 = cylinder_area(2), cyl3 = cylinder_area(3);

    obstacles->set_global_mode(QStringLiteral("solid"));
    check(shoot(QStringLiteral("solid")), QStringLiteral("solid"),
          {{"red box", box2, SOLID_RED, 400}, {"green box", box3, GREEN, 100}, {"magenta cylinder", cyl2, MAGENTA, 200},
           {"cyan cylinder", cyl3, CYAN, 100}});

    obstacles->set_global_mode(QStringLiteral("wireframe"));
    check(shoot(QStringLiteral("wireframe")), QStringLiteral("wireframe"),
          {{"red box seen through", box2, SEE_THROUGH_RED, 400}, {"no solid red", box2, SOLID_RED, 0, 20},
           {"magenta outline", cyl2, MAGENTA, 30, 2000}, {"cyan outline", cyl3, CYAN, 15, 1000}});

    obstacles->set_mode(QStringLiteral("solid_edit"));
    obstacles->box_obstacles()[2]->set_state(QStringLiteral("edit"));
    check(shoot(QStringLiteral("box_edit")), QStringLiteral("box_edit"),
          {{"red box", box2, SOLID_RED, 400}, {"its arrows", area_of({150, -250, 0}, {300, -100, 200}, 80), HANDLE, 20},
           {"others seen through", cyl2, MAGENTA, 30, 2000}});

    obstacles->set_mode(QStringLiteral("solid_edit"));
    obstacles->cylinder_obstacles()[2]->set_state(QStringLiteral("edit"));
    const QRect cyl2_ends = area_of({250 - 80, 200 - 80, -80}, {250 + 80, 200 + 80, 300 + 80});
    check(shoot(QStringLiteral("cylinder_edit")), QStringLiteral("cylinder_edit"),
          {{"magenta cylinder", cyl2, MAGENTA, 2000}, {"its radius arrow", cyl2_ends, HANDLE, 10},
           {"its end gizmos", cyl2_ends, GIZMO_BLUE, 10}, {"red box seen through", box2, SEE_THROUGH_RED, 400},
           {"no arrows on the box", area_of({150, -250, 0}, {300, -100, 200}, 80), HANDLE, 0, 0}});

    // A collision with box 2 at its top corner nearest the camera: that box alone is seen through,
    // with the marker on its corner.
    obstacles->set_global_mode(QStringLiteral("off"));
    auto *detector = dynamic_cast<CollisionDetector *>(arm->collision_detector.get());
    ASSERT_NE(detector, nullptr);
    boards->memory[{compute, int(PacketID::KM_COLLISION_COORDS)}] = floats({300, -250, 200});
    detector->set_enabled(true);
    const PacketValue flag = PacketValue::ints({3, 2, int(PacketID::KM_BOX_OBSTACLE_00) + 2});
    detector->on_collision_flag(flag);
    detector->on_collision_flag(flag);
    ASSERT_TRUE(run_until([&] { return detector->marker_shown(); }, 5s));
    detector->marker()->set_scale(3, 3, 3);
    const QRect corner = area_of({300, -250, 200}, {300, -250, 200}, 25);
    check(shoot(QStringLiteral("collision")), QStringLiteral("collision"),
          {{"the marker", corner, YELLOW, 10}, {"the box hit", box2, SEE_THROUGH_RED, 400},
           {"no other obstacle", cyl2, MAGENTA, 0, 0}});
    EXPECT_TRUE(detector->marker_shown());
    detector->set_enabled(false);

    // The mesh obstacle as a download leaves it in the cache, viewed and then in edit.
    auto *mesh = dynamic_cast<MeshVisualisationManager *>(arm->mesh_vis_manager.get());
    ASSERT_NE(mesh, nullptr);
    const auto file = home.home() / "mesh.stl";
    const QByteArray bytes = ring_stl();
    std::ofstream(file, std::ios::binary).write(bytes.constData(), bytes.size());
    ASSERT_TRUE(mesh->load_mesh_from_file(QString::fromStdString(file.string())).isEmpty());
    mesh->set_vis_mesh_position(0.0, 0.0, 0.0);
    mesh->view_mesh();
    const QRect ring = area_of({-500, -500, 0}, {500, 500, 120});
    const QRect origin = area_of({-100, -100, -100}, {100, 100, 100});
    const QImage viewed = shoot(QStringLiteral("mesh"));
    mesh->enable_edit_mode();
    const QImage edited = shoot(QStringLiteral("mesh_edit"));
    check(viewed, QStringLiteral("mesh"), {{"the ring", ring, MESH, 2000}, {"no gizmo", origin, GIZMO_BLUE, 0, 0}});
    // In edit the mesh is fainter, with its gizmo at its origin.
    check(edited, QStringLiteral("mesh_edit"), {{"its gizmo", origin, GIZMO_BLUE, 10}});
    EXPECT_LT(pixels_of(edited, ring, MESH), pixels_of(viewed, ring, MESH) / 2);
    mesh->disable_edit_mode();
}

// The window pixel nearest `target` (within `reach`) that has the hue: where the pointer finds the
// object it means.
std::optional<QPoint> pixel_near(const QImage &image, QPointF target, const Hue &hue, int reach = 40)
{
    std::optional<QPoint> best;
    double best_distance = 0;
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint p(int(target.x()) + dx, int(target.y()) + dy);
            if (!image.rect().contains(p) || !hue.matches(image.pixelColor(p)))
                continue;
            const double d = std::hypot(dx, dy);
            if (!best || d < best_distance)
                best = p, best_distance = d;
        }
    return best;
}

TEST_F(ObstacleLookTest, ARealPointerClickSelectsAnObstacleForEditAndBack)
{
    BoxObstacle *box2 = obstacles->box_obstacles()[2];
    obstacles->set_global_mode(QStringLiteral("solid_edit"));
    QImage image = shoot(QStringLiteral("pick_solid_edit"));

    // A click on the red box's pixels selects it for edit; the others are then seen through.
    const auto on_box = pixel_near(image, on_screen({0.225, -0.175, 0.1}), SOLID_RED);
    ASSERT_TRUE(on_box) << "the red box is not drawn where it is";
    QTest::mouseClick(&window, Qt::LeftButton, {}, *on_box);
    ASSERT_TRUE(run_until([&] { return box2->state() == QLatin1String("edit"); }, 5s));
    EXPECT_EQ(obstacles->box_obstacles()[3]->state(), QStringLiteral("wireframe"));
    EXPECT_EQ(obstacles->cylinder_obstacles()[2]->state(), QStringLiteral("wireframe"));
    EXPECT_TRUE(boards->writes.empty()) << "a click writes nothing";

    // A second click on the box (lightened under the pointer) gives the edit back.
    image = shoot(QStringLiteral("pick_box_edit"));
    const auto again = pixel_near(image, on_screen({0.225, -0.175, 0.1}), Hue{0, 12, 60, 150});
    ASSERT_TRUE(again);
    QTest::mouseClick(&window, Qt::LeftButton, {}, *again);
    ASSERT_TRUE(run_until([&] { return box2->state() == QLatin1String("solid_edit"); }, 5s));
    EXPECT_EQ(obstacles->box_obstacles()[3]->state(), QStringLiteral("solid_edit"));
    EXPECT_TRUE(boards->writes.empty()) << "a click writes nothing";
}

// A real pointer on the +x face arrow of box 2 in edit: dragged 40 mm out and let go, the face
// follows and the board gets the box; every other way the drag ends leaves the box as the board
// has it, and nothing is written.
TEST_F(ObstacleLookTest, ARealPointerDragsAFaceByItsArrowAndADragGivenUpLeavesTheBox)
{
    BoxObstacle *box2 = obstacles->box_obstacles()[2];
    ObstacleBase &base = obstacles->obstacle_base();
    auto *editor = dynamic_cast<ObstacleEditor *>(arm->obstacle_editor.get());
    ASSERT_NE(editor, nullptr);
    const int BOX2 = int(PacketID::KM_BOX_OBSTACLE_00) + 2;
    const std::vector<double> held{150, -250, 0, 300, -100, 200};
    // In whole millimetres, as the drags snap them.
    const auto board_box = [&] {
        std::vector<double> out;
        if (const auto &v = base.box_obstacles[2].get())
            for (double x : *v)
                out.push_back(std::round(x));
        return out;
    };
    const auto mm = [](const PacketValue &v) {
        std::vector<double> out;
        for (double x : v.to_doubles())
            out.push_back(std::round(x));
        return out;
    };
    const auto x2 = [&] { return box2->point2() ? (*box2->point2())[0] : -1.0; };
    obstacles->set_global_mode(QStringLiteral("solid_edit"));
    box2->set_state(QStringLiteral("edit"));

    // Presses the arrow where the viewport's picker finds it (the shaft is a few pixels wide)
    // and moves 40 mm out along it; where the pointer then is.
    SelectionWidget *picker = view->selection_widget();
    const auto drag_out = [&]() -> std::optional<QPoint> {
        const int id = box2->arrow_handle(3)->color_id();
        const QPointF aim = on_screen({0.34, -0.175, 0.1});
        std::optional<QPoint> on_arrow;
        for (int frame = 0; frame < 30 && !on_arrow; ++frame) {
            EXPECT_TRUE(draw());
            for (int r = 0; r <= 4 && !on_arrow; ++r)
                for (int dx = -r; dx <= r && !on_arrow; ++dx)
                    for (int dy = -r; dy <= r && !on_arrow; ++dy) {
                        const QPoint p = aim.toPoint() + QPoint(dx, dy);
                        if (picker->pick(picker->mapFromScene(p)).id == id)
                            on_arrow = p;
                    }
        }
        if (!on_arrow) {
            const int found = picker->pick(picker->mapFromScene(aim)).id;
            ADD_FAILURE() << "the viewport picks id " << found << " at the arrow, not the arrow's " << id;
            return std::nullopt;
        }
        const QPoint further = *on_arrow + (on_screen({0.38, -0.175, 0.1}) - aim).toPoint();
        QTest::mouseMove(&window, *on_arrow);
        QTest::mousePress(&window, Qt::LeftButton, {}, *on_arrow);
        EXPECT_TRUE(box2->arrow_handle(3)->grabbed());
        QTest::mouseMove(&window, (*on_arrow + further) / 2);
        QTest::mouseMove(&window, further);
        return further;
    };

    const auto further = drag_out();
    ASSERT_TRUE(further);
    // Where the pointer meets the arrow's axis moved 40 mm, give or take a few pixels' worth.
    EXPECT_NEAR(x2(), 0.34, 0.015) << "the face does not follow the arrow";
    EXPECT_TRUE(boards->writes.empty()) << "written before the release";
    shoot(QStringLiteral("face_drag"));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, *further);
    ASSERT_TRUE(run_until([&] { return !boards->writes.empty() && board_box() != held; }, 5s));
    ASSERT_EQ(boards->writes.size(), 1u);
    EXPECT_EQ(boards->writes[0].packet_id, BOX2);
    const std::vector<double> dragged{150, -250, 0, std::round(x2() * 1000), -100, 200};
    EXPECT_EQ(mm(boards->writes[0].data), dragged);
    EXPECT_EQ(board_box(), dragged);

    // The board's box back where it was for the ways of giving up.
    ASSERT_TRUE(wait_value(base.set_box_obstacle(2, {150, -250, 0}, {300, -100, 200})));
    ASSERT_TRUE(run_until([&] { return std::abs(x2() - 0.3) < 1e-6; }, 5s));
    const struct {
        const char *name;
        std::function<void(QPoint at)> run;
    } ways[] = {
        {"let go outside the view", [&](QPoint) { QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(1060, 350)); }},
        {"Escape",
         [&](QPoint at) {
             QTest::keyClick(&window, Qt::Key_Escape);
             EXPECT_EQ(picker->grabbed_id(), picking::NO_PICK_ID) << "Escape left the arrow grabbed";
             QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
         }},
        {"grab taken away",
         [&](QPoint at) {
             picker->ungrabMouse();
             QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
         }},
        // Last: the box is gone afterwards.
        {"box removed",
         [&](QPoint at) {
             EXPECT_TRUE(wait_value(editor->remove_obstacle()));
             QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
         }},
    };
    for (const auto &way : ways) {
        SCOPED_TRACE(way.name);
        const bool removing = std::string(way.name) == "box removed";
        boards->writes.clear();
        const auto at = drag_out();
        ASSERT_TRUE(at);
        ASSERT_GT(x2(), 0.32) << "the face does not follow the arrow";
        way.run(*at);
        EXPECT_FALSE(box2->arrow_handle(3)->grabbed());
        // The pointer going on moves nothing, and nothing is written.
        QTest::mouseMove(&window, *at + QPoint(20, 0));
        run_for(300ms);
        if (removing) {
            ASSERT_EQ(boards->writes.size(), 1u) << "more than the clear was written";
            EXPECT_EQ(mm(boards->writes[0].data), std::vector<double>(6, 0));
            EXPECT_EQ(board_box(), std::vector<double>(6, 0));
            EXPECT_FALSE(box2->shown());
            continue;
        }
        EXPECT_TRUE(boards->writes.empty());
        EXPECT_EQ(board_box(), held);
        EXPECT_NEAR(x2(), 0.3, 1e-6);
        EXPECT_EQ(box2->state(), QStringLiteral("edit"));
    }
}

} // namespace
