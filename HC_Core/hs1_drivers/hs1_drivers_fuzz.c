/* Any byte sequence given to the decoder or to COBS must be refused cleanly, never read or
 * write outside the buffers, and never accept a frame whose CRC does not match. */
#include "hs1_drivers.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 255)
        size = 255;

    /* cobs_decode never produces more bytes than it is given. */
    uint8_t *src = malloc(size ? size : 1);
    uint8_t *dst = malloc(size ? size : 1);
    memcpy(src, data, size);
    const uint8_t decoded = cobs_decode(src, (uint8_t)size, dst);
    if (decoded > size)
        abort();
    free(src);
    free(dst);

    /* The decoder works in the caller's exact-size frame buffer. */
    uint8_t *frame = malloc(size ? size : 1);
    memcpy(frame, data, size);
    packet_t packet;
    memset(&packet, 0xAA, sizeof packet);
    const int32_t r = coms_decodePacket(&packet, frame, (uint8_t)size);
    if (r == COMS_OK) {
        if (crc8(0xFF, frame, (uint8_t)(size - 3)) != frame[size - 3])
            abort();
        /* Without an option byte every bit of the frame is meaningful, so re-encoding what was
         * accepted must give back the very same frame. */
        if (!packet.useOption) {
            packet_t again;
            memset(&again, 0, sizeof again);
            if (coms_encodePacket(&again, packet.address, packet.code, packet.length, packet.data, 0) != COMS_OK
                || again.length != size || memcmp(again.transmitData, data, size) != 0)
                abort();
        }
    }
    free(frame);
    return 0;
}
