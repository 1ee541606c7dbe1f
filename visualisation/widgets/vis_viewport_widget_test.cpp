// Picking through real viewports under Xvfb: the model at the centre of the scene is picked by the
// one handler registered for its id, in whichever viewport it is pressed; the pointer passing over
// it turns the hover on and off; a press on nothing turns that viewport's camera only.
#include "vis_scene_fixture.h"

#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/scene3d/moveable_axis.h"
#include "visualisation/widgets/home_button.h"

#include <QTest>

#include <vector>

namespace {

// Records what the picker told it, in order.
struct RecordingHandler : picking::PickHandler {
    std::vector<std::string> calls;
    std::vector<picking::PickEvent> events;
    void on_touch_down(const picking::PickEvent &e) override { record("down", e); }
    void on_touch_move(const picking::PickEvent &e) override { record("move", e); }
    void on_touch_up(const picking::PickEvent &e) override { record(e.cancelled ? "cancelled" : "up", e); }
    void on_hover_on(const picking::PickEvent &e) override { record("hover_on", e); }
    void on_hover_off() override { calls.push_back("hover_off"); }
    // The calls without the hover ones (the pointer passes over the model on its way to a press).
    std::vector<std::string> touches() const
    {
        std::vector<std::string> out;
        for (const auto &c : calls)
            if (c.rfind("hover", 0) != 0)
                out.push_back(c);
        return out;
    }
    std::vector<picking::PickEvent> touch_events() const
    {
        std::vector<picking::PickEvent> out;
        for (size_t i = 0, e = 0; i < calls.size(); ++i) {
            if (calls[i] == "hover_off")
                continue;
            if (calls[i] != "hover_on")
                out.push_back(events[e]);
            ++e;
        }
        return out;
    }
    void record(const char *what, const picking::PickEvent &e)
    {
        calls.push_back(what);
        events.push_back(e);
    }
};

using Calls = std::vector<std::string>;

class ViewportPicking : public VisSceneFixture, public ::testing::Test {
protected:
    RecordingHandler handler;
    RecordingHandler other;
    ViewportWidget *view_1 = nullptr;
    ViewportWidget *view_4 = nullptr;
    int id = 0;

    void SetUp() override
    {
        ASSERT_TRUE(model);
        view_1 = add_viewport(QStringLiteral("view_1"), QRectF(0, 0, 500, 350));
        view_4 = add_viewport(QStringLiteral("view_4"), QRectF(500, 350, 500, 350));
        // view_4 looks from behind and higher up: another camera on the same scene.
        view_4->orbit()->set_smooth(false);
        view_4->orbit()->view_perspective(QVector3D(-1, 0.3, 0.8));
        // Objects take their ids and register through the main view's picker.
        SelectionWidget *picker = main_view->selection_widget();
        picker->get_available_id(); // someone else's id, registered for another object
        id = picker->get_available_id();
        picking::set_pick_id(model, id);
        picker->register_handler(id, &handler);
        picker->register_handler(1, &other);
        ASSERT_TRUE(draw());
    }

    void click(QPointF at)
    {
        QTest::mousePress(&window, Qt::LeftButton, {}, at.toPoint());
        QTest::mouseRelease(&window, Qt::LeftButton, {}, at.toPoint());
    }
};

TEST_F(ViewportPicking, CentredModelIsPickedByItsOneHandlerInViewports1And4)
{
    for (ViewportWidget *view : {view_1, view_4}) {
        SCOPED_TRACE(view->name().toStdString());
        handler.calls.clear();
        handler.events.clear();
        const QPointF centre = model_centre_in(view);
        ASSERT_TRUE(QRectF(view->position(), view->size()).contains(centre));
        const OrbitControl::View camera = view->orbit()->goal();
        click(centre);
        EXPECT_EQ(handler.touches(), (Calls{"down", "up"}));
        const std::vector<picking::PickEvent> events = handler.touch_events();
        ASSERT_FALSE(events.empty());
        const picking::PickEvent &down = events.front();
        EXPECT_EQ(down.id, id);
        EXPECT_EQ(down.hit_object, model.data());
        EXPECT_EQ(down.renderer, view->renderer());
        ASSERT_TRUE(down.hit_position.has_value());
        // The ray runs from the camera through the point that was hit.
        const QVector3D to_hit = (*down.hit_position - down.ray_origin).normalized();
        EXPECT_GT(QVector3D::dotProduct(to_hit, down.ray_direction), 0.9999f);
        EXPECT_LT((*down.hit_position - model->scenePosition()).length(), float(TEST_MODEL_SIZE));
        // A press on an object leaves the camera where it was.
        EXPECT_EQ(view->orbit()->goal(), camera);
    }
    EXPECT_TRUE(other.calls.empty());
}

TEST_F(ViewportPicking, DragFollowsTheGrabbedObjectUntilReleaseWhereverThePointerGoes)
{
    const QPointF centre = model_centre_in(view_1);
    QTest::mousePress(&window, Qt::LeftButton, {}, centre.toPoint());
    QTest::mouseMove(&window, QPoint(20, 20));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(handler.touches(), (Calls{"down", "move", "up"}));
    // Off the model the handler still gets the ray it needs to follow the pointer.
    const picking::PickEvent moved = handler.touch_events()[1];
    EXPECT_EQ(moved.id, id);
    EXPECT_FALSE(moved.hit_position.has_value());
    EXPECT_GT(moved.ray_direction.length(), 0.99f);
}

TEST_F(ViewportPicking, PressOnNothingTurnsOnlyThatViewportsCamera)
{
    view_1->orbit()->set_smooth(false);
    const OrbitControl::View before_1 = view_1->orbit()->goal(), before_4 = view_4->orbit()->goal();
    QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(40, 300));
    QTest::mouseMove(&window, QPoint(140, 300));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(140, 300));
    EXPECT_TRUE(handler.touches().empty());
    EXPECT_NE(view_1->orbit()->goal(), before_1);
    EXPECT_EQ(view_4->orbit()->goal(), before_4);
}

