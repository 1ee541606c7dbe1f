// Text tabs: a row of caption tabs above one content area that shows the selected page.
#pragma once

#include <QColor>
#include <QList>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>
#include <QStringList>

// One page; its text is the caption of its tab.
class ZVTabbedPanelItem : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
public:
    using QQuickItem::QQuickItem;
    QString text() const { return m_text; }
    void set_text(const QString &text);
signals:
    void text_changed();
private:
    QString m_text;
};

// The caption button of one page. A press on it is consumed; a release on it selects its page.
class ZVTab : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(int index READ index WRITE set_index NOTIFY index_changed)
    Q_PROPERTY(int selected_index READ selected_index WRITE set_selected_index NOTIFY selected_index_changed)
    Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
    Q_PROPERTY(bool is_last READ is_last WRITE set_is_last NOTIFY is_last_changed)
    // A warning colour others may set; cleared when the tab is selected.
    Q_PROPERTY(QColor colour READ colour WRITE set_colour NOTIFY colour_changed)
    Q_PROPERTY(ZVTabbedPanelItem *page READ page WRITE set_page NOTIFY page_changed)

public:
    explicit ZVTab(QQuickItem *parent = nullptr);

    int index() const { return m_index; }
    void set_index(int index);
    int selected_index() const { return m_selected_index; }
    void set_selected_index(int index);
    QString text() const { return m_text; }
    void set_text(const QString &text);
    bool is_last() const { return m_is_last; }
    void set_is_last(bool last);
    QColor colour() const { return m_colour; }
    void set_colour(const QColor &colour);
    ZVTabbedPanelItem *page() const { return m_page; }
    void set_page(ZVTabbedPanelItem *page);

signals:
    void tab_select(int index);
    void index_changed();
    void selected_index_changed();
    void text_changed();
    void is_last_changed();
    void colour_changed();
    void page_changed();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void touchEvent(QTouchEvent *event) override;

private:
    int m_index = 0;
    int m_selected_index = 0;
    QString m_text;
    bool m_is_last = false;
    QColor m_colour;
    QPointer<ZVTabbedPanelItem> m_page;
};

class ZVTabbedPanel : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QStringList tab_strings READ tab_strings NOTIFY tabs_changed)
    Q_PROPERTY(QList<QObject *> tabs READ tab_objects NOTIFY tabs_changed)
    Q_PROPERTY(int selected_index READ selected_index WRITE set_selected_index NOTIFY selected_index_changed)
    Q_PROPERTY(qreal tab_width READ tab_width WRITE set_tab_width NOTIFY tab_width_changed)
    // Set by the layout file: the tab row, the area that shows the selected page, and how a tab looks.
    Q_PROPERTY(QQuickItem *tabs_layout READ tabs_layout WRITE set_tabs_layout NOTIFY tabs_layout_changed)
    Q_PROPERTY(QQuickItem *content_layout READ content_layout WRITE set_content_layout NOTIFY content_layout_changed)
    Q_PROPERTY(QQmlComponent *tab_component READ tab_component WRITE set_tab_component NOTIFY tab_component_changed)

public:
    explicit ZVTabbedPanel(QQuickItem *parent = nullptr);

    QStringList tab_strings() const;
    QList<ZVTab *> tabs() const;
    QList<QObject *> tab_objects() const;
    int selected_index() const { return m_selected_index; }
    void set_selected_index(int index);
    qreal tab_width() const { return m_tab_width; }
    void set_tab_width(qreal width);
    QQuickItem *tabs_layout() const { return m_tabs_layout; }
    void set_tabs_layout(QQuickItem *layout);
    QQuickItem *content_layout() const { return m_content_layout; }
    void set_content_layout(QQuickItem *layout);
    QQmlComponent *tab_component() const { return m_tab_component; }
    void set_tab_component(QQmlComponent *component);

    // A page gets a tab (and is shown when its index is the selected one); anything else is added normally.
    Q_INVOKABLE void add_widget(QQuickItem *widget);
    Q_INVOKABLE void on_tab_select(ZVTab *tab, int index);

signals:
    void tabs_changed();
    void selected_index_changed();
    void tab_width_changed();
    void tabs_layout_changed();
    void content_layout_changed();
    void tab_component_changed();

protected:
    void componentComplete() override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void add_page(ZVTabbedPanelItem *page);
    ZVTab *make_tab();
    void show_selected();

    QList<QPointer<ZVTab>> m_tabs;
    QList<QPointer<ZVTabbedPanelItem>> m_pending;  // pages declared before the layout was complete
    int m_selected_index = 0;
    qreal m_tab_width = 80;
    QPointer<QQuickItem> m_tabs_layout;
    QPointer<QQuickItem> m_content_layout;
    QPointer<QQmlComponent> m_tab_component;
};
