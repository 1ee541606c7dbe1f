// Shutdown while an arm is driven, through the real connection server and a UDP arm: the control
// task ends, its final zero demands reach the arm before the channel to the server is closed, and
// nothing tries to go out once it is.
#include "hc_hud_app/hc_hud_main.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "link_handle_fixture.h"
#include "log_capture.h"
#include "products/hs_control_product.h"

#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>

using namespace std::chrono_literals;

namespace {

constexpr int VELOCITY = int(PacketID::VELOCITY);

class DrivenProduct : public HSControlProduct {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("ShutdownTestProduct"),
                                     .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    DrivenProduct() : HSControlProduct(static_class(), std::vector<int>{1, 2}) {}
};

float first_float(const QByteArray &payload)
{
    float v = NAN;
    if (payload.size() >= 4) {
        const quint32 bits = qFromLittleEndian<quint32>(payload.constData());
        std::memcpy(&v, &bits, sizeof v);
    }
    return v;
}

class ShutdownWhileDriving : public LinkHandleTest {
protected:
    void SetUp() override { start(true); }
};

TEST_F(ShutdownWhileDriving, TheFinalZerosReachTheArmBeforeTheChannelToTheServerCloses)
{
    UdpDevice arm_device;
    CommConnection *link = udp_handle(arm_device);
    auto product = std::make_unique<DrivenProduct>();
    product->set_connection(link);
    product->set_control_mode(int(Mode::DIRECT_CONTROL));
    product->set_velocity(1, 0.5);
    product->set_velocity(2, -0.25);
    // The velocities of each joint as the arm received them.
    const auto demands = [&](int device) {
        std::vector<float> out;
        for (const auto &p : arm_device.received)
            if (p.device_id == device && p.packet_id == VELOCITY)
                out.push_back(first_float(p.payload));
        return out;
    };
    ASSERT_TRUE(run_until([&] { return demands(1).size() >= 3 && demands(2).size() >= 3; }, 5s))
        << "the arm is not driven";
    ASSERT_EQ(demands(1).back(), 0.5f);

    LogCapture log(getLogger("HC_Core.protocols.instruction_protocol"));
    hc_hud::stop_driving(1s);
    server->set_before_terminate([this] { client->close_channels(); });
    server->terminate();
    run_for(200ms); // whatever the arm got meanwhile has been read
    for (const int device : {1, 2}) {
        SCOPED_TRACE(device);
        ASSERT_FALSE(demands(device).empty());
        EXPECT_EQ(demands(device).back(), 0.0f) << "the arm was left with its last demand";
    }
    // The product goes as the application's teardown removes it: nothing more to send.
    product->remove_self();
    product.reset();
    run_for(100ms);
    for (const auto &line : log.lines())
        EXPECT_EQ(line.text.find("not sent"), std::string::npos) << line.text;
}

} // namespace
