// Write transactions on a real arm whose link runs through the real connection server child to a
// memory-board bus on 127.0.0.1: what reaches the boards is what the bus kept. The bus is a fixture
// member, made before the fixture starts Qt: it must still hear every frame (the first test of a
// run is the one that showed it did not).
#include "hudpanels/modules/panel_base/device_write_transaction.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "arm_link_fixture.h"
#include "fake_hid.h"

#include <gtest/gtest.h>

namespace {

const int MODE = int(PacketID::MODE);
const int SAVE = int(PacketID::SAVE);
const int LIMIT = int(PacketID::CURRENT_LIMIT);
const int GAIN = int(PacketID::POSITION_GAIN);
// Kept as single bytes, unlike the packet ids, because they are compared with the first byte of
// MODE payloads.
const quint8 FACTORY = quint8(to_int(Mode::FACTORY));
const quint8 STANDBY = quint8(to_int(Mode::STANDBY));

// Aims each transaction at the last joint of the arm. The bus remembers payloads by board id and
// packet id, so the tests can compare what a board kept with what was written.
class WriteTransactionLinkTest : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        // A fatal failure or skip in the base only leaves the base's SetUp; without this return
        // the setup here would go on with a half-made fixture.
        if (HasFatalFailure() || IsSkipped())
            return;
        bus.keeps_writes = true;
        link = udp_handle(bus);
        arm = &make("ProductMorvic7");
        arm->set_connection(link);
        joint = arm->joints_list().back();
        id = joint->device_id();
        // The SAVE packet and the bus's own counter start at the same number, so one accepted save
        // shows as 42 and none as 41.
        bus.memory[{id, SAVE}] = UdpDevice::int_payload(41);
        bus.saves[id] = 41;
    }

    WriteTransactionResult run(DeviceWriteTransaction::Options options)
    {
        // A busy machine delays the server's frames: generous read-backs.
        options.timeout = 1.0;
        DeviceWriteTransaction t(arm, joint, options);
        t.write(LIMIT, PacketValue::floats({2.5f})).write(GAIN, PacketValue::floats({0.75f}));
        // run_task must finish before t goes out of scope, since the coroutine works on t's
        // members. If there is no value, the default result has ok false, so tests expecting
        // success fail as well.
        auto outcome = run_task(t.run());
        EXPECT_FALSE(outcome.error) << "the transaction threw";
        return outcome.value.value_or(WriteTransactionResult{});
    }
    // An empty array means the bus kept nothing for that packet, which no comparison with a real
    // payload can match.
    QByteArray kept(int packet) const
    {
        const auto it = bus.memory.find({id, packet});
        return it == bus.memory.end() ? QByteArray() : it->second;
    }
    // The modes the board was told, in order.
    std::vector<quint8> modes_sent() const
    {
        std::vector<quint8> out;
        for (const auto &p : bus.received)
            if (p.device_id == id && p.packet_id == MODE && !p.payload.isEmpty())
                out.push_back(quint8(p.payload[0]));
        return out;
    }

    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductArm *arm = nullptr;
    Device *joint = nullptr;
    int id = 0;
};

} // namespace

TEST_F(WriteTransactionLinkTest, TheWritesAndTheFactorySaveReachTheBoardWhichEndsInStandby)
{
    const auto result = run({.factory_mode = true, .save = DeviceWriteTransaction::Save::FactorySave});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(kept(LIMIT), float_payload({2.5f}));
    EXPECT_EQ(kept(GAIN), float_payload({0.75f}));
    EXPECT_EQ(bus.saves[id], 42) << "the save was not taken in FACTORY";
    // Only the first and last modes are compared, because repeated attempts and the factory save
    // may put further mode requests between them.
    const auto modes = modes_sent();
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(modes.front(), FACTORY);
    EXPECT_EQ(modes.back(), STANDBY);
    EXPECT_TRUE(kept(MODE).startsWith(char(STANDBY))) << "the board was left in another mode";
    EXPECT_FALSE(arm->control_holds().held());
}

TEST_F(WriteTransactionLinkTest, TheArmsPairedMasterArmIsHeldForTheWholeWrite)
{
    HIDMasterArm::Options o;
    o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
    o.start_threads = false;
    HIDMasterArm master(std::move(o));
    master.set_target_product(arm);
    size_t exchanges = 0, free_exchanges = 0;
    // Runs as frames reach the bus. The negated flag adds 1 when the master arm is free and 0 when
    // it is stopped, so a single unheld frame makes the final count nonzero.
    bus.on_frame = [&](const zvl_protocol::ParsedPacket &) {
        ++exchanges;
        free_exchanges += !master.stopped();
    };
    const auto result = run({.factory_mode = true, .save = DeviceWriteTransaction::Save::FactorySave});
    // The callback refers to locals of this test while the bus belongs to the fixture and lives
    // longer, so it is cleared before they go.
    bus.on_frame = nullptr;
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    // Without at least one frame the zero count below would prove nothing.
    EXPECT_GT(exchanges, 0u);
    EXPECT_EQ(free_exchanges, 0u) << "the master arm was free while the board was written";
    EXPECT_FALSE(master.stopped()) << "the write's hold outlived it";
    master.set_target_product(nullptr);
}

TEST_F(WriteTransactionLinkTest, AWriteTheBoardDoesNotKeepFailsThatStepSavesNothingAndStillEndsInStandby)
{
    HoldSwitch::Hold estop = arm->hold_controls("emergency stop");
    // GAIN is the second write: LIMIT is confirmed, GAIN is not, so two results are recorded and
    // the save step is never reached, leaving the counter at 41.
    bus.refused = {GAIN};
    const auto result = run({.factory_mode = true, .save = DeviceWriteTransaction::Save::FactorySave});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failed_step, QStringLiteral("write"));
    EXPECT_EQ(result.writes.size(), 2u);
    EXPECT_EQ(bus.saves[id], 41);
    ASSERT_FALSE(modes_sent().empty());
    EXPECT_EQ(modes_sent().back(), STANDBY);
    EXPECT_EQ(arm->control_holds().holders(), std::vector<std::string>{"emergency stop"});
}

TEST_F(WriteTransactionLinkTest, WithoutFactoryModeThePlainSaveReachesTheBoardAndNoModeIsSent)
{
    const auto result = run({.save = DeviceWriteTransaction::Save::PlainSave});
    ASSERT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_EQ(kept(LIMIT), float_payload({2.5f}));
    EXPECT_TRUE(modes_sent().empty());
    // The plain save is not awaited, so its frame may reach the bus after run has returned; hence
    // the polling. The limit needs none, because its write was already confirmed by read-back.
    EXPECT_TRUE(run_until(
        [&] {
            return std::any_of(bus.received.begin(), bus.received.end(), [&](const auto &p) {
                return p.device_id == id && p.packet_id == SAVE;
            });
        },
        std::chrono::seconds(10)));
}
