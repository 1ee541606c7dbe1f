// The client over a product's real link: a serial connection through the connection server child
// to the simulated bootloader on a pseudo-terminal. Waits are the wall clock's, woken by the
// bytes that arrive, so a passing run takes no longer than the exchange itself.
#include "HC_Core/update/bootloader/bootloader.h"

#include "hex_images.h"
#include "link_handle_fixture.h"
#include "pty_bootloader_device.h"
#include "pty_pair.h"
#include "task_outcome.h"

namespace {

using namespace std::chrono_literals;

class BootloaderOverLink : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start();
        ASSERT_TRUE(pty.ok());
        device = std::make_unique<PtyBootloaderDevice>(bus, pty);
        connection = new_handle();
        connection->set_type(CommType::SERIAL);
        connection->config_connection(ConnectionConfig{pty.port_name()});
        ASSERT_TRUE(run_until([&] { return connection->connected(); }, 5s));
    }

    PtyPair pty;
    SimulatedBootloaderBus bus;
    std::unique_ptr<PtyBootloaderDevice> device; // after the application object exists
    CommConnection *connection = nullptr;
};

TEST_F(BootloaderOverLink, FlashesAndVerifiesAnImageThroughTheServer)
{
    Bootloader bootloader(*connection);
    EXPECT_EQ(bootloader.comm_connection(), connection);
    EXPECT_TRUE(wait_value(bootloader.start()));
    EXPECT_EQ(wait_value(bootloader.get_version()), 0x31);

    QByteArray block(256, '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char(i); // zero bytes too: the link must not take them for frame ends
    const HexImage image = hex_image_at(0x0804, {block.left(128), block.mid(128)});
    const HexRange range = check_hex(image);
    EXPECT_TRUE(wait_value(bootloader.erase_sectors_firmware(range.start, range.size)));
    EXPECT_TRUE(wait_value(bootloader.write_memory(range.start, block)));
    EXPECT_EQ(wait_value(bootloader.read_memory(range.start, 256)), block);
    EXPECT_TRUE(wait_value(bootloader.verify_firmware_HEX(image)));
    EXPECT_TRUE(wait_value(bootloader.set_device_id(13)));
    EXPECT_EQ(bus.link_board().read(0x08040000, 256), block);
    EXPECT_EQ(bus.link_board().read(DEVICE_ID_ADDRESS, 1), "\x0D");
}

TEST_F(BootloaderOverLink, SelectsABoardBehindThePassthrough)
{
    Bootloader bootloader(*connection);
    auto &joint = bus.add_bus_board(4);
    EXPECT_TRUE(wait_value(bootloader.passthrough()));
    EXPECT_TRUE(wait_value(bootloader.select(4)));
    EXPECT_TRUE(wait_value(bootloader.go(0x08020000)));
    EXPECT_TRUE(wait_value(bootloader.stop_passthrough()));
    EXPECT_EQ(joint.started_at, 0x08020000u);
    EXPECT_TRUE(device->received.endsWith(QByteArray::fromHex("A15EA15EA15EA15E")));
}

} // namespace
