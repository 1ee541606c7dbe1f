#pragma once
// The firmware writer's command layer: the same frames as the live client, each reply read
// through the byte layer, every failure named by the step it happened in. It never retries:
// the writer decides what a failed line means.
#include "HC_Core/update/bootloader/bootloader_commconnection.h"

#include <QByteArray>

#include <chrono>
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

// One poll of the older layers' select: a poll of exactly one byte counts an ACK, a NACK raises
// "select: receive NACK", anything else is no answer.
void count_select_answer(const QByteArray &poll, int &acks);
// What the older layers' select returns for the ACKs counted: 1, 0 for none, -1 for several.
inline int select_result(int acks) { return acks == 0 ? 0 : acks == 1 ? 1 : -1; }

namespace nonasync {

class BootloaderCommands {
public:
    // Polls of select, and the pause before each.
    static constexpr int SELECT_POLLS = 3;
    static constexpr std::chrono::milliseconds SELECT_POLL_PAUSE{100};

    explicit BootloaderCommands(BootloaderCommconnection &bytes) : bytes_(bytes) {}

    // "START successful with ACK return".
    std::string start();
    // "PASSTHROUGH successful with ACK return".
    std::string passthrough();
    // "STOP PASSTHROUGH successful with ACK return".
    std::string stop_passthrough();
    // 1 when exactly one board acknowledged, 0 for none, -1 for more than one; a NACK raises.
    int select(int device_id);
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
