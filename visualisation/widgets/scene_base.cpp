#include "visualisation/widgets/scene_base.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QtQuick3D/private/qquick3dnode_p.h>

#include <stdexcept>

SceneBase::SceneBase(const VisContext &context, QQuickItem *host, QObject *parent) : QObject(parent)
{
    holder_ = context.make_item(QStringLiteral("SceneBase.qml"), host, {});
    node_ = holder_->property("scene_root").value<QQuick3DNode *>();
    if (!node_)
        throw std::runtime_error("SceneBase.qml has no scene_root node");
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
    // afterAnimating runs on the GUI thread once for every frame the window draws.
    if (window)
        frame_ = connect(window, &QQuickWindow::afterAnimating, this, &SceneBase::on_instruction_update);
}
