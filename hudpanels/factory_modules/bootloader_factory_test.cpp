// The factory bootloader console against the simulated boards through the real connection server
// child and the real firmware writer: on a pseudo-terminal (even parity for the bootloader, none
// for a running board) and on UDP 127.0.0.1.
#include "gui_test_app.h"
#include "update_runner_fixture.h"

#include "hudpanels/factory_modules/bootloader_factory.h"
#include "hudpanels/factory_modules/otp_setup.h"

#include "HC_Core/connections/serial_ftdi_connection.h"

#include "udp_bootloader_device.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvapplication.h"

#include <QDateTime>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace {

using Command = HUDBootloaderFactoryGUIPanel::Command;
// The test holds back the board's answer to ERASE and later looks for the same byte in the board's
// command record.
constexpr std::uint8_t ERASE = 0x44, START = 0x7F;

// Fixture for the console tests. It joins the simulated board and connection of UpdateRunnerTest
// to a panel that each test opens for itself. GuiAppFirst stands first in the base list, so it is
// constructed before UpdateRunnerTest and destroyed after it.
class ConsoleTest : public GuiAppFirst, public UpdateRunnerTest {
public:
    // For the cases' lambdas.
    using UpdateRunnerTest::bus;
    using UpdateRunnerTest::settings;

protected:
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        // A fatal assertion or a skip inside the base SetUp only returns from that function, so it
        // has to be asked about here before its objects are used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // Erasing, writing and the OTP actions are refused while factory mode is off, so the tests
        // start with it on, and the refusal case switches it off itself.
        settings->set_factory_mode(true);
        // The first argument is the upper half of the start address: 0x0802 gives an image at
        // 0x08020000, which the hex check reports as 96 bytes.
        image = make_image(0x0802, 7);
        image_path = file(QStringLiteral("image"), image.lines);
    }
    void TearDown() override
    {
        // The panel works on the fixture's connection and settings, so it goes before the base
        // takes those down. Left to the member's destructor, it would outlive them.
        panel.reset();
        UpdateRunnerTest::TearDown();
    }

    // The console on COM3, shown: on the pseudo-terminal at even parity.
    void open_on_pty(bool running_board = false)
    {
        // The board's state is set before the port is plugged in, so the link never meets it in
        // the wrong mode.
        bus.link_board().in_bootloader = !running_board;
        plug(true);
        make_panel();
        // The server has set the bootloader's even parity on the port.
        ASSERT_TRUE(run_until([&] { return com3->connected() && parity_set() == 'E'; }, LINK_TIMEOUT));
        bus.forget_partial_command();
    }
    // Builds the panel without waiting for a link. The UDP test calls it directly, because the
    // wait for even parity in open_on_pty belongs to the serial port.
    void make_panel()
    {
        panel = std::make_unique<HUDBootloaderFactoryGUIPanel>();
        // The connection is chosen while the panel is still hidden, so showing it already finds
        // COM3 to work on.
        panel->choose_connection(QStringLiteral("COM3"));
        panel->set_shown(true);
    }
    // Runs one command to its end and returns just the lines it added. With 4 lines before and 6
    // after, the result is the last two. This relies on the command not clearing the console.
    QStringList run(Command c)
    {
        const qsizetype before = panel->console_lines().size();
        wait_value(finished(panel->command_task(c)));
        return panel->console_lines().mid(before);
    }
    // Searches the whole console from the top, so the earliest match wins, and returns -1 when
    // nothing matches. Callers check for 0 or more, or compare two indexes to prove the order of
    // events.
    int line_index(const QString &part) const
    {
        const QStringList lines = panel->console_lines();
        for (int i = 0; i < lines.size(); ++i)
            if (lines[i].contains(part))
                return i;
        return -1;
    }
    // These build the complete coloured line, closing tag included, for exact comparison. Where
    // the wording of a line can vary, the tests compare only its opening tag.
    static QString green(const QString &s) { return QStringLiteral("[color=00ff00]") + s + QStringLiteral("[/color]"); }
    static QString red(const QString &s) { return QStringLiteral("[color=ff0000]") + s + QStringLiteral("[/color]"); }

    Image image;
    QString image_path;
    std::unique_ptr<HUDBootloaderFactoryGUIPanel> panel;
};

