// Any byte stream, in any chunking, given to the splitter and the parser of one frame kind must
// give whole packets or logged refusals: no crash, no exception, no sanitizer finding. What one
// codec accepts, the others must agree on.
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"

#include <spdlog/sinks/null_sink.h>

#include <cstdlib>

#ifndef FUZZ_KIND
#error "FUZZ_KIND names the frame kind this target fuzzes"
#endif

namespace {

constexpr CommsProtocol kind = CommsProtocol::FUZZ_KIND;

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    use_built_codec_library();
    check(zvl_packet_functions::library_loaded());
    // Messages are still formatted (that code runs on hostile bytes too), just not printed.
    for (const char *name : {"HC_Core.zvl_packet_functions", "HC_Core.protocols.zvl_protocol", "HC_Core.commconnection_methods"}) {
        auto logger = getLogger(name);
        logger->sinks().clear();
        logger->sinks().push_back(std::make_shared<spdlog::sinks::null_sink_mt>());
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView stream(reinterpret_cast<const char *>(data), qsizetype(size));

    // The whole stream at once, and the same stream cut in two where its first byte says: the
    // frames must be the same either way.
    const zvl_protocol::SplitResult whole = zvl_protocol::packet_splitter(stream, kind);
    const qsizetype cut = size ? qsizetype(data[0] % (size + 1)) : 0;
    zvl_protocol::SplitResult first = zvl_protocol::packet_splitter(stream.first(cut), kind);
    const zvl_protocol::SplitResult second = zvl_protocol::packet_splitter(first.remainder + stream.sliced(cut).toByteArray(), kind);
    check(first.frames + second.frames == whole.frames);
    check(second.remainder == whole.remainder);

    for (const QByteArray &frame : whole.frames) {
        if (frame.isEmpty())
            continue;
        const zvl_protocol::ParsedPacket p = zvl_protocol::parse_packet(frame, kind);
        if (p.is_empty())
            continue;
        // Whatever was accepted, framed again, reads back the same.
        const QByteArray again = zvl_protocol::encode_packet(p.device_id, p.packet_id, p.payload, kind);
        if (!again.isEmpty()) {
            const zvl_protocol::SplitResult s = zvl_protocol::packet_splitter(again, kind);
            check(s.frames.size() == 1 && s.remainder.isEmpty());
            QByteArray received = s.frames[0];
            if (kind == CommsProtocol::ZVSS)
                received[0] = '$';
            check(zvl_protocol::parse_packet(received, kind) == p);
        }
    }

    // The option-less twin reads the same frames as the library, or refuses them.
    if (kind == CommsProtocol::ZVL) {
        commconnection_methods::CommMethodGlobals::FLOAT_PACKETS.clear();
        for (const QByteArray &frame : whole.frames) {
            const commconnection_methods::TwinPacket t = commconnection_methods::parsepacket(frame);
            if (t.is_empty())
                continue;
            const zvl_packet_functions::ZvlPacket z = zvl_packet_functions::parse_zvl_packet(frame);
            const auto &bytes = t.data.as_bytes();
            if (bytes.size() <= 58 && frame.size() + 1 <= 64) {
                check(z.device_id == t.device_id && z.packet_id == t.packet_id && !z.option);
                check(z.payload == QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())));
            }
        }
    }
    return 0;
}
