// The serial update runners through their whole sequence: real product classes on a serial
// connection of the real connection server child, the station's own program as the firmware
// writer, and the simulated boards' bootloader (and, once started, their application) on a
// pseudo-terminal.
#include "HC_Core/update/update_modules/update_velto_703_serial.h"

#include "update_runner_fixture.h"

namespace {

// --- First line ---

class VeltoRunner : public UpdateRunnerTest {
protected:
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        // A fatal assertion in the base SetUp() returns from that function alone, so it is looked
        // for here before bus is used.
        if (HasFatalFailure())
            return;
        bus.link_board().device_id = 1;
        for (int id = 2; id <= 6; ++id)
            bus.add_bus_board(id).in_bootloader = false; // running, fed by board 1 later
        plug(true);
    }
    UpdateSet set(QList<int> ids = {1, 2, 3, 4, 5, 6}) { return {{HS1_703_STR, {file("hs1", image.lines), ids}}}; }

    Image image = make_image(0x0802, 1);
};

TEST_F(VeltoRunner, WritesTheLinkBoardWithEvenParityStartsItAndWaitsForTheChainedBoards)
{
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set());
    ASSERT_TRUE(runner.usable());
    QStringList interventions;
    QObject::connect(&runner, &UpdateBase::on_start_intervention_request, [&](const QString &m) { interventions << m; });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(bus.link_board().read(image.start, image.bytes.size()), image.bytes);
    EXPECT_EQ(bus.link_board().started_at, image.start);
    EXPECT_EQ(interventions, QStringList{QStringLiteral("[b]Please \"power-cycle\" now, or wait for update \"auto-start\".")});
    // The chained boards were asked for their version with sending on, and answered.
    for (int id = 2; id <= 6; ++id)
        EXPECT_TRUE(bus.bus_board(id)->application_packets.contains(int(PacketID::REQUEST))) << id;
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Velto joints - Serial update complete."));
    EXPECT_EQ(runner.status_percentage(), 100.0);
    // run_update() switches to even parity for the bootloader and back to none whether or not the
    // write succeeds, so N must be what is left.
    EXPECT_EQ(com3->parity, QStringLiteral("N"));
    expect_link_given_back();
}

TEST_F(VeltoRunner, AutoStartSendsEveryBoardBackToItsBootloaderWithoutParity)
{
    // Every board runs its application: nobody answers the start byte.
    bus.link_board().in_bootloader = false;
    // The chained boards must be running their application to answer the version requests that
    // follow the write. The runner starts the written image with GO, so that is the moment to
    // switch them over.
    bus.link_board().on_command = [&](SimulatedBootloaderBoard &, std::uint8_t code) {
        if (code == GO) // the board on the link hands the update on to the others
            for (int id = 2; id <= 6; ++id)
                bus.bus_board(id)->in_bootloader = false;
    };
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set());
    QStringList countdown;
    QObject::connect(&runner, &UpdateBase::status_msg_changed, [&](const QString &m) {
        if (m.startsWith(QStringLiteral("Update auto-start in")))
            countdown << m;
    });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(countdown.size(), 10);
    EXPECT_EQ(countdown.front(), QStringLiteral("Update auto-start in: 10    [sec]"));
    EXPECT_EQ(bus.link_board().restarts_into_bootloader, 1);
    EXPECT_GT(device->parity_errors, 0); // the start bytes the running board could not read
    EXPECT_EQ(bus.link_board().read(image.start, image.bytes.size()), image.bytes);
    expect_link_given_back();
}

TEST_F(VeltoRunner, TwoBoardsAreNotWaitedForAndSilentChainedBoardsFailTheRun)
{
    // By the formula, 2 gives (2 + 0 - 2) / 2 = 0, 3 gives (3 + 1 - 2) / 2 = 1 and 6 gives (6 + 0
    // - 2) / 2 = 2.
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(2), 0);
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(3), 1);
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(6), 2);
    for (int id = 2; id <= 6; ++id)
        bus.bus_board(id)->silent = true;
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    {
        // With two ids the factor and so the timeout are 0, which skips both the waiting loop and
        // its failure check; the silence of board 2 does not matter. The block ends this runner
        // before another is made for the same product.
        UpdateVelto703Serial runner(arm, set({1, 2}));
        EXPECT_TRUE(run(runner));
        EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Velto joints - Serial update complete."));
    }
    bus.link_board().in_bootloader = true; // power-cycled
    // Six ids give a timeout of twice the transfer time, and boards 2 to 6 stay pending until it
    // runs out.
    UpdateVelto703Serial runner(arm, set());
    EXPECT_FALSE(run(runner));
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Failed to get response from all devices."));
    expect_link_given_back();
}

TEST_F(VeltoRunner, AnInvalidImageOrADisabledRunnerTouchesNoBoard)
{
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    HexImage bad = image.lines;
    // X is no hexadecimal digit, so the image check in write_link_board() fails before the
    // power-cycle prompt is reached.
    bad[1][bad[1].size() - 3] = 'X';
    UpdateVelto703Serial broken(arm, {{HS1_703_STR, {file("bad", bad), {1}}}});
    EXPECT_FALSE(run(broken));
    ASSERT_FALSE(broken.status_errors().isEmpty());
    EXPECT_TRUE(broken.status_errors().back().startsWith(QStringLiteral("invalid Hex file. ")));

    UpdateVelto703Serial disabled(arm, set());
    disabled.set_update_enabled(false);
    // Taken after the broken run, so the byte count covers the disabled runner alone, while the
    // empty command list below covers both. The 300 ms in between give late bytes time to arrive.
    const std::size_t before = bytes_seen();
    EXPECT_TRUE(run(disabled));
    EXPECT_EQ(disabled.status_persist_msg(), QStringLiteral("Skipping update: Velto joints - Serial"));
    run_for(300ms);
    EXPECT_EQ(bytes_seen(), before);
    EXPECT_TRUE(bus.link_board().commands.isEmpty());
    expect_link_given_back();

    UpdateVelto703Serial missing(arm, {});
    EXPECT_FALSE(missing.usable());
    EXPECT_EQ(missing.status_errors(), QStringList{QStringLiteral("Could not detect update file. Please try another folder.")});
}

TEST_F(VeltoRunner, AnEmergencyStopHeldDuringTheRunStillHoldsAfterIt)
{
    // Two holds overlap during the run: this one and the run's own, which run_update() releases.
    // Sending may come back only when both are gone.
    HoldSwitch::Hold stop = sending_switch::hold("emergency stop");
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set({1, 2}));
    // Two ids keep the version requests, which need sending on, out of this run. Its result is not
    // what is tested.
    run(runner);
    EXPECT_FALSE(sending_switch::enabled());
    // A single remaining holder shows that the run left no hold of its own behind.
    EXPECT_EQ(sending_switch::holds().holders(), std::vector<std::string>{"emergency stop"});
    stop.release();
    EXPECT_TRUE(sending_switch::enabled());
}

} // namespace
