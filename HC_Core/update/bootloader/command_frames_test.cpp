/*
 * Checks the byte frames of the bootloader protocol against literal hex, with no board or port
 * involved. The first test covers command identifiers and the three single-byte codes, the second
 * the fields that follow an identifier, and the third the values the field builders must reject by
 * throwing. Expected strings are split into their parts, so a mismatch shows whether count,
 * payload or check byte is off.
 */
#include "HC_Core/update/bootloader/command_frames.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace bootloader_frames;

namespace {

QByteArray hex(const char *h) { return QByteArray::fromHex(h); }

TEST(CommandFrames, IdentifiersAreCodeAndComplement)
{
    // The second byte is the first one inverted, as 0x31 and 0xCE. STOP_PASSTHROUGH is the
    // exception in length: its pair A1 5E is sent four times over.
    const struct {
        ID_COMMAND id;
        const char *bytes;
    } cases[] = {
        {ID_COMMAND::GET, "00FF"},           {ID_COMMAND::GET_VERSION, "01FE"},
        {ID_COMMAND::GET_ID, "02FD"},        {ID_COMMAND::READ_MEMORY, "11EE"},
        {ID_COMMAND::GO, "21DE"},            {ID_COMMAND::WRITE_MEMORY, "31CE"},
        {EXTENDED_ERASE_MEMORY, "44BB"},     {ID_COMMAND::WRITE_PROTECT, "639C"},
        {ID_COMMAND::WRITE_UNPROTECT, "738C"}, {ID_COMMAND::READOUT_PROTECT, "827D"},
        {ID_COMMAND::READOUT_UNPROTECT, "926D"}, {ID_COMMAND::PASSTHROUGH, "A05F"},
        {ID_COMMAND::STOP_PASSTHROUGH, "A15EA15EA15EA15E"}, {ID_COMMAND::SELECT, "B34C"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(command_bytes(c.id).toHex().toUpper(), QByteArray(c.bytes));
    EXPECT_EQ(CODE_COMMAND::START, 0x7F);
    EXPECT_EQ(CODE_COMMAND::ACK, 0x79);
    EXPECT_EQ(CODE_COMMAND::NACK, 0x1F);
}

TEST(CommandFrames, FieldEncodings)
{
    // Counts travel as N-1, so 256 fits one byte as FF. Check bytes are the XOR of what precedes
    // them in the field: erasing 5 and 6 gives 00^01^00^05^00^06 = 02. A read count or select
    // number is followed by its complement instead.
    const struct {
        const char *name;
        QByteArray got;
        const char *want;
    } cases[] = {
        {"address", address_field(0x08020000), "08020000" "0A"},
        {"address with all bytes", address_field(0x12345678), "12345678" "08"},
        {"one-byte block", write_block(hex("AB")), "00ABAB"},
        {"four-byte block", write_block(hex("01020304")), "030102030407"},
        {"read 1", read_count(1), "00FF"},
        {"read 256", read_count(256), "FF00"},
        {"erase one", erase_block({3}), "0000" "0003" "03"},
        {"erase two", erase_block({5, 6}), "0001" "0005" "0006" "02"},
        {"erase wide number", erase_block({0x1234}), "0000" "1234" "26"},
        {"protect two", write_protect_block({5, 6}), "01" "05" "06" "02"},
        {"select 13", select_frame(13), "B34C" "0DF2" "0DF2"},
        {"select 0", select_frame(0), "B34C" "00FF" "00FF"},
        {"select 255", select_frame(255), "B34C" "FF00" "FF00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got.toHex().toUpper(), QByteArray(c.want));
    }
    // XOR over a field together with its own check byte cancels out: 08^02^00^0A = 0.
    EXPECT_EQ(checksum(hex("0802000A")), 0x00);
    // The largest block: one length byte, 256 data bytes and one check byte.
    EXPECT_EQ(write_block(QByteArray(256, '\x01')).size(), 258);
}

TEST(CommandFrames, RefusesFieldsTheProtocolCannotCarry)
{
    // An empty block has no N-1 form, and 257 would need a length byte of 256.
    EXPECT_THROW(write_block({}), std::invalid_argument);
    EXPECT_THROW(write_block(QByteArray(257, '\0')), std::invalid_argument);
    EXPECT_THROW(read_count(0), std::invalid_argument);
    EXPECT_THROW(read_count(257), std::invalid_argument);
    EXPECT_THROW(erase_block({}), std::invalid_argument);
    EXPECT_THROW(erase_block({-1}), std::invalid_argument);
    EXPECT_THROW(write_protect_block({256}), std::invalid_argument);
    EXPECT_THROW(select_frame(256), std::invalid_argument);
    EXPECT_THROW(select_frame(-1), std::invalid_argument);
}

} // namespace
