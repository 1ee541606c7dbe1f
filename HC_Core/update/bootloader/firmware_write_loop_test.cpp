/*
 * Runs the write loop against a simulated board on a simulated clock. Deadlines and reopening
 * pauses advance port.now instead of really waiting, so retry times of many seconds can be tested
 * exactly. Results are judged by the board's memory, the count of port closes and the progress
 * values reported.
 */
#include "HC_Core/update/bootloader/firmware_write_loop.h"

#include "hex_images.h"
#include "in_process_sync_bootloader_connection.h"
#include "simulated_bootloader.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// The identifier byte of the write-memory command, used to make the board ignore just that
// command.
constexpr std::uint8_t WRITE = 0x31;

struct WriterRig {
    // Members are built in this order because port refers to bus and bootloader to port.
    SimulatedBootloaderBus bus;
    InProcessSyncBootloaderConnection port{bus};
    NonAsyncBootloader bootloader{port, [this] { return port.now; }};
    QList<double> progress;
    FirmwareWriteHooks hooks{[this](double p) { progress << p; }, [this] { return port.now; },
                             [this](std::chrono::milliseconds d) { port.now += d; }};

    void write(const HexImage &image, std::chrono::duration<double> retry)
    {
        write_firmware_lines(port, bootloader, image, retry, hooks);
    }
};

// Eleven data records of 16 bytes from 0x08020000 (13 lines with the address and end records).
QList<QByteArray> records()
{
    QList<QByteArray> out;
    for (int r = 0; r < 11; ++r) {
        QByteArray data(16, '\0');
        for (int k = 0; k < 16; ++k)
            data[k] = char(r * 16 + k);
        out << data;
    }
    return out;
}

TEST(FirmwareWriteLoop, WritesEveryRecordAndReportsProgressEveryFifthLine)
{
    WriterRig r;
    const HexImage image = hex_image_at(0x0802, records());
    ASSERT_EQ(image.size(), 13);
    r.write(image, 0s);
    // Eleven records of 16 bytes make 176. The progress steps below are whole-number divisions:
    // 5*100/13 = 38 and 10*100/13 = 76.
    EXPECT_EQ(r.bus.link_board().read(0x08020000, 176), records().join());
    // One message per pass; the value moves on lines 0, 5 and 10, then 100.
    EXPECT_EQ(r.progress, (QList<double>{0, 0, 0, 0, 0, 38, 38, 38, 38, 38, 76, 76, 76, 100}));
}

TEST(FirmwareWriteLoop, RetryTimeOutDecidesWhetherAFailedLineEndsTheWrite)
{
    {
        SCOPED_TRACE("no retry time: the first failure ends it");
        WriterRig r;
        r.bus.link_board().ignore_command = WRITE;
        r.bus.link_board().ignore_times = 1;
        try {
            r.write(hex_image_at(0x0802, records()), 0s);
            ADD_FAILURE() << "finished";
        } catch (const BootloaderCommandsException &e) {
            EXPECT_STREQ(e.what(), "after send id: read timeout");
        }
        // The port is reopened before the retry time is checked, hence one close even with no
        // retry.
        EXPECT_EQ(r.port.closes, 1);
        EXPECT_EQ(r.progress.last(), 0); // never reached 100
    }
    {
        SCOPED_TRACE("silent for less than the retry time: written on from the failed line");
        WriterRig r;
        r.bus.link_board().ignore_command = WRITE;
        // Each failed try costs about 2.2 s with its two pauses, so three take 6.6 s, well within
        // the 15 s allowed.
        r.bus.link_board().ignore_times = 3; // three lines' worth of 2 s deadlines
        r.write(hex_image_at(0x0802, records()), 15s);
        EXPECT_EQ(r.bus.link_board().read(0x08020000, 176), records().join());
        EXPECT_EQ(r.port.closes, 3);
        EXPECT_EQ(r.progress.last(), 100);
    }
    {
        SCOPED_TRACE("silent for longer than the retry time");
        WriterRig r;
        r.bus.link_board().silent = true;
        EXPECT_THROW(r.write(hex_image_at(0x0802, records()), 5s), BootloaderCommandsException);
        // 2 s deadline + 0.2 s reopen per try: the third try ends past 5 s.
        EXPECT_EQ(r.port.closes, 3);
    }
    {
        SCOPED_TRACE("a corrupt line is retried, then reported");
        WriterRig r;
        HexImage image = hex_image_at(0x0802, records());
        image[3] = ":00000001FE\r\n";
        EXPECT_THROW(r.write(image, 0s), HEXParseException);
        // Only the two records before the corrupt line were written: 32 bytes, followed by a byte
        // that still reads as erased, 0xFF.
        EXPECT_EQ(r.bus.link_board().read(0x08020000, 33), records().join().left(32) + '\xFF');
    }
}

} // namespace
