// The serial master arm against scripted boards: autoconfigure per product line with a failure at
// each write, pairing rules, the stop flags' effect on the slave link, mapping files, and the
// board operations that must leave a joint in standby.
#include "products/master_arm/master_arm.h"

#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "fake_hid.h"
#include "fake_packet_connection.h"
#include "known_master_arm.h"
#include "product_class_test_fixture.h"
#include "products/product_classes.h"
#include "products/product_morvic.h"
#include "products/product_type.h"
#include "products/product_velto.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {
// Checks a MasterArm by the packets it writes to its boards and the forwarding it asks for between
// two connections. The fixture replaces the slave link functions with recorders, so links holds
// every create and remove in order, while boards stores the writes and plays back the scripted
// replies. A typical test gets an arm from configured(), queues confirmations with
// confirm_writes(), drives a coroutine to its end with run() and compares packets_written(),
// written() and links. The tests at the end leave the arm out and put a single MARotate or MABase
// on a connection of its own.
constexpr int pid(PacketID p) { return int(p); }
const int MODE = pid(PacketID::MODE);
const int SAVE = pid(PacketID::SAVE);
const int OPTIONS = pid(PacketID::HC_BASE_OPTIONS);
const int OPERATING_MODE = pid(PacketID::DEFAULT_OPERATING_MODE);
const int EXT_IDS = pid(PacketID::HC_BASE_EXT_DEVICE_IDS);
const int POS_SCALE = pid(PacketID::HC_BASE_POSITION_SCALE);
const int VEL_SCALE = pid(PacketID::HC_BASE_VELOCITY_SCALE);
const int DEVICE_TYPE = pid(PacketID::DEVICE_TYPE);

SetReply confirmed() { return SetReply{SetStatus::Confirmed, {}}; }

template <typename T>
T run(QCoro::Task<T> task)
{
    auto outcome = wait_outcome(std::move(task));
    EXPECT_FALSE(outcome.error);
    // A missing value becomes T{}, which for std::optional<bool> equals the legitimate "nothing"
    // result. The error check above is what tells a failed task from one that returned nothing.
    return outcome.value.value_or(T{});
}

// Equality compares the connection pointers, so a link to another connection differs even when
// both connections would behave alike.
struct LinkEvent {
    CommConnection *master;
    CommConnection *slave; // null: removed
    bool operator==(const LinkEvent &) const = default;
};

class MasterArmTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        // A home folder of its own before the product classes are in use.
        ProductTest::SetUp();
        home = std::make_unique<TempHome>();
        use_product_classes();
        // slave_link_ops() hands out a reference to state shared by all master arms, so the
        // previous functions are kept here and put back in destroy_products(). The recorders
        // capture this fixture and must not outlive it.
        saved_ops = MasterArm::slave_link_ops();
        MasterArm::slave_link_ops() = {
            [this](CommConnection *m, CommConnection *s) { links.push_back({m, s}); },
            [this](CommConnection *m) { links.push_back({m, nullptr}); },
        };
        master_link = std::make_unique<RecordingConnection>();
        master_link->name = QStringLiteral("master");
        slave_link = std::make_unique<RecordingConnection>();
        slave_link->name = QStringLiteral("slave");
        boards.answer = [this](const FakePacketConnection::Request &r) -> std::optional<RequestReply> {
            // Each SAVE read gets a higher number than the one before, starting at 3 (3, 4, 5
            // ...), so code that compares the counter before and after a save sees it move.
            if (r.packet_id == SAVE)
                return RequestReply{RequestStatus::Reply, PacketValue::ints({save_count++})};
            return std::nullopt;
        };
    }
    void destroy_products() override
    {
        // The master arms go first, while the slave arms and the recorders they may still call
        // exist. The original link functions return only after both kinds of arm are gone, and the
        // home folder goes last.
        arms.clear();
        ProductClassTest::destroy_products();
        MasterArm::slave_link_ops() = saved_ops;
        home.reset();
    }

    MasterArm &make_master_arm()
    {
        // The arms are held by pointer, so the returned reference stays valid when a later call
        // makes the vector grow. They live until teardown, also when a test makes several.
        arms.push_back(std::make_unique<MasterArm>());
        return *arms.back();
    }

    // A master arm on its own connection, its boards answering through `boards`, every value
    // read, paired with an arm of `class_name` on the slave connection.
    MasterArm &configured(const char *class_name, int wrist_type = int(DeviceType::ROTATE), int model = 712)
    {
        MasterArm &ma = make_master_arm();
        // The order matters: set_connection() moves every board to master_link, and the loop then
        // moves the boards alone to the scripted connection. The arm itself keeps master_link,
        // which is why link events name master_link while writes show up in boards.
        ma.set_connection(master_link.get());
        for (Device *d : ma.device_list)
            d->set_connection(&boards);
        // Supplies the values that would otherwise have to be gathered from the boards and without
        // which autoconfigure() gives nothing. The number of functions is the hundreds of the
        // model number: 712 / 100 = 7, 512 / 100 = 5, 312 / 100 = 3.
        KnownMasterArm{.pos_preset_device = 1,
                       .default_pause_mode = int(Mode::VELOCITY_CONTROL),
                       .external_device_ids = std::vector<int>(MABase::CHANNELS, 0),
                       .model_number = model,
                       .num_functions = model / 100,
                       .wrist_type = wrist_type}
            .apply(ma);
        // A null class name leaves the arm unpaired, for tests that pair it themselves or need it
        // without a slave.
        if (class_name)
            ma.set_product(&make(class_name, slave_link.get()));
        // Drops the events of connecting and pairing, so a test sees just those its own actions
        // cause and can check for an empty list.
        links.clear();
        return ma;
    }

    // Writes of these packets, in order, each once however often it was retried.
    std::vector<int> packets_written() const
    {
        std::vector<int> out;
        // Only neighbours with the same packet id are merged: MODE, MODE, OPTIONS, MODE gives
        // MODE, OPTIONS, MODE. Two different writes of one packet in a row, such as the mode
        // changes around a save, therefore also count once, and the result can be shorter than the
        // number of confirmations used.
        for (const auto &w : boards.writes)
            if (out.empty() || out.back() != w.packet_id)
                out.push_back(w.packet_id);
        return out;
    }
    std::optional<PacketValue> last_write(int packet) const
    {
        // Searches from the end, so the latest attempt wins, including one the board did not
        // confirm.
        for (auto it = boards.writes.rbegin(); it != boards.writes.rend(); ++it)
            if (it->packet_id == packet)
                return it->data;
        return std::nullopt;
    }
    std::vector<double> written(int packet) const
    {
        const auto v = last_write(packet);
        // A packet that was never written gives an empty list, so comparing it with expected
        // values fails the test instead of reading a missing value.
        return v ? v->to_doubles() : std::vector<double>{};
    }
    void confirm_writes(int n)
    {
        // Adds to the queue without clearing it. A write that finds no confirmation left counts as
        // failed, so a loop that needs an exact number clears set_replies before each round.
        for (int i = 0; i < n; ++i)
            boards.set_replies.push_back(confirmed());
    }

    std::unique_ptr<TempHome> home;
    MasterArm::SlaveLinkOps saved_ops;
    std::vector<LinkEvent> links;
    std::unique_ptr<RecordingConnection> master_link;
    std::unique_ptr<RecordingConnection> slave_link;
    FakePacketConnection boards;
    int save_count = 3;
    std::vector<std::unique_ptr<MasterArm>> arms;
};

// --- Autoconfigure ------------------------------------------------------------------------------

struct LineCase {
    // One product line's expected result. A zero at index 3 of options is a placeholder that the
    // test replaces with a value worked out from the paired arm; the other entries are compared as
    // they stand.
    const char *class_name;
    int wrist_type;
    int model;
    std::vector<int> options;
    int operating_mode;
    std::vector<int> ids;
    std::vector<double> position;
    std::vector<double> velocity;
};

