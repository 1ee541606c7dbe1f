#include "HC_Core/HS1_hardware.h"

#include "HC_Core/devicemanager/end_effectors.h"
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/enums/error_level.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(HS1Hardware, NameLookups)
{
    EXPECT_EQ(get_name_of_packet_id(96), "REQUEST");
    EXPECT_EQ(get_name_of_packet_id(134), "UNKNOWN");
    EXPECT_EQ(get_name_of_packet_id(2047), "TEST_PACKET_V2");
    EXPECT_EQ(get_name_of_packet_id(4095), "UNKNOWN");
    EXPECT_EQ(get_name_of_packet_id(-1), "UNKNOWN");
    EXPECT_EQ(get_packet_from_name("COMMS_INSTRUCTION"), 207);
    EXPECT_EQ(get_packet_from_name("IOUT_SENSE_PARAMETERS"), 403);
    EXPECT_EQ(get_packet_from_name("comms_instruction"), std::nullopt);
    EXPECT_EQ(get_packet_from_name("NO_SUCH_PACKET"), std::nullopt);
    EXPECT_EQ(get_name_of_mode(16), "UNKNOWN");
    EXPECT_EQ(get_name_of_mode(29), "POSITION_HOLD");
    EXPECT_EQ(get_name_of_mode(49), "KM_END_VEL_ALWAYS_UP");

    EXPECT_EQ(enum_from_name<DeviceType>("COMMS_PASSTHROUGH_UDP"), DeviceType::COMMS_PASSTHROUGH_UDP);
    EXPECT_EQ(enum_from_int<DeviceType>(8), std::nullopt);
    EXPECT_EQ(enum_name(EndEffectors::HX_5030_005), "HX_5030_005");
    EXPECT_EQ(to_int(EndEffectors::MORVIC_HM1054), 15);
    EXPECT_EQ(to_int(ErrorLevel::CRITICAL), 50);
    EXPECT_EQ(enum_from_int<CommsProtocol>(3), CommsProtocol::ZVL_V2);
}

// Every member's name leads back to its id and the id back to the name; the lists are in name order.
TEST(HS1Hardware, ListsRoundTripThroughTheLookups)
{
    const auto packets = get_list_of_packets();
    const auto modes = get_list_of_modes();
    EXPECT_EQ(packets.size(), 307u);
    EXPECT_EQ(modes.size(), 48u);
    EXPECT_TRUE(std::is_sorted(packets.begin(), packets.end()));
    EXPECT_TRUE(std::is_sorted(modes.begin(), modes.end()));
    for (const auto &[name, id] : packets) {
        EXPECT_EQ(get_packet_from_name(name), id);
        EXPECT_EQ(get_name_of_packet_id(id), name);
    }
    for (const auto &[name, value] : modes)
        EXPECT_EQ(get_name_of_mode(value), name);
    EXPECT_EQ(std::count_if(packets.begin(), packets.end(), [](const auto &p) { return p.second > 255; }), 54);
}

// The build refuses a PacketID table with an alias (see the packet_id_alias_refused test); here the
// same rule gives its message for a table made at run time.
TEST(HS1Hardware, AliasesAreRefused)
{
    EXPECT_EQ(find_alias_error(PacketID_members), "");
    const std::array<EnumEntry<PacketID>, 3> with_alias{{
        {"MODE", PacketID::MODE},
        {"VELOCITY", PacketID::VELOCITY},
        {"MODE_AGAIN", PacketID::MODE},
    }};
    EXPECT_EQ(find_alias_error(with_alias), "aliases not allowed in DuplicateFreeEnum:  'MODE_AGAIN' --> 'MODE'");
}
