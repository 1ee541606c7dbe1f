// Icon-tab menus. A ZVTabPanel is a scrolling list of ZVIconTabItems; an item that goes down
// shows its panel (made on its first press, then kept) in the list's widget_area, and takes it
// away when it goes back up. The items of one list form a toggle group: at most one is down.
#pragma once

#include "zvstyle_v3/zvtransparentbox.h"

#include <QList>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QUrl>
#include <functional>

class ZVTabPanel;

class ZVIconTabItem : public QQuickItem
{
    Q_OBJECT
    // Down (true) or normal (false).
    Q_PROPERTY(bool checked READ is_checked WRITE set_checked NOTIFY checked_changed)
    Q_PROPERTY(QString group READ group WRITE set_group NOTIFY group_changed)
    Q_PROPERTY(ZVTabPanel *main_tab_panel READ main_tab_panel WRITE set_main_tab_panel NOTIFY main_tab_panel_changed)
    Q_PROPERTY(QQuickItem *target_widget READ target_widget WRITE set_target_widget NOTIFY target_widget_changed)
    Q_PROPERTY(QQmlComponent *target_widget_class READ target_widget_class WRITE set_target_widget_class NOTIFY target_widget_class_changed)
    Q_PROPERTY(bool alternate_position MEMBER m_alternate_position NOTIFY alternate_position_changed)
    Q_PROPERTY(QString text MEMBER m_text NOTIFY text_changed)
    Q_PROPERTY(QString expanded_text MEMBER m_expanded_text NOTIFY expanded_text_changed)
    Q_PROPERTY(QUrl source MEMBER m_source NOTIFY source_changed)

public:
    using Factory = std::function<QQuickItem *()>;

    explicit ZVIconTabItem(QQuickItem *parent = nullptr);
    ~ZVIconTabItem() override;

    bool is_checked() const { return m_checked; }
    void set_checked(bool down);
    QString group() const { return m_group; }
    void set_group(const QString &group);
    ZVTabPanel *main_tab_panel() const;
    void set_main_tab_panel(ZVTabPanel *panel);
    QQuickItem *target_widget() const { return m_target_widget; }
    void set_target_widget(QQuickItem *widget);
    QQmlComponent *target_widget_class() const { return m_target_widget_class; }
    void set_target_widget_class(QQmlComponent *component);

    // Replaces how the panel is made on first use (by default: target_widget_class is created).
    void set_target_widget_factory(Factory factory) { m_factory = std::move(factory); }

    // Takes a shown panel away and sets the item normal.
    Q_INVOKABLE void remove_active_widget();
    bool panel_shown() const;

signals:
    void checked_changed();
    void group_changed();
    void main_tab_panel_changed();
    void target_widget_changed();
    void target_widget_class_changed();
    void alternate_position_changed();
    void text_changed();
    void expanded_text_changed();
    void source_changed();

protected:
    // Makes the panel on first use; nothing when it cannot be made.
    virtual QQuickItem *target_widget_create();

private:
    void open_panel();
    void close_panel();
    void follow_bootloader();

    bool m_checked = false;
    QString m_group;
    QPointer<ZVTabPanel> m_main_tab_panel;
    QPointer<QQuickItem> m_target_widget;
    QPointer<QQmlComponent> m_target_widget_class;
    Factory m_factory;
    bool m_alternate_position = false;
    QString m_text;
    QString m_expanded_text;
    QUrl m_source;
};

class ZVTabPanel : public ZVTransparentBox
{
    Q_OBJECT
    Q_PROPERTY(int panel_number_ref READ panel_number_ref CONSTANT)
    Q_PROPERTY(QList<QObject *> widget_list READ widget_list_objects NOTIFY widget_list_changed)
    Q_PROPERTY(QString group READ group CONSTANT)
    // Set by the layout file: the scrolling view and the column inside it that holds the items.
    Q_PROPERTY(QQuickItem *scrolling_layout READ scrolling_layout WRITE set_scrolling_layout NOTIFY scrolling_layout_changed)
    Q_PROPERTY(QQuickItem *scrolling_layout_box READ scrolling_layout_box WRITE set_scrolling_layout_box NOTIFY scrolling_layout_box_changed)
    Q_PROPERTY(bool initialised READ initialised NOTIFY initialised_changed)
    // Where the items' panels appear.
    Q_PROPERTY(QQuickItem *widget_area READ widget_area WRITE set_widget_area NOTIFY widget_area_changed)
    // The item that is down, if any (the arrow of the arrowed list points at it).
    Q_PROPERTY(ZVIconTabItem *current_item READ current_item NOTIFY current_item_changed)

public:
    explicit ZVTabPanel(QQuickItem *parent = nullptr);

    int panel_number_ref() const { return m_panel_number; }
    QList<ZVIconTabItem *> widget_list() const;
    QList<QObject *> widget_list_objects() const;
    QString group() const;
    QQuickItem *scrolling_layout() const { return m_scrolling_layout; }
    void set_scrolling_layout(QQuickItem *view);
    QQuickItem *scrolling_layout_box() const { return m_scrolling_layout_box; }
    void set_scrolling_layout_box(QQuickItem *box);
    bool initialised() const { return m_initialised; }
    QQuickItem *widget_area() const { return m_widget_area; }
    void set_widget_area(QQuickItem *area);
    ZVIconTabItem *current_item() const;

    // An icon tab joins the list (in the given toggle group, else the list's own); anything
    // else goes into the panel itself, outside the scrolling list.
    void add_widget(QQuickItem *widget, int index = 0) override;
    Q_INVOKABLE void add_item(ZVIconTabItem *item, const QString &group = {});
    void remove_widget(QQuickItem *widget) override;

signals:
    void widget_list_changed();
    void scrolling_layout_changed();
    void scrolling_layout_box_changed();
    void initialised_changed();
    void widget_area_changed();
    void current_item_changed();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void adopt(ZVIconTabItem *item, const QString &group);
    void place_items();
    void close_all();

    static int s_panel_count;
    int m_panel_number;
    QList<QPointer<ZVIconTabItem>> m_items;
    QPointer<QQuickItem> m_scrolling_layout;
    QPointer<QQuickItem> m_scrolling_layout_box;
    QPointer<QQuickItem> m_widget_area;
    bool m_initialised = false;
};

// The same list with an arrow pointing from the down item at its panel.
class ZVTabPanelWithArrow : public ZVTabPanel
{
    Q_OBJECT
public:
    using ZVTabPanel::ZVTabPanel;
};
