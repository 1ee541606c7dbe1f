#include "HC_Core/protocols/frame_stream.h"

#include "hs1_drivers.h"

#include <algorithm>
#include <utility>

namespace {
// "$", device and packet (4 digits), a payload of a whole device frame as hex digits, the CRC (4),
// CR LF.
constexpr qsizetype LONGEST_ZVSS_LINE = 1 + 4 + 2 * DATA_BYTES_PER_PACKET + 4 + 2;
} // namespace

qsizetype FrameStream::longest_frame(CommsProtocol kind)
{
    switch (kind) {
    case CommsProtocol::ZVSS:
        return LONGEST_ZVSS_LINE;
    case CommsProtocol::PIPE_ZVL_PROTOCOL:
        return MAX_PIPE_FRAME;
    case CommsProtocol::ZVL:
    case CommsProtocol::ZVL_V2:
        break;
    }
    return DATA_BYTES_PER_PACKET;
}

void FrameStream::set_kind(CommsProtocol kind)
{
    if (kind == kind_)
        return;
    kind_ = kind;
    dropped_ += pending_.size();
    pending_.clear();
    discarding_ = false;
}

void FrameStream::keep(QByteArray tail)
{
    // Without its terminator a frame is one byte shorter than its longest form.
    const qsizetype room = longest_frame(kind_) - 1;
    if (tail.size() <= room) {
        pending_ = std::move(tail);
        return;
    }
    if (kind_ == CommsProtocol::PIPE_ZVL_PROTOCOL) {
        dropped_ += tail.size();
        pending_.clear();
        discarding_ = true;
        return;
    }
    dropped_ += tail.size() - room;
    pending_ = tail.last(room); // a copy of a few bytes: the long run itself is let go
}

FrameStream::Complete FrameStream::take(const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return {};
    QByteArray data;
    qsizetype from = 0;
    if (discarding_) {
        const qsizetype zero = chunk.indexOf('\0');
        if (zero < 0) {
            dropped_ += chunk.size();
            return {};
        }
        dropped_ += zero;
        discarding_ = false;
        data = chunk.sliced(zero + 1);
    } else if (pending_.isEmpty()) {
        data = chunk; // shared, not copied
    } else {
        // Only the new bytes are searched: what is pending has been searched already. A CR at the
        // end of what is pending may start a line end completed by this chunk.
        from = pending_.size();
        if (!zero_terminated() && pending_.endsWith('\r'))
            --from;
        data = std::exchange(pending_, {});
        data.append(chunk); // pending keeps its capacity: a long pipe frame grows in place
    }
    qsizetype end = -1;
    if (zero_terminated()) {
        const char *begin = data.constData();
        const auto last = std::find(std::make_reverse_iterator(begin + data.size()),
                                    std::make_reverse_iterator(begin + from), '\0');
        if (last != std::make_reverse_iterator(begin + from))
            end = qsizetype(last.base() - begin);
    } else {
        const qsizetype at = QByteArrayView(data).sliced(from).lastIndexOf(QByteArrayView("\r\n"));
        if (at >= 0)
            end = from + at + 2;
    }
    if (end < 0) {
        keep(std::move(data));
        return {};
    }
    keep(data.sliced(end));
    return {std::move(data), end};
}
