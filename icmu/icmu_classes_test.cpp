// The chip's register model: fields of shared registers keep their neighbours' bits, refuse what
// they cannot write safely, and forget one chip's bytes before another chip is written.
#include "icmu/icmu_classes.h"
#include "icmu/testing/board_link.h"

#include <gtest/gtest.h>

using icmu::ICMU150RegisterValueTable;
using icmu::ICMU50RegisterValue;
using WriteResult = ICMU50RegisterValue::WriteResult;

namespace {

// Runs the chip's field table against a recording link, so a test can look at the exact bytes a
// write would put on the wire. The fields and the packet set are process-wide, which means a byte
// kept by one test would still be known in the next; the table is therefore emptied before and
// after each test, and the outer packets are chosen again at the start. Tests feed a register byte
// in through receive_callback, write a field through the link, and then read back what writes()
// filtered out of the link's record.
class RegisterModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        table.forget_all();
        ICMU50RegisterValue::set_packets(icmu::OUTER_PACKETS);
    }
    void TearDown() override { table.forget_all(); }

    std::vector<icmu_sim::BoardLink::Sent> writes() const { return link.sent_of(icmu::OUTER_PACKETS.write); }

    ICMU150RegisterValueTable table;
    icmu_sim::BoardLink link{1};
};

TEST_F(RegisterModel, TheTableHasItsFortyNineFieldsInReadOrderSharedByEveryTable)
{
    // The initial read walks the fields in this order, so the positions are checked as well as the
    // count.
    const auto &fields = table.fields();
    ASSERT_EQ(fields.size(), 49u);
    EXPECT_STREQ(fields.front().name, "GC_M");
    EXPECT_STREQ(fields[14].name, "CIBM");
    EXPECT_STREQ(fields[28].name, "SPO_1");
    EXPECT_STREQ(fields[29].name, "SPO_2");
    EXPECT_STREQ(fields.back().name, "AM_MIN");
    ICMU150RegisterValueTable other;
    // Equal addresses show that a second table hands out the same field objects, so a byte learned
    // through one table is known in the other.
    EXPECT_EQ(&other["PH_M"], &table["PH_M"]);
    EXPECT_EQ(table.get_register_name_from_instance(&table["SPO_10"]), "SPO_10");
    // SPO_10 fills bits 4 to 7: four bits give 0x0F, and shifted up by four that is 0xF0.
    EXPECT_EQ(table["SPO_10"].reg_bits(), 0xF0);
    EXPECT_THROW(table["NOPE"], std::out_of_range);
}

TEST_F(RegisterModel, WritesOfFieldsFollowTheRegisterByteAsLastRead)
{
    struct Case {
        const char *name;
        const char *field;
        std::optional<int> read_byte; // the register byte read before the write, if any
        int value;
        WriteResult result;
        std::optional<int> byte_sent;
    };
    // A sent byte is the known byte with the field's bits replaced: 0x80 with PH_M's low seven
    // bits set to 0x25 gives 0xA5, and 0x0C with 9 in the upper nibble gives 0x9C. The negative
    // case is given a read byte so that only its width can be the reason for the refusal.
    const Case cases[] = {
        {"PH_M keeps the PHR_M bit as read", "PH_M", 0x80, 0x25, WriteResult::Sent, 0xA5},
        {"PHR_M keeps PH_M's bits as read", "PHR_M", 0x25, 1, WriteResult::Sent, 0xA5},
        {"a shared field never read is refused", "PH_M", std::nullopt, 3, WriteResult::NotRead, std::nullopt},
        {"an unshared field needs no read", "GX_M", std::nullopt, 0x7F, WriteResult::Sent, 0x7F},
        {"a value wider than its field is refused", "GX_M", std::nullopt, 0x80, WriteResult::TooWide, std::nullopt},
        {"a negative value is refused", "SPO_3", 0x00, -1, WriteResult::TooWide, std::nullopt},
        {"a nibble field keeps the other nibble", "SPO_10", 0x0C, 0x9, WriteResult::Sent, 0x9C},
    };
    for (const Case &c : cases) {
        // Without this, the byte read in an earlier case would let the never-read case go through.
        table.forget_all();
        link.sent.clear();
        ICMU50RegisterValue &field = table[c.field];
        if (c.read_byte)
            field.receive_callback(1, icmu::OUTER_PACKETS.read, {field.address, *c.read_byte});
        EXPECT_EQ(field.send_register_value(link, 1, c.value), c.result) << c.name;
        const auto sent = writes();
        if (c.byte_sent) {
            // This has to stop the test, because the next check indexes the first sent packet.
            ASSERT_EQ(sent.size(), 1u) << c.name;
            EXPECT_EQ(icmu::data_bytes(sent[0].value), (std::vector<int>{field.address, *c.byte_sent})) << c.name;
        } else {
            EXPECT_TRUE(sent.empty()) << c.name;
        }
    }
}

