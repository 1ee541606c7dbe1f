// The obstacle display, editor, collision marker and named obstacle sets on a simulated kinematics
// base board.
#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_configuration_manager.h"
#include "obstacle_visualisation/obstacle_editor.h"
#include "obstacle_visualisation/obstacle_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "board_memory_connection.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "products/devices/board_devices.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"
#include "visualisation/scene3d/moveable_axis.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace obstacle_visualisation;
using namespace std::chrono_literals;

namespace {

// The address must agree on both sides: the simulated board is filled and read under it, and the
// VOZO2 device in the fixture is created with it.
constexpr int BOARD = 10;
// Slot i of a kind has the packet id of its slot 0 plus i, so these tests depend on the ids of one
// kind being consecutive: BOX0 + 2 is box slot 2.
const int BOX0 = int(PacketID::KM_BOX_OBSTACLE_00);
const int CYL0 = int(PacketID::KM_CYLINDER_OBSTACLE_00);

PacketValue floats(std::vector<float> v)
{
    return PacketValue::floats(PacketValue::FloatList(v.begin(), v.end()));
}

// Gives an empty list when the board holds nothing for the packet. A caller that indexes the
// result must either test for that first or have filled the slot beforehand.
std::vector<double> memory_of(const BoardMemoryConnection &c, int packet)
{
    const PacketValue *v = c.at(BOARD, packet);
    return v ? v->to_doubles() : std::vector<double>{};
}

// Each test gets a fresh board, view and editor. The member order counts: the board is given the
// connection, the manager is given the board's obstacles and the scene, and the editor is given
// the manager. They are destroyed in reverse, so each goes before what it was built on.
class ObstacleTest : public ::testing::Test {
protected:
    void SetUp() override { qt_test_app(); }

    BoardMemoryConnection connection;
    VOZO2 board{&connection, BOARD};
    scene3d::Object3D attachment;
    // The first callback supplies the item that gizmos and the collision marker are parented to,
    // which the tests check against &attachment. The second supplies nothing.
    SceneAccess scene{[this] { return &attachment; }, [] { return nullptr; }};
    // Held by pointer so that a test can destroy the view early while the board, the connection
    // and an editor task still live.
    std::unique_ptr<ObstacleVisualisationManager> manager = std::make_unique<ObstacleVisualisationManager>(board.obstacles, scene);
    ObstacleEditor editor{board.obstacles, *manager};

    // The board holds these boxes and cylinders (slot -> values) and the station has read them.
    void holds(const std::map<int, std::vector<float>> &boxes, const std::map<int, std::vector<float>> &cylinders)
    {
        // All six slots of both kinds are overwritten, with zeros for those not named: six values
        // for a box, seven for a cylinder. That lets a test call this once per table row without
        // values from the row before showing through.
        for (int i = 0; i < 6; ++i) {
            const auto b = boxes.count(i) ? boxes.at(i) : std::vector<float>(6, 0);
            const auto c = cylinders.count(i) ? cylinders.at(i) : std::vector<float>(7, 0);
            connection.put(BOARD, BOX0 + i, floats(b));
            connection.put(BOARD, CYL0 + i, floats(c));
            // The station's copy is set by hand to match the board's memory, so no read has to run
            // before the test acts. Filling just one of the two would make the display and the
            // board disagree.
            board.obstacles.box_obstacles[size_t(i)] = FloatValues(b.begin(), b.end());
            board.obstacles.cylinder_obstacles[size_t(i)] = FloatValues(c.begin(), c.end());
        }
        // Done last, so that what a test later finds in the list comes from its own actions.
        connection.writes.clear();
    }

