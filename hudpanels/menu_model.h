#pragma once
// The menus of the main screen as models: a MenuList is an icon-tab list, a MenuItem one of its
// tabs. An item that goes down shows its panel (made on its first press, then kept) in its list's
// panel area and takes it away when it goes back up; at most one item of a list is down. The
// layout files draw these models; everything an operator's press does happens here, so the
// navigator and the tests drive the menus without a display.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class MenuList;

// A panel as an item holds it: the controller object and the layout file that draws it (empty
// when the panel has no drawing of its own, such as a sub-menu drawn by its menu's layout).
struct MenuPanel {
    QObject *object = nullptr;
    QString layout;
};

class MenuItem : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString id READ id CONSTANT)
    Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
    Q_PROPERTY(QString expanded_text READ expanded_text WRITE set_expanded_text NOTIFY text_changed)
    Q_PROPERTY(QString image READ image WRITE set_image NOTIFY image_changed)
    Q_PROPERTY(QString state READ state WRITE set_state NOTIFY state_changed)
    Q_PROPERTY(bool down READ down WRITE set_down NOTIFY state_changed)
    Q_PROPERTY(bool panel_shown READ panel_shown NOTIFY panel_shown_changed)
    Q_PROPERTY(QObject *target_widget READ target_widget NOTIFY target_widget_changed)
    Q_PROPERTY(QString target_layout READ target_layout NOTIFY target_widget_changed)
    Q_PROPERTY(QString help_name READ help_name CONSTANT)
    Q_PROPERTY(QString help_text READ help_text CONSTANT)
    Q_PROPERTY(QStringList tutorial_steps READ tutorial_steps CONSTANT)
    Q_PROPERTY(QString target_widget_class READ target_widget_class CONSTANT)

public:
    using Creator = std::function<MenuPanel()>;

    struct Options {
        QString id;
        QString text;
        QString image;
        // The panel's class name (what a creator makes); empty for items without a named panel.
        QString target_widget_class;
        QString help_name;
        QString help_text;
        QStringList tutorial_steps;
    };

    explicit MenuItem(Options options, QObject *parent = nullptr);
    ~MenuItem() override;

    QString id() const { return options_.id; }
    QString text() const { return text_; }
    void set_text(const QString &text);
    QString expanded_text() const { return expanded_text_; }
    void set_expanded_text(const QString &text);
    QString image() const { return image_; }
    void set_image(const QString &image);
    QString help_name() const { return options_.help_name; }
    QString help_text() const { return options_.help_text; }
    QStringList tutorial_steps() const { return options_.tutorial_steps; }
    QString target_widget_class() const { return options_.target_widget_class; }

    // "down" or "normal". A change runs the state handler.
    QString state() const { return down_ ? QStringLiteral("down") : QStringLiteral("normal"); }
    void set_state(const QString &state);
    bool down() const { return down_; }
    void set_down(bool down);

    // The state handler: down makes the panel on first use and shows it in the list's panel
    // area (once); anything else takes a shown panel away. The item's own state is not touched,
    // which is how the navigator opens an item.
    void on_state(bool down);
    Q_INVOKABLE void on_state(const QString &state) { on_state(state == QLatin1String("down")); }

    bool panel_shown() const { return panel_shown_; }
    QObject *target_widget() const { return panel_.object; }
    QString target_layout() const { return panel_.layout; }
    // A new panel: the state goes to normal and a shown panel is taken away.
    void set_target_widget(MenuPanel panel);
    // How the panel is made on first use; no creator (or one that gives nothing) means the item
    // has no panel and showing it does nothing.
    void set_target_widget_create(Creator creator) { creator_ = std::move(creator); }
    // Takes a shown panel away and sets the item normal.
    Q_INVOKABLE void remove_active_widget();

    MenuList *main_tab_panel() const { return list_; }

signals:
    void text_changed();
    void image_changed();
    void state_changed();
    void panel_shown_changed();
    void target_widget_changed();

protected:
    virtual void show_panel();
    virtual void hide_panel();

