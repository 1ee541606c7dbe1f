/*
 * Keeps the state of the menus and the panels behind their items. A change of down state goes from
 * set_down to the list, which sets the other items normal, and then to on_state, which makes,
 * shows or hides the panel. The shown flag reports back to the list, whose shown_ holds the items
 * in the order their panels came up. Being down and having a panel shown are separate flags, since
 * on_state can be called directly; code that closes an item has to clear both.
 */
#include "hudpanels/menu_model.h"

#include "hudpanels/modules/panel_base/operator_panel.h"
#include "zvstyle_v3/object_lists.h"

#include "hc_logging.h"

#include <exception>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.menu");
    return logger;
}

} // namespace

// ---- MenuItem ----

MenuItem::MenuItem(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), text_(options_.text), expanded_text_(options_.text),
      image_(options_.image)
{
}

MenuItem::~MenuItem() = default;

// Overwrites the expanded text too, so a longer expanded text has to be set after this call.
void MenuItem::set_text(const QString &text)
{
    if (text_ == text && expanded_text_ == text)
        return;
    text_ = text;
    expanded_text_ = text;
    emit text_changed();
}

void MenuItem::set_expanded_text(const QString &text)
{
    if (expanded_text_ == text)
        return;
    expanded_text_ = text;
    emit text_changed();
}

void MenuItem::set_image(const QString &image)
{
    if (image_ == image)
        return;
    image_ = image;
    emit image_changed();
}

void MenuItem::set_state(const QString &state)
{
    set_down(state == QLatin1String("down"));
}

void MenuItem::set_down(bool down)
{
    if (down_ == down)
        return;
    // The flag changes before anything is told of it, so a nested call with the same value returns
    // at the check above.
    down_ = down;
    emit state_changed();
    if (down && list_)
        list_->item_went_down(this);
    // Releasing the rest of the group may have set this one normal again.
    if (down_ == down)
        on_state(down);
}

void MenuItem::on_state(bool down)
{
    if (!down) {
        if (panel_shown_)
            hide_panel();
        return;
    }
    // The creator runs only while no panel is held. One that throws or gives nothing leaves the
    // item without a panel, and it is tried again at the next down.
    if (!panel_.object && creator_) {
        MenuPanel made;
        try {
            made = creator_();
        } catch (const std::exception &e) {
            log()->error("The panel of menu item {} could not be made: {}", text_.toStdString(), e.what());
        } catch (...) {
            log()->error("The panel of menu item {} could not be made", text_.toStdString());
        }
        if (!made.object)
            return;
        // The item keeps its panel for as long as it exists itself, unless someone else owns it.
        if (!made.object->parent())
            made.object->setParent(this);
        panel_ = made;
        panel_guard_ = made.object;
        emit target_widget_changed();
    }
    // panel_ holds a raw pointer that outlives an object deleted by its owner; the guard turns
    // null then. Forgetting the panel lets the creator run at the next down.
    if (!panel_guard_) {
        panel_ = {};
        return;
    }
    if (!panel_shown_)
        show_panel();
}

void MenuItem::show_panel()
{
    set_panel_shown(true);
    if (auto *list = qobject_cast<MenuList *>(panel_.object))
        list->set_on_screen(true);
    if (auto *panel = qobject_cast<OperatorPanel *>(panel_.object))
        panel->set_shown(true);
}

void MenuItem::hide_panel()
{
    set_panel_shown(false);
    // Casting a null guard gives null, so a panel already deleted is skipped while the shown flag
    // is still cleared.
    if (auto *list = qobject_cast<MenuList *>(panel_guard_.data()))
        list->set_on_screen(false);
    if (auto *panel = qobject_cast<OperatorPanel *>(panel_guard_.data()))
        panel->set_shown(false);
}

void MenuItem::set_panel_shown(bool shown)
{
    if (panel_shown_ == shown)
        return;
    panel_shown_ = shown;
    if (list_)
        list_->item_panel_shown(this, shown);
    emit panel_shown_changed();
}

void MenuItem::set_target_widget(MenuPanel panel)
{
    // The old panel is hidden while the guard still points to it.
    if (panel_shown_)
        hide_panel();
    panel_ = panel;
    panel_guard_ = panel.object;
    emit target_widget_changed();
    set_down(false);
}

void MenuItem::remove_active_widget()
{
    // set_down returns early for an item that is not down, so a panel opened through on_state
    // alone is taken away here.
    if (panel_shown_)
        hide_panel();
    set_down(false);
}

// ---- MenuList ----

MenuList::MenuList(QString list_name, QObject *parent) : QObject(parent), list_name_(std::move(list_name)) {}

MenuList::~MenuList()
{
    // Items go with the list; they must not call back into it meanwhile.
    for (MenuItem *item : std::as_const(items_))
        item->list_ = nullptr;
}

QList<MenuItem *> MenuList::items() const
{
    return items_;
}

QList<QObject *> MenuList::item_objects() const
{
    return zvstyle_v3::as_objects(items_);
}

MenuItem *MenuList::item(const QString &id) const
{
    for (MenuItem *item : items_)
        if (item->id() == id)
            return item;
    return nullptr;
}

QList<MenuItem *> MenuList::shown_items() const
{
    return shown_;
}

QList<QObject *> MenuList::shown_item_objects() const
{
    return zvstyle_v3::as_objects(shown_);
}

MenuItem *MenuList::add_item(MenuItem *item, int index)
{
    if (!item || items_.contains(item))
        return item;
    item->setParent(this);
    item->list_ = this;
    // With three items, index 1 puts the new one second, while -1 or 4 appends it.
    if (index < 0 || index > items_.size())
        items_.append(item);
    else
        items_.insert(index, item);
    emit items_changed();
    // A list that is off screen shows nothing: an item that comes down meanwhile only keeps its state.
    return item;
}

void MenuList::remove_item(MenuItem *item)
{
    if (!item || !items_.contains(item))
        return;
    // Closed while list_ is still set, so the list hears that the panel went.
    item->remove_active_widget();
    items_.removeAll(item);
    shown_.removeAll(item);
    item->list_ = nullptr;
    emit items_changed();
    after_removal();
    // Deletion waits for the event loop, as the removal may have been started from one of the
    // item's own signals.
    item->deleteLater();
}

void MenuList::after_removal()
{
    if (items_.size() <= 4)
        emit scroll_to_top();
}

void MenuList::set_on_screen(bool on)
{
    if (on_screen_ == on)
        return;
    on_screen_ = on;
    if (!on)
        close_all();
    emit on_screen_changed();
}

void MenuList::close_all()
{
    // Works on a copy, because handlers of the signals sent here may change items_.
    for (MenuItem *item : QList<MenuItem *>(items_)) {
        item->set_down(false);
        // An item opened by the navigator is shown without being down.
        if (item->panel_shown())
            item->hide_panel();
    }
}

void MenuList::item_went_down(MenuItem *item)
{
    for (MenuItem *other : QList<MenuItem *>(items_))
        if (other != item && other->down())
            other->set_down(false);
}

void MenuList::item_panel_shown(MenuItem *item, bool shown)
{
    if (shown && !shown_.contains(item))
        shown_.append(item);
    else if (!shown)
        shown_.removeAll(item);
    else
        return;
    emit shown_items_changed();
}

MenuPanel sub_menu_panel(MenuList *list, const QString &layout)
{
    return MenuPanel{list, layout};
}
