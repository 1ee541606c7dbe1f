/*
 * Stores an object's id as a dynamic property on its node and derives every model's pickable flag
 * from those marks. Setting a mark walks down the subtree to update the flags, while finding the
 * id of a hit walks up the parents, so the nearest mark wins.
 */
#include "visualisation/picking/pick_handler.h"

#include <QQuick3DObject>
#include <QVariant>
#include <QtQuick3D/private/qquick3dmodel_p.h>

namespace picking {
namespace {

void refresh_below(QQuick3DObject *object, bool marked_above)
{
    const bool marked = marked_above || own_pick_id(object) != NO_PICK_ID;
    if (auto *model = qobject_cast<QQuick3DModel *>(object))
        model->setPickable(marked);
    for (QQuick3DObject *child : object->childItems())
        refresh_below(child, marked);
}

} // namespace

void set_pick_id(QObject *node, int id)
{
    if (!node)
        return;
    if (id <= NO_PICK_ID || id > MAX_PICK_ID)
        id = NO_PICK_ID;
    // An invalid QVariant removes the dynamic property, so own_pick_id() reads the node as
    // unmarked again.
    node->setProperty(PICK_ID_PROPERTY, id == NO_PICK_ID ? QVariant() : QVariant(id));
    refresh_pickable(node);
}

int own_pick_id(const QObject *node)
{
    if (!node)
        return NO_PICK_ID;
    const QVariant id = node->property(PICK_ID_PROPERTY);
    return id.isValid() ? id.toInt() : NO_PICK_ID;
}

int pick_id_of(const QObject *model)
{
    for (auto *object = qobject_cast<const QQuick3DObject *>(model); object; object = object->parentItem()) {
        if (const int id = own_pick_id(object); id != NO_PICK_ID)
            return id;
    }
    return NO_PICK_ID;
}

void refresh_pickable(QObject *node)
{
    auto *object = qobject_cast<QQuick3DObject *>(node);
    if (!object)
        return;
    // Starting from the parent's state keeps a node pickable under a marked ancestor even after
    // its own mark is taken away.
    refresh_below(object, pick_id_of(object->parentItem()) != NO_PICK_ID);
}

} // namespace picking
