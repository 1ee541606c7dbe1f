/*
 * Tests the packet table from its rows up to its traffic, with FakePacketConnection in place of a
 * device: it records queued packets and requests and plays back scripted replies. Values go out
 * through a row's count and range checks and its defaults into the connection's queue; received
 * values go into the row's rx_data and on to its callbacks. Further tests cover the parameter
 * groups and search words built from the same rows, and the time-out of a pending callback. Ids,
 * counts and defaults are written out here as literals, so adding or changing a row can mean
 * updating them.
 */
#include "HC_Core/packetid.h"

#include "HC_Core/HS1_hardware.h"
#include "HC_Core/callbackobject.h"
#include "HC_Core/devicemanager/hs1actuator.h"
#include "fake_packet_connection.h"
#include "qt_test_support.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <variant>

using json = nlohmann::ordered_json;

namespace {

// GoogleTest builds a new fixture for each test, so received values, queued packets and scripted
// replies do not carry over from one test to the next.
class PacketTable : public ::testing::Test {
protected:
    Packets packets;
    FakePacketConnection connection;
};

} // namespace

TEST_F(PacketTable, RowsMatchTheirPacketIds)
{
    // The three counters must add up to the number of rows: 152 + 78 + 6 = 236. A new row
    // therefore changes the total and one of the counters.
    int floats = 0, ints = 0, nones = 0;
    for (const auto &row : packet_row_specs()) {
        EXPECT_EQ(row.name, *enum_name(row.packet_id));
        floats += row.data_type == DataType::FLOAT;
        ints += row.data_type == DataType::INT;
        nones += row.data_type == DataType::NONE;
    }
    EXPECT_EQ(packet_row_specs().size(), 236u);
    EXPECT_EQ(floats, 152);
    EXPECT_EQ(ints, 78);
    EXPECT_EQ(nones, 6);
    EXPECT_EQ(packets.get_all().size(), 236u);
    // The group lists and the search words walk this list and take over its order, so both depend
    // on it being sorted.
    EXPECT_TRUE(std::is_sorted(packets.packetprototypes_attributelist.begin(),
                               packets.packetprototypes_attributelist.end()));
    EXPECT_EQ(packets.POSITION.name(), "POSITION");
    EXPECT_EQ(packets.get_name_from_packetprototype(packets.KM_MESH_OBSTACLE_UID_02), "KM_MESH_OBSTACLE_UID_02");
    EXPECT_EQ(packets.ETH_SOCKET_5_PARAMETERS.data_names.at(9), "sn_remote_port_l");
    EXPECT_EQ(packets.COMPLIANCE_PARAMETERS.alt_data_names,
              (std::vector<std::vector<std::string>>{{"wind_down_alpha"}, {"backdrive_efficiency"}, {"alpha"}, {}}));
    EXPECT_EQ(packets.HC_BASE_OPTIONS.alt_data_names.at(4), std::vector<std::string>{"not_assigned_e"});
    EXPECT_TRUE(is_float_packet_id(to_int(PacketID::POSITION)));
    EXPECT_FALSE(is_float_packet_id(to_int(PacketID::MODE)));
    EXPECT_FALSE(is_float_packet_id(to_int(PacketID::LOAD)));
    // The option-less codec knows the same float packets.
    const auto &float_ids = Packets::get_float_packet_ids();
    EXPECT_EQ(float_ids.size(), 152u);
    // Both sides are compared as sets, so only membership matters here, not order.
    EXPECT_EQ(commconnection_methods::CommMethodGlobals::FLOAT_PACKETS, std::set<int>(float_ids.begin(), float_ids.end()));
}