TEST_F(ViewportPicking, HoverTurnsOnOnceAndOffWhenThePointerLeaves)
{
    const QPointF centre = model_centre_in(view_4);
    QTest::mouseMove(&window, QPoint(990, 690));
    QTest::mouseMove(&window, centre.toPoint());
    QTest::mouseMove(&window, (centre + QPointF(1, 1)).toPoint());
    EXPECT_EQ(handler.calls, (Calls{"hover_on"}));
    EXPECT_EQ(view_4->selection_widget()->hovered_id(), id);
    QTest::mouseMove(&window, QPoint(990, 690));
    EXPECT_EQ(handler.calls, (Calls{"hover_on", "hover_off"}));
    EXPECT_EQ(view_4->selection_widget()->hovered_id(), picking::NO_PICK_ID);
}

TEST_F(ViewportPicking, CancelledGrabReachesTheHandlerAsTouchUp)
{
    QTest::mousePress(&window, Qt::LeftButton, {}, model_centre_in(view_1).toPoint());
    ASSERT_EQ(view_1->selection_widget()->grabbed_id(), id);
    // The toolkit takes the grab away (focus lost, a popup, a cancelled touch).
    view_1->selection_widget()->ungrabMouse();
    EXPECT_EQ(handler.touches(), (Calls{"down", "cancelled"}));
    EXPECT_EQ(view_1->selection_widget()->grabbed_id(), picking::NO_PICK_ID);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, model_centre_in(view_1).toPoint());
    EXPECT_EQ(handler.touches(), (Calls{"down", "cancelled"}));
}

TEST_F(ViewportPicking, UnregisteredObjectHearsNothingMore)
{
    QTest::mousePress(&window, Qt::LeftButton, {}, model_centre_in(view_1).toPoint());
    main_view->selection_widget()->unregister(id);
    QTest::mouseMove(&window, QPoint(30, 30));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(handler.touches(), (Calls{"down"}));
    EXPECT_EQ(view_1->selection_widget()->grabbed_id(), picking::NO_PICK_ID);
    // Its id is free again, and a click on the model is now a camera drag.
    EXPECT_EQ(main_view->selection_widget()->get_available_id(), id);
    click(model_centre_in(view_1));
    EXPECT_EQ(handler.touches(), (Calls{"down"}));
}

TEST_F(ViewportPicking, HomeButtonShowsTheViewTypeAndReturnsTheCameraHome)
{
    view_1->orbit()->set_smooth(false);
    view_1->set_current_view_type(QStringLiteral("Top"));
    EXPECT_EQ(view_1->home_button()->viewport_type(), QStringLiteral("Top"));
    view_1->set_current_view_type(QString());
    EXPECT_EQ(view_1->home_button()->viewport_type(), QStringLiteral("Top"));
    const OrbitControl::View home = view_1->orbit()->goal();
    view_1->orbit()->zoom(3);
    view_1->home_button()->press();
    EXPECT_EQ(view_1->orbit()->goal(), home);
}

TEST_F(ViewportPicking, CameraAspectFollowsTheViewportSize)
{
    EXPECT_NEAR(view_1->camera_aspect(), 500.0 / 350.0, 1e-9);
    view_1->setSize(QSizeF(300, 600));
    EXPECT_NEAR(view_1->camera_aspect(), 0.5, 1e-9);
}

