/*
 * Tests that a PacketValue keeps its kind through comparison, typed access, conversion to doubles
 * and text output, and that packet_value_at agrees with to_doubles. The last test covers the
 * PacketOption flag operators and the name and number lookups of CommsProtocol.
 */
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packet_value_at.h"

#include <gtest/gtest.h>

#include <stdexcept>

// The same numbers in different kinds are different values: they travel differently.
TEST(PacketValue, KindIsPartOfTheValue)
{
    EXPECT_NE(PacketValue::integer(1), PacketValue::ints({1}));
    EXPECT_NE(PacketValue::ints({1, 2}), PacketValue::bytes({1, 2}));
    EXPECT_NE(PacketValue::floats({1.0f}), PacketValue::real(1.0f));
    // No value and an empty byte list both have size 0, yet they must compare unequal.
    EXPECT_NE(PacketValue(), PacketValue::bytes({}));
    EXPECT_EQ(PacketValue::floats({0.5f, 2.0f}), PacketValue::floats({0.5f, 2.0f}));
}

TEST(PacketValue, TypedAccessRefusesTheWrongKind)
{
    const auto v = PacketValue::bytes({1, 255});
    EXPECT_EQ(v.as_bytes(), (PacketValue::Bytes{1, 255}));
    EXPECT_EQ(v.size(), 2u);
    EXPECT_EQ(v.to_doubles(), (std::vector<double>{1.0, 255.0}));
    try {
        (void)v.as_floats();
        FAIL() << "expected an error";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(), "PacketValue holds bytes, not floats");
    }
}

// Read in place, every kind gives each value as its copy to doubles does (bytes unsigned, negative
// integers kept).
TEST(PacketValue, ValueAtIsTheValueCopiedToDoubles)
{
    // 2147483647 is the largest int32_t and still exact as a double, and the bytes from 0x80 up
    // would turn negative if read as signed.
    const PacketValue values[] = {
        PacketValue::integer(-7), PacketValue::real(-0.25f),         PacketValue::ints({-3, 0, 2147483647}),
        PacketValue::floats({0.1f, -2.5f}), PacketValue::bytes({0, 0x80, 0xff}),
    };
    for (const auto &v : values) {
        const std::vector<double> copied = v.to_doubles();
        // Equal lengths are required first, as the loop uses the indexes of the copy for its reads
        // in v.
        ASSERT_EQ(copied.size(), v.size()) << v;
        for (std::size_t i = 0; i < copied.size(); ++i)
            EXPECT_EQ(packet_value_at(v, i), copied[i]) << v << " at " << i;
    }
}

TEST(PacketValue, ReadableForm)
{
    struct Case {
        PacketValue value;
        const char *text;
    };
    // 0.1f shows all nine significant digits, whereas 3.0f prints as a bare 3.
    const Case cases[] = {
        {PacketValue(), "none"},
        {PacketValue::integer(-7), "int(-7)"},
        {PacketValue::real(0.5f), "float(0.5)"},
        {PacketValue::ints({1, 2}), "ints[1, 2]"},
        {PacketValue::floats({0.1f, 3.0f}), "floats[0.100000001, 3]"},
        {PacketValue::bytes({0x0a, 0xff}), "bytes[0a ff]"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.value.to_string(), c.text);
}

TEST(PacketOption, CombinesAsFlags)
{
    EXPECT_EQ(to_int(PacketOption::PROTOCOL_V2 | PacketOption::FWD_ALLOW), 5);
    EXPECT_EQ(TWO_BYTE_ID_OPTION, PacketOption::PROTOCOL_V2 | PacketOption::FWD_ALLOW);
    // FWD_ALLOW (1) and IS_DEMAND (2) combine to 3.
    EXPECT_EQ(to_int(DEFAULT_RECEIVED_OPTION), 3);
    EXPECT_TRUE(has_flag(TWO_BYTE_ID_OPTION, PacketOption::PROTOCOL_V2));
    // 5 & 2 is 0, so the flag is absent.
    EXPECT_FALSE(has_flag(TWO_BYTE_ID_OPTION, PacketOption::IS_DEMAND));
    EXPECT_EQ(comms_protocol_from_name("ZVL_V2"), CommsProtocol::ZVL_V2);
    EXPECT_EQ(comms_protocol_from_int(2), CommsProtocol::PIPE_ZVL_PROTOCOL);
    // The members run from 0 to 3, so 4 is the first number past them.
    EXPECT_EQ(comms_protocol_from_int(4), std::nullopt);
    EXPECT_EQ(name_of(CommsProtocol::ZVSS), "ZVSS");
}
