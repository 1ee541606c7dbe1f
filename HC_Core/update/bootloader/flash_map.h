#pragma once
// The boards' flash: twelve sectors from 0x08000000 to 0x08100000, and the one-time-programmable
// area. Sector numbers are positions in SECTORS.
#include <QList>
#include <QString>

#include <array>
#include <cstdint>

struct FlashSector {
    const char *name;       // "Sector 0" ... "Sector 11"
    std::uint32_t address;  // "Address"
    std::uint32_t size;     // "Size", bytes
};

inline constexpr std::array<FlashSector, 12> SECTORS{{
    {"Sector 0", 0x08000000, 16 * 1024},
    {"Sector 1", 0x08004000, 16 * 1024},
    {"Sector 2", 0x08008000, 16 * 1024},
    {"Sector 3", 0x0800C000, 16 * 1024},
    {"Sector 4", 0x08010000, 64 * 1024},
    {"Sector 5", 0x08020000, 128 * 1024},
    {"Sector 6", 0x08040000, 128 * 1024},
    {"Sector 7", 0x08060000, 128 * 1024},
    {"Sector 8", 0x08080000, 128 * 1024},
    {"Sector 9", 0x080A0000, 128 * 1024},
    {"Sector 10", 0x080C0000, 128 * 1024},
    {"Sector 11", 0x080E0000, 128 * 1024},
}};
inline constexpr std::uint32_t FLASH_START = 0x08000000;
inline constexpr std::uint32_t FLASH_END = 0x08100000; // one past the last byte
// The board's device id is the first byte of sector 3.
inline constexpr int DEVICE_ID_SECTOR = 3;
inline constexpr std::uint32_t DEVICE_ID_ADDRESS = 0x0800C000;

// The one-time-programmable area: 16 blocks of 32 bytes, then one lock byte per block (0xFF while
// the block is free; any other value closes it for good). Bits there only ever clear.
inline constexpr std::uint32_t OTP_START_ADDRESS = 0x1FFF7800;
inline constexpr int OTP_BLOCK_COUNT = 16;
inline constexpr int OTP_SIZE_OF_BLOCK = 32;
inline constexpr std::uint32_t OTP_LOCK_ADDRESS = 0x1FFF7A00;
inline constexpr int OTP_SIZE_OF_BLOCK_LOCK = 16;
inline constexpr std::uint32_t OTP_END = OTP_LOCK_ADDRESS + OTP_SIZE_OF_BLOCK_LOCK; // one past the last byte
constexpr std::uint32_t otp_block_address(int block) { return OTP_START_ADDRESS + std::uint32_t(OTP_SIZE_OF_BLOCK * block); }
// Block i's lock is byte i (not a word per block).
constexpr std::uint32_t otp_lock_byte_address(int block) { return OTP_LOCK_ADDRESS + std::uint32_t(block); }

struct OtpEntry {
    QString name;           // "Block 0".."Block 15", "Lock 0".."Lock 15"
    std::uint32_t address;  // "Address"
};
// 32-byte blocks at 0x1FFF7800 + 32 i, then their lock bytes at 0x1FFF7A00 + i.
const QList<OtpEntry> &OTP_BLOCKS();

// The sector holding the address, or -1 outside the flash.
int get_sector(std::uint64_t address);
// The sectors from the one holding `start` to the one holding its last byte (start + size - 1);
// empty when either lies outside the flash or size is 0.
QList<int> sectors_of_range(std::uint64_t start, std::uint64_t size);
