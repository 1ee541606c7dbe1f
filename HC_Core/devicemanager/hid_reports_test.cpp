// Decoding of the USB HID master arm's input reports and the light output report.
#include "HC_Core/devicemanager/hid_reports.h"

#include "fake_hid.h"

#include <gtest/gtest.h>

namespace {

using E = HIDMasterArmEnum;

// Each raw value goes through both joystick axes in turn while the other stays in the middle, so
// swapped offsets would show up. For 16383 the result is 32766 / 65534 - 1, about -0.5000153: just
// under minus a half, because the middle is 32767.
TEST(HidReports, JoystickAxesSpanMinusOneToOneAroundTheMiddle)
{
    struct Case {
        uint16_t raw;
        double expected;
    } cases[] = {{0, -1.0}, {32767, 0.0}, {65534, 1.0}, {16383, -0.5000153}};
    for (const auto &c : cases) {
        // Bytes 2-3 feed slot 2, bytes 4-5 slot 1.
        const auto d = hid_reports::decode(report(1, {c.raw, 32767}));
        ASSERT_EQ(d.axes.size(), 8u);
        EXPECT_NEAR(*d.axes[2], c.expected, 1e-6) << c.raw;
        EXPECT_NEAR(*d.axes[1], 0.0, 1e-9);
        const auto swapped = hid_reports::decode(report(1, {32767, c.raw}));
        EXPECT_NEAR(*swapped.axes[1], c.expected, 1e-6) << c.raw;
    }
    // A handle report fills slots 1 and 2 only; the others must stay empty rather than read as 0.
    const auto d = hid_reports::decode(report(1, {0, 0}));
    for (size_t slot : {0u, 3u, 4u, 5u, 6u, 7u})
        EXPECT_FALSE(d.axes[slot]) << slot;
}

// The list order is the reverse of the bit order: bit 0 is pause, which sits last in the list.
// Testing one bit at a time catches a swapped pair, which 0b000 and 0b111 alone would miss.
TEST(HidReports, HandleButtonsFollowTheirBits)
{
    struct Case {
        uint8_t bits;
        ButtonList expected; // deploy, stow, pause
    } cases[] = {{0b000, {0, 0, 0}}, {0b001, {0, 0, 1}}, {0b010, {0, 1, 0}}, {0b100, {1, 0, 0}}, {0b111, {1, 1, 1}}};
    for (const auto &c : cases) {
        const auto d = hid_reports::decode(report(1, {0, 0}, c.bits));
        ASSERT_TRUE(d.buttons);
        EXPECT_EQ(*d.buttons, c.expected) << int(c.bits);
        EXPECT_EQ((*d.buttons)[E::PAUSE], c.bits & 1);
    }
}

// The same raw values are decoded as both report types. Velocity is centred, so raw 0 gives -5,
// while position starts at zero and raw 65534 gives the full 6.28318.
TEST(HidReports, JointVelocitiesAndPositionsFillSlotsTwoToSeven)
{
    const std::vector<uint16_t> raw{0, 32767, 65534, 16383, 49151, 1000};
    const auto v = hid_reports::decode(report(2, raw));
    const auto p = hid_reports::decode(report(3, raw));
    ASSERT_EQ(v.axes.size(), 8u);
    ASSERT_EQ(p.axes.size(), 8u);
    EXPECT_FALSE(v.axes[0] || v.axes[1] || p.axes[0] || p.axes[1]);
    EXPECT_FALSE(v.buttons || p.buttons);
    for (size_t i = 0; i < raw.size(); ++i) {
        EXPECT_NEAR(*v.axes[i + 2], 10.0 * (raw[i] - 32767.0) / 65534.0, 1e-9) << i;
        EXPECT_NEAR(*p.axes[i + 2], 6.28318 * raw[i] / 65534.0, 1e-9) << i;
    }
    EXPECT_NEAR(*v.axes[2], -5.0, 1e-3);
    EXPECT_NEAR(*p.axes[4], 6.28318, 1e-9);
}

// An empty span has no id to look at and must be handled before the id is read. A short handle
// report must also leave the buttons unset, so that the caller keeps the last known ones.
TEST(HidReports, UnknownOrShortReportsGiveNoAxes)
{
    EXPECT_TRUE(hid_reports::decode(report(4, {1, 2, 3, 4, 5, 6})).axes.empty());
    EXPECT_TRUE(hid_reports::decode(report(0, {1, 2})).axes.empty());
    EXPECT_TRUE(hid_reports::decode({}).axes.empty());
    EXPECT_TRUE(hid_reports::decode(report(1, {1})).axes.empty());
    EXPECT_FALSE(hid_reports::decode(report(1, {1})).buttons);
    EXPECT_TRUE(hid_reports::decode(report(2, {1, 2, 3, 4, 5})).axes.empty());
}

TEST(HidReports, LightReportIsSixtyFiveBytesWithIdAndState)
{
    const auto r = hid_reports::light_report(E::LED_STOW, E::SLOW_FLASH);
    ASSERT_EQ(r.size(), 65u);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[2], 3);
    for (size_t i = 3; i < r.size(); ++i)
        EXPECT_EQ(r[i], 0) << i;
}

} // namespace