// Takes one board through the full cycle, where each step needs the state left by the one before:
// load, START, erase, write, verify, GO, and back into the bootloader.
TEST_F(ConsoleTest, ABoardIsFlashedVerifiedStartedAndBroughtBackOnThePty)
{
    open_on_pty();
    ASSERT_TRUE(wait_value(panel->load_path(image_path)));
    // The end address is exclusive: 0x08020000 plus 96 bytes, which is 0x60, gives 0x08020060.
    EXPECT_GE(line_index(QStringLiteral("check_hex: start address, end address, size: 0x08020000 0x08020060 96")), 0);
    EXPECT_EQ(panel->go_choice(), QStringLiteral("Sector 5, 0x08020000"));
    EXPECT_EQ(panel->file_text(), QStringLiteral("image.hex"));

    EXPECT_EQ(run(Command::Start), QStringList({"START command", green("START successful with ACK return")}));
    EXPECT_EQ(run(Command::Erase), QStringList({"ERASE SECTORS command", green("Erase sectors successful with ACK return")}));
    // The 96 bytes lie wholly in sector 5, so exactly one erase naming that one sector must have
    // reached the board.
    EXPECT_EQ(bus.link_board().erasures, QList<QList<int>>{{5}});

    // While the writer owns the port the station counts as updating: closing asks first.
    QList<bool> running;
    QObject::connect(&ZVApplication::instance(), &ZVApplication::bootloader_is_running_changed, panel.get(),
                     [&] { running << ZVApplication::instance().bootloader_is_running(); });
    const QStringList wrote = run(Command::WriteFirmware);
    ASSERT_FALSE(wrote.isEmpty());
    EXPECT_EQ(wrote.first(), QStringLiteral("WRITE FIRMWARE command"));
    EXPECT_TRUE(wrote.last().startsWith(QStringLiteral("[color=00ff00]"))) << wrote.join('\n').toStdString();
    // Compared before Verify runs, because a verify also marks the bootloader as running and would
    // add to the list.
    EXPECT_EQ(running, QList<bool>({true, false}));
    // Reads the simulated board's memory directly, so the result does not rest on the console's
    // own report or on its Verify command.
    EXPECT_EQ(bus.link_board().read(image.start, int(image.bytes.size())), image.bytes);
    // The writer process owned the port during the write, so the connection has to be up again
    // before Verify can use it.
    ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));

    EXPECT_EQ(run(Command::Verify).last(), green("Verify firmware successful with ACK return"));
    EXPECT_EQ(run(Command::Go), QStringList({"GO command", green("GO successful with ACK return")}));
    EXPECT_FALSE(bus.link_board().in_bootloader);
    // GO must start the board at the loaded image's first address, which is the sector choice the
    // load selected.
    EXPECT_EQ(bus.link_board().started_at, image.start);

    // The running board goes back into its bootloader on the BOOTLOADER packet, sent without
    // parity; START then finds it at even parity.
    EXPECT_EQ(run(Command::Bootloader).last(), green("Sent BOOTLOADER init, press START to test if it worked."));
    EXPECT_TRUE(bus.link_board().in_bootloader);
    EXPECT_EQ(bus.link_board().restarts_into_bootloader, 1);
    // The packet needed the port without parity, so this checks that the console has put even
    // parity back for the START that follows.
    EXPECT_EQ(com3->parity, QStringLiteral("E"));
    EXPECT_EQ(run(Command::Start).last(), green("START successful with ACK return"));
    EXPECT_FALSE(panel->busy());
}

// GET VERSION runs during a long action, after that action's exchange and never inside it; any
// other action is refused while one runs.
TEST_F(ConsoleTest, GetVersionRunsDuringALongActionButNotInsideItsExchange)
{
    open_on_pty();
    ASSERT_TRUE(wait_value(panel->load_path(image_path)));
    bus.link_board().late_ack_command = ERASE;
    // The delay keeps the erase exchange open long enough for the two other commands to be issued
    // while it is still waiting.
    bus.link_board().late_ack_delay = std::chrono::milliseconds(700);
    // The task runs up to its first suspension as soon as it is called, so the busy flag is
    // already taken on the next line, before the event loop has turned.
    auto erase = capture_outcome(finished(panel->command_task(Command::Erase)));
    EXPECT_TRUE(panel->busy());
    wait_value(finished(panel->command_task(Command::Start)));
    EXPECT_EQ(panel->console_lines().last(), red(QStringLiteral("Another bootloader process is running, please wait and try again.")));
    // Started while the erase is still waiting. It does not take the busy flag, but has to wait
    // for the wire's exchange lock.
    auto version = capture_outcome(finished(panel->command_task(Command::GetVersion)));
    QCoro::waitFor(std::move(erase));
    QCoro::waitFor(std::move(version));
    const int asked = line_index(QStringLiteral("GET VERSION command"));
    const int erased = line_index(QStringLiteral("Erase sectors successful with ACK return"));
    const int answered = line_index(QStringLiteral("0x31"));
    ASSERT_GE(asked, 0);
    // The heading appears before the erase ends, which shows the query was accepted at once. The
    // answer comes after the erase result, which shows it waited for the exchange.
    EXPECT_LT(asked, erased);
    EXPECT_LT(erased, answered);
    // The board saw the erase whole before the version query.
    const auto &commands = bus.link_board().commands;
    // Only the last two entries count, as earlier steps may have put commands of their own on the
    // record.
    EXPECT_EQ(commands.mid(commands.size() - 2), QList<std::uint8_t>({ERASE, 0x01}));
    EXPECT_FALSE(panel->busy());
}