TEST_F(ViewportPicking, ASharedSceneChangeIsDrawnOnceByEveryViewportOnScreen)
{
    QSignalSpy shared(scene_base.get(), &SceneBase::on_instruction_update);
    QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
    const int frames_1 = view_1->scene_frames(), frames_4 = view_4->scene_frames();
    auto next_frame = [&] {
        swapped.clear();
        return swapped.wait(10000);
    };

    // A frame of the window alone (nothing of the scene changed) draws the scene anew nowhere.
    window.update();
    ASSERT_TRUE(next_frame());
    EXPECT_EQ(shared.count(), 0);
    EXPECT_EQ(view_1->scene_frames(), frames_1);

    // The model moves: one frame draws it in both viewports, where it now stands.
    model->setPosition(QVector3D(0.3f, 0.2f, 0.1f));
    ASSERT_TRUE(next_frame());
    EXPECT_EQ(shared.count(), 1);
    EXPECT_EQ(view_1->scene_frames(), frames_1 + 1);
    EXPECT_EQ(view_4->scene_frames(), frames_4 + 1);
    for (ViewportWidget *view : {view_1, view_4}) {
        SelectionWidget *picker = view->selection_widget();
        EXPECT_EQ(picker->pick(picker->mapFromScene(model_centre_in(view))).id, id) << view->name().toStdString();
    }

    // A viewport taken off the screen draws nothing more; the other goes on.
    view_4->setVisible(false);
    model->setPosition(QVector3D(0, 0, 0.1f));
    ASSERT_TRUE(next_frame());
    EXPECT_EQ(view_1->scene_frames(), frames_1 + 2);
    EXPECT_EQ(view_4->scene_frames(), frames_4 + 1);
}

// A gizmo of the scene layer takes its ids from the view's library and is dragged through a
// viewport's picker like any registered object: no other registry stands between them.
class GizmoPicking : public VisSceneFixture, public ::testing::Test {
protected:
    ViewportWidget *view_1 = nullptr;
    std::unique_ptr<scene3d::MoveableAxis> gizmo;
    std::vector<std::string> record;

    void SetUp() override
    {
        view_1 = add_viewport(QStringLiteral("view_1"), QRectF(0, 0, 1000, 700));
        view_1->orbit()->set_smooth(false);
        view_1->orbit()->view_perspective(QVector3D(0.3f, -1, 0.8f));
        gizmo = std::make_unique<scene3d::MoveableAxis>(main_view->selection_widget()->library(), nullptr, false, false, 0.4);
        gizmo->setParentItem(main_view->base());
        gizmo->set_position(0.25, 0.25, 0.05);
        gizmo->set_touch_callback([this] { record.push_back("touch"); });
        gizmo->set_release_callback([this] { record.push_back("release"); });
        ASSERT_TRUE(draw());
    }

    // Where a point of the gizmo's own frame is seen in the window.
    QPointF seen(QVector3D local) const
    {
        auto *renderer = qobject_cast<QQuick3DViewport *>(view_1->renderer());
        const QVector3D at = renderer->mapFrom3DScene(gizmo->mapPositionToScene(local));
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    }
};

TEST_F(GizmoPicking, TheViewsPickerDragsTheGizmoAlongItsAxis)
{
    const int x_id = gizmo->handle(0, false)->color_id();
    EXPECT_EQ(library.handler(x_id), gizmo->handle(0, false));
    const QPointF on_shaft = seen({0.12f, 0, 0});
    const QPointF further = seen({0.27f, 0, 0});
    ASSERT_EQ(view_1->selection_widget()->pick(view_1->selection_widget()->mapFromScene(on_shaft)).id, x_id);

    QTest::mouseMove(&window, on_shaft.toPoint());
    EXPECT_TRUE(gizmo->handle(0, false)->hovered());
    QTest::mousePress(&window, Qt::LeftButton, {}, on_shaft.toPoint());
    EXPECT_TRUE(gizmo->grabbed());
    QTest::mouseMove(&window, further.toPoint());
    QTest::mouseRelease(&window, Qt::LeftButton, {}, further.toPoint());
    EXPECT_FALSE(gizmo->grabbed());
    EXPECT_EQ(record, (std::vector<std::string>{"touch", "release"}));
    // It moved along its x only, by what the pointer travelled along the axis (a pixel's worth).
    EXPECT_NEAR(gizmo->pos()[0], 0.25 + 0.15, 0.01);
    EXPECT_NEAR(gizmo->pos()[1], 0.25, 1e-5);
    EXPECT_NEAR(gizmo->pos()[2], 0.05, 1e-5);

    // Its ids go back with it.
    gizmo.reset();
    EXPECT_EQ(library.size(), 0u);
    EXPECT_EQ(library.get_available_id(), 1);
}

} // namespace
