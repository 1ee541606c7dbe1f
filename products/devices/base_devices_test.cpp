// Capabilities against a fake connection with board memory: what goes on the wire, what is stored,
// and that a bad slot index never reaches a packet.
#include "products/devices/board_devices.h"

#include "HC_Core/hc_logging.h"
#include "testing/board_memory_connection.h"
#include "testing/log_capture.h"
#include "testing/qt_test_support.h"
#include "testing/task_outcome.h"
#include "testing/temp_home.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>

namespace {

// Board id used by almost every test. A different id, such as 2 or DEV + 1, plays another board
// whose memory and packets must stay separate.
constexpr int DEV = 1;
// The fake connection keys and records packets by plain int, and slot packets have consecutive
// ids, so tests reach slot n by adding n to the id of slot 0.
constexpr int id(PacketID p) { return int(p); }

// Converting to doubles lets one comparison serve integer and float payloads. It also hides which
// of the two was sent, so a test that cares about the type has to check it separately.
std::vector<double> values_of(const PacketValue &v) { return v.to_doubles(); }

// Gives each test its own home directory and its own fake connection. Boards are mostly locals of
// the test body, so they are destroyed before the connection they point to.
class Capabilities : public ::testing::Test {
protected:
    // Runs before each test body. A derived fixture that overrides it has to call this one first,
    // or the info messages some tests look for may not be logged.
    void SetUp() override
    {
        qt_test_app();
        // The operator's log shows these at info level.
        HC_Core::hc_logging::set_level("products.devices", spdlog::level::info);
    }

    // Nothing went to the board.
    bool untouched() const { return link.requests.empty() && link.writes.empty() && link.sent.empty(); }
    // Calling back() on an empty list is undefined, so use this only after a write is known to
    // have been recorded.
    const FakePacketConnection::Write &last_write() const { return link.writes.back(); }

    // Devices read and write their threshold settings: never in the real home.
    TempHome home;
    // Records reads in requests, confirmed writes in writes and unconfirmed commands in sent.
    // Tests seed its memory with put; refused_packets makes writes fail while reads still answer,
    // and silent_packets leaves reads without a reply.
    BoardMemoryConnection link;
};

// --- Presets ------------------------------------------------------------------------------------

TEST_F(Capabilities, PresetIsPaddedToEightOnTheWireAndStoredAsGiven)
{
    HV703 board(&link, DEV);
    // Five values go in and three zeros are added for the wire only. The stored preset keeps its
    // length of five, so a later reader can't mistake the padding for joint positions.
    EXPECT_TRUE(wait_value(board.presets.set_pos_preset(2, {0.5, 1, 2, 3, 4})));
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(last_write().packet_id, id(PacketID::POS_PRESET_SET_2));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{0.5, 1, 2, 3, 4, 0, 0, 0}));
    EXPECT_TRUE(last_write().data.is_float_list());
    EXPECT_EQ(board.presets.pos_presets[2].get(), (FloatValues{0.5, 1, 2, 3, 4}));

    // Nine values are one more than the packet holds. The error arrives through the task, and the
    // write count staying at 1 shows that the list was rejected and not shortened.
    const auto too_many = wait_outcome(board.presets.set_pos_preset(0, FloatValues(9, 1.0)));
    EXPECT_EQ(too_many.error_as<std::invalid_argument>(), "Length of joints values of pos_preset is invalid");
    EXPECT_EQ(link.writes.size(), 1u);

    // Slot 2 still holds the five values written above, so finding it empty afterwards proves that
    // the refused write cleared it.
    link.refused_packets.insert(id(PacketID::POS_PRESET_SET_2));
    EXPECT_FALSE(wait_value(board.presets.set_pos_preset(2, {1})));
    EXPECT_FALSE(board.presets.pos_presets[2].has_value());
}

TEST_F(Capabilities, PresetNamesAreCutToEightBytesWithoutSplittingACharacter)
{
    HV703Base board(&link, DEV);
    auto &names = board.preset_names;

    // "Deployment" has ten letters of one byte each, so "nt" is dropped. The stored name is the
    // shortened one, matching what the board now holds.
    EXPECT_TRUE(wait_value(names.set_pos_preset_name(1, QStringLiteral("Deployment"))));
    EXPECT_EQ(last_write().packet_id, id(PacketID::POS_PRESET_NAME_1));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{'D', 'e', 'p', 'l', 'o', 'y', 'm', 'e'}));
    EXPECT_EQ(names.pos_preset_names[1].get(), QStringLiteral("Deployme"));

    // Eight two-byte characters: 16 bytes, of which the first 8 are four whole characters.
    const QString wide = QStringLiteral("éééééééé");
    EXPECT_TRUE(wait_value(names.set_pos_preset_name(3, wide)));
    const QByteArray four = QStringLiteral("éééé").toUtf8();
    // The expected bytes are built from this text, so its length is checked first. If the source
    // were read in another encoding, the comparison below would test the wrong thing.
    ASSERT_EQ(four.size(), 8);
    std::vector<double> expected;
    // Plain char may be signed: the lead byte 0xC3 would then become -61 and not the 195 found on
    // the wire, hence the cast.
    for (char c : four)
        expected.push_back(uint8_t(c));
    EXPECT_EQ(values_of(last_write().data), expected);
    EXPECT_EQ(names.pos_preset_names[3].get(), QStringLiteral("éééé"));

    // Short names are padded with zero bytes, and read back without them.
    EXPECT_TRUE(wait_value(names.set_pos_preset_name(0, QStringLiteral("Up"))));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{'U', 'p', 0, 0, 0, 0, 0, 0}));
    // Dropping the stored name first means the result can only come from the padded bytes in the
    // board's memory, which tests the removal of the zeros.
    names.pos_preset_names[0].reset();
    EXPECT_EQ(wait_value(names.get_pos_preset_name(0)), QStringLiteral("Up"));

    link.refused_packets.insert(id(PacketID::POS_PRESET_NAME_2));
    EXPECT_FALSE(wait_value(names.set_pos_preset_name(2, QStringLiteral("Stow"))));
    EXPECT_FALSE(names.pos_preset_names[2].has_value());
}