// Each row sets up one fault or refusal, runs one command and compares the last console line. The
// second half loads a damaged image and checks that the console ends up with none.
TEST_F(ConsoleTest, FailuresAndRefusalsSayWhy)
{
    open_on_pty();
    // The order of rows is free, because the loop resets the changed states after each one. No
    // image is loaded before the loop, which is what the ERASE row depends on.
    const struct {
        const char *name;
        std::function<void(ConsoleTest &)> prepare;
        Command command;
        QString last;
    } cases[] = {
        {"a silent board, START shows the words", [](ConsoleTest &t) { t.bus.link_board().silent = true; }, Command::Start,
         QStringLiteral("Failed to get ACK Response")},
        {"a refusal in red", [](ConsoleTest &t) { t.bus.link_board().nack_command = 0x82; }, Command::ReadoutProtect,
         red(QStringLiteral("Received NACK Response"))},
        {"no image", [](ConsoleTest &) {}, Command::Erase, QStringLiteral("Skipping step. Firmware was not loaded on start")},
        {"factory mode off", [](ConsoleTest &t) { t.settings->set_factory_mode(false); }, Command::WriteDeviceId,
         red(QStringLiteral("Factory mode is off: WRITE Device ID command refused."))},
        {"a reply missing its first byte", [](ConsoleTest &t) { t.bus.link_board().drop_reply_bytes = 1; }, Command::GetVersion,
         QStringLiteral("Received unexpected response 0x31")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(*this);
        const QStringList lines = run(c.command);
        // Stops here on an empty result, since last() must not be called on an empty list.
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), c.last);
        EXPECT_FALSE(panel->busy());
        // Undoes whatever the row's prepare step may have set, so that a fault cannot leak into
        // the next row.
        bus.link_board().silent = false;
        bus.link_board().nack_command.reset();
        bus.link_board().drop_reply_bytes = 0;
        settings->set_factory_mode(true);
        bus.forget_partial_command();
    }
    EXPECT_TRUE(bus.link_board().erasures.isEmpty());
    // The device id byte still reads 0xFF, the blank value, so the refused write changed nothing
    // on the board.
    EXPECT_EQ(bus.link_board().read(DEVICE_ID_ADDRESS, 1), QByteArray(1, '\xFF'));

    // A broken image is refused in red and nothing of it is kept.
    HexImage broken = image.lines;
    // ZZ are not hexadecimal digits, so this record cannot be parsed. The change is made on a
    // copy, and the fixture's own image stays whole.
    broken[1] = ":10000000ZZ\r\n";
    EXPECT_FALSE(wait_value(panel->load_path(file(QStringLiteral("broken"), broken))));
    EXPECT_TRUE(panel->console_lines().last().startsWith(QStringLiteral("[color=ff0000]")));
    EXPECT_TRUE(panel->image().isEmpty());
    // With the image dropped, the write stops at the same message as if no file had ever been
    // chosen.
    EXPECT_EQ(run(Command::WriteFirmware).last(), QStringLiteral("Skipping step. Firmware was not loaded on start"));
}

