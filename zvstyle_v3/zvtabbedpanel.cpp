/*
 * Keeps one caption tab per page and shows, in a single content area, the page whose tab index
 * equals the panel's selected index. A page arrives through add_widget or as a declared child,
 * gets its tab in add_page, and is then either shown or left without a visual parent. A release on
 * a tab emits tab_select, which leads through set_selected_index to show_selected, where the pages
 * are swapped. Existing tabs are not moved or rebuilt when the tab row or tab component changes,
 * so both belong in place before the first page is added.
 */
#include "zvstyle_v3/zvtabbedpanel.h"

#include "zvstyle_v3/object_lists.h"
#include "zvstyle_v3/widgettree.h"
#include "zvstyle_v3/zvstyle.h"

#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTimer>

Q_LOGGING_CATEGORY(lcTabbedPanel, "zvstyle_v3.tabbedpanel")

void ZVTabbedPanelItem::set_text(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit text_changed();
}

// ---- ZVTab ----

ZVTab::ZVTab(QQuickItem *parent) : QQuickItem(parent), m_colour(zvstyle_v3::colors::TRANSPARENT)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setAcceptTouchEvents(true);
}

void ZVTab::set_index(int index)
{
    if (m_index == index)
        return;
    m_index = index;
    emit index_changed();
}

void ZVTab::set_selected_index(int index)
{
    if (m_selected_index == index)
        return;
    m_selected_index = index;
    emit selected_index_changed();
}

void ZVTab::set_text(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    emit text_changed();
}

void ZVTab::set_is_last(bool last)
{
    if (m_is_last == last)
        return;
    m_is_last = last;
    emit is_last_changed();
}

void ZVTab::set_colour(const QColor &colour)
{
    if (m_colour == colour)
        return;
    m_colour = colour;
    emit colour_changed();
}

void ZVTab::set_page(ZVTabbedPanelItem *page)
{
    if (m_page == page)
        return;
    // Without this, a text change in the old page would still run the handler connected below.
    if (m_page)
        disconnect(m_page, nullptr, this, nullptr);
    m_page = page;
    // A null page leaves the last caption in place.
    if (page) {
        set_text(page->text());
        connect(page, &ZVTabbedPanelItem::text_changed, this, [this] {
            if (m_page)
                set_text(m_page->text());
        });
    }
    emit page_changed();
}

void ZVTab::mousePressEvent(QMouseEvent *event)
{
    // Accepting the press makes this tab the grabber, so the release is delivered here even after
    // the pointer has left it.
    event->accept();
}

void ZVTab::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Because of that grab the release can lie outside the tab, and then it must not select.
    if (contains(event->position()))
        emit tab_select(m_index);
}

void ZVTab::touchEvent(QTouchEvent *event)
{
    event->accept();
    // Only the first point counts, and its scene position is mapped because contains() expects the
    // tab's own coordinates.
    if (event->type() == QEvent::TouchEnd && !event->points().isEmpty()
        && contains(mapFromScene(event->points().first().scenePosition())))
        emit tab_select(m_index);
}

// ---- ZVTabbedPanel ----

ZVTabbedPanel::ZVTabbedPanel(QQuickItem *parent) : QQuickItem(parent) {}

QList<ZVTab *> ZVTabbedPanel::tabs() const
{
    return zvstyle_v3::live(m_tabs);
}

QList<QObject *> ZVTabbedPanel::tab_objects() const
{
    return zvstyle_v3::as_objects(tabs());
}

QStringList ZVTabbedPanel::tab_strings() const
{
    QStringList out;
    for (ZVTab *tab : tabs())
        out.append(tab->text());
    return out;
}

void ZVTabbedPanel::set_selected_index(int index)
{
    if (m_selected_index == index)
        return;
    // The index is not range-checked: with two tabs, selecting 2 takes the shown page away, and
    // the area stays empty until a third page is added. The signal goes out before the swap, so a
    // directly connected handler still finds the old page in place.
    m_selected_index = index;
    emit selected_index_changed();
    show_selected();
}

void ZVTabbedPanel::set_tab_width(qreal width)
{
    if (m_tab_width == width)
        return;
    m_tab_width = width;
    for (ZVTab *tab : tabs()) {
        // Once setWidth has fixed a width, the implicit width no longer changes it, so both are
        // set.
        tab->setImplicitWidth(width);
        tab->setWidth(width);
    }
    emit tab_width_changed();
}

void ZVTabbedPanel::set_tabs_layout(QQuickItem *layout)
{
    if (m_tabs_layout == layout)
        return;
    m_tabs_layout = layout;
    emit tabs_layout_changed();
}

void ZVTabbedPanel::set_content_layout(QQuickItem *layout)
{
    if (m_content_layout == layout)
        return;
    m_content_layout = layout;
    emit content_layout_changed();
}

void ZVTabbedPanel::set_tab_component(QQmlComponent *component)
{
    if (m_tab_component == component)
        return;
    m_tab_component = component;
    emit tab_component_changed();
}

