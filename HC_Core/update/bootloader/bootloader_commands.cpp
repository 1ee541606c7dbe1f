/*
 * Carries out bootloader commands as blocking calls on top of the byte layer. A command sends a
 * field, reads one reply byte and goes on only after an ACK, so the first bad reply ends it with
 * an exception that names the step. Read errors of the byte layer are turned into that same
 * exception type, and runtime errors are logged and passed on. Selection differs: it polls the
 * port directly and counts the answers.
 */
#include "HC_Core/update/bootloader/bootloader_commands.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/update/bootloader/command_frames.h"

#include <thread>

using namespace bootloader_frames;

namespace {

auto logger() { return HC_Core::hc_logging::getLogger("Bootloader Command"); }

} // namespace

void judge_step_ack(const char *step, std::uint8_t b)
{
    if (b == CODE_COMMAND::ACK)
        return;
    if (b == CODE_COMMAND::NACK)
        throw BootloaderCommandsException(std::string(step) + ": receive NACK");
    // Splits the byte into its two hex digits: 0x31 gives digits[3] and digits[1], so the text
    // ends in "31 ", with the space.
    static const char digits[] = "0123456789ABCDEF";
    throw BootloaderCommandsException(std::string(step) + ": receive not ACK: " + digits[b >> 4] + digits[b & 0xF] + " ");
}

void count_select_answer(const QByteArray &poll, int &acks)
{
    // Must come before poll[0], which an empty poll does not have. `acks` runs on across the polls
    // of one selection.
    if (poll.size() != 1)
        return;
    if (std::uint8_t(poll[0]) == CODE_COMMAND::NACK)
        throw BootloaderCommandsException("select: receive NACK");
    if (std::uint8_t(poll[0]) == CODE_COMMAND::ACK)
        ++acks;
}

namespace nonasync {

QByteArray BootloaderCommands::receive(const char *step, int size)
{
    // Puts the step in front of a read error, as in "after send id: read timeout". Errors from
    // send_data do not pass through here and keep their own type.
    try {
        return bytes_.receive_data(size);
    } catch (const BootloaderCommconnectionException &e) {
        throw BootloaderCommandsException(std::string(step) + ": " + e.what());
    }
}

void BootloaderCommands::expect_ack(const char *step) { judge_step_ack(step, std::uint8_t(receive(step, 1).at(0))); }

std::string BootloaderCommands::start()
{
    try {
        bytes_.send_data(QByteArray(1, char(CODE_COMMAND::START)));
        expect_ack("after send start code");
        return "START successful with ACK return";
    } catch (const std::runtime_error &e) {
        logger()->error("{}", e.what());
        // A bare throw passes on the same exception object, so callers can still catch its exact
        // type.
        throw;
    }
}

std::string BootloaderCommands::passthrough()
{
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::PASSTHROUGH));
        expect_ack("after send id");
        return "PASSTHROUGH successful with ACK return";
    } catch (const std::runtime_error &e) {
        logger()->error("ERROR PASSTHROUGH| {}", e.what());
        throw;
    }
}

std::string BootloaderCommands::stop_passthrough()
{
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::STOP_PASSTHROUGH));
        expect_ack("after send id");
        return "STOP PASSTHROUGH successful with ACK return";
    } catch (const std::runtime_error &e) {
        logger()->error("ERROR STOP PASSTHROUGH| {}", e.what());
        throw;
    }
}

int BootloaderCommands::select(int device_id)
{
    // Built before the first byte goes out, so an id that select_frame refuses never reaches the
    // port.
    const QByteArray frame = select_frame(device_id);
    try {
        bytes_.send_data(frame);
        int acks = 0;
        // All polls run even after an ACK, since a second board may answer in a later one. Each
        // takes at most one byte, so up to 3 ACKs are counted, and the pauses alone take 300 ms.
        for (int poll = 0; poll < SELECT_POLLS; ++poll) {
            std::this_thread::sleep_for(SELECT_POLL_PAUSE);
            // Straight from the port: the surplus of earlier reads is no answer to this.
            count_select_answer(bytes_.connection().read_raw(1), acks);
        }
        return select_result(acks);
    } catch (const std::runtime_error &e) {
        logger()->error("ERROR SELECT| {}", e.what());
        throw;
    }
}

void BootloaderCommands::write_memory(std::uint32_t address, const QByteArray &data)
{
    const QByteArray block = write_block(data);
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::WRITE_MEMORY));
        expect_ack("after send id");
        bytes_.send_data(address_field(address));
        expect_ack("after send address");
        bytes_.send_data(block);
        expect_ack("after send data");
    } catch (const std::runtime_error &e) {
        logger()->error("ERROR WRITE MEMORY: address: {:08X}, data size: {}, {}", address, data.size(), e.what());
        throw;
    }
}

QByteArray BootloaderCommands::read_memory(std::uint32_t address, int size)
{
    const QByteArray count = read_count(size);
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::READ_MEMORY));
        expect_ack("after send id");
        bytes_.send_data(address_field(address));
        expect_ack("after send address");
        bytes_.send_data(count);
        expect_ack("after send number of bytes");
        // Reached only after the third ACK, so the bytes read here are the data itself.
        return receive("receive data", size);
    } catch (const std::runtime_error &e) {
        logger()->error("ERROR READ MEMORY: address: {:08X}, {}", address, e.what());
        throw;
    }
}

} // namespace nonasync