TEST_F(Capabilities, PresetNameReplyThatIsNotUtf8IsReadLeniently)
{
    HV703Base board(&link, DEV);
    // Another tool cut a two-byte character in half.
    link.put(DEV, id(PacketID::POS_PRESET_NAME_0), PacketValue::ints({'P', 'a', 'r', 'k', 0xC3, 0, 0, 0}));
    const auto name = wait_value(board.preset_names.get_pos_preset_name(0));
    ASSERT_TRUE(name);
    EXPECT_TRUE(name->startsWith(QStringLiteral("Park")));
    // Four letters plus one substitute character for the lone 0xC3 byte. The three zero bytes
    // after it add nothing to the length.
    EXPECT_EQ(name->size(), 5);
}

TEST_F(Capabilities, APresetNameBoardAnsweringWithNumbersHoldsNoName)
{
    HV703Base board(&link, DEV);
    auto &names = board.preset_names.pos_preset_names;
    // 72 and 105 would spell "Hi", so the first case shows that the type of the reply decides and
    // not its values. In the last case 300 is above 255, the largest value a byte can have.
    const struct {
        const char *why;
        PacketValue reply;
    } cases[] = {
        {"floats, even whole ones that look like letters", PacketValue::floats({72, 105, 0, 0})},
        {"one float", PacketValue::floats({1.5f})},
        {"integers that are no bytes", PacketValue::ints({'H', 300, 0})},
    };
    for (const auto &c : cases) {
        // An old name is put back before each case. Without it the slot would already be empty
        // after the first case, and the later ones could not show that a bad reply clears it.
        names[0] = QStringLiteral("Old");
        link.put(DEV, id(PacketID::POS_PRESET_NAME_0), c.reply);
        EXPECT_FALSE(wait_value(board.preset_names.get_pos_preset_name(0))) << c.why;
        EXPECT_FALSE(names[0].has_value()) << c.why;
    }
}

// --- Obstacles ----------------------------------------------------------------------------------

TEST_F(Capabilities, BoxCornersAreSortedPerAxis)
{
    HV703KinematicsBase board(&link, DEV);
    // The corners are mixed on purpose: x runs from 10 to -2 and z from 3 to 1, so both are
    // swapped, while y from -5 to 8 is already in order. The packet carries the three minimums and
    // then the three maximums.
    EXPECT_TRUE(wait_value(board.obstacles.set_box_obstacle(0, {10, -5, 3}, {-2, 8, 1})));
    EXPECT_EQ(last_write().packet_id, id(PacketID::KM_BOX_OBSTACLE_00));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{-2, -5, 1, 10, 8, 3}));
    EXPECT_EQ(board.obstacles.box_obstacles[0].get(), (FloatValues{-2, -5, 1, 10, 8, 3}));
}

TEST_F(Capabilities, FailedObstacleWriteLeavesNoneThenReadsTheBoardsValue)
{
    HV703KinematicsBase board(&link, DEV);
    LogCapture log(getLogger("products.devices.base_devices"));
    // Cylinder slots have consecutive packet ids, so adding 4 gives the packet of slot 4.
    const int packet = id(PacketID::KM_CYLINDER_OBSTACLE_00) + 4;
    // These values differ from the cylinder written below, so finding them stored proves that they
    // were read back from the board.
    link.put(DEV, packet, PacketValue::floats({1, 2, 3, 4, 5, 6, 7}));
    link.refused_packets.insert(packet);

    // The result is false even though the read afterwards succeeds: it tells whether the write
    // worked, not whether the stored value is known.
    EXPECT_FALSE(wait_value(board.obstacles.set_cylinder_obstacle(4, {0, 0, 0}, {0, 0, 100}, 20)));
    ASSERT_FALSE(link.requests.empty());
    EXPECT_EQ(link.requests.back().packet_id, packet);
    EXPECT_EQ(board.obstacles.cylinder_obstacles[4].get(), (FloatValues{1, 2, 3, 4, 5, 6, 7}));
    const auto infos = log.at(spdlog::level::info);
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos.back(), "Did not receive response for cylinder obstacle: 4, setting to none and then requesting");
}

