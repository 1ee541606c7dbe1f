// The accessory port through the real connection-server child: the arm on a UDP connection to a
// bus of boards on 127.0.0.1, the forward port a serial connection on a pseudo-terminal. Bytes
// typed into the terminal reach the accessory-port device in SERIAL_PASSTHROUGH chunks, and its
// SERIAL_PASSTHROUGH packets come out of the terminal as raw bytes.
#ifndef HC_HUD_PROGRAM
#error "morvic_accessory_port_manager_test needs HC_HUD_PROGRAM (the connection server)"
#endif

#include "manager/morvic_accessory_port_manager.h"

#include "HC_Core/enums/packets.h"
#include "products/product_morvic.h"

#include "arm_link_fixture.h"
#include "pty_pair.h"
#include "temp_home.h"

#include <string>

using namespace std::chrono_literals;

namespace {

constexpr int SERIAL_PASSTHROUGH = int(PacketID::SERIAL_PASSTHROUGH);

// The sockets and the terminal are made after the application, whose loop serves them.
class AccessoryPort : public ArmLinkHome, public ArmLinkTest {
protected:
    void SetUp() override
    {
        MorvicAccessoryPortManager::install();
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(pty.ok());
        arm = &dynamic_cast<ProductMorvicArm &>(make("ProductMorvic7"));
        arm_link = udp_handle(bus);
        arm_link->name = QStringLiteral("Arm link");
        arm->set_connection(arm_link);
        forward = new_handle();
        forward->name = QStringLiteral("Accessory serial");
        forward->set_type(CommType::SERIAL);
        forward->config_connection(ConnectionConfig{pty.port_name()});
        ASSERT_TRUE(run_until([&] { return forward->connected(); }, LINK_TIMEOUT)) << "the pty link did not open";
        apm = dynamic_cast<MorvicAccessoryPortManager *>(arm->apm.get());
        ASSERT_TRUE(apm) << "the installed maker was not used";
    }
    void TearDown() override
    {
        ArmLinkTest::TearDown();
        MorvicAccessoryPortManager::uninstall();
    }
    // The payload sizes of the SERIAL_PASSTHROUGH frames the bus got for the accessory port.
    std::vector<int> passthrough_sizes(QByteArray *joined = nullptr) const
    {
        std::vector<int> sizes;
        for (const auto &p : bus.received)
            if (p.packet_id == SERIAL_PASSTHROUGH && p.device_id == 12) {
                sizes.push_back(int(p.payload.size()));
                if (joined)
                    *joined += p.payload;
            }
        return sizes;
    }

    UdpDevice bus;
    PtyPair pty;
    ProductMorvicArm *arm = nullptr;
    CommConnection *arm_link = nullptr;
    CommConnection *forward = nullptr;
    MorvicAccessoryPortManager *apm = nullptr;
};

std::string pattern(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s.push_back(char((i * 7 + 3) & 0xFF));
    return s;
}

TEST_F(AccessoryPort, BytesOnTheForwardPortReachTheAccessoryPortInChunksOfFifty)
{
    apm->set_forward_port(forward);
    EXPECT_EQ(apm->get_forward_port_name(), QStringLiteral("Accessory serial"));
    struct Case {
        int bytes;
        std::vector<int> chunks;
    };
    for (const Case &c : {Case{120, {50, 50, 20}}, Case{49, {49}}}) {
        SCOPED_TRACE(c.bytes);
        bus.received.clear();
        const std::string sent = pattern(c.bytes);
        ASSERT_TRUE(pty.write_device(sent));
        ASSERT_TRUE(run_until([&] { return passthrough_sizes().size() >= c.chunks.size(); }, LINK_TIMEOUT));
        run_for(100ms); // nothing more follows
        QByteArray joined;
        EXPECT_EQ(passthrough_sizes(&joined), c.chunks);
        EXPECT_EQ(joined.toStdString(), sent);
    }
}

TEST_F(AccessoryPort, PassthroughFromTheAccessoryPortComesOutOfTheForwardPortRaw)
{
    apm->set_forward_port(forward);
    const QByteArray from_other("\x01\x02", 2);
    const QByteArray from_port("\x00\x7f\x80\xffhello", 9);
    bus.send(13, SERIAL_PASSTHROUGH, from_other); // another board: not the accessory port
    bus.send(12, SERIAL_PASSTHROUGH, from_port);
    std::string out;
    ASSERT_TRUE(run_until([&] {
        out += pty.read_device(10);
        return out.size() >= size_t(from_port.size());
    }, LINK_TIMEOUT));
    run_for(100ms);
    out += pty.read_device(10);
    EXPECT_EQ(out, from_port.toStdString());
}

TEST_F(AccessoryPort, ARemovedForwardPortReadsNoneAndIsNeverCalledAgain)
{
    apm->set_forward_port(forward);
    ASSERT_EQ(forward->byte_callback_count(), 1u);
    EXPECT_EQ(apm->get_forward_port_name(), QStringLiteral("Accessory serial"));
    // As the connection card removes a connection: off the server, then deleted.
    run_task(forward->remove_connection());
    handles.erase(std::find_if(handles.begin(), handles.end(), [&](auto &h) { return h.get() == forward; }));
    EXPECT_EQ(apm->get_forward_port_name(), QStringLiteral("NONE"));
    EXPECT_EQ(apm->forward_port(), nullptr);
    // Bytes for the port that went are dropped quietly; a new port can be chosen.
    bus.send(12, SERIAL_PASSTHROUGH, QByteArray("abc"));
    run_for(200ms);
    apm->set_forward_port(com3);
    EXPECT_EQ(apm->get_forward_port_name(), QStringLiteral("COM3"));
}

TEST_F(AccessoryPort, TheSavedNoneAndTheFallbackMeanNoForwardPort)
{
    apm->set_saved_forward_port(QStringLiteral("NONE"));
    EXPECT_EQ(apm->forward_port(), nullptr);
    apm->set_saved_forward_port(QStringLiteral("Accessory serial"));
    EXPECT_EQ(apm->forward_port(), forward);
    apm->set_forward_port(fallback.get());
    EXPECT_EQ(apm->forward_port(), nullptr);
    EXPECT_EQ(forward->byte_callback_count(), 0u);
    // Switching between ports moves the byte callback with the choice.
    apm->set_forward_port(forward);
    apm->set_forward_port(com3);
    EXPECT_EQ(forward->byte_callback_count(), 0u);
    EXPECT_EQ(com3->byte_callback_count(), 1u);
}

} // namespace
