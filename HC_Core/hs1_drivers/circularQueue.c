/* Fixed-capacity byte ring queue, and the reader that takes whole frames out of it. */
#include "hs1_drivers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint8_t *queue_end(circularQueue_t *q) { return q->buffer + q->maxNumel; }

/* Every single-byte step of read or write goes through here, so neither pointer rests on the
   address one past the buffer. With capacity 4, offset 2 moves to 3 and offset 3 moves to 0. */
static uint8_t *advance(circularQueue_t *q, uint8_t *p)
{
    ++p;
    return p >= queue_end(q) ? q->buffer : p;
}

void circularQueueConstruct(circularQueue_t *queue, uint32_t size)
{
    queue->maxNumel = (uint16_t)size;
    queue->numel = 0;
    queue->busy = 0;
    /* At least one byte is requested because calloc may return NULL for a zero size, which would
       look like a failed allocation. */
    queue->buffer = (uint8_t *)calloc(queue->maxNumel ? queue->maxNumel : 1, 1);
    queue->read = queue->buffer;
    queue->write = queue->buffer;
    if (queue->buffer == NULL)
        queue->maxNumel = 0; /* nothing can be queued rather than writing through a null buffer */
    queue->push = circularQueuePush;
    queue->pushArray = circularQueuePushArray2;
    queue->popArray = circularQueuePopArray;
    queue->pop = circularQueuePop;
    queue->deconstruct = circularQueueDeconstruct;
    queue->reset = circularQueueReset;
    queue->find = circularQueueFind;
}

void circularQueueDeconstruct(circularQueue_t *queue)
{
    free(queue->buffer);
    queue->buffer = queue->read = queue->write = NULL;
    queue->numel = 0;
    queue->maxNumel = 0;
}

void circularQueueReset(circularQueue_t *queue)
{
    queue->read = queue->write = queue->buffer;
    queue->numel = 0;
}

/* The step from the last slot gives the address just past the buffer, and passing that back gives
   the first slot. With capacity 4, offset 3 gives 4 and offset 4 gives 0. */
uint8_t *circularQueueGetNext(circularQueue_t *queue, uint8_t *position)
{
    if (position < queue->buffer || position >= queue_end(queue))
        return queue->buffer;
    return position + 1;
}

/* The result is the distance from the read position, not a buffer index, so result + 1 is the
   number of bytes to pop to take the match as well. */
int32_t circularQueueFind(circularQueue_t *queue, uint8_t byte)
{
    uint8_t *p = queue->read;
    for (int32_t i = 0; i < (int32_t)queue->numel; ++i) {
        if (*p == byte)
            return i;
        p = advance(queue, p);
    }
    return -1;
}

uint8_t circularQueuePush(circularQueue_t *queue, uint8_t byte)
{
    if (queue->numel >= queue->maxNumel) {
        printf("circularQueuePush(). There has been an overflow!\n");
        return 1;
    }
    *queue->write = byte;
    queue->write = advance(queue, queue->write);
    ++queue->numel;
    return 0;
}

uint8_t circularQueuePop(circularQueue_t *queue)
{
    if (queue->numel == 0) {
        printf("circularQueuePop(). There has been an underflow!\n");
        return 0;
    }
    const uint8_t byte = *queue->read;
    *queue->read = 0;
    queue->read = advance(queue, queue->read);
    --queue->numel;
    return byte;
}

/* Stores the whole array or nothing; a refused call leaves the queue as it was and returns 0. */
uint16_t circularQueuePushArray2(circularQueue_t *queue, const uint8_t *source, uint16_t count)
{
    /* The sum is taken in 32 bits because two 16-bit counts could wrap and pass the capacity
       check. */
    const uint32_t wanted = (uint32_t)queue->numel + count;
    if (wanted > queue->maxNumel) {
        printf("circularQueuePushArray2(). There has been an overflow!. Numel: %d, Max numel: %d.\n",
               (int)wanted, (int)queue->maxNumel);
        return 0;
    }
    /* Slots left before the buffer end decide whether the copy is split. With capacity 4, write at
       offset 3 and count 3, one byte goes to slot 3, two go to slots 0 and 1, and the new offset
       is (3 + 3) % 4 = 2. */
    const size_t first = (size_t)(queue_end(queue) - queue->write);
    if (count <= first) {
        memcpy(queue->write, source, count);
    } else {
        memcpy(queue->write, source, first);
        memcpy(queue->buffer, source + first, count - first);
    }
    const size_t offset = ((size_t)(queue->write - queue->buffer) + count) % queue->maxNumel;
    queue->write = queue->buffer + offset;
    queue->numel = (uint16_t)(queue->numel + count);
    return count;
}

uint16_t circularQueuePopArray(circularQueue_t *queue, uint8_t *destination, uint16_t count)
{
    const uint16_t take = count < queue->numel ? count : queue->numel;
    /* Beyond this point at least one byte is queued, so the capacity used as divisor below cannot
       be zero. */
    if (take == 0)
        return 0;
    const size_t first = (size_t)(queue_end(queue) - queue->read);
    if (take <= first) {
        memcpy(destination, queue->read, take);
        memset(queue->read, 0, take);
    } else {
        memcpy(destination, queue->read, first);
        memset(queue->read, 0, first);
        memcpy(destination + first, queue->buffer, take - first);
        memset(queue->buffer, 0, take - first);
    }
    const size_t offset = ((size_t)(queue->read - queue->buffer) + take) % queue->maxNumel;
    queue->read = queue->buffer + offset;
    queue->numel = (uint16_t)(queue->numel - take);
    return take;
}

void circularQueuePushArray(circularQueue_t *queue, const uint8_t *source, uint16_t length)
{
    queue->busy = 1;
    /* Testing for room before each push ends the loop at a full queue, so the excess is dropped
       without the overflow message. */
    for (uint16_t i = 0; i < length && queue->numel < queue->maxNumel; ++i)
        queue->push(queue, source[i]);
    queue->busy = 0;
}

/* Returns 0 when no complete frame is queued, leaving the bytes for a later call; otherwise the
   decoder's result or a length error. The frame is consumed even when decoding fails, so the next
   call starts behind its terminator. */
int32_t coms_readPacketFromQ(packet_t *packet, circularQueue_t *queue)
{
    packet->length = 0;
    packet->code = 0;
    packet->address = 0;
    packet->option = 0;
    if (queue->numel == 0)
        return 0;
    const int32_t zero = queue->find(queue, PKT_TERMINATING_BYTE);
    if (zero < 0)
        return 0;
    /* The terminator is part of the frame: a zero found at distance 9 means 10 bytes to take. */
    const uint32_t size = (uint32_t)zero + 1;
    if (size > 255) {
        /* Too long to be a frame: drop it so the queue cannot stay stuck on it. */
        for (uint32_t i = 0; i < size; ++i)
            queue->pop(queue);
        return COMS_ERR_LENGTH_LONG;
    }
    uint8_t frame[255];
    queue->popArray(queue, frame, (uint16_t)size);
    return coms_decodePacket(packet, frame, (uint8_t)size);
}
