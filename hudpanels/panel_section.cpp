/*
 * Keeps an ordered list of panels, wrapping each controller in an entry that the section owns, and
 * signals each change. The controllers are not owned: one that is destroyed elsewhere drops out by
 * itself. Operator panels are also told when they are shown or removed.
 */
#include "hudpanels/panel_section.h"

#include "hudpanels/modules/panel_base/operator_panel.h"

#include <algorithm>

PanelSection::PanelSection(QString name, QObject *parent) : QObject(parent), name_(std::move(name)) {}

int PanelSection::index_of(const QObject *controller) const
{
    for (int i = 0; i < entries_.size(); ++i)
        if (entries_[i]->controller() == controller)
            return i;
    return -1;
}

bool PanelSection::contains(const QObject *controller) const { return controller && index_of(controller) >= 0; }

void PanelSection::insert(int index, QObject *controller, const QString &layout)
{
    if (!controller)
        return;
    PanelSectionEntry *entry = nullptr;
    // A controller already in the list is moved and keeps its old layout. The index then counts
    // the list without it: inserting A at 2 in A, B, C gives B, C, A.
    if (const int at = index_of(controller); at >= 0)
        entry = entries_.takeAt(at);
    else {
        entry = new PanelSectionEntry(controller, layout, this);
        // set_shown() is left out here, because by the time destroyed() is emitted only the
        // QObject part of the controller remains.
        connect(controller, &QObject::destroyed, this, [this, entry] {
            if (entries_.removeOne(entry)) {
                entry->deleteLater();
                emit entries_changed();
            }
        });
    }
    if (index < 0 || index > entries_.size())
        index = int(entries_.size());
    entries_.insert(index, entry);
    set_shown(controller, true);
    emit entries_changed();
}

void PanelSection::remove(QObject *controller)
{
    const int at = index_of(controller);
    if (at < 0)
        return;
    PanelSectionEntry *entry = entries_.takeAt(at);
    // Without this, a controller added again later would still carry the old connection, whose
    // lambda holds the deleted entry.
    disconnect(controller, nullptr, this, nullptr);
    entry->deleteLater();
    set_shown(controller, false);
    emit entries_changed();
}

QList<QObject *> PanelSection::panels() const
{
    QList<QObject *> out;
    for (PanelSectionEntry *e : entries_)
        out << e->controller();
    return out;
}

QList<QObject *> PanelSection::entry_objects() const
{
    QList<QObject *> out;
    for (PanelSectionEntry *e : entries_)
        out << e;
    return out;
}

void PanelSection::set_shown(QObject *controller, bool shown)
{
    if (auto *panel = qobject_cast<OperatorPanel *>(controller))
        panel->set_shown(shown);
}
