// The serial update runners through their whole sequence: real product classes on a serial
// connection of the real connection server child, the station's own program as the firmware
// writer, and the simulated boards' bootloader (and, once started, their application) on a
// pseudo-terminal.
#ifndef HC_HUD_PROGRAM
#error "update_runners_test needs HC_HUD_PROGRAM (the connection server and firmware writer)"
#endif

#include "HC_Core/update/update_modules/update_velto_703_serial.h"

#include "HC_Core/sending_switch.h"
#include "arm_link_fixture.h"
#include "hex_images.h"
#include "pty_bootloader_device.h"
#include "pty_pair.h"
#include "task_outcome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using namespace update_defines;

namespace {

constexpr std::uint8_t GO = 0x21;

// A small image of `records` 16-byte records from (upper << 16), its bytes told apart by `seed`.
struct Image {
    HexImage lines;
    QByteArray bytes;
    std::uint32_t start = 0;
};
Image make_image(std::uint16_t upper, int seed, int records = 6)
{
    QList<QByteArray> data;
    for (int r = 0; r < records; ++r) {
        QByteArray d(16, '\0');
        for (int k = 0; k < 16; ++k)
            d[k] = char((seed * 31 + r * 7 + k) & 0xFF);
        data << d;
    }
    return {hex_image_at(upper, data), data.join(), std::uint32_t(upper) << 16};
}

class UpdateRunnerTest : public ArmLinkTest {
protected:
    void SetUp() override
    {
        // The server and the writer set the first line's even parity on the pseudo-terminal:
        // the shim lets them, and tells the far end what they set.
        ASSERT_TRUE(parity_dir.isValid());
        qputenv("LD_PRELOAD", HC_PTY_PARITY_SHIM);
        qputenv("HC_PTY_PARITY_DIR", parity_dir.path().toLocal8Bit());
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_TRUE(pty.ok());
        ASSERT_TRUE(folder.isValid());
        FirmwareWriter::program = QStringLiteral(HC_HUD_PROGRAM);
        FirmwareWriter::serial_release_pause = 200ms;
        FirmwareWriter::reconnect_pause = 100ms;
        UpdateBase::pause_scale = 0.01;
    }
    void TearDown() override
    {
        device.reset();
        FirmwareWriter::program.clear();
        FirmwareWriter::serial_release_pause = 3000ms;
        FirmwareWriter::reconnect_pause = 400ms;
        UpdateBase::pause_scale = 1.0;
        ArmLinkTest::TearDown();
        qunsetenv("LD_PRELOAD");
        qunsetenv("HC_PTY_PARITY_DIR");
    }

    // The simulated boards on the link; check_parity: the first line's even-parity bootloader.
    void plug(bool check_parity = false)
    {
        device = std::make_unique<PtyBootloaderDevice>(bus, pty,
                                                       PtyBootloaderDevice::Options{false, check_parity, [this] { return parity_set(); }});
        com3->set_type(CommType::SERIAL);
        com3->config_connection(ConnectionConfig{pty.port_name()});
        ASSERT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    }
    QString file(const QString &name, const HexImage &lines)
    {
        const QString path = QDir(folder.path()).filePath(name + QStringLiteral(".hex"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines.join());
        return path;
    }
    HSProduct &make_product(const QString &class_name)
    {
        products.push_back(ProductClass::find(class_name)->create());
        products.back()->set_connection(com3);
        return *products.back();
    }
    // The parity the last process to set up the port gave it.
    char parity_set() const
    {
        QFile f(QDir(parity_dir.path()).filePath(pty.port_name().section(QLatin1Char('/'), -1)));
        const QByteArray letter = f.open(QIODevice::ReadOnly) ? f.read(1) : QByteArray();
        return letter.isEmpty() ? 'N' : letter[0];
    }
    bool run(UpdateBase &runner)
    {
        // Whatever the products said on the link while they were set up is no command.
        bus.forget_partial_command();
        const auto outcome = wait_outcome(runner.update());
        EXPECT_FALSE(outcome.error) << "update() threw";
        return outcome.value.value_or(false);
    }
    // What every end of a run leaves: sending on (no hold of the update left) and the link up.
    void expect_link_given_back()
    {
        EXPECT_TRUE(sending_switch::enabled());
        EXPECT_TRUE(sending_switch::holds().holders().empty());
        EXPECT_TRUE(run_until([&] { return com3->connected(); }, LINK_TIMEOUT));
    }
    std::size_t bytes_seen() const { return device ? std::size_t(device->received.size()) : 0; }

    PtyPair pty;
    SimulatedBootloaderBus bus;
    std::unique_ptr<PtyBootloaderDevice> device;
    QTemporaryDir folder;
    QTemporaryDir parity_dir;
};

// --- First line ---

class VeltoRunner : public UpdateRunnerTest {
protected:
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        if (HasFatalFailure())
            return;
        bus.link_board().device_id = 1;
        for (int id = 2; id <= 6; ++id)
            bus.add_bus_board(id).in_bootloader = false; // running, fed by board 1 later
        plug(true);
    }
    UpdateSet set(QList<int> ids = {1, 2, 3, 4, 5, 6}) { return {{HS1_703_STR, {file("hs1", image.lines), ids}}}; }

