#pragma once
// The arm control panel's layout beside a viewport of the 3D view, in one real window under Xvfb,
// and what the operator does there with the pointer: ticks a mode check or chooses a spinner entry
// on the panel, and presses, drags and lets go of what the viewport's own picker finds on an arm's
// model (a joint arrow, a frame gizmo's arrow, the model itself).
#include "hudpanels/modules/control_panel.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/scene3d/moveable_axis.h"

#include "vis_scene_fixture.h"

#include <QDir>
#include <QQmlComponent>
#include <QTest>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

class ControlPanelScreen {
public:
    // The window grows to hold the panel on the left and the viewport on the right.
    explicit ControlPanelScreen(VisSceneFixture &scene) : scene_(scene)
    {
        scene_.window.resize(1400, 800);
        view = scene_.add_viewport(QStringLiteral("view_1"), QRectF(420, 0, 980, 800));
        view->orbit()->set_smooth(false);
        // The fixture's cube would stand in the arm's base.
        if (scene_.model)
            scene_.model->setVisible(false);
    }
    ~ControlPanelScreen() { layout.reset(); }

    // The panel's layout file, loaded as the program loads it, on the left of the window.
    void load_layout(HUD3DArmControlPanel &panel)
    {
        QQmlComponent component(scene_.engine.get(),
                                QUrl::fromLocalFile(QDir::current().absoluteFilePath(HUD3DArmControlPanel::LAYOUT)));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        layout.reset(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(&panel)}}));
        auto *item = qobject_cast<QQuickItem *>(layout.get());
        ASSERT_TRUE(item);
        item->setParentItem(scene_.window.contentItem());
        item->setPosition({10, 10});
        item->setZ(5);
    }
    QQuickItem *item_named(const QString &name) const
    {
        return layout ? qobject_cast<QQuickItem *>(layout.get())->findChild<QQuickItem *>(name) : nullptr;
    }
    // A click in the middle of an item, as the operator gives it.
    void click(QQuickItem &item)
    {
        ASSERT_TRUE(scene_.draw());
        const QPoint at = item.mapToScene(QPointF(item.width() / 2, item.height() / 2)).toPoint();
        QTest::mouseClick(&scene_.window, Qt::LeftButton, {}, at);
    }
    // A click on the check box of a mode check of the panel.
    void tick(const QString &name)
    {
        QQuickItem *check = item_named(name);
        ASSERT_TRUE(check) << name.toStdString();
        auto *box = qobject_cast<QQuickItem *>(qvariant_cast<QObject *>(check->property("checkbox")));
        ASSERT_TRUE(box) << name.toStdString();
        ASSERT_NO_FATAL_FAILURE(click(*box));
    }
    // Opens the panel's kinematics spinner and clicks its entry `text`.
    void choose_kinematics(const QString &text)
    {
        QQuickItem *spinner = item_named(QStringLiteral("kinematics_spinner"));
        ASSERT_TRUE(spinner);
        QObject *popup = qvariant_cast<QObject *>(spinner->property("popup"));
        ASSERT_TRUE(popup);
        ASSERT_NO_FATAL_FAILURE(click(*spinner));
        QQuickItem *entry = nullptr;
        for (int frame = 0; frame < 30 && !entry; ++frame) {
            ASSERT_TRUE(scene_.draw());
            if (!popup->property("opened").toBool())
                continue;
            auto *list = qobject_cast<QQuickItem *>(qvariant_cast<QObject *>(popup->property("contentItem")));
            if (!list)
                continue;
            entry = item_showing(*list, text);
        }
        ASSERT_TRUE(entry) << "the spinner shows no entry " << text.toStdString();
        ASSERT_NO_FATAL_FAILURE(click(*entry));
    }

    // The visible item under `item` (in the item tree, as a list's delegates hang) whose model
    // entry is `text`.
    static QQuickItem *item_showing(QQuickItem &item, const QString &text)
    {
        for (QQuickItem *child : item.childItems()) {
            if (child->isVisible() && child->property("modelData").toString() == text)
                return child;
            if (QQuickItem *found = item_showing(*child, text))
                return found;
        }
        return nullptr;
    }
    // Where a point of `node`'s own frame is seen in the viewport, in window coordinates.
    QPointF seen(const QQuick3DNode &node, QVector3D local = {}) const { return VisSceneFixture::seen_in(view, node, local); }
    // The camera `distance` metres from `node` (its target given in the view base's frame).
    void look_at(const QQuick3DNode &node, double distance = 0.7)
    {
        const QVector3D target = scene_.main_view->base()->mapPositionFromScene(node.scenePosition());
        view->orbit()->set_view({distance, -0.6, 0.35, target});
        // The camera moves with the next frame drawn; where things are seen follows it.
        scene_.draw();
    }
    // The window pixel nearest `aim` on which the viewport's picker finds `id`, drawing a few
    // frames first (an object hung in is picked a frame or two after it is drawn).
    std::optional<QPoint> pixel_of(int id, QPointF aim, int reach = 40)
    {
        SelectionWidget *picker = view->selection_widget();
        for (int frame = 0; frame < 30; ++frame) {
            if (!scene_.draw())
                return std::nullopt;
            for (int r = 0; r <= reach; r += 2)
                for (int dx = -r; dx <= r; dx += 2)
                    for (int dy = -r; dy <= r; dy += 2) {
                        if (std::max(std::abs(dx), std::abs(dy)) != r)
                            continue;
                        const QPoint p = aim.toPoint() + QPoint(dx, dy);
                        if (picker->pick(picker->mapFromScene(p)).id == id)
                            return p;
                    }
        }
        return std::nullopt;
    }

    // The first half of a joint's arrows on the model, the camera turned to it, and the pixel where
    // the viewport picks it; nothing when the joint shows no arrows or none is picked.
    std::optional<QPoint> joint_arrow(VisArm &model, const QString &joint_name)
    {
        JointController *joint = model.arm_controller() ? model.arm_controller()->joint_controller(joint_name) : nullptr;
        if (!joint || !joint->arrows())
            return std::nullopt;
        scene3d::Object3D *half = joint->arrows()->half(0);
        look_at(*half);
        return pixel_of(picking::pick_id_of(half), seen(*half));
    }
    // Where the viewport picks the y arrow of a frame gizmo, the camera turned to it, and the
    // pixel 4 cm further along the arrow (a drag along y); nothing when it is not picked.
    std::optional<std::pair<QPoint, QPoint>> gizmo_y(scene3d::MoveableAxis &gizmo)
    {
        view->orbit()->set_view({0.6, -0.5, 0.3, scene_.main_view->base()->mapPositionFromScene(gizmo.scenePosition())});
        scene_.draw();
        const QPointF aim = seen(gizmo, {0, 0.045f, 0});
        const auto on_shaft = pixel_of(gizmo.handle(1, false)->color_id(), aim, 6);
        if (!on_shaft)
            return std::nullopt;
        return std::pair{*on_shaft, *on_shaft + (seen(gizmo, {0, 0.085f, 0}) - aim).toPoint()};
    }

    void press(QPoint at)
    {
        QTest::mouseMove(&scene_.window, at);
        QTest::mousePress(&scene_.window, Qt::LeftButton, {}, at);
    }
    void move(QPoint to) { QTest::mouseMove(&scene_.window, to); }
    void release(QPoint at) { QTest::mouseRelease(&scene_.window, Qt::LeftButton, {}, at); }
    void shoot(const QString &picture)
    {
        scene_.draw();
        scene_.window.grabWindow().save(test_artifact(picture));
    }

    ViewportWidget *view = nullptr;
    std::unique_ptr<QObject> layout;

private:
    VisSceneFixture &scene_;
};
