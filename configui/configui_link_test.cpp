// The editor against buses of boards behind the real connection server: a row typed and sent
// lands in the board, is read back and agrees; request-all fills every row from the board; the
// quick and factory saves move the board's save counter; the mode poll, the encoder actions and
// ZVSS; the production auto-save writes what the board holds; and on a master arm's bus a board's
// rows saved to a file go into another board.
#include "configui/configui.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/config_file.h"
#include "hc_asyncio.h"
#include "editor_rows.h"
#include "link_handle_fixture.h"
#include "link_test_support.h"
#include "master_arm_link_fixture.h"
#include "station_payload.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>

namespace {

// What a board answers for a packet not written yet: 1.5 in every real field and 1 in every whole
// one, one value per field as a board does (an answer longer than its packet cannot be framed, and
// the station would never see it); counters are whole numbers.
QByteArray field_reply(int device, int packet)
{
    if (packet == int(PacketID::SAVE))
        return UdpDevice::int_payload(0);
    const PacketUI *row = ConfigUI::row_by_id(packet);
    const std::size_t fields = row ? std::max<std::size_t>(1, row->lines().size()) : 1;
    return payload_of(device, packet,
                      row && !row->is_float() ? PacketValue::ints(PacketValue::IntList(fields, 1))
                                              : PacketValue::floats(PacketValue::FloatList(fields, 1.5f)));
}

// Puts values of their own into every row on a board: row k's field i holds k + 0.25 (i + 1) (a
// whole row k + i + 2), plus `offset`. Gives them by packet id, as the board keeps them.
std::map<int, std::vector<double>> hold_values(BoardBus &bus, int device, const std::vector<PacketUI *> &rows, int offset)
{
    std::map<int, std::vector<double>> held;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const PacketUI &row = *rows[k];
        PacketValue::FloatList floats;
        PacketValue::IntList ints;
        for (std::size_t i = 0; i < row.lines().size(); ++i) {
            const double v = offset + (row.is_float() ? double(k) + 0.25 * double(i + 1) : double(k + i + 2));
            floats.push_back(float(v));
            ints.push_back(int32_t(v));
            held[row.id()].push_back(row.is_float() ? double(float(v)) : double(int32_t(v)));
        }
        bus.memory[{device, row.id()}] =
            payload_of(device, row.id(), row.is_float() ? PacketValue::floats(floats) : PacketValue::ints(ints));
    }
    return held;
}

bool all_received(const std::vector<PacketUI *> &rows)
{
    return std::none_of(rows.begin(), rows.end(), [](PacketUI *r) { return r->is_not_received(); });
}

class EditorOnTheLink : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        if (IsSkipped())
            return;
        ConfigUI::timing.row_interval_ms = 5;
        ConfigUI::timing.auto_save_check_ms = 5;
        ConfigUI::timing.mode_poll_ms = 20;
        ConfigUI::timing.save_recheck_ms = 20;
        ConfigUI::timing.save_watchdog_ms = 400;
        ConfigUI::timing.encoder_delay_ms = 5;
        PacketUI::request_after_send_ms = 5;
        build_editor_rows();
        if (HasFatalFailure())
            return;
        bus.keeps_writes = true;
        bus.reply = field_reply;
        link = udp_handle(bus);
        manager = std::make_unique<ConnectionManager>();
        editor = std::make_unique<ConfigUI>();
        editor->set_connection(link);
        editor->set_device_id(3);
        // A new board is asked its MODE at once: let that answer come before a test writes MODE,
        // or it would be taken as the read-back of the write.
        ASSERT_TRUE(run_until([&] { return std::any_of(bus.received.begin(), bus.received.end(), [](const auto &p) {
            return p.device_id == 3 && p.packet_id == int(PacketID::REQUEST);
        }); }));
        run_for(std::chrono::milliseconds(50));
    }
    void TearDown() override
    {
        EXPECT_EQ(bus.unframed_answers, 0) << "the boards gave answers no frame can hold";
        ConfigUI::timing = ConfigUI::Timing{};
        editor.reset();
        for (const auto &r : ConfigUI::all_rows())
            r->set_connection(nullptr);
        manager.reset();
        LinkHandleTest::TearDown();
    }
    // The board's MODE as it keeps it.
    void board_mode(int id, Mode mode) { bus.memory[{id, MODE}] = payload_of(id, MODE, PacketValue::ints({to_int(mode)})); }
    static constexpr int MODE = int(PacketID::MODE);
    // What the connection manager's loop would send of the queue.
    void drain() { manager->send_queued_packets(link); }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<ConfigUI> editor;
};

