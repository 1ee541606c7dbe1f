/*
 * Sends synthetic mouse, touch and wheel input to a shown window and counts what arrives at a
 * Recorder behind the box and at another inside it. Switching the box between enabled and
 * disabled, directly or through an ancestor, runs both of its ways of taking input. In window
 * coordinates the box spans x 100 to 300 and y 100 to 200, its child x 100 to 200 and y 100 to
 * 150. A floating box in the same window is then hidden, dragged and closed.
 */
#include "zvstyle_v3/zvtransparentbox.h"

#include "testing/qmltesting.h"
#include "zvstyle_v3/zvfloatingtransparentbox.h"

#include <QPointingDevice>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// An item that takes every press and counts what reaches it.
class Recorder : public QQuickItem
{
public:
    explicit Recorder(QQuickItem *parent) : QQuickItem(parent)
    {
        setAcceptedMouseButtons(Qt::AllButtons);
        setAcceptTouchEvents(true);
    }
    int presses = 0;
    int touches = 0;
    int wheels = 0;

protected:
    // Accepting ends the delivery here; an ignored press would be offered to items further down
    // and could be counted there too.
    void mousePressEvent(QMouseEvent *e) override { ++presses, e->accept(); }
    void touchEvent(QTouchEvent *e) override
    {
        // A tap also brings a TouchEnd, so counting begins alone gives one per tap.
        if (e->type() == QEvent::TouchBegin)
            ++touches;
        e->accept();
    }
    void wheelEvent(QWheelEvent *e) override { ++wheels, e->accept(); }
};

// A window with an item behind a box; the box holds a child in its top-left quarter.
class TransparentBoxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zvstyle_v3::qmltest::gui_app();
        window = std::make_unique<QQuickWindow>();
        window->resize(400, 300);
        // Created before the box: among siblings of equal z the earlier one lies behind.
        beneath = new Recorder(window->contentItem());
        beneath->setSize({400, 300});
        box = new ZVTransparentBox(window->contentItem());
        box->setPosition({100, 100});
        box->setSize({200, 100});
        child = new Recorder(box);
        child->setSize({100, 50});
        window->show();
        // Showing a window is asynchronous, so input is sent only once it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void click(QPoint at) { QTest::mouseClick(window.get(), Qt::LeftButton, {}, at); }
    void touch(QPoint at)
    {
        // Static, so all tests share one registered device.
        static QPointingDevice *device = QTest::createTouchDevice();
        // Each temporary sends its event when it is destroyed at the end of the statement, so the
        // press arrives before the release. Both name point 0 and thus form one tap.
        QTest::touchEvent(window.get(), device).press(0, at, window.get());
        QTest::touchEvent(window.get(), device).release(0, at, window.get());
    }

    std::unique_ptr<QQuickWindow> window;
    Recorder *beneath = nullptr;
    ZVTransparentBox *box = nullptr;
    Recorder *child = nullptr;
};

const QPoint on_child{120, 120};
// Right of the child's edge at 200 and below its edge at 150, but still within the box.
const QPoint on_box_only{250, 170};
const QPoint outside_box{50, 50};

}  // namespace

TEST_F(TransparentBoxTest, MouseNeverPassesThroughTheBox)
{
    struct Case {
        const char *what;
        bool enabled;
        QPoint at;
        int child_presses, beneath_presses;
    };
    const Case cases[] = {
        {"enabled, on its child", true, on_child, 1, 0},
        {"enabled, on the box itself", true, on_box_only, 0, 0},
        {"enabled, outside", true, outside_box, 0, 1},
        {"disabled, on its child", false, on_child, 0, 0},
        {"disabled, on the box itself", false, on_box_only, 0, 0},
        {"disabled, outside", false, outside_box, 0, 1},
    };
    for (const Case &c : cases) {
        box->setEnabled(c.enabled);
        // One window serves all six cases, so counts must restart for each.
        child->presses = beneath->presses = 0;
        click(c.at);
        EXPECT_EQ(child->presses, c.child_presses) << c.what;
        EXPECT_EQ(beneath->presses, c.beneath_presses) << c.what;
    }
}

