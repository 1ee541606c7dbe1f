/*
 * Maps flash addresses to positions in SECTORS and builds the table of one-time-programmable
 * addresses on first use. A range is resolved through get_sector at its first and last byte, and a
 * -1 for either end becomes an empty list.
 */
#include "HC_Core/update/bootloader/flash_map.h"

const QList<OtpEntry> &OTP_BLOCKS()
{
    static const QList<OtpEntry> table = [] {
        QList<OtpEntry> t;
        for (int i = 0; i < OTP_BLOCK_COUNT; ++i)
            t.append({QStringLiteral("Block %1").arg(i), otp_block_address(i)});
        for (int i = 0; i < OTP_BLOCK_COUNT; ++i)
            t.append({QStringLiteral("Lock %1").arg(i), otp_lock_byte_address(i)});
        return t;
    }();
    return table;
}

int get_sector(std::uint64_t address)
{
    if (address < FLASH_START || address >= FLASH_END)
        return -1;
    // Highest start first, so the first start not above the address is its sector: 0x0800FFFF
    // passes over 0x08010000 and stops at sector 3.
    for (int i = int(SECTORS.size()) - 1; i >= 0; --i)
        if (address >= SECTORS[i].address)
            return i;
    return -1;
}

QList<int> sectors_of_range(std::uint64_t start, std::uint64_t size)
{
    if (size == 0)
        return {};
    const int first = get_sector(start);
    const int last = get_sector(start + size - 1);
    if (first < 0 || last < 0)
        return {};
    QList<int> out;
    for (int s = first; s <= last; ++s)
        out.append(s);
    return out;
}
