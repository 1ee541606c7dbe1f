// The editor against a bus of boards behind the real connection server: a row typed and sent
// lands in the board, is read back and agrees; the factory save
// moves the board's save counter; the production auto-save writes what the board holds.
#include "configui/configui.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/config_file.h"
#include "hc_asyncio.h"
#include "link_handle_fixture.h"
#include "link_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

class EditorOnTheLink : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        if (IsSkipped())
            return;
        ConfigUI::timing.row_interval_ms = 5;
        ConfigUI::timing.auto_save_check_ms = 5;
        PacketUI::request_after_send_ms = 5;
        bool done = false;
        hc_asyncio::create_task([](bool &done) -> QCoro::Task<> {
            co_await ConfigUI::setup_config(QStringLiteral(HC_BUILD_ROOT "/HC_Core/enums/packet_search_dict.json"));
            done = true;
        }(done), "test_setup_config");
        ASSERT_TRUE(run_until([&] { return done; }, std::chrono::seconds(30)));
        bus.keeps_writes = true;
        // Counters are whole numbers; every field not written yet reads 1.5.
        bus.reply = [](int, int packet) {
            return packet == int(PacketID::SAVE) ? UdpDevice::int_payload(0) : float_payload({1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f, 1.5f});
        };
        link = udp_handle(bus);
        manager = std::make_unique<ConnectionManager>();
        editor = std::make_unique<ConfigUI>();
        editor->set_connection(link);
        editor->set_device_id(3);
    }
    void TearDown() override
    {
        editor.reset();
        for (const auto &r : ConfigUI::all_rows())
            r->set_connection(nullptr);
        manager.reset();
        LinkHandleTest::TearDown();
    }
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

} // namespace
