// Holds on one switch: the switch is held while any hold remains, only the holder releases its
// hold, and a hold that outlives its switch is harmless.
#include "HC_Core/hold_switch.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

namespace {

TEST(HoldSwitch, HeldWhileAnyHoldRemainsWhicheverEndsFirst)
{
    for (const bool first_ends_first : {true, false}) {
        SCOPED_TRACE(first_ends_first ? "first taken ends first" : "last taken ends first");
        std::vector<bool> changes;
        HoldSwitch sw([&](bool held) { changes.push_back(held); });
        EXPECT_FALSE(sw.held());
        HoldSwitch::Hold update = sw.take("firmware update");
        HoldSwitch::Hold estop = sw.take("emergency stop");
        EXPECT_EQ(sw.holders(), (std::vector<std::string>{"firmware update", "emergency stop"}));
        (first_ends_first ? update : estop).release();
        EXPECT_TRUE(sw.held());
        EXPECT_EQ(sw.holders().size(), 1u);
        (first_ends_first ? estop : update).release();
        EXPECT_FALSE(sw.held());
        EXPECT_EQ(changes, (std::vector<bool>{true, false})) << "one change each way, not one per hold";
    }
}

TEST(HoldSwitch, AHoldIsReleasedOnceOnlyByItsOwnHandle)
{
    HoldSwitch sw;
    HoldSwitch::Hold estop = sw.take("emergency stop");
    {
        HoldSwitch::Hold tool = sw.take("tool");
        tool.release();
        tool.release(); // a second release cannot take someone else's hold
        HoldSwitch::Hold moved = std::move(tool);
        moved.release();
        EXPECT_TRUE(sw.held());
        EXPECT_TRUE(estop.holding());
        EXPECT_FALSE(moved.holding());
    }
    // Moving a hold keeps it; assigning over a hold releases the old one.
    HoldSwitch::Hold kept = std::move(estop);
    EXPECT_FALSE(estop.holding());
    EXPECT_TRUE(kept.holding());
    kept = sw.take("again");
    EXPECT_EQ(sw.holders(), std::vector<std::string>{"again"});
    {
        HoldSwitch::Hold scoped = sw.take("scoped");
    }
    EXPECT_EQ(sw.holders(), std::vector<std::string>{"again"}) << "a destroyed hold is released";
}

TEST(HoldSwitch, HoldsOutlivingTheirSwitchAndListenersThatTakeHoldsAreSafe)
{
    HoldSwitch::Hold orphan;
    {
        HoldSwitch sw;
        orphan = sw.take("tool");
    }
    EXPECT_FALSE(orphan.holding());
    orphan.release();

    // A listener that takes and drops holds while it is told of a change.
    std::optional<HoldSwitch> sw;
    std::vector<bool> seen;
    bool followed = false;
    sw.emplace([&](bool held) {
        seen.push_back(held);
        if (!held && !std::exchange(followed, true))
            sw->take("follow-up").release();
    });
    sw->take("first").release();
    EXPECT_FALSE(sw->held());
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

} // namespace
