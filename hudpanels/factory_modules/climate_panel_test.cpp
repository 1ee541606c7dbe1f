// The climate panel against boards with a memory: the refresh frequency's clamping and refusals,
// the colours, the replies it takes and ignores, a capture that succeeds, one whose board never
// changes its factory climate and one whose board refuses FACTORY (each ending in STANDBY), hiding
// the panel in the middle of capture-all, a board without a product device, and the table text.
#include "hudpanels/factory_modules/climate_panel.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "board_memory_connection.h"
#include "saving_board_connection.h"
#include "gui_test_app.h"
#include "hc_asyncio.h"
#include "module_picture.h"

#include <QCoro/QCoroTask>
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

// Packet ids as plain ints, the type that send_packet, put, deliver and the recorded packets work
// with.
const int MODE = int(PacketID::MODE);
const int FACTORY_CLIMATE = int(PacketID::FACTORY_CLIMATE);
const int PRESSURE = int(PacketID::INTERNAL_PRESSURE);
const int TEMPERATURE = int(PacketID::INTERNAL_TEMPERATURE);
const int HUMIDITY = int(PacketID::INTERNAL_HUMIDITY);

// Climate boards: FACTORY_CLIMATE [0, 0, 0] makes a board in FACTORY store its present climate as
// its factory climate; in any other mode it keeps the old one.
class ClimateBoards : public BoardMemoryConnection {
public:
    // Device id to the temperature, pressure and humidity that the board would store on a capture.
    // A board with no entry here stores nothing, which is how a test gets a factory climate that
    // never changes.
    std::map<int, std::vector<float>> present;
    bool send_packet(int device_id, int packet_id, const PacketValue &data, bool override) override
    {
        // The base call comes first, so the write is recorded and answered as usual; the put after
        // it then has the last word on what the board holds. The payload is not looked at: a
        // FACTORY_CLIMATE write to a board in FACTORY is enough.
        const bool sent = BoardMemoryConnection::send_packet(device_id, packet_id, data, override);
        if (packet_id == FACTORY_CLIMATE && mode(device_id) == int(to_int(Mode::FACTORY)) && present.contains(device_id))
            put(device_id, FACTORY_CLIMATE, PacketValue::floats(present[device_id]));
        return sent;
    }
    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override
    {
        // The hook runs before the request is handled, so a test can act in the middle of a
        // capture or a refresh, while the manager is still waiting for the reply.
        if (on_exchange)
            on_exchange();
        return BoardMemoryConnection::request(device_id, packet_id, timeout_s, override);
    }
    // The mode the board holds now, read from its memory; -1 when it has no MODE value yet.
    // Compare modes_set, which gives the modes that were sent to it.
    int mode(int device_id) const
    {
        const PacketValue *v = at(device_id, MODE);
        return v ? int(v->to_doubles().front()) : -1;
    }
    std::vector<int> modes_set(int device_id) const
    {
        // Kept in the order of sending, so back() is the last mode sent; the result may be empty,
        // and back() needs a check first. The case that refuses MODE relies on refused writes
        // being listed too.
        std::vector<int> out;
        for (const Write &w : writes)
            if (w.device_id == device_id && w.packet_id == MODE)
                out.push_back(int(w.data.to_doubles().front()));
        return out;
    }
};

// GuiAppFirst is the first base, so it is constructed before testing::Test, before the boards and
// before the panels and timers that the test bodies create.
class Climate : public GuiAppFirst, public testing::Test {
protected:
    void SetUp() override
    {
        // One millisecond for each wait, in the order of ClimateTiming's fields. The struct is
        // static and shared by every manager, so TearDown has to put the defaults back.
        ClimateManager::timing = {1, 1, 1, 1, 1};
        // The panel's own opening (onto the station's connections) stays out of these tests.
        ClimatePanel::open_delay_ms = 60000;
        // The present climate differs from the factory climate in all three values, so a
        // successful capture is visible as a change, for example pressure 0.5 to 0.8.
        for (int id : {1, 2, 3}) {
            boards.put(id, FACTORY_CLIMATE, PacketValue::floats({21.0f, 0.5f, 30.0f}));
            boards.present[id] = {25.0f, 0.8f, 35.0f};
        }
    }
    void TearDown() override { ClimateManager::timing = {}; }

    // A fixture member, so it outlives the panels and managers that the test bodies connect to it.
    ClimateBoards boards;
};