TEST_F(ConsoleTest, OnUdpTheImageIsWrittenVerifiedAndStarted)
{
    // Puts the fixture's simulated board behind a UDP port, so the checks below still read the
    // result from bus.link_board().
    UdpBootloaderDevice udp(bus);
    com3->set_type(CommType::UDP);
    // The port comes first in the configuration and the address second, the reverse of the order
    // in the console line checked below.
    com3->config_connection(ConnectionConfig{QString::number(udp.port()), QStringLiteral("127.0.0.1")});
    ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    make_panel();
    EXPECT_GE(line_index(QStringLiteral("Set UDP connection: 127.0.0.1 %1").arg(udp.port())), 0);
    panel->set_parity(QStringLiteral("NONE"));
    // Parity has no meaning on UDP, so the choice is answered with a message, and the commands
    // that follow still work.
    EXPECT_EQ(panel->console_lines().last(), QStringLiteral("Parity not applicable for UDP connection"));
    ASSERT_TRUE(wait_value(panel->load_path(image_path)));
    EXPECT_EQ(run(Command::Start).last(), green("START successful with ACK return"));
    EXPECT_EQ(run(Command::Erase).last(), green("Erase sectors successful with ACK return"));
    EXPECT_TRUE(run(Command::WriteFirmware).last().startsWith(QStringLiteral("[color=00ff00]")));
    EXPECT_EQ(bus.link_board().read(image.start, int(image.bytes.size())), image.bytes);
    ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    EXPECT_EQ(run(Command::Verify).last(), green("Verify firmware successful with ACK return"));
    EXPECT_EQ(run(Command::Go).last(), green("GO successful with ACK return"));
    EXPECT_EQ(bus.link_board().started_at, image.start);
}

// Draws the real layout with this panel as its controller, then hides the panel and checks the
// state in which the link is left.
TEST_F(ConsoleTest, HiddenItLeavesTheLinkPlainSerialAndCanBeDrawn)
{
    open_on_pty();
    ASSERT_TRUE(wait_value(panel->load_path(image_path)));
    run(Command::Start);
    panel->clear();
    // Clearing does not leave an empty console: four lines stand in it afterwards.
    EXPECT_EQ(panel->console_lines().size(), 4);

    // Created before the engine, so that warnings raised while the layout loads are recorded too.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.resize(1280, 800);
    window.setColor(QColor(30, 40, 60));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT))
                                                                  .absoluteFilePath(QString::fromLatin1(HUDBootloaderFactoryGUIPanel::LAYOUT))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is passed as an initial property so that it is set before the layout's
    // bindings are first evaluated. Set afterwards, they would first run without it and could
    // raise warnings.
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(panel.get())}})));
    ASSERT_TRUE(item);
    // This sets only the visual parent. The unique_ptr still owns the item.
    item->setParentItem(window.contentItem());
    item->setPosition(QPointF(190, 90));
    run_for(std::chrono::milliseconds(400));
    // The picture is saved for a person to look at. The test only requires that saving works and
    // that no warnings came up.
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("bootloader_console_after_hex_check.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    // The item's bindings refer to the panel, so the item is destroyed before the panel changes
    // state.
    item.reset();

    panel->set_shown(false);
    EXPECT_EQ(com3->type(), CommType::SERIAL);
    // The type is right as soon as the panel is hidden, but the port reopens without parity only
    // later, so that part is waited for.
    EXPECT_TRUE(run_until([&] { return com3->connected() && com3->parity == QStringLiteral("N"); }, LINK_TIMEOUT));
    EXPECT_EQ(com3->baudrate, 115200);
}

