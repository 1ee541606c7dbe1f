#pragma once
// The root of the scene that every viewport shows (each viewport's View3D imports it).
// on_instruction_update fires once for every frame of the window that draws the shared scene
// anew: a frame in which something of the scene changed. A frame drawn for anything else (a panel
// of the main frame, one viewport's camera) and a still scene fire nothing, so a listener never
// keeps the window drawing.
#include "visualisation/widgets/vis_context.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <QtQuick3D/private/qquick3dnode_p.h>

class QQuickItem;
class QQuickWindow;

class SceneBase : public QObject {
    Q_OBJECT
public:
    // The scene's holder is built under `host` (the view layout manager), which must outlive
    // every viewport.
    SceneBase(const VisContext &context, QQuickItem *host, QObject *parent = nullptr);
    ~SceneBase() override;

    QQuick3DNode *node() const { return node_; }
    // Puts `child` into the shared scene.
    void add(QQuick3DNode *child);

signals:
    void on_instruction_update();

private:
    void watch(QQuickWindow *window);
    void frame();

    QPointer<QQuickItem> holder_;
    QPointer<QQuick3DNode> node_;
    QMetaObject::Connection frame_;
    // Something of the shared scene changed since the last frame; without a scene manager to
    // tell, every frame counts as one that changed it.
    bool changed_ = true;
    bool tracks_changes_ = false;
};
