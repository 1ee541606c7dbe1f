/*
 * Exercises the data-logger card together with the logger behind it: the tests type, choose and
 * switch through the card, then compare the logger's fields, the card's texts and, for two
 * recordings, the rows of the CSV file. The fixture supplies a fresh logger, a card bound to it
 * and a folder in a temporary home, and replaces the folder dialog with a coroutine that answers
 * chosen_folder. The list of loggers, the record switch and the folder chooser are static, so
 * tear-down has to put them back. A recording needs both the logger's own switch, set on the card,
 * and the shared one of set_logging_now().
 */
#include "hudpanels/modules/datalogger_setup.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "link_test_support.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/settings_menus.h"
#include "hudpanels/station_services.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// The logger keeps its selection as pairs of int and bool, so the ids are converted once here for
// comparing with packet_ids.
const int POSITION = int(PacketID::POSITION);
const int CURRENT = int(PacketID::CURRENT);
const int VELOCITY = int(PacketID::VELOCITY);

class DataloggerSetupTest : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        hudpanels_modules::register_panels();
        // The list of loggers is emptied first so that the one created next is its front, which
        // the Tools menu test compares with the opened card's logger.
        DataLogging::delete_all();
        logger = DataLogging::create();
        card = std::make_unique<DataloggerSetup>(logger);
        folder = QString::fromStdString((home.home() / "logs").string());
        QDir().mkpath(folder);
        // chosen_folder is read when the dialog would open, not here, so a test sets it just
        // before it calls choose_folder().
        DataloggerSetup::folder_chooser() = [this](QObject *) -> QCoro::Task<std::optional<QString>> {
            co_return chosen_folder;
        };
    }
    void TearDown() override
    {
        // Recording stops before anything is taken down. The card goes before the loggers because
        // it holds a plain pointer to one of them, and the folder chooser is put back because the
        // replacement captures this fixture.
        DataLogging::set_logging_now(false);
        card.reset();
        DataLogging::delete_all();
        DataloggerSetup::folder_chooser() = DataloggerSetup::default_folder_chooser();
        ArmLinkTest::TearDown();
    }
    // Showing the card would load its values only after load_delay (200 ms); calling load_values()
    // directly lets a test check them at once.
    void show_loaded()
    {
        card->set_shown(true);
        card->load_values();
    }
    // The index is not checked, so i must lie in 0 to SLOT_COUNT - 1, that is 0 to 9.
    DLSetupPacketSpinner &slot(int i) { return *card->packet_slots()[i]; }

    TempHome home;
    DataLogging *logger = nullptr;
    std::unique_ptr<DataloggerSetup> card;
    QString folder;
    std::optional<QString> chosen_folder;
};

} // namespace

TEST_F(DataloggerSetupTest, FileNameAndFrequencyAreCorrectedWhereTheyAreTyped)
{
    show_loaded();
    // The spaces become underscores and the # is dropped, while the extension stays. The card and
    // the logger must both hold the corrected name, not the typed one.
    card->set_file_name(QStringLiteral("my log #1.csv"));
    EXPECT_EQ(card->file_name(), QStringLiteral("my_log_1.csv"));
    EXPECT_EQ(logger->file_name, QStringLiteral("my_log_1.csv"));
    // The rows run in order on one logger, and the last three depend on that: 9 is limited to 5,
    // -3 is stored as 3, 2 is stored as it is, and then letters, an empty text and a number too
    // big for an int leave that 2 in place.
    const struct {
        const char *typed;
        int stored;
    } frequencies[] = {{"9", 5}, {"-3", 3}, {"2", 2}, {"abc", 2}, {"", 2}, {"99999999999999999999", 2}};
    for (const auto &f : frequencies) {
        card->set_frequency(QString::fromLatin1(f.typed));
        EXPECT_EQ(logger->log_frequency, f.stored) << f.typed;
        EXPECT_EQ(card->frequency(), QString::number(f.stored)) << f.typed;
    }
}

