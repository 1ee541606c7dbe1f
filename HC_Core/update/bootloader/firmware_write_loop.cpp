/*
 * Walks the image line by line, parsing each and sending only non-empty data records. The index
 * moves on only after success, so any runtime error, from parsing or from the board, reopens the
 * port and repeats the same line.
 */
#include "HC_Core/update/bootloader/firmware_write_loop.h"

void write_firmware_lines(SyncByteConnection &port, NonAsyncBootloader &bootloader, const HexImage &lines,
                          std::chrono::duration<double> retry_timeout, const FirmwareWriteHooks &hooks)
{
    const qsizetype n = lines.size();
    const auto retry = std::chrono::duration_cast<FirmwareWriteHooks::Clock::duration>(retry_timeout);
    // One parser serves the whole image, since an address record applies to the data lines after
    // it.
    HEX_Parse parser;
    HexRecord record;
    double progress = 0.0;
    auto last_success = hooks.now();
    for (qsizetype i = 0; i < n;) {
        if (i % 5 == 0)
            progress = double(i * 100 / n);
        if (hooks.progress)
            hooks.progress(progress);
        try {
            parser.parse_line(lines[i], record);
            if (record.state == PARSE_STATE::DATA && !record.data.isEmpty())
                bootloader.commands.write_memory(record.address, record.data);
            last_success = hooks.now();
            ++i;
        } catch (const std::runtime_error &) {
            port.close();
            if (hooks.sleep)
                hooks.sleep(REOPEN_PAUSE);
            port.connect();
            if (hooks.sleep)
                hooks.sleep(REOPEN_PAUSE);
            // Tested after the reopening, so even a zero retry time closes and reconnects once
            // before the error leaves.
            if (hooks.now() >= last_success + retry)
                throw;
        }
    }
    if (hooks.progress)
        hooks.progress(100.0);
}