private:
    friend class MenuList;
    void set_panel_shown(bool shown);

    Options options_;
    QString text_;
    QString expanded_text_;
    QString image_;
    bool down_ = false;
    bool panel_shown_ = false;
    MenuPanel panel_;
    QPointer<QObject> panel_guard_;
    Creator creator_;
    QPointer<MenuList> list_;
};

// The "New" button beside a list's tabs: its help marker and the tutorial steps it carries.
struct NewButtonInfo {
    QString image;
    QString help_name;
    QString help_text;
    QStringList tutorial_steps;
};

class MenuList : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString list_name READ list_name CONSTANT)
    Q_PROPERTY(QList<QObject *> items READ item_objects NOTIFY items_changed)
    // The items whose panels are in the panel area, in the order they were shown.
    Q_PROPERTY(QList<QObject *> shown_items READ shown_item_objects NOTIFY shown_items_changed)
    Q_PROPERTY(bool on_screen READ on_screen NOTIFY on_screen_changed)
    Q_PROPERTY(bool has_new_button READ has_new_button CONSTANT)
    Q_PROPERTY(QString new_button_image READ new_button_image CONSTANT)
    Q_PROPERTY(QString new_button_help_name READ new_button_help_name CONSTANT)
    Q_PROPERTY(QString new_button_help_text READ new_button_help_text CONSTANT)
    Q_PROPERTY(QStringList new_button_tutorial_steps READ new_button_tutorial_steps CONSTANT)

public:
    explicit MenuList(QString list_name, QObject *parent = nullptr);
    ~MenuList() override;

    QString list_name() const { return list_name_; }
    QList<MenuItem *> items() const;
    QList<QObject *> item_objects() const;
    // The item with that id, or nullptr.
    MenuItem *item(const QString &id) const;
    QList<MenuItem *> shown_items() const;
    QList<QObject *> shown_item_objects() const;

    // Joins the list at the end (or at index); the list owns its items.
    MenuItem *add_item(MenuItem *item, int index = -1);
    // Closes the item's panel, takes it out and deletes it.
    void remove_item(MenuItem *item);

    // Put on or taken off the screen by whoever shows the list. Taking it off closes every
    // item's panel, so nothing of the list stays on screen.
    bool on_screen() const { return on_screen_; }
    void set_on_screen(bool on);
    // Every item normal and every panel taken away.
    void close_all();

    bool has_new_button() const { return new_button_.has_value(); }
    const std::optional<NewButtonInfo> &new_button() const { return new_button_; }
    QString new_button_image() const { return new_button_ ? new_button_->image : QString(); }
    QString new_button_help_name() const { return new_button_ ? new_button_->help_name : QString(); }
    QString new_button_help_text() const { return new_button_ ? new_button_->help_text : QString(); }
    QStringList new_button_tutorial_steps() const { return new_button_ ? new_button_->tutorial_steps : QStringList(); }
    // The "New" button's release.
    Q_INVOKABLE void press_new() { add_new(); }

signals:
    void items_changed();
    void shown_items_changed();
    void on_screen_changed();
    // Few enough tabs remain that the list scrolls back to its top.
    void scroll_to_top();
    // A tutorial put a step on the newest tab of a long list: the list scrolls to its bottom.
    void scroll_to_bottom();

protected:
    virtual void add_new() {}
    void set_new_button(NewButtonInfo info) { new_button_ = std::move(info); }
    // Scrolls to the top when 4 or fewer tabs remain.
    void after_removal();

private:
    friend class MenuItem;
    void item_went_down(MenuItem *item);
    void item_panel_shown(MenuItem *item, bool shown);

    QString list_name_;
    QList<MenuItem *> items_;
    QList<MenuItem *> shown_;
    bool on_screen_ = false;
    std::optional<NewButtonInfo> new_button_;
};

// A panel that is itself a menu list (the settings menu's sub-menus): showing it puts the list on
// screen, taking it away takes the list off (which closes its panels).
MenuPanel sub_menu_panel(MenuList *list, const QString &layout = {});
