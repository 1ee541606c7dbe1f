// A device against the simulated boards behind the real connection server child.
#include "products/device.h"

#include "link_handle_fixture.h"

#include <QCborArray>

using namespace std::chrono_literals;

namespace {

class DeviceOnSimulator : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(DeviceOnSimulator, RequestsAndWritesReachASimulatedJoint)
{
    CommConnection *c = new_handle();
    c->name = QStringLiteral("Simulated");
    ASSERT_TRUE(run_task(c->wait_for_link()).value.value_or(nullptr));
    QCborArray joints; // appended, since brace-initialising from one array copies it
    joints.append(QCborArray{2, 0, 0.5, 1.0, -1.0});
    ASSERT_TRUE(run_task(c->set_simulator(joints, std::nullopt, std::nullopt)).value);
    ASSERT_TRUE(run_task(c->start()).value);
    ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));

    Device device(c, 2);
    const auto position = run_task(device.request(int(PacketID::POSITION))).value;
    ASSERT_TRUE(position && *position);
    EXPECT_NEAR((*position)->to_doubles().front(), 0.5, 1e-6);
    EXPECT_TRUE(run_task(device.get_run_time()).value.value_or(false));
    EXPECT_TRUE(device.session_runtime().has_value());

    EXPECT_TRUE(run_task(device.set(int(PacketID::POSITION_LIMIT), PacketValue::floats({0.75f, -0.25f}))).value);
    const auto limits = run_task(device.request(int(PacketID::POSITION_LIMIT))).value;
    ASSERT_TRUE(limits && *limits);
    EXPECT_EQ((*limits)->to_doubles(), (std::vector<double>{0.75, -0.25}));

    // The simulated joint follows a MODE write and reads it back.
    EXPECT_TRUE(run_task(device.set_mode(Mode::DISABLED)).value.value_or(false));
    EXPECT_EQ(device.mode(), int(Mode::DISABLED));

    // A board that is not on the bus answers nothing.
    Device absent(c, 9);
    EXPECT_FALSE(run_task(absent.request(int(PacketID::MODE))).value.value_or(PacketValue::ints({1})));
}

} // namespace