TEST_F(TransparentBoxTest, TouchNeverPassesThroughTheBox)
{
    for (bool enabled : {true, false}) {
        box->setEnabled(enabled);
        child->touches = beneath->touches = 0;
        touch(on_box_only);
        touch(on_child);
        EXPECT_EQ(beneath->touches, 0) << "enabled " << enabled;
        EXPECT_EQ(child->touches, enabled ? 1 : 0) << "enabled " << enabled;
        // Also proves that touches do reach the recorder behind, so the zero above is not just a
        // lack of delivery.
        touch(outside_box);
        EXPECT_EQ(beneath->touches, 1) << "enabled " << enabled;
    }
}

TEST_F(TransparentBoxTest, WheelOverADisabledBoxIsSwallowed)
{
    box->setEnabled(false);
    QWheelEvent wheel(QPointF(on_box_only), QPointF(window->mapToGlobal(on_box_only)), {}, QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Delivered at once and through the window's event filters, so the count can be read right
    // after.
    QGuiApplication::sendEvent(window.get(), &wheel);
    EXPECT_EQ(beneath->wheels, 0);
}

TEST_F(TransparentBoxTest, DisabledByAnAncestorStillSwallows)
{
    auto *holder = new QQuickItem(window->contentItem());
    // The holder sits at 0, 0, so the box keeps its place in the window. It has no size, but as it
    // doesn't clip, the hit search still goes on into its children.
    box->setParentItem(holder);
    // The box's own setEnabled is never called; it learns of the change through itemChange.
    holder->setEnabled(false);
    click(on_box_only);
    click(on_child);
    EXPECT_EQ(beneath->presses, 0);
    EXPECT_EQ(child->presses, 0);
}

TEST_F(TransparentBoxTest, WhatLiesAboveADisabledBoxStillGetsItsTouches)
{
    box->setEnabled(false);
    auto *above = new Recorder(window->contentItem());
    // Covers 100 to 150 both ways, so the click at 120, 120 hits it, and being created last it
    // lies on top.
    above->setPosition({100, 100});
    above->setSize({50, 50});
    click(on_child);
    EXPECT_EQ(above->presses, 1);
    EXPECT_EQ(beneath->presses, 0);
}

TEST_F(TransparentBoxTest, HiddenOrDestroyedBoxLetsTouchesThrough)
{
    box->setEnabled(false);
    box->setVisible(false);
    click(on_box_only);
    EXPECT_EQ(beneath->presses, 1);
    delete box;  // its guard on the window goes with it
    click(on_box_only);
    // Counts add up here: one click passed the hidden box, the second came after its deletion.
    EXPECT_EQ(beneath->presses, 2);
}

TEST_F(TransparentBoxTest, FloatingBoxHidesOffScreenAndComesBack)
{
    auto *floating = new ZVFloatingTransparentBox(window->contentItem());
    floating->setSize({80, 60});
    floating->setPosition({200, 40});
    EXPECT_EQ(floating->visible_position(), QPointF(200, 40));
    floating->set_hidden(true);
    EXPECT_EQ(floating->position(), ZVFloatingTransparentBox::HIDDEN_POSITION);
    // While hidden, the position to return to is still reported, though position() has changed.
    EXPECT_EQ(floating->visible_position(), QPointF(200, 40));
    floating->set_hidden(false);
    EXPECT_EQ(floating->position(), QPointF(200, 40));

    // Dragging it by a part no child takes moves it, and it still swallows the touch.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, {210, 50});
    QTest::mouseMove(window.get(), {240, 70});
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, {240, 70});
    // The pointer went from 210, 50 to 240, 70, a shift of 30, 20; added to 200, 40 that gives
    // 230, 60, with no drag threshold taken off.
    EXPECT_EQ(floating->position(), QPointF(230, 60));
    EXPECT_EQ(floating->visible_position(), QPointF(230, 60));
    EXPECT_EQ(beneath->presses, 0);

    // Detaches the box without destroying it, so the test deletes it itself.
    floating->close_panel();
    EXPECT_EQ(floating->parentItem(), nullptr);
    delete floating;
}
