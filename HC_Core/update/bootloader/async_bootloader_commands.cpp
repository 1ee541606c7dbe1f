/*
 * Runs each bootloader command as a coroutine that holds the wire's exchange lock from its first
 * frame to its last reply. A frame goes out through the byte layer, and the next one follows only
 * after a one-byte ACK; select counts answers instead. A failed read gets the name of its step in
 * receive, then the command logs it and rethrows it. Bootloader puts these commands on a link it
 * owns or on one lent to it, and can later move them to another connection.
 */
#include "HC_Core/update/bootloader/async_bootloader_commands.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/update/bootloader/command_frames.h"

using namespace bootloader_frames;

namespace async_bootloader {

namespace {

auto logger() { return HC_Core::hc_logging::getLogger("Bootloader Command"); }

// An older-layer link with nothing behind it, until a connection is set.
class NoLink final : public OlderBootloaderLink {
public:
    void clear_bytes() override {}
    int send_bytes(const QByteArray &) override { return 0; }
    QByteArray read_bytes(int) override { return {}; }
    hc::CallbackToken add_arrival_callback(std::function<void()>) override { return 0; }
    void remove_arrival_callback(hc::CallbackToken) override {}
    // Being unconnected makes send_data return before it writes, so a command such as start() does
    // not fail at once: it waits out the 3 s receive deadline and ends with "after send start
    // code: read timeout".
    bool connected() const override { return false; }
    void clear_send_queue() override {}
    int send_raw(const QByteArray &) override { return -1; }
    void close() override {}
};

// Logs a command's error line; the error then goes on to the caller unchanged.
void log_failure(const std::string &line) { logger()->error("{}", line); }

} // namespace

BootloaderCommands::BootloaderCommands(OlderBootloaderLink &link, spdlog::level::level_enum command_level,
                                       spdlog::level::level_enum connection_level, BootloaderClock &clock)
    : bytes_(link, clock), clock_(clock), exchange_(bootloader_exchange_lock(link.wire()))
{
    HC_Core::hc_logging::getLogger("Bootloader Command")->set_level(command_level);
    HC_Core::hc_logging::getLogger("Bootloader Connection")->set_level(connection_level);
}

// The new link must stay alive while it is in use, since only a pointer to it is kept. The lock
// changes along with it because it belongs to the wire: the old one would not keep out other
// clients of the new wire.
void BootloaderCommands::set_connection(OlderBootloaderLink &link)
{
    bytes_.set_link(link);
    exchange_ = bootloader_exchange_lock(link.wire());
}

// Turns the byte layer's exception into a BootloaderCommandsException with the step in front:
// "read timeout" during "after send id" becomes "after send id: read timeout". Other exception
// types pass through as they are.
QCoro::Task<QByteArray> BootloaderCommands::receive(const char *step, int size)
{
    std::string failure;
    try {
        co_return co_await bytes_.receive_data(size);
    } catch (const BootloaderCommconnectionException &e) {
        failure = e.what();
    }
    throw BootloaderCommandsException(std::string(step) + ": " + failure);
}

QCoro::Task<> BootloaderCommands::expect_ack(const char *step)
{
    const QByteArray b = co_await receive(step, 1);
    // receive gives exactly one byte or throws, so at(0) is in range. 0x79 passes; NACK and other
    // values throw with the step's name.
    judge_step_ack(step, std::uint8_t(b.at(0)));
}

// Each command catches what failed, logs its line and throws it on as it was. (No lambdas that
// are coroutines here: their captures do not reliably outlive the first suspension.)

QCoro::Task<std::string> BootloaderCommands::start()
{
    // The guard lives in the coroutine frame, so the wire stays locked across every suspension
    // below and is released on success and on failure alike.
    const auto exchange = co_await exchange_->lock();
    std::exception_ptr error;
    std::string text;
    try {
        bytes_.send_data(QByteArray(1, char(CODE_COMMAND::START)));
        co_await expect_ack("after send start code");
        co_return std::string("START successful with ACK return");
    } catch (const std::runtime_error &e) {
        // Keeping the exception itself, not just its text, preserves its type for the caller. A
        // refused write arrives here straight from send_data, so its text carries no step name.
        error = std::current_exception();
        text = e.what();
    }
    log_failure(text);
    std::rethrow_exception(error);
}

QCoro::Task<std::string> BootloaderCommands::passthrough()
{
    const auto exchange = co_await exchange_->lock();
    std::exception_ptr error;
    std::string text;
    try {
        // The id travels with its complement: A0 5F, where A0 + 5F = FF.
        bytes_.send_data(command_bytes(ID_COMMAND::PASSTHROUGH));
        co_await expect_ack("after send id");
        co_return std::string("PASSTHROUGH successful with ACK return");
    } catch (const std::runtime_error &e) {
        error = std::current_exception();
        text = e.what();
    }
    log_failure("ERROR PASSTHROUGH| " + text);
    std::rethrow_exception(error);
}

QCoro::Task<std::string> BootloaderCommands::stop_passthrough()
{
    const auto exchange = co_await exchange_->lock();
    std::exception_ptr error;
    std::string text;
    try {
        // This frame is the pair A1 5E four times over, eight bytes in one write, and still a
        // single ACK is awaited.
        bytes_.send_data(command_bytes(ID_COMMAND::STOP_PASSTHROUGH));
        co_await expect_ack("after send id");
        co_return std::string("STOP PASSTHROUGH successful with ACK return");
    } catch (const std::runtime_error &e) {
        error = std::current_exception();
        text = e.what();
    }
    log_failure("ERROR STOP PASSTHROUGH| " + text);
    std::rethrow_exception(error);
}

// The data is taken by value so that it lives in the coroutine frame; a reference could dangle
// after the first suspension, and the error line still needs its size.
QCoro::Task<> BootloaderCommands::write_memory(std::uint32_t address, QByteArray data)
{
    const auto exchange = co_await exchange_->lock();
    // Built before anything is sent, so an exception here leaves the wire untouched and skips the
    // log line. One data byte 05 gives the block 00 05 05.
    const QByteArray block = write_block(data);
    std::exception_ptr error;
    std::string text;
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::WRITE_MEMORY));
        co_await expect_ack("after send id");
        // The address goes high byte first with a closing XOR: 0x08020000 is sent as 08 02 00 00
        // 0A, since 08 ^ 02 = 0A.
        bytes_.send_data(address_field(address));
        co_await expect_ack("after send address");
        bytes_.send_data(block);
        co_await expect_ack("after send data");
        co_return;
    } catch (const std::runtime_error &e) {
        error = std::current_exception();
        text = e.what();
    }
    log_failure(fmt::format("ERROR WRITE MEMORY: address: {:08X}, data size: {}, {}", address, data.size(), text));
    std::rethrow_exception(error);
}

