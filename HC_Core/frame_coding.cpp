/*
 * Wraps a payload into a zero-terminated frame and back, and renders bytes as text for messages.
 * Building adds the trailer and its CRC, then applies COBS and the terminator; reading undoes this
 * from the outside in and stops at the first step that fails, which it records as a status. The
 * CRC tables are computed at compile time, and nothing is kept between calls.
 */
#include "HC_Core/frame_coding.h"

#include <algorithm>
#include <array>

namespace frame_coding {
namespace {

// Entry i is what remains of byte i after eight shift steps, so crc8 can take a whole byte per
// lookup. Entry 1, for example, works out as 0x3E.
constexpr std::array<uint8_t, 256> make_crc8_table()
{
    // Reflected form of poly 0x4D is 0xB2.
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = uint8_t(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? uint8_t((c >> 1) ^ 0xB2) : uint8_t(c >> 1);
        t[size_t(i)] = c;
    }
    return t;
}

constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i);
        for (int b = 0; b < 8; ++b)
            c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
        t[size_t(i)] = c;
    }
    return t;
}

constexpr auto crc8_table = make_crc8_table();
constexpr auto crc16_table = make_crc16_table();

} // namespace

uint8_t crc8(QByteArrayView data)
{
    uint8_t c = 0;
    for (char ch : data)
        c = crc8_table[uint8_t(c ^ uint8_t(ch))];
    // Empty data leaves c at 0 and so gives 0xFF.
    return uint8_t(c ^ 0xFF);
}

uint16_t crc16(QByteArrayView data)
{
    // In the reflected form the low byte picks the table entry while the high byte moves down.
    // Empty data gives 0.
    uint16_t c = 0;
    for (char ch : data)
        c = uint16_t((c >> 8) ^ crc16_table[uint8_t(c ^ uint8_t(ch))]);
    return c;
}

QByteArray cobs_encode(QByteArrayView raw)
{
    // Room for one code byte in front and one more after each full run of 254. 254 non-zero bytes
    // need 256: the 0xFF block and a closing code of 1.
    QByteArray out(raw.size() + raw.size() / 254 + 1, Qt::Uninitialized);
    char *dst = out.data();
    // code_pos is the slot kept free for the open block's code, which is known only when the block
    // ends; the code counts itself. 11 00 22 becomes 02 11 02 22, and empty input becomes 01.
    qsizetype write = 1, code_pos = 0;
    uint8_t code = 1;
    for (char ch : raw) {
        if (ch == 0) {
            dst[code_pos] = char(code);
            code = 1;
            code_pos = write++;
        } else {
            dst[write++] = ch;
            if (++code == 0xFF) {
                dst[code_pos] = char(code);
                code = 1;
                code_pos = write++;
            }
        }
    }
    dst[code_pos] = char(code);
    out.truncate(write);
    return out;
}

CobsResult cobs_decode(QByteArrayView encoded)
{
    CobsResult r;
    // A block with code n reads n bytes and writes at most n, so the input size is always enough.
    r.decoded.resize(encoded.size());
    char *dst = r.decoded.data();
    const qsizetype length = encoded.size();
    qsizetype read = 0, write = 0;
    while (read < length) {
        const uint8_t code = uint8_t(encoded[read]);
        if (code == 0) {
            r.error = "zero byte found in input";
            break;
        }
        if (read + code > length && code != 1) {
            r.error = "not enough input bytes for length code";
            break;
        }
        ++read;
        for (uint8_t i = 1; i < code; ++i) {
            if (encoded[read] == 0) {
                r.error = "zero byte found in input";
                break;
            }
            dst[write++] = encoded[read++];
        }
        // The break above leaves only the inner loop, so the error is tested again before a zero
        // is added.
        if (r.error)
            break;
        // A block stands for its bytes and a following zero, except a full 0xFF block, and the
        // last block, whose zero was never in the data.
        if (code != 0xFF && read != length)
            dst[write++] = 0;
    }
    if (r.error)
        r.decoded.clear();
    else
        r.decoded.truncate(write);
    return r;
}

QByteArray optionless_frame(uint8_t device_id, uint8_t packet_id, QByteArrayView payload, Crc8Function crc)
{
    QByteArray raw;
    raw.reserve(payload.size() + 4);
    raw.append(payload);
    raw.append(char(packet_id));
    raw.append(char(device_id));
    // Counts the whole trailer, including the CRC still to come: a 3-byte payload gives 7, a
    // 300-byte one is held at 255.
    raw.append(char(std::min<qsizetype>(payload.size() + 4, 255)));
    // The CRC covers the length byte too, so that byte must be in place first.
    raw.append(char(crc(raw)));
    QByteArray frame = cobs_encode(raw);
    frame.append('\0');
    return frame;
}

OptionlessFrame read_optionless_frame(QByteArrayView frame, bool accept_255, Crc8Function crc)
{
    OptionlessFrame r;
    CobsResult cobs = cobs_decode(frame);
    if (cobs.error) {
        r.status = OptionlessFrame::Status::CobsError;
        r.cobs_error = cobs.error;
        return r;
    }
    r.decoded = std::move(cobs.decoded);
    const qsizetype n = r.decoded.size();
    // Filled in before the checks, so a caller can still report it on BadLength.
    if (n >= 2)
        r.length_byte = uint8_t(r.decoded[n - 2]);
    // Below four bytes payload() would ask for a negative length, so it may be used only once this
    // check has passed.
    if (n < 4 || (r.length_byte != n && !(accept_255 && r.length_byte == 255))) {
        r.status = OptionlessFrame::Status::BadLength;
        return r;
    }
    if (crc(QByteArrayView(r.decoded).first(n - 1)) != uint8_t(r.decoded[n - 1])) {
        r.status = OptionlessFrame::Status::BadCrc;
        return r;
    }
    r.device_id = uint8_t(r.decoded[n - 3]);
    r.packet_id = uint8_t(r.decoded[n - 4]);
    return r;
}

std::string to_hex(QByteArrayView data)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size_t(data.size()) * 3);
    for (char ch : data) {
        if (!s.empty())
            s += ' ';
        // Without the cast, bytes from 0x80 up would give negative indexes where char is signed.
        s += digits[uint8_t(ch) >> 4];
        s += digits[uint8_t(ch) & 0xF];
    }
    return s;
}

std::string to_hex_list(QByteArrayView data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string s = "[";
    for (char ch : data) {
        // A size of 1 means only the bracket is there, so the first byte gets no comma.
        if (s.size() > 1)
            s += ", ";
        s += "0x";
        s += digits[uint8_t(ch) >> 4];
        s += digits[uint8_t(ch) & 0xF];
    }
    s += ']';
    return s;
}

std::string escaped(QByteArrayView data)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(size_t(data.size()));
    for (char ch : data) {
        const auto b = uint8_t(ch);
        // Doubling keeps an escape made here distinct from the same characters already present in
        // the data.
        if (b == '\\') {
            s += "\\\\";
        } else if (b >= 0x20 && b < 0x7F) {
            s += ch;
        } else {
            s += "\\x";
            s += digits[b >> 4];
            s += digits[b & 0xF];
        }
    }
    return s;
}

} // namespace frame_coding
