/* ZVL frame codec: CRC-8, COBS, frame encoder and decoder. */
#include "hs1_drivers.h"

#include <string.h>

/* Largest raw frame (length value n) and its COBS form plus terminator. */
#define ZVL_MAX_RAW 62
#define ZVL_MAX_FRAME 64

/* Entry i is the reflected-polynomial (0xB2, from 0x4D) table value of (i ^ 0xFF), XORed with 0xFF.
 * Run from 0xFF with state = table[byte ^ state] and no final step, this equals the CRC-8 with
 * polynomial 0x4D, init 0x00, reflected in and out, final XOR 0xFF (check 0x7B on "123456789"). */
static uint8_t crc8_table[256];
static int crc8_table_ready;

static void crc8_build_table(void)
{
    for (int i = 0; i < 256; ++i) {
        uint8_t c = (uint8_t)(i ^ 0xFF);
        for (int b = 0; b < 8; ++b)
            c = (c & 1u) ? (uint8_t)((c >> 1) ^ 0xB2u) : (uint8_t)(c >> 1);
        crc8_table[i] = (uint8_t)(c ^ 0xFF);
    }
    crc8_table_ready = 1;
}

/* Built once at load time so that concurrent callers never race on the table. */
__attribute__((constructor)) static void crc8_init(void) { crc8_build_table(); }

uint8_t crc8(uint32_t seed, const uint8_t *data, uint8_t length)
{
    if (data == NULL)
        return 0;
    if (!crc8_table_ready)
        crc8_build_table();
    uint8_t state = (uint8_t)(seed & 0xFFu);
    for (uint8_t i = 0; i < length; ++i)
        state = crc8_table[(uint8_t)(data[i] ^ state)];
    return state;
}

uint8_t cobs_encode(const uint8_t *source, uint8_t length, uint8_t *destination)
{
    size_t read = 0, write = 1, code_pos = 0;
    uint8_t code = 1;
    while (read < length) {
        if (source[read] == 0) {
            destination[code_pos] = code;
            code = 1;
            code_pos = write++;
            ++read;
        } else {
            destination[write++] = source[read++];
            ++code;
            if (code == 0xFF) {
                destination[code_pos] = code;
                code = 1;
                code_pos = write++;
            }
        }
    }
    destination[code_pos] = code;
    return (uint8_t)write;
}

uint8_t cobs_decode(const uint8_t *source, uint8_t length, uint8_t *destination)
{
    size_t read = 0, write = 0;
    while (read < length) {
        const uint8_t code = source[read];
        if (code == 0)
            return 0; /* a zero inside a COBS block cannot come from the encoder */
        if (read + code > length && code != 1)
            return 0;
        ++read;
        for (uint8_t i = 1; i < code; ++i) {
            if (source[read] == 0)
                return 0; /* COBS output holds no zero byte: this is not one encoded frame */
            destination[write++] = source[read++];
        }
        if (code != 0xFF && read != length)
            destination[write++] = 0;
    }
    return (uint8_t)write;
}

int32_t coms_encodePacket(packet_t *packet, uint8_t address, uint16_t code, uint8_t length,
                          const uint8_t *data, uint8_t option)
{
    if (option & PKT_OPTION_PROTOCOL_V2)
        packet->useOption = 1;
    if (length <= 3)
        return COMS_ERR_LENGTH_SHORT;
    const unsigned use_option = packet->useOption ? 1u : 0u;
    const unsigned n = (unsigned)length + use_option;
    if (n + 2 > ZVL_MAX_FRAME)
        return COMS_ERR_LENGTH_LONG;
    if ((code > 255 && !(option & PKT_OPTION_PROTOCOL_V2)) || code > 2047)
        return COMS_ERR_CODE_OR_COBS;

    const unsigned payload = (unsigned)length - PKT_HEADER_LEN;
    uint8_t raw[ZVL_MAX_RAW];
    unsigned i = 0;
    if (payload)
        memcpy(raw, data, payload);
    i = payload;
    if (use_option)
        raw[i++] = (uint8_t)(option | (((code >> 8) & 7u) << 3));
    raw[i++] = (uint8_t)(code & 0xFFu);
    raw[i++] = address;
    raw[i++] = (uint8_t)(use_option ? (n | 0x80u) : n);
    raw[i] = crc8(0xFF, raw, (uint8_t)(n - 1));

    const uint8_t written = cobs_encode(raw, (uint8_t)n, packet->transmitData);
    packet->transmitData[written] = PKT_TERMINATING_BYTE;

    packet->length = (uint8_t)(n + 2);
    packet->address = address;
    packet->code = code;
    packet->option = option;
    if (payload)
        memcpy(packet->data, data, payload);
    return COMS_OK;
}

int32_t coms_decodePacket(packet_t *packet, uint8_t *frame, uint8_t frameLength)
{
    if (frameLength < 3)
        return COMS_ERR_LENGTH_SHORT;
    if (frame[frameLength - 1] != PKT_TERMINATING_BYTE)
        return COMS_ERR_NO_TERMINATOR;

    const uint8_t length_byte = frame[frameLength - 3];
    const unsigned has_option = (length_byte & 0x80u) ? 1u : 0u;
    packet->useOption = (uint8_t)has_option;
    const unsigned n = length_byte & 0x7Fu;
    /* The option byte sits before id, device, length and CRC: a frame that claims one needs n >= 5. */
    if (n <= 3 || (has_option && n < 5))
        return COMS_ERR_LENGTH_SHORT;
    if (n > ZVL_MAX_RAW)
        return COMS_ERR_LENGTH_LONG;
    if (n != (unsigned)frameLength - 2)
        return COMS_ERR_LENGTH_MISMATCH;

    memcpy(packet->transmitData, frame, n + 1);
    packet->transmitData[n + 1] = PKT_TERMINATING_BYTE;

    uint8_t scratch[ZVL_MAX_FRAME];
    memcpy(scratch, frame, n + 1);
    const uint8_t decoded = cobs_decode(scratch, (uint8_t)(n + 1), frame);
    if (decoded == 0)
        return COMS_ERR_CODE_OR_COBS;
    /* Anything but exactly n decoded bytes means the CRC would be checked over stale bytes. */
    if (decoded != n)
        return COMS_ERR_CODE_OR_COBS;

    if (crc8(0xFF, frame, (uint8_t)(n - 1)) != frame[n - 1])
        return COMS_ERR_CRC;

    if (has_option) {
        const uint8_t opt = frame[n - 5];
        const unsigned high = (opt & PKT_OPTION_PROTOCOL_V2) ? ((opt >> 3) & 7u) : 0u;
        packet->option = (uint8_t)(opt & 7u);
        packet->code = (uint16_t)((high << 8) | frame[n - 4]);
        packet->address = frame[n - 3];
        packet->length = (uint8_t)(n - 1);
        if (n > 5)
            memcpy(packet->data, frame, n - 5);
    } else {
        packet->option = 3;
        packet->length = (uint8_t)n;
        packet->code = frame[n - 4];
        packet->address = frame[n - 3];
        if (n > 4)
            memcpy(packet->data, frame, n - 4);
    }
    return COMS_OK;
}
