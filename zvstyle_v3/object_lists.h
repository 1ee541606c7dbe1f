#pragma once
// Lists of items as the layouts read them: only the items still alive, as plain objects.
#include <QList>
#include <QObject>
#include <QPointer>

namespace zvstyle_v3 {

// The items of the list that have not been destroyed, in order.
template <typename T>
QList<T *> live(const QList<QPointer<T>> &list)
{
    QList<T *> out;
    for (const QPointer<T> &item : list) {
        if (item)
            out.append(item);
    }
    return out;
}

template <typename T>
QList<QObject *> as_objects(const QList<T *> &list)
{
    QList<QObject *> out;
    for (T *item : list)
        out.append(item);
    return out;
}

} // namespace zvstyle_v3
