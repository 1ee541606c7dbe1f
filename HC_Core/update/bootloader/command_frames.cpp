/*
 * Builds the byte sequences of the bootloader commands without sending anything or keeping any
 * state. An identifier is a code with its complement, while addresses and blocks end in an XOR
 * over the bytes before it. The builders that take counts, sectors or ids check them first and
 * throw std::invalid_argument, so a caller gets a complete frame or none.
 */
#include "HC_Core/update/bootloader/command_frames.h"

#include <stdexcept>
#include <string>

namespace bootloader_frames {

namespace {

void require(bool ok, const char *what)
{
    // A caller's slip, never a board's answer: nothing half-built may be sent.
    if (!ok)
        throw std::invalid_argument(what);
}

// The XOR with 0xFF flips every bit, so 0x31 becomes 31 CE and the two bytes always XOR to 0xFF.
QByteArray pair(std::uint8_t code)
{
    QByteArray out(2, '\0');
    out[0] = char(code);
    out[1] = char(code ^ 0xFF);
    return out;
}

} // namespace

std::uint8_t command_code(ID_COMMAND id)
{
    switch (id) {
    case ID_COMMAND::GET: return 0x00;
    case ID_COMMAND::GET_VERSION: return 0x01;
    case ID_COMMAND::GET_ID: return 0x02;
    case ID_COMMAND::READ_MEMORY: return 0x11;
    case ID_COMMAND::GO: return 0x21;
    case ID_COMMAND::WRITE_MEMORY: return 0x31;
    case ID_COMMAND::ERASE_MEMORY: return 0x44;
    case ID_COMMAND::WRITE_PROTECT: return 0x63;
    case ID_COMMAND::WRITE_UNPROTECT: return 0x73;
    case ID_COMMAND::READOUT_PROTECT: return 0x82;
    case ID_COMMAND::READOUT_UNPROTECT: return 0x92;
    case ID_COMMAND::PASSTHROUGH: return 0xA0;
    case ID_COMMAND::STOP_PASSTHROUGH: return 0xA1;
    case ID_COMMAND::SELECT: return 0xB3;
    }
    // Reached only by a value cast from outside the enumerators.
    throw std::invalid_argument("command_code(): unknown command");
}

QByteArray command_bytes(ID_COMMAND id)
{
    const QByteArray one = pair(command_code(id));
    if (id == ID_COMMAND::STOP_PASSTHROUGH)
        return one.repeated(4);
    return one;
}

std::uint8_t checksum(QByteArrayView bytes)
{
    // Starting from zero makes the checksum of no bytes 0 and that of a single byte the byte
    // itself.
    std::uint8_t x = 0;
    for (const char c : bytes)
        x ^= std::uint8_t(c);
    return x;
}

QByteArray address_field(std::uint32_t address)
{
    QByteArray out(5, '\0');
    out[0] = char(address >> 24);
    out[1] = char(address >> 16);
    out[2] = char(address >> 8);
    out[3] = char(address);
    // Only the first four bytes are summed, as the fifth is the place being filled: 0x0800C000
    // gives 08 00 C0 00 C8.
    out[4] = char(checksum(QByteArrayView(out).first(4)));
    return out;
}

QByteArray write_block(QByteArrayView data)
{
    require(data.size() >= 1 && data.size() <= 256, "write_block(): 1 to 256 bytes");
    QByteArray out;
    out.reserve(data.size() + 2);
    // Sending the length less one lets 256 fit in a byte, as 0xFF.
    out.append(char(data.size() - 1));
    out.append(data);
    // The sum is taken before the append, so it covers the length byte and the data but not
    // itself.
    out.append(char(checksum(out)));
    return out;
}

QByteArray read_count(int count)
{
    // Without this check a count of 0 would wrap to 0xFF and ask for 256 bytes.
    require(count >= 1 && count <= 256, "read_count(): 1 to 256 bytes");
    return pair(std::uint8_t(count - 1));
}

QByteArray erase_block(const QList<int> &sectors)
{
    require(!sectors.isEmpty() && sectors.size() <= 0x10000, "erase_block(): 1 to 65536 sectors");
    QByteArray out;
    out.reserve(2 * sectors.size() + 3);
    // The limit of 65536 keeps this within the two bytes written next.
    const int n = int(sectors.size()) - 1;
    out.append(char(n >> 8));
    out.append(char(n));
    for (const int s : sectors) {
        // A bad sector late in the list still throws away the whole block.
        require(s >= 0 && s <= 0xFFFF, "erase_block(): sector number out of range");
        out.append(char(s >> 8));
        out.append(char(s));
    }
    out.append(char(checksum(out)));
    return out;
}

QByteArray write_protect_block(const QList<int> &sectors)
{
    require(!sectors.isEmpty() && sectors.size() <= 256, "write_protect_block(): 1 to 256 sectors");
    QByteArray out;
    out.reserve(sectors.size() + 2);
    out.append(char(sectors.size() - 1));
    for (const int s : sectors) {
        require(s >= 0 && s <= 0xFF, "write_protect_block(): sector number out of range");
        out.append(char(s));
    }
    // Sectors 5 and 6 give 01 05 06 and the checksum 02.
    out.append(char(checksum(out)));
    return out;
}

QByteArray selection_bytes(int device_id)
{
    require(device_id >= 0 && device_id <= 255, "selection_bytes(): device id 0 to 255");
    const char bytes[4] = {char(device_id), char(0xFF - device_id), char(device_id), char(0xFF - device_id)};
    return QByteArray(bytes, 4);
}

QByteArray select_frame(int device_id) { return command_bytes(ID_COMMAND::SELECT) + selection_bytes(device_id); }

} // namespace bootloader_frames