TEST_F(Capabilities, ClearingBoxesLeavesTheFactorySlotsUnlessAskedForThem)
{
    struct Case {
        bool factory;
        std::vector<int> expected_slots;
    };
    // Both cases build their own connection and board, so the writes of the first case are not
    // counted in the second.
    for (const Case &c : {Case{false, {2, 3, 4, 5}}, Case{true, {0, 1, 2, 3, 4, 5}}}) {
        BoardMemoryConnection fresh;
        VOZO2 board(&fresh, DEV);
        EXPECT_TRUE(wait_value(board.obstacles.clear_box_obstacles(c.factory)));
        std::vector<int> written;
        // Subtracting the id of slot 0 turns packet ids back into slot numbers. They are compared
        // as a list, so the ascending order and the absence of repeated writes are checked too.
        for (const auto &w : fresh.writes) {
            written.push_back(w.packet_id - id(PacketID::KM_BOX_OBSTACLE_00));
            // A cleared box is six zeros, two corners of three coordinates each.
            EXPECT_EQ(values_of(w.data), std::vector<double>(6, 0.0));
        }
        EXPECT_EQ(written, c.expected_slots) << "factory " << c.factory;
    }
}

TEST_F(Capabilities, ClearingObstaclesIsTrueOnlyWhenEverySlotCleared)
{
    VOZO2 board(&link, DEV);
    link.refused_packets.insert(id(PacketID::KM_CYLINDER_OBSTACLE_00) + 3);
    EXPECT_TRUE(wait_value(board.obstacles.clear_box_obstacles()));
    // Slot 3 is refused, so the overall result is false. Slot 5 comes after it and must still be
    // zeroed, which rules out stopping at the first failure.
    EXPECT_FALSE(wait_value(board.obstacles.clear_cylinder_obstacles()));
    // The failing slot did not stop the others.
    EXPECT_EQ(board.obstacles.cylinder_obstacles[5].get(), (FloatValues(7, 0.0)));
    link.writes.clear();
    EXPECT_FALSE(wait_value(board.obstacles.clear_all_obstacles(true)));
    // A set counts a packet once even if the refused slot is written more than once. Six boxes,
    // factory slots included, and six cylinders make 12 distinct packets.
    std::set<int> slots_written;
    for (const auto &w : link.writes)
        slots_written.insert(w.packet_id);
    EXPECT_EQ(slots_written.size(), 12u);
}

TEST_F(Capabilities, AllSixObstacleReadsAreInFlightTogether)
{
    VOZO2 board(&link, DEV);
    // A connection whose requests wait until released shows whether the six were asked at once.
    class HeldConnection : public BoardMemoryConnection {
    public:
        // Raises the count on entry and lowers it only after the release, so the maximum shows how
        // many reads overlapped. The time limit on the wait keeps a test that never releases it
        // from hanging.
        QCoro::Task<RequestReply> request(int, int, double, bool) override
        {
            ++in_flight;
            max_in_flight = std::max(max_in_flight, in_flight);
            co_await release.wait(std::chrono::milliseconds(2000));
            --in_flight;
            // Seven values are returned although a box has six. The check at the end of the test
            // expects the seventh to be cut off.
            co_return RequestReply{RequestStatus::Reply, PacketValue::floats({1, 2, 3, 4, 5, 6, 7})};
        }
        hc::AsyncEvent release;
        int in_flight = 0;
        int max_in_flight = 0;
    } held;
    // The board is built on the ordinary link and switched over here, so every read below goes
    // through the held connection.
    board.set_connection(&held);
    auto task = board.obstacles.get_all_box_obstacles();
    // If the reads were made one after another, the count would stay at 1 and this wait would run
    // out. The test would then fail on the maximum below and not hang.
    run_until([&] { return held.in_flight == 6; }, std::chrono::milliseconds(500));
    held.release.set();
    wait_value(std::move(task));
    EXPECT_EQ(held.max_in_flight, 6);
    for (const auto &box : board.obstacles.box_obstacles)
        EXPECT_EQ(box.get(), (FloatValues{1, 2, 3, 4, 5, 6}));
}

TEST_F(Capabilities, MountingPoseWriteReportsSuccessOrFailureOnObstacleBoards)
{
    VOZO2 board(&link, DEV);
    // The pose is written through the obstacles capability but read back from mounting, so the two
    // have to share one stored value.
    EXPECT_TRUE(wait_value(board.obstacles.set_km_mount_pos_rot({1, 2, 3, 0, 0, 0.5})));
    EXPECT_EQ(board.mounting.km_mount_pos_rot.get(), (FloatValues{1, 2, 3, 0, 0, 0.5}));
    link.refused_packets.insert(id(PacketID::KM_MOUNT_POS_ROT));
    // The earlier pose is still stored at this point. After the refusal it must be gone, so that
    // nobody takes an unconfirmed pose for the board's real one.
    EXPECT_FALSE(wait_value(board.obstacles.set_km_mount_pos_rot({4, 5, 6, 0, 0, 0})));
    EXPECT_FALSE(board.mounting.km_mount_pos_rot.has_value());
}

