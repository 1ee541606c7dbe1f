// The communication diagnostics against memory boards behind the real connection-server child, on
// a UDP socket and on a pseudo-terminal serial line: direct mode is taken while the tool is open
// and moves with the chosen connection, a silent board's misses equal its requests, the average
// round trip is over answers only, and once the tool is hidden (or gone) the server has the link
// again and a product's request through it is answered.
#include "hudpanels/factory_modules/comm_diagnostics.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "link_handle_fixture.h"
#include "panel_picture.h"
#include "pty_board_device.h"
#include "station_test_app.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

constexpr int RUN_TIME = int(PacketID::RUN_TIME);

// Covers the difference between an empty list, which is valid, and a rejected text. "13" must come
// out as 19, blanks may be tabs or doubled, and the prefix and digits may be in either case. "100"
// is 256 in hex and so just past the limit.
TEST(CommDiagnosticsText, DeviceListsParseAsHexWithinOneByteOrNotAtAll)
{
    const std::pair<const char *, std::optional<std::vector<int>>> cases[] = {
        {"1 2 3 4 5 6 7 0xD 0xE", std::vector<int>{1, 2, 3, 4, 5, 6, 7, 13, 14}},
        {"13", std::vector<int>{19}},
        {"  ff\t0X0a ", std::vector<int>{255, 10}},
        {"", std::vector<int>{}},
        {"100", std::nullopt},
        {"0x100", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5", std::nullopt},
        {"0x", std::nullopt},
        {"one", std::nullopt},
    };
    for (const auto &[text, ids] : cases)
        EXPECT_EQ(comm_diagnostics::parse_device_ids(QString::fromUtf8(text)), ids) << text;
}

// The answering board has 0.040 s over two answers, so its average is 0.020 s although it was
// asked four times. The silent one has no answers and must give zero rather than divide by zero.
// The expected text also fixes the column widths and the blank line at the end.
TEST(CommDiagnosticsText, TheAverageIsOverAnswersAndASilentBoardShowsZero)
{
    DeviceStats answering{1, 0.012, 2, 0.040, 2, 4, QStringLiteral("[1.5]")};
    DeviceStats silent{14, 0, 0, 0, 3, 3};
    EXPECT_DOUBLE_EQ(answering.average_response_time(), 0.020);
    EXPECT_DOUBLE_EQ(silent.average_response_time(), 0.0);
    EXPECT_EQ(comm_diagnostics::reliability_text({answering, silent}),
              "Device ID:            1   14\n"
              "Round trip (ms):     12    0\n"
              "Avg rnd trip (ms):   20    0\n"
              "Missed requests:      2    3\n"
              "Total requests:       4    3\n"
              "Data received:    \tID 1: [1.5]\tID 14: 0\n"
              "\n");
}

// Runs each test once per link type, which covers both ways of testing: the worker thread over UDP
// and the GUI-loop steps over the serial line.
class CommDiagnosticsOnTheLink : public StationAppFirst, public LinkHandleTest, public ::testing::WithParamInterface<CommType> {
protected:
    void SetUp() override
    {
        start(true);
        // The base may have skipped or failed the test already; a fatal failure inside it does not
        // leave this method by itself.
        if (IsSkipped() || HasFatalFailure())
            return;
        // These times are static and shared by all tests in the process, so TearDown puts the
        // usual values back.
        CommConnection::direct_port_release = 20ms;
        CommDiagnostics::test_dt = 20ms;
        // Hidden devices answer from the memory; board 9 never answers.
        for (BoardBus *bus : {static_cast<BoardBus *>(&udp), static_cast<BoardBus *>(&serial)})
            bus->silent.insert({9, RUN_TIME});
        connection = GetParam() == CommType::UDP ? udp_handle(udp) : serial_handle();
        ASSERT_TRUE(connection);
        panel = std::make_unique<CommDiagnosticsPanel>();
        diag = panel->diagnostics();
        ASSERT_TRUE(diag);
        diag->set_connection(connection);
    }
    void TearDown() override
    {
        // Goes before the base's TearDown, because the tool's destructor still uses the
        // connection.
        panel.reset();
        CommDiagnostics::test_dt = 100ms;
        CommConnection::direct_port_release = 200ms;
        LinkHandleTest::TearDown();
    }
    CommConnection *serial_handle()
    {
        CommConnection *c = new_handle();
        c->set_half_duplex(false);
        c->set_type(CommType::SERIAL);
        c->config_connection(ConnectionConfig{serial.port_name()});
        // The handle is returned only after the wait for the link, so the tests start from a
        // connected line.
        EXPECT_TRUE(run_until([&] { return c->connected(); }, 5s));
        return c;
    }
    void open()
    {
        panel->set_shown(true);
        // Controls are enabled only after the switch has finished, so the checks below see the
        // final state. A failed assertion here leaves only this helper, not the calling test.
        ASSERT_TRUE(run_until([&] { return diag->controls_enabled(); }, 5s));
        EXPECT_TRUE(connection->direct());
        EXPECT_FALSE(sending_switch::enabled());
        EXPECT_EQ(diag->connect_button_text(), QStringLiteral("Connected"));
    }
    // The reference points into the tool's counters, which each new pass replaces: use it only
    // until the event loop runs again. An id that is not listed throws.
    const DeviceStats &stats_of(int id) const
    {
        for (const DeviceStats &s : diag->stats())
            if (s.device_id == id)
                return s;
        throw std::runtime_error("no such device");
    }
    // The link is the server's again: a request without override is answered through it.
    void expect_server_link_back(CommConnection *c)
    {
        // diag is null once a test has destroyed the tool; then only the connection's own state
        // can be watched.
        ASSERT_TRUE(run_until([&] { return (!diag || !diag->switching()) && !c->direct(); }, 5s));
        EXPECT_TRUE(sending_switch::enabled());
        ASSERT_TRUE(run_until([&] { return c->connected(); }, 5s));
        std::optional<RequestReply> reply;
        // Stops at the first real reply; after 20 tries the last result is judged as it is.
        for (int attempt = 0; attempt < 20 && (!reply || reply->status != RequestStatus::Reply); ++attempt)
            reply = run_task(c->request(1, RUN_TIME, 0.3, false)).value;
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, RequestStatus::Reply);
    }

    // Declared before the panel, so the boards are destroyed after it.
    UdpDevice udp;
    PtyBoardDevice serial;
    CommConnection *connection = nullptr;
    std::unique_ptr<CommDiagnosticsPanel> panel;
    CommDiagnostics *diag = nullptr;
};