TEST_F(MasterArmTest, AutoconfigureWritesEachLinesDefaults)
{
    // In the scale lists, index 1 is the end effector and index 2 the wrist. The velocity there is
    // the position scale times a factor: 1 x 6 for the first line, 1 x 25 for the second. With the
    // joystick wrist the position becomes 1 x -1 = -1 and the velocity -1 x 5 = -5.
    const LineCase cases[] = {
        // First line, no kinematics board: the base id with its low bits set takes presets.
        {"ProductVelto2RotatingGrabber", int(DeviceType::ROTATE), 712, {1, 1, 0, 15, 21, 1, 2, 0, 0, 0}, 19,
         {0, 193, 194, 0, 0, 0, 0, 202}, {1, 1, 1, -1, -1, -1, -1, -1}, {1, 6, 1, -1, -1, -1, -1, -1}},
        // A joystick wrist negates the wrist's position scale and speeds its velocity up.
        {"ProductVelto2RotatingGrabber", int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR), 712,
         {1, 1, 0, 15, 21, 1, 2, 0, 0, 0}, 19, {0, 193, 194, 0, 0, 0, 0, 202}, {1, 1, -1, -1, -1, -1, -1, -1},
         {1, 6, -5, -1, -1, -1, -1, -1}},
        // Second line, five functions.
        {"ProductMorvic2RotatingGrabber", int(DeviceType::ROTATE), 512, {1, 1, 0, 0, 29, 1, 2, 0, 0, 0}, 28,
         {0, 193, 194, 0, 0, 0, 0, 202}, {1, 1, 1, -1, -1, -1, -1, -1}, {1, 25, 1, -1, -1, -1, -1, -1}},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(std::string(c.class_name) + " wrist " + std::to_string(c.wrist_type));
        // The boards connection is shared by all cases, so the writes of the previous case must go
        // before they are compared again.
        boards.writes.clear();
        MasterArm &ma = configured(c.class_name, c.wrist_type, c.model);
        // Line classes with no base-comms offset: fix the expected preset from the arm itself.
        std::vector<int> options = c.options;
        // Setting the four low bits turns a base id of 0x1D into 0x1F, for example; an arm without
        // a base id gives 0 | 15 = 15.
        if (options[3] == 0)
            options[3] = ma.product()->get_base_device_id().value_or(0) | 15;
        // Seven confirmations for six listed packets: one each for the options, the operating mode
        // and the three lists, then two mode changes for the base's save, which packets_written()
        // merges into one MODE.
        confirm_writes(7);
        EXPECT_EQ(run(ma.autoconfigure()), std::optional<bool>(true));
        EXPECT_EQ(packets_written(), (std::vector<int>{OPTIONS, OPERATING_MODE, EXT_IDS, POS_SCALE, VEL_SCALE, MODE}));
        EXPECT_EQ(written(OPTIONS), std::vector<double>(options.begin(), options.end()));
        EXPECT_EQ(written(OPERATING_MODE), std::vector<double>{double(c.operating_mode)});
        EXPECT_EQ(written(EXT_IDS), std::vector<double>(c.ids.begin(), c.ids.end()));
        EXPECT_EQ(written(POS_SCALE), c.position);
        EXPECT_EQ(written(VEL_SCALE), c.velocity);
        EXPECT_FALSE(ma.stop_passthrough());
        // The slave link was suspended during the writes and is back afterwards.
        ASSERT_FALSE(links.empty());
        EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), slave_link.get()}));
        // The arm lives on until teardown, so it is unpaired here to leave the slave connection
        // free for the next case's master arm.
        ma.set_product(nullptr);
    }
}

TEST_F(MasterArmTest, AutoconfigureStopsAtTheFirstFailedWriteAndRestoresThePassthrough)
{
    // Confirmed writes before the failure, the packet that fails.
    const std::pair<int, int> cases[] = {
        {0, OPTIONS}, {1, OPERATING_MODE}, {2, EXT_IDS}, {3, POS_SCALE}, {4, VEL_SCALE}, {5, MODE},
    };
    for (const auto &[confirmed_before, failing] : cases) {
        SCOPED_TRACE(failing);
        boards.writes.clear();
        // Confirmations left from an earlier round would let the write that is meant to fail go
        // through.
        boards.set_replies.clear();
        MasterArm &ma = configured("ProductVelto2RotatingGrabber");
        confirm_writes(confirmed_before);
        EXPECT_EQ(run(ma.autoconfigure()), std::optional<bool>(false));
        EXPECT_EQ(packets_written().back(), failing);
        // Retries of the failing packet are merged, so the count is the confirmed writes plus one.
        // With three confirmed, the list is OPTIONS, OPERATING_MODE, EXT_IDS, POS_SCALE, which
        // makes four, and nothing follows the failure.
        EXPECT_EQ(packets_written().size(), size_t(confirmed_before + 1));
        EXPECT_FALSE(ma.stop_passthrough());
        EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), slave_link.get()}));
        ma.set_product(nullptr);
    }
}

TEST_F(MasterArmTest, AutoconfigurePressedAgainMidWayNeverLetsTheMasterArmDriveDuringTheWrites)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    // Two complete runs use 2 x 7 = 14 confirmations; the rest is slack, so no write fails for
    // want of a reply.
    confirm_writes(20);
    // The slave link as each write went out: the first run's writes go on after the second press.
    std::vector<bool> link_up_at_write;
    bool pressed_again = false;
    // Runs at each exchange with the boards, which puts the second press in the middle of the
    // first run. The flag is set before the call so that an exchange started by the second run
    // cannot press again.
    boards.on_exchange = [&] {
        link_up_at_write.push_back(!links.empty() && links.back().slave != nullptr);
        if (!pressed_again) {
            pressed_again = true;
            ma.do_autoconfigure();
        }
    };
    ma.do_autoconfigure();
    // Each run's save waits for the board to settle: both are done when the second gave the
    // passthrough back.
    QElapsedTimer waited;
    waited.start();
    // Both conditions are needed. Twelve packets are already listed when the second run's last
    // MODE goes out, before that run has finished and cleared the stop. After 30 seconds the loop
    // gives up and the checks below report what is missing.
    while (waited.elapsed() < 30000 && !(packets_written().size() >= 12 && !ma.stop_passthrough()))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The callback captures this test's local variables by reference, and boards outlives them.
    boards.on_exchange = nullptr;

    EXPECT_EQ(packets_written().size(), size_t(12)) << "both runs write their six packets";
    for (size_t k = 0; k < link_up_at_write.size(); ++k)
        EXPECT_FALSE(link_up_at_write[k]) << "the master arm drove the slave during write " << k;
    EXPECT_FALSE(ma.stop_passthrough());
    ASSERT_FALSE(links.empty());
    EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), slave_link.get()}));
}

