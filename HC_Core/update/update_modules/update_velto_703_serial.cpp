/*
 * Writes the firmware image to the board on the serial link, then polls the given ids until they
 * report a version or time runs out. run_update() wraps write_link_board() in a change to even
 * parity and back, releases the sending hold and, after a good write, goes on to
 * wait_for_chained_boards(). The two steps share transfer_seconds_: the write measures it and the
 * wait scales it into a timeout, so they cannot change places.
 */
#include "HC_Core/update/update_modules/update_velto_703_serial.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"

#include <chrono>
#include <cmath>

using namespace update_defines;

UpdateVelto703Serial::UpdateVelto703Serial(HSProduct &product, UpdateSet update_set, QObject *parent)
    : UpdateBase(product, std::move(update_set), parent)
{
    if (!image(HS1_703_STR))
        refuse(QStringLiteral("Could not detect update file. Please try another folder."));
    set_update_device_id_list(ids(HS1_703_STR));
}

double UpdateVelto703Serial::chained_wait_factor(int boards)
{
    // Adding boards % 2 rounds an odd count up to even, so 5 counts as 6 and gives 2. No boards
    // would give -1, which the lower bound turns into 0.
    return std::max(0.0, std::ceil((boards + boards % 2 - 2) / 2.0));
}

QCoro::Task<bool> UpdateVelto703Serial::run_update(HoldSwitch::Hold &hold)
{
    // The bootloader speaks with even parity, the boards' application with none.
    co_await switch_parity(QStringLiteral("E"), 2.0);
    bool written = false;
    // co_await is not allowed inside a catch handler, so the exception is kept here and rethrown
    // once the parity is restored.
    std::exception_ptr error;
    try {
        written = co_await write_link_board();
    } catch (...) {
        error = std::current_exception();
    }
    co_await switch_parity(QStringLiteral("N"), 0.1);
    if (error)
        std::rethrow_exception(error);
    // The chained boards are asked for their version with sending on again.
    hold.release();
    if (!written)
        co_return false;
    co_return co_await wait_for_chained_boards();
}

QCoro::Task<bool> UpdateVelto703Serial::write_link_board()
{
    set_status_msg(QStringLiteral("Checking hex file"));
    const HexImage *lines = image(HS1_703_STR);
    const CheckedImage checked = checked_hex(lines);
    if (checked.error) {
        add_error(*checked.error);
        co_return false;
    }
    if (!co_await power_cycle_prompt(true))
        co_return false;
    add_warning(QStringLiteral("Starting update. Do not turn off your device."));
    // The clock starts after the prompt, so time spent waiting for the user does not lengthen the
    // timeout for the chained boards.
    const auto started = std::chrono::steady_clock::now();

    set_status_verbose_msg(QStringLiteral("Erasing HS1-703 Firmware"));
    try {
        co_await bootloader_->erase_sectors_firmware(checked.range.start, checked.range.size);
        co_await pause(0.2);
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Could not erase firmware. ") + e.message());
        co_return false;
    }
    set_status_verbose_msg(QStringLiteral("Updating HS1-703 Firmware"));
    // Half the ids, rounded up: 6 gives 3 and 5 gives 3 as well.
    const int boards = int(std::ceil(ids(HS1_703_STR).size() / 2.0));
    if (const auto error = co_await write_image(*lines, 2.0, std::nullopt, boards)) {
        add_error(QStringLiteral("Update failed. ") + *error);
        co_return false;
    }
    set_status_verbose_msg(QStringLiteral("Starting base software."));
    co_await start_board(checked.range.start, QStringLiteral("Failed to start device."));
    transfer_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    co_return true;
}

QCoro::Task<bool> UpdateVelto703Serial::wait_for_chained_boards()
{
    QList<int> pending = ids(HS1_703_STR);
    const double timeout = transfer_seconds_ * chained_wait_factor(int(pending.size()));
    const double start_percentage = status_percentage();
    const auto started = std::chrono::steady_clock::now();
    const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
    // A timeout of 0 skips the loop. The deadline is tested between rounds, so a round under way
    // is finished and its late answers still count.
    while (timeout > 0 && !pending.isEmpty() && elapsed() < timeout) {
        set_status_msg(QStringLiteral("Applying internal update. Waiting for devices: ") + id_list(pending));
        set_status_percentage(std::min(100.0, start_percentage + elapsed() / timeout * 100.0));
        // Iterates over a copy because answering ids are removed from pending inside the loop.
        for (const int id : QList<int>(pending)) {
            try {
                if (co_await connection().request_value(id, int(PacketID::SOFTWARE_VERSION), CommConnection::Seconds(0.2)))
                    pending.removeAll(id);
            } catch (const std::exception &) {
                // Not answering yet.
            }
        }
        co_await pause(0.1);
    }
    set_status_percentage(100);
    if (timeout > 0 && !pending.isEmpty()) {
        add_error(QStringLiteral("No answer from ") + id_list(pending));
        set_status_persist_msg(QStringLiteral("Failed to get response from all devices."));
        co_return false;
    }
    set_status_persist_msg(name() + QStringLiteral(" update complete."));
    co_return true;
}
