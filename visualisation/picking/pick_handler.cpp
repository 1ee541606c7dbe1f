#include "visualisation/picking/pick_handler.h"

#include <QQuick3DObject>
#include <QVariant>

namespace picking {
namespace {

void make_pickable(QQuick3DObject *object, bool marked_root)
{
    // A model below the marked node that carries its own id keeps it, with its own pickability.
    if (!marked_root && object->property(PICK_ID_PROPERTY).isValid())
        return;
    if (object->metaObject()->indexOfProperty("pickable") >= 0)
        object->setProperty("pickable", true);
    for (QQuick3DObject *child : object->childItems())
        make_pickable(child, false);
}

} // namespace

void set_pick_id(QObject *node, int id)
{
    if (!node)
        return;
    node->setProperty(PICK_ID_PROPERTY, id);
    if (auto *object = qobject_cast<QQuick3DObject *>(node))
        make_pickable(object, true);
}

int pick_id_of(const QObject *model)
{
    for (auto *object = qobject_cast<const QQuick3DObject *>(model); object; object = object->parentItem()) {
        const QVariant id = object->property(PICK_ID_PROPERTY);
        if (id.isValid())
            return id.toInt();
    }
    return NO_PICK_ID;
}

} // namespace picking
