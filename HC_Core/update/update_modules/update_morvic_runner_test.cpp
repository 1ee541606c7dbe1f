// The second line's serial runner through its whole sequence on the simulated base board and the
// boards behind its relay: the full arm with and without the accessory-port board, a joint that
// cannot be selected, the faults that stop a run, and the single rotate unit.
#include "HC_Core/update/update_modules/update_morvic_708_703_serial.h"

#include "update_runner_fixture.h"

namespace {

constexpr std::uint8_t ERASE = 0x44, PASSTHROUGH = 0xA0, STOP = 0xA1;

// Puts base 13 on the link and joints 1 to 3 with accessory board 12 behind it. Board 12 is there
// even for sets without its image, so a test can show that it was left alone.
class MorvicRunner : public UpdateRunnerTest {
protected:
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        // The base SetUp can fail fatally and still return here, so the bus is touched only after
        // this check.
        if (HasFatalFailure())
            return;
        bus.link_board().device_id = 13;
        for (int id : JOINTS)
            bus.add_bus_board(id);
        bus.add_bus_board(12);
        plug();
    }
    // Without the accessory the set lacks the HS2_711 entry altogether, which the runner accepts
    // because that image is optional.
    UpdateSet set(bool accessory = true)
    {
        UpdateSet s{{HS2_708_STR, {file("hs2_708", base.lines), {13}}},
                    {HS2_703_STR, {file("hs2_703", joint.lines), JOINTS}}};
        if (accessory)
            s[HS2_711_STR] = {file("hs2_711", accessory_image.lines), {12}};
        return s;
    }
    SimulatedBootloaderBoard &board(int id) { return *bus.bus_board(id); }
    // Every joint board written with the joint image and started at its start.
    void expect_joints_written_and_started(const QList<int> &skipped = {})
    {
        // A skipped joint is spared only the comparison of its memory. Its start is still
        // expected, since the runner starts joints it could not write as well.
        for (int id : JOINTS) {
            SCOPED_TRACE(id);
            if (!skipped.contains(id))
                EXPECT_EQ(board(id).read(joint.start, joint.bytes.size()), joint.bytes);
            EXPECT_EQ(board(id).started_at, joint.start);
        }
    }

    // As a member this is initialised before SetUp runs, so SetUp and set() can both rely on it.
    const QList<int> JOINTS{1, 2, 3};
    // The three images are made from different arguments, and a board's contents and start address
    // are compared with those of its own image.
    Image base = make_image(0x0802, 1);
    Image joint = make_image(0x0804, 2, 8);
    Image accessory_image = make_image(0x0806, 3, 4);
};

TEST_F(MorvicRunner, WritesTheBaseEveryJointAndTheAccessoryBoardThenStartsThemAll)
{
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateMorvic708703Serial runner(arm, set());
    ASSERT_TRUE(runner.usable());
    // Base first, then the joints, then the accessory board: the order in which they are written.
    EXPECT_EQ(runner.update_device_id_list(), (QList<int>{13, 1, 2, 3, 12}));
    // Each report overwrites the one before, so the map ends up with the last percentage of every
    // board. A board that never reported reads as 0 below and fails the check.
    std::map<int, double> board_percent;
    QObject::connect(&runner, &UpdateBase::on_child_status_percentage,
                     [&](int id, double percent) { board_percent[id] = percent; });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_TRUE(runner.status_errors().isEmpty());
    EXPECT_EQ(bus.link_board().read(base.start, base.bytes.size()), base.bytes);
    EXPECT_EQ(bus.link_board().started_at, base.start);
    expect_joints_written_and_started();
    EXPECT_EQ(board(12).read(accessory_image.start, accessory_image.bytes.size()), accessory_image.bytes);
    EXPECT_EQ(board(12).started_at, accessory_image.start);
    // The relay must be closed at the end, as the base is started on the link itself.
    EXPECT_FALSE(bus.passthrough_active());
    for (int id : {13, 1, 2, 3, 12})
        EXPECT_EQ(board_percent[id], 100.0) << id;
    // The overall figure is compared with a small tolerance, the figures of the single boards
    // exactly.
    EXPECT_NEAR(runner.status_percentage(), 100.0, 0.01);
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Base & Joints - Serial update complete."));
    expect_link_given_back();
}

