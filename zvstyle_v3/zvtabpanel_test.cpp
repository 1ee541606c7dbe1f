/*
 * Builds a ZVTabPanel with ZVIconTabItem entries and checks what pressing, replacing, removing and
 * deleting them does, mostly by looking at who is a child of area, box and panel. The fixture sets
 * the column and the area before an item is added, and keeps filler in the area so that a panel
 * put in front of it can be told from one appended. Items from add_item report each creation
 * through a counter owned by the test, which separates making a panel from merely showing it
 * again.
 */
#include "zvstyle_v3/zvtabpanel.h"

#include "testing/qmltesting.h"
#include "zvstyle_v3/togglegroups.h"
#include "zvstyle_v3/zvapplication.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

// A list with its scrolling column and a widget area holding a filler, as the menus have.
class TabPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zvstyle_v3::qmltest::gui_app();
        root = std::make_unique<QQuickItem>();
        panel = new ZVTabPanel(root.get());
        box = new QQuickItem(panel);
        panel->set_scrolling_layout_box(box);
        area = new QQuickItem(root.get());
        filler = new QQuickItem(area);
        panel->set_widget_area(area);
    }

    // An item whose panel is made by a counting factory.
    ZVIconTabItem *add_item(int *made)
    {
        auto *item = new ZVIconTabItem(root.get());
        // The factory keeps the pointer, so the counter must outlive every press of the item. One
        // creation leaves 1; a second would show as 2.
        item->set_target_widget_factory([this, made] {
            ++*made;
            // Returned without a parent: owning and placing it is left to the tab item.
            return new QQuickItem;
        });
        panel->add_widget(item);
        return item;
    }

    // The sole owner here; the raw pointers below point at items that hang under root by the
    // parents given in SetUp.
    std::unique_ptr<QQuickItem> root;
    ZVTabPanel *panel = nullptr;
    QQuickItem *box = nullptr;
    QQuickItem *area = nullptr;
    QQuickItem *filler = nullptr;
};

}  // namespace

TEST_F(TabPanelTest, SettingAnItemDownTwiceAddsItsPanelOnce)
{
    int made = 0;
    ZVIconTabItem *item = add_item(&made);
    item->set_checked(true);
    item->set_checked(true);
    EXPECT_EQ(made, 1);
    // Stops the test on a wrong size, since at(0) and at(1) below would otherwise read out of
    // range.
    ASSERT_EQ(area->childItems().size(), 2);
    // The panel goes in before the area's last child.
    EXPECT_EQ(area->childItems().at(0), item->target_widget());
    EXPECT_EQ(area->childItems().at(1), filler);
}

TEST_F(TabPanelTest, PanelIsMadeOnFirstPressKeptAndShownOnlyWhileDown)
{
    int made = 0;
    ZVIconTabItem *item = add_item(&made);
    EXPECT_EQ(item->target_widget(), nullptr);
    item->set_checked(true);
    // A QPointer turns null once its object is destroyed, so the checks can tell a panel taken off
    // display from a deleted one. A raw pointer would dangle after the item is deleted.
    QPointer<QQuickItem> first = item->target_widget();
    ASSERT_TRUE(first);
    EXPECT_TRUE(item->panel_shown());
    item->set_checked(false);
    EXPECT_FALSE(item->panel_shown());
    EXPECT_TRUE(first) << "the panel is kept while its item exists";
    item->set_checked(true);
    EXPECT_EQ(item->target_widget(), first.data());
    EXPECT_EQ(made, 1);
    delete item;
    EXPECT_FALSE(first) << "the panel goes with its item";
}

