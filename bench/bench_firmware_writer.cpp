// The firmware writer's speed: a 256 KiB image written by the writer process (the station's own
// program in its writer role) to the simulated bootloader on a pseudo-terminal paced at
// 115200 baud, 8 data bits, no parity, one stop bit (a pseudo-terminal takes no parity), with the
// link taken from and given back to the real connection server. Prints the line's use while the
// image went over it: the wire time of every byte both ways (10 bits each) over the time from the
// first byte to the last answer.
// The target is at least 80 %.
#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/update/bootloader/bootloader.h"
#include "HC_Core/update/bootloader/firmware_writer.h"
#include "built_codec_library.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "hex_images.h"
#include "pty_bootloader_device.h"
#include "pty_pair.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

namespace {

constexpr int IMAGE_BYTES = 256 * 1024;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Bytes per HEX data record (--record=N, 1 to 255): each is one WRITE_MEMORY of three
    // exchanges, so small records spend more of the time on turn-arounds.
    int RECORD_BYTES = 64;
    for (const QString &arg : app.arguments())
        if (arg.startsWith(QStringLiteral("--record=")))
            RECORD_BYTES = std::clamp(arg.mid(9).toInt(), 1, 255);
    use_built_codec_library();
    sending_switch::install_plain(true);
    QString error;
    auto server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
    if (!server) {
        std::fprintf(stderr, "no connection server: %s\n", qPrintable(error));
        return 1;
    }
    auto client = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server->take_instruction_pipe()), [] {});
    CommConnection fallback;
    fallback.name = QStringLiteral("NONE");

    PtyPair pty;
    SimulatedBootloaderBus bus;
    PtyBootloaderDevice device(bus, pty, PtyBootloaderDevice::Options{true, false, {}});
    auto link = std::make_unique<CommConnection>();
    link->set_type(CommType::SERIAL);
    link->config_connection(ConnectionConfig{pty.port_name()});
    if (!run_until([&] { return link->connected(); }, 20s)) {
        std::fprintf(stderr, "the serial link did not come up\n");
        return 1;
    }

    QList<QByteArray> records;
    QByteArray image_bytes;
    for (int r = 0; r < IMAGE_BYTES / RECORD_BYTES; ++r) {
        QByteArray d(RECORD_BYTES, '\0');
        for (int k = 0; k < RECORD_BYTES; ++k)
            d[k] = char((r * 131 + k * 7) & 0xFF);
        records << d;
        image_bytes += d;
    }
    // Data records carry 16-bit offsets: one extended linear address record per 64 KiB.
    HexImage image;
    const int per_segment = 0x10000 / RECORD_BYTES;
    for (int s = 0; s * per_segment < records.size(); ++s) {
        HexImage part = hex_image_at(std::uint16_t(0x0802 + s), records.mid(s * per_segment, per_segment));
        part.removeLast(); // the end-of-file record comes once, at the end
        image += part;
    }
    image.append(HEX_END_OF_FILE);

    Bootloader bootloader(*link);
    FirmwareWriter::program = QStringLiteral(HC_HUD_PROGRAM);
    FirmwareWriter writer(bootloader);
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = wait_outcome(writer.write_firmware_HEX(image, 2.0));
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (outcome.error) {
        std::fprintf(stderr, "the write failed: %s\n", outcome.error_as<FirmwareWriterError>().value_or("?").c_str());
        return 1;
    }
    std::lock_guard lock(device.mutex());
    const bool flashed = bus.link_board().read(0x08020000, IMAGE_BYTES) == image_bytes;
    const double span = std::chrono::duration<double>(device.last_out - device.first_in).count();
    const double wire = std::chrono::duration<double>(device.wire_time).count();
    const double use = span > 0 ? 100.0 * wire / span : 0.0;
    std::printf("firmware writer, %d KiB in %d-byte records at 115200 baud 8N1 on a paced pseudo-terminal\n",
                IMAGE_BYTES / 1024, RECORD_BYTES);
    std::printf("  bytes to the board %lld, from the board %lld\n", (long long)device.bytes_in,
                (long long)device.bytes_out);
    std::printf("  wire time %.2f s, first byte to last answer %.2f s: line use %.1f %% (target >= 80 %%)\n", wire,
                span, use);
    std::printf("  whole write with taking and giving back the link: %.2f s\n", total);
    std::printf("  flash equals the image: %s\n", flashed ? "yes" : "NO");
    server->terminate();
    return flashed && use >= 80.0 ? 0 : 2;
}