// --- Base comms board ---------------------------------------------------------------------------

TEST_F(Capabilities, SocketPortGoesBigEndianIntoElementsTwoAndThree)
{
    HM708 board(&link, DEV);
    const int packet = id(PacketID::ETH_SOCKET_0_PARAMETERS);
    // The port sits in elements 2 and 3, high byte first. Port 8000 is 31 * 256 + 64, so only
    // those two elements change to 31 and 64 and the other eight are written back as read.
    link.put(DEV, packet, PacketValue::ints({1, 0, 0, 0, 192, 168, 2, 1, 0, 80}));
    // Unknown socket settings are read first, so the rest of the socket is kept.
    EXPECT_TRUE(wait_value(board.set_eth_socket_parameters_port(0, 8000)));
    EXPECT_EQ(link.requests.front().packet_id, packet);
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{1, 0, 31, 64, 192, 168, 2, 1, 0, 80}));
    EXPECT_EQ(board.eth_socket_parameters[0].get(), (IntValues{1, 0, 31, 64, 192, 168, 2, 1, 0, 80}));

    // The count is taken after the one good write. The three refusals that follow, two ports
    // outside 0 to 65535 and one unreadable socket, must leave it unchanged.
    const size_t writes = link.writes.size();
    EXPECT_FALSE(wait_value(board.set_eth_socket_parameters_port(0, 65536)));
    EXPECT_FALSE(wait_value(board.set_eth_socket_parameters_port(0, -1)));
    // Nothing is written when the socket's settings cannot be read.
    link.silent_packets.insert(packet + 1);
    EXPECT_FALSE(wait_value(board.set_eth_socket_parameters_port(1, 80)));
    EXPECT_EQ(link.writes.size(), writes);
}

TEST_F(Capabilities, MalformedAddressIsRefusedBeforeAnythingIsSent)
{
    HM708 board(&link, DEV);
    LogCapture log(getLogger("products.devices.base_devices"));
    // The last part is 256, one above what a byte can hold. The check of untouched() also covers
    // reads, so the text has to be checked before any traffic at all.
    EXPECT_FALSE(wait_value(board.set_ip_address_string(QStringLiteral("192.168.2.256"))));
    EXPECT_TRUE(untouched());
    ASSERT_FALSE(log.at(spdlog::level::info).empty());
    EXPECT_EQ(log.at(spdlog::level::info).back(), "set_ip_address_string 192.168.2.256 Incorrect format");

    // Each call has one bad argument among good ones: here the last address has three parts, and
    // in the next call the hardware address has three bytes where six are needed.
    EXPECT_FALSE(wait_value(board.set_ethernet_parameters({1, 2, 3, 4, 5, 6}, QStringLiteral("10.0.0.2"),
                                                   QStringLiteral("255.255.255.0"), QStringLiteral("10.0.0.1"),
                                                   QStringLiteral("10.0.0"), 1)));
    EXPECT_FALSE(wait_value(board.set_ethernet_parameters({1, 2, 3}, QStringLiteral("10.0.0.2"), QStringLiteral("255.255.255.0"),
                                                   QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.1"), 1)));
    EXPECT_TRUE(untouched());

    // A well-formed address shows that the refusals above were about the format. It goes out as
    // four integers but is stored as text.
    EXPECT_TRUE(wait_value(board.set_ip_address_string(QStringLiteral("192.168.2.7"))));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{192, 168, 2, 7}));
    EXPECT_EQ(board.ip_address.get(), QStringLiteral("192.168.2.7"));
}

TEST_F(Capabilities, EthernetParametersNeedExactly23Values)
{
    HM708 board(&link, DEV);
    const int packet = id(PacketID::ETH_PARAMETERS);
    // The 23 values are six for the MAC address, four each for IP address, subnet, gateway and
    // DNS, and one for the DHCP mode.
    link.put(DEV, packet,
             PacketValue::ints({2, 0, 0, 1, 2, 3, 192, 168, 2, 4, 255, 255, 255, 0, 192, 168, 2, 1, 8, 8, 8, 8, 1}));
    EXPECT_TRUE(wait_value(board.get_eth_parameters()));
    EXPECT_EQ(board.eth_parameters_mac_address.get(), (IntValues{2, 0, 0, 1, 2, 3}));
    EXPECT_EQ(board.eth_parameters_ip_address.get(), QStringLiteral("192.168.2.4"));
    EXPECT_EQ(board.eth_parameters_subnet.get(), QStringLiteral("255.255.255.0"));
    EXPECT_EQ(board.eth_parameters_gateway.get(), QStringLiteral("192.168.2.1"));
    EXPECT_EQ(board.eth_parameters_dns.get(), QStringLiteral("8.8.8.8"));
    EXPECT_EQ(board.eth_parameters_dhcp_mode.get(), 1);

    // The same list without its last value, so 22. Every address in it could still be read, yet
    // the whole reply is rejected.
    link.put(DEV, packet,
             PacketValue::ints({2, 0, 0, 1, 2, 3, 192, 168, 2, 4, 255, 255, 255, 0, 192, 168, 2, 1, 8, 8, 8, 8}));
    EXPECT_FALSE(wait_value(board.get_eth_parameters()));
    // The first read filled all six values, so each one found empty was cleared by the short
    // reply. Going through the common base type lets one loop check values of different types.
    for (const ObservableBase *v : std::initializer_list<const ObservableBase *>{
             &board.eth_parameters_mac_address, &board.eth_parameters_ip_address, &board.eth_parameters_subnet,
             &board.eth_parameters_gateway, &board.eth_parameters_dns, &board.eth_parameters_dhcp_mode})
        EXPECT_FALSE(v->has_value());
}

TEST_F(Capabilities, NewAddressesKeepTheBoardsMacDnsAndDhcpMode)
{
    HM708 board(&link, DEV);
    const int packet = id(PacketID::ETH_PARAMETERS);
    link.put(DEV, packet, PacketValue::ints({2, 0, 0, 1, 2, 3, 192, 168, 2, 4, 255, 255, 255, 0, 192, 168, 2, 1, 9, 9,
                                             9, 9, 0}));
    // This board object has read nothing yet, so the method has to fetch the current list before
    // writing. Elements 6 to 17 are then replaced, while 0 to 5 and 18 to 22 must come back
    // exactly as the board had them.
    EXPECT_TRUE(wait_value(board.set_eth_parameters_ip_subnet_and_gateway(
        QStringLiteral("10.1.2.3"), QStringLiteral("255.255.0.0"), QStringLiteral("10.1.0.1"))));
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{2, 0, 0, 1, 2, 3, 10, 1, 2, 3, 255, 255, 0, 0, 10, 1,
                                                                 0, 1, 9, 9, 9, 9, 0}));
    EXPECT_EQ(board.eth_parameters_ip_address.get(), QStringLiteral("10.1.2.3"));

    // Without the board's own values nothing is written.
    HM708 other(&link, 2);
    // Memory was filled for DEV only, so board 2 has no answer to the read. Writing anyway would
    // mean inventing its MAC address and DHCP mode.
    const size_t writes = link.writes.size();
    EXPECT_FALSE(wait_value(other.set_eth_parameters_ip_subnet_and_gateway(
        QStringLiteral("10.1.2.3"), QStringLiteral("255.255.0.0"), QStringLiteral("10.1.0.1"))));
    EXPECT_EQ(link.writes.size(), writes);
}