TEST_F(MasterArmTest, AutoconfigureNeedsParametersAKnownLineAndATableEntry)
{
    MasterArm &unread = make_master_arm();
    // Nothing, rather than false, is the answer while the parameters are unknown; false means a
    // missing or unknown slave line, or a failed write.
    EXPECT_EQ(run(unread.autoconfigure()), std::nullopt);

    MasterArm &alone = configured(nullptr);
    EXPECT_EQ(run(alone.autoconfigure()), std::optional<bool>(false));

    // The tilt camera is no arm line the master arm knows.
    MasterArm &camera = configured("ProductHN2");
    EXPECT_EQ(run(camera.autoconfigure()), std::optional<bool>(false));
    // Covers both the unpaired arm and the camera, since the list was not cleared between them: an
    // unknown line is found out before the first write.
    EXPECT_TRUE(boards.writes.empty());

    // A three-function master arm has no default mapping: the writes before the lookup stand.
    MasterArm &odd = configured("ProductVelto2RotatingGrabber", int(DeviceType::ROTATE), 312);
    // The options and the operating mode depend on the slave's line alone, so they are written
    // before the table is searched. The search for three functions (312 / 100) finds no entry and
    // ends the run with nothing.
    confirm_writes(2);
    EXPECT_EQ(run(odd.autoconfigure()), std::nullopt);
    EXPECT_EQ(packets_written(), (std::vector<int>{OPTIONS, OPERATING_MODE}));
    // The suspension of the slave link must also end when the run stops early without a failed
    // write.
    EXPECT_FALSE(odd.stop_passthrough());
}

// --- Pairing and stop flags ---------------------------------------------------------------------

TEST_F(MasterArmTest, PairingKeepsOneMasterArmPerArmAndReleasesTheOldArm)
{
    MasterArm &first = configured(nullptr);
    ProductArm &a = make("ProductVelto2RotatingGrabber", slave_link.get());
    RecordingConnection other;
    ProductArm &b = make("ProductVelto2RotatingGrabber", &other);

    first.set_product(&a);
    EXPECT_EQ(a.paired_master_arm(), &first);
    EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), slave_link.get()}));

    first.set_product(&b);
    EXPECT_EQ(a.paired_master_arm(), nullptr);
    EXPECT_EQ(b.paired_master_arm(), &first);
    // The link now leads to the second arm's connection. Were it still the first, demand packets
    // would keep driving an arm that is no longer paired.
    EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), &other}));

    // A second master arm taking the arm leaves the first without one.
    RecordingConnection second_link;
    MasterArm &second = make_master_arm();
    second.set_connection(&second_link);
    second.set_product(&b);
    EXPECT_EQ(b.paired_master_arm(), &second);
    EXPECT_EQ(first.product(), nullptr);

    // An arm destroyed while paired leaves no dangling slave.
    products.clear();
    EXPECT_EQ(second.product(), nullptr);
}

TEST_F(MasterArmTest, PairingAnArmOnTheMasterArmsOwnConnectionIsRefused)
{
    MasterArm &ma = configured(nullptr);
    ProductArm &same = make("ProductVelto2RotatingGrabber", master_link.get());
    // Forwarding from a connection to itself makes no sense, so the pairing is refused on both
    // sides and no link is even attempted.
    ma.set_product(&same);
    EXPECT_EQ(ma.product(), nullptr);
    EXPECT_EQ(same.paired_master_arm(), nullptr);
    EXPECT_TRUE(links.empty());
}

TEST_F(MasterArmTest, SwitchingBetweenArmsOnOneConnectionKeepsTheLink)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    ProductArm *old = ma.product();
    ProductArm &next = make("ProductVelto3", slave_link.get());
    ma.set_product(&next);
    // Forwarding works between connections, not arms. Both arms share slave_link, so the pairing
    // moves while the link needs neither a remove nor a create.
    EXPECT_TRUE(links.empty());
    EXPECT_EQ(old->paired_master_arm(), nullptr);
    EXPECT_EQ(next.paired_master_arm(), &ma);
}