// Board 9 is silent while 1 and 2 answer, so one run shows both kinds of counting. Hiding the
// panel with the test still on must then end the test and return the link.
TEST_P(CommDiagnosticsOnTheLink, PassesCountAnswersAndMissesAndHidingGivesTheLinkBack)
{
    EXPECT_EQ(diag->device_ids(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 13, 14}));
    open();
    diag->set_device_id_string(QStringLiteral("1 2 9"));
    diag->toggle_reliability_test();
    // The size is checked first, since stats_of throws for a board that is not in the list.
    ASSERT_TRUE(run_until([&] { return diag->stats().size() == 3 && stats_of(9).requests >= 3 && stats_of(2).answers >= 3; }, 10s))
        << diag->reliability_test_text().toStdString();

    const DeviceStats &silent = stats_of(9);
    EXPECT_EQ(silent.missed, silent.requests);
    EXPECT_EQ(silent.answers, 0);
    EXPECT_EQ(silent.last_response_time, 0.0);
    EXPECT_EQ(silent.average_response_time(), 0.0);
    const DeviceStats &answering = stats_of(1);
    EXPECT_GT(answering.answers, 0);
    // Holds at any moment, because counters are shown only after a full pass, when no request is
    // still open.
    EXPECT_EQ(answering.answers + answering.missed, answering.requests);
    EXPECT_NEAR(answering.average_response_time(), answering.total_response_time / answering.answers, 1e-12);
    EXPECT_NE(answering.last_data, QStringLiteral("0"));
    EXPECT_TRUE(diag->reliability_test_text().startsWith(QStringLiteral("Device ID:            1    2    9\n")));
    if (GetParam() == CommType::UDP)
        draw_panel_picture(panel.get(), QString::fromLatin1(CommDiagnosticsPanel::LAYOUT),
                           QStringLiteral("comm_diagnostics_result.png"));

    panel->set_shown(false);
    // Checked without running the event loop: the test is off as soon as the panel is hidden,
    // while leaving direct mode takes longer.
    EXPECT_FALSE(diag->reliability_test());
    expect_server_link_back(connection);
}