// --- Joint --------------------------------------------------------------------------------------

TEST_F(Capabilities, ShortOrEmptyRepliesAreNoReply)
{
    HM703 board(&link, DEV);
    // Each reply is shorter than its reader needs: no position at all, one limit of two, six link
    // values of seven, and three offset values of six.
    link.put(DEV, id(PacketID::POSITION), PacketValue::floats({}));
    link.put(DEV, id(PacketID::POSITION_LIMIT), PacketValue::floats({1.0}));
    link.put(DEV, id(PacketID::LINK_ATTACHMENT_0), PacketValue::floats({1, 2, 3, 4, 5, 6}));
    link.put(DEV, id(PacketID::LINK_END_EFFECTOR_OFFSET), PacketValue::floats({1, 2, 3}));
    // A position is stored beforehand so that the failed read can be seen to clear it.
    board.joint.position = 1.0;
    EXPECT_FALSE(wait_value(board.joint.get_position()));
    EXPECT_FALSE(board.joint.position.has_value());
    EXPECT_FALSE(wait_value(board.joint.get_position_limits()));
    EXPECT_FALSE(wait_value(board.get_link_attachment(0)));
    EXPECT_FALSE(wait_value(board.end_effector.get_endeffector_offset()));
}

TEST_F(Capabilities, OneLimitIsWrittenWithTheOtherKept)
{
    HV703 board(&link, DEV);
    // Both limits share one packet and the other one is still unknown. The answer is none, meaning
    // not attempted, which differs from false for a refused write. No read is made on the caller's
    // behalf either.
    EXPECT_EQ(wait_value(board.joint.set_position_limit_max(1.5)), std::nullopt);
    EXPECT_TRUE(untouched());
    // The packet holds the maximum first and then the minimum, so changing the maximum to 1.5 has
    // to give 1.5, -2.0.
    link.put(DEV, id(PacketID::POSITION_LIMIT), PacketValue::floats({2.0, -2.0}));
    ASSERT_TRUE(wait_value(board.joint.get_position_limits()));
    EXPECT_EQ(wait_value(board.joint.set_position_limit_max(1.5)), true);
    EXPECT_EQ(values_of(last_write().data), (std::vector<double>{1.5, -2.0}));
    EXPECT_EQ(board.joint.position_limits(), (std::pair{1.5, -2.0}));

    // A refused write shows what the board really has.
    link.refused_packets.insert(id(PacketID::POSITION_LIMIT));
    // The refused write leaves the board's memory at 1.5, -2.0. Seeing that pair afterwards, and
    // not the requested -1.0, shows that the stored limits follow the board.
    EXPECT_EQ(wait_value(board.joint.set_position_limit_min(-1.0)), false);
    EXPECT_EQ(board.joint.position_limits(), (std::pair{1.5, -2.0}));
}

