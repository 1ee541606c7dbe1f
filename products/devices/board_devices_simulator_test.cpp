// Boards against the project's simulated boards, through the real connection server child: what
// the capabilities read and write is what a simulated joint and base board answer.
#include "products/devices/board_devices.h"

#include "testing/link_handle_fixture.h"
#include "testing/temp_home.h"

#include <QCborArray>

namespace {

constexpr int JOINT_ID = 1;
constexpr int BASE_ID = 13;

class SimulatedBoards : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start();
        if (IsSkipped() || HasFatalFailure())
            return;
        link = new_handle();
        ASSERT_TRUE(wait_value(link->wait_for_link()));
        // Joint 1: rotate, at 0.5 rad, limits 2 / -2.
        const QCborArray joints{QCborArray{JOINT_ID, 0, 0.5, 2.0, -2.0}};
        ASSERT_TRUE(wait_value(link->set_simulator(joints, BASE_ID, std::nullopt)));
        wait_value(link->start());
        ASSERT_TRUE(run_until([&] { return link->connected(); }, std::chrono::seconds(5)));
    }

    TempHome home;
    CommConnection *link = nullptr;
};

TEST_F(SimulatedBoards, JointReadsAndWritesItsLimits)
{
    HM703 joint(link, JOINT_ID);
    const auto position = wait_value(joint.joint.get_position());
    ASSERT_TRUE(position);
    EXPECT_NEAR(*position, 0.5, 1e-6);
    EXPECT_EQ(wait_value(joint.joint.get_position_limits()), (std::pair{2.0, -2.0}));

    EXPECT_TRUE(wait_value(joint.joint.set_position_limits(1.5, -1.0)));
    joint.joint.position_limit_max.reset();
    EXPECT_EQ(wait_value(joint.joint.get_position_limits()), (std::pair{1.5, -1.0}));
    EXPECT_EQ(wait_value(joint.joint.get_mechanical_version()), (IntValues{0, 1, 10}));

    // The simulated joint has no presets: the read times out and stores nothing.
    EXPECT_EQ(wait_value(joint.presets.get_pos_preset(0)), std::nullopt);
}

TEST_F(SimulatedBoards, BaseBoardReportsItsNetwork)
{
    HM708 base(link, BASE_ID);
    EXPECT_TRUE(wait_value(base.get_eth_parameters()));
    EXPECT_EQ(base.eth_parameters_ip_address.get(), QStringLiteral("192.168.2.4"));
    EXPECT_EQ(base.eth_parameters_subnet.get(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(base.eth_parameters_gateway.get(), QStringLiteral("192.168.0.1"));
    EXPECT_EQ(base.eth_parameters_dhcp_mode.get(), 1);
    EXPECT_EQ(wait_value(base.get_udp_port()), 6789);
    EXPECT_EQ(wait_value(base.get_ip_address()), QStringLiteral("0.0.0.0"));
}

} // namespace
