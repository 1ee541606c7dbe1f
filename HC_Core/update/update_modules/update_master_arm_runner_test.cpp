// The master arm's serial runner on the simulated base board and the boards behind its relay:
// only the joint boards the arm reports active are written, the handle last, and nothing is
// started; the base answers its bootloader only once the cable is "re-plugged".
#include "HC_Core/update/update_modules/update_master_arm_705_serial.h"

#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "update_runner_fixture.h"

namespace {

constexpr std::uint8_t ERASE = 0x44, STOP = 0xA1;

// Puts base 206 on the link and handle 192 with joints 194 to 199 behind it. That is more joints
// than arm() reports, so a test can see which ones the runner leaves alone.
class MasterArmRunner : public UpdateRunnerTest {
protected:
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
        // looked up here before the bus is used.
        if (HasFatalFailure())
            return;
        bus.link_board().device_id = 206;
        bus.add_bus_board(192);
        for (int id = 194; id <= 199; ++id)
            bus.add_bus_board(id);
        plug();
    }
    // The joint ids are given in falling order, so the ascending order expected from joints() also
    // proves the runner's sort.
    UpdateSet set()
    {
        return {{HC_705_BASE_STR, {file("base", base.lines), {206}}},
                {HC_703_STR, {file("joint", joint.lines), {199, 198, 197, 196, 195, 194}}},
                {HC_705_END_STR, {file("handle", handle.lines), {192}}}};
    }
    // A master arm of three functions: the handle (reported as 193) and joints 194 and 195.
    MasterArm &arm()
    {
        // A cast to a reference throws std::bad_cast for another class, so no test can go on with
        // the wrong kind of product.
        auto &arm = dynamic_cast<MasterArm &>(make_product(QStringLiteral("MasterArm")));
        arm.ma_base->num_functions = 3;
        return arm;
    }
    SimulatedBootloaderBoard &board(int id) { return *bus.bus_board(id); }

    // Each board type gets an image made from its own arguments, and the tests read a board back
    // against the image meant for it.
    Image base = make_image(0x0802, 4);
    Image joint = make_image(0x0804, 5);
    Image handle = make_image(0x0806, 6, 3);
};

TEST_F(MasterArmRunner, WritesTheBaseTheActiveJointsAndTheHandleAndStartsNothing)
{
    MasterArm &ma = arm();
    UpdateMasterArm705Serial runner(ma, set());
    ASSERT_TRUE(runner.usable());
    // The arm reports 193, 194 and 195 and the set offers 194 to 199. Only the ids found on both
    // sides remain, which also keeps the handle's 193 out of the joints.
    EXPECT_EQ(runner.joints(), (QList<int>{194, 195}));
    // The list follows the order of writing: base, joints, handle.
    EXPECT_EQ(runner.update_device_id_list(), (QList<int>{206, 194, 195, 192}));
    QStringList interventions;
    int stops = 0;
    QObject::connect(&runner, &UpdateBase::on_start_intervention_request, [&](const QString &m) { interventions << m; });
    QObject::connect(&runner, &UpdateBase::on_stop_intervention_request, [&] { ++stops; });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(interventions, QStringList{QStringLiteral("[b]Please \"unplug\" and \"re-plug\" the Master Arm USB cable.")});
    // The prompt is emitted once before the attempts and the stop once by the attempt that
    // succeeds, so one of each is expected however many attempts it takes.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(bus.link_board().read(base.start, base.bytes.size()), base.bytes);
    for (int id : {194, 195})
        EXPECT_EQ(board(id).read(joint.start, joint.bytes.size()), joint.bytes) << id;
    // An empty command list is stricter than unchanged memory: these joints may not even be
    // selected.
    for (int id = 196; id <= 199; ++id)
        EXPECT_TRUE(board(id).commands.isEmpty()) << id;
    EXPECT_EQ(board(192).read(handle.start, handle.bytes.size()), handle.bytes);
    // The boards start when the arm is next powered: no GO, and the relay is left as it is.
    for (auto *b : {&bus.link_board(), &board(192), &board(194), &board(195)}) {
        EXPECT_FALSE(b->commands.contains(GO)) << b->device_id;
        EXPECT_FALSE(b->commands.contains(STOP)) << b->device_id;
    }
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Masterarm base, joints, & handle update complete."));
    expect_link_given_back();
}