TEST_F(Climate, TheFrequencyIsClampedAndTextThatIsNoNumberKeepsTheOldOne)
{
    ClimatePanel panel;
    struct Case {
        const char *text;
        const char *shown;
        bool refreshing;
    };
    panel.manager().connect(&boards);
    panel.set_shown(true);
    // The cases share one panel and depend on their order: "abc" must still show the 2.50 set just
    // before it. "nan" is not refused like "abc" but ends at 0, which stops the refresh, and "0.5"
    // shows that it starts again after a stop.
    for (const Case c : {Case{"12", "5.00", true}, Case{"2.5", "2.50", true}, Case{"abc", "2.50", true},
                         Case{"-1", "0.00", false}, Case{"nan", "0.00", false}, Case{"0.5", "0.50", true}}) {
        SCOPED_TRACE(c.text);
        panel.set_frequency_text(QString::fromLatin1(c.text));
        EXPECT_EQ(panel.frequency_text(), c.shown);
        EXPECT_EQ(panel.manager().refreshing(), c.refreshing);
    }
    panel.set_shown(false);
    EXPECT_FALSE(panel.manager().refreshing());
    EXPECT_EQ(panel.manager().connection(), nullptr);
}

TEST_F(Climate, ARefreshAsksEveryBoardAndTheRowsShowWhatCameColouredAndIgnoreWhatCannotBeUsed)
{
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    m.connect(&boards);
    // Called directly, without showing the panel. One pass sends a single REQUEST per board that
    // lists all four packet ids, so the number of packets equals the number of rows, not four
    // times that.
    m.refresh_pass();
    EXPECT_EQ(boards.sent.size(), ClimatePanel::row_ids().size());
    EXPECT_EQ(boards.sent.front().packet_id, int(PacketID::REQUEST));
    EXPECT_EQ(boards.sent.front().data.to_doubles(), (std::vector<double>{PRESSURE, TEMPERATURE, HUMIDITY, FACTORY_CLIMATE}));

    ClimateDeviceWidget *row = panel.row(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->pressure(), "-");
    // deliver plays a reply from the board. The row has to pick it up through the manager; nothing
    // is called on the row itself.
    boards.deliver(1, PRESSURE, PacketValue::floats({0.2f}));
    boards.deliver(1, TEMPERATURE, PacketValue::floats({100.0f}));
    EXPECT_EQ(row->pressure(), "0.200");
    EXPECT_TRUE(row->pressure_bold());
    EXPECT_NEAR(row->pressure_colour().hueF(), 0.7, 0.01) << "blue at or below 0.3";
    EXPECT_NEAR(row->temperature_colour().hueF(), 0.0, 0.01) << "red at 100 and above";
    boards.deliver(1, PRESSURE, PacketValue::floats({1.4f}));
    EXPECT_NEAR(row->pressure_colour().hueF(), 0.0, 0.01);
    EXPECT_FALSE(row->pressure_bold());

    // Two values are no factory climate; a value that is not finite is no reading.
    boards.deliver(1, FACTORY_CLIMATE, PacketValue::floats({22.0f, 0.4f, 31.0f}));
    boards.deliver(1, FACTORY_CLIMATE, PacketValue::floats({99.0f, 9.0f}));
    boards.deliver(1, PRESSURE, PacketValue::floats({std::numeric_limits<float>::quiet_NaN()}));
    // The last usable replies remain: 22.0 and 0.4 from the packet with three values, and 1.4 from
    // the pressure delivered before the NaN.
    EXPECT_EQ(row->factory_temperature(), "22.000");
    EXPECT_EQ(row->factory_pressure(), "0.400");
    EXPECT_EQ(row->pressure(), "1.400");
    // A board outside the rows is not shown.
    boards.deliver(9, PRESSURE, PacketValue::floats({0.9f}));
    EXPECT_FALSE(m.devices().contains(9));
}

