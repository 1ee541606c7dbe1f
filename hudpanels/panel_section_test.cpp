#include "hudpanels/panel_section.h"

#include "hudpanels/menu_model.h"
#include "hudpanels/modules/panel_base/operator_panel.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

namespace {

class CountingPanel : public OperatorPanel {
public:
    using OperatorPanel::OperatorPanel;
    std::vector<bool> calls;

protected:
    void on_shown() override { calls.push_back(true); }
    void on_hidden() override { calls.push_back(false); }
};

} // namespace

TEST(OperatorPanels, AMenuItemShowsAndHidesItsPanelOncePerChange)
{
    qt_test_app();
    MenuList list(QStringLiteral("tools"));
    list.set_on_screen(true);
    auto *item = list.add_item(new MenuItem({QStringLiteral("a"), QStringLiteral("A")}));
    auto *other = list.add_item(new MenuItem({QStringLiteral("b"), QStringLiteral("B")}));
    QPointer<CountingPanel> panel;
    item->set_target_widget_create([&panel] {
        panel = new CountingPanel;
        return MenuPanel{panel, {}};
    });
    other->set_target_widget_create([] { return MenuPanel{new QObject, {}}; });

    item->set_down(true);
    ASSERT_TRUE(panel);
    item->on_state(true); // shown again: nothing new
    other->set_down(true); // the list lets the first go
    item->set_down(true);
    list.set_on_screen(false);
    EXPECT_EQ(panel->calls, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(panel->shown());
}

TEST(OperatorPanels, ASectionKeepsItsPanelsInOrderShowsThemAndDropsOnesThatGo)
{
    qt_test_app();
    PanelSection section(QStringLiteral("section_control"));
    CountingPanel light, frame;
    auto *gone = new CountingPanel;
    section.insert(0, &light, QStringLiteral("Light.qml"));
    section.insert(0, &frame, QStringLiteral("Frame.qml"));
    section.insert(1, gone, QStringLiteral("Gone.qml"));
    section.insert(99, &light, QStringLiteral("Light.qml")); // already there: moves to the end
    EXPECT_EQ(section.panels(), (QList<QObject *>{&frame, gone, &light}));
    EXPECT_TRUE(light.shown());
    delete gone;
    EXPECT_EQ(section.panels(), (QList<QObject *>{&frame, &light}));
    section.remove(&frame);
    EXPECT_FALSE(frame.shown());
    EXPECT_EQ(section.panels(), (QList<QObject *>{&light}));
    EXPECT_EQ(light.calls, (std::vector<bool>{true})) << "moving a panel does not show it again";
}
