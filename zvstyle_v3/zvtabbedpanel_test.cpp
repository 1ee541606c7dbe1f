/*
 * Exercises the tabbed panel from C++ without a layout file. Two plain items serve as tab row and
 * content area, and no tab component is set, so the tabs come from the plain fallback in make_tab.
 * Most tests call the setters or emit signals directly, while the last one sends mouse events
 * through a shown window.
 */
#include "zvstyle_v3/zvtabbedpanel.h"

#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

class TabbedPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zvstyle_v3::qmltest::gui_app();
        panel = std::make_unique<ZVTabbedPanel>();
        // Both items are children of the panel and are deleted with it, so the raw pointers own
        // nothing.
        tabs_row = new QQuickItem(panel.get());
        content = new QQuickItem(panel.get());
        panel->set_tabs_layout(tabs_row);
        panel->set_content_layout(content);
    }

    ZVTabbedPanelItem *add_page(const QString &text)
    {
        // The page starts without a parent; add_widget makes the panel its owner, so no test
        // deletes it.
        auto *page = new ZVTabbedPanelItem;
        page->set_text(text);
        panel->add_widget(page);
        return page;
    }

    std::unique_ptr<ZVTabbedPanel> panel;
    QQuickItem *tabs_row = nullptr;
    QQuickItem *content = nullptr;
};

}  // namespace

TEST_F(TabbedPanelTest, EveryPageGetsATabAndTheSelectedOneIsShown)
{
    ZVTabbedPanelItem *general = add_page("General");
    ZVTabbedPanelItem *limits = add_page("Limits");
    ZVTabbedPanelItem *network = add_page("Network");
    ASSERT_EQ(panel->tabs().size(), 3);
    EXPECT_EQ(panel->tab_strings(), (QStringList{"General", "Limits", "Network"}));
    for (int i = 0; i < 3; ++i) {
        ZVTab *tab = panel->tabs().at(i);
        EXPECT_EQ(tab->index(), i);
        EXPECT_EQ(tab->is_last(), i == 2);
        EXPECT_EQ(tab->parentItem(), tabs_row);
        // 80 is the panel's default tab_width.
        EXPECT_EQ(tab->width(), 80);
    }
    // The selected index starts at 0, so the first page is shown without any selection being made.
    EXPECT_EQ(content->childItems(), (QList<QQuickItem *>{general}));
    EXPECT_EQ(limits->parentItem(), nullptr);
    EXPECT_EQ(network->parentItem(), nullptr);
    EXPECT_EQ(general->parent(), panel.get()) << "the panel keeps its pages alive";
}

TEST_F(TabbedPanelTest, SelectingATabSwapsTheContentAndClearsItsWarningColour)
{
    ZVTabbedPanelItem *general = add_page("General");
    ZVTabbedPanelItem *limits = add_page("Limits");
    ZVTab *limits_tab = panel->tabs().at(1);
    limits_tab->set_colour(zvstyle_v3::colors::WARNING_RED);
    // Emitting the signal takes the same path as a release on the tab, without needing a window.
    emit limits_tab->tab_select(1);
    EXPECT_EQ(panel->selected_index(), 1);
    EXPECT_EQ(content->childItems(), (QList<QQuickItem *>{limits}));
    EXPECT_EQ(general->parentItem(), nullptr);
    EXPECT_EQ(limits_tab->colour(), zvstyle_v3::colors::TRANSPARENT);
    for (ZVTab *tab : panel->tabs())
        EXPECT_EQ(tab->selected_index(), 1);
}

TEST_F(TabbedPanelTest, TabTextFollowsItsPageAndWidthFollowsThePanel)
{
    ZVTabbedPanelItem *page = add_page("Old");
    page->set_text("New");
    EXPECT_EQ(panel->tabs().at(0)->text(), QStringLiteral("New"));
    EXPECT_EQ(panel->tab_strings(), QStringList{"New"});
    panel->set_tab_width(120);
    EXPECT_EQ(panel->tabs().at(0)->width(), 120);
}

TEST_F(TabbedPanelTest, ATabIsSelectedByReleasingOnIt)
{
    QQuickWindow window;
    window.resize(400, 200);
    panel->setParentItem(window.contentItem());
    panel->setSize({400, 200});
    add_page("A");
    add_page("B");
    ZVTab *second = panel->tabs().at(1);
    // The plain row does not position its tabs. At x 100 with width 80 and height 30, this tab
    // covers the click at (120, 10).
    second->setPosition({100, 0});
    second->setHeight(30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(&window, Qt::LeftButton, {}, {120, 10});
    EXPECT_EQ(panel->selected_index(), 1);
    // A press that leaves the tab before it is released selects nothing.
    QTest::mousePress(&window, Qt::LeftButton, {}, {10, 10});
    QTest::mouseRelease(&window, Qt::LeftButton, {}, {10, 150});
    EXPECT_EQ(panel->selected_index(), 1);
    // The window is local and goes before the fixture's panel, so the panel is detached from it
    // first.
    panel->setParentItem(nullptr);
}
