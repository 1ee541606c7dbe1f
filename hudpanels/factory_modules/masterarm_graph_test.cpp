// The master-arm tools: the pause and preset indicators on a hand-moved clock, the tables' bad
// input, and against a master arm's boards behind the real connection-server child (with its
// paired slave): demand frames reach the panel, tables are read, written as the settings box
// writes them and shown as saved only when read back, and an arm changed or removed keeps no
// callback of the panel.
#include "hudpanels/factory_modules/masterarm_graph.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "master_arm_link_fixture.h"
#include "panel_picture.h"
#include "station_test_app.h"
#include "zvstyle_v3/parametergraph/packetgraph.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;

namespace {

constexpr int IDS = int(PacketID::HC_BASE_EXT_DEVICE_IDS);
constexpr int POS_SCALE = int(PacketID::HC_BASE_POSITION_SCALE);
constexpr int SAVE = int(PacketID::SAVE);

// Time stands still until advance() is called, so a test can land just before or just after the
// two-second limit without sleeping.
struct HandClock {
    TransientStatus::Clock::time_point now = TransientStatus::Clock::now();
    void advance(std::chrono::milliseconds by) { now += by; }
};

// No link is involved: the packet handlers are called directly and the clock is moved by hand.
TEST(MasterArmGraphIndicators, ModesAndPresetsShowForTwoSecondsAfterTheirLastPacket)
{
    station_test_app();
    MasterArmGraph graph;
    HandClock clock;
    // The clock is captured by reference, so each later advance() is what the indicators read
    // next.
    graph.set_clock([&] { return clock.now; });
    IndicatorStatus &pause = *graph.pause_indicator_status();
    IndicatorStatus &go = *graph.preset_go_status();
    EXPECT_EQ(pause.text(), QStringLiteral("Mode: None"));

    struct Case {
        Mode mode;
        const char *text;
        QColor colour;
    };
    // One row per outcome and colour: POSITION_HOLD is red, the three modes in which the arm
    // drives are green, and a mode outside both groups is orange. The text ends with the mode's
    // number.
    const Case cases[] = {
        {Mode::POSITION_HOLD, "Paused: POSITION_HOLD: 29", QColor(255, 0, 0)},
        {Mode::VELOCITY_CONTROL, "Unpaused: VELOCITY_CONTROL: 3", QColor(0, 255, 0)},
        {Mode::POSITION_VELOCITY_CONTROL, "Unpaused: POSITION_VELOCITY_CONTROL: 28", QColor(0, 255, 0)},
        {Mode::POSITION_PRESET, "Unpaused: POSITION_PRESET: 20", QColor(0, 255, 0)},
        {Mode::FACTORY, "Unexpected Mode: FACTORY: 8", QColor(255, 165, 0)},
    };
    for (const Case &c : cases) {
        graph.on_mode(int(c.mode));
        EXPECT_EQ(pause.text(), QString::fromLatin1(c.text));
        EXPECT_EQ(pause.colour(), c.colour) << c.text;
    }

    // Each MODE starts the two seconds again; then the standing text comes back, transparent.
    graph.on_mode(int(Mode::POSITION_HOLD));
    clock.advance(1500ms);
    graph.on_mode(int(Mode::POSITION_HOLD));
    // The second packet came at 1.5 s, so at 3.4 s only 1.9 s have passed since it. Time counted
    // from the first packet would have run out at 2 s.
    clock.advance(1900ms);
    graph.check_indicators();
    EXPECT_EQ(pause.text(), QStringLiteral("Paused: POSITION_HOLD: 29"));
    // Now 2.1 s after the last packet, just past the limit.
    clock.advance(200ms);
    graph.check_indicators();
    EXPECT_EQ(pause.text(), QStringLiteral("Mode: None"));
    EXPECT_EQ(pause.colour().alpha(), 0);

    // A preset GO shows its board and index; a MODE other than POSITION_PRESET ends it at once.
    graph.on_preset(7, int(PacketID::POS_PRESET_GO), PacketValue::ints({3}));
    EXPECT_EQ(go.text(), QStringLiteral("POS PRESET GO: DEV_ID: 7, IDX: 3"));
    // The clock is not moved in this part, so whatever ends the GO text here is the mode and not
    // its age.
    graph.on_mode(int(Mode::POSITION_PRESET));
    EXPECT_EQ(go.text(), QStringLiteral("POS PRESET GO: DEV_ID: 7, IDX: 3"));
    graph.on_mode(int(Mode::VELOCITY_CONTROL));
    EXPECT_EQ(go.text(), QStringLiteral("POS PRESET GO: None"));
    EXPECT_EQ(go.colour().alpha(), 0);
    graph.on_preset(9, int(PacketID::POS_PRESET_CAPTURE), PacketValue::ints({1}));
    EXPECT_EQ(graph.preset_capture_status()->text(), QStringLiteral("POS PRESET CAP: DEV_ID: 9, IDX: 1"));
    clock.advance(2100ms);
    graph.check_indicators();
    EXPECT_EQ(graph.preset_capture_status()->text(), QStringLiteral("POS PRESET CAP: None"));
}

TEST(MasterArmGraphTables, OnlyWholeIdsOfOneByteAndFiniteScalesAreTaken)
{
    station_test_app();
    MasterArmGraph graph;
    const std::pair<const char *, bool> ids[] = {{"12", true},  {"0", true},    {"255", true}, {"256", false},
                                                 {"-1", false}, {"1.5", false}, {"x", false},  {"", false}};
    for (const auto &[text, taken] : ids) {
        // Each round first puts 7 back, so a refused text has to leave 7 behind: "12" gives 12,
        // while "256" leaves 7.
        EXPECT_TRUE(graph.set_ext_device_id_text(2, QStringLiteral("7")));
        EXPECT_EQ(graph.set_ext_device_id_text(2, QString::fromUtf8(text)), taken) << text;
        EXPECT_EQ(graph.ext_device_ids()[2], taken ? QString::fromUtf8(text).toInt() : 7) << text;
    }
    // 1e999 is too large for a double, so it is refused together with the texts that spell out nan
    // and inf.
    const std::pair<const char *, bool> scales[] = {{"-2.5", true}, {"1e3", true}, {"nan", false},
                                                    {"inf", false}, {"1e999", false}, {"two", false}};
    for (const auto &[text, taken] : scales) {
        EXPECT_TRUE(graph.set_pos_scale_text(5, QStringLiteral("1")));
        EXPECT_EQ(graph.set_pos_scale_text(5, QString::fromUtf8(text)), taken) << text;
        EXPECT_EQ(graph.pos_scale()[5], taken ? QString::fromUtf8(text).toDouble() : 1.0) << text;
    }
    // The tables have indices 0 to 7; 8 and -1 are the nearest ones outside at either end.
    EXPECT_FALSE(graph.set_pos_scale_text(8, QStringLiteral("1")));
    EXPECT_FALSE(graph.set_ext_device_id_text(-1, QStringLiteral("1")));
}

// StationAppFirst stands first among the bases, so it is constructed before MasterArmOnTheLink.
class MasterArmGraphOnTheLink : public StationAppFirst, public MasterArmOnTheLink {
protected:
    void SetUp() override
    {
        // The time-out is static and so shared by every graph; TearDown() puts the header's 0.5
        // back for the tests that follow.
        MasterArmGraph::write_timeout = 0.3;
        MasterArmOnTheLink::SetUp();
        // A fatal failure or a skip in the base SetUp() only returns from that function, so it has
        // to be tested for here before the panel is built on a link that did not come up.
        if (HasFatalFailure() || IsSkipped())
            return;
        panel = std::make_unique<HUDMasterArmGraphPanel>();
        graph = panel->graph();
        // No arm was chosen by hand: the panel must have taken the fixture's arm by itself.
        ASSERT_EQ(graph->master_arm(), master.get());
    }
    void TearDown() override
    {
        // The panel goes while the arm and the link still stand, as it may still have callbacks on
        // that arm.
        panel.reset();
        MasterArmGraph::write_timeout = 0.5;
        MasterArmOnTheLink::TearDown();
    }
    // Runs a table write and gives whether it was shown as saved.
    bool write(const std::function<void()> &action)
    {
        // Empty until the signal comes, which keeps a write that never ended apart from one that
        // ended unsaved.
        std::optional<bool> saved;
        // Connected before the action runs, so that even a write that ends at once is caught.
        // Single-shot, because the lambda refers to a local variable that is gone when a later
        // write ends.
        QObject::connect(graph, &MasterArmGraph::table_written, graph, [&](bool s) { saved = s; },
                         Qt::SingleShotConnection);
        action();
        EXPECT_TRUE(run_until([&] { return saved.has_value(); }, 20s));
        return saved.value_or(false);
    }
    // Doubles, because board() gives its values as doubles for both tables.
    std::vector<double> ints(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

    std::unique_ptr<HUDMasterArmGraphPanel> panel;
    MasterArmGraph *graph = nullptr;
};

TEST_F(MasterArmGraphOnTheLink, DemandAndModeFramesOfThePairedMasterArmReachThePanel)
{
    // The callbacks are put on the arm by showing the panel, so this has to come before the frames
    // are sent.
    panel->set_shown(true);
    EXPECT_GT(graph->registered_callbacks(), 0);
    // The master arm's own frames, forwarded to its slave by the server, are decoded here too.
    master_device.send(zvl_packet_functions::encode_zvl_packet(195, int(PacketID::POSITION_VELOCITY_DEMAND),
                                                               float_payload({0.5f, 1.25f})));
    master_device.send(zvl_packet_functions::encode_zvl_packet(BASE, int(PacketID::MODE), payload_of(BASE, int(PacketID::MODE), PacketValue::ints({29}))));
    ASSERT_TRUE(run_until([&] { return graph->last_demand(195).has_value(); }, 5s));
    // 0.5 and 1.25 have exact binary forms, so they survive the trip through float and can be
    // compared for equality.
    EXPECT_EQ(*graph->last_demand(195), std::make_pair(0.5, 1.25));
    ASSERT_TRUE(run_until([&] { return graph->pause_indicator_status()->text().startsWith(QStringLiteral("Paused")); }, 5s));
    ASSERT_TRUE(run_task(graph->async_read_ext_device_ids()).value.value_or(false));
    ASSERT_TRUE(run_task(graph->async_read_pos_scale()).value.value_or(false));
    draw_panel_picture(panel.get(), QString::fromLatin1(HUDMasterArmGraphPanel::LAYOUT), QStringLiteral("masterarm_graph.png"),
                       [&](QQuickItem *) {
                           // Demands while it is on screen, so the graphs draw them.
                           for (int i = 0; i < 40; ++i) {
                               // t runs from 0 to 3.9 in steps of 0.1. With 50 ms per turn the
                               // graphs get about two seconds of curve, and the repeated MODE and
                               // GO packets keep both indicators lit.
                               const float t = float(i) / 10.0f;
                               master_device.send(zvl_packet_functions::encode_zvl_packet(
                                   195, int(PacketID::POSITION_VELOCITY_DEMAND), float_payload({std::sin(t), std::cos(t)})));
                               master_device.send(zvl_packet_functions::encode_zvl_packet(BASE, int(PacketID::MODE), payload_of(BASE, int(PacketID::MODE), PacketValue::ints({29}))));
                               master_device.send(zvl_packet_functions::encode_zvl_packet(15, int(PacketID::POS_PRESET_GO), payload_of(15, int(PacketID::POS_PRESET_GO), PacketValue::ints({2}))));
                               run_for(50ms);
                           }
                       });

    // Hidden, it follows nothing.
    panel->set_shown(false);
    EXPECT_EQ(graph->registered_callbacks(), 0);
    master_device.send(zvl_packet_functions::encode_zvl_packet(196, int(PacketID::POSITION_VELOCITY_DEMAND),
                                                               float_payload({0.1f, 0.2f})));
    // A frame that must not arrive cannot be waited for, so the link is given 200 ms. Device 196
    // has sent nothing before, so an entry for it could only come from this frame.
    run_for(200ms);
    EXPECT_FALSE(graph->last_demand(196));
}

TEST_F(MasterArmGraphOnTheLink, TablesAreReadWrittenWithTheCountedSaveAndShownSavedOnlyWhenReadBack)
{
    // A table of more than eight values keeps its first eight.
    put_list(IDS, PacketValue::ints({0, 193, 194, 195, 196, 197, 0, 202, 77, 78}));
    ASSERT_TRUE(run_task(graph->async_read_ext_device_ids()).value.value_or(false));
    EXPECT_EQ(graph->ext_device_id_texts(), QStringList({"0", "193", "194", "195", "196", "197", "0", "202"}));
    // The board's own scales are loaded first, so that the single entry changed below is set in a
    // table that came from the board.
    ASSERT_TRUE(run_task(graph->async_read_pos_scale()).value.value_or(false));

    // Compared with a count taken beforehand, so saves made earlier on the link do not matter.
    const int saves_before = master_device.saves[BASE];
    EXPECT_TRUE(write([&] { graph->set_7fn(); }));
    EXPECT_EQ(board(BASE, IDS), ints({0, 193, 194, 195, 196, 197, 198, 199}));
    EXPECT_GT(master_device.saves[BASE], saves_before);
    // The last mode sent counts: a write has to leave the base board in STANDBY.
    EXPECT_EQ(master_device.modes_sent(BASE).back(), quint8(Mode::STANDBY));
    EXPECT_TRUE(graph->table_status().contains(QStringLiteral("saved"))) << graph->table_status().toStdString();
    // The station's own value of the ids has to follow as well, not just the board's.
    EXPECT_EQ(*master->ma_base->external_device_ids.get(), (std::vector<int>{0, 193, 194, 195, 196, 197, 198, 199}));

    ASSERT_TRUE(graph->set_pos_scale_text(1, QStringLiteral("-2.5")));
    EXPECT_TRUE(write([&] { graph->send_pos_scale(); }));
    EXPECT_EQ(board(BASE, POS_SCALE)[1], -2.5);

    // A board that keeps its own table: the write is not shown as saved, and the board is back in
    // STANDBY.
    master_device.keeps_own[{BASE, IDS}] = payload_of(BASE, IDS, PacketValue::ints({0, 193, 194, 195, 196, 197, 198, 199}));
    EXPECT_FALSE(write([&] { graph->set_5fn_probe(); }));
    EXPECT_TRUE(graph->table_status().contains(QStringLiteral("not saved"))) << graph->table_status().toStdString();
    EXPECT_EQ(master_device.modes_sent(BASE).back(), quint8(Mode::STANDBY));
    // A failed write has to end the busy state too, or the panel would stay blocked.
    EXPECT_FALSE(graph->busy());
}

TEST_F(MasterArmGraphOnTheLink, AnotherOrARemovedArmKeepsNoCallbackOfThePanel)
{
    // Hidden, the panel keeps nothing on its arm.
    const auto bare = master->permanent_callback_keys().size();
    panel->set_shown(true);
    EXPECT_GT(master->permanent_callback_keys().size(), bare);

    auto other = std::make_unique<MasterArm>();
    other->name = QStringLiteral("Other");
    const auto other_bare = other->permanent_callback_keys().size();
    graph->choose_master_arm(QStringLiteral("Other"));
    EXPECT_EQ(graph->master_arm(), other.get());
    // Choosing another arm takes the callbacks off the old one at once, while the panel stays
    // shown.
    EXPECT_EQ(master->permanent_callback_keys().size(), bare);
    EXPECT_GT(other->permanent_callback_keys().size(), other_bare);

    other->remove_self();
    // The arm is destroyed while it is the chosen one, so the panel's pointer to it must turn null
    // by itself.
    other.reset();
    EXPECT_EQ(graph->master_arm(), nullptr);
    EXPECT_EQ(graph->registered_callbacks(), 0);
    // Shown again, it takes the first master arm there is.
    panel->set_shown(false);
    panel->set_shown(true);
    EXPECT_EQ(graph->master_arm(), master.get());
    EXPECT_GT(master->permanent_callback_keys().size(), bare);
    panel->close_panel();
    EXPECT_FALSE(panel->shown());
    EXPECT_EQ(master->permanent_callback_keys().size(), bare);
}

} // namespace