TEST_F(Capabilities, FactoryLimitsAreWrittenInFactoryModeAndTheBoardsValueKeptOnFailure)
{
    HV703 board(&link, DEV);
    // The board answers 3, -3 whatever is written. The request for 4, -4 therefore counts as
    // failed, and the answered pair is what gets stored.
    link.answers_instead[id(PacketID::POSITION_LIMIT_FACTORY)] = PacketValue::floats({3.0, -3.0});
    EXPECT_FALSE(wait_value(board.joint.set_factory_position_limits(4.0, -4.0)));
    std::vector<int> order;
    // Repeats of the same packet in a row are folded into one, so the check is about the order of
    // the steps and not about how often a failing write is tried.
    for (const auto &w : link.writes)
        if (order.empty() || order.back() != w.packet_id)
            order.push_back(w.packet_id);
    EXPECT_EQ(order, (std::vector<int>{id(PacketID::MODE), id(PacketID::POSITION_LIMIT_FACTORY), id(PacketID::MODE)}));
    EXPECT_EQ(values_of(link.writes.front().data), (std::vector<double>{double(int(Mode::FACTORY))}));
    // The last write returns the board to standby although the limits were not accepted. Without
    // it a failed write would leave the board in factory mode.
    EXPECT_EQ(values_of(link.writes.back().data), (std::vector<double>{double(int(Mode::STANDBY))}));
    EXPECT_EQ(board.joint.factory_position_limit_max.get(), 3.0);
    EXPECT_EQ(board.joint.factory_position_limit_min.get(), -3.0);
}

TEST_F(Capabilities, CommandsAreSentOnceWithoutWaiting)
{
    HV703 board(&link, DEV);
    EXPECT_TRUE(board.joint.command_position(0.25));
    EXPECT_TRUE(board.joint.command_relative_position(-0.5));
    // Commands are recorded in sent and not in writes, because nothing waits for them to be
    // confirmed.
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].packet_id, id(PacketID::POSITION));
    EXPECT_EQ(values_of(link.sent[1].data), (std::vector<double>{-0.5}));
    // Without a connection a command reports false, so callers need not check for one beforehand.
    HV703 unlinked(nullptr, DEV);
    EXPECT_FALSE(unlinked.joint.command_velocity(1.0));
}

TEST_F(Capabilities, PositionPacketsOfTheBoardUpdateThePosition)
{
    HV703 board(&link, DEV);
    // The position follows POSITION packets while a panel polls it.
    int changes = 0;
    // Binding asks for POSITION packets at a rate of 5.0. The token has to be kept, since
    // unbinding needs it together with the name to end the polling.
    const auto token = board.heartbeat_bind("position", [&] { ++changes; }, 5.0);
    EXPECT_EQ(link.heartbeat_frequencies(DEV, id(PacketID::POSITION)), (std::vector<double>{5.0}));
    link.deliver(DEV, id(PacketID::POSITION), PacketValue::floats({0.75}));
    EXPECT_EQ(board.joint.position.get(), 0.75);
    // An empty packet that arrives by itself is ignored and causes no change notice. An empty
    // reply to get_position is treated differently: it clears the stored position.
    link.deliver(DEV, id(PacketID::POSITION), PacketValue::floats({}));
    EXPECT_EQ(board.joint.position.get(), 0.75);
    EXPECT_EQ(changes, 1);
    board.heartbeat_unbind("position", token);
    EXPECT_TRUE(link.heartbeat_frequencies(DEV, id(PacketID::POSITION)).empty());

    board.climate.climate_callback(DEV, id(PacketID::INTERNAL_HUMIDITY), PacketValue::floats({40}));
    // The callback gets a packet from another board id. It must be ignored, so the humidity stays
    // at 40.
    board.climate.climate_callback(DEV + 1, id(PacketID::INTERNAL_HUMIDITY), PacketValue::floats({90}));
    EXPECT_EQ(board.climate.humidity.get(), 40.0);
}

// --- End effector -------------------------------------------------------------------------------

TEST_F(Capabilities, EndEffectorRotationGoesAsARotationVector)
{
    HM703 board(&link, DEV);
    // The angles are given in degrees. A turn of 90 about z becomes the rotation vector 0, 0,
    // pi/2, while the first three values, the offset itself, pass through unchanged.
    EXPECT_TRUE(wait_value(board.end_effector.set_endeffector_offset_rpy({10, 20, 30, 0, 0, 90})));
    const auto written = values_of(last_write().data);
    ASSERT_EQ(written.size(), 6u);
    EXPECT_EQ(written[0], 10);
    EXPECT_NEAR(written[3], 0.0, 1e-6);
    EXPECT_NEAR(written[4], 0.0, 1e-6);
    EXPECT_NEAR(written[5], M_PI / 2, 1e-6);
    ASSERT_TRUE(board.end_effector.endeffector_offset.has_value());
    // 1e-12 is finer than single precision can hold near 1.57, so the stored vector must keep the
    // full double value and not one rounded for the wire.
    EXPECT_NEAR((*board.end_effector.endeffector_offset.get())[5], M_PI / 2, 1e-12);

    const auto wrong = wait_outcome(board.end_effector.set_end_effector_offset_preset(0, {1, 2, 3}));
    EXPECT_EQ(wrong.error_as<std::invalid_argument>(), "Length of joints values of pos_preset is invalid");
    EXPECT_EQ(link.writes.size(), 1u);
}