// The console's OTP actions on the board at the far end of the pseudo-terminal: each field goes to
// its offset of the chosen block, reads back as written, and the lock closes the block for good.
TEST_F(ConsoleTest, OtpFieldsAreWrittenReadAndTheBlockLocked)
{
    using A = HUDBootloaderFactoryGUIPanel::OtpAction;
    open_on_pty();
    const auto otp = [&](A a) {
        const qsizetype before = panel->console_lines().size();
        wait_value(finished(panel->otp_task(a)));
        return panel->console_lines().mid(before);
    };
    // The lock bytes follow the blocks from index 0x200. Clearing the first one marks block 0 as
    // locked, so the search must answer 1.
    bus.link_board().otp[0x200 + 0] = 0x00;
    otp(A::FirstUnlocked);
    EXPECT_EQ(panel->unlocked_block_text(), QStringLiteral("GET UNLOCKED OPT BLOCK: 1"));
    // Finding the first unlocked block does not choose it. A write is refused until a block has
    // been set explicitly.
    EXPECT_EQ(otp(A::WriteName).last(), red(QStringLiteral("You need to set block value")));
    panel->set_otp_choice(QStringLiteral("OTP1"));
    panel->set_board_name(QStringLiteral("VU2703"));
    EXPECT_EQ(otp(A::WriteName).last(), green(QStringLiteral("Write board name VU2703 successful")));
    panel->set_elec_rev(2, 0, 7);
    EXPECT_EQ(otp(A::WriteRevision).last(), green(QStringLiteral("Write elec_rev 2.0.7 successful")));
    otp(A::WriteTime);
    otp(A::Revision);
    EXPECT_EQ(panel->elec_rev_text(), QStringLiteral("GET ELECTRICAL REVISION: 2.0.7"));
    otp(A::Time);
    const QByteArray block = bus.link_board().otp_block(1);
    // The timestamp is stored in bytes 12 to 15 with the most significant byte first.
    const quint32 t = quint32(std::uint8_t(block[12])) << 24 | quint32(std::uint8_t(block[13])) << 16 |
                      quint32(std::uint8_t(block[14])) << 8 | std::uint8_t(block[15]);
    EXPECT_EQ(panel->timestamp_text(), QStringLiteral("GET OTP TIMESTAMP: %1").arg(t));
    EXPECT_NEAR(double(t), double(QDateTime::currentSecsSinceEpoch()), 60.0);
    // The six letters are padded with zeros to eight bytes, then come 2, 0 and 7. The length is
    // given explicitly because the literal contains zero bytes, which would otherwise end it.
    EXPECT_EQ(block.left(11), QByteArray("VU2703\0\0\x02\x00\x07", 11));
    // A second write over the name is refused: the bytes are no longer blank.
    panel->set_board_name(QStringLiteral("RU2708"));
    EXPECT_TRUE(otp(A::WriteName).last().contains(QStringLiteral("is not empty")));
    EXPECT_EQ(bus.link_board().otp_block(1).left(6), QByteArray("VU2703"));
    EXPECT_EQ(otp(A::Lock).last(), green(QStringLiteral("locked otp block 1 successfully")));
    EXPECT_EQ(bus.link_board().otp_lock(1), 0x00);
    // The time bytes are already written as well, but the lock byte is examined first, so the
    // refusal speaks of the lock.
    EXPECT_TRUE(otp(A::WriteTime).last().contains(QStringLiteral("is locked")));
    otp(A::FirstUnlocked);
    EXPECT_EQ(panel->unlocked_block_text(), QStringLiteral("GET UNLOCKED OPT BLOCK: 2"));
    EXPECT_FALSE(panel->busy());
}

// The identity panel through the real server on a serial port that is no FTDI adapter: the fast
// connection keeps it a plain serial port, the record is written and locked, and hiding the panel
// opens again the link it closed.
TEST_F(ConsoleTest, TheIdentityPanelWorksOnAPlainSerialPort)
{
    OtpSetup::factory_mode_check = [] { return true; };
    // A fixed time makes the whole record predictable: it must appear below as the bytes 65 4F 1A
    // 80.
    OtpSetup::now_seconds = [] { return qint64(0x654F1A80); };
    // The lister and the two hooks above are shared by the whole process, so they are put back at
    // the end of the test.
    const SerialPortLister saved = station_port_lister();
    station_port_lister() = [this] { return QList<SerialPortEntry>{{pty.port_name(), pty.port_name(), "A1B2", "Linux"}}; };
    plug(false);
    OtpSetupPanel identity;
    identity.choose_connection(QStringLiteral("COM3"));
    identity.set_shown(true);
    ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    run_for(std::chrono::milliseconds(300)); // the delayed fast connection has run
    // The delayed step may have closed and reopened the link, so being connected before it proves
    // nothing for what follows.
    ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    EXPECT_EQ(com3->type(), CommType::SERIAL);
    bus.forget_partial_command();
    OtpSetup &setup = *identity.setup();
    ASSERT_TRUE(wait_value(setup.check_opt_blocks_task())) << setup.console()->text().toStdString();
    setup.set_model_name(QStringLiteral("ABCDEFGH"));
    ASSERT_TRUE(wait_value(setup.write_otp())) << setup.console()->text().toStdString();
    // Eight name bytes, the revision 0, 1, 0, a zero byte, the four time bytes and three more
    // zeros make the 19 bytes compared.
    EXPECT_EQ(bus.link_board().otp_block(0).left(19),
              QByteArray("ABCDEFGH\x00\x01\x00\x00\x65\x4F\x1A\x80\x00\x00\x00", 19));
    EXPECT_EQ(bus.link_board().otp_lock(0), 0x00);

    identity.set_shown(false);
    EXPECT_TRUE(run_until([&] { return com3->connected() && com3->parity == QStringLiteral("N"); }, LINK_TIMEOUT));
    station_port_lister() = saved;
    OtpSetup::factory_mode_check = nullptr;
    OtpSetup::now_seconds = nullptr;
}

} // namespace