TEST_F(PacketTable, GetById)
{
    const struct {
        int id;
        // Compared by address: the lookup must return the table's own member, not an equal row,
        // because received values and callbacks live in that object.
        const PacketPrototype *row;
    } cases[] = {
        {3, &packets.POSITION},
        {2047, &packets.TEST_PACKET_V2},
        {309, &packets.KM_MESH_OBSTACLE_UID_01},
        {310, &packets.KM_MESH_OBSTACLE_UID_02},
        {311, &packets.KM_MESH_OBSTACLE_UID_03},
        {134, nullptr},  // no member
        {113, nullptr},  // a member without row
        {4095, nullptr},
    };
    for (const auto &c : cases)
        EXPECT_EQ(packets.get_by_id(c.id), c.row) << c.id;
}

// What send() queues for given values, or the error it raises. The caller's list must come back
// unchanged either way.
TEST_F(PacketTable, SendCompletesFromDefaultsAndRefusesWrongCounts)
{
    using Outcome = std::variant<PacketValue, std::string>;
    // Each case names a row, the values given and either the queued value or the error text.
    // Missing trailing values come from defaults: five values for POSITION_GAIN get 1 as the
    // sixth. If a missing field has no default the send is refused, as with an empty list for the
    // same row. Too many values are refused by count, and a byte must be whole and within 0 to
    // 255. LOAD takes no values and queues the integer 0.
    const struct {
        const char *row;
        std::vector<double> values;
        Outcome expected;
    } cases[] = {
        {"POSITION_GAIN", {1, 2, 3, 4, 5}, PacketValue::floats({1, 2, 3, 4, 5, 1})},
        {"POSITION_GAIN", {1, 2, 3, 4, 5, 6}, PacketValue::floats({1, 2, 3, 4, 5, 6})},
        {"MOTOR_PARAMETERS", {24, 2, 0.5, 1}, PacketValue::floats({24, 2, 0.5f, 1, 0.1f, 0.01f})},
        {"POSITION_PARAMETERS", {1, 0, 0.5, 0.5}, PacketValue::floats({1, 0, 0.5f, 0.5f, 0.1f})},
        {"HC_BASE_OPTIONS", {1, 2, 3, 4, 5}, PacketValue::bytes({1, 2, 3, 4, 5, 0, 0, 0, 0, 0})},
        {"ICMU_PARAMETERS", {1}, PacketValue::bytes({1, 0})},
        {"MODE", {2}, PacketValue::bytes({2})},
        {"LOAD", {}, PacketValue::integer(0)},
        {"VELOCITY_LIMIT", {1}, std::string("Cannot send NoneType packet")},
        {"POSITION_GAIN", {}, std::string("Cannot send NoneType packet")},
        {"MODE", {1, 2}, std::string("Expected 1 data items got 2")},
        {"ICMU_PARAMETERS", {1, 0, 0}, std::string("Expected 2 data items got 3")},
        {"MODE", {256}, std::string("MODE: byte must be a whole number in range(0, 256), got float(256)")},
        {"MODE", {-1}, std::string("MODE: byte must be a whole number in range(0, 256), got float(-1)")},
        {"MODE", {1.5}, std::string("MODE: byte must be a whole number in range(0, 256), got float(1.5)")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        // The connection is shared by all cases of this test, so an entry left from the case
        // before would spoil both the size check and the empty check.
        connection.queue.clear();
        const PacketPrototype *row = packets.get_by_name(c.row);
        // The fatal form leaves the test here, so a misspelt row name is reported instead of
        // dereferenced.
        ASSERT_NE(row, nullptr);
        const std::vector<double> before = c.values;
        // The alternative held by the variant decides the path: a PacketValue means the send must
        // succeed, a string means it must throw with that text.
        if (const auto *value = std::get_if<PacketValue>(&c.expected)) {
            row->send(&connection, 7, c.values);
            ASSERT_EQ(connection.queue.size(), 1u);
            const auto &e = connection.queue.front();
            EXPECT_EQ(e.device_id, 7);
            EXPECT_EQ(e.packet_id, to_int(row->packet_id));
            EXPECT_EQ(e.data, *value);
        } else {
            try {
                row->send(&connection, 7, c.values);
                // Reached only if send() did not throw. It records the failure without leaving the
                // test, so the remaining cases still run.
                ADD_FAILURE() << "no error";
            } catch (const PacketValueError &e) {
                EXPECT_EQ(std::string(e.what()), std::get<std::string>(c.expected));
            }
            // A refused send must leave nothing behind, which means the values are checked before
            // anything is queued.
            EXPECT_TRUE(connection.queue.empty());
        }
        EXPECT_EQ(c.values, before);
    }
}

// Eight sends leave six entries. A newer POSITION replaces the older one of the same device, an
// equal DEVICE_ID is dropped while a different one is added, and REQUEST is queued every time.
TEST_F(PacketTable, SendQueueKeepsTheLatestValuePerDeviceAndPacket)
{
    packets.POSITION.send(&connection, 1, {0.5});
    packets.POSITION.send(&connection, 2, {0.5});
    packets.POSITION.send(&connection, 1, {0.75});                    // replaces device 1's entry
    packets.DEVICE_ID.send(&connection, 1, {5});
    packets.DEVICE_ID.send(&connection, 1, {5});                      // equal entry: not twice
    packets.DEVICE_ID.send(&connection, 1, {6});                      // kept beside the first
    packets.REQUEST.send(&connection, 1, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    packets.REQUEST.send(&connection, 1, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0}); // requests always count

    // Only device and data are compared, in queue order. Device 1's 0.75 is expected behind device
    // 2's entry, so a replacement goes to the back of the queue and does not take over the old
    // position.
    std::vector<std::pair<int, PacketValue>> got;
    for (const auto &e : connection.queue)
        got.emplace_back(e.device_id, e.data);
    const PacketValue req = PacketValue::bytes({3, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(got, (std::vector<std::pair<int, PacketValue>>{{2, PacketValue::floats({0.5f})},
                                                              {1, PacketValue::floats({0.75f})},
                                                              {1, PacketValue::bytes({5})},
                                                              {1, PacketValue::bytes({6})},
                                                              {1, req},
                                                              {1, req}}));

    connection.queue.clear();
    // Without a connection a valid send is dropped silently, but a wrong count still throws: the
    // values are checked whether or not the packet can go out.
    connection.is_connected = false;
    packets.POSITION.send(&connection, 1, {1.0});
    EXPECT_TRUE(connection.queue.empty());
    EXPECT_THROW(packets.MODE.send(&connection, 1, {1, 2}), PacketValueError);
    // A null connection is accepted like a closed one, so callers need not test for it first.
    EXPECT_NO_THROW(packets.POSITION.send(nullptr, 1, {1.0}));
}

TEST_F(PacketTable, ReceiveStoresByFieldOrderAndTellsCallbacks)
{
    // The callback copies the json it is given, so the first snapshot stays as it was when the
    // second receive changes the row.
    std::vector<json> seen;
    const auto token = packets.POSITION_LIMIT.add_callback([&](const json &rx) { seen.push_back(rx); });

    packets.POSITION_LIMIT.receive(PacketValue::floats({1.5f, -1.5f, 99.0f})); // extra value ignored
    packets.POSITION_LIMIT.receive(PacketValue::floats({2.0f}));               // min keeps its value
    ASSERT_EQ(seen.size(), 2u);
    // The json type here is ordered_json, whose objects compare as ordered lists. The expected
    // keys must therefore stand in field order, max before min.
    EXPECT_EQ(seen[0], (json{{"max", 1.5}, {"min", -1.5}}));
    EXPECT_EQ(seen[1], (json{{"max", 2.0}, {"min", -1.5}}));

    packets.POSITION_LIMIT.remove_callback(token);
    // Removing the callback stops only the notification. The value is still stored, and the 3.0 is
    // what the comparison with the other table relies on further down.
    packets.POSITION_LIMIT.receive(PacketValue::floats({3.0f}));
    EXPECT_EQ(seen.size(), 2u);

    packets.SOFTWARE_VERSION.receive(PacketValue::bytes({1, 2, 3}));
    // Byte values must stay integers in rx_data and not turn into floating point numbers.
    EXPECT_TRUE(packets.SOFTWARE_VERSION.rx_data["min"].is_number_integer());

    // Another table keeps its own values.
    HS1_Actuator other;
    // A field that has not been received is null, which keeps it distinct from a received 0.
    EXPECT_TRUE(other.POSITION_LIMIT.rx_data["max"].is_null());
    other.POSITION_LIMIT.receive(PacketValue::floats({5.0f, 4.0f}));
    EXPECT_EQ(packets.POSITION_LIMIT.rx_data["max"], 3.0);

    // Resetting keeps the keys and sets their values back to null, so code that looks up a field
    // by name still finds it.
    packets.POSITION_LIMIT.reset_rx_data();
    EXPECT_EQ(packets.POSITION_LIMIT.rx_data, (json{{"max", nullptr}, {"min", nullptr}}));
}

TEST_F(PacketTable, ReadBackComparisonSkipsNoChangeFields)
{
    // In KM_CONFIGURATION a sent 0 means "leave as it is". With 2, 1, 2, 1 read back, obstacles
    // and orientation are skipped, and only enable (2) and frame (1) have to agree.
    const json sent = {{"enable", 2}, {"obstacles", 0}, {"orientation", 0}, {"frame", 1}};
    packets.KM_CONFIGURATION.receive(PacketValue::bytes({2, 1, 2, 1}));
    EXPECT_TRUE(packets.KM_CONFIGURATION.test_data_matches_rx(sent));
    // The second argument replaces the row's stored values, so this comparison needs no receive
    // before it.
    EXPECT_TRUE(packets.MODE_SETTINGS.test_data_matches_rx(json{{"current_hold", 0}, {"compliance", 2}},
                                                           json{{"current_hold", 1}, {"compliance", 2}}));
    // Enable was sent as 2 and reads back as 1. The skipped zeros do not hide a mismatch in
    // another field.
    EXPECT_FALSE(packets.KM_CONFIGURATION.test_data_matches_rx(
        sent, json{{"enable", 1}, {"obstacles", 1}, {"orientation", 2}, {"frame", 1}}));
    // Without the no-change marker a 0 is a value like any other.
    EXPECT_FALSE(packets.POSITION_LIMIT.test_data_matches_rx(json{{"max", 0}, {"min", 1}},
                                                             json{{"max", 2.0}, {"min", 1.0}}));
    // Integers and floating point numbers compare by value, so a sent 2 matches a received 2.0.
    EXPECT_TRUE(packets.POSITION_LIMIT.test_data_matches_rx(json{{"max", 2}, {"min", 1}},
                                                            json{{"max", 2.0}, {"min", 1.0}}));
    // Data that lacks fields of the row does not match, even though the one field present agrees.
    // An array does not match either, whatever its values.
    EXPECT_FALSE(packets.KM_CONFIGURATION.test_data_matches_rx(json{{"enable", 2}}));
    EXPECT_FALSE(packets.KM_CONFIGURATION.test_data_matches_rx(json::array({2, 1, 2, 1})));
}

TEST_F(PacketTable, RequestRetriesThenReportsTimeOut)
{
    // QCoro::waitFor runs a Qt event loop until the task has finished, so the application is set
    // up first.
    qt_test_app();
    int timeouts = 0;
    std::vector<PacketValue> answers;
    auto on_answer = [&](int, int, const PacketValue &v) { answers.push_back(v); };

    // Two time-outs, then an answer on the third and last try.
    connection.replies = {{RequestStatus::Timeout, {}}, {RequestStatus::Timeout, {}},
                          {RequestStatus::Reply, PacketValue::floats({1.0f, 2.0f})}};
    // The last argument counts the repeats after the first try: 2 allows three requests, which
    // uses up the three scripted replies. The time-out callback stays silent because the last try
    // was answered.
    QCoro::waitFor(packets.VELOCITY_LIMIT.async_request(&connection, 4, on_answer, 0.2, [&] { ++timeouts; }, 2));
    EXPECT_EQ(answers, std::vector<PacketValue>{PacketValue::floats({1.0f, 2.0f})});
    EXPECT_EQ(timeouts, 0);
    ASSERT_EQ(connection.requests.size(), 3u);
    EXPECT_EQ(connection.requests[0].packet_id, to_int(PacketID::VELOCITY_LIMIT));
    EXPECT_EQ(connection.requests[0].device_id, 4);
    EXPECT_DOUBLE_EQ(connection.requests[0].timeout, 0.2);
    EXPECT_TRUE(connection.requests[0].override);

    // Every try times out.
    connection.requests.clear();
    // One repeat makes two requests, but the time-out callback runs once for the whole attempt,
    // not once per try.
    QCoro::waitFor(packets.VELOCITY_LIMIT.async_request(&connection, 4, on_answer, 0.2, [&] { ++timeouts; }, 1));
    EXPECT_EQ(connection.requests.size(), 2u);
    EXPECT_EQ(timeouts, 1);

    // Without a callback the answer lands in rx_data.
    connection.replies = {{RequestStatus::Reply, PacketValue::floats({3.0f, -3.0f})}};
    // The return value only tells that the request was started. The answer arrives later through
    // the event loop, so the test has to wait for it.
    EXPECT_TRUE(packets.VELOCITY_LIMIT.request(&connection, 4));
    // The wait works because max is still null at this point: the earlier answer went to on_answer
    // and not into rx_data.
    run_until([&] { return !packets.VELOCITY_LIMIT.rx_data["max"].is_null(); });
    EXPECT_EQ(packets.VELOCITY_LIMIT.rx_data, (json{{"max", 3.0}, {"min", -3.0}}));

    // Not started while sending is disabled, for rows without data, or when not connected.
    connection.requests.clear();
    connection.sending = false;
    EXPECT_FALSE(packets.VELOCITY_LIMIT.request(&connection, 4));
    connection.sending = true;
    EXPECT_FALSE(packets.LOAD.request(&connection, 4));
    connection.is_connected = false;
    // While disconnected the task ends without a request and without reporting a time-out, so the
    // count stays at 1 from the attempt above.
    QCoro::waitFor(packets.VELOCITY_LIMIT.async_request(&connection, 4, on_answer, 0.2, [&] { ++timeouts; }));
    EXPECT_TRUE(connection.requests.empty());
    EXPECT_EQ(timeouts, 1);
}

// The callback is registered at the connection for one device and packet id. The token is needed
// to take it away again, after which no entry for that pair may remain.
TEST_F(PacketTable, PermanentCallbacksGoThroughTheConnection)
{
    int calls = 0;
    const auto token = packets.MODE.set_permanent_callback(&connection, 1, [&](int, int, const PacketValue &) { ++calls; });
    connection.deliver(1, to_int(PacketID::MODE), PacketValue::ints({8}));
    EXPECT_EQ(calls, 1);
    packets.MODE.remove_permanent_callback(&connection, 1, token);
    EXPECT_EQ(connection.callback_count(1, to_int(PacketID::MODE)), 0u);
}

TEST(ParamGroups, DefaultGroupsListRowsInNameOrder)
{
    Packets packets;
    const auto groups = populate_default_param_groups(packets);
    // ParamGroup_members has 17 entries and NONE is left out. The index follows bit order, so 0 is
    // VELTO, 2 is MA_ROTATE and 4 is MA_BASE.
    ASSERT_EQ(groups.size(), 16u);
    int defaults = 0;
    for (const auto &g : groups) {
        defaults += g.is_default;
        EXPECT_TRUE(std::is_sorted(g.packet_names.begin(), g.packet_names.end()));
        EXPECT_EQ(g.packet_ids.size(), g.packets.size());
    }
    EXPECT_EQ(defaults, 1);
    EXPECT_TRUE(groups[0].is_default);
    EXPECT_EQ(groups[0].button_name, "velto");
    EXPECT_EQ(groups[2].button_name, "ma rotate");
    EXPECT_EQ(groups[4].packet_names, (std::vector<std::string>{"DEFAULT_OPERATING_MODE", "DEVICE_ID",
                                                                "ELECTRICAL_VERSION", "HAPTIC_STATE",
                                                                "HC_BASE_EXT_DEVICE_IDS", "HC_BASE_OPTIONS",
                                                                "HC_BASE_POSITION_SCALE", "HC_BASE_VELOCITY_SCALE",
                                                                "MECHANICAL_VERSION", "MODEL_NUMBER",
                                                                "SERIAL_NUMBER", "SOFTWARE_VERSION"}));
    EXPECT_EQ(groups[4].packets_dict.at(156), &packets.HC_BASE_OPTIONS);

    // The list is static and shared by the process, so the address check below holds only if
    // nothing has filled it earlier.
    PGroupsList::init_p_groups_list(packets);
    Packets second;
    PGroupsList::init_p_groups_list(second); // first call only
    EXPECT_EQ(PGroupsList::P_GROUPS_LIST.at(0).packets.front()->name(), groups[0].packets.front()->name());
    // Both tables have the same names and ids, so only the address shows that the list still
    // refers to the first table.
    EXPECT_EQ(PGroupsList::P_GROUPS_LIST.at(4).packets_dict.at(156), &packets.HC_BASE_OPTIONS);
}

// The build places the search file where the program reads it (tests run from the build root).
TEST(PacketSearchDict, BuildWritesItBesideTheProgram)
{
    std::ifstream in("HC_Core/enums/packet_search_dict.json");
    ASSERT_TRUE(in) << "HC_Core/enums/packet_search_dict.json missing from the build tree";
    const auto file = nlohmann::json::parse(in);
    ASSERT_TRUE(file.is_object());
    // The words are checked for shape first, so that a malformed entry is reported with its word
    // before single entries are compared.
    for (const auto &[word, ids] : file.items()) {
        ASSERT_TRUE(ids.is_array() && !ids.empty()) << word;
        for (const auto &id : ids)
            ASSERT_TRUE(id.is_number_integer()) << word;
    }
    // A complete name that is part of no other name leads to exactly one id.
    EXPECT_EQ(file.at("km_mesh_obstacle_uid_01"), nlohmann::json::array({309}));
    EXPECT_EQ(file.at("v2"), nlohmann::json::array({2047}));
    // Every id once, rows in name order: ABS_POSITION_VELOCITY_DEMAND before POSITION.
    const auto position = file.at("position").get<std::vector<int>>();
    EXPECT_EQ(position.front(), 30);
    EXPECT_EQ(std::count(position.begin(), position.end(), 3), 1);
    // Words have at least one character and are lower case, so neither the empty string nor an
    // upper-case name is a key. Search input must be lowered before the lookup.
    EXPECT_FALSE(file.contains(""));
    EXPECT_FALSE(file.contains("POSITION"));

    Packets packets;
    // The built file must equal what the function yields for the current table, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(file, create_search_dict(packets));
}

TEST(CallbackObject, TimesOutAfterItsTimeout)
{
    using namespace std::chrono;
    // Start and check times are passed in, so the test needs no sleeping and does not depend on
    // machine speed.
    const auto t0 = CallbackObject::Clock::now();
    int ran = 0;
    CallbackObject pending(nullptr, 1, 3, nullptr, {}, 0.5, [&] { ++ran; }, 0, t0);
    // The limit itself does not count as expired: with 0.5 s, 500 ms is still pending and 501 ms
    // has timed out.
    EXPECT_FALSE(pending.check_and_run_timeout_callback(t0 + milliseconds(500)));
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(pending.check_and_run_timeout_callback(t0 + milliseconds(501)));
    EXPECT_EQ(ran, 1);
    CallbackObject silent(nullptr, 1, 3, nullptr, {}, 0.5, {}, 0, t0);
    // The result reports the expiry even when there is no callback to run, so a caller can still
    // tell that the wait is over.
    EXPECT_TRUE(silent.check_and_run_timeout_callback(t0 + seconds(1)));
}
