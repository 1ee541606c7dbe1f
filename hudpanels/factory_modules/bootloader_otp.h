#pragma once
// The boards' one-time-programmable (OTP) area through a bootloader client: 16 blocks of 32 bytes
// and one lock byte per block. Bits there can be cleared once and never set back, so nothing here
// writes blind:
// - every write first checks factory mode, then reads the block's lock byte and the bytes it
//   would write over: a locked block or any byte that is not 0xFF refuses the write, nothing sent;
// - every write is read back, and a difference is a failure (the caller then leaves the block
//   unlocked, so a half-written record is never sealed);
// - locking rewrites the lock word with only the block's byte cleared, then reads the lock byte
//   back: only 0x00 counts as locked.
#include "HC_Core/update/bootloader/flash_map.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <stdexcept>

class Bootloader;
namespace async_bootloader {
class BootloaderCommands;
}

// An OTP action that did not happen or did not end well; the text says why, in the console's words.
class OtpError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};
// Refused before anything was written.
class OtpRefused : public OtpError {
public:
    using OtpError::OtpError;
};

// What the OTP code needs of a bootloader client. Failures of the client come out as OtpError with
// the client's own words.
class OtpMemory {
public:
    virtual ~OtpMemory() = default;
    virtual QCoro::Task<QByteArray> read_memory(std::uint32_t address, int size) = 0;
    virtual QCoro::Task<> write_memory(std::uint32_t address, QByteArray data) = 0;
};

// On the live client (the bootloader console).
class LiveOtpMemory final : public OtpMemory {
public:
    explicit LiveOtpMemory(Bootloader &bootloader) : bootloader_(bootloader) {}
    QCoro::Task<QByteArray> read_memory(std::uint32_t address, int size) override;
    QCoro::Task<> write_memory(std::uint32_t address, QByteArray data) override;

private:
    Bootloader &bootloader_;
};

// On the older command layer (the identity panel).
class OlderOtpMemory final : public OtpMemory {
public:
    explicit OlderOtpMemory(async_bootloader::BootloaderCommands &commands) : commands_(commands) {}
    QCoro::Task<QByteArray> read_memory(std::uint32_t address, int size) override;
    QCoro::Task<> write_memory(std::uint32_t address, QByteArray data) override;

private:
    async_bootloader::BootloaderCommands &commands_;
};

class Bootloader_OTP {
public:
    static constexpr std::uint32_t OTP_START_ADDRESS = ::OTP_START_ADDRESS;
    static constexpr int SIZE_OF_BLOCK = OTP_SIZE_OF_BLOCK;
    static constexpr std::uint32_t OPT_LOCK_BLOCK_ADDRESS = OTP_LOCK_ADDRESS;
    static constexpr int SIZE_OF_BLOCK_LOCK = OTP_SIZE_OF_BLOCK_LOCK;
    static constexpr int BLOCK_COUNT = OTP_BLOCK_COUNT;

    // Block i's first byte; std::out_of_range "Block index must be between 0 and 15 inclusive."
    // for any other index.
    static std::uint32_t get_address_from_block_index(int index);
    // Block i's lock byte.
    static std::uint32_t get_lock_address_from_block_index(int index);
    // The 4-byte lock word holding block i's lock byte, and the byte's place in it.
    static std::uint32_t get_lock_word_address(int index) { return OPT_LOCK_BLOCK_ADDRESS + 4 * std::uint32_t(index / 4); }

    // Whether dangerous actions may run now; asked again by every write and lock.
    using FactoryModeCheck = std::function<bool()>;
    explicit Bootloader_OTP(OtpMemory &memory, FactoryModeCheck factory_mode);

    // The 16 lock bytes, in two reads of 8.
    QCoro::Task<QByteArray> read_lock_bytes();
    QCoro::Task<QByteArray> read_block(int block, int offset = 0, int size = SIZE_OF_BLOCK);
    // Writes `data` at the block's start + offset after the checks above. whole_block: the whole
    // block must be empty (an identity record), not only the bytes written (a single field).
    QCoro::Task<> write(int block, int offset, QByteArray data, bool whole_block);
    // Closes the block for good; OtpRefused when it is already closed or factory mode is off.
    QCoro::Task<> lock_block(int block);

private:
    void check_factory_mode(const char *what) const;

    OtpMemory &memory_;
    FactoryModeCheck factory_mode_;
};