TEST_F(DataloggerSetupTest, SlotsShowTheLoggersPacketsAndKeepOnePacketToOneSlot)
{
    // The id 4000 belongs to no known packet, so the three entries fill just two slots: POSITION
    // goes to slot 0 and CURRENT moves up to slot 1.
    logger->packet_ids = {{POSITION, true}, {4000, true}, {CURRENT, false}};
    show_loaded();
    EXPECT_EQ(slot(0).packet(), QStringLiteral("POSITION"));
    EXPECT_TRUE(slot(0).enabled());
    EXPECT_EQ(slot(1).packet(), QStringLiteral("CURRENT")) << "an unknown id takes no slot";
    EXPECT_FALSE(slot(1).enabled());
    EXPECT_EQ(slot(2).packet(), QStringLiteral("NONE"));

    // A packet chosen in a slot whose switch is off joins the selection, not enabled.
    slot(2).choose(QStringLiteral("VELOCITY"));
    EXPECT_EQ(logger->packet_ids.back(), (std::pair<int, bool>{VELOCITY, false}));
    // A "NONE" slot's switch flips back off.
    slot(3).set_switch(true);
    EXPECT_FALSE(slot(3).enabled());

    // A packet another slot holds is refused: the slot keeps its choice and the logger its entry.
    slot(2).choose(QStringLiteral("POSITION"));
    EXPECT_EQ(slot(2).packet(), QStringLiteral("VELOCITY"));
    // The refusal is told in the passing note; its wording is left open here.
    EXPECT_FALSE(card->note()->text().isEmpty());
    slot(1).choose(QStringLiteral("VELOCITY"));
    EXPECT_EQ(slot(1).packet(), QStringLiteral("CURRENT"));
    EXPECT_TRUE(logger->wants(POSITION) || !logger->log_all_packets);
    // The pair is compared whole, so the refused choices must have left POSITION both selected and
    // switched on.
    EXPECT_NE(std::find(logger->packet_ids.begin(), logger->packet_ids.end(), std::pair<int, bool>{POSITION, true}),
              logger->packet_ids.end());

    // Another packet replaces the slot's old one; the switch turns it on and off.
    slot(1).choose(QStringLiteral("MODE"));
    // Slot 1 was off while it held CURRENT, so MODE needs this switch before its entry can read
    // true.
    slot(1).set_switch(true);
    EXPECT_EQ(std::count_if(logger->packet_ids.begin(), logger->packet_ids.end(), [](auto &p) { return p.first == CURRENT; }), 0);
    EXPECT_NE(std::find(logger->packet_ids.begin(), logger->packet_ids.end(), std::pair<int, bool>{int(PacketID::MODE), true}),
              logger->packet_ids.end());
    // Going back to NONE does two things: the slot's switch goes off and the packet's entry leaves
    // the logger's selection.
    slot(1).choose(QStringLiteral("NONE"));
    EXPECT_FALSE(slot(1).enabled());
    EXPECT_EQ(std::count_if(logger->packet_ids.begin(), logger->packet_ids.end(),
                            [](auto &p) { return p.first == int(PacketID::MODE); }),
              0);
}

TEST_F(DataloggerSetupTest, SwitchingOnSaysWhatIsMissingAndLoggerFailuresShowInTheErrorLine)
{
    show_loaded();
    // With neither a product nor a mode the logger has nothing to record, and the refusal must
    // leave enable_logger false.
    logger->remove_all_products();
    logger->mode.clear();
    card->toggle_logger(true);
    EXPECT_FALSE(logger->enable_logger);
    EXPECT_EQ(card->error_text(), QStringLiteral("Error: No products selected"));

    make("ProductVelto5");
    card->choose_product(QStringLiteral("All Arms"));
    // A product is chosen by now, so the missing folder is the reason left to report.
    logger->folder_path.clear();
    card->toggle_logger(true);
    EXPECT_FALSE(logger->enable_logger);
    EXPECT_EQ(card->error_text(), QStringLiteral("Error: No folder chosen"));
    // A chosen folder answers that error (it stayed on the card before).
    chosen_folder = folder;
    card->choose_folder();
    // choose_folder() starts a coroutine and returns, so the result is awaited through the event
    // loop instead of being read straight away.
    ASSERT_TRUE(run_until([&] { return !logger->folder_path.isEmpty(); }));
    EXPECT_TRUE(card->error_text().isEmpty());

    // The failure is sent by hand through the loggers' shared callbacks, with no recording
    // running; the card puts "Error: " before the text.
    DataLogging::failure_callbacks().dispatch(QStringLiteral("the disk is full"));
    EXPECT_EQ(card->error_text(), QStringLiteral("Error: the disk is full"));
}