TEST_F(EditorOnTheLink, ARowSentLandsInTheBoardAndReadsBackGreen)
{
    PacketUI *gains = ConfigUI::row_by_id(int(PacketID::POSITION_GAIN));
    ASSERT_TRUE(gains);
    const QStringList texts{"0.5", "0.1", "0.00012", "2.0", "12.5", "None"};
    for (int i = 0; i < 6; ++i)
        gains->lines()[i]->set_tx_text(texts[i]);
    ASSERT_EQ(gains->do_send(true), QString());
    drain();
    ASSERT_TRUE(run_until([&] { return !bus.kept(3, int(PacketID::POSITION_GAIN)).isEmpty(); }));
    EXPECT_EQ(bus.frames_of(int(PacketID::POSITION_GAIN), 3).back(),
              (std::vector<float>{0.5f, 0.1f, 0.00012f, 2.0f, 12.5f, 1.0f}));
    // Read back after the send: every typed field agrees.
    ASSERT_TRUE(run_until([&] { return !gains->is_not_received(); }, std::chrono::seconds(3)));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(gains->lines()[i]->state(), QStringLiteral("equal")) << i;
    EXPECT_FALSE(gains->is_not_matched());
}

TEST_F(EditorOnTheLink, TheFactorySaveMovesTheBoardsSaveCounter)
{
    bool saved = false;
    hc_asyncio::create_task([](ConfigUI &e, bool &saved) -> QCoro::Task<> { saved = co_await e.factory_save(3); }(*editor, saved),
                            "test_factory_save");
    ASSERT_TRUE(run_until([&] { return editor->save_status() == QStringLiteral("Saved") || editor->save_status() == QStringLiteral("Failed"); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(editor->save_status(), QStringLiteral("Saved"));
    EXPECT_EQ(bus.saves[3], 1);
    EXPECT_TRUE(saved);

    // A board that never moves its counter fails.
    bus.refused.insert(int(PacketID::SAVE));
    hc_asyncio::create_task([](ConfigUI &e) -> QCoro::Task<> { co_await e.factory_save(3); }(*editor), "test_factory_save");
    ASSERT_TRUE(run_until([&] { return editor->save_status() == QStringLiteral("Failed"); }, std::chrono::seconds(20)));
    EXPECT_EQ(bus.saves[3], 1);
}

TEST_F(EditorOnTheLink, ALateAnswerToTheModePollIsNotTakenForTheFactorySavesReadBack)
{
    // Board 4 is slow to answer the MODE poll that choosing it asks.
    bus.silent.insert({4, MODE});
    editor->set_device_id(4);
    ASSERT_TRUE(run_until([&] { return std::any_of(bus.received.begin(), bus.received.end(), [](const auto &p) {
        return p.device_id == 4 && p.packet_id == int(PacketID::REQUEST);
    }); }));
    bool saved = false, done = false;
    hc_asyncio::create_task([](ConfigUI &e, bool &saved, bool &done) -> QCoro::Task<> {
        saved = co_await e.factory_save(4);
        done = true;
    }(*editor, saved, done), "test_factory_save");
    run_for(std::chrono::milliseconds(30));
    // The poll's answer comes now, while the save is under way: the board was in STANDBY then.
    bus.silent.clear();
    bus.send(4, MODE, payload_of(4, MODE, PacketValue::ints({to_int(Mode::STANDBY)})));
    ASSERT_TRUE(run_until([&] { return done; }, std::chrono::seconds(10)));
    EXPECT_TRUE(saved) << editor->save_status().toStdString();
    EXPECT_EQ(editor->save_status(), QStringLiteral("Saved"));
    EXPECT_EQ(bus.saves[4], 1);
}

TEST_F(EditorOnTheLink, TheAutoSaveWritesWhatTheBoardHolds)
{
    QTemporaryDir dir;
    bus.memory[{3, int(PacketID::VELOCITY)}] = float_payload({0.25f});
    editor->show_p_group(QStringLiteral("CONTROLS"));
    editor->set_auto_save_folder(dir.path());
    editor->set_auto_save_file_name(QStringLiteral("C.json"));
    editor->auto_get_and_save_file();
    ASSERT_TRUE(run_until([&] { return editor->auto_save_status().startsWith(QStringLiteral("Save Config")); },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(editor->auto_save_status().startsWith(QStringLiteral("Save Config Successful. Got ")));
    const auto file = config_file::load(std::filesystem::path(dir.filePath(QStringLiteral("C.json")).toStdString()));
    ASSERT_TRUE(file);
    bool found = false;
    for (const config_file::Record &r : config_file::read_records(*file).records)
        if (r.id == int(PacketID::VELOCITY)) {
            found = true;
            EXPECT_EQ(r.values, 0.25);
        }
    EXPECT_TRUE(found);
    // The board was told STANDBY before and after the reading.
    EXPECT_FALSE(bus.modes_sent(3).empty());
}

TEST_F(EditorOnTheLink, RequestAllFillsEveryRowOfTheGainsGroupFromTheBoard)
{
    editor->show_p_group(QStringLiteral("GAINS"));
    const std::vector<PacketUI *> rows = editor->shown_rows();
    ASSERT_GT(rows.size(), 1u);
    // Each row of the group holds values of its own on board 3; board 4 holds others.
    std::map<int, std::vector<double>> held = hold_values(bus, 3, rows, 0);
    const std::map<int, std::vector<double>> held_by_4 = hold_values(bus, 4, rows, 100);
    editor->request_all();
    EXPECT_TRUE(editor->busy());
    editor->request_all(); // ignored while busy
    ASSERT_TRUE(run_until(
        [&] { return !editor->busy() && all_received(rows); }, std::chrono::seconds(20)))
        << "rows left without answers: " << std::count_if(rows.begin(), rows.end(), [](PacketUI *r) { return r->is_not_received(); });
    for (PacketUI *row : rows) {
        SCOPED_TRACE(row->name().toStdString());
        for (std::size_t i = 0; i < row->lines().size(); ++i)
            EXPECT_EQ(row->lines()[i]->rx_value(), std::optional<double>(held[row->id()][i])) << i;
        // Each row was asked for once, with the override: nothing about it was queued.
        EXPECT_EQ(std::count_if(bus.received.begin(), bus.received.end(),
                                [&](const auto &p) {
                                    return p.device_id == 3 && p.packet_id == int(PacketID::REQUEST) &&
                                           UdpDevice::requested_ids(p.payload, std::nullopt) == std::vector<int>{row->id()};
                                }),
                  1);
    }
    // Another board: every row starts empty and fills with that board's values.
    editor->set_device_id(4);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](PacketUI *r) { return !r->has_rx_data(); }));
    editor->request_all();
    ASSERT_TRUE(run_until([&] { return !editor->busy() && all_received(rows); }, std::chrono::seconds(20)));
    for (PacketUI *row : rows)
        EXPECT_EQ(row->lines().front()->rx_value(), std::optional<double>(held_by_4.at(row->id()).front())) << row->name().toStdString();
}

TEST_F(EditorOnTheLink, TheQuickSaveSaysSavedOnlyOnceTheBoardsCounterMoved)
{
    // The boards count a SAVE only in FACTORY: board 3 is, so its counter moves.
    board_mode(3, Mode::FACTORY);
    editor->do_save_config();
    EXPECT_EQ(editor->save_status(), QStringLiteral("Saving..."));
    ASSERT_TRUE(run_until([&] { return editor->save_status() != QStringLiteral("Saving..."); }, std::chrono::seconds(5)));
    EXPECT_EQ(editor->save_status(), QStringLiteral("Saved"));
    EXPECT_EQ(bus.saves[3], 1);

    // In STANDBY the counter stays: the watchdog says Failed.
    board_mode(3, Mode::STANDBY);
    editor->do_save_config();
    ASSERT_TRUE(run_until([&] { return editor->save_status() != QStringLiteral("Saving..."); }, std::chrono::seconds(5)));
    EXPECT_EQ(editor->save_status(), QStringLiteral("Failed"));
    EXPECT_EQ(bus.saves[3], 1);

    // A board that never answers the counter request: Failed too.
    bus.silent.insert({3, int(PacketID::SAVE)});
    board_mode(3, Mode::FACTORY);
    editor->do_save_config();
    ASSERT_TRUE(run_until([&] { return editor->save_status() != QStringLiteral("Saving..."); }, std::chrono::seconds(5)));
    EXPECT_EQ(editor->save_status(), QStringLiteral("Failed"));
}

TEST_F(EditorOnTheLink, TheModePollFollowsTheBoardAndTheFactoryToggleSwitchesIt)
{
    board_mode(3, Mode::STANDBY);
    editor->set_shown(true);
    ASSERT_TRUE(run_until([&] { return editor->mode_name() == QStringLiteral("STANDBY"); }, std::chrono::seconds(3)))
        << editor->mode_name().toStdString();
    EXPECT_FALSE(editor->factory_lamp());
    EXPECT_EQ(ConfigUI::mode_row()->lines().front()->rx_value(), std::optional<double>(to_int(Mode::STANDBY)));

    // The toggle sends FACTORY; the board keeps it and the poll lights the lamp.
    editor->do_factory_mode();
    ASSERT_TRUE(run_until([&] { return editor->factory_lamp(); }, std::chrono::seconds(3)));
    EXPECT_EQ(editor->mode_name(), QStringLiteral("FACTORY"));
    EXPECT_EQ(bus.modes_sent(3).back(), quint8(to_int(Mode::FACTORY)));
    // Down again: STANDBY.
    editor->do_factory_mode();
    ASSERT_TRUE(run_until([&] { return editor->mode_name() == QStringLiteral("STANDBY"); }, std::chrono::seconds(3)));
    EXPECT_FALSE(editor->factory_lamp());

    // A board that stops answering: "MODE" and the lamp off.
    board_mode(3, Mode::FACTORY);
    ASSERT_TRUE(run_until([&] { return editor->factory_lamp(); }, std::chrono::seconds(3)));
    bus.silent.insert({3, MODE});
    ASSERT_TRUE(run_until([&] { return editor->mode_name() == QStringLiteral("MODE"); }, std::chrono::seconds(3)));
    EXPECT_FALSE(editor->factory_lamp());

    // Hidden: no more polls.
    bus.silent.clear();
    editor->set_shown(false);
    run_for(std::chrono::milliseconds(50));
    bus.received.clear();
    run_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(std::none_of(bus.received.begin(), bus.received.end(), [](const auto &p) { return p.packet_id == int(PacketID::REQUEST); }));
}

TEST_F(EditorOnTheLink, TheEncoderActionsPutTheBoardIntoFactoryThenSetDirectionAndZero)
{
    const int ICMU = int(PacketID::ICMU_PARAMETERS);
    const struct {
        const char *name;
        std::function<void(ConfigUI &)> action;
        QByteArray kept;
    } cases[] = {
        {"direction 2", [](ConfigUI &e) { e.set_encoder_direction(2); }, payload_of(3, ICMU, PacketValue::ints({2, 0}))},
        {"direction 1", [](ConfigUI &e) { e.set_encoder_direction(1); }, payload_of(3, ICMU, PacketValue::ints({1, 0}))},
        {"zero", [](ConfigUI &e) { e.encoder_zero(); }, payload_of(3, ICMU, PacketValue::ints({0, 1}))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        board_mode(3, Mode::STANDBY);
        bus.memory.erase({3, ICMU});
        bus.received.clear();
        c.action(*editor);
        ASSERT_TRUE(run_until([&] { return !bus.kept(3, ICMU).isEmpty(); }, std::chrono::seconds(3)));
        EXPECT_EQ(bus.kept(3, ICMU), c.kept);
        // FACTORY went first.
        const auto first_icmu = std::find_if(bus.received.begin(), bus.received.end(), [&](const auto &p) { return p.packet_id == ICMU; });
        EXPECT_TRUE(std::any_of(bus.received.begin(), first_icmu, [](const auto &p) {
            return p.device_id == 3 && p.packet_id == MODE && p.payload == payload_of(3, MODE, PacketValue::ints({to_int(Mode::FACTORY)}));
        }));
    }
    // A direction that is neither 1 nor 2 sends nothing.
    bus.received.clear();
    editor->set_encoder_direction(3);
    run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(bus.received.empty() || std::none_of(bus.received.begin(), bus.received.end(),
                                                      [](const auto &p) { return p.packet_id == int(PacketID::ICMU_PARAMETERS); }));
}

TEST_F(EditorOnTheLink, ZvssSwitchesTheLinkToTheOlderFramesAndZvlBack)
{
    PacketUI *row = ConfigUI::row_by_id(int(PacketID::MAX_ACCELERATION));
    ASSERT_TRUE(row);
    editor->switch_to_zvss();
    EXPECT_EQ(link->comms_protocol(), CommsProtocol::ZVSS);
    bus.kind = CommsProtocol::ZVSS;
    row->lines().front()->set_tx_text(QStringLiteral("7.25"));
    ASSERT_EQ(row->do_send(true), QString());
    drain();
    // The board speaking ZVSS takes the value, answers the read-back, and the row agrees.
    ASSERT_TRUE(run_until([&] { return row->lines().front()->rx_value().has_value(); }, std::chrono::seconds(3)));
    EXPECT_EQ(row->lines().front()->rx_value(), std::optional<double>(7.25));
    EXPECT_EQ(row->lines().front()->state(), QStringLiteral("equal"));
    EXPECT_GT(bus.zvss_frames, 0);

    editor->switch_to_zvl();
    EXPECT_EQ(link->comms_protocol(), CommsProtocol::ZVL);
    bus.kind = CommsProtocol::ZVL;
    const int zvss_before = bus.zvss_frames;
    row->do_request();
    ASSERT_TRUE(run_until([&] { return row->lines().front()->rx_value().has_value(); }, std::chrono::seconds(3)));
    EXPECT_EQ(row->lines().front()->rx_value(), std::optional<double>(7.25));
    EXPECT_EQ(bus.zvss_frames, zvss_before);
}

// --- The master arm's bus ------------------------------------------------------------------

class EditorOnTheMasterArmsBus : public MasterArmOnTheLink {
protected:
    void SetUp() override
    {
        ConfigUI::timing.row_interval_ms = 5;
        PacketUI::request_after_send_ms = 5;
        MasterArmOnTheLink::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        build_editor_rows();
        if (HasFatalFailure())
            return;
        master_device.reply = field_reply;
        manager = std::make_unique<ConnectionManager>();
        editor = std::make_unique<ConfigUI>();
        editor->set_connection(master_connection);
    }
    void TearDown() override
    {
        EXPECT_EQ(master_device.unframed_answers, 0);
        ConfigUI::timing = ConfigUI::Timing{};
        PacketUI::request_after_send_ms = 200;
        editor.reset();
        for (const auto &r : ConfigUI::all_rows())
            r->set_connection(nullptr);
        manager.reset();
        MasterArmOnTheLink::TearDown();
    }
    std::unique_ptr<ConnectionManager> manager;
    std::unique_ptr<ConfigUI> editor;
};

TEST_F(EditorOnTheMasterArmsBus, TheWristsGainsSavedToAFileGoIntoTheHandleWhichThenSaves)
{
    // The wrist's board 0xC2 holds gains of its own.
    editor->set_prefix(QStringLiteral("C"));
    EXPECT_EQ(editor->device_id_texts().front(), QStringLiteral("0xC1"));
    editor->set_device_from_text(QStringLiteral("0xC2"));
    ASSERT_EQ(editor->device_id(), WRIST);
    editor->show_p_group(QStringLiteral("GAINS"));
    const std::vector<PacketUI *> rows = editor->shown_rows();
    const std::map<int, std::vector<double>> wrist = hold_values(master_device, WRIST, rows, 0);
    editor->request_all();
    ASSERT_TRUE(run_until([&] { return !editor->busy() && all_received(rows); }, std::chrono::seconds(20)));
    editor->copy_all();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("MA_B.json"));
    ASSERT_TRUE(editor->save_path(file));

    // The handle 0xC0: the file's texts are typed, sent, read back in agreement.
    editor->set_device_from_text(QStringLiteral("0xC0"));
    ASSERT_EQ(editor->device_id(), 192);
    for (PacketUI *row : rows)
        row->clear_tx();
    ASSERT_TRUE(editor->load_path(file));
    EXPECT_EQ(rows.front()->lines().front()->tx_text(),
              configui::value_text(wrist.at(rows.front()->id()).front(), rows.front()->is_float()));
    editor->send_all();
    ASSERT_TRUE(run_until(
        [&] {
            manager->send_queued_packets(master_connection);
            return !editor->busy() && all_received(rows);
        },
        std::chrono::seconds(20)));
    for (PacketUI *row : rows) {
        SCOPED_TRACE(row->name().toStdString());
        EXPECT_EQ(board(192, row->id()), wrist.at(row->id()));
        EXPECT_FALSE(row->is_not_matched());
    }

    // And the handle saves what it took.
    master_device.memory[{192, int(PacketID::SAVE)}] = UdpDevice::int_payload(0);
    bool saved = false;
    hc_asyncio::create_task([](ConfigUI &e, bool &saved) -> QCoro::Task<> { saved = co_await e.factory_save(192); }(*editor, saved),
                            "test_factory_save");
    ASSERT_TRUE(run_until([&] { return editor->save_status() == QStringLiteral("Saved") || editor->save_status() == QStringLiteral("Failed"); },
                          std::chrono::seconds(10)));
    EXPECT_TRUE(saved);
    EXPECT_EQ(master_device.saves[192], 1);
}

} // namespace
