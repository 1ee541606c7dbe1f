#pragma once
// Cuts a received byte stream into frames, chunk by chunk, in work linear in the bytes received.
// A run without a frame end that is longer than the longest frame of its kind cannot hold a whole
// frame: it is dropped as soon as it is that long, so a peer streaming bytes without terminators
// costs no more than one streaming valid frames, and what is kept between chunks stays small.
//   ZVL, ZVL_V2  frames end at 0x00 and are at most DATA_BYTES_PER_PACKET bytes with it: of a long
//                run only its last bytes are kept, since a frame that ends at the next 0x00 can
//                only start there (the decoder cuts off what lies in front of a frame);
//   ZVSS         lines end at CR LF; the same, with the longest line;
//   PIPE_ZVL_PROTOCOL  frames of any size up to MAX_PIPE_FRAME: a longer run is dropped whole,
//                and so is everything up to its end.
#include "HC_Core/enums/comms_protocol.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>
#include <utility>

class FrameStream {
public:
    // Instruction frames between the station's processes carry settings and lists, never this much.
    static constexpr qsizetype MAX_PIPE_FRAME = 1 << 20;
    // Longest frame of a kind, its terminator included.
    static qsizetype longest_frame(CommsProtocol kind);

    explicit FrameStream(CommsProtocol kind = CommsProtocol::ZVL) : kind_(kind) {}

    CommsProtocol kind() const { return kind_; }
    // What is pending belongs to the old kind's framing and is dropped.
    void set_kind(CommsProtocol kind);

    // Adds a chunk and calls on_frame(QByteArrayView frame) for each complete frame, in order,
    // without its terminator; ZVSS lines start at their last "$" marker. on_frame returns false to
    // stop at once (e.g. when it destroyed the owner of this stream): nothing of this stream is
    // touched after that. Empty frames (two terminators in a row) are passed on too.
    template <typename OnFrame>
    void feed(const QByteArray &chunk, OnFrame &&on_frame)
    {
        Complete c = take(chunk);
        const char *piece = c.data.constData();
        const char *const end = piece + c.end;
        if (zero_terminated()) {
            while (piece < end) {
                const auto *zero = static_cast<const char *>(std::memchr(piece, 0, size_t(end - piece)));
                const QByteArrayView frame(piece, zero - piece);
                piece = zero + 1;
                if (!on_frame(frame))
                    return;
            }
            return;
        }
        while (piece < end) {
            const qsizetype at = QByteArrayView(piece, end - piece).indexOf(QByteArrayView("\r\n"));
            QByteArrayView line(piece, at);
            piece += at + 2;
            // A line with a later start marker lost its beginning: the frame starts at the marker.
            const qsizetype marker = line.lastIndexOf('$');
            if (marker >= 1)
                line = line.sliced(marker);
            if (!on_frame(line))
                return;
        }
    }

    // Bytes held for the next chunk (an incomplete frame).
    qsizetype pending() const { return pending_.size(); }
    // Bytes dropped as runs too long to be a frame since the last call.
    qsizetype take_dropped() { return std::exchange(dropped_, 0); }

private:
    struct Complete {
        QByteArray data; // complete frames, each with its terminator, in [0, end)
        qsizetype end = 0;
    };
    bool zero_terminated() const { return kind_ != CommsProtocol::ZVSS; }
    Complete take(const QByteArray &chunk);
    void keep(QByteArray tail);

    CommsProtocol kind_;
    QByteArray pending_;
    bool discarding_ = false; // inside a pipe run that was dropped: skip to its end
    qsizetype dropped_ = 0;
};