TEST_F(DataloggerSetupTest, TheToolsItemOpensTheCardOfTheFirstLogger)
{
    auto services = std::make_shared<MainScreenServices>(station_services());
    ToolsTabPanel tools(services);
    MenuItem *item = tools.item(QStringLiteral("datalogger"));
    ASSERT_TRUE(item);
    tools.set_on_screen(true);
    item->set_down(true);
    // The card is looked up only after the item is down, and it is still used after the item is up
    // again: closing hides it and does not destroy it.
    auto *opened = qobject_cast<DataloggerSetup *>(item->target_widget());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->logger(), DataLogging::instances().front());
    EXPECT_TRUE(opened->shown());
    item->set_down(false);
    EXPECT_FALSE(opened->shown());
}

// The station's way: the arm keeps the connection it was made on (the first one), a UDP link
// through the connection server to a board answering its polls. Set up on the card, recorded
// with the record switch, the rows are read back from the file; the card and the button say
// "Logging" only once rows are on the disk.
TEST_F(DataloggerSetupTest, AUdpArmOnItsFirstConnectionIsRecordedThroughTheServerIntoTheChosenFile)
{
    UdpDevice device;
    fallback->set_half_duplex(false);
    fallback->set_type(CommType::UDP);
    // The device's own port on the loopback address is used, so the packets go through a real UDP
    // socket without leaving the machine.
    fallback->config_connection(ConnectionConfig{QString::number(device.port()), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(run_until([&] { return fallback->connected(); }, LINK_TIMEOUT));
    ProductArm *arm = nullptr;
    ASSERT_NO_THROW(arm = &make<ProductArm>("ProductVelto5", nullptr));
    ASSERT_TRUE(arm);
    ASSERT_EQ(arm->connection(), fallback.get()) << "the arm is born on the first connection";
    arm->set_connection(fallback.get());
    const QString arm_name = arm->product_name();

    show_loaded();
    card->choose_product(arm_name);
    chosen_folder = folder;
    card->choose_folder();
    ASSERT_TRUE(run_until([&] { return !logger->folder_path.isEmpty(); }));
    card->set_file_name(QStringLiteral("udp run"));
    card->set_log_all(true);
    card->toggle_logger(true);
    ASSERT_TRUE(logger->enable_logger) << card->error_text().toStdString();
    // The logger's switch alone gives Ready. Writing is expected only after the record switch
    // below is on as well.
    EXPECT_EQ(logger->status().state, DataLogging::State::Ready);

    DataLogging::set_logging_now(true);
    ASSERT_TRUE(run_until([&] { return logger->status().state == DataLogging::State::Writing; }, LINK_TIMEOUT))
        << logger->status().detail.toStdString();
    // The mirror is run by hand, so the texts checked next do not depend on when the refresh timer
    // fires.
    card->refresh();
    EXPECT_TRUE(card->status_text().startsWith(QStringLiteral("Logging into "))) << card->status_text().toStdString();
    EXPECT_FALSE(card->status_fault());
    EXPECT_EQ(DataLogging::overall_status().badge, QStringLiteral("Logging"));

    // The path is optional; it may be dereferenced here because the wait above has already seen
    // the Writing state.
    const auto path = *logger->file_path();
    EXPECT_TRUE(QString::fromStdString(path.filename().string()).startsWith(QStringLiteral("udp_run_")));
    // Rows of the arm's boards with the positions the board answered.
    const auto position_rows = [&] {
        // Rows still held by the logger are pushed to the file first, so that the count covers
        // what was recorded up to now.
        logger->write_now();
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> lines = file.readAll().split('\n');
        // A wrong header gives -1 instead of 0, so a failed wait prints a number that tells a bad
        // file from one with no matching rows yet. Neither value can satisfy the check for three
        // rows.
        if (lines.value(0) != QByteArray(DataLogging::CSV_HEADER))
            return -1;
        int rows = 0;
        for (const QByteArray &line : lines)
            rows += line.contains("," + arm_name.toUtf8() + ",") && line.contains(",POSITION,3,1.5") ? 1 : 0;
        return rows;
    };
    EXPECT_TRUE(run_until([&] { return position_rows() >= 3; }, LINK_TIMEOUT)) << position_rows();
    // Both switches go off and the closing files are waited for before the last count, which shows
    // that the rows are still there once the file is closed.
    DataLogging::set_logging_now(false);
    card->toggle_logger(false);
    DataLogging::wait_for_closing_files();
    EXPECT_GE(position_rows(), 3);
}

TEST_F(DataloggerSetupTest, ASimulatedArmChosenOnTheCardIsRecordedIntoTheChosenFile)
{
    ProductArm &arm = make("ProductVelto5");
    // The task's result is optional; a missing one counts as false and ends the test here, before
    // a recording could wait in vain for data.
    ASSERT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
    const QString arm_name = arm.product_name();
    show_loaded();
    EXPECT_TRUE(card->product_choices().contains(arm_name));
    card->choose_product(arm_name);
    chosen_folder = folder;
    card->choose_folder();
    ASSERT_TRUE(run_until([&] { return !logger->folder_path.isEmpty(); }));
    // The folder is shown with a slash at its end, although the dialog answered without one.
    EXPECT_EQ(card->folder_text(), folder + u'/');
    card->set_file_name(QStringLiteral("bench run.csv"));
    card->set_log_all(false);
    // Emptying the ten slots removes whatever selection the card loaded, so that POSITION is the
    // only packet chosen below.
    slot(0).choose(QStringLiteral("NONE"));
    for (int i = 0; i < DataloggerSetup::SLOT_COUNT; ++i)
        slot(i).choose(QStringLiteral("NONE"));
    // A slot on NONE does not keep its switch on, so POSITION joins switched off and the second
    // set_switch() after it is the one that counts.
    slot(0).set_switch(true);
    slot(0).choose(QStringLiteral("POSITION"));
    slot(0).set_switch(true);

    card->toggle_logger(true);
    ASSERT_TRUE(logger->enable_logger) << card->error_text().toStdString();
    EXPECT_TRUE(card->error_text().isEmpty());
    DataLogging::set_logging_now(true);
    // The file's path is not there as soon as recording is switched on, so it is waited for before
    // it is read.
    ASSERT_TRUE(run_until([&] { return logger->file_path().has_value(); }, std::chrono::seconds(10)));
    const auto path = *logger->file_path();
    EXPECT_TRUE(QString::fromStdString(path.filename().string()).startsWith(QStringLiteral("bench_run_")));
    const auto rows_with_position = [&] {
        logger->write_now();
        QFile file(QString::fromStdString(path.string()));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        int rows = 0;
        // A line counts when it holds the arm's name. The header does not, so it adds nothing to
        // the three rows awaited.
        for (const QByteArray &line : file.readAll().split('\n'))
            rows += line.contains(arm_name.toUtf8()) ? 1 : 0;
        return rows;
    };
    EXPECT_TRUE(run_until([&] { return rows_with_position() >= 3; }, std::chrono::seconds(20)));

    // Choosing another product while logging switches the logger off.
    card->choose_product(QStringLiteral("All"));
    EXPECT_FALSE(logger->enable_logger);
    // logger_enabled() is read after a refresh, so that the card has mirrored the logger's new
    // state.
    card->refresh();
    EXPECT_FALSE(card->logger_enabled());
}