    // A press and a release with no move between them, which an obstacle takes as a click and not
    // as a drag. The obstacle must have a body handle; slot 0, for one, has none.
    void click(Obstacle *o)
    {
        picking::PickEvent e;
        e.hit_position = QVector3D(0, 0, 0);
        o->body_handle()->on_touch_down(e);
        o->body_handle()->on_touch_up(e);
    }
    // Twelve states, six boxes and six cylinders, in the manager's order. The selection test
    // relies on box 2 being at index 2.
    QStringList states() const
    {
        QStringList out;
        for (Obstacle *o : manager->obstacles())
            out << o->state();
        return out;
    }
};

// Editing starts at slot 2. With boxes 0 and 1 empty a new box still goes to slot 2, cylinders
// count as full once 2 to 5 are taken, and a box in slot 0 is not offered for removal.
TEST_F(ObstacleTest, EditorAddsIntoTheFirstEmptySlotAndRemovesInOrder)
{
    using Slots = std::map<int, std::vector<float>>;
    // One row sets up the slots, runs one editor call and names the last write expected. The call
    // is stored as a function, so its task is created after that row's slots are in place.
    struct Case {
        const char *name;
        Slots boxes, cylinders;
        std::function<QCoro::Task<bool>(ObstacleEditor &)> act;
        bool result;
        // The slot packet written and what it now holds; 0 when nothing is written.
        int written;
        std::vector<double> holds;
        std::set<int> refused = {};
    };
    // The added box depends on its slot: slot 2 gets 400 x 400 x 70 mm (-200 to 200 twice, then
    // -100 to -30), slot 4 a 50 mm cube. Removal without a selection takes cylinders before boxes
    // and the highest slot first, and clears a slot by writing zeros over its full length. A
    // refused clear is still recorded as a write, but the memory keeps its old values.
    const std::vector<Case> cases = {
        {"add box into slot 2", {{3, {10, 10, 10, 20, 20, 20}}}, {},
         [](ObstacleEditor &e) { return e.add_box_obstacle(); }, true, BOX0 + 2, {-200, -200, -100, 200, 200, -30}},
        {"add box into slot 4",
         {{2, {1, 1, 1, 2, 2, 2}}, {3, {10, 10, 10, 20, 20, 20}}},
         {},
         [](ObstacleEditor &e) { return e.add_box_obstacle(); }, true, BOX0 + 4, {-150, 100, 0, -100, 150, 50}},
        {"add cylinder with every slot full", {},
         {{2, {1, 1, 1, 1, 1, 2, 1}}, {3, {1, 1, 1, 1, 1, 2, 1}}, {4, {1, 1, 1, 1, 1, 2, 1}}, {5, {1, 1, 1, 1, 1, 2, 1}}},
         [](ObstacleEditor &e) { return e.add_cylinder_obstacle(); }, false, 0, {}},
        {"remove takes cylinder 4 before box 5", {{5, {1, 1, 1, 2, 2, 2}}}, {{4, {1, 1, 1, 1, 1, 2, 1}}},
         [](ObstacleEditor &e) { return e.remove_obstacle(); }, true, CYL0 + 4, {0, 0, 0, 0, 0, 0, 0}},
        {"remove takes the highest box without cylinders", {{2, {1, 1, 1, 2, 2, 2}}, {5, {1, 1, 1, 2, 2, 2}}}, {},
         [](ObstacleEditor &e) { return e.remove_obstacle(); }, true, BOX0 + 5, {0, 0, 0, 0, 0, 0}},
        {"remove with a refused clear", {}, {{4, {1, 1, 1, 1, 1, 2, 1}}},
         [](ObstacleEditor &e) { return e.remove_obstacle(); }, false, CYL0 + 4, {1, 1, 1, 1, 1, 2, 1}, {CYL0 + 4}},
        {"remove with nothing to remove", {{0, {1, 1, 1, 2, 2, 2}}}, {},
         [](ObstacleEditor &e) { return e.remove_obstacle(); }, false, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so a refusal does not leak into the next one. It does not stop
        // holds() from filling the slot, which the refused row needs: the row before it left
        // cylinder 4 at zero.
        connection.refused_packets = c.refused;
        holds(c.boxes, c.cylinders);
        // Waits for the editor's task to finish, so the write and the board's answer to it are in
        // before anything below is checked.
        EXPECT_EQ(wait_value(c.act(editor)), c.result);
        if (c.written == 0) {
            EXPECT_TRUE(connection.writes.empty());
            continue;
        }
        // Stops the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(connection.writes.empty());
        EXPECT_EQ(connection.writes.back().packet_id, c.written);
        EXPECT_EQ(memory_of(connection, c.written), c.holds);
    }
}

// A removal reports success by the board's answer. When the clear is refused the result is false
// and the box stays on the board, yet the selection ends all the same.
TEST_F(ObstacleTest, TheSelectedObstacleIsRemovedWithTheArmsAnswer)
{
    holds({{2, {0, 0, 0, 100, 100, 100}}, {3, {200, 0, 0, 300, 100, 100}}}, {});
    manager->set_mode(QStringLiteral("solid_edit"));
    click(manager->box_obstacles()[3]);
    ASSERT_EQ(manager->get_selected_obstacle(), (std::pair{ObstacleVisualisationManager::BOX_OBSTACLE, 3}));
    connection.refused_packets = {BOX0 + 3};
    EXPECT_FALSE(wait_value(editor.remove_obstacle()));
    // No obstacle is left in edit or wireframe, so nothing is selected any more. The click below
    // therefore selects box 3 again; on a box still in edit it would have ended the edit.
    EXPECT_EQ(states(), QStringList(12, QStringLiteral("solid_edit")));
    connection.refused_packets.clear();
    click(manager->box_obstacles()[3]);
    EXPECT_TRUE(wait_value(editor.remove_obstacle()));
    EXPECT_EQ(memory_of(connection, BOX0 + 3), std::vector<double>(6, 0));
}

// The removal goes on after its wait for the board, and by then the view it started from is gone.
// It must still report the board's answer and leave the slot cleared, without reaching for the
// destroyed obstacles.
TEST_F(ObstacleTest, ObstaclesViewThatGoesWhileTheArmAnswersIsNotTouchedAfterwards)
{
    holds({{3, {200, 0, 0, 300, 100, 100}}}, {});
    manager->set_mode(QStringLiteral("solid_edit"));
    click(manager->box_obstacles()[3]);
    ASSERT_TRUE(manager->get_selected_obstacle());
    // A QCoro task starts running at the call, so it has read the selection and is waiting for the
    // board when the manager goes on the next line. Destroying the manager before this call would
    // test something else.
    auto removing = editor.remove_obstacle();
    // The arm is removed (and its obstacles' view with it) before the board answers.
    manager.reset();
    EXPECT_TRUE(wait_value(std::move(removing)));
    EXPECT_EQ(memory_of(connection, BOX0 + 3), std::vector<double>(6, 0));
}

// A box is drawn when it has six finite values and its second corner lies beyond the first. The
// table breaks one of these conditions at a time, on x or on the number of values.
TEST_F(ObstacleTest, BoxesAreDrawnOnlyWithVolumeAndFacesKeepTheirGap)
{
    struct Case {
        const char *name;
        std::vector<float> values;
        bool drawn;
    };
    const Case cases[] = {
        {"a box", {50, 0, 0, 100, 100, 100}, true},
        {"x2 equals x1", {50, 0, 0, 50, 100, 100}, false},
        {"inverted", {100, 0, 0, 50, 100, 100}, false},
        {"five values", {50, 0, 0, 100, 100}, false},
        {"not finite", {50, 0, 0, NAN, 100, 100}, false},
    };
    manager->set_mode(QStringLiteral("solid"));
    BoxObstacle *box = manager->box_obstacles()[2];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning the station's values is enough: the box follows the change at once, with no
        // call to refresh it.
        board.obstacles.box_obstacles[2] = FloatValues(c.values.begin(), c.values.end());
        EXPECT_EQ(box->shown(), c.drawn);
    }
    board.obstacles.box_obstacles[2] = FloatValues{50, 0, 0, 100, 100, 100};
    // The board's values are in millimetres and the scene is in metres, so x1 = 50 becomes 0.05.
    ASSERT_NEAR((*box->point1())[0], 0.05, 1e-12);
    // Face 3 is the +x side. Asked to go to 0.02, behind x1 = 0.05, it stops 1 mm in front of it,
    // at 0.051.
    box->move_face(3, 0.02);
    EXPECT_NEAR((*box->point2())[0], 0.051, 1e-12);
    // Face 0 is the x1 side and keeps the same gap from its own direction: asked for 0.2, it stops
    // at 0.051 - 0.001 = 0.05. A face can thus not turn the box inside out.
    box->move_face(0, 0.2);
    EXPECT_NEAR((*box->point1())[0], 0.05, 1e-12);
    // A solid box sits at its centre scaled to its extents.
    EXPECT_NEAR(box->solid()->pos()[0], 0.0505, 1e-6);
    EXPECT_NEAR(box->solid()->scale3()[0], 0.001, 1e-6);

    // Off hides, hide_obstacles takes the objects out and keeps the states.
    manager->set_mode(QStringLiteral("off"));
    EXPECT_FALSE(box->shown());
    manager->set_mode(QStringLiteral("wireframe"));
    EXPECT_TRUE(box->shown());
    // A box has two bodies, and its state decides which of them is visible: the see-through one
    // here, not the solid one.
    EXPECT_TRUE(box->see_through()->visible());
    EXPECT_FALSE(box->solid()->visible());
    manager->hide_obstacles();
    EXPECT_FALSE(box->shown());
    EXPECT_EQ(box->state(), QStringLiteral("wireframe"));
    // Back to the global mode the obstacles had: shown again.
    manager->set_global_mode(QStringLiteral("wireframe"));
    manager->hide();
    manager->reset_to_global_mode();
    EXPECT_TRUE(box->shown());
}

TEST_F(ObstacleTest, CylindersArePlacedAlongTheirAxis)
{
    CylinderObstacle *cyl = manager->cylinder_obstacles()[2];
    // The first three values are point 1, the next three point 2 and the last the radius, all in
    // mm: a cylinder 100 mm long along y with a radius of 25 mm.
    board.obstacles.cylinder_obstacles[2] = FloatValues{0, 0, 0, 0, 100, 0, 25};
    manager->set_mode(QStringLiteral("solid_edit"));
    cyl->set_state(QStringLiteral("edit"));
    ASSERT_TRUE(cyl->shown());
    // The scale across is the diameter, 2 x 25 mm = 0.05, and the scale along z is the length,
    // 0.1. The mesh is thus one unit in diameter and one unit high.
    EXPECT_NEAR(cyl->solid()->scale3()[0], 0.05, 1e-6);
    EXPECT_NEAR(cyl->solid()->scale3()[2], 0.1, 1e-6);
    // The unit cylinder's axis (+z) turned onto the axis from point 1 towards point 2's side.
    const QVector3D axis = cyl->solid()->mapDirectionToScene(QVector3D(0, 0, 1)).normalized();
    // Either sign is accepted, since a cylinder turned end for end fills the same space.
    EXPECT_NEAR(std::abs(axis.y()), 1.0, 1e-4);
    ASSERT_NE(cyl->radius_arrow(), nullptr);
    EXPECT_EQ(cyl->end_gizmo(0)->parentItem(), &attachment);
    EXPECT_TRUE(cyl->end_gizmo(0)->visible());
    // A radius dragged below zero is held at the minimum, so the arrow cannot make the cylinder
    // vanish or turn negative.
    cyl->set_radius_from_arrow(-1);
    EXPECT_DOUBLE_EQ(*cyl->radius(), CylinderObstacle::MIN_RADIUS);
    // Both end points coincide, so there is neither a length nor an axis to draw along, whatever
    // the radius.
    board.obstacles.cylinder_obstacles[2] = FloatValues{0, 0, 0, 0, 0, 0, 25};
    EXPECT_FALSE(cyl->shown());
}

// One obstacle is edited at a time. A click in solid_edit puts the clicked one in edit and the
// other eleven in wireframe, empty slots included; a second click on it returns all twelve to
// solid_edit.
TEST_F(ObstacleTest, SelectingForEditCouplesTheOtherStates)
{
    holds({{2, {0, 0, 0, 100, 100, 100}}, {3, {200, 0, 0, 300, 100, 100}}}, {{2, {0, 0, 0, 0, 0, 100, 20}}});
    manager->set_mode(QStringLiteral("solid_edit"));
    BoxObstacle *box2 = manager->box_obstacles()[2];
    BoxObstacle *box3 = manager->box_obstacles()[3];
    click(box2);
    QStringList expected(12, QStringLiteral("wireframe"));
    expected[2] = QStringLiteral("edit");
    EXPECT_EQ(states(), expected);
    ASSERT_NE(box2->arrow(0), nullptr);
    EXPECT_TRUE(box2->arrow(3)->visible());
    // Box 3 is only seen through meanwhile: a click on it changes nothing.
    click(box3);
    EXPECT_EQ(states(), expected);
    click(box2);
    EXPECT_EQ(states(), QStringList(12, QStringLiteral("solid_edit")));
    // The arrow outlives the edit and is just hidden, so the pointer to it stays usable here.
    EXPECT_FALSE(box2->arrow(3)->visible());
    click(box3);
    EXPECT_EQ(manager->get_selected_obstacle(), (std::pair{ObstacleVisualisationManager::BOX_OBSTACLE, 3}));
    // The factory's slots are never picked.
    EXPECT_EQ(manager->box_obstacles()[0]->body_handle(), nullptr);
}

// A drag changes the box by the pointer's travel since the press, and the result goes to the board
// on release, in millimetres.
TEST_F(ObstacleTest, ReleasingADraggedHandleWritesTheObstacle)
{
    holds({{2, {0, 0, 0, 100, 100, 100}}}, {});
    manager->set_mode(QStringLiteral("solid_edit"));
    BoxObstacle *box = manager->box_obstacles()[2];
    click(box);
    ASSERT_EQ(box->state(), QStringLiteral("edit"));
    // The +x arrow dragged 20 mm along x by a ray straight down.
    scene3d::PickableHandle *arrow = box->arrow_handle(3);
    picking::PickEvent e;
    e.ray_direction = QVector3D(0, 0, -1);
    // The ray comes straight down, so its x is the pointer's position along the arrow. From 0.1 to
    // 0.12 is 20 mm, which takes x2 from 100 to 120 and leaves x1 at 0.
    e.ray_origin = QVector3D(0.1f, 0.05f, 1);
    arrow->on_touch_down(e);
    e.ray_origin = QVector3D(0.12f, 0.05f, 1);
    arrow->on_touch_move(e);
    arrow->on_touch_up(e);
    // The write finishes after on_touch_up() has returned, so the event loop must run until the
    // new value arrives. The empty check comes first because the second half indexes the list.
    ASSERT_TRUE(run_until([&] { return !memory_of(connection, BOX0 + 2).empty() && memory_of(connection, BOX0 + 2)[3] > 100; }, 5s));
    const auto held = memory_of(connection, BOX0 + 2);
    EXPECT_NEAR(held[3], 120, 1e-3);
    EXPECT_NEAR(held[0], 0, 1e-3);

    // The whole box moved in the horizontal plane.
    picking::PickEvent d;
    // The press is on the top face, at z = 0.1. The pointer then travels 0.1 m along y, so both
    // corners shift by 100 mm: y1 from 0 to 100 and y2 from 100 to 200.
    d.hit_position = QVector3D(0.05f, 0.05f, 0.1f);
    d.ray_origin = QVector3D(0.05f, 0.05f, 1);
    d.ray_direction = QVector3D(0, 0, -1);
    box->body_handle()->on_touch_down(d);
    d.ray_origin = QVector3D(0.05f, 0.15f, 1);
    box->body_handle()->on_touch_move(d);
    box->body_handle()->on_touch_up(d);
    // A press and release with a move between them is a drag, so it does not end the edit as a
    // click on the same box would.
    EXPECT_EQ(box->state(), QStringLiteral("edit"));
    ASSERT_TRUE(run_until([&] { return memory_of(connection, BOX0 + 2)[1] > 50; }, 5s));
    EXPECT_NEAR(memory_of(connection, BOX0 + 2)[1], 100, 1e-3);
    EXPECT_NEAR(memory_of(connection, BOX0 + 2)[4], 200, 1e-3);
}

// A drag of a box's +x arrow from 100 to 120 mm that ends in any way but a release writes nothing
// and leaves the box as the board has it; so does a release whose write the board refuses.
TEST_F(ObstacleTest, OnlyAReleasedDragTheBoardTakesChangesTheBox)
{
    BoxObstacle *box = manager->box_obstacles()[2];
    // The rows share one drag and differ in what happens between the last move and the release, or
    // in the board's answer. What is held and what is shown are listed apart because they can
    // differ: in one row the station's values change while the board's memory does not.
    const struct {
        const char *name;
        std::function<void(picking::PickEvent &up)> before_up;
        std::set<int> refused;
        // What the board holds and what the box shows afterwards (mm).
        std::vector<double> held;
        std::vector<double> shown;
    } cases[] = {
        {"released", [](picking::PickEvent &) {}, {}, {0, 0, 0, 120, 100, 100}, {0, 0, 0, 120, 100, 100}},
        {"grab cancelled", [](picking::PickEvent &up) { up.cancelled = true; }, {}, {0, 0, 0, 100, 100, 100},
         {0, 0, 0, 100, 100, 100}},
        {"write refused", [](picking::PickEvent &) {}, {BOX0 + 2}, {0, 0, 0, 100, 100, 100}, {0, 0, 0, 100, 100, 100}},
        {"box left edit", [&](picking::PickEvent &) { box->set_state(QStringLiteral("solid_edit")); }, {},
         {0, 0, 0, 100, 100, 100}, {0, 0, 0, 100, 100, 100}},
        {"view hidden", [&](picking::PickEvent &) { manager->hide_obstacles(); }, {}, {0, 0, 0, 100, 100, 100},
         {0, 0, 0, 100, 100, 100}},
        // Another station, or the arm itself, changed the box under the pointer: the arm's box shows.
        {"board's box changed",
         [&](picking::PickEvent &) { board.obstacles.box_obstacles[2] = FloatValues{0, 0, 0, 50, 50, 50}; }, {},
         {0, 0, 0, 100, 100, 100}, {0, 0, 0, 50, 50, 50}},
        // The arm's echo of a box it already held is no change: the drag goes on.
        {"board's box echoed",
         [&](picking::PickEvent &) { board.obstacles.box_obstacles[2] = FloatValues{0, 0, 0, 100, 100, 100}; }, {},
         {0, 0, 0, 120, 100, 100}, {0, 0, 0, 120, 100, 100}},
    };
    // Turns metres into millimetres rounded to a tenth, so the lists can be compared exactly: 0.12
    // becomes 1200 / 10 = 120. A missing point comes out as -1000 three times, which matches no
    // row.
    const auto shown = [&] {
        std::vector<double> out;
        for (const auto &p : {box->point1(), box->point2()})
            for (double v : p.value_or(Point{-1, -1, -1}))
                out.push_back(std::round(v * 1e4) / 10);
        return out;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        holds({{2, {0, 0, 0, 100, 100, 100}}}, {});
        connection.refused_packets = c.refused;
        // Put in edit directly, without a click, because the row before may have left the box in
        // another state.
        box->set_state(QStringLiteral("edit"));
        scene3d::PickableHandle *arrow = box->arrow_handle(3);
        picking::PickEvent e;
        e.ray_direction = QVector3D(0, 0, -1);
        e.ray_origin = QVector3D(0.1f, 0.05f, 1);
        arrow->on_touch_down(e);
        e.ray_origin = QVector3D(0.12f, 0.05f, 1);
        arrow->on_touch_move(e);
        // Without this a drag that never took hold would pass the rows that expect an unchanged
        // box.
        ASSERT_NEAR((*box->point2())[0], 0.12, 1e-6) << "the face does not follow the arrow";
        c.before_up(e);
        arrow->on_touch_up(e);
        // A write under way, refused or not, has ended by then.
        run_until([&] { return memory_of(connection, BOX0 + 2) == c.held && shown() == c.shown; }, 3s);
        EXPECT_EQ(memory_of(connection, BOX0 + 2), c.held);
        EXPECT_EQ(shown(), c.shown);
        // Picks the rows in which the drag was given up. The refused row also ends at 100 but did
        // send a write, so it is left out.
        if (c.held[3] == 100 && c.refused.empty())
            EXPECT_TRUE(connection.writes.empty());
        // The pointer going on moves nothing.
        e.ray_origin = QVector3D(0.14f, 0.05f, 1);
        arrow->on_touch_move(e);
        EXPECT_EQ(shown(), c.shown);
    }
}

// A cylinder's end-point gizmo let go cancelled puts the end point back and writes nothing; the
// radius arrow released writes the new radius.
TEST_F(ObstacleTest, ACylinderEndPointDragGivenUpLeavesItAndARadiusDragIsWritten)
{
    // An upright cylinder from the origin to z = 100 mm with a radius of 20 mm.
    holds({}, {{2, {0, 0, 0, 0, 0, 100, 20}}});
    CylinderObstacle *cyl = manager->cylinder_obstacles()[2];
    cyl->set_state(QStringLiteral("edit"));
    // Gizmo 1 belongs to point 2, and its handle 0 moves along x.
    scene3d::PickableHandle *x_arrow = cyl->end_gizmo(1)->handle(0, false);
    ASSERT_NE(x_arrow, nullptr);
    picking::PickEvent e;
    e.ray_direction = QVector3D(0, 0, -1);
    // The press need not be on the end point itself, since the travel is what counts: 0.03 to 0.08
    // moves point 2 from x = 0 to 0.05.
    e.ray_origin = QVector3D(0.03f, 0, 1);
    x_arrow->on_touch_down(e);
    e.ray_origin = QVector3D(0.08f, 0, 1);
    x_arrow->on_touch_move(e);
    ASSERT_NEAR((*cyl->point2())[0], 0.05, 1e-6);
    e.cancelled = true;
    x_arrow->on_touch_up(e);
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // let a stray write show up.
    run_for(300ms);
    EXPECT_TRUE(connection.writes.empty());
    EXPECT_NEAR((*cyl->point2())[0], 0, 1e-9);
    EXPECT_NEAR(cyl->end_gizmo(1)->position().x(), 0, 1e-6) << "the gizmo stays where it was let go";

    // The radius arrow hangs at the lower end, along the cylinder's x: dragged 10 mm out.
    scene3d::PickableHandle *radius = cyl->radius_handle();
    picking::PickEvent r;
    r.ray_direction = QVector3D(0, 0, -1);
    r.ray_origin = QVector3D(0.03f, 0.01f, 1);
    radius->on_touch_down(r);
    // Both rays keep y = 0.01, so the travel is 10 mm along x and the radius goes from 20 to 30.
    // The end points must come through the write unchanged.
    r.ray_origin = QVector3D(0.04f, 0.01f, 1);
    radius->on_touch_move(r);
    radius->on_touch_up(r);
    ASSERT_TRUE(run_until([&] { return memory_of(connection, CYL0 + 2).size() == 7 && memory_of(connection, CYL0 + 2)[6] > 20; }, 5s));
    EXPECT_NEAR(memory_of(connection, CYL0 + 2)[6], 30, 1e-3);
    EXPECT_NEAR(memory_of(connection, CYL0 + 2)[5], 100, 1e-3);
}

// The first flag after each start or resume is only a baseline, because the board may still be
// reporting an older collision. From the next one on, a flag brings out the obstacle and the
// marker, and a flag of zeros puts both back.
TEST_F(ObstacleTest, CollisionFlagsMarkTheSpotAndClearIt)
{
    holds({{2, {0, 0, 0, 100, 100, 100}}}, {});
    // With the global mode off, box 2 can only become visible through the detector.
    manager->set_global_mode(QStringLiteral("off"));
    // A local, so it is destroyed before the fixture's manager and board that it was given.
    CollisionDetector detector(nullptr, board, *manager, scene);
    const int FLAG = int(PacketID::KM_COLLISION_FLAG);
    const int COORDS = int(PacketID::KM_COLLISION_COORDS);
    EXPECT_TRUE(connection.heartbeat_frequencies(BOARD, FLAG).empty());
    detector.set_enabled(true);
    EXPECT_EQ(connection.heartbeat_frequencies(BOARD, FLAG), std::vector<double>{10.0});
    // The coordinates are merely stored on the board. The detector has to ask for them once a flag
    // arrives, while the flags themselves are delivered to it.
    connection.put(BOARD, COORDS, floats({100, -50, 25}));
    const auto flag = [&](std::initializer_list<int32_t> v) { connection.deliver(BOARD, FLAG, PacketValue::ints(v)); };
    BoxObstacle *box2 = manager->box_obstacles()[2];

    flag({3, 2, 165}); // latched before the start: ignored
    EXPECT_EQ(box2->state(), QStringLiteral("off"));
    EXPECT_FALSE(detector.marker_shown());
    flag({3, 2, 165});
    EXPECT_EQ(box2->state(), QStringLiteral("wireframe"));
    EXPECT_TRUE(box2->shown());
    // The obstacle's state changes with the flag itself, but the marker waits for the coordinates
    // to be answered, hence the loop.
    ASSERT_TRUE(run_until([&] { return detector.marker_shown(); }, 5s));
    EXPECT_EQ(detector.marker()->parentItem(), &attachment);
    const auto at = detector.marker()->pos();
    // The coordinates are in millimetres too: 100, -50 and 25 become 0.1, -0.05 and 0.025.
    EXPECT_NEAR(at[0], 0.1, 1e-6);
    EXPECT_NEAR(at[1], -0.05, 1e-6);
    EXPECT_NEAR(at[2], 0.025, 1e-6);
    flag({3, 2}); // malformed: nothing changes
    EXPECT_TRUE(detector.marker_shown());
    flag({0, 0, 0});
    EXPECT_EQ(box2->state(), QStringLiteral("off"));
    EXPECT_FALSE(detector.marker_shown());

    // No coordinates come back: no marker.
    connection.silent_packets = {COORDS};
    flag({3, 2, 165});
    run_for(100ms);
    EXPECT_FALSE(detector.marker_shown());
    connection.silent_packets.clear();

    // Pausing stops following the flag and puts the global mode back; resuming ignores the first
    // flag again.
    detector.set_paused(true);
    EXPECT_TRUE(connection.heartbeat_frequencies(BOARD, FLAG).empty());
    EXPECT_EQ(box2->state(), QStringLiteral("off"));
    detector.set_paused(false);
    flag({3, 2, 165});
    EXPECT_EQ(box2->state(), QStringLiteral("off"));
    detector.set_enabled(false);
    EXPECT_TRUE(connection.heartbeat_frequencies(BOARD, FLAG).empty());
}

// A set is eight lists, four of six values followed by four of seven, all finite. "NONE" is built
// in and can be neither replaced nor removed.
TEST(ObstacleConfigurationTest, NamesAndRefusals)
{
    qt_test_app();
    // Created before any manager, so that the sets are saved in a temporary folder and not among
    // the user's settings.
    TempHome home;
    const ObstacleConfigurationManager::Configuration good = {
        {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
        {1, 2, 3, 4, 5, 6, 7}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};
    auto short_box = good;
    short_box[0].pop_back();
    auto nan_cylinder = good;
    // The last value of the first seven-value list. The lengths are all right here, so this set is
    // refused for the value alone.
    nan_cylinder[4][6] = std::nan("");
    {
        // The inner scope ends this manager before the file is edited, so the second one can know
        // the sets from the file alone.
        ObstacleConfigurationManager manager;
        EXPECT_EQ(ObstacleConfigurationManager::instance, &manager);
        EXPECT_EQ(manager.get_obstacle_configuration_names(), QStringList{"NONE"});
        EXPECT_EQ(manager.get_obstacle_configuration_from_name("NONE")->size(), 8u);
        struct Case {
            QString name;
            ObstacleConfigurationManager::Configuration set;
            bool added;
        };
        const Case cases[] = {{"NONE", good, false}, {"cell A", good, true}, {"short", short_box, false},
                              {"nan", nan_cylinder, false}, {"cell B", good, true}};
        for (const Case &c : cases)
            EXPECT_EQ(manager.add_obstacle_configuration(c.name, c.set), c.added) << c.name.toStdString();
        // "NONE" comes first, then the accepted sets in the order they were added. The refused
        // ones leave no trace.
        EXPECT_EQ(manager.get_obstacle_configuration_names(), (QStringList{"NONE", "cell A", "cell B"}));
        EXPECT_FALSE(manager.remove_configuration("never saved"));
        EXPECT_FALSE(manager.remove_configuration("NONE"));
        EXPECT_TRUE(manager.remove_configuration("cell B"));
    }
    // Saved and read back; a hand-edited set that is malformed is refused.
    auto stored = *loadsave::get_settings_object(ObstacleConfigurationManager::OBSTACLE_CONFIGURATION_SAVE_FILE);
    // One list of three numbers where eight lists are expected. Asking for it gives the same empty
    // answer as an unknown name, and "cell A" beside it stays usable.
    stored["broken"] = loadsave::Json::array({{1, 2, 3}});
    loadsave::save_settings(stored, ObstacleConfigurationManager::OBSTACLE_CONFIGURATION_SAVE_FILE);
    ObstacleConfigurationManager again;
    EXPECT_EQ(again.get_obstacle_configuration_from_name("cell A"), good);
    EXPECT_EQ(again.get_obstacle_configuration_from_name("broken"), std::nullopt);
    EXPECT_EQ(again.get_obstacle_configuration_from_name("unknown"), std::nullopt);
}

TEST(ObstacleConfigurationTest, AFileThatIsNoObjectIsKeptAsideBeforeTheFirstSave)
{
    qt_test_app();
    TempHome home;
    // Readable as JSON, but a list at the top level where named sets need an object.
    loadsave::save_settings(loadsave::Json::array({1, 2}), ObstacleConfigurationManager::OBSTACLE_CONFIGURATION_SAVE_FILE);
    // Set up before the manager, because the file is loaded, and the complaint logged, in the
    // constructor.
    LogCapture logs(getLogger("obstacle_visualisation.obstacle_configuration_manager"));
    ObstacleConfigurationManager manager;
    EXPECT_TRUE(logs.contains("Unable to load obstacle configuration"));
    EXPECT_EQ(manager.get_obstacle_configuration_names(), QStringList{"NONE"});
    // The first save is what would overwrite the unusable file. Lists of zeros are accepted, as
    // they stand for empty slots.
    ASSERT_TRUE(manager.add_obstacle_configuration(
        "cell", {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0},
                 {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}}));
    // The old file must survive under a name beginning with "unreadable_"; rfind() from position 0
    // tests just that beginning.
    bool kept = false;
    for (const auto &e : std::filesystem::directory_iterator(home.settings_folder()))
        kept |= e.path().filename().string().rfind("unreadable_", 0) == 0;
    EXPECT_TRUE(kept);
    // The settings file itself has been replaced by a proper object, so the next start can load
    // it.
    EXPECT_TRUE(loadsave::get_settings_object(ObstacleConfigurationManager::OBSTACLE_CONFIGURATION_SAVE_FILE)->is_object());
}

} // namespace
