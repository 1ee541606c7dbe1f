// The DH links' geometry: where the capsule, the end triad and the next link go, that a link of no
// length draws nothing but still carries the next, and that a joint position turns the link.
#include "visualisation/dh_parameters/dh_parameter_chain.h"

#include "HC_Core/enums/packets.h"
#include "visualisation/scene3d/arrow.h"
#include "visualisation/scene3d/mesh.h"

#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

constexpr double RAD = std::numbers::pi / 180;

struct DHLink : GuiAppFirst, ::testing::Test {};

TEST_F(DHLink, CapsuleTriadAndNextLinkFollowTheParameters)
{
    // d 30 mm, a 40 mm, alpha 90 degrees, theta offset 90 degrees.
    DHParameterObject link(30, 40, 90 * RAD, 90 * RAD, -1, 1, 0);
    EXPECT_EQ(link.radius, 5);
    ASSERT_FALSE(link.empty());
    const auto cp = link.capsule()->pos();
    EXPECT_NEAR(cp[0], 0, 1e-7);
    EXPECT_NEAR(cp[1], 0.02, 1e-7);
    EXPECT_NEAR(cp[2], 0.015, 1e-7);
    const auto end = link.end_triad()->pos();
    EXPECT_NEAR(end[1], 0.04, 1e-7);
    EXPECT_NEAR(end[2], 0.03, 1e-7);
    auto *next = new scene3d::Object3D(&link);
    link.add_link(next);
    EXPECT_NEAR(next->pos()[1], 0.04, 1e-7);
    EXPECT_NEAR(next->pos()[2], 0.03, 1e-7);
    // A joint position of -90 degrees turns the link back onto x.
    link.position_callback(1, int(PacketID::POSITION), PacketValue::floats({float(-90 * RAD)}));
    EXPECT_NEAR(next->pos()[0], 0.04, 1e-6);
    EXPECT_NEAR(next->pos()[1], 0, 1e-6);
    EXPECT_NEAR(link.capsule()->pos()[0], 0.02, 1e-6);
    // Other packets and values that are not finite change nothing.
    link.position_callback(1, int(PacketID::VELOCITY), PacketValue::floats({1}));
    link.position_callback(1, int(PacketID::POSITION), PacketValue::floats({NAN}));
    EXPECT_NEAR(next->pos()[0], 0.04, 1e-6);
}

TEST_F(DHLink, EveryLinkHungOnALinkFollowsItsTurn)
{
    // The last link of an arm carries both jaw links.
    DHParameterObject link(0, 40, 0, 0, -1, 1, 0);
    auto *first = new scene3d::Object3D(&link);
    auto *second = new scene3d::Object3D(&link);
    link.add_link(first);
    link.add_link(second);
    link.add_link(second);
    EXPECT_EQ(link.child_links(), (QList<scene3d::Object3D *>{first, second}));
    EXPECT_EQ(link.child_link(), first);
    link.position_callback(1, int(PacketID::POSITION), PacketValue::floats({float(90 * RAD)}));
    for (scene3d::Object3D *jaw : {first, second}) {
        EXPECT_NEAR(jaw->pos()[0], 0, 1e-6);
        EXPECT_NEAR(jaw->pos()[1], 0.04, 1e-6);
        EXPECT_NEAR(jaw->rot()[2], 90, 1e-4);
    }
    // A link deleted elsewhere leaves the others in place.
    delete first;
    EXPECT_EQ(link.child_links(), (QList<scene3d::Object3D *>{second}));
    link.position_callback(1, int(PacketID::POSITION), PacketValue::floats({0}));
    EXPECT_NEAR(second->pos()[0], 0.04, 1e-6);
}

TEST_F(DHLink, ALinkOfNoLengthIsEmptyButCarriesTheNext)
{
    DHParameterObject link(0, 0, 90 * RAD, 0, -1, 1, 10);
    EXPECT_TRUE(link.empty());
    EXPECT_FALSE(link.end_triad());
    auto *next = new scene3d::Object3D(&link);
    link.add_link(next);
    EXPECT_EQ(next->parentItem(), &link);
    EXPECT_NEAR(next->pos()[0], 0, 1e-7);
    // Turned by alpha about x like the end of any link.
    EXPECT_NEAR(next->rot()[0], 90, 1e-6);
}

} // namespace