TEST_F(Climate, EveryCaptureEndsInStandbyAndOnlyAChangedFactoryClimateCounts)
{
    struct Case {
        const char *name;
        // Spoils one thing on a board that would otherwise capture correctly.
        std::function<void(ClimateBoards &)> board;
        bool captured;
    };
    const Case cases[] = {
        {"the board stores its climate", [](ClimateBoards &) {}, true},
        {"the factory climate never changes", [](ClimateBoards &b) { b.present.erase(1); }, false},
        {"the board refuses FACTORY", [](ClimateBoards &b) { b.refused_packets.insert(MODE); }, false},
        {"the board does not answer", [](ClimateBoards &b) { b.silent_packets.insert(FACTORY_CLIMATE); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets new boards and a new manager, so a refusal or a silence set in one case
        // cannot reach the next.
        ClimateBoards b;
        b.put(1, FACTORY_CLIMATE, PacketValue::floats({21.0f, 0.5f, 30.0f}));
        b.present[1] = {25.0f, 0.8f, 35.0f};
        c.board(b);
        ClimateManager m;
        m.add_device(1);
        m.connect(&b);
        TimedText status(QStringLiteral("Capture"));
        // waitFor runs the event loop until the capture ends. The capture only borrows status,
        // which therefore has to live at least that long.
        const bool captured = QCoro::waitFor(m.capture_factory_climate_and_read2(1, &status));
        EXPECT_EQ(captured, c.captured);
        EXPECT_EQ(status.text(), c.captured ? "Captured" : "Failed");
        // The result text gives way to the standing text by a timer, so events must be processed.
        // The 10 seconds are only a ceiling; the text itself is set to last 1 ms.
        ASSERT_TRUE(QTest::qWaitFor([&] { return status.text() == QStringLiteral("Capture"); }, 10000)) << status.text().toStdString();
        ASSERT_FALSE(b.modes_set(1).empty());
        EXPECT_EQ(b.modes_set(1).back(), int(to_int(Mode::STANDBY))) << "the board is left in STANDBY";
        // The expected number is 0.8f widened to double. It differs from the double 0.8 by about
        // 1.2e-8, too much for EXPECT_DOUBLE_EQ.
        if (c.captured)
            EXPECT_DOUBLE_EQ(m.devices().at(1).factory_pressure, 0.800000011920929);
        // With nothing in present, each try writes FACTORY_CLIMATE once and sees the old values,
        // so the writes sent equal the number of tries before giving up.
        if (std::string(c.name) == "the factory climate never changes") {
            int writes = 0;
            for (const auto &s : b.sent)
                writes += s.packet_id == FACTORY_CLIMATE ? 1 : 0;
            EXPECT_EQ(writes, ClimateManager::CAPTURE_TRIES);
        }
    }
}

TEST_F(Climate, ABoardWithoutAProductDeviceLeavesNoCallbackBehind)
{
    ClimateManager m;
    m.add_device(1);
    m.connect(&boards);
    // Counted after connect, because the manager's own callbacks belong to the baseline. The
    // capture makes a board for its own use, and a callback left by that board would outlive it.
    const std::size_t before = boards.callback_count(1, MODE) + boards.callback_count(1, FACTORY_CLIMATE);
    ASSERT_TRUE(QCoro::waitFor(m.capture_factory_climate_and_read2(1)));
    EXPECT_EQ(boards.callback_count(1, MODE) + boards.callback_count(1, FACTORY_CLIMATE), before);
}

TEST_F(Climate, HidingThePanelStopsCaptureAllAfterTheBoardAtWork)
{
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    panel.set_shown(true);
    m.connect(&boards);
    // While board 1 is captured, the panel goes away.
    bool hidden = false;
    // Fires at the first request made while board 1 is in FACTORY; the flag keeps later requests
    // from hiding the panel again. Hiding also drops the manager's connection, yet STANDBY must
    // still reach board 1.
    boards.on_exchange = [&] {
        if (!hidden && boards.mode(1) == int(to_int(Mode::FACTORY))) {
            hidden = true;
            panel.set_shown(false);
        }
    };
    QCoro::waitFor(m.capture_all_factory_climate());
    EXPECT_TRUE(hidden);
    EXPECT_EQ(boards.modes_set(1).back(), int(to_int(Mode::STANDBY))) << "the board at work finished";
    EXPECT_TRUE(boards.modes_set(2).empty()) << "nothing after it";
    // The remaining row ids in ascending order, as the manager's map holds them.
    EXPECT_THAT(m.message().toStdString(), testing::HasSubstr("Capture stopped: skipped 2, 3, 4, 5, 6, 7, 13"));
    EXPECT_TRUE(m.capture_all_enabled());
    EXPECT_EQ(m.capture_all_string(), "Capture All");
}

TEST_F(Climate, SaveAllSavesEveryBoardInTurnAndHidingSkipsTheRest)
{
    SavingBoardConnection saving;
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    panel.set_shown(true);
    m.connect(&saving);
    // The panel goes while board 2 saves.
    saving.on_exchange = [&] {
        // shown() makes this happen once: after the first hide the condition is false, although
        // board 2 is still in FACTORY.
        if (panel.shown() && saving.mode(2) == SavingBoardConnection::FACTORY)
            panel.set_shown(false);
    };
    QCoro::waitFor(m.factory_save_all());
    EXPECT_EQ(saving.saves(1), 1);
    EXPECT_EQ(saving.saves(2), 1) << "the board at work finishes its save";
    EXPECT_EQ(saving.saves(3), 0);
    EXPECT_THAT(m.message().toStdString(), testing::HasSubstr("Save stopped: skipped 3, 4, 5, 6, 7, 13"));
    EXPECT_FALSE(m.save_locked());
    EXPECT_EQ(m.save_string(), "Save");
}

TEST_F(Climate, SaveAllOfAZo2ArmPutsItsComputeBoardInFactoryAroundTheSaves)
{
    SavingBoardConnection saving;
    ClimateManager m;
    // Device 14 is deliberately absent here: the save must address it through ZO2_DEVICE, not
    // through the device map.
    m.add_device(1);
    m.add_device(13);
    m.connect(&saving);
    QCoro::waitFor(m.factory_save_all_zo2());
    std::vector<std::pair<int, int>> to_14;
    for (const auto &s : saving.sent)
        if (s.device_id == ClimateManager::ZO2_DEVICE && s.packet_id == MODE)
            to_14.emplace_back(s.device_id, int(s.data.to_doubles().front()));
    // Comparing the whole list also fixes the count: exactly two modes go to device 14, FACTORY
    // first and STANDBY last.
    EXPECT_EQ(to_14, (std::vector<std::pair<int, int>>{{14, int(to_int(Mode::FACTORY))}, {14, int(to_int(Mode::STANDBY))}}));
    EXPECT_EQ(saving.saves(1), 1);
    EXPECT_EQ(saving.saves(13), 1);
    EXPECT_EQ(saving.mode(14), int(to_int(Mode::STANDBY)));
}

TEST_F(Climate, TheTableHoldsEveryBoardAndGoesToTheClipboard)
{
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    // Leaves two columns. The loop walks the panel's fixed list of rows, not the manager's map, so
    // removing devices on the way does not disturb it.
    for (const auto &[id, name] : ClimatePanel::row_ids())
        if (id != 1 && id != 13)
            m.remove_device(id);
    // A fixed clock, since the table's last line holds the time it was taken.
    m.now = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
    m.connect(&boards);
    boards.deliver(1, TEMPERATURE, PacketValue::floats({21.5f}));
    boards.deliver(13, PRESSURE, PacketValue::floats({0.25f}));
    boards.deliver(13, FACTORY_CLIMATE, PacketValue::floats({20.0f, 0.5f, 40.0f}));
    panel.print_output();
    // Columns follow the device ids, written in hex, so 13 becomes 0x0D. Values not yet received
    // print as 0.000 here, where a row shows "-". The space after the time is part of the expected
    // text.
    const QString expected = QStringLiteral("Device ID:\t0x01\t0x0D\n"
                                            "Temperature\t21.500\t0.000\n"
                                            "Pressure\t0.000\t0.250\n"
                                            "Humidity\t0.000\t0.000\n"
                                            "Factory Temperature\t0.000\t20.000\n"
                                            "Factory Pressure\t0.000\t0.500\n"
                                            "Factory Humidity\t0.000\t40.000\n"
                                            "Climate parameters taken at: 2026-03-04 05:06:07 ");
    EXPECT_EQ(panel.output(), expected);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
}

TEST_F(Climate, PictureOfTheColouredRows)
{
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    m.connect(&boards);
    // One pressure per row, indexed without a check, so the array must grow with row_ids. The
    // temperatures below run from 20 to 104 in steps of 12, which takes the last row past 100,
    // where the colour is red.
    const float pressures[] = {0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.2f, 0.25f, 0.6f};
    int i = 0;
    for (const auto &[id, name] : ClimatePanel::row_ids()) {
        boards.deliver(id, PRESSURE, PacketValue::floats({pressures[i]}));
        boards.deliver(id, TEMPERATURE, PacketValue::floats({20.0f + 12.0f * float(i)}));
        boards.deliver(id, HUMIDITY, PacketValue::floats({30.0f + float(i)}));
        boards.deliver(id, FACTORY_CLIMATE, PacketValue::floats({21.0f, 0.45f, 31.0f}));
        ++i;
    }
    // Fills the text field, so the picture shows the table as well as the rows.
    panel.print_output();
    draw_layout_picture(panel, QString::fromLatin1(ClimatePanel::LAYOUT), QStringLiteral("climate_panel.png"),
                        {QSize(1280, 800), 16, std::chrono::milliseconds(300)});
}

} // namespace