TEST_F(MasterArmTest, StopHoldsAndTheStopFlagRemoveAndRecreateTheSlaveLink)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    const LinkEvent removed{master_link.get(), nullptr};
    const LinkEvent created{master_link.get(), slave_link.get()};

    HoldSwitch::Hold estop = ma.hold_stop("emergency stop");
    EXPECT_EQ(links, std::vector<LinkEvent>{removed});
    EXPECT_TRUE(ma.force_stop());

    links.clear();
    // Setting the flag while the hold is active applies the link again, and so does the release
    // afterwards. Both end in a remove, because one reason to stay stopped always remains, hence
    // the two events below.
    ma.set_stop_passthrough(true);
    estop.release();
    EXPECT_EQ(links, (std::vector<LinkEvent>{removed, removed}));

    links.clear();
    ma.set_stop_passthrough(false);
    EXPECT_EQ(links, std::vector<LinkEvent>{created});

    // Two holders: the one that ends first gives the link back to nobody.
    links.clear();
    HoldSwitch::Hold tool = ma.hold_stop("factory tool");
    estop = ma.hold_stop("emergency stop");
    ProductArm &next = make("ProductVelto2RotatingGrabber", slave_link.get());
    RecordingConnection other;
    // Moves the arm to another connection before pairing, so the final create can be told from one
    // that would bring back the old slave.
    next.set_connection(&other);
    ma.set_product(&next); // pairing while held makes no link
    tool.release();
    for (const LinkEvent &e : links)
        EXPECT_EQ(e.slave, nullptr);
    estop.release();
    EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), &other}));
}

TEST_F(MasterArmTest, AfterAnEmergencyStopTheMasterArmWaitsForItsOperatorToPauseAndDriveAgain)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    const int base = ma.ma_base->device_id();
    // Reports arrive on master_link, the arm's own connection; the boards connection serves just
    // the requests and writes of its devices.
    const auto mode = [&](Mode m) { master_link->deliver(base, int(PacketID::MODE), PacketValue::ints({int(m)})); };
    HoldSwitch::Hold estop = ma.hold_stop("emergency stop");
    // Taken while the emergency stop still holds, so there is no moment between the two holds in
    // which the slave link could come back.
    ma.wait_for_operator();
    mode(Mode::INDEXED_POSITION_CONTROL); // still driving as it was: not a resume
    estop.release();
    EXPECT_TRUE(ma.force_stop()) << "released by the stop, the master arm still waits for its operator";
    links.clear();
    mode(Mode::INDEXED_POSITION_CONTROL);
    EXPECT_TRUE(ma.waiting_for_operator());
    // A pause mode alone keeps the hold; it is merely remembered. The next mode that is not a
    // pause releases it, which gives the single create event checked below.
    mode(Mode::ZERO_VELOCITY); // the operator pauses ...
    EXPECT_TRUE(ma.force_stop());
    mode(Mode::INDEXED_POSITION_CONTROL); // ... and drives again
    EXPECT_FALSE(ma.force_stop());
    EXPECT_EQ(links, (std::vector<LinkEvent>{{master_link.get(), slave_link.get()}}));

    // The setup panel's resume works the same.
    ma.wait_for_operator();
    EXPECT_TRUE(ma.force_stop());
    ma.resume();
    EXPECT_FALSE(ma.force_stop());
}

TEST_F(MasterArmTest, TheErrorSummaryGridRebuildsWhenAMasterArmComesAndGoes)
{
    int rebuilds = 0;
    arm_display::makers().update_error_grid_products = [&] { ++rebuilds; };
    MasterArm &ma = make_master_arm();
    EXPECT_EQ(rebuilds, 1);
    ma.remove_self();
    EXPECT_EQ(rebuilds, 2);
    arms.clear(); // destroying a removed master arm asks nothing more
    EXPECT_EQ(rebuilds, 2);
    // The hook is shared by the whole program and captures a local counter, so it must be emptied
    // before the test returns.
    arm_display::makers().update_error_grid_products = {};
}