TEST_F(TabPanelTest, TwoItemsOfOneListAreNeverDownTogether)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    ZVIconTabItem *b = add_item(&made);
    ZVIconTabItem *c = add_item(&made);
    // Set up before the first press so that all three switches are caught: to a, to b, to c.
    QSignalSpy current(panel, &ZVTabPanel::current_item_changed);
    a->set_checked(true);
    b->set_checked(true);
    EXPECT_FALSE(a->is_checked());
    EXPECT_FALSE(a->panel_shown());
    EXPECT_TRUE(b->panel_shown());
    EXPECT_EQ(panel->current_item(), b);
    c->set_checked(true);
    int down = 0;
    // Each bool adds 0 or 1: with a and b released and c down the sum is 0 + 0 + 1.
    for (ZVIconTabItem *item : panel->widget_list())
        down += item->is_checked();
    EXPECT_EQ(down, 1);
    EXPECT_EQ(area->childItems().size(), 2) << "one panel and the filler";
    // A lower bound, so the test leaves open whether releasing the old item is announced by a
    // signal of its own.
    EXPECT_GE(current.count(), 3);
}

TEST_F(TabPanelTest, ListsKeepSeparateGroups)
{
    int made = 0;
    ZVIconTabItem *mine = add_item(&made);
    // Has a parent yet lives on the stack: it is destroyed before root and leaves root's children
    // by itself, so it is not deleted twice.
    ZVTabPanel other(root.get());
    // Both lists share one area, so only their separate groups let an item of each be down at
    // once.
    other.set_widget_area(area);
    auto *theirs = new ZVIconTabItem(root.get());
    theirs->set_target_widget_factory([] { return new QQuickItem; });
    other.add_widget(theirs);
    EXPECT_NE(panel->group(), other.group());
    // Compared as a difference, so lists made by earlier tests in the process don't matter; no
    // other list may be made between these two.
    EXPECT_EQ(other.panel_number_ref(), panel->panel_number_ref() + 1);
    mine->set_checked(true);
    theirs->set_checked(true);
    EXPECT_TRUE(mine->is_checked());
    EXPECT_TRUE(theirs->is_checked());
}

TEST_F(TabPanelTest, ItemsGoIntoTheScrollingColumnInOrderAndOtherWidgetsIntoThePanel)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    ZVIconTabItem *b = add_item(&made);
    EXPECT_TRUE(panel->initialised());
    // List comparison covers order as well as membership: {b, a} would fail.
    EXPECT_EQ(box->childItems(), (QList<QQuickItem *>{a, b}));
    EXPECT_EQ(panel->widget_list(), (QList<ZVIconTabItem *>{a, b}));
    EXPECT_EQ(a->main_tab_panel(), panel);

    // Not a ZVIconTabItem, so it must end up beside the column rather than in it, and leave
    // neither a null nor an extra entry in widget_list.
    auto *new_button = new QQuickItem(root.get());
    panel->add_widget(new_button);
    EXPECT_EQ(new_button->parentItem(), panel);
    EXPECT_FALSE(panel->widget_list().contains(nullptr));
    EXPECT_EQ(panel->widget_list().size(), 2);
}

TEST_F(TabPanelTest, RemovingAnItemClosesItsPanelAndTakesItOut)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    ZVIconTabItem *b = add_item(&made);
    a->set_checked(true);
    // Takes the item out without destroying it; a is still used below and deleted by the test.
    panel->remove_widget(a);
    EXPECT_FALSE(a->is_checked());
    EXPECT_FALSE(a->panel_shown());
    EXPECT_EQ(a->parentItem(), nullptr);
    EXPECT_EQ(panel->widget_list(), (QList<ZVIconTabItem *>{b}));
    // Out of the group: it no longer releases the list's items.
    b->set_checked(true);
    // Pressed after b on purpose: in a shared group the later press would release b.
    a->set_checked(true);
    EXPECT_TRUE(b->is_checked());
    delete a;
}

TEST_F(TabPanelTest, ADestroyedItemLeavesItsListAndGroup)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    ZVIconTabItem *b = add_item(&made);
    // Deleted with no remove_widget call first, so list and group have to drop the entry on their
    // own.
    delete a;
    EXPECT_EQ(panel->widget_list(), (QList<ZVIconTabItem *>{b}));
    b->set_checked(true);  // must not touch the dead item
    EXPECT_EQ(ZVToggleGroups::instance().members(panel->group()), (QList<QObject *>{b}));
}

