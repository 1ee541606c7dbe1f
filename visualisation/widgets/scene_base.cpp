#include "visualisation/widgets/scene_base.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuick3D/private/qquick3dnode_p.h>
#include <QtQuick3D/private/qquick3dobject_p.h>
#include <QtQuick3D/private/qquick3dscenemanager_p.h>

#include <stdexcept>

SceneBase::SceneBase(const VisContext &context, QQuickItem *host, QObject *parent) : QObject(parent)
{
    holder_ = context.make_item(QStringLiteral("SceneBase.qml"), host, {});
    node_ = holder_->property("scene_root").value<QQuick3DNode *>();
    if (!node_)
        throw std::runtime_error("SceneBase.qml has no scene_root node");
    // Every change of a node of the shared scene goes through its scene manager, which is also
    // what has each viewport importing the scene draw it again.
    if (QQuick3DSceneManager *manager = QQuick3DObjectPrivate::get(node_.data())->sceneManager) {
        tracks_changes_ = true;
        connect(manager, &QQuick3DSceneManager::needsUpdate, this, [this] { changed_ = true; });
    }
    connect(holder_, &QQuickItem::windowChanged, this, &SceneBase::watch);
    watch(holder_->window());
}

SceneBase::~SceneBase()
{
    disconnect(frame_);
}

void SceneBase::add(QQuick3DNode *child)
{
    if (child && node_)
        child->setParentItem(node_);
}

void SceneBase::watch(QQuickWindow *window)
{
    disconnect(frame_);
    // afterAnimating runs on the GUI thread once for every frame the window draws, before the
    // frame takes the scene's state: what a listener does there is drawn in the same frame.
    if (window)
        frame_ = connect(window, &QQuickWindow::afterAnimating, this, &SceneBase::frame);
}

void SceneBase::frame()
{
    if (tracks_changes_ && !changed_)
        return;
    changed_ = false;
    emit on_instruction_update();
}
