/*
 * Runs a menu of icon items in which a checked item shows its panel in the list's widget area.
 * Items come in through add_item or as declared children; adopt gives them their list and toggle
 * group, and place_items moves them into the scrolling column once there is one. From there
 * set_checked drives the display: going down informs the toggle group and then opens the panel,
 * going up closes it. The widget area has to be set before an item goes down, or its panel is not
 * shown.
 */
#include "zvstyle_v3/zvtabpanel.h"

#include "zvstyle_v3/object_lists.h"
#include "zvstyle_v3/togglegroups.h"
#include "zvstyle_v3/widgettree.h"
#include "zvstyle_v3/zvapplication.h"

#include <QLoggingCategory>
#include <QQmlEngine>
#include <QTimer>
#include <exception>

Q_LOGGING_CATEGORY(lcTabPanel, "zvstyle_v3.tabpanel")

// ---- ZVIconTabItem ----

ZVIconTabItem::ZVIconTabItem(QQuickItem *parent) : QQuickItem(parent)
{
    // Menu tabs are out of reach while a bootloader run owns a device.
    connect(&ZVApplication::instance(), &ZVApplication::bootloader_is_running_changed, this,
            &ZVIconTabItem::follow_bootloader);
    // The signal reports only later changes, so the present state is read once here.
    follow_bootloader();
}

ZVIconTabItem::~ZVIconTabItem()
{
    ZVToggleGroups::instance().leave(this);
}

void ZVIconTabItem::follow_bootloader()
{
    setEnabled(!ZVApplication::instance().bootloader_is_running());
}

void ZVIconTabItem::set_checked(bool down)
{
    if (m_checked == down)
        return;
    // Stored before anything is signalled, so a nested call with the same value stops at the check
    // above.
    m_checked = down;
    emit checked_changed();
    if (down) {
        // The group hears of it before the panel opens, so that the item that was down can take
        // its own panel away first.
        ZVToggleGroups::instance().went_down(this);
        // Another member may have been set down while we released the group.
        if (m_checked)
            open_panel();
    } else {
        close_panel();
    }
}

void ZVIconTabItem::set_group(const QString &group)
{
    if (m_group == group)
        return;
    m_group = group;
    ZVToggleGroups::instance().join(group, this);
    emit group_changed();
    // went_down otherwise runs only when the checked state changes, so an item that is already
    // down has to announce itself to its new group.
    if (m_checked)
        ZVToggleGroups::instance().went_down(this);
}

ZVTabPanel *ZVIconTabItem::main_tab_panel() const
{
    return m_main_tab_panel;
}

void ZVIconTabItem::set_main_tab_panel(ZVTabPanel *panel)
{
    if (m_main_tab_panel == panel)
        return;
    m_main_tab_panel = panel;
    emit main_tab_panel_changed();
}

void ZVIconTabItem::set_target_widget(QQuickItem *widget)
{
    if (m_target_widget == widget)
        return;
    // close_panel works on m_target_widget, so it must run before the pointer changes or the old
    // panel would stay in the area.
    close_panel();
    m_target_widget = widget;
    emit target_widget_changed();
    // The item goes up because setting it down again while still checked would return early and
    // never show the new widget.
    set_checked(false);
}

void ZVIconTabItem::set_target_widget_class(QQmlComponent *component)
{
    if (m_target_widget_class == component)
        return;
    m_target_widget_class = component;
    emit target_widget_class_changed();
}

bool ZVIconTabItem::panel_shown() const
{
    // Having a visual parent is what counts as shown; no separate flag has to be kept in step.
    return m_target_widget && m_target_widget->parentItem();
}

void ZVIconTabItem::remove_active_widget()
{
    // set_checked does nothing on an item that is already up, so a panel still shown in that state
    // is closed here.
    close_panel();
    set_checked(false);
}