// --- Slot indexes -------------------------------------------------------------------------------

// Every slot operation with an index outside its slots: nothing reaches the board (a neighbouring
// packet id would be another setting), and the caller hears of it as the operation promises.
TEST_F(Capabilities, BadSlotIndexNeverReachesTheBoard)
{
    // The three ways an operation may report a bad index: std::out_of_range,
    // std::invalid_argument, or no exception and just an empty or false answer.
    enum Outcome { IndexError, ValueError, Quiet };
    HV703KinematicsBase hv(&link, DEV);
    HM703 hm(&link, DEV);
    HM708 base(&link, DEV);
    VOZO2 vozo(&link, DEV);
    struct Case {
        const char *what;
        // Holds a function and not a task, so each operation starts only when the loop calls it,
        // after the records have been cleared.
        std::function<QCoro::Task<bool>()> op;
        Outcome outcome;
    };
    // Gives operations with other result types a common one so that they fit in the table. An
    // exception still passes through the co_await, but the true it returns says nothing about the
    // operation's own answer.
    auto as_bool = [](auto task) -> QCoro::Task<bool> {
        co_await task;
        co_return true;
    };
    // Indexes are either -1 or the first one past the end, the two values an off-by-one mistake
    // produces. For VOZO2 there are four mesh slots, so 4 is the first bad index.
    const std::vector<Case> cases{
        {"get_pos_preset 4", [&] { return as_bool(hv.presets.get_pos_preset(4)); }, IndexError},
        {"set_pos_preset -1", [&] { return hv.presets.set_pos_preset(-1, {1}); }, IndexError},
        {"async_capture 4", [&] { return hv.presets.async_capture(4); }, IndexError},
        {"capture 4", [&]() -> QCoro::Task<bool> { co_return hv.presets.capture(4); }, IndexError},
        {"get_pos_preset_name 4", [&] { return as_bool(hv.preset_names.get_pos_preset_name(4)); }, IndexError},
        {"set_pos_preset_name -1", [&] { return hv.preset_names.set_pos_preset_name(-1, QStringLiteral("x")); },
         IndexError},
        {"get_end_effector_offset_preset 4", [&] { return as_bool(hm.end_effector.get_end_effector_offset_preset(4)); },
         IndexError},
        {"set_end_effector_offset_preset 4", [&] { return hm.end_effector.set_end_effector_offset_preset(4, FloatValues(6)); },
         IndexError},
        {"set_box_obstacle 6", [&] { return hv.obstacles.set_box_obstacle(6, {}, {}); }, ValueError},
        {"set_cylinder_obstacle -1", [&] { return hv.obstacles.set_cylinder_obstacle(-1, {}, {}, 1); }, ValueError},
        {"clear_box_obstacle 6", [&] { return hv.obstacles.clear_box_obstacle(6); }, ValueError},
        {"get_box_obstacle 6", [&] { return as_bool(hv.obstacles.get_box_obstacle(6)); }, Quiet},
        {"get_cylinder_obstacle -1", [&] { return as_bool(hv.obstacles.get_cylinder_obstacle(-1)); }, Quiet},
        {"get_link_attachment 4", [&] { return as_bool(hm.get_link_attachment(4)); }, Quiet},
        {"set_link_attachment -1", [&] { return hm.set_link_attachment(-1, FloatValues(7)); }, Quiet},
        {"get_eth_socket_parameters 8", [&] { return base.get_eth_socket_parameters(8); }, Quiet},
        {"set_eth_socket_parameters_port 8", [&] { return base.set_eth_socket_parameters_port(8, 80); }, Quiet},
        {"get_dh_parameters 8", [&] { return as_bool(hv.get_dh_parameters(8)); }, Quiet},
        {"set_dh_parameters -1", [&] { return hv.set_dh_parameters(-1, FloatValues(6)); }, Quiet},
        {"set_dh_parameters_d 8", [&] { return hv.set_dh_parameters_d(8, 1.0); }, Quiet},
        {"set_dh_parameters_a 8", [&] { return hv.set_dh_parameters_a(8, 1.0); }, Quiet},
        {"get_mesh_obstacle 4", [&] { return as_bool(vozo.get_mesh_obstacle(4)); }, Quiet},
        {"set_mesh_obstacle 4", [&] { return as_bool(vozo.set_mesh_obstacle(4, 1, {}, {}, {})); }, Quiet},
        {"get_mesh_obstacle_uid -1", [&] { return as_bool(vozo.get_mesh_obstacle_uid(-1)); }, Quiet},
        {"set_mesh_uid 4", [&] { return vozo.set_mesh_uid(4, QByteArray(4, 'x')); }, Quiet},
    };
    for (const Case &c : cases) {
        // Records are cleared for each case, so a stray packet is reported against the operation
        // that sent it.
        link.requests.clear();
        link.writes.clear();
        link.sent.clear();
        const auto out = wait_outcome(c.op());
        switch (c.outcome) {
        case IndexError: EXPECT_TRUE(out.error_as<std::out_of_range>()) << c.what; break;
        case ValueError: EXPECT_TRUE(out.error_as<std::invalid_argument>()) << c.what; break;
        case Quiet: EXPECT_FALSE(out.error) << c.what; break;
        }
        EXPECT_TRUE(untouched()) << c.what;
    }
    // The quiet ones answer none / false.
    EXPECT_FALSE(wait_value(hv.obstacles.get_box_obstacle(6)));
    EXPECT_FALSE(wait_value(base.set_eth_socket_parameters_port(8, 80)));
    // A bad index gives none here. False is kept for a board that did answer but did not accept
    // the mesh.
    EXPECT_EQ(wait_value(vozo.set_mesh_obstacle(4, 1, {}, {}, {})), std::nullopt);
}

