/* Public interface of the packet codec library (libhs1_drivers_<os>_<arch>).
 * Plain C, no state: every call works on the caller's packet_t and buffers. */
#ifndef HS1_DRIVERS_H
#define HS1_DRIVERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(HS1_DRIVERS_BUILD)
/* HS1_DRIVERS_BUILD belongs to the build of the library itself; users of the DLL leave it
   undefined and import the functions. */
#    define HS1_API __declspec(dllexport)
#  else
#    define HS1_API __declspec(dllimport)
#  endif
#else
/* Keeps the functions exported even when the library is compiled with hidden default visibility. */
#  define HS1_API __attribute__((visibility("default")))
#endif

#define DATA_BYTES_PER_PACKET 64
/* Counts the id's low byte, device, length and CRC. The option byte is extra and is not part of
   the length passed to the encoder. */
#define PKT_HEADER_LEN 4
#define MAX_PACKET_DATA_SIZE 64
/* COBS removes every zero from the frame body, so this value can only mark the end. */
#define PKT_TERMINATING_BYTE 0x00

/* Option flags carried in bits 0-2 of the option byte. */
#define PKT_OPTION_FWD_ALLOW 0x01
#define PKT_OPTION_IS_DEMAND 0x02
#define PKT_OPTION_PROTOCOL_V2 0x04

/* Result codes shared by encoder and decoder. */
#define COMS_OK 1
/* Errors are negative and success is 1, which leaves 0 for the queue reader to report that no
   complete frame is waiting. */
#define COMS_ERR_LENGTH_SHORT (-1)
#define COMS_ERR_LENGTH_LONG (-2)
#define COMS_ERR_CODE_OR_COBS (-3)
#define COMS_ERR_CRC (-4)
#define COMS_ERR_NO_TERMINATOR (-6)
#define COMS_ERR_LENGTH_MISMATCH (-7)

typedef struct packet_t {
    /* After encoding this is the whole frame size, after decoding the payload plus 4. A four-byte
       payload without an option byte gives 10 and 8. */
    uint8_t length;
    uint8_t address;
    uint16_t code;
    uint16_t crc;
    uint8_t data[DATA_BYTES_PER_PACKET];
    uint8_t transmitData[DATA_BYTES_PER_PACKET];
    uint8_t protocol;
    uint8_t option;
    uint8_t useOption;
    uint16_t receiveRegister;
    uint8_t totalFrames;
} packet_t;

struct circularQueue_t;
typedef struct circularQueue_t circularQueue_t;

struct circularQueue_t {
    uint8_t (*push)(circularQueue_t *queue, uint8_t byte);
    uint16_t (*pushArray)(circularQueue_t *queue, const uint8_t *source, uint16_t count);
    uint16_t (*popArray)(circularQueue_t *queue, uint8_t *destination, uint16_t count);
    uint8_t (*pop)(circularQueue_t *queue);
    void (*deconstruct)(circularQueue_t *queue);
    void (*reset)(circularQueue_t *queue);
    uint8_t *(*getNext)(circularQueue_t *queue, uint8_t *position);
    int32_t (*find)(circularQueue_t *queue, uint8_t byte);
    /* Tells a full queue from an empty one, since read equals write in both. */
    uint16_t numel;
    uint16_t maxNumel;
    int32_t busy;
    /* Owned by the queue: allocated by the constructor and freed by deconstruct. */
    uint8_t *buffer;
    uint8_t *read;
    uint8_t *write;
};

/* comsprocess */
HS1_API uint8_t crc8(uint32_t seed, const uint8_t *data, uint8_t length);
HS1_API uint8_t cobs_encode(const uint8_t *source, uint8_t length, uint8_t *destination);
HS1_API uint8_t cobs_decode(const uint8_t *source, uint8_t length, uint8_t *destination);
HS1_API int32_t coms_encodePacket(packet_t *packet, uint8_t address, uint16_t code, uint8_t length,
                                  const uint8_t *data, uint8_t option);
/* Overwrites frame with the decoded bytes, so keep a copy if the received form is still needed;
   transmitData receives one once the length checks pass. */
HS1_API int32_t coms_decodePacket(packet_t *packet, uint8_t *frame, uint8_t frameLength);
HS1_API int32_t coms_readPacketFromQ(packet_t *packet, circularQueue_t *queue);

/* circularQueue */
HS1_API void circularQueueConstruct(circularQueue_t *queue, uint32_t size);
HS1_API void circularQueueDeconstruct(circularQueue_t *queue);
HS1_API void circularQueueReset(circularQueue_t *queue);
HS1_API uint8_t *circularQueueGetNext(circularQueue_t *queue, uint8_t *position);
HS1_API int32_t circularQueueFind(circularQueue_t *queue, uint8_t byte);
HS1_API uint8_t circularQueuePush(circularQueue_t *queue, uint8_t byte);
HS1_API uint8_t circularQueuePop(circularQueue_t *queue);
/* All or nothing, unlike circularQueuePushArray, which stores as many bytes as fit. */
HS1_API uint16_t circularQueuePushArray2(circularQueue_t *queue, const uint8_t *source, uint16_t count);
HS1_API uint16_t circularQueuePopArray(circularQueue_t *queue, uint8_t *destination, uint16_t count);
HS1_API void circularQueuePushArray(circularQueue_t *queue, const uint8_t *source, uint16_t length);

#ifdef __cplusplus
}
#endif

#endif