TEST_F(MorvicRunner, WithoutAnAccessoryImageBoardTwelveIsNeverSelected)
{
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateMorvic708703Serial runner(arm, set(false));
    EXPECT_EQ(runner.update_device_id_list(), (QList<int>{13, 1, 2, 3}));
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    // Board 12 is on the bus and would have recorded a selection, so an empty list shows that the
    // runner did not address it.
    EXPECT_TRUE(board(12).commands.isEmpty());
    EXPECT_FALSE(board(12).started_at);
    expect_joints_written_and_started();
    EXPECT_EQ(bus.link_board().started_at, base.start);
    expect_link_given_back();
}

TEST_F(MorvicRunner, AJointThatCannotBeSelectedIsSkippedTheOthersUpdatedAndAllStarted)
{
    // Board 2 misses its selection for the update, and answers again when the boards are started.
    board(2).ignore_command = SELECT;
    // Only one selection is lost. The first comes with the write, so board 2 is skipped there, and
    // the second, for its start, gets through.
    board(2).ignore_times = 1;
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateMorvic708703Serial runner(arm, set());
    EXPECT_FALSE(run(runner));
    EXPECT_TRUE(board(2).erasures.isEmpty());
    // Bytes of 0xFF are what the simulated board reads back where nothing was written.
    EXPECT_EQ(board(2).read(joint.start, 16), QByteArray(16, char(0xFF)));
    expect_joints_written_and_started({2});
    // The boards after the missed joint are still served: the accessory board is written and
    // started, and the base is started last.
    EXPECT_EQ(board(12).started_at, accessory_image.start);
    EXPECT_EQ(bus.link_board().started_at, base.start);
    EXPECT_TRUE(runner.status_errors().contains(QStringLiteral("Failed to select device 0x02. No ACK received")))
        << runner.status_errors().join('\n').toStdString();
    // The skipped board makes the run fail although all boards were started, and the list of
    // boards not updated is the last error, after the one that gave the cause.
    EXPECT_EQ(runner.status_errors().back(), QStringLiteral("Boards not updated: 0x02"));
    EXPECT_NE(runner.status_persist_msg(), QStringLiteral("Base & Joints - Serial update complete."));
    expect_link_given_back();
}

TEST_F(MorvicRunner, AnAccessoryBoardThatFailsIsNamedAndTheJointsAreStillStarted)
{
    // The board can still be selected and refuses just the erase, so the failure arises inside the
    // writing of the accessory board.
    board(12).nack_command = ERASE;
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateMorvic708703Serial runner(arm, set());
    EXPECT_FALSE(run(runner));
    expect_joints_written_and_started();
    EXPECT_FALSE(board(12).started_at);
    EXPECT_EQ(bus.link_board().started_at, base.start);
    const QStringList errors = runner.status_errors();
    // The assertion stops the test on a shorter list, where the indexes counted from the end would
    // fall outside it.
    ASSERT_GE(errors.size(), 3);
    // One failure leaves three errors in this order: the step that failed, the accessory board as
    // a whole, then the closing list. 0x0C is board 12.
    EXPECT_TRUE(errors[errors.size() - 3].startsWith(QStringLiteral("Failed to erase firmware for 0x0C. ")));
    EXPECT_TRUE(errors[errors.size() - 2].startsWith(QStringLiteral("Failed to upload firmware for 0x0C. ")));
    EXPECT_EQ(errors.back(), QStringLiteral("Boards not updated: 0x0C"));
    expect_link_given_back();
}

TEST_F(MorvicRunner, EveryFaultThatStopsTheRunEndsInAnErrorWithTheLinkGivenBack)
{
    // The cases follow the course of a run: reaching the bootloader, erasing the base, writing it,
    // opening the relay and ending it. At each of these points the runner gives up, unlike with a
    // joint or the accessory board.
    const struct {
        const char *name;
        std::function<void(SimulatedBootloaderBus &)> fault;
        const char *error;
    } cases[] = {
        {"nobody in the bootloader", [](SimulatedBootloaderBus &b) { b.link_board().silent = true; },
         "Update auto-start failed. This feature may not be compatible."},
        {"base erase refused", [](SimulatedBootloaderBus &b) { b.link_board().nack_command = ERASE; },
         "Could not erase firmware for 0x0D. "},
        {"writer cannot start", [](SimulatedBootloaderBus &) { FirmwareWriter::program = QStringLiteral("/nonexistent/HC_HUD"); },
         "Firmware upload failed for 0x0D. No response received"},
        {"relay refused", [](SimulatedBootloaderBus &b) { b.link_board().nack_command = PASSTHROUGH; },
         "Failed to establish pass-though. "},
        {"relay cannot be stopped", [](SimulatedBootloaderBus &b) { b.link_board().nack_command = STOP; },
         "Failed to stop pass-though. "},
    };
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set of boards in their bootloader for each case.
        device.reset();
        // The new bus gets no board 12, which fits the sets without an accessory image used for
        // these runs.
        bus = SimulatedBootloaderBus();
        for (int id : JOINTS)
            bus.add_bus_board(id);
        device = std::make_unique<PtyBootloaderDevice>(bus, pty);
        // The program path is shared by all runners and one case overwrites it, so it is set back
        // before each fault is applied. Otherwise the relay cases would already fail at writing
        // the base.
        FirmwareWriter::program = QStringLiteral(HC_HUD_PROGRAM);
        c.fault(bus);
        UpdateMorvic708703Serial runner(arm, set(false));
        expect_failure(runner, QString::fromLatin1(c.error));
    }
}