TEST_F(MasterArmTest, ASerialAndAUsbMasterArmShareTheArmsOneLink)
{
    MasterArm &serial = configured("ProductVelto2RotatingGrabber");
    ProductArm *arm = serial.product();
    std::unique_ptr<HIDMasterArm> made = hand_run_hid_master_arm();
    HIDMasterArm &hid = *made;
    // Pairing the USB master arm goes through the same link on the slave arm, which releases the
    // serial one. That release has to cut the forwarding too, or both master arms would drive the
    // arm at once.
    hid.set_target_product(arm);
    EXPECT_EQ(arm->paired_master_arm(), &hid);
    EXPECT_EQ(serial.product(), nullptr);
    EXPECT_EQ(links.back(), (LinkEvent{master_link.get(), nullptr})) << "the serial link is cut";

    serial.set_product(arm);
    EXPECT_EQ(arm->paired_master_arm(), &serial);
    EXPECT_EQ(hid.target(), nullptr);
    hid.remove_self();
}

TEST_F(MasterArmTest, ConnectionChangeMovesBoardsAndTheLink)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    RecordingConnection moved;
    ma.set_connection(&moved);
    for (Device *d : ma.device_list)
        EXPECT_EQ(d->connection(), &moved);
    // The exact list fixes the order: the old connection loses its link before the new one gets
    // it, and the create comes once, although several steps of the change could apply the link.
    EXPECT_EQ(links, (std::vector<LinkEvent>{{master_link.get(), nullptr}, {&moved, slave_link.get()}}));
    links.clear();
    ma.set_connection(&moved); // the same again: nothing
    EXPECT_TRUE(links.empty());

    ma.remove_self();
    EXPECT_EQ(links, (std::vector<LinkEvent>{{&moved, nullptr}}));
    EXPECT_EQ(std::count(MasterArm::instances().begin(), MasterArm::instances().end(), &ma), 0);
}

TEST_F(MasterArmTest, TheProductTypeListNamesTheMasterArm)
{
    const auto classes = ProductType::get_class_definitions({ProductType::CONTROL_PASSTHROUGH});
    ASSERT_EQ(classes.size(), 1u);
    EXPECT_EQ(classes.front(), &MasterArm::static_class());
    MasterArm &ma = make_master_arm();
    EXPECT_EQ(ma.kind(), LinkedProduct::Kind::MasterArm);
    // These ids differ from DEFAULT_DEVICE_IDS: 193 is present, while 192 and 206 are not.
    EXPECT_EQ(ma.get_active_device_ids(), (std::vector<int>{193, 194, 195, 196, 197, 198, 199}));
}

// --- Mapping files ------------------------------------------------------------------------------

TEST_F(MasterArmTest, SavedMappingsAreListedAndRefusalsWriteNothing)
{
    MasterArm &unread = make_master_arm();
    EXPECT_FALSE(unread.save_mapping(QStringLiteral("Left hand")));

    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    // Refused are an empty name, one containing the word of the default mapping, and names with
    // path separators, which could lead out of the mapping folder.
    for (const char *bad : {"", "my default", "../escape", "a/b", "x\\y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ma.save_mapping(QString::fromUtf8(bad)));
        EXPECT_FALSE(ma.last_mapping_error.isEmpty());
    }
    EXPECT_TRUE(ma.get_current_mappings().first.isEmpty());

    ASSERT_TRUE(ma.save_mapping(QStringLiteral("Left hand")));
    const auto [names, files] = ma.get_current_mappings();
    EXPECT_EQ(names, QStringList{QStringLiteral("Left hand")});
    // The space becomes an underscore in the file name, and the listing turns it back for the
    // display name.
    EXPECT_EQ(files, QStringList{QStringLiteral("masterarm_mapping_Left_hand.json")});
}

TEST_F(MasterArmTest, SerialAndHidMappingsStayApart)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    loadsave::Json hid = {{"external_device_ids", {0, 193, 194, 195, 196, 197, 0, 0}},
                          {"position_scale", {0, 1, -1, 1, 1, 1, -1, 1}},
                          {"default_operating_mode", nullptr},
                          {"base_options", nullptr}};
    ASSERT_EQ(masterarm_mapping_files::save(masterarm_mapping_files::Kind::Hid, "Right hand", hid), "");

    EXPECT_TRUE(ma.get_current_mappings().first.isEmpty());
    // A name already used by the other kind of master arm is refused, and the check after next
    // shows that the existing file keeps its content.
    EXPECT_FALSE(ma.save_mapping(QStringLiteral("Right hand")));
    EXPECT_TRUE(ma.last_mapping_error.contains(QStringLiteral("USB HID")));
    EXPECT_EQ(*loadsave::get_settings_object("masterarm_mapping_Right_hand.json"), hid);

    // Loading a HID mapping's name is loading an unknown name: the default mapping.
    confirm_writes(7);
    EXPECT_EQ(run(ma.async_load_mapping(QStringLiteral("Right hand"))), std::optional<bool>(true));
    EXPECT_EQ(ma.mapping_name, MasterArm::DEFAULT_MAPPING);
    EXPECT_EQ(written(EXT_IDS), (std::vector<double>{0, 193, 194, 0, 0, 0, 0, 202}));
}