// --- Verified capture ---------------------------------------------------------------------------

class Capture : public Capabilities {
protected:
    void SetUp() override
    {
        Capabilities::SetUp();
        // Replaces the board's real waiting, so the retries run at once and their lengths can be
        // checked. on_sleep gets the number of the wait, starting at 1, which lets a test change
        // the board's memory between two attempts.
        board.clock.sleep = [this](hc::CancellationToken, Device::Seconds s) -> QCoro::Task<bool> {
            slept.push_back(s.count());
            if (on_sleep)
                on_sleep(int(slept.size()));
            co_return true;
        };
    }
    // Counts the capture commands, which are sent without confirmation. This is why async_capture
    // has to read the slot afterwards to learn whether one took effect.
    int captures() const
    {
        return int(std::count_if(link.sent.begin(), link.sent.end(),
                                 [](const auto &s) { return s.packet_id == id(PacketID::POS_PRESET_CAPTURE); }));
    }
    // The packet of preset slot 1, the slot that all the capture tests use.
    static constexpr int PRESET = id(PacketID::POS_PRESET_SET_0) + 1;

    HV703 board{&link, DEV};
    std::vector<double> slept;
    std::function<void(int)> on_sleep;
};

TEST_F(Capture, NoFirstReadingMeansNoCapture)
{
    // The slot has no value in memory, so the first read fails. Without a reading from before, a
    // change could not be recognised, so no command is sent.
    EXPECT_FALSE(wait_value(board.presets.async_capture(1)));
    EXPECT_EQ(captures(), 0);
}

TEST_F(Capture, ChangedSlotConfirmsTheCapture)
{
    link.put(DEV, PRESET, PacketValue::floats({0.1, 0.2}));
    // The board takes the new positions only during the second wait.
    on_sleep = [&](int n) {
        if (n == 2)
            link.put(DEV, PRESET, PacketValue::floats({0.75, 0.25}));
    };
    EXPECT_TRUE(wait_value(board.presets.async_capture(1)));
    EXPECT_EQ(captures(), 2);
    EXPECT_EQ(slept, (std::vector<double>{0.1, 0.1}));
    // The payload of the capture command is the slot number.
    EXPECT_EQ(values_of(link.sent.front().data), (std::vector<double>{1}));
    EXPECT_EQ(board.presets.pos_presets[1].get(), (FloatValues{0.75, 0.25}));
}

TEST_F(Capture, UnchangedSlotConfirmsWhenTheJointIsAlreadyThere)
{
    link.put(DEV, PRESET, PacketValue::floats({0.5, 0.0}));
    // The slot can't change if the joint already stands at the preset. Here 0.54 is within 0.04 of
    // 0.5 and is accepted, while the next test is 0.1 away and is not, so the tolerance lies
    // between the two.
    board.joint.position = 0.54;
    EXPECT_TRUE(wait_value(board.presets.async_capture(1)));
    EXPECT_EQ(captures(), 1);
}

TEST_F(Capture, UnchangedSlotFailsAfterEveryAttempt)
{
    link.put(DEV, PRESET, PacketValue::floats({0.5, 0.0}));
    board.joint.position = 0.6;
    // The second argument is the number of attempts. The call without it further down sends three,
    // which is the default.
    EXPECT_FALSE(wait_value(board.presets.async_capture(1, 4)));
    EXPECT_EQ(captures(), 4);
    // A board that stops answering after the first reading fails the same way.
    link.sent.clear();
    // The first reading is made before the first wait, so it still succeeds. Only the readings
    // after each capture go unanswered.
    on_sleep = [&](int) { link.silent_packets.insert(PRESET); };
    EXPECT_FALSE(wait_value(board.presets.async_capture(1)));
    EXPECT_EQ(captures(), 3);
}

} // namespace