QQuickItem *ZVIconTabItem::target_widget_create()
{
    // A factory takes precedence, and target_widget_class is then not used at all.
    if (m_factory)
        return m_factory();
    if (!m_target_widget_class)
        return nullptr;
    QObject *made = m_target_widget_class->create();
    if (!made) {
        qCWarning(lcTabPanel).noquote() << "The panel of menu item" << m_text
                                        << "could not be made:" << m_target_widget_class->errorString();
        return nullptr;
    }
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        qCWarning(lcTabPanel).noquote() << "The panel of menu item" << m_text << "is not a visual item:" << made;
        delete made;
    }
    return item;
}

void ZVIconTabItem::open_panel()
{
    // The panel is made once and reused. If it is deleted elsewhere the QPointer turns null, and
    // the next time the item goes down a new one is made.
    if (!m_target_widget && (m_factory || m_target_widget_class)) {
        QQuickItem *made = nullptr;
        // A factory or an override may throw. The error ends as a log line, the item stays down
        // without a panel, and the next time it goes down making is tried again.
        try {
            made = target_widget_create();
        } catch (const std::exception &e) {
            qCWarning(lcTabPanel).noquote() << "The panel of menu item" << m_text << "could not be made:" << e.what();
        } catch (...) {
            qCWarning(lcTabPanel).noquote() << "The panel of menu item" << m_text << "could not be made: unknown error";
        }
        if (!made)
            return;
        // The item keeps its panel for as long as it exists itself.
        if (!made->parent())
            made->setParent(this);
        QQmlEngine::setObjectOwnership(made, QQmlEngine::CppOwnership);
        m_target_widget = made;
        emit target_widget_changed();
    }
    if (!m_target_widget || panel_shown())
        return;
    QQuickItem *area = m_main_tab_panel ? m_main_tab_panel->widget_area() : nullptr;
    // A panel made above is kept even without an area, so a later press only has to show it.
    if (!area) {
        qCWarning(lcTabPanel).noquote() << "Menu item" << m_text << "has no area to show its panel in";
        return;
    }
    zvstyle_v3::add_widget(area, m_target_widget, 1);
}

void ZVIconTabItem::close_panel()
{
    if (panel_shown())
        zvstyle_v3::remove_widget(m_target_widget);
}

// ---- ZVTabPanel ----

int ZVTabPanel::s_panel_count = 0;

// Counting starts at 1, so the first list made has the group name "zvtabpanel1" and each further
// list gets its own.
ZVTabPanel::ZVTabPanel(QQuickItem *parent) : ZVTransparentBox(parent), m_panel_number(++s_panel_count) {}

QList<ZVIconTabItem *> ZVTabPanel::widget_list() const
{
    return zvstyle_v3::live(m_items);
}

QList<QObject *> ZVTabPanel::widget_list_objects() const
{
    return zvstyle_v3::as_objects(widget_list());
}

QString ZVTabPanel::group() const
{
    return QStringLiteral("zvtabpanel") + QString::number(m_panel_number);
}

void ZVTabPanel::set_scrolling_layout(QQuickItem *view)
{
    if (m_scrolling_layout == view)
        return;
    m_scrolling_layout = view;
    emit scrolling_layout_changed();
}

void ZVTabPanel::set_scrolling_layout_box(QQuickItem *box)
{
    if (m_scrolling_layout_box == box)
        return;
    m_scrolling_layout_box = box;
    emit scrolling_layout_box_changed();
    // Before completion nothing is placed here, since componentComplete does that itself; a box
    // set later has to trigger it.
    if (isComponentComplete())
        place_items();
}

void ZVTabPanel::set_widget_area(QQuickItem *area)
{
    if (m_widget_area == area)
        return;
    m_widget_area = area;
    emit widget_area_changed();
}

// Worked out from the checked flags on each call; null when no item is down.
ZVIconTabItem *ZVTabPanel::current_item() const
{
    for (ZVIconTabItem *item : widget_list()) {
        if (item->is_checked())
            return item;
    }
    return nullptr;
}