TEST_F(MasterArmTest, LoadingAMappingWritesItWithTheAutoconfigurePresetDevice)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber", int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR));
    // save_mapping() takes the values held in memory, so changing them here decides what the file
    // will contain. No board is asked.
    ma.ma_base->external_device_ids = std::vector<int>{0, 193, 194, 195, 0, 0, 0, 202};
    ma.ma_base->position_scale = std::vector<double>{1, 1, -1, 1, 1, 1, 1, 1};
    ASSERT_TRUE(ma.save_mapping(QStringLiteral("Left hand")));

    // options, operating mode, three lists, wrist type, the rotate's save (mode, mode), the base's save.
    confirm_writes(10);
    EXPECT_EQ(run(ma.async_load_mapping(QStringLiteral("Left hand"))), std::optional<bool>(true));
    // Unlike autoconfigure, the device ids go out after both scales. The mode changes of the
    // rotate's save and of the base's save follow each other and merge into one MODE.
    EXPECT_EQ(packets_written(),
              (std::vector<int>{OPTIONS, OPERATING_MODE, POS_SCALE, VEL_SCALE, EXT_IDS, DEVICE_TYPE, MODE}));
    // The arm's own preset device was 1 when the mapping was saved; the 15 comes from the paired
    // slave, as in autoconfigure.
    EXPECT_EQ(written(OPTIONS)[3], 15.0);
    EXPECT_EQ(written(EXT_IDS), (std::vector<double>{0, 193, 194, 195, 0, 0, 0, 202}));
    // The velocities follow from the saved position scales: index 1 gives 1 x 6, index 2 gives -1
    // x 5, and the others keep their position value.
    EXPECT_EQ(written(VEL_SCALE), (std::vector<double>{1, 6, -5, 1, 1, 1, 1, 1}));
    EXPECT_EQ(written(DEVICE_TYPE), std::vector<double>{double(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR)});
    EXPECT_EQ(ma.mapping_name, QStringLiteral("Left hand"));
    EXPECT_FALSE(ma.stop_passthrough());
}

TEST_F(MasterArmTest, LoadingAMappingReportsAFailedWriteAndSavesNothing)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    ASSERT_TRUE(ma.save_mapping(QStringLiteral("Left hand")));
    // Fails each of the first five writes in turn: options, operating mode, the two scales and the
    // device ids.
    for (int confirmed_before : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(confirmed_before);
        boards.writes.clear();
        boards.requests.clear();
        boards.set_replies.clear();
        confirm_writes(confirmed_before);
        EXPECT_EQ(run(ma.async_load_mapping(QStringLiteral("Left hand"))), std::optional<bool>(false));
        EXPECT_EQ(packets_written().size(), size_t(confirmed_before + 1));
        // A save would make a half-written mapping permanent on the board, so no board may even be
        // asked for its save counter after a failure.
        for (const auto &r : boards.requests)
            EXPECT_NE(r.packet_id, SAVE);
        EXPECT_FALSE(ma.stop_passthrough());
    }
}

TEST_F(MasterArmTest, MalformedMappingFilesWriteNothing)
{
    MasterArm &ma = configured("ProductVelto2RotatingGrabber");
    // One list too short (seven entries for eight channels), one required list missing, and one
    // given as text. Each has to be rejected before the first write, since a partial write would
    // mix two mappings.
    const std::pair<const char *, loadsave::Json> files[] = {
        {"Seven ids", {{"external_device_ids", {0, 193, 194, 0, 0, 0, 202}}, {"position_scale", {1, 1, 1, 1, 1, 1, 1, 1}}, {"wrist_type", 0}}},
        {"No scale", {{"external_device_ids", {0, 193, 194, 0, 0, 0, 0, 202}}, {"wrist_type", 0}}},
        {"Text ids", {{"external_device_ids", "0,193"}, {"position_scale", {1, 1, 1, 1, 1, 1, 1, 1}}, {"wrist_type", 0}}},
    };
    for (const auto &[name, content] : files) {
        SCOPED_TRACE(name);
        ASSERT_EQ(masterarm_mapping_files::save(masterarm_mapping_files::Kind::Serial, name, content), "");
        EXPECT_EQ(run(ma.async_load_mapping(QString::fromUtf8(name))), std::optional<bool>(false));
        EXPECT_TRUE(boards.writes.empty());
    }
}

// --- Boards -------------------------------------------------------------------------------------