TEST_F(MasterArmRunner, TheBaseIsTriedUntilItAnswersAfterTheCableIsPluggedAgain)
{
    // Not in its bootloader until the third attempt.
    bus.link_board().silent = true;
    MasterArm &ma = arm();
    UpdateMasterArm705Serial runner(ma, set());
    QStringList attempts;
    // The runner sends this message after each attempt, not before it. Letting the base answer on
    // the second message therefore makes the third attempt the first that can succeed, and three
    // messages are expected in all.
    QObject::connect(&runner, &UpdateBase::status_msg_changed, [&](const QString &m) {
        if (!m.startsWith(QStringLiteral("Update start attempt")))
            return;
        attempts << m;
        if (attempts.size() == 2)
            bus.link_board().silent = false;
    });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(attempts, (QStringList{QStringLiteral("Update start attempt: (1/30)"), QStringLiteral("Update start attempt: (2/30)"),
                                     QStringLiteral("Update start attempt: (3/30)")}));
    EXPECT_EQ(board(192).read(handle.start, handle.bytes.size()), handle.bytes);
    expect_link_given_back();
}

TEST_F(MasterArmRunner, AFaultEndsInAnErrorWithTheLinkGivenBack)
{
    // Each case breaks one board in one way and names an error to be found. A handle fault ends
    // the run with its own message, where 0xC0 is 192. A refused joint does not stop the run and
    // is named at its end, where 0xC3 is 195.
    const struct {
        const char *name;
        std::function<void(SimulatedBootloaderBus &)> fault;
        const char *error;
    } cases[] = {
        {"handle not selectable", [](SimulatedBootloaderBus &b) { b.bus_board(192)->ignore_command = SELECT; },
         "Failed to select device 0xC0. No ACK received"},
        {"handle erase refused", [](SimulatedBootloaderBus &b) { b.bus_board(192)->nack_command = ERASE; },
         "Could not erase firmware for 0xC0. "},
        {"joint erase refused", [](SimulatedBootloaderBus &b) { b.bus_board(195)->nack_command = ERASE; },
         "Boards not updated: 0xC3"},
    };
    MasterArm &ma = arm();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The device works on the bus, so it is taken down before the bus is replaced and built
        // again over the fresh boards. The pty stays the same from case to case.
        device.reset();
        bus = SimulatedBootloaderBus();
        bus.link_board().device_id = 206;
        bus.add_bus_board(192);
        for (int id = 194; id <= 199; ++id)
            bus.add_bus_board(id);
        device = std::make_unique<PtyBootloaderDevice>(bus, pty);
        c.fault(bus);
        UpdateMasterArm705Serial runner(ma, set());
        expect_failure(runner, QString::fromLatin1(c.error));
    }
}

TEST_F(MasterArmRunner, AMissingImageOrAnInvalidOneIsRefusedFirst)
{
    MasterArm &ma = arm();
    UpdateSet partial = set();
    partial.erase(HC_705_END_STR);
    // The refusal comes from the constructor, so the missing handle image shows without a run.
    UpdateMasterArm705Serial missing(ma, partial);
    EXPECT_FALSE(missing.usable());
    EXPECT_EQ(missing.status_errors(),
              QStringList{QStringLiteral("Could not detect all update files. Please try another folder.")});

    HexImage bad = handle.lines;
    bad[1][5] = 'G'; // no hexadecimal digit
    UpdateSet broken = set();
    // Only the handle image is bad, the one that would be written last. That the base is still not
    // erased shows that all images are checked before the first write.
    broken[HC_705_END_STR].first = file("bad", bad);
    UpdateMasterArm705Serial invalid(ma, broken);
    expect_failure(invalid, QStringLiteral("invalid Hex file(s). "));
    EXPECT_TRUE(bus.link_board().erasures.isEmpty());
}

} // namespace
