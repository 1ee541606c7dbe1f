#pragma once
// A real window under Xvfb with the 3D view's shared scene, its object library, the main view and
// as many viewports as a test places, and a cube standing on the ground at the origin. Quick 3D
// draws only with a real GL (Mesa's software one under Xvfb), never on the offscreen platform.
#include "gui_test_app.h"

#include "visualisation/picking/object_library.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/widgets/scene_base.h"
#include "visualisation/widgets/vis_viewport_widget.h"
#include "visualisation/widgets/vis_widget.h"
#include "testing/qmltesting.h"

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QPointer>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQuick3D/private/qquick3dnode_p.h>
#include <QtQuick3D/private/qquick3dviewport_p.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

// The cube's colour and size (metres); it stands on the grid with its centre 0.1 m up.
inline const QColor TEST_MODEL_COLOUR(224, 77, 48);
inline constexpr double TEST_MODEL_SIZE = 0.2;

// Builds a small QML object (a node or model) with the given engine; null on error.
inline QObject *make_qml_object(QQmlEngine &engine, const QByteArray &qml)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl());
    QObject *made = component.create();
    if (!made)
        ADD_FAILURE() << component.errorString().toStdString();
    return made;
}

struct VisSceneFixture : GuiAppFirst {
    std::unique_ptr<QQmlEngine> engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    VisContext context{engine.get(), QDir::currentPath()};
    ObjectLibrary library;
    std::unique_ptr<SceneBase> scene_base;
    VisWidget *main_view = nullptr;
    QPointer<QQuick3DNode> model;

    VisSceneFixture()
    {
        window.resize(1000, 700);
        window.setColor(Qt::black);
        scene_base = std::make_unique<SceneBase>(context, window.contentItem());
        main_view = new VisWidget(context, scene_base.get(), &library, window.contentItem());
        main_view->setVisible(false);
        model = qobject_cast<QQuick3DNode *>(make_qml_object(*engine, QByteArray(
            "import QtQuick3D\n"
            "Model { objectName: \"test_model\"; source: \"#Cube\"; position: Qt.vector3d(0, 0, 0.1);"
            " scale: Qt.vector3d(0.002, 0.002, 0.002);"
            " materials: DefaultMaterial { lighting: DefaultMaterial.NoLighting; diffuseColor: \"")
            + TEST_MODEL_COLOUR.name().toLatin1() + "\" } }\n"));
        if (model) {
            model->setParent(main_view);
            model->setParentItem(main_view->base());
        }
    }
    ~VisSceneFixture()
    {
        window.hide();
        // The viewports go before the scene they import.
        for (QQuickItem *item : window.contentItem()->childItems())
            if (qobject_cast<ViewportWidget *>(item))
                delete item;
        scene_base.reset();
    }

    ViewportWidget *add_viewport(const QString &name, QRectF where)
    {
        auto *view = new ViewportWidget(context, scene_base.get(), &library, name, QStringLiteral("Default"), window.contentItem());
        view->setPosition(where.topLeft());
        view->setSize(where.size());
        return view;
    }

    // Shows the window and waits until a frame of the scene as it is now has been drawn (picking
    // reads what was drawn). With the threaded render loop the first swap after the call can be a
    // frame handed over before it, with nodes where they were then: only a frame synchronised
    // after the call counts.
    bool draw()
    {
        window.show();
        struct Seen {
            std::atomic<bool> synced{false};
            std::atomic<bool> drawn{false};
        };
        auto seen = std::make_shared<Seen>();
        const auto synced = QObject::connect(
            &window, &QQuickWindow::afterSynchronizing, &window, [seen] { seen->synced = true; }, Qt::DirectConnection);
        const auto swapped = QObject::connect(
            &window, &QQuickWindow::frameSwapped, &window,
            [seen] {
                if (seen->synced)
                    seen->drawn = true;
            },
            Qt::DirectConnection);
        window.update();
        const bool drawn = QTest::qWaitFor([&] { return seen->drawn.load(); }, 10000);
        QObject::disconnect(synced);
        QObject::disconnect(swapped);
        return drawn;
    }

    // Where a point of `node`'s own frame is seen in `view`, in window coordinates.
    static QPointF seen_in(ViewportWidget *view, const QQuick3DNode &node, QVector3D local)
    {
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(node.mapPositionToScene(local));
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    }
    // The window pixel nearest `aim` on which `view`'s picker finds `id` (a shaft is a few pixels
    // wide).
    static std::optional<QPoint> pixel_of(ViewportWidget *view, int id, QPointF aim)
    {
        SelectionWidget *picker = view->selection_widget();
        for (int r = 0; r <= 4; ++r)
            for (int dx = -r; dx <= r; ++dx)
                for (int dy = -r; dy <= r; ++dy) {
                    const QPoint p = aim.toPoint() + QPoint(dx, dy);
                    if (picker->pick(picker->mapFromScene(p)).id == id)
                        return p;
                }
        return std::nullopt;
    }

    // Where the model's centre is seen in `view`, in window coordinates.
    QPointF model_centre_in(ViewportWidget *view) const
    {
        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(model->scenePosition());
        return renderer->mapToScene(QPointF(at.x(), at.y()));
    }
};