TEST_F(MasterArmTest, ZeroJointEndsInStandbyOnEveryPath)
{
    struct Case {
        const char *what;
        bool parameters_answer;
        int confirmed_writes;
        bool expect_success;
    };
    // The number of confirmations decides where the sequence breaks. A failed save still counts as
    // success, because the result tells whether the joint was zeroed, not whether the value was
    // stored.
    const Case cases[] = {
        {"no encoder parameters", false, 1, false},
        {"zero write fails", true, 1, false},
        {"save fails", true, 2, true},
        {"everything works", true, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh connection for each case keeps unused confirmations from reaching the next one.
        // It is declared before the joint, so it is destroyed after it.
        FakePacketConnection link;
        MARotate joint(&link, 194);
        int saves = 0;
        link.answer = [&](const FakePacketConnection::Request &r) -> std::optional<RequestReply> {
            if (r.packet_id == pid(PacketID::ICMU_PARAMETERS) && c.parameters_answer)
                return RequestReply{RequestStatus::Reply, PacketValue::ints({-1, 0})};
            if (r.packet_id == SAVE)
                return RequestReply{RequestStatus::Reply, PacketValue::ints({saves++})};
            return std::nullopt;
        };
        for (int i = 0; i < c.confirmed_writes; ++i)
            link.set_replies.push_back(confirmed());
        // Whatever went wrong, the last word to the joint is a mode change.
        const SetResult result = run(joint.zero_joint(0.01, 1));
        EXPECT_EQ(result.success, c.expect_success);
        ASSERT_FALSE(link.writes.empty());
        // Retries: the last write is the STANDBY mode, whether or not the board confirmed it.
        const auto &last = link.writes.back();
        EXPECT_EQ(last.packet_id, MODE);
        EXPECT_EQ(last.data.to_doubles(), std::vector<double>{double(to_int(Mode::STANDBY))});
        if (c.parameters_answer) {
            bool zeroed = false;
            // The board reported -1, 0, and the write must keep the first value and change the
            // second to 1. Writes are recorded whether confirmed or not, so this also holds when
            // the zero write fails.
            for (const auto &w : link.writes)
                zeroed |= w.packet_id == pid(PacketID::ICMU_PARAMETERS) && w.data.to_doubles() == std::vector<double>{-1, 1};
            EXPECT_TRUE(zeroed);
        }
    }
}

TEST_F(MasterArmTest, ModelNumberGivesTheNumberOfFunctions)
{
    FakePacketConnection link;
    MABase base(&link);
    // The model number arrives as a real number: 512.0 is read as 512, and 512 / 100 gives five
    // functions.
    link.replies.push_back({RequestStatus::Reply, PacketValue::real(512.0f)});
    EXPECT_EQ(run(base.get_model_number()), std::optional<int>(512));
    EXPECT_EQ(base.num_functions, 5);
    // No reply is queued for this second read. The failure discards the earlier result, and the
    // number of functions falls back to 7 instead of staying at 5.
    EXPECT_EQ(run(base.get_model_number()), std::nullopt);
    EXPECT_EQ(base.num_functions, 7);
    base.model_number = -712;
    base.clear_parameters();
    EXPECT_FALSE(base.model_number.has_value());
    EXPECT_EQ(base.num_functions, 7);
}

TEST_F(MasterArmTest, OptionWritesReadTheOptionsFirstWhenUnknown)
{
    FakePacketConnection link;
    MABase base(&link);
    // The pause mode is one entry of a longer options packet, so the others must be known before
    // it can be written. With no reply to the read, the call gives false and writes nothing.
    EXPECT_EQ(run(base.set_pause_mode(21)), std::optional<bool>(false));
    EXPECT_TRUE(link.writes.empty());

    link.replies.push_back({RequestStatus::Reply, PacketValue::ints({2, 1, 1, 7, 3, 4, 5, 1, 9, 9})});
    link.set_replies.push_back(confirmed());
    EXPECT_EQ(run(base.set_pause_mode(21)), std::optional<bool>(true));
    ASSERT_EQ(link.writes.size(), 1u);
    // Index 4 changes from 3 to 21, the entries before it and up to index 7 are carried over from
    // the reply, and the last two go out as 0 although the board reported 9.
    EXPECT_EQ(link.writes[0].data.to_doubles(), (std::vector<double>{2, 1, 1, 7, 21, 4, 5, 1, 0, 0}));
    EXPECT_EQ(base.default_pause_mode.get(), 21);

    // A failed write gives nothing and keeps the stored value.
    EXPECT_EQ(run(base.set_preset_device(31)), std::nullopt);
    EXPECT_EQ(base.pos_preset_device.get(), 7);
}
} // namespace
