// The station has three ZVL encoders and three decoders (the library binding, the software codecs
// of the protocols, the option-less twin). A frame from any of them must be the same bytes, and
// each must read what the others write.
#include "HC_Core/commconnection_methods.h"
#include "HC_Core/protocols/zvl_protocol.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_codec_library.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using zvl_protocol::ParsedPacket;

struct RandomPacket {
    int device_id;
    int packet_id;
    QByteArray payload;
};

// The added ones make both limits inclusive: a packet id may equal max_id, and a payload may hold
// from 0 to max_payload bytes.
RandomPacket random_packet(std::mt19937 &rng, int max_id, int max_payload)
{
    RandomPacket p;
    p.device_id = int(rng() % 256);
    p.packet_id = int(rng() % unsigned(max_id + 1));
    p.payload.resize(qsizetype(rng() % unsigned(max_payload + 1)));
    for (char &c : p.payload)
        c = char(rng() % 4 == 0 ? 0 : rng()); // plenty of zeros for COBS to stuff
    return p;
}

class Agreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() { use_built_codec_library(); }
    void SetUp() override
    {
        // The set is global to the process, so it is saved here and put back in TearDown() for the
        // tests that follow.
        saved_ = commconnection_methods::CommMethodGlobals::FLOAT_PACKETS;
        commconnection_methods::CommMethodGlobals::FLOAT_PACKETS.clear(); // payloads stay bytes
    }
    void TearDown() override { commconnection_methods::CommMethodGlobals::FLOAT_PACKETS = saved_; }
    std::set<int> saved_;
};

TEST_F(Agreement, OptionlessFramesAreIdenticalAndReadByEveryDecoder)
{
    using namespace commconnection_methods;
    // A fixed seed draws the same frames on each run, so a failure can be repeated; the trace
    // below prints the frame that caused it.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 5000; ++i) {
        const RandomPacket p = random_packet(rng, 255, MAX_PAYLOAD_BYTES);
        // The twin codec works on PacketValue, the others on raw bytes, so the payload is kept in
        // both forms.
        const PacketValue as_bytes = PacketValue::bytes(PacketValue::Bytes(p.payload.begin(), p.payload.end()));
        const ParsedPacket expected{p.device_id, p.packet_id, p.payload};
        SCOPED_TRACE(testing::Message() << "device " << p.device_id << " packet " << p.packet_id << " payload "
                                        << p.payload.toHex(' ').constData());

        // The library's frame is the reference that the other encoders are compared with.
        const QByteArray library = zvl_packet_functions::encode_zvl_packet(p.device_id, p.packet_id, p.payload);
        // Two encoders that both failed could agree on an empty frame, so emptiness is ruled out
        // first.
        ASSERT_FALSE(library.isEmpty());
        ASSERT_EQ(zvl_protocol::encode_packet(p.device_id, p.packet_id, p.payload), library);
        ASSERT_EQ(encode_packet(p.device_id, p.packet_id, as_bytes), library);
        ASSERT_EQ(zvl_protocol::encode_packet(p.device_id, p.packet_id, p.payload, CommsProtocol::PIPE_ZVL_PROTOCOL), library);

        // The encoders end a frame with one closing byte, and the decoders are given the frame
        // without it.
        const QByteArray frame = library.chopped(1);
        const auto binding = zvl_packet_functions::parse_zvl_packet(frame);
        ASSERT_EQ((ParsedPacket{binding.device_id, binding.packet_id, binding.payload}), expected);
        // A frame encoded without an option must not come back with one.
        ASSERT_EQ(binding.option, std::nullopt);
        ASSERT_EQ(zvl_protocol::parse_packet(frame), expected);
        ASSERT_EQ(zvl_protocol::parse_packet(frame, CommsProtocol::PIPE_ZVL_PROTOCOL), expected);
        ASSERT_EQ(parsepacket(frame), (TwinPacket{p.device_id, p.packet_id, as_bytes}));
    }
}

TEST_F(Agreement, TwoByteIdAndTextFramesRoundTrip)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) {
        // Ids up to 2047 go past the 255 that one byte can hold, so both short and long ids are
        // drawn.
        const RandomPacket p = random_packet(rng, 2047, 57);
        SCOPED_TRACE(testing::Message() << "device " << p.device_id << " packet " << p.packet_id << " payload "
                                        << p.payload.toHex(' ').constData());
        const QByteArray v2 = zvl_protocol::encode_packet(p.device_id, p.packet_id, p.payload, CommsProtocol::ZVL_V2);
        // Choosing ZVL_V2 in the software codec and passing the two-byte option to the library
        // must lead to the same bytes.
        ASSERT_EQ(v2, zvl_packet_functions::encode_zvl_packet(p.device_id, p.packet_id, p.payload, TWO_BYTE_ID_OPTION));
        const auto back = zvl_packet_functions::parse_zvl_packet(v2.chopped(1));
        ASSERT_EQ((ParsedPacket{back.device_id, back.packet_id, back.payload}), (ParsedPacket{p.device_id, p.packet_id, p.payload}));
        ASSERT_EQ(back.option, TWO_BYTE_ID_OPTION);

        // The text form is tried only with one-byte ids and a payload that is not empty; other
        // draws end the round here.
        if (p.packet_id <= 255 && p.payload.size() >= 1) {
            QByteArray line = zvl_protocol::encode_packet(p.device_id, p.packet_id, p.payload, CommsProtocol::ZVSS);
            ASSERT_TRUE(line.startsWith('#') && line.endsWith("\r\n"));
            line[0] = '$'; // the marker of a frame the station receives
            // The line goes through the splitter as received data would, and the parser gets the
            // frame the splitter cut out, not the whole line.
            const auto split = zvl_protocol::packet_splitter(line, CommsProtocol::ZVSS);
            ASSERT_EQ(split.frames.size(), 1);
            ASSERT_EQ(zvl_protocol::parse_packet(split.frames[0], CommsProtocol::ZVSS),
                      (ParsedPacket{p.device_id, p.packet_id, p.payload}));
        }
    }
}

} // namespace