// Each round starts from a good list, so the emptying is seen to come from the bad text. In "1 2
// 0x100" the last token alone costs the two valid ids; "300" is 768 in hex.
TEST_P(CommDiagnosticsOnTheLink, ABadDeviceListEmptiesTheListAndTheCounters)
{
    open();
    for (const char *bad : {"1 2 0x100", "300", "1 x"}) {
        diag->set_device_id_string(QStringLiteral("1 2"));
        ASSERT_EQ(diag->stats().size(), 2u);
        diag->set_device_id_string(QString::fromUtf8(bad));
        EXPECT_TRUE(diag->device_ids().empty()) << bad;
        EXPECT_TRUE(diag->stats().empty()) << bad;
        EXPECT_TRUE(diag->device_id_string().isEmpty()) << bad;
    }
}

// Only the silent board is listed, so the tool spends much of its time waiting for an answer when
// it is destroyed. The destructor must then end the test and start the switch back by itself.
TEST_P(CommDiagnosticsOnTheLink, ToolDestroyedWhileTestingLeavesDirectMode)
{
    open();
    diag->set_device_id_string(QStringLiteral("9"));
    diag->toggle_reliability_test();
    ASSERT_TRUE(run_until([&] { return stats_of(9).requests >= 2; }, 5s));
    panel.reset();
    // The panel owned this object; the null tells expect_server_link_back not to ask it.
    diag = nullptr;
    expect_server_link_back(connection);
}

INSTANTIATE_TEST_SUITE_P(UdpAndSerial, CommDiagnosticsOnTheLink, ::testing::Values(CommType::UDP, CommType::SERIAL),
                         [](const auto &info) { return info.param == CommType::UDP ? "Udp" : "Serial"; });

// Two UDP links: choosing the other one while the tool is open moves direct mode to it.
class CommDiagnosticsTwoLinks : public StationAppFirst, public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        CommConnection::direct_port_release = 20ms;
    }
    void TearDown() override
    {
        CommConnection::direct_port_release = 200ms;
        LinkHandleTest::TearDown();
    }
    UdpDevice first_bus, second_bus;
};

// Checks that the first link is released and not just that the second is taken, then that requests
// travel over the second one.
TEST_F(CommDiagnosticsTwoLinks, DirectModeMovesWithTheChosenConnection)
{
    CommConnection *first = udp_handle(first_bus);
    CommConnection *second = udp_handle(second_bus);
    first->name = QStringLiteral("First");
    second->name = QStringLiteral("Second");
    // Local to the test, so it is destroyed before TearDown and before the two boards.
    CommDiagnosticsPanel panel;
    CommDiagnostics &diag = *panel.diagnostics();
    // The tool is still closed, so this only records the choice; direct mode starts when the panel
    // is shown.
    diag.set_connection(QStringLiteral("First"));
    panel.set_shown(true);
    ASSERT_TRUE(run_until([&] { return diag.controls_enabled(); }, 5s));
    EXPECT_TRUE(first->direct());
    EXPECT_FALSE(second->direct());

    diag.set_connection(QStringLiteral("Second"));
    // Must hold at once, before the event loop runs: the controls may not stay usable while direct
    // mode is still on the old link.
    EXPECT_FALSE(diag.controls_enabled());
    ASSERT_TRUE(run_until([&] { return diag.controls_enabled(); }, 5s));
    EXPECT_FALSE(first->direct());
    EXPECT_TRUE(second->direct());
    EXPECT_EQ(diag.connection_name(), QStringLiteral("Second"));

    // The test runs on the new link.
    diag.set_device_id_string(QStringLiteral("4"));
    diag.toggle_reliability_test();
    ASSERT_TRUE(run_until([&] { return !diag.stats().empty() && diag.stats()[0].answers >= 2; }, 5s));
    // Looks at what the second board bus received, which shows the path of the requests
    // independently of the tool's own counters.
    EXPECT_TRUE(std::any_of(second_bus.received.begin(), second_bus.received.end(),
                            [](const auto &p) { return p.device_id == 4 && p.packet_id == int(PacketID::REQUEST); }));

    panel.set_shown(false);
    ASSERT_TRUE(run_until([&] { return !diag.switching() && !second->direct(); }, 5s));
    EXPECT_FALSE(first->direct());
    EXPECT_TRUE(sending_switch::enabled());
}

} // namespace