TEST_F(MorvicRunner, AnInvalidImageTouchesNoBoard)
{
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    HexImage bad = joint.lines;
    // One character near the end of the third line is no longer a hexadecimal digit, while the
    // rest of the file stays as it was.
    bad[2][bad[2].size() - 3] = 'X';
    UpdateSet s = set(false);
    s[HS2_703_STR].first = file("bad", bad);
    UpdateMorvic708703Serial runner(arm, s);
    expect_failure(runner, QStringLiteral("invalid Hex file. "));
    // The base image is good and would be written first, so an untouched base shows that the joint
    // image was checked before any erase.
    EXPECT_TRUE(bus.link_board().erasures.isEmpty());
    EXPECT_FALSE(bus.link_board().commands.contains(PASSTHROUGH));
    EXPECT_EQ(bus.link_board().read(base.start, 16), QByteArray(16, char(0xFF)));
    // A full arm needs the base image as well, so joint images alone are refused in the
    // constructor.
    UpdateMorvic708703Serial missing(arm, {{HS2_703_STR, {file("j", joint.lines), JOINTS}}});
    EXPECT_FALSE(missing.usable());
    EXPECT_EQ(missing.status_errors(),
              QStringList{QStringLiteral("Could not detect all update files. Please try another folder.")});
}

TEST_F(MorvicRunner, ASingleRotateUnitIsWrittenDirectlyAndNotStarted)
{
    // The unit's joint board is on the line itself.
    bus.link_board().device_id = 5;
    HSProduct &unit = make_product(QStringLiteral("ProductMorvicSingleRotate"));
    // The same kind of set, with joint images alone, is refused for a full arm. Here it is enough,
    // because the product's class selects the single rotate path.
    UpdateMorvic708703Serial runner(unit, {{HS2_703_STR, {file("hs2_703", joint.lines), {5}}}});
    ASSERT_TRUE(runner.usable());
    EXPECT_TRUE(runner.single_rotate());
    EXPECT_TRUE(runner.status_warnings().contains(QStringLiteral("This product only supports a direct HS2-485 connection")));
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(bus.link_board().read(joint.start, joint.bytes.size()), joint.bytes);
    // Neither a start nor the relay is expected, as the unit is the board on the link and its path
    // ends with the write.
    EXPECT_FALSE(bus.link_board().commands.contains(GO));
    EXPECT_FALSE(bus.link_board().commands.contains(PASSTHROUGH));
    // The closing message carries the runner's fixed name, so it speaks of base and joints for a
    // single board too.
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Base & Joints - Serial update complete."));

    // A write that fails leaves the unit named as not updated.
    bus.link_board().in_bootloader = true;
    // The program does not exist, so the writer cannot start and the failure comes from the write
    // and not from the image or the prompt.
    FirmwareWriter::program = QStringLiteral("/nonexistent/HC_HUD");
    UpdateMorvic708703Serial failing(unit, {{HS2_703_STR, {file("hs2_703", joint.lines), {5}}}});
    EXPECT_FALSE(run(failing));
    // The opening words are the ones update_single_rotate passes for a failed write. The unit's id
    // then goes into the list, which gives the closing error for 0x05.
    EXPECT_TRUE(failing.status_errors().contains(QStringLiteral("Update failed for 0x05. No response received")))
        << failing.status_errors().join('\n').toStdString();
    EXPECT_EQ(failing.status_errors().back(), QStringLiteral("Boards not updated: 0x05"));
    expect_link_given_back();
}

} // namespace
