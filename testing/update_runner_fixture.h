#pragma once
// The serial update runners' fixture: real product classes on a serial connection of the real
// connection server child, the station's own program as the firmware writer, and the simulated
// boards' bootloader (and, once started, their application) on a pseudo-terminal. Include it only
// in the runners' tests, which are built with the program and the parity shim.
#if !defined(HC_HUD_PROGRAM) || !defined(HC_PTY_PARITY_SHIM)
#error "the update runner fixture needs HC_HUD_PROGRAM and HC_PTY_PARITY_SHIM"
#endif

#include "HC_Core/update/update_modules/update_base.h"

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

inline constexpr std::uint8_t GO = 0x21;
inline constexpr std::uint8_t SELECT = 0xB3;

// A small image of `records` 16-byte records from (upper << 16), its bytes told apart by `seed`.
struct Image {
    HexImage lines;
    QByteArray bytes;
    std::uint32_t start = 0;
};
inline Image make_image(std::uint16_t upper, int seed, int records = 6)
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
        return make<HSProduct>(class_name, com3);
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
        // Whatever the products said on the link while they were set up is no command, and a
        // board that is power-cycled or re-plugged starts its bootloader afresh.
        bus.forget_partial_command();
        const auto fresh = QObject::connect(&runner, &UpdateBase::on_start_intervention_request,
                                            [this] { bus.forget_partial_command(); });
        const auto outcome = wait_outcome(runner.update());
        QObject::disconnect(fresh);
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
    // A run that ends false, its newest error starting with `error`, and the link given back.
    void expect_failure(UpdateBase &runner, const QString &error)
    {
        EXPECT_FALSE(run(runner));
        const QStringList errors = runner.status_errors();
        EXPECT_TRUE(!errors.isEmpty() && errors.back().startsWith(error)) << errors.join('\n').toStdString();
        expect_link_given_back();
    }
    std::size_t bytes_seen() const { return device ? std::size_t(device->received.size()) : 0; }

    PtyPair pty;
    SimulatedBootloaderBus bus;
    std::unique_ptr<PtyBootloaderDevice> device;
    QTemporaryDir folder;
    QTemporaryDir parity_dir;
};