void ZVTabbedPanel::add_widget(QQuickItem *widget)
{
    if (auto *page = qobject_cast<ZVTabbedPanelItem *>(widget))
        add_page(page);
    else
        zvstyle_v3::add_widget(this, widget);
}

void ZVTabbedPanel::on_tab_select(ZVTab *tab, int index)
{
    Q_UNUSED(tab);
    set_selected_index(index);
}

ZVTab *ZVTabbedPanel::make_tab()
{
    ZVTab *tab = nullptr;
    if (m_tab_component) {
        // A component without a creation context of its own falls back to the panel's.
        QQmlContext *context = m_tab_component->creationContext() ? m_tab_component->creationContext() : qmlContext(this);
        // Creation is split in two so that the tab already has its parents when completeCreate
        // runs the completion handlers.
        QObject *made = m_tab_component->beginCreate(context);
        tab = qobject_cast<ZVTab *>(made);
        if (!tab) {
            qCWarning(lcTabbedPanel).noquote() << "A tab could not be made:" << m_tab_component->errorString();
            if (made) {
                // A begun creation has to be completed before the component can start another,
                // even when the object is thrown away.
                m_tab_component->completeCreate();
                delete made;
            }
        } else {
            tab->setParent(this);
            tab->setParentItem(m_tabs_layout ? m_tabs_layout.data() : this);
            m_tab_component->completeCreate();
        }
    }
    // A missing or failing component still yields a plain tab, so add_page never has to handle
    // null.
    if (!tab) {
        tab = new ZVTab(this);
        tab->setParentItem(m_tabs_layout ? m_tabs_layout.data() : this);
    }
    // Scripts can reach the tabs through the tabs property; this keeps the engine's garbage
    // collector from deleting them.
    QQmlEngine::setObjectOwnership(tab, QQmlEngine::CppOwnership);
    return tab;
}

void ZVTabbedPanel::add_page(ZVTabbedPanelItem *page)
{
    // Adding a page that already has a tab does nothing, so it can arrive by several routes.
    for (ZVTab *tab : tabs()) {
        if (tab->page() == page)
            return;
    }
    if (!page->parent())
        page->setParent(this);  // a page lives as long as its panel
    for (ZVTab *tab : tabs())
        tab->set_is_last(false);
    ZVTab *tab = make_tab();
    // The new tab is not in the list yet, so the current size is its index: with two tabs present
    // it gets 2.
    tab->set_index(int(tabs().size()));
    tab->set_is_last(true);
    tab->setImplicitWidth(m_tab_width);
    tab->setWidth(m_tab_width);
    tab->set_selected_index(m_selected_index);
    tab->set_page(page);
    connect(tab, &ZVTab::tab_select, this, [this, tab](int index) { on_tab_select(tab, index); });
    // Connected after set_page, so the first caption does not emit tabs_changed on its own before
    // the tab is listed.
    connect(tab, &ZVTab::text_changed, this, &ZVTabbedPanel::tabs_changed);
    m_tabs.append(tab);
    emit tabs_changed();
    // A declared page still has the panel as its visual parent; clearing that hides it until its
    // tab is selected.
    if (tab->index() == m_selected_index)
        show_selected();
    else
        page->setParentItem(nullptr);
}

void ZVTabbedPanel::show_selected()
{
    QQuickItem *area = m_content_layout ? m_content_layout.data() : this;
    ZVTabbedPanelItem *selected = nullptr;
    // The selected page has to be known before the next loop, which removes the other pages before
    // it goes in.
    for (ZVTab *tab : tabs()) {
        tab->set_selected_index(m_selected_index);
        if (tab->index() == m_selected_index) {
            selected = tab->page();
            tab->set_colour(zvstyle_v3::colors::TRANSPARENT);
        }
    }
    for (ZVTab *tab : tabs()) {
        if (tab->page() && tab->page() != selected && tab->page()->parentItem())
            zvstyle_v3::remove_widget(tab->page());
    }
    if (selected && selected->parentItem() != area)
        zvstyle_v3::add_widget(area, selected);
}

void ZVTabbedPanel::componentComplete()
{
    QQuickItem::componentComplete();
    const auto pending = std::exchange(m_pending, {});
    for (const auto &page : pending) {
        if (page)
            add_page(page);
    }
}

void ZVTabbedPanel::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change != ItemChildAddedChange)
        return;
    auto *page = qobject_cast<ZVTabbedPanelItem *>(value.item);
    if (!page)
        return;
    for (ZVTab *tab : tabs()) {
        if (tab->page() == page)
            return;  // the selected page coming back into view
    }
    // The tab row, content area and tab component may still be unset here, so the page waits for
    // componentComplete.
    if (!isComponentComplete()) {
        if (!m_pending.contains(page))
            m_pending.append(page);
        return;
    }
    // Pages given at run time move out of the way once the current change is over.
    QPointer<ZVTabbedPanelItem> later(page);
    // The timer is dropped if the panel goes first, and the QPointer covers a page deleted in the
    // meantime.
    QTimer::singleShot(0, this, [this, later] {
        if (later)
            add_page(later);
    });
}
