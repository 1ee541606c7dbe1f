/*
 * Reparents items for run-time insertion and removal, turning a position counted from the end into
 * a place in the parent's child order.
 */
#include "zvstyle_v3/widgettree.h"

#include <QQuickItem>

namespace zvstyle_v3 {

void add_widget(QQuickItem *parent, QQuickItem *child, int index)
{
    if (!parent || !child || child == parent)
        return;
    child->setParentItem(parent);
    if (index <= 0)
        return;
    const QList<QQuickItem *> siblings = parent->childItems();  // child is last
    const qsizetype last = siblings.size() - 1;
    // With five children last is 4, so index 1 gives 3; larger indexes stop at the front.
    const qsizetype target = last - index < 0 ? 0 : last - index;
    if (target < last)
        child->stackBefore(siblings.at(target));
}

void remove_widget(QQuickItem *child)
{
    if (child)
        child->setParentItem(nullptr);
}

}  // namespace zvstyle_v3
