/*
 * Checks the line parser and the image range check against hand-written records and ones built by
 * the helpers of hex_images.h. The parser tests feed several lines to one parser where
 * carried-over addresses matter, and use a fresh one for each malformed line. The range tests pass
 * whole images to check_hex, which brings its own parser, and compare either the range or a part
 * of the error text.
 */
#include "HC_Core/update/bootloader/hex_parse.h"

#include "hex_images.h"

#include <gtest/gtest.h>

#include <string>

namespace {

QByteArray crlf(const char *text) { return QByteArray(text) + "\r\n"; }

// The parser comes in by reference so that a test can look at its state and address fields after
// the refusal. An accepted line yields a text without the usual error prefix, which the callers'
// checks then reject.
std::string parse_error(HEX_Parse &parser, QByteArrayView line)
{
    try {
        parser.parse_line(line);
    } catch (const HEXParseException &e) {
        return e.what();
    }
    return "(no error)";
}

TEST(HexParse, LinearAddressThenDataGivesAbsoluteAddress)
{
    HEX_Parse p;
    const auto ela = p.parse_line(crlf(":020000040802F0"));
    EXPECT_EQ(ela.state, PARSE_STATE::EXTENDED_LINEAR_ADDRESS);
    EXPECT_TRUE(ela.data.isEmpty());
    // The sum is 04 + 01 + 02 + 03 + 04 = 0x0E, hence the checksum F2. The address is 0x0802 << 16
    // plus offset 0.
    const auto data = p.parse_line(crlf(":0400000001020304F2"));
    EXPECT_EQ(data.state, PARSE_STATE::DATA);
    EXPECT_EQ(data.address, 0x08020000u);
    EXPECT_EQ(data.data, QByteArray::fromHex("01020304"));
    // Records after data report the last data record's address.
    const auto eof = p.parse_line(crlf(":00000001FF"));
    EXPECT_EQ(eof.state, PARSE_STATE::END_OF_FILE);
    EXPECT_EQ(eof.address, 0x08020000u);
}

TEST(HexParse, SegmentAddressingUntilALinearRecordSwitchesBack)
{
    HEX_Parse p;
    EXPECT_EQ(p.parse_line(crlf(":020000021000EC")).state, PARSE_STATE::EXTENDED_SEGMENT_ADDRESS);
    // Segment 0x1000 is shifted by 4 bits, not 16: 0x10000 + 0x0010 = 0x10010.
    EXPECT_EQ(p.parse_line(hex_record(0, 0x0010, "\xAA")).address, 0x10010u);
    p.parse_line(hex_linear(0x0801));
    EXPECT_EQ(p.extended_segment_address, 0);
    // The same offset now counts from 0x0801 << 16, which holds only because the linear record
    // cleared the segment.
    EXPECT_EQ(p.parse_line(hex_record(0, 0x0010, "\xAA")).address, 0x08010010u);
    // Lower-case digits are hexadecimal too.
    EXPECT_EQ(p.parse_line(crlf(":0400000001020304f2")).data, QByteArray::fromHex("01020304"));
}

TEST(HexParse, StartLinearAddressIsRecordedOnly)
{
    HEX_Parse p;
    p.parse_line(hex_record(0, 0x0020, "\x01"));
    // The four data bytes 08 00 01 89 are read high byte first. The record's address stays at 0x20
    // because this type leaves the last data address alone.
    const auto r = p.parse_line(crlf(":040000050800018965"));
    EXPECT_EQ(r.state, PARSE_STATE::START_LINEAR_ADDRESS);
    EXPECT_EQ(p.start_linear_address, 0x08000189u);
    EXPECT_EQ(r.address, 0x20u);
}

struct BadLine {
    const char *name;
    QByteArray line;
    const char *text; // part of the error
};

TEST(HexParse, MalformedLinesAreRefusedWithTheirReason)
{
    // The cases with a wrong count, an unknown type or a one-byte linear record carry correct
    // checksums (type 03: 04 + 03 = 07, so F9), so only the fault under test can refuse them.
    // Without any line end, the LF check fails first, since it comes before the one for CR. The
    // control byte's literal is split because "\x01" would otherwise take the hexadecimal digits
    // after it into the escape.
    const BadLine cases[] = {
        {"too short", crlf(":00000001"), "Line size is 11"},
        {"no colon", crlf("!0400000001020304F2"), "'!' != ':'"},
        {"line feed alone", QByteArray(":0400000001020304F2\n"), "'2' != '\\r'"},
        {"no line end", QByteArray(":0400000001020304F2"), "'2' != '\\n'"},
        {"wrong checksum", crlf(":0400000001020304F3"), "Checksum: F3 != F2"},
        {"type 03", crlf(":0400000300000000F9"), "  Record type: 03"},
        {"type 06", crlf(":00000006FA"), "  Record type: 06"},
        {"non-hex in data", crlf(":04000000010G0304F2"), "Not a hexadecimal character: 'G' at 12"},
        {"non-hex in count", crlf(":0Z00000001020304F2"), "Not a hexadecimal character: 'Z' at 2"},
        {"count runs past the line", crlf(":0500000001020304F1"), "Byte count 5 does not fit the line"},
        {"count short of the line", crlf(":0300000001020304F3"), "Byte count 3 does not fit the line"},
        {"linear record of one byte", crlf(":01000004FFFC"), "needs 2 bytes, not 1"},
        {"control byte shown escaped", crlf(":04000000\x01" "1020304F2"), "'\\x01' at 9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HEX_Parse p;
        const std::string error = parse_error(p, c.line);
        // rfind with position 0 matches only at the very start, so this tests the prefix and also
        // fails on "(no error)".
        EXPECT_EQ(error.rfind("Error parse HEX line:\n", 0), 0u) << error;
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
        EXPECT_EQ(p.state, PARSE_STATE::ERROR);
    }
}

TEST(HexParse, ABadLineChangesNoAddressState)
{
    HEX_Parse p;
    p.parse_line(crlf(":020000040802F0"));
    // A linear record with a wrong checksum must not move later records elsewhere.
    parse_error(p, crlf(":020000040803F0"));
    // The right checksum for base 0x0803 would be EF. The parser compares it before storing the
    // base, so 0x0802 stays in force.
    EXPECT_EQ(p.extended_linear_address, 0x0802);
}

TEST(HexParse, NothingIsReadPastTheLine)
{
    // The count asks for more than the line holds; a valid continuation follows in memory.
    const QByteArray memory = crlf(":0400000001") + "020304F2\r\n";
    // The view ends after the first LF, 13 characters in. Count 4 needs 19 characters before CR LF
    // and the view has 11, although the memory behind it could supply the rest.
    const QByteArrayView line = QByteArrayView(memory).first(memory.indexOf('\n') + 1);
    HEX_Parse p;
    EXPECT_NE(parse_error(p, line).find("Byte count 4 does not fit the line of 13 characters"), std::string::npos);
}

struct RangeCase {
    const char *name;
    HexImage image;
    HexRange range;
};

TEST(CheckHex, RangeSpansEveryDataRecordWhateverTheirOrder)
{
    // In the unordered image the lowest start is 0x08004000 and the highest end is 0x0806FFF0 + 16
    // = 0x08070000, a size of 0x6C000. The last case has an empty record at 0x08010000, which must
    // not pull the start down from 0x08010010.
    const RangeCase cases[] = {
        {"one record", {hex_linear(0x0802), hex_record(0, 0, "\x01\x02\x03\x04"), crlf(":00000001FF")},
         {0x08020000, 0x08020004, 4}},
        // The last record is neither the lowest nor the highest: erasing up to its end would
        // leave the top sector unerased.
        {"unordered",
         {hex_linear(0x0804), hex_record(0, 0x0000, "\x01\x02"), hex_linear(0x0806), hex_record(0, 0xFFF0, QByteArray(16, 'x')),
          hex_linear(0x0800), hex_record(0, 0x4000, "\x05"), hex_linear(0x0802), hex_record(0, 0x0100, "\x06")},
         {0x08004000, 0x08070000, 0x0006C000}},
        {"up to the end of the flash", {hex_linear(0x080F), hex_record(0, 0xFFFF, "\x01")}, {0x080FFFFF, 0x08100000, 1}},
        {"empty data records are no data", {hex_linear(0x0801), hex_record(0, 0, ""), hex_record(0, 0x10, "\x01")},
         {0x08010010, 0x08010011, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check_hex(c.image), c.range);
    }
}

TEST(CheckHex, RefusesImagesThatCannotBeFlashedWhole)
{
    // The stray record leaves the start at 0x08000000, inside the flash, and is caught by the end,
    // 0x20000001. In the last case valid data comes before the bad line, and the image is still
    // refused as a whole.
    const struct {
        const char *name;
        HexImage image;
        const char *text;
    } cases[] = {
        {"no data records", {hex_linear(0x0800), crlf(":00000001FF")}, "no data"},
        {"nothing at all", {}, "no data"},
        {"below the flash", {hex_linear(0x0700), hex_record(0, 0, "\x01")}, "0x07000000 to 0x07000001 lies outside"},
        {"past the flash", {hex_linear(0x080F), hex_record(0, 0xFFFF, "\x01\x02")}, "0x080FFFFF to 0x08100001 lies outside"},
        {"one good and one stray record", {hex_linear(0x0800), hex_record(0, 0, "\x01"), hex_linear(0x2000), hex_record(0, 0, "\x01")},
         "lies outside"},
        {"a bad line anywhere", {hex_linear(0x0800), hex_record(0, 0, "\x01"), crlf(":00000001FE")}, "Checksum: FE != FF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            check_hex(c.image);
            // Reached only when check_hex returns, so an image that is wrongly accepted cannot
            // pass quietly.
            ADD_FAILURE() << "accepted";
        } catch (const HEXParseException &e) {
            EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
        }
    }
}

} // namespace