    Image image = make_image(0x0802, 1);
};

TEST_F(VeltoRunner, WritesTheLinkBoardWithEvenParityStartsItAndWaitsForTheChainedBoards)
{
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set());
    ASSERT_TRUE(runner.usable());
    QStringList interventions;
    QObject::connect(&runner, &UpdateBase::on_start_intervention_request, [&](const QString &m) { interventions << m; });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(bus.link_board().read(image.start, image.bytes.size()), image.bytes);
    EXPECT_EQ(bus.link_board().started_at, image.start);
    EXPECT_EQ(interventions, QStringList{QStringLiteral("[b]Please \"power-cycle\" now, or wait for update \"auto-start\".")});
    // The chained boards were asked for their version with sending on, and answered.
    for (int id = 2; id <= 6; ++id)
        EXPECT_TRUE(bus.bus_board(id)->application_packets.contains(int(PacketID::REQUEST))) << id;
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Velto joints - Serial update complete."));
    EXPECT_EQ(runner.status_percentage(), 100.0);
    EXPECT_EQ(com3->parity, QStringLiteral("N"));
    expect_link_given_back();
}

TEST_F(VeltoRunner, AutoStartSendsEveryBoardBackToItsBootloaderWithoutParity)
{
    // Every board runs its application: nobody answers the start byte.
    bus.link_board().in_bootloader = false;
    bus.link_board().on_command = [&](SimulatedBootloaderBoard &, std::uint8_t code) {
        if (code == GO) // the board on the link hands the update on to the others
            for (int id = 2; id <= 6; ++id)
                bus.bus_board(id)->in_bootloader = false;
    };
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set());
    QStringList countdown;
    QObject::connect(&runner, &UpdateBase::status_msg_changed, [&](const QString &m) {
        if (m.startsWith(QStringLiteral("Update auto-start in")))
            countdown << m;
    });
    EXPECT_TRUE(run(runner)) << runner.status_errors().join('\n').toStdString();
    EXPECT_EQ(countdown.size(), 10);
    EXPECT_EQ(countdown.front(), QStringLiteral("Update auto-start in: 10    [sec]"));
    EXPECT_EQ(bus.link_board().restarts_into_bootloader, 1);
    EXPECT_GT(device->parity_errors, 0); // the start bytes the running board could not read
    EXPECT_EQ(bus.link_board().read(image.start, image.bytes.size()), image.bytes);
    expect_link_given_back();
}

TEST_F(VeltoRunner, TwoBoardsAreNotWaitedForAndSilentChainedBoardsFailTheRun)
{
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(2), 0);
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(3), 1);
    EXPECT_EQ(UpdateVelto703Serial::chained_wait_factor(6), 2);
    for (int id = 2; id <= 6; ++id)
        bus.bus_board(id)->silent = true;
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    {
        UpdateVelto703Serial runner(arm, set({1, 2}));
        EXPECT_TRUE(run(runner));
        EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Velto joints - Serial update complete."));
    }
    bus.link_board().in_bootloader = true; // power-cycled
    UpdateVelto703Serial runner(arm, set());
    EXPECT_FALSE(run(runner));
    EXPECT_EQ(runner.status_persist_msg(), QStringLiteral("Failed to get response from all devices."));
    expect_link_given_back();
}

TEST_F(VeltoRunner, AnInvalidImageOrADisabledRunnerTouchesNoBoard)
{
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    HexImage bad = image.lines;
    bad[1][bad[1].size() - 3] = 'X';
    UpdateVelto703Serial broken(arm, {{HS1_703_STR, {file("bad", bad), {1}}}});
    EXPECT_FALSE(run(broken));
    ASSERT_FALSE(broken.status_errors().isEmpty());
    EXPECT_TRUE(broken.status_errors().back().startsWith(QStringLiteral("invalid Hex file. ")));

    UpdateVelto703Serial disabled(arm, set());
    disabled.set_update_enabled(false);
    const std::size_t before = bytes_seen();
    EXPECT_TRUE(run(disabled));
    EXPECT_EQ(disabled.status_persist_msg(), QStringLiteral("Skipping update: Velto joints - Serial"));
    run_for(300ms);
    EXPECT_EQ(bytes_seen(), before);
    EXPECT_TRUE(bus.link_board().commands.isEmpty());
    expect_link_given_back();

    UpdateVelto703Serial missing(arm, {});
    EXPECT_FALSE(missing.usable());
    EXPECT_EQ(missing.status_errors(), QStringList{QStringLiteral("Could not detect update file. Please try another folder.")});
}

TEST_F(VeltoRunner, AnEmergencyStopHeldDuringTheRunStillHoldsAfterIt)
{
    HoldSwitch::Hold stop = sending_switch::hold("emergency stop");
    HSProduct &arm = make_product(QStringLiteral("ProductVelto5"));
    UpdateVelto703Serial runner(arm, set({1, 2}));
    run(runner);
    EXPECT_FALSE(sending_switch::enabled());
    EXPECT_EQ(sending_switch::holds().holders(), std::vector<std::string>{"emergency stop"});
    stop.release();
    EXPECT_TRUE(sending_switch::enabled());
}

} // namespace
