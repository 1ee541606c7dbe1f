/*
 * Passes bytes that arrive on one transport to the other, cut at separators when one is set. Each
 * transport's callback leads to on_bytes, which decides what may go out, and write then hands it
 * to the other side's writer or transport. The state kept for a side describes the stream coming
 * from it: the unfinished frame, whether it stands at a boundary, and whether bytes are being
 * skipped. set_mode changes that state, so the next chunk is judged by what happened while
 * forwarding was off.
 */
#include "HC_Core/connection_controller/connection_forwarder.h"

#include "HC_Core/hc_logging.h"

#include <string_view>
#include <utility>

namespace {
// Searches within the view's own bytes only (QByteArrayView's search in Qt 6.4 may look at the
// byte after the end of a view over a whole QByteArray).
std::string_view sv(QByteArrayView v) { return {v.data(), size_t(v.size())}; }
// Returns -1 when nothing is found, which callers test with < 0; npos itself is a huge unsigned
// number.
qsizetype first_of(QByteArrayView hay, QByteArrayView needle)
{
    const auto at = sv(hay).find(sv(needle));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}
qsizetype last_of(QByteArrayView hay, QByteArrayView needle)
{
    const auto at = sv(hay).rfind(sv(needle));
    return at == std::string_view::npos ? -1 : qsizetype(at);
}
} // namespace

ConnectionForwarder::ConnectionForwarder(Mode mode, std::optional<QByteArray> separator)
    : mode_(mode), separator_(std::move(separator)), log_(getLogger("HC_Core.connection_controller.connection_forwarder"))
{
}

ConnectionForwarder::~ConnectionForwarder()
{
    // The callbacks capture this, so they must be removed before the forwarder goes, as the
    // transports may live on.
    set_connection_a(nullptr);
    set_connection_b(nullptr);
}

void ConnectionForwarder::attach(Side &side, Side &other, bool is_a, ConnectionBase *transport, Writer writer)
{
    // The token belongs to the old transport, so it is given back before the pointer is replaced.
    // The pointer is null if that transport was already destroyed.
    if (side.transport)
        side.transport->remove_bytes_callback(side.token);
    side.transport = transport;
    side.writer = std::move(writer);
    // What is known about the old stream says nothing about the new one, which is taken to start
    // at a frame boundary.
    side.remainder.clear();
    side.at_boundary = true;
    side.resync = false;
    side.token = 0;
    if (!transport)
        return;
    if (other.transport == transport)
        log_->warn(is_a ? "CONNECTION_A AND CONNECTION_B ARE THE SAME." : "CONNECTION_A AND CONNECTION_B ARE THE SAME");
    side.token = transport->add_bytes_callback([this, is_a](const QByteArray &chunk) {
        if (is_a)
            on_bytes(side_a_, side_b_, true, chunk);
        else
            on_bytes(side_b_, side_a_, false, chunk);
    });
}

void ConnectionForwarder::set_connection_a(ConnectionBase *transport, Writer writer)
{
    attach(side_a_, side_b_, true, transport, std::move(writer));
}

void ConnectionForwarder::set_connection_b(ConnectionBase *transport, Writer writer)
{
    attach(side_b_, side_a_, false, transport, std::move(writer));
}

bool ConnectionForwarder::passes(bool from_a) const
{
    return mode_ == BIDIRECTIONAL || mode_ == (from_a ? A_TO_B : B_TO_A);
}

void ConnectionForwarder::set_mode(Mode mode)
{
    if (mode == mode_)
        return;
    // Read before mode_ changes, because passes() looks at mode_.
    const bool a_was = passes(true);
    const bool b_was = passes(false);
    mode_ = mode;
    for (auto [side, was, now] : {std::tuple{&side_a_, a_was, passes(true)}, std::tuple{&side_b_, b_was, passes(false)}}) {
        if (was && !now) {
            // The frame in progress will never be completed here: forget it, and remember that
            // the stream no longer stands at a boundary.
            side->at_boundary = side->remainder.isEmpty() && side->at_boundary;
            // Cleared only after the flag was worked out from it: with cd held, at_boundary
            // becomes false, and switching on again then sets resync.
            side->remainder.clear();
        } else if (!was && now) {
            side->resync = separator_.has_value() && !side->at_boundary;
        }
    }
}

void ConnectionForwarder::set_separator(std::optional<QByteArray> separator)
{
    separator_ = std::move(separator);
    side_a_.remainder.clear();
    side_b_.remainder.clear();
}

void ConnectionForwarder::write(Side &to, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // A custom writer gets everything; the backlog limit and the drop counters apply only to bytes
    // sent straight to the transport.
    if (to.writer) {
        to.writer(bytes);
        return;
    }
    if (!to.transport)
        return;
    // Looks at what is already waiting, not at the new bytes: with exactly 1048576 waiting the
    // next chunk is still sent, with one more it is dropped whole.
    if (to.transport->bytes_to_write() > MAX_BACKLOG) {
        dropped_ += quint64(bytes.size());
        // Counts since the last warning and is set back to zero when one is logged, so each
        // warning covers the silent drops before it. dropped_ keeps the total.
        dropped_unreported_ += quint64(bytes.size());
        if (const auto held = drop_warnings_.admit(WarningGate::Clock::now()))
            log_->warn("{} bytes not passed on to {}: it has not taken the {} bytes before them",
                       std::exchange(dropped_unreported_, 0), to.transport->port().toStdString(),
                       to.transport->bytes_to_write());
        return;
    }
    to.transport->send_bytes(bytes);
}

void ConnectionForwarder::on_bytes(Side &from, Side &to, bool from_a, const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    const bool ends_at_separator = separator_ && chunk.endsWith(*separator_);
    if (!passes(from_a) || !to.transport) {
        // Not forwarded; only keep track of where the frames of this stream stand.
        if (separator_)
            from.at_boundary = ends_at_separator;
        return;
    }
    if (!separator_) {
        write(to, chunk);
        return;
    }
    QByteArrayView view(chunk);
    // Everything up to the first separator belongs to a frame whose start was lost. From cc00dd00
    // with separator 00 the view keeps dd00; a chunk without separator is dropped entirely.
    if (from.resync) {
        const qsizetype first = first_of(view, *separator_);
        if (first < 0) {
            from.at_boundary = false;
            return;
        }
        view = view.sliced(first + separator_->size());
        from.resync = false;
        from.at_boundary = true;
    }
    const qsizetype last = last_of(view, *separator_);
    if (last < 0) {
        from.remainder.append(view);
        // The view is empty when skipping used up the whole chunk, as with cc00; the stream then
        // still stands at the boundary just found.
        from.at_boundary = view.isEmpty() && from.at_boundary;
        if (from.remainder.size() > MAX_BACKLOG) {
            // No frame is this long: drop it, and the rest of it up to the next separator.
            from.remainder.clear();
            from.resync = true;
        }
        return;
    }
    // Several complete frames leave in one write. With cd held and ef0012 arriving, last is 1 and
    // end is 2, so cdef00 goes out and 12 is kept.
    const qsizetype end = last + separator_->size();
    QByteArray out = std::move(from.remainder);
    out.append(view.first(end));
    from.remainder = view.sliced(end).toByteArray();
    from.at_boundary = from.remainder.isEmpty();
    // Done last, when the remainder and flag are already up to date, in case sending leads to more
    // bytes arriving here.
    write(to, out);
}
