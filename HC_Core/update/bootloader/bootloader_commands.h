#pragma once
// The firmware writer's command layer: the same frames as the live client, each reply read
// through the byte layer, every failure named by the step it happened in. It never retries:
// the writer decides what a failed line means.
#include "HC_Core/update/bootloader/bootloader_commconnection.h"

#include <QByteArray>

#include <cstdint>
#include <stdexcept>
#include <string>

class BootloaderCommandsException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One reply byte where an ACK is due, judged in the older layers' words: nothing for an ACK,
// otherwise a BootloaderCommandsException "<step>: receive NACK" or "<step>: receive not ACK: XX ".
void judge_step_ack(const char *step, std::uint8_t byte);

namespace nonasync {

class BootloaderCommands {
public:
    explicit BootloaderCommands(BootloaderCommconnection &bytes) : bytes_(bytes) {}

    // "START successful with ACK return".
    std::string start();
    void write_memory(std::uint32_t address, const QByteArray &data);
    QByteArray read_memory(std::uint32_t address, int size);

private:
    void expect_ack(const char *step);
    QByteArray receive(const char *step, int size);

    BootloaderCommconnection &bytes_;
};

} // namespace nonasync

// What a writer process builds on its port wrapper.
class NonAsyncBootloader {
public:
    explicit NonAsyncBootloader(SyncByteConnection &connection,
                                std::function<nonasync::BootloaderCommconnection::Clock::time_point()> now =
                                    [] { return nonasync::BootloaderCommconnection::Clock::now(); })
        : bytes(connection, std::move(now)), commands(bytes)
    {
    }
    nonasync::BootloaderCommconnection bytes;
    nonasync::BootloaderCommands commands;
};
