/*
 * Checks the sector table, the address lookups built on it and the one-time-programmable table
 * against literal addresses, mostly at the edges where one sector ends and the next begins.
 */
#include "HC_Core/update/bootloader/flash_map.h"

#include <gtest/gtest.h>

namespace {

TEST(FlashMap, SectorsTileTheFlashWithoutGaps)
{
    // Each sector must start where the one before it ended. get_sector compares starts only, so a
    // gap or overlap in the table would go unnoticed there.
    std::uint64_t next = FLASH_START;
    for (const auto &s : SECTORS) {
        EXPECT_EQ(s.address, next) << s.name;
        next += s.size;
    }
    EXPECT_EQ(next, FLASH_END);
    EXPECT_EQ(get_sector(DEVICE_ID_ADDRESS), DEVICE_ID_SECTOR);
}

TEST(FlashMap, SectorOfAnAddress)
{
    const struct {
        // 64 bits wide for the last case: cut to 32 bits, 0x1'08000000 would become 0x08000000 and
        // pass as sector 0.
        std::uint64_t address;
        int sector;
    } cases[] = {
        {0x08000000, 0}, {0x08003FFF, 0}, {0x08004000, 1}, {0x0800FFFF, 3}, {0x08010000, 4}, {0x0801FFFF, 4},
        {0x08020000, 5}, {0x080E0000, 11}, {0x080FFFFF, 11}, {0x08100000, -1}, {0x07FFFFFF, -1}, {0, -1},
        {0x1'08000000, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(get_sector(c.address), c.sector) << std::hex << c.address;
}

TEST(FlashMap, SectorsOfARange)
{
    const struct {
        std::uint64_t start, size;
        QList<int> sectors;
    } cases[] = {
        {0x08020000, 0x30000, {5, 6}},
        {0x08020000, 1, {5}},
        {0x0800C000, 1, {3}},
        {0x08000000, 0x100000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x0801FFFF, 2, {4, 5}},
        {0x08020000, 0, {}},          // nothing to erase
        {0x080FFFFF, 2, {}},          // runs off the flash
        {0x07FFFFFF, 2, {}},          // starts below it
    };
    // The first case ends at 0x08020000 + 0x30000 - 1 = 0x0804FFFF, inside sector 6, so a partly
    // covered sector is listed too.
    for (const auto &c : cases)
        EXPECT_EQ(sectors_of_range(c.start, c.size), c.sectors) << std::hex << c.start << " + " << c.size;
}

TEST(FlashMap, OneTimeProgrammableArea)
{
    const auto &otp = OTP_BLOCKS();
    // 16 blocks, then 16 locks: the lock of block i is entry 16 + i, so entry 21 belongs to block
    // 5.
    ASSERT_EQ(otp.size(), 32);
    EXPECT_EQ(otp[0].name, "Block 0");
    EXPECT_EQ(otp[15].address, 0x1FFF7800u + 32 * 15);
    EXPECT_EQ(otp[16].name, "Lock 0");
    EXPECT_EQ(otp[16].address, 0x1FFF7A00u);
    // Block i's lock is byte i: block 15's is the last of the 16 lock bytes, not a word past them.
    EXPECT_EQ(otp[21].address, 0x1FFF7A05u);
    EXPECT_EQ(otp[31].address, 0x1FFF7A0Fu);
    EXPECT_EQ(otp[31].address + 1, OTP_END);
}

} // namespace
