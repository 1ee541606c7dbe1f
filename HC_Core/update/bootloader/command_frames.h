#pragma once
// The bytes of the boards' bootloader commands. Every layer that talks to a bootloader builds its
// writes here, so the same command is the same bytes whoever sends it.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>

// Single bytes of the protocol.
struct CODE_COMMAND {
    static constexpr std::uint8_t START = 0x7F;
    static constexpr std::uint8_t ACK = 0x79;
    static constexpr std::uint8_t NACK = 0x1F;
};

// Command identifiers: as a rule the code followed by its complement, sent as one write.
enum class ID_COMMAND {
    GET,
    GET_VERSION,
    GET_ID,
    READ_MEMORY,
    GO,
    WRITE_MEMORY,
    ERASE_MEMORY,
    WRITE_PROTECT,
    WRITE_UNPROTECT,
    READOUT_PROTECT,
    READOUT_UNPROTECT,
    PASSTHROUGH,
    STOP_PASSTHROUGH,
    SELECT,
};
// The extended erase is the only erase the boards know.
inline constexpr ID_COMMAND EXTENDED_ERASE_MEMORY = ID_COMMAND::ERASE_MEMORY;

namespace bootloader_frames {

// The command's code byte (the first byte of its identifier).
std::uint8_t command_code(ID_COMMAND id);
// The identifier as written: code and complement; STOP_PASSTHROUGH is that pair four times (so a
// board still relaying part of an earlier frame sees a whole pair); SELECT is only its first two
// bytes, see select_frame.
QByteArray command_bytes(ID_COMMAND id);

// XOR of all bytes.
std::uint8_t checksum(QByteArrayView bytes);
// 32-bit address, most significant byte first, then its checksum (5 bytes).
QByteArray address_field(std::uint32_t address);
// N-1, the N data bytes, checksum of both (N+2 bytes). N must be 1..256.
QByteArray write_block(QByteArrayView data);
// N-1 and its complement. N must be 1..256.
QByteArray read_count(int count);
// Sector count - 1 and each sector as 16 bits, most significant first, then the checksum of all.
// At least one sector, each 0..0xFFFF.
QByteArray erase_block(const QList<int> &sectors);
// Sector count - 1 and each sector as one byte, then the checksum of all. 1..256 sectors, 0..255.
QByteArray write_protect_block(const QList<int> &sectors);
// id, 0xFF - id, id, 0xFF - id.
QByteArray selection_bytes(int device_id);
// SELECT's identifier and the selection bytes, which go in one write.
QByteArray select_frame(int device_id);

} // namespace bootloader_frames
