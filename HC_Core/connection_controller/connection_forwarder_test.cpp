/*
 * Feeds chunks into loopback ends and compares the exact list of writes that reaches the other
 * end. A table of cases covers the modes with and without a separator, a fixture covers switching
 * the mode in the middle of a stream, and single tests cover replacing a side and the two uses of
 * the backlog limit. Writes are compared one by one, so frames that are wrongly split or joined
 * fail even if the bytes are right.
 */
#include "HC_Core/connection_controller/connection_forwarder.h"

#include "loopback_transport.h"

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

// The input lists hold one element per chunk received and the expected lists one per write, so
// they can differ in length: ab, cd, 00 arrive as three chunks and leave as one write.
struct ForwardCase {
    const char *name;
    ConnectionForwarder::Mode mode;
    std::optional<QByteArray> separator;
    std::vector<QByteArray> from_a;
    std::vector<QByteArray> from_b;
    std::vector<QByteArray> to_b; // writes B gets
    std::vector<QByteArray> to_a;
};

class Forwarding : public ::testing::TestWithParam<ForwardCase> {};

TEST_P(Forwarding, WritesWholeFramesToTheOtherSide)
{
    const auto &c = GetParam();
    LoopbackEnd a, b;
    ConnectionForwarder f(c.mode, c.separator);
    f.set_connection_a(&a);
    f.set_connection_b(&b);
    // All chunks from A arrive before any from B, so the cases do not cover interleaved traffic.
    for (const auto &chunk : c.from_a)
        a.receive(chunk);
    for (const auto &chunk : c.from_b)
        b.receive(chunk);
    EXPECT_EQ(b.sent, c.to_b);
    EXPECT_EQ(a.sent, c.to_a);
}

// Built from a count and a character, because QByteArray made from the literal "\0" would be
// empty.
const QByteArray zero(1, '\0');

// In the second case ab00cd sends ab00 and keeps cd, and ef00 then completes cdef00. Case names
// become test names, so they use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, Forwarding,
    ::testing::Values(
        ForwardCase{"raw_both_ways", ConnectionForwarder::BIDIRECTIONAL, std::nullopt, {hex("ab"), hex("cd")},
                    {hex("01")}, {hex("ab"), hex("cd")}, {hex("01")}},
        ForwardCase{"frames_wait_for_their_end", ConnectionForwarder::A_TO_B, zero, {hex("ab00cd"), hex("ef00")}, {},
                    {hex("ab00"), hex("cdef00")}, {}},
        ForwardCase{"no_separator_in_chunk", ConnectionForwarder::A_TO_B, zero, {hex("ab"), hex("cd"), hex("00")}, {},
                    {hex("abcd00")}, {}},
        ForwardCase{"a_to_b_only", ConnectionForwarder::A_TO_B, std::nullopt, {hex("ab")}, {hex("cd")}, {hex("ab")},
                    {}},
        ForwardCase{"b_to_a_only", ConnectionForwarder::B_TO_A, std::nullopt, {hex("ab")}, {hex("cd")}, {},
                    {hex("cd")}},
        ForwardCase{"disabled", ConnectionForwarder::DISABLED, zero, {hex("ab00")}, {hex("cd00")}, {}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

class ModeSwitch : public ::testing::Test {
protected:
    LoopbackEnd a, b;
    // Declared after the two ends and so destroyed before them, while they can still take their
    // callbacks back.
    ConnectionForwarder f{ConnectionForwarder::A_TO_B, QByteArray(1, '\0')};
    void SetUp() override
    {
        f.set_connection_a(&a);
        f.set_connection_b(&b);
    }
};

// Switched off in the middle of a frame and on again: the frame's start is gone, so its end must
// not be passed on as if it were a frame.
TEST_F(ModeSwitch, APartialFrameNeverSurvivesASwitchOff)
{
    a.receive(hex("ab00cd"));
    f.set_mode(ConnectionForwarder::DISABLED);
    EXPECT_TRUE(f.remainder_a_to_b().isEmpty());
    f.set_mode(ConnectionForwarder::A_TO_B);
    // ef00 is the end of the frame that began with cd and is skipped; 12 is held until 3400
    // completes it.
    a.receive(hex("ef0012"));
    a.receive(hex("3400"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("ab00"), hex("123400")}));
}

TEST_F(ModeSwitch, BytesWhileOffAreDroppedAndTheNextWholeFrameGoes)
{
    f.set_mode(ConnectionForwarder::DISABLED);
    // Holds a whole frame, but nothing is kept while off. It ends in bb, so the stream is in
    // mid-frame and the cc00 that follows is dropped as the rest of it.
    a.receive(hex("aa00bb"));
    f.set_mode(ConnectionForwarder::A_TO_B);
    a.receive(hex("cc00dd00"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("dd00")}));
}

TEST_F(ModeSwitch, AtAFrameBoundaryNothingIsDropped)
{
    f.set_mode(ConnectionForwarder::DISABLED);
    // Ends at a separator, so no skipping is needed and cc00 goes out at once.
    a.receive(hex("aa00"));
    f.set_mode(ConnectionForwarder::A_TO_B);
    a.receive(hex("cc00"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("cc00")}));
}

TEST(ConnectionForwarder, MovingASideMovesItsCallback)
{
    LoopbackEnd a, a2, b;
    ConnectionForwarder f;
    f.set_connection_a(&a);
    f.set_connection_b(&b);
    f.set_connection_a(&a2);
    // The first end was detached when a2 took its place, so these bytes reach nobody.
    a.receive(hex("01"));
    a2.receive(hex("02"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("02")}));
}

// A reader that does not take what it is sent makes the forwarder drop, not hold, what comes next.
TEST(ConnectionForwarder, BytesForASideThatDoesNotKeepUpAreDropped)
{
    LoopbackEnd a, b;
    ConnectionForwarder f;
    f.set_connection_a(&a);
    f.set_connection_b(&b);
    a.receive(hex("0100"));
    // One above the limit, as a backlog of exactly MAX_BACKLOG is still accepted. The two bytes of
    // 0200 are then dropped and counted, and are not sent later when the backlog is gone.
    b.unsent = ConnectionForwarder::MAX_BACKLOG + 1;
    a.receive(hex("0200"));
    b.unsent = 0;
    a.receive(hex("0300"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("0100"), hex("0300")}));
    EXPECT_EQ(f.dropped_bytes(), 2u);
}

// With a separator, a run that never ends is not kept whole: it is dropped with everything up to
// its end, and the next whole frame goes.
TEST(ConnectionForwarder, ARunWithoutSeparatorLongerThanTheBacklogIsDropped)
{
    LoopbackEnd a, b;
    ConnectionForwarder f(ConnectionForwarder::BIDIRECTIONAL, QByteArray(1, '\0'));
    f.set_connection_a(&a);
    f.set_connection_b(&b);
    const QByteArray noise(64 * 1024, '\x55');
    // Because of <= this sends 17 chunks of 65536 bytes: 16 fill the limit exactly and are kept,
    // and the 17th goes over it, which clears the remainder and starts skipping.
    for (qint64 sent = 0; sent <= ConnectionForwarder::MAX_BACKLOG; sent += noise.size())
        a.receive(noise);
    EXPECT_LE(f.remainder_a_to_b().size(), ConnectionForwarder::MAX_BACKLOG);
    // One chunk with the end of the run and a complete frame: all up to the first separator is
    // skipped, and the rest is sent.
    a.receive(noise + hex("00") + hex("0a0b00"));
    EXPECT_EQ(b.sent, (std::vector<QByteArray>{hex("0a0b00")}));
}

} // namespace
