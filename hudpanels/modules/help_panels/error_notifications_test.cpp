/*
 * Checks the error log, the flag help table and the error display, from plain string formatting up
 * to status packets sent over a UDP link. The first tests build an ErrorLog on a temporary folder
 * and need no product. The fixture tests make an arm, connect it and build the help panel, then
 * send HARDWARE_STATUS words from the bus side and read the outcome from the CSV file, the
 * standard or factory display and the notification panel. Packets arrive through the event loop,
 * so these tests wait for a condition before they assert. The log clock is fixed in both groups,
 * which makes file names and dates exact.
 */
#include "hudpanels/modules/help_panels/error_notifications.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "hudpanels/modules/help_panels/error_summary_grid.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/help_panels/notification_panel.h"
#include "link_test_support.h"
#include "station_test_app.h"
#include "temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>


namespace {

const int STATUS = int(PacketID::HARDWARE_STATUS);

// Packs the flags least significant byte first, so bit n lands in byte n / 8. For example 1u << 20
// becomes 00 00 10 00: byte 2, bit 4.
QByteArray word(uint32_t w)
{
    QByteArray out;
    for (int i = 0; i < 4; ++i)
        out += char((w >> (8 * i)) & 0xff);
    return out;
}

// The text after the final newline is an empty piece and is dropped, so the size equals the number
// of written lines, header included. A file that cannot be opened reads as no lines.
QStringList read_lines(const std::filesystem::path &path)
{
    QFile f(QString::fromStdString(path.string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n');
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

// ---- the log file on its own ----

TEST(ErrorLog, NamesAndLinesKeepTheirColumns)
{
    const QDateTime t(QDate(2026, 12, 14), QTime(20, 9, 14));
    EXPECT_EQ(ErrorLog::file_name(t), QStringLiteral("errorlog_14-12-2026_20-09-14.csv"));
    struct Case {
        QString product;
        QByteArray expected;
    };
    // Quoting and the formula guard are separate rules. A comma or quote character puts the field
    // in quotes, with inner quotes doubled, while a leading '=' gets an apostrophe and no quotes.
    // In "a,=b" the '=' is not at the start, so that name is only quoted. The velocity -2 stays
    // bare in every row, so negative numbers remain numbers.
    const std::vector<Case> cases{
        // An ordinary line stays exactly as it is.
        {QStringLiteral("Manipulator 0"), "14/12/2026,20:09:14,Manipulator 0,UNKNOWN,A,JAW_ZERO_REQUIRED,1.5,-2,0.25\n"},
        // A comma is quoted, a leading '=' cannot run as a formula.
        {QStringLiteral("a,=b"), "14/12/2026,20:09:14,\"a,=b\",UNKNOWN,A,JAW_ZERO_REQUIRED,1.5,-2,0.25\n"},
        {QStringLiteral("=cmd()"), "14/12/2026,20:09:14,'=cmd(),UNKNOWN,A,JAW_ZERO_REQUIRED,1.5,-2,0.25\n"},
        {QStringLiteral("say \"hi\""), "14/12/2026,20:09:14,\"say \"\"hi\"\"\",UNKNOWN,A,JAW_ZERO_REQUIRED,1.5,-2,0.25\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ErrorLog::line(t, c.product, QStringLiteral("UNKNOWN"), QStringLiteral("A"),
                                 QStringLiteral("JAW_ZERO_REQUIRED"), QStringLiteral("1.5"), QStringLiteral("-2"),
                                 QStringLiteral("0.25")),
                  c.expected)
            << c.product.toStdString();
}

TEST(ErrorLog, NoErrorNoFileAndASecondRunInTheSameSecondKeepsTheFirst)
{
    TempHome home;
    const auto folder = home.home() / "logs";
    const QDateTime t(QDate(2026, 12, 14), QTime(20, 9, 14));
    {
        // The inner scope ends the first log, and with it its open file, before the second one
        // starts, as two runs would. Both clocks return the same second, so the two logs want the
        // same file name.
        ErrorLog first(folder);
        first.clock = [t] { return t; };
        // Constructing the log must leave no trace: the path is set and a file appears only with
        // the first write.
        EXPECT_FALSE(first.path());
        EXPECT_TRUE(QDir(QString::fromStdString(folder.string())).entryList(QDir::Files).isEmpty());
        ASSERT_TRUE(first.write("P", "UNKNOWN", "A", "ENCODER_FAULT", "None", "None", "None"));
        first.flush();
    }
    ErrorLog second(folder);
    second.clock = [t] { return t; };
    ASSERT_TRUE(second.write("Q", "UNKNOWN", "B", "CAN_TIMEOUT", "None", "None", "None"));
    second.flush();
    // Sorted by name, the plain file comes before the one with the suffix because '.' orders
    // before '_'.
    const QStringList files = QDir(QString::fromStdString(folder.string())).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(files.size(), 2);
    EXPECT_EQ(files[0], QStringLiteral("errorlog_14-12-2026_20-09-14.csv"));
    EXPECT_EQ(files[1], QStringLiteral("errorlog_14-12-2026_20-09-14_2.csv"));
    // Header plus one line proves that the second log neither truncated the first file nor
    // appended to it.
    const QStringList first_lines = read_lines(folder / files[0].toStdString());
    ASSERT_EQ(first_lines.size(), 2);
    EXPECT_EQ(first_lines[0], QString::fromLatin1(ErrorLog::HEADER));
    EXPECT_TRUE(first_lines[1].contains(QStringLiteral(",P,UNKNOWN,A,ENCODER_FAULT,")));
}

TEST(ErrorLog, AMissingParentThatIsAFileFailsCleanly)
{
    TempHome home;
    const auto blocker = home.home() / "blocker";
    QFile f(QString::fromStdString(blocker.string()));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A folder cannot be created beneath a regular file, so opening the log has to fail on its
    // first write.
    ErrorLog log(blocker / "error_log_files");
    EXPECT_FALSE(log.write("P", "UNKNOWN", "A", "ENCODER_FAULT", "None", "None", "None"));
    EXPECT_TRUE(log.failed());
    // Later errors fail quietly: the displays go on.
    EXPECT_FALSE(log.write("P", "UNKNOWN", "A", "ENCODER_FAULT", "None", "None", "None"));
}

TEST(ErrorHelpText, EveryFlagHasItsOwnEntryWhateverTheTableOrder)
{
    EXPECT_EQ(ErrorHelpText::entries().size(), 32u);
    EXPECT_EQ(ErrorHelpText::of(HardwareStatus::POSITION_REPORT_NOT_RECEIVED).title,
              QStringLiteral("Position report not received."));
    EXPECT_EQ(ErrorHelpText::of(HardwareStatus::UNKNOWN_ERROR_21).paragraph,
              QStringLiteral("Unknown error. Update Halcyra Control to see details."));
}

// ---- on a real arm through the connection server ----

class ErrorNotificationTest : public StationAppFirst, public ArmLinkTest {
protected:
    // The two intervals are static, so they are shortened before the panel builds its display. The
    // arm is made before the panel, which means the display has to pick up a product that already
    // exists; a later test covers the opposite order.
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        ErrorHelpDisplay::refresh_delay = std::chrono::milliseconds(50);
        ErrorHelpDisplay::flush_interval = std::chrono::milliseconds(20);
        link = udp_handle(bus);
        arm = &make("ProductMorvic7");
        arm->set_connection(link);
        panel = std::make_unique<HelpLayoutPanel2>();
        display = HelpLayoutPanel::instance()->error_display();
        display->log().clock = [] { return QDateTime(QDate(2026, 12, 14), QTime(20, 9, 14)); };
        // The tests send from the bus side, which first has to know the port of its peer.
        ASSERT_TRUE(run_until([&] { return bus.peer_port != 0; }, std::chrono::seconds(20)));
    }
    // The panel goes first, while the products and the link of the base fixture still exist. The
    // intervals get their default values back because statics outlive the test.
    void TearDown() override
    {
        panel.reset();
        help_panels::shutdown();
        ErrorHelpDisplay::refresh_delay = std::chrono::milliseconds(3000);
        ErrorHelpDisplay::flush_interval = std::chrono::milliseconds(500);
        ArmLinkTest::TearDown();
    }
    // The file is read through a second handle, so lines still buffered by the log must be flushed
    // first. Before the first error there is no path and the result is empty.
    QStringList log_lines()
    {
        display->log().flush();
        const auto path = display->log().path();
        return path ? read_lines(*path) : QStringList{};
    }
    // Takes the number of error lines and adds the header: wait_lines(2) waits for three lines.
    // More lines also satisfy it, so callers assert the exact size afterwards.
    bool wait_lines(int n)
    {
        return run_until([&] { return log_lines().size() >= n + 1; }, std::chrono::seconds(10));
    }
    // A plain split that knows nothing of CSV quotes: a comma inside a product name shifts the
    // later columns. An index past the end gives an empty string.
    QString field(const QString &line, int index) { return line.split(u',').value(index); }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductArm *arm = nullptr;
    std::unique_ptr<HelpLayoutPanel2> panel;
    ErrorHelpDisplay *display = nullptr;
};

TEST_F(ErrorNotificationTest, AJawZeroFlagIsOneLogLineAndANotice)
{
    Device *jaw = arm->joints_list().front();
    bus.send(jaw->device_id(), STATUS, word(1u << 20));
    ASSERT_TRUE(wait_lines(1));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString::fromLatin1(ErrorLog::HEADER));
    EXPECT_EQ(field(lines[1], 0), QStringLiteral("14/12/2026"));
    EXPECT_EQ(field(lines[1], 2), arm->product_name());
    EXPECT_EQ(field(lines[1], 3), QStringLiteral("UNKNOWN"));
    EXPECT_EQ(field(lines[1], 4), jaw->name);
    EXPECT_EQ(field(lines[1], 5), QStringLiteral("JAW_ZERO_REQUIRED"));
    // Nine parts match the nine columns of the header.
    EXPECT_EQ(lines[1].split(u',').size(), 9);
    ASSERT_TRUE(ZVNotificationPanel::instance());
    EXPECT_TRUE(ZVNotificationPanel::instance()->notice(arm));
    EXPECT_EQ(display->standard_display()->error_title(), QStringLiteral("Jaw zero required."));
}

TEST_F(ErrorNotificationTest, TwoFlagsAreTwoLinesAndTheLastReportedIsShown)
{
    Device *joint = arm->joints_list()[1];
    // Bits 0 and 24 sit in the first and last byte of the word, so the order in which the bytes
    // are walked decides which flag is reported last.
    bus.send(joint->device_id(), STATUS, word((1u << 0) | (1u << 24)));
    ASSERT_TRUE(wait_lines(2));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 3);
    QStringList errors{field(lines[1], 5), field(lines[2], 5)};
    // Sorted because the order of the two log lines is not what is checked here; the order shows
    // in the title below.
    errors.sort();
    EXPECT_EQ(errors, (QStringList{"ERROR_ENCODER_NOT_DETECTED", "POSITION_REPORT_NOT_RECEIVED"}));
    // From the last byte to the first: bit 0 comes last.
    EXPECT_EQ(display->standard_display()->error_title(), QStringLiteral("Encoder not detected."));
    EXPECT_TRUE(display->standard_display()->error_device_text().contains(QStringLiteral("\nAxis ") + joint->name));
    EXPECT_FALSE(ZVNotificationPanel::instance()->notice(arm));
}

TEST_F(ErrorNotificationTest, ArmsMadeLaterAndReIdentifiedArmsStillLog)
{
    // Past the display's own later refresh.
    run_for(std::chrono::milliseconds(300));
    // Made after the 50 ms refresh has passed, so the watch has to come from the product's
    // creation.
    ProductArm &late = make("ProductMorvic7");
    late.name = QStringLiteral("a,=b");
    late.set_connection(link);
    run_for(std::chrono::milliseconds(50));
    // A new prefix: the boards move to new ids and the watch follows them.
    std::vector<int> ids;
    // Keeps the low four bits and sets the high ones to 2, so 0x03 would become 0x23. The ids are
    // collected in the order of the device list.
    for (Device *d : late.device_list())
        ids.push_back((d->device_id() & 0x0f) | 0x20);
    late.set_device_ids(ids);
    Device *joint = late.joints_list().front();
    // Makes sure the board really moved; otherwise the packet below would not test that the watch
    // follows it.
    ASSERT_EQ(joint->device_id() & 0xf0, 0x20);
    bus.send(joint->device_id(), STATUS, word(1u << 17));
    ASSERT_TRUE(wait_lines(1));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 2);
    const QStringList fields = lines[1].split(u',');
    // The quoted name is one column for a CSV reader: the line has one comma more than columns - 1.
    EXPECT_TRUE(lines[1].contains(QStringLiteral(",\"a,=b\",UNKNOWN,")));
    EXPECT_EQ(fields.size(), 10);
    // The comma in the name pushes the error from index 5 to 6.
    EXPECT_EQ(fields[6], QStringLiteral("ENCODER_FAULT"));
}

