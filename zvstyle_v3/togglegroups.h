// Named toggle groups: at most one member of a group is down ("checked") at a time. Members are
// held weakly, so a destroyed widget simply drops out of its group.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class ZVToggleGroups : public QObject
{
    Q_OBJECT

public:
    static ZVToggleGroups &instance();

    // Makes member one of group name, leaving any group it was in; an empty name leaves them all.
    Q_INVOKABLE void join(const QString &name, QObject *member);
    Q_INVOKABLE void leave(QObject *member);
    // member went down: every other member of its group has its "checked" property cleared.
    Q_INVOKABLE void went_down(QObject *member);

    QList<QObject *> members(const QString &name) const;
    QString group_of(const QObject *member) const;

private:
    using QObject::QObject;
    QHash<QString, QList<QPointer<QObject>>> m_groups;
};