TEST_F(RegisterModel, RepliesForOtherAddressesAndReadsOfCmdMuChangeNothing)
{
    ICMU50RegisterValue &ph = table["PH_M"];
    // PH_M lives at address 4, so a reply for address 5 is not its own: it returns 1 and keeps
    // nothing.
    EXPECT_EQ(ph.receive_callback(1, 131, {5, 0x7F}), 1);
    EXPECT_FALSE(ph.reg_data);
    EXPECT_FALSE(ph.reg_value);

    ICMU50RegisterValue &cmd = table["CMD_MU"];
    // The reply is recognised, hence 0, yet its byte is dropped.
    EXPECT_EQ(cmd.receive_callback(1, 131, {117, 0x01}), 0);
    EXPECT_FALSE(cmd.reg_data);
    EXPECT_FALSE(cmd.reg_value);

    // A byte read for one field of a register is every field's byte there; only this one's value.
    EXPECT_EQ(ph.receive_callback(1, 131, {4, 0x81}), 0);
    EXPECT_EQ(table["PHR_M"].reg_data, 0x81);
    EXPECT_EQ(ph.reg_value, 1);
    EXPECT_FALSE(table["PHR_M"].reg_value);
}

TEST_F(RegisterModel, AChipsBytesAreForgottenBeforeAnotherChipIsWritten)
{
    // Chip A's register 4 holds PHR_M = 1.
    ICMU50RegisterValue &ph = table["PH_M"];
    ph.receive_callback(1, 131, {4, 0x80});
    // A device change: the table forgets A, so B's PH_M cannot be written with A's PHR bit.
    table.forget_all();
    // PH_M shares its register, so with no known byte the write is refused rather than sent with a
    // guessed upper bit.
    EXPECT_EQ(ph.send_register_value(link, 2, 0x10), WriteResult::NotRead);
    EXPECT_TRUE(writes().empty());
    // B's own byte: PHR_M = 0.
    ph.receive_callback(2, 131, {4, 0x00});
    EXPECT_EQ(ph.send_register_value(link, 2, 0x10), WriteResult::Sent);
    ASSERT_EQ(writes().size(), 1u);
    // Had chip A's 0x80 survived, this byte would have been 0x90.
    EXPECT_EQ(icmu::data_bytes(writes()[0].value), (std::vector<int>{4, 0x10}));
}

TEST_F(RegisterModel, ThePacketSetIsSwitchedForEveryField)
{
    ICMU50RegisterValue::set_packets(icmu::INNER_PACKETS);
    // GX_N is unshared, so it can be written here without a read first.
    table["GX_N"].send_register_value(link, 1, 3);
    table["GX_N"].send_read_register(link, 1);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].packet_id, 79);
    EXPECT_EQ(link.sent[1].packet_id, 132);
    // The packet set is static and would otherwise stay switched for code that runs after this
    // fixture.
    ICMU50RegisterValue::set_packets(icmu::OUTER_PACKETS);
}

TEST(PeriodConfiguration, CodesAndScalesPerMasterPeriodCount)
{
    struct Case {
        int periods;
        std::optional<icmu::PeriodConfig> config;
        int scale;
    };
    // The scale halves as the period count doubles: 16 is 2^4, giving 2^(13-4) = 512. A count of
    // 48 has no configuration but still gets a scale, the same 256 as 32.
    const Case cases[] = {
        {16, icmu::PeriodConfig{4, 4, 6}, 512},
        {32, icmu::PeriodConfig{5, 5, 5}, 256},
        {64, icmu::PeriodConfig{6, 6, 4}, 128},
        {128, icmu::PeriodConfig{7, 6, 4}, 64},
        {48, std::nullopt, 256},
    };
    for (const Case &c : cases) {
        const auto got = icmu::config_dict(c.periods);
        // Both sides must agree before the configurations are dereferenced below.
        ASSERT_EQ(got.has_value(), c.config.has_value()) << c.periods;
        if (got) {
            EXPECT_EQ(got->mpc, c.config->mpc) << c.periods;
            EXPECT_EQ(got->out_msb, c.config->out_msb) << c.periods;
            EXPECT_EQ(got->out_zero, c.config->out_zero) << c.periods;
        }
        EXPECT_EQ(icmu::track_error_scale(c.periods), c.scale) << c.periods;
    }
}

} // namespace