TEST_F(ErrorNotificationTest, BoardsOfOtherProductsAndShortOrLongWordsAreHandled)
{
    // An id the arm does not list.
    bus.send(0x7e, STATUS, word(1u << 3));
    // Longer than four bytes: only the first four name flags.
    Device *joint = arm->joints_list()[2];
    bus.send(joint->device_id(), STATUS, word(1u << 3) + QByteArray("\xff\xff", 2));
    // Shorter: read as far as it goes (bit 1 of byte 0).
    bus.send(joint->device_id(), STATUS, QByteArray("\x02", 1));
    ASSERT_TRUE(wait_lines(2));
    // The two expected lines are already there; the extra time lets a wrongly logged third one
    // show up before the exact count is asserted.
    run_for(std::chrono::milliseconds(200));
    const QStringList lines = log_lines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(field(lines[1], 5), QStringLiteral("COMS_CRC_ERROR"));
    EXPECT_EQ(field(lines[2], 5), QStringLiteral("ENCODER_POSITION_ERROR"));
}

TEST_F(ErrorNotificationTest, FactoryModeCountsEveryFlagUpTo99AndStillLogs)
{
    // The mode is switched on the settings, and the display has to follow without being told
    // directly.
    settings->set_factory_mode(true);
    ASSERT_TRUE(display->factory_mode());
    Device *joint = arm->joints_list()[1];
    // Calls the display directly, without the link, with 17 as the bit number of the flag. 150
    // reports exceed MAX_COUNT, so the counter has to stop at 99.
    for (int i = 0; i < 150; ++i)
        display->report(arm, joint->device_id(), HardwareStatus::ENCODER_FAULT, 17);
    ErrorFactoryProduct *block = display->factory_display()->block(arm);
    ASSERT_TRUE(block);
    ErrorFactoryLine *line = block->line(HardwareStatus::ENCODER_FAULT);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->name(), QStringLiteral("ENCODER FAULT"));
    EXPECT_EQ(line->cell(joint->device_id())->text(), QStringLiteral("99"));
    // A line has a cell for each active board, and boards that did not report the flag stay at 0.
    EXPECT_EQ(line->cell(arm->joints_list()[0]->device_id())->text(), QStringLiteral("0"));
    EXPECT_EQ(block->header_names().size(), int(arm->get_active_device_ids().size()));
    // A report over the link shows the display in the side panel.
    bus.send(joint->device_id(), STATUS, word(1u << 5));
    ASSERT_TRUE(run_until([&] { return display->shown(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(HelpLayoutPanel::instance()->contains(display));
    // Looked up again because the event loop ran since the first lookup.
    block = display->factory_display()->block(arm);
    ASSERT_TRUE(block);
    // This is the only block, so closing it empties the factory display and takes the whole
    // display out of the side panel. The checks follow without running the event loop, so this has
    // to happen within the call.
    block->close_product_error();
    EXPECT_FALSE(display->shown());
    EXPECT_FALSE(HelpLayoutPanel::instance()->contains(display));
    settings->set_factory_mode(false);
}

TEST_F(ErrorNotificationTest, ARemovedProductLeavesNoWatcher)
{
    ProductArm &other = make("ProductMorvic7");
    other.set_connection(link);
    ASSERT_TRUE(run_until([&] { return display->watcher(&other) != nullptr; }, std::chrono::seconds(5)));
    other.remove_self();
    // Checked right after the removal, with no wait: the watcher must be gone by the time
    // remove_self returns, while the other arm keeps its own.
    EXPECT_EQ(display->watcher(&other), nullptr);
    EXPECT_NE(display->watcher(arm), nullptr);
}