TEST_F(TabPanelTest, GettingANewParentClosesEveryItem)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    a->set_checked(true);
    QQuickItem elsewhere;
    panel->setParentItem(&elsewhere);
    EXPECT_FALSE(a->is_checked());
    EXPECT_FALSE(a->panel_shown());
    // Moved back while elsewhere still exists; the destructor of a QQuickItem leaves its child
    // items without a parent item.
    panel->setParentItem(root.get());
}

TEST_F(TabPanelTest, ANewPanelReplacesTheShownOne)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    a->set_checked(true);
    QQuickItem *old_panel = a->target_widget();
    auto *replacement = new QQuickItem(root.get());
    // Replacing the panel of a pressed item also releases it, so the new panel appears only at the
    // next press. The old one is detached, not destroyed, as it is still read below.
    a->set_target_widget(replacement);
    EXPECT_EQ(old_panel->parentItem(), nullptr);
    EXPECT_FALSE(a->is_checked());
    a->set_checked(true);
    EXPECT_EQ(replacement->parentItem(), area);
    a->remove_active_widget();
    EXPECT_EQ(replacement->parentItem(), nullptr);
    EXPECT_FALSE(a->is_checked());
}

TEST_F(TabPanelTest, APanelThatCannotBeMadeShowsNothing)
{
    auto *throwing = new ZVIconTabItem(root.get());
    // The exception has to be caught inside the item, or the test fails at the press. The return
    // type is spelled out because a body that only throws would deduce void.
    throwing->set_target_widget_factory([]() -> QQuickItem * { throw std::runtime_error("no such port"); });
    panel->add_widget(throwing);
    // Declared before the component, so it is destroyed after it.
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQmlComponent broken(engine.get());
    // The last line is a syntax error, so the component can't create an object at all.
    broken.setData("import QtQuick\nItem { width: undefined_name.x }\nthis is not QML", QUrl("broken.qml"));
    auto *from_broken_class = new ZVIconTabItem(root.get());
    from_broken_class->set_target_widget_class(&broken);
    panel->add_widget(from_broken_class);

    for (ZVIconTabItem *item : {throwing, from_broken_class}) {
        item->set_checked(true);
        EXPECT_EQ(item->target_widget(), nullptr);
        EXPECT_EQ(area->childItems(), (QList<QQuickItem *>{filler}));
    }
}

TEST_F(TabPanelTest, PanelIsMadeFromItsClass)
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQmlComponent component(engine.get());
    component.setData("import QtQuick\nRectangle { objectName: \"made\"; color: \"red\" }", QUrl("panel.qml"));
    auto *item = new ZVIconTabItem(root.get());
    item->set_target_widget_class(&component);
    panel->add_widget(item);
    item->set_checked(true);
    ASSERT_TRUE(item->target_widget());
    EXPECT_EQ(item->target_widget()->objectName(), QStringLiteral("made"));
    // The QObject parent decides lifetime, apart from the visual parent: a panel made from a class
    // is destroyed with its tab item.
    EXPECT_EQ(item->target_widget()->parent(), item);
    EXPECT_TRUE(item->panel_shown());
}

TEST_F(TabPanelTest, ItemsAreOutOfReachWhileABootloaderRuns)
{
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    EXPECT_TRUE(a->isEnabled());
    ZVApplication::instance().set_bootloader_is_running(true);
    EXPECT_FALSE(a->isEnabled());
    // Made while the flag is already set and never added to a list, so the item must read the
    // state itself at creation and not just react to a change.
    auto *later = new ZVIconTabItem(root.get());
    EXPECT_FALSE(later->isEnabled());
    // The flag sits in a process-wide singleton; left on, it would carry over into later tests.
    ZVApplication::instance().set_bootloader_is_running(false);
    EXPECT_TRUE(a->isEnabled());
    EXPECT_TRUE(later->isEnabled());
}

TEST_F(TabPanelTest, WithoutAWidgetAreaNothingIsShown)
{
    // Undoes the area set in SetUp. The press must then pass without a place to put the panel.
    panel->set_widget_area(nullptr);
    int made = 0;
    ZVIconTabItem *a = add_item(&made);
    a->set_checked(true);
    EXPECT_FALSE(a->panel_shown());
}
