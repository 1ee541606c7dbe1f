// The board classes: which capabilities each has, what each clears when the board restarts, their
// name tables, and their own additions.
#include "products/devices/board_devices.h"

#include "HC_Core/packetid.h"
#include "testing/board_memory_connection.h"
#include "testing/qt_test_support.h"
#include "testing/task_outcome.h"
#include "testing/temp_home.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <set>
#include <string>

namespace {

// The id the memory-backed tests use both for the board and for the packets they put in the link.
// The two must agree, since packets are stored per device id.
constexpr int DEV = 1;
// Gives the packet id as a plain int, which the link's calls and sets take. It also allows
// stepping through a numbered series: id(PacketID::KM_DH_PARAMETERS_0) + 7 is the packet of DH set
// 7.
constexpr int id(PacketID p) { return int(p); }

using Factory = std::function<std::unique_ptr<Device>(PacketConnection *, int)>;
// Wraps a board's constructor so that tables can hold boards of different classes under one
// signature. No parent is passed, so the returned unique_ptr is the board's sole owner.
template <typename B>
Factory make()
{
    return [](PacketConnection *c, int device_id) { return std::make_unique<B>(c, device_id); };
}

// Every board of the model.
struct Board {
    // Key for factory_of() and for the table of kept values in EachBoardClearsItsOwnList;
    // spellings must match exactly.
    const char *name;
    Factory factory;
};
// The list is built on the first call and shared afterwards. A board added here also needs an
// entry in the kept table of EachBoardClearsItsOwnList, which compares the two sizes.
const std::vector<Board> &all_boards()
{
    static const std::vector<Board> boards{
        {"HV703", make<HV703>()},
        {"HV703Base", make<HV703Base>()},
        {"HV703KinematicsBase", make<HV703KinematicsBase>()},
        {"AdvancedJoint", make<AdvancedJoint>()},
        {"HM703", make<HM703>()},
        {"BaseCommsDevice", make<BaseCommsDevice>()},
        {"HM708", make<HM708>()},
        {"VOZO2", make<VOZO2>()},
        {"HN701A", make<HN701A>()},
        {"HN701B", make<HN701B>()},
    };
    return boards;
}
// Searches by the text of the name. An unknown name throws, so a misspelt table row fails its test
// at once instead of calling an empty std::function.
Factory factory_of(const std::string &name)
{
    for (const Board &b : all_boards())
        if (name == b.name)
            return b.factory;
    throw std::logic_error("no board " + name);
}

// The board's memory with a plausible value for every packet: ten floats for float packets, 23
// bytes for integer packets (enough for the longest list any getter reads).
void fill_memory(BoardMemoryConnection &link, int device_id)
{
    // Call this before the board reads. A test that needs a particular value puts it afterwards,
    // as the run-time test does with RUN_TIME, because the later put replaces the filler.
    for (const auto &entry : PacketID_members) {
        const int packet_id = int(entry.value);
        // The value's kind has to match the packet's kind. The parentheses in IntList(23, 65)
        // matter: they give 23 elements of 65, while braces would give a list of just two.
        if (is_float_packet_id(packet_id))
            link.put(device_id, packet_id, PacketValue::floats({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
        else
            link.put(device_id, packet_id, PacketValue::ints(PacketValue::IntList(23, 65)));
    }
}

// Asks the board for every value it keeps, through its getter table and, for values without a
// table entry, through their own getters.
QCoro::Task<> read_everything(Device &board)
{
    // Names that share a getter make the same read run more than once, which costs requests but
    // leaves the same values. The coroutine holds the board by reference, so the board must
    // outlive it; the caller waits for it to finish.
    for (const std::string &name : board.property_names())
        if (auto getter = board.property_getter(name))
            co_await (*getter)();
    if (auto *j = board.capability<Joint>())
        co_await j->get_joint_odometer();
    if (auto *p = board.capability<PosPresetDevice>())
        co_await p->get_pos_presets();
    // The cast also matches HV703Base and HV703KinematicsBase, which derive from HV703, so their
    // inherited lists are read here too.
    if (auto *hv = dynamic_cast<HV703 *>(&board)) {
        co_await hv->get_position_parameters();
        co_await hv->get_km_float_parameters();
        for (int i = 0; i < HV703::DH_SET_COUNT; ++i)
            co_await hv->get_dh_parameters(i);
    }
    // Covers HM703 as well, through its base class.
    if (auto *aj = dynamic_cast<AdvancedJoint *>(&board))
        co_await aj->get_default_operating_mode();
    // Covers HM708 as well. Sockets are read one index at a time, hence the loop up to
    // SOCKET_COUNT.
    if (auto *bc = dynamic_cast<BaseCommsDevice *>(&board)) {
        for (int i = 0; i < BaseCommsDevice::SOCKET_COUNT; ++i)
            co_await bc->get_eth_socket_parameters(i);
        co_await bc->get_serial_num_ascii();
    }
}

// The names the board classes add on top of every device's own values.
std::set<std::string> added_names(const Device &board)
{
    // A bare Device without a connection supplies the baseline. What is left after removing its
    // names came from the board class or its capabilities, so a new value in a board shows up here
    // without a list to maintain.
    const Device plain(nullptr, DEV);
    const auto own = plain.property_names();
    std::set<std::string> out;
    for (const std::string &n : board.property_names())
        if (std::find(own.begin(), own.end(), n) == own.end())
            out.insert(n);
    return out;
}

class Boards : public ::testing::Test {
protected:
    // Runs before each test body, so no board in these tests is built before qt_test_app() has
    // been called.
    void SetUp() override { qt_test_app(); }
    // Devices read and write their threshold settings: never in the real home.
    TempHome home;
};

// Boards are built without a connection: capabilities and name are settled by the constructor, so
// no traffic is needed.
TEST_F(Boards, EachBoardHasItsCapabilitiesAndName)
{
    // Rows are filled by position, and the nine flags are plain bools. Reordering fields here
    // without reordering the table would still compile and check the wrong capability.
    struct Row {
        const char *board;
        int device_id;
        const char *name;
        bool joint, presets, names, end_effector, climate, mounting, obstacles;
        bool advanced, base_comms;
    };
    const Row rows[] = {
        // board                 id   name       jnt    pre    nam    eff    clim   mount  obst   adv    comms
        {"HV703", 1, "A", true, true, false, false, true, false, false, false, false},
        {"HV703Base", 17, "A", true, true, true, false, true, true, false, false, false},
        {"HV703KinematicsBase", 7, "G", true, true, true, false, true, true, true, false, false},
        {"AdvancedJoint", 2, "B", true, true, false, true, true, false, false, true, false},
        {"HM703", 3, "C", true, true, false, true, true, false, false, true, false},
        {"BaseCommsDevice", 13, "Base", false, false, true, false, true, true, false, false, true},
        {"HM708", 13, "Base", false, false, true, false, true, true, false, false, true},
        {"VOZO2", 14, "Compute", false, true, false, false, false, true, true, false, false},
        {"HN701A", 1, "A", true, true, true, false, false, true, false, false, false},
        {"HN701B", 2, "B", false, false, false, false, false, false, false, false, false},
    };
    for (const Row &r : rows) {
        const auto board = factory_of(r.board)(nullptr, r.device_id);
        SCOPED_TRACE(r.board);
        // The name follows the device id, not the class: id 1 gives A for both HV703 and HN701A,
        // and id 2 gives B for both AdvancedJoint and HN701B. Id 17 gives A again.
        EXPECT_EQ(board->name, QString::fromLatin1(r.name));
        EXPECT_EQ(board->has_capability<Joint>(), r.joint);
        EXPECT_EQ(board->has_capability<PosPresetDevice>(), r.presets);
        EXPECT_EQ(board->has_capability<PosPresetNameDevice>(), r.names);
        EXPECT_EQ(board->has_capability<EndEffector>(), r.end_effector);
        EXPECT_EQ(board->has_capability<ClimateDevice>(), r.climate);
        EXPECT_EQ(board->has_capability<MountingBase>(), r.mounting);
        EXPECT_EQ(board->has_capability<ObstacleBase>(), r.obstacles);
        // AdvancedJoint and BaseCommsDevice are base classes of boards, not capabilities, so they
        // are tested with a cast.
        EXPECT_EQ(dynamic_cast<AdvancedJoint *>(board.get()) != nullptr, r.advanced);
        EXPECT_EQ(dynamic_cast<BaseCommsDevice *>(board.get()) != nullptr, r.base_comms);
        // One capability of each kind: an obstacle board shares its mounting pose.
        std::set<std::string> kinds;
        // typeid of the dereferenced pointer names the object's actual class, and insert() reports
        // false for a name already present, so a second object of the same class fails.
        for (const auto &c : board->capabilities())
            EXPECT_TRUE(kinds.insert(typeid(*c).name()).second);
    }
}

TEST_F(Boards, ValuesAreFoundByNameWithTheirGetterAndPacket)
{
    struct Row {
        const char *board;
        const char *property;
        // None is an expectation too: the property must then have no packet of its own.
        std::optional<int> packet; // for heartbeat binding
    };
    // Numbering differs by family: mesh slots have two digits (mesh_obstacle_03), while boxes and
    // link attachments have no padding (box_obstacle_5).
    const Row rows[] = {
        {"HV703", "position", id(PacketID::POSITION)},
        {"HV703", "velocity_limit_min", std::nullopt},
        {"HV703", "mechanical_version", std::nullopt},
        {"HM703", "temperature", id(PacketID::INTERNAL_TEMPERATURE)},
        {"HM703", "pressure", id(PacketID::INTERNAL_PRESSURE)},
        {"HM703", "humidity", id(PacketID::INTERNAL_HUMIDITY)},
        {"HM703", "factory_climate", std::nullopt},
        {"HM703", "endeffector_offset", std::nullopt},
        {"HM703", "end_effector_offset_preset_3", std::nullopt},
        {"HM703", "link_attachment_2", std::nullopt},
        {"HV703Base", "km_mount_pos_rot", std::nullopt},
        {"HV703Base", "pos_preset_name_1", std::nullopt},
        {"HV703KinematicsBase", "box_obstacle_5", std::nullopt},
        {"HV703KinematicsBase", "cylinder_obstacle_0", std::nullopt},
        {"HM708", "ip_address", std::nullopt},
        {"HM708", "udp_port", std::nullopt},
        {"HM708", "eth_parameters_dns", std::nullopt},
        {"HM708", "eth_socket_0_parameters", std::nullopt},
        {"VOZO2", "manipulator_system_config", std::nullopt},
        {"VOZO2", "mesh_obstacle_03", std::nullopt},
        {"VOZO2", "mesh_obstacle_uid_00", std::nullopt},
    };
    for (const Row &r : rows) {
        const auto board = factory_of(r.board)(nullptr, DEV);
        SCOPED_TRACE(std::string(r.board) + "." + r.property);
        EXPECT_NE(board->property(r.property), nullptr);
        EXPECT_TRUE(board->property_getter(r.property));
        // A null pointer is turned into none, so one comparison covers both kinds of row: the
        // right packet id, or no packet at all.
        const auto *packet = board->packet_property(r.property);
        EXPECT_EQ(packet ? std::optional(packet->packet_id) : std::nullopt, r.packet);
    }
    // Slots read together share one getter, so a persistent request asks once per pass.
    const auto kb = factory_of("HV703KinematicsBase")(nullptr, DEV);
    // Compares the getters themselves, not what they return. Separate but equivalent getters for
    // the slots would fail here.
    EXPECT_EQ(kb->property_getter("box_obstacle_0"), kb->property_getter("box_obstacle_5"));
    EXPECT_EQ(kb->property_getter("position_limit_max"), kb->property_getter("position_limit_min"));
}

TEST_F(Boards, ClimateHeartbeatIsOnePollOfTheBoardsPacket)
{
    BoardMemoryConnection link;
    HM703 board(&link, DEV);
    int changes = 0;
    // The token is needed again to unbind, and 0 would mean that nothing was bound, so the test
    // stops there.
    const auto token = board.heartbeat_bind("temperature", [&] { ++changes; }, 2.0);
    ASSERT_NE(token, 0u);
    EXPECT_EQ(link.heartbeat_frequencies(DEV, id(PacketID::INTERNAL_TEMPERATURE)), (std::vector<double>{2.0}));
    // Delivered without a request from the test. The one packet must both update the climate value
    // and call the bound callback exactly once.
    link.deliver(DEV, id(PacketID::INTERNAL_TEMPERATURE), PacketValue::floats({21.5}));
    EXPECT_EQ(board.climate.temperature.get(), 21.5);
    EXPECT_EQ(changes, 1);
    // With its last binding gone, the packet must no longer be polled; a leftover frequency would
    // keep asking the board.
    board.heartbeat_unbind("temperature", token);
    EXPECT_TRUE(link.heartbeat_frequencies(DEV, id(PacketID::INTERNAL_TEMPERATURE)).empty());
}

// What survives clear_parameters (a restart or a silent board) on each board; everything else the
// board classes add must be cleared.
TEST_F(Boards, EachBoardClearsItsOwnList)
{
    // Kept in full by HV703 and its derived boards and by HN701A. AdvancedJoint and HM703 keep
    // just joint_odometer out of this list.
    const std::set<std::string> joint_values{"position",
                                             "velocity",
                                             "current",
                                             "mechanical_version",
                                             "position_limit_max",
                                             "position_limit_min",
                                             "factory_position_limit_max",
                                             "factory_position_limit_min",
                                             "velocity_limit_max",
                                             "velocity_limit_min",
                                             "current_limit_max",
                                             "current_limit_min",
                                             "factory_current_limit_max",
                                             "factory_current_limit_min",
                                             "joint_odometer"};
    // Takes the set by value, so joint_values itself stays unchanged for HN701A further down.
    auto with = [](std::set<std::string> a, std::initializer_list<std::string> more) {
        a.insert(more);
        return a;
    };
    // Position parameters and presets are left out on purpose of the check: a name missing here
    // must be empty after clearing. The same holds for the mounting pose, preset names and
    // obstacles, which is why the three first-line boards can share this set.
    std::set<std::string> hv703_kept =
        with(joint_values, {"temperature", "pressure", "humidity", "factory_climate", "km_float_parameters"});
    for (int i = 0; i < HV703::DH_SET_COUNT; ++i)
        hv703_kept.insert("dh_parameters_" + std::to_string(i));
    std::set<std::string> vozo_kept{"manipulator_system_config"};
    for (int i = 0; i < VOZO2::MESH_COUNT; ++i) {
        // Two digits to match the property names: slot 3 is mesh_obstacle_03, whereas the DH sets
        // above use plain dh_parameters_3.
        vozo_kept.insert(fmt::format("mesh_obstacle_{:02}", i));
        vozo_kept.insert(fmt::format("mesh_obstacle_uid_{:02}", i));
    }
    const std::map<std::string, std::set<std::string>> kept{
        {"HV703", hv703_kept},
        {"HV703Base", hv703_kept},
        {"HV703KinematicsBase", hv703_kept},
        {"AdvancedJoint", {"default_operating_mode", "joint_odometer"}},
        {"HM703", {"default_operating_mode", "joint_odometer"}},
        {"BaseCommsDevice", {"serial_number_ascii"}},
        {"HM708", {"serial_number_ascii"}},
        {"VOZO2", vozo_kept},
        {"HN701A", joint_values},
        {"HN701B", {}},
    };
    // Catches a board added to one list but not the other before kept.at() below would throw.
    ASSERT_EQ(kept.size(), all_boards().size());
    for (const Board &b : all_boards()) {
        SCOPED_TRACE(b.name);
        // Declared before the board, so the link is destroyed after it and the board's connection
        // pointer stays valid. A fresh link per board keeps their memories apart.
        BoardMemoryConnection link;
        fill_memory(link, DEV);
        const auto board = b.factory(&link, DEV);
        wait_value(read_everything(*board));
        const auto names = added_names(*board);
        // Each value must hold something before the clear. A value that was never read would be
        // empty afterwards anyway and would pass as cleared.
        for (const std::string &n : names)
            ASSERT_TRUE(board->property(n)->has_value()) << n << " was not read";
        // Guards the table against misspelt or outdated names. The comparison below goes through
        // the board's names, so a stray entry in the table would otherwise go unnoticed.
        for (const std::string &n : kept.at(b.name))
            EXPECT_TRUE(names.count(n)) << n << " is no value of the board";

        board->clear_parameters();
        // Checks both directions: a listed value must survive and an unlisted one must be empty.
        for (const std::string &n : names)
            EXPECT_EQ(board->property(n)->has_value(), kept.at(b.name).count(n) > 0) << n;
        // The board's own values go too, except its serial number.
        EXPECT_FALSE(board->mode.has_value());
        EXPECT_FALSE(board->software_version.has_value());
    }
}

// The restart as the run-time watchdog sees it: the board's run time went backwards.
TEST_F(Boards, AfterARestartTheFirstLineJointKeepsItsLimitsAndTheSecondLineJointDoesNot)
{
    struct Case {
        const char *board;
        bool keeps_joint_values;
    };
    for (const Case &c : {Case{"HV703", true}, Case{"HM703", false}}) {
        SCOPED_TRACE(c.board);
        BoardMemoryConnection link;
        fill_memory(link, DEV);
        // Has to come after fill_memory(), which stored a filler for this packet too. The first
        // element is what appears as session_runtime.
        link.put(DEV, id(PacketID::RUN_TIME), PacketValue::floats({500, 10}));
        const auto board = factory_of(c.board)(&link, DEV);
        // Watchdog passes a millisecond apart instead of a second.
        board->clock.sleep = [](hc::CancellationToken token, Device::Seconds) -> QCoro::Task<bool> {
            const bool slept = co_await token.sleep(std::chrono::milliseconds(1));
            co_return slept;
        };
        Joint &joint = *board->capability<Joint>();
        PosPresetDevice &presets = *board->capability<PosPresetDevice>();
        wait_value(joint.get_position());
        wait_value(joint.get_position_limits());
        wait_value(presets.get_pos_presets());
        // Without limits read beforehand, the HM703 case would pass without anything having been
        // cleared.
        ASSERT_TRUE(joint.position_limit_max.has_value());

        board->start_runtime_loop();
        // The loop must have seen 500 before the value is lowered; otherwise 3 would be its first
        // reading and no step backwards. The order of the condition matters too: connected is
        // dereferenced once the run time has arrived.
        ASSERT_TRUE(run_until([&] { return board->session_runtime.get() == 500.0 && *board->connected.get(); }));
        // 3 after 500 is the restart: a running board's time would have grown.
        link.put(DEV, id(PacketID::RUN_TIME), PacketValue::floats({3, 10}));
        ASSERT_TRUE(run_until([&] { return board->session_runtime.get() == 3.0; }));
        // Stopped before the checks, so that further passes do not change the state while it is
        // compared.
        board->stop_runtime_loop();

        EXPECT_EQ(joint.position.has_value(), c.keeps_joint_values);
        EXPECT_EQ(joint.position_limit_max.has_value(), c.keeps_joint_values);
        EXPECT_EQ(joint.position_limit_min.has_value(), c.keeps_joint_values);
        // Presets go on both boards, so this expectation does not depend on the case.
        EXPECT_FALSE(presets.pos_presets[0].has_value());
        EXPECT_TRUE(*board->connected.get());
        // Gives the stopped loop time to finish while the board and link still exist; both are
        // destroyed at the end of this iteration.
        run_for(std::chrono::milliseconds(5));
    }
}

// --- The boards' own additions ------------------------------------------------------------------

TEST_F(Boards, ListElementsAreReplacedInTheBoardsOwnList)
{
    BoardMemoryConnection link;
    HV703 board(&link, DEV);
    link.put(DEV, id(PacketID::POSITION_PARAMETERS), PacketValue::floats({1, 2, 3, 4, 5}));
    // The board object has not read the list yet, so the call must fetch it first. Element BETA
    // (3) is replaced: 1, 2, 3, 4, 5 becomes 1, 2, 3, 0.5, 5.
    EXPECT_TRUE(wait_value(board.set_position_parameters_beta(0.5)));
    EXPECT_EQ(link.writes.back().data.to_doubles(), (std::vector<double>{1, 2, 3, 0.5, 5}));

    link.put(DEV, id(PacketID::KM_DH_PARAMETERS_0) + 7, PacketValue::floats({10, 20, 30, 40, 50, 60}));
    // Index 7 is the last of the eight sets. DH_A is element 1, so 20 becomes 25 and the other
    // five elements are written back as read.
    EXPECT_TRUE(wait_value(board.set_dh_parameters_a(7, 25)));
    EXPECT_EQ(link.writes.back().packet_id, id(PacketID::KM_DH_PARAMETERS_0) + 7);
    EXPECT_EQ(link.writes.back().data.to_doubles(), (std::vector<double>{10, 25, 30, 40, 50, 60}));
    // A second edit must build on the first: element 0 goes from 10 to 15 while the 25 stays.
    EXPECT_TRUE(wait_value(board.set_dh_parameters_d(7, 15)));
    EXPECT_EQ(board.dh_parameters[7].get(), (FloatValues{15, 25, 30, 40, 50, 60}));

    // A list too short for the element, or no list at all: nothing written.
    link.put(DEV, id(PacketID::KM_FLOAT_PARAMETERS), PacketValue::floats({1, 2, 3}));
    const size_t writes = link.writes.size();
    // The radius is element 4, and a list of three has no such element.
    EXPECT_FALSE(wait_value(board.set_km_float_parameters_radius(30)));
    // A silent packet gives no answer, so the list stays unknown and there is nothing to put the
    // new element into.
    link.silent_packets.insert(id(PacketID::KM_DH_PARAMETERS_0));
    EXPECT_FALSE(wait_value(board.set_dh_parameters_d(0, 1)));
    EXPECT_EQ(link.writes.size(), writes);

    // A refused DH write leaves what the board has.
    link.refused_packets.insert(id(PacketID::KM_DH_PARAMETERS_0) + 7);
    // The failed write drops the stored value and reads it again, so the board's own list comes
    // back rather than none or the six zeros.
    EXPECT_FALSE(wait_value(board.set_dh_parameters(7, {0, 0, 0, 0, 0, 0})));
    EXPECT_EQ(board.dh_parameters[7].get(), (FloatValues{15, 25, 30, 40, 50, 60}));
}

TEST_F(Boards, ModeSettingsTrySixTimes)
{
    BoardMemoryConnection link;
    HM703 board(&link, DEV);
    EXPECT_EQ(wait_value(board.send_mode_settings(1, 0)), (IntValues{1, 0}));
    EXPECT_TRUE(link.writes.back().set2);
    link.refused_packets.insert(id(PacketID::MODE_SETTINGS));
    // Drops the successful write above, so the count below covers the refused attempts alone.
    link.writes.clear();
    EXPECT_EQ(wait_value(board.send_mode_settings(0, 1)), std::nullopt);
    // Written as a number, so a change to MODE_SETTINGS_ATTEMPTS must be carried over here and to
    // the read below.
    EXPECT_EQ(link.writes.size(), 6u);
    // Refusal concerns writes; to make the read fail as well, the packet must also stop answering.
    // Reads are counted in requests, not in writes.
    link.silent_packets.insert(id(PacketID::MODE_SETTINGS));
    link.requests.clear();
    EXPECT_EQ(wait_value(board.get_mode_settings()), std::nullopt);
    EXPECT_EQ(link.requests.size(), 6u);
}

TEST_F(Boards, MeshObstacleKeepsWhatTheBoardReturned)
{
    BoardMemoryConnection link;
    VOZO2 board(&link, DEV);
    // The arguments are flattened in order into ten floats: the type, then three each for
    // position, rotation and scale.
    EXPECT_EQ(wait_value(board.set_mesh_obstacle(1, 2, {1, 2, 3}, {0, 0, 1}, {1, 1, 1})), true);
    EXPECT_EQ(link.writes.back().packet_id, id(PacketID::KM_MESH_OBSTACLE_00) + 1);
    EXPECT_EQ(board.mesh_obstacles[1].get(), (FloatValues{2, 1, 2, 3, 0, 0, 1, 1, 1, 1}));

    link.answers_instead[id(PacketID::KM_MESH_OBSTACLE_00) + 1] = PacketValue::floats({0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
    // Compared with false rather than tested with EXPECT_FALSE, because none is a different result
    // here: false means that the board answered with something else, and that answer is stored.
    EXPECT_EQ(wait_value(board.set_mesh_obstacle(1, 2, {9, 9, 9}, {0, 0, 0}, {1, 1, 1})), false);
    EXPECT_EQ(board.mesh_obstacles[1].get(), (FloatValues{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    // The substitute answer is still set, but the refusal takes precedence: nothing comes back, so
    // the result is none and the previous value stays.
    link.refused_packets.insert(id(PacketID::KM_MESH_OBSTACLE_00) + 1);
    EXPECT_EQ(wait_value(board.set_mesh_obstacle(1, 2, {9, 9, 9}, {0, 0, 0}, {1, 1, 1})), std::nullopt);
    EXPECT_EQ(board.mesh_obstacles[1].get(), (FloatValues{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
}

TEST_F(Boards, MeshUidIsExactlyFourBytes)
{
    BoardMemoryConnection link;
    VOZO2 board(&link, DEV);
    // The exception is raised inside the task, so wait_outcome() is used to collect it. The length
    // is checked before anything is sent, hence no write.
    const auto wrong = wait_outcome(board.set_mesh_uid(0, QByteArray(5, 'x')));
    EXPECT_TRUE(wrong.error_as<std::invalid_argument>());
    EXPECT_TRUE(link.writes.empty());

    // The explicit length is needed because the third byte is zero and would end a C string. The
    // byte 0xfe shows that bytes travel unsigned: it must arrive as 254, not -2.
    const QByteArray uid("\x01\xfe\x00\x7f", 4);
    EXPECT_TRUE(wait_value(board.set_mesh_uid(2, uid)));
    EXPECT_EQ(link.writes.back().data.to_doubles(), (std::vector<double>{1, 254, 0, 127}));
    // Empties the stored value so that the result below has to come from the board, converted from
    // integers back to bytes.
    board.mesh_obstacle_uids[2].reset();
    EXPECT_EQ(wait_value(board.get_mesh_obstacle_uid(2)), uid);

    link.answers_instead[id(PacketID::KM_MESH_OBSTACLE_UID_00) + 3] = PacketValue::ints({9, 9, 9, 9});
    // A differing answer counts as failure, yet it is stored: the value then shows the four nines
    // the board returned, not the uid that was sent.
    EXPECT_FALSE(wait_value(board.set_mesh_uid(3, uid)));
    EXPECT_EQ(board.mesh_obstacle_uids[3].get(), QByteArray(4, '\x09'));
}

} // namespace