void ZVTabPanel::add_widget(QQuickItem *widget, int index)
{
    if (auto *item = qobject_cast<ZVIconTabItem *>(widget))
        add_item(item);
    else
        ZVTransparentBox::add_widget(widget, index);
}

void ZVTabPanel::adopt(ZVIconTabItem *item, const QString &group)
{
    // Guards against a second entry and doubled connections. The list and group below are set even
    // for a known item, so adding it again with another group moves it there.
    if (!widget_list().contains(item)) {
        m_items.append(item);
        connect(item, &ZVIconTabItem::checked_changed, this, &ZVTabPanel::current_item_changed);
        // The QPointer already reads null when destroyed is emitted, so clearing the null entries
        // removes exactly the items that are gone.
        connect(item, &QObject::destroyed, this, [this] {
            m_items.removeIf([](const QPointer<ZVIconTabItem> &p) { return p.isNull(); });
            emit widget_list_changed();
        });
        emit widget_list_changed();
    }
    item->set_main_tab_panel(this);
    item->set_group(group.isEmpty() ? this->group() : group);
}

void ZVTabPanel::add_item(ZVIconTabItem *item, const QString &group)
{
    if (!item)
        return;
    adopt(item, group);
    // Before the first place_items the item just waits in m_items; afterwards it is placed at
    // once.
    if (m_initialised && item->parentItem() != m_scrolling_layout_box)
        zvstyle_v3::add_widget(m_scrolling_layout_box, item);
}

void ZVTabPanel::remove_widget(QQuickItem *widget)
{
    auto *item = qobject_cast<ZVIconTabItem *>(widget);
    // Widgets that are not in this list, icon items included, are left to the base class.
    if (!item || !widget_list().contains(item)) {
        ZVTransparentBox::remove_widget(widget);
        return;
    }
    m_items.removeAll(item);
    // Disconnected before the item goes up, so its checked_changed does not reach the panel
    // halfway through; current_item_changed is emitted once at the end.
    disconnect(item, nullptr, this, nullptr);
    item->remove_active_widget();
    ZVToggleGroups::instance().leave(item);
    item->set_main_tab_panel(nullptr);
    zvstyle_v3::remove_widget(item);
    emit widget_list_changed();
    emit current_item_changed();
}

void ZVTabPanel::componentComplete()
{
    ZVTransparentBox::componentComplete();
    place_items();
}

void ZVTabPanel::place_items()
{
    if (!m_scrolling_layout_box)
        return;
    // Items appear top to bottom in the order they were added.
    for (ZVIconTabItem *item : widget_list()) {
        // Items already in the column are skipped, so repeated calls do not disturb their order.
        if (item->parentItem() != m_scrolling_layout_box)
            zvstyle_v3::add_widget(m_scrolling_layout_box, item);
    }
    // Set on the first run that finds a box, which may come after completion, and never reset.
    if (!m_initialised) {
        m_initialised = true;
        emit initialised_changed();
    }
}

void ZVTabPanel::close_all()
{
    // widget_list returns a copy, so a handler that changes m_items does not alter the list being
    // walked.
    for (ZVIconTabItem *item : widget_list())
        item->set_checked(false);
}

void ZVTabPanel::itemChange(ItemChange change, const ItemChangeData &value)
{
    ZVTransparentBox::itemChange(change, value);
    if (change == ItemParentHasChanged) {
        // The widget area may lie outside this list, so an open panel would otherwise stay visible
        // after the list is moved or taken away.
        close_all();
    } else if (change == ItemChildAddedChange) {
        // An item declared inside the panel joins the list; it moves into the scrolling column
        // once the current change is over.
        if (auto *item = qobject_cast<ZVIconTabItem *>(value.item); item && !widget_list().contains(item)) {
            adopt(item, {});
            // Until completion the item is only listed, and componentComplete places it along with
            // the others.
            if (isComponentComplete())
                QTimer::singleShot(0, this, &ZVTabPanel::place_items);
        }
    }
}
