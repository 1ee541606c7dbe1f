// The serial number panel on a second-line arm and a master arm, each on its own simulated bus
// behind the real connection server child: a serial is written and read back through the arm's
// base communication board and through the master arm's base board; anything but ten ASCII
// characters never leaves the station.
#include "hudpanels/factory_modules/serial_num_ascii.h"

#include "HC_Core/enums/packets.h"
#include "master_arm_link_fixture.h"
#include "station_test_app.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class SerialNumTest : public StationAppFirst, public MasterArmOnTheLink {
protected:
    void SetUp() override
    {
        MasterArmOnTheLink::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        arm_device.keeps_writes = true;
        master->name = QStringLiteral("Master");
        panel = std::make_unique<SerialNumAsciiPanel>();
    }
    void TearDown() override
    {
        panel.reset();
        MasterArmOnTheLink::TearDown();
    }
    size_t serial_frames() const
    {
        size_t n = 0;
        for (const UdpDevice *d : {&arm_device, &master_device})
            for (const auto &p : d->received)
                n += p.packet_id == int(PacketID::SERIAL_NUM_ASCII) ? 1 : 0;
        return n;
    }
    std::unique_ptr<SerialNumAsciiPanel> panel;
};

TEST_F(SerialNumTest, ASerialIsWrittenAndReadBackThroughBothKindsOfBoard)
{
    panel->set_shown(true);
    EXPECT_EQ(panel->device_names(), (QStringList{"NONE", "Slave", "Master"}));
    EXPECT_EQ(panel->feedback(), "Select device");
    struct Case {
        const char *device;
        const char *serial;
    };
    for (const Case &c : {Case{"Slave", "HM7-000042"}, Case{"Master", "MA-2026-07"}}) {
        SCOPED_TRACE(c.device);
        panel->choose_device(c.device);
        ASSERT_TRUE(panel->update_new_serial(c.serial));
        run_task(panel->async_send());
        EXPECT_EQ(panel->serial(), c.serial) << panel->feedback().toStdString();
        EXPECT_EQ(panel->feedback(), "");
    }
    // Each board keeps its own.
    panel->choose_device("Slave");
    ASSERT_TRUE(run_until([&] { return !panel->serial().isEmpty(); }, 5s));
    EXPECT_EQ(panel->serial(), "HM7-000042");
}

TEST_F(SerialNumTest, AnythingButTenAsciiCharactersIsRefusedBeforeSending)
{
    panel->choose_device("Slave");
    const size_t before = serial_frames();
    struct Case {
        QString text;
        const char *feedback;
    };
    const Case cases[] = {
        {"HM7-00004", "Serial number must be 10 characters long"},
        {"", "Serial number must be 10 characters long"},
        {QString::fromUtf8("HM7-00004\xc3\xa9"), "Serial number must be plain ASCII characters"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(panel->update_new_serial(c.text));
        run_task(panel->async_send());
        EXPECT_EQ(panel->feedback(), c.feedback) << c.text.toStdString();
    }
    // Eleven characters are not taken as the new serial at all.
    ASSERT_TRUE(panel->update_new_serial("HM7-000042"));
    EXPECT_FALSE(panel->update_new_serial("HM7-0000420"));
    EXPECT_EQ(panel->new_serial(), "HM7-000042");
    EXPECT_EQ(panel->feedback(), "Max length is 10 Characters");
    run_for(100ms);
    size_t writes = 0;
    for (const auto &p : arm_device.received)
        writes += p.packet_id == int(PacketID::SERIAL_NUM_ASCII) && !p.payload.isEmpty() ? 1 : 0;
    EXPECT_EQ(writes, 0u);
    (void)before;
}

} // namespace
