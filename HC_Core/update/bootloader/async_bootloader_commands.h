#pragma once
// The older bootloader command layer on the event loop: the same frames as the live client, each
// reply read through its byte layer and every failure named by the step it happened in. It never
// retries, and its select counts answers instead of raising for none. The factory board-identity
// tool uses it through async_bootloader::Bootloader::commands.
#include "HC_Core/update/bootloader/async_bootloader_commconnection.h"
#include "HC_Core/update/bootloader/bootloader_commands.h"

#include <spdlog/common.h>

#include <memory>

namespace async_bootloader {

class BootloaderCommands {
public:
    // Polls of select, and the pause before each.
    static constexpr int SELECT_POLLS = 3;
    static constexpr BootloaderClock::Seconds SELECT_POLL_PAUSE{0.1};

    BootloaderCommands(OlderBootloaderLink &link, spdlog::level::level_enum command_level = spdlog::level::warn,
                       spdlog::level::level_enum connection_level = spdlog::level::warn,
                       BootloaderClock &clock = steady_bootloader_clock());

    // Replaces the byte layer's link.
    void set_connection(OlderBootloaderLink &link);

    // "START successful with ACK return".
    QCoro::Task<std::string> start();
    // "PASSTHROUGH successful with ACK return".
    QCoro::Task<std::string> passthrough();
    // "STOP PASSTHROUGH successful with ACK return".
    QCoro::Task<std::string> stop_passthrough();
    QCoro::Task<> write_memory(std::uint32_t address, QByteArray data);
    QCoro::Task<QByteArray> read_memory(std::uint32_t address, int size);
    // 1 when exactly one board acknowledged, 0 for none, -1 for more than one; a NACK raises.
    QCoro::Task<int> select(int device_id);

    BootloaderCommconnection &bytes() { return bytes_; }
    // The lock of the link's wire, shared with every other client on it (the live one too).
    hc::AsyncLock &exchange_lock() const { return *exchange_; }

private:
    QCoro::Task<> expect_ack(const char *step);
    QCoro::Task<QByteArray> receive(const char *step, int size);

    BootloaderCommconnection bytes_;
    BootloaderClock &clock_;
    std::shared_ptr<hc::AsyncLock> exchange_;
};

// The older client as the factory tool holds it: a connection set now or later, and the commands.
class Bootloader {
public:
    explicit Bootloader(CommConnection *connection = nullptr,
                        spdlog::level::level_enum level = spdlog::level::warn,
                        spdlog::level::level_enum command_level = spdlog::level::warn,
                        spdlog::level::level_enum connection_level = spdlog::level::warn);
    // On any link (tests).
    explicit Bootloader(OlderBootloaderLink &link, BootloaderClock &clock = steady_bootloader_clock());
    ~Bootloader();

    // Takes another product connection (a null one changes nothing).
    void set_connection(CommConnection *connection);

    std::unique_ptr<OlderBootloaderLink> owned_link;
    std::unique_ptr<BootloaderCommands> commands;
};

} // namespace async_bootloader
