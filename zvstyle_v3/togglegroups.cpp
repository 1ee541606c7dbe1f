/*
 * Keeps one process-wide table from group name to weakly held members. Joining first takes the
 * member out of any group it was in, so it belongs to one at most, and a member that goes down is
 * looked up there to release the others.
 */
#include "zvstyle_v3/togglegroups.h"

#include "zvstyle_v3/object_lists.h"

ZVToggleGroups &ZVToggleGroups::instance()
{
    static ZVToggleGroups groups;
    return groups;
}

void ZVToggleGroups::join(const QString &name, QObject *member)
{
    if (!member)
        return;
    leave(member);
    if (!name.isEmpty())
        m_groups[name].append(member);
}

void ZVToggleGroups::leave(QObject *member)
{
    for (auto it = m_groups.begin(); it != m_groups.end();) {
        // Entries of destroyed objects are cleared on the same pass, in every group.
        it->removeIf([member](const QPointer<QObject> &p) { return p.isNull() || p == member; });
        // Erasing returns the next position, so the loop steps on by itself only when the group
        // stays.
        it = it->isEmpty() ? m_groups.erase(it) : std::next(it);
    }
}

QString ZVToggleGroups::group_of(const QObject *member) const
{
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it) {
        for (const QPointer<QObject> &p : it.value()) {
            if (p == member)
                return it.key();
        }
    }
    return {};
}

QList<QObject *> ZVToggleGroups::members(const QString &name) const
{
    return zvstyle_v3::live(m_groups.value(name));
}

void ZVToggleGroups::went_down(QObject *member)
{
    const QString name = group_of(member);
    if (name.isEmpty())
        return;
    // Releasing a member may run code that changes the groups: work on a copy.
    for (QObject *other : members(name)) {
        if (other != member && other->property("checked").toBool())
            other->setProperty("checked", false);
    }
}