QCoro::Task<QByteArray> BootloaderCommands::read_memory(std::uint32_t address, int size)
{
    const auto exchange = co_await exchange_->lock();
    // The count is sent as one less than the size, followed by its complement: size 1 gives 00 FF.
    const QByteArray count = read_count(size);
    std::exception_ptr error;
    std::string text;
    try {
        bytes_.send_data(command_bytes(ID_COMMAND::READ_MEMORY));
        co_await expect_ack("after send id");
        bytes_.send_data(address_field(address));
        co_await expect_ack("after send address");
        bytes_.send_data(count);
        co_await expect_ack("after send number of bytes");
        // The data follows the last ACK without another send. If the link delivered both in one
        // chunk, the byte layer kept the extra bytes and this read starts with them.
        co_return co_await receive("receive data", size);
    } catch (const std::runtime_error &e) {
        error = std::current_exception();
        text = e.what();
    }
    log_failure(fmt::format("ERROR READ MEMORY: address: {:08X}, {}", address, text));
    std::rethrow_exception(error);
}

QCoro::Task<int> BootloaderCommands::select(int device_id)
{
    const auto exchange = co_await exchange_->lock();
    // The frame carries the command pair and then the device id pair twice: id 4 gives B3 4C 04 FB
    // 04 FB.
    const QByteArray frame = select_frame(device_id);
    std::exception_ptr error;
    std::string text;
    try {
        bytes_.send_data(frame);
        int acks = 0;
        // The loop does not stop at the first ACK, because a second board's answer is what tells 1
        // from -1. A select that meets no error therefore takes three pauses of 0.1 s, 0.3 s in
        // all.
        for (int poll = 0; poll < SELECT_POLLS; ++poll) {
            co_await clock_.sleep(SELECT_POLL_PAUSE);
            // Straight from the link: the surplus of earlier reads is no answer to this.
            count_select_answer(bytes_.link().read_bytes(1), acks);
        }
        co_return select_result(acks);
    } catch (const std::runtime_error &e) {
        error = std::current_exception();
        text = e.what();
    }
    log_failure("ERROR SELECT| " + text);
    std::rethrow_exception(error);
}

Bootloader::Bootloader(CommConnection *connection, spdlog::level::level_enum level,
                       spdlog::level::level_enum command_level, spdlog::level::level_enum connection_level)
{
    HC_Core::hc_logging::getLogger("Bootloader Core")->set_level(level);
    if (connection)
        owned_link = std::make_unique<CommConnectionOlderLink>(*connection);
    else
        owned_link = std::make_unique<NoLink>();
    commands = std::make_unique<BootloaderCommands>(*owned_link, command_level, connection_level);
}

// Here owned_link stays null. The caller's link and clock must outlive this object, as the byte
// layer still unregisters its callback from the link when it is destroyed.
Bootloader::Bootloader(OlderBootloaderLink &link, BootloaderClock &clock)
    : commands(std::make_unique<BootloaderCommands>(link, spdlog::level::warn, spdlog::level::warn, clock))
{
}

// Members go in reverse order of declaration: the commands first, which unregister from the link,
// and then the owned link. Swapping the two declarations would have them unregister from a
// destroyed link.
Bootloader::~Bootloader() = default;

void Bootloader::set_connection(CommConnection *connection)
{
    if (!connection)
        return;
    auto link = std::make_unique<CommConnectionOlderLink>(*connection);
    // The commands must move before the old link is released, because the move removes their
    // arrival callback from it. Assigning owned_link first would destroy the old link while the
    // byte layer still points at it.
    commands->set_connection(*link);
    owned_link = std::move(link);
}

} // namespace async_bootloader
