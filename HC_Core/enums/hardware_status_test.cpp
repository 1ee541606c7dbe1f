/*
 * Checks the path from payload to word to flag list, including refused payloads, and then that the
 * help table covers all 32 flags with filled-in texts. The payload cases run through the vector
 * overload from a table, followed by separate checks of the PacketValue overload.
 */
#include "HC_Core/enums/hardware_status.h"

#include <gtest/gtest.h>

TEST(HardwareStatus, FlagWordFromPayload)
{
    using HS = HardwareStatus;
    // For example, 05 00 00 21 ff gives 0x21000005, so bits 0, 2, 24 and 29 are set and the fifth
    // value is ignored.
    const struct {
        std::vector<int> payload;
        // An empty optional means the payload must be refused, which differs from an empty list:
        // four zero bytes are a valid word with no flag set.
        std::optional<std::vector<HS>> flags;
    } cases[] = {
        {{0x01, 0x00, 0x00, 0x00}, std::vector<HS>{HS::ERROR_ENCODER_NOT_DETECTED}},
        {{0x00, 0x00, 0x00, 0x80}, std::vector<HS>{HS::ENCODER_POSITION_INVALID}},
        {{0x00, 0x00, 0x20, 0x00}, std::vector<HS>{HS::UNKNOWN_ERROR_21}},
        {{0x00, 0x01, 0x00, 0x00}, std::vector<HS>{HS::MOTOR_DRIVER_OVER_TEMP}},
        {{0x05, 0x00, 0x00, 0x21, 0xff}, std::vector<HS>{HS::ERROR_ENCODER_NOT_DETECTED, HS::MOTOR_DRIVER_FAULT,
                                                         HS::POSITION_REPORT_NOT_RECEIVED, HS::COMPUTER_OFFLINE}},
        {{0, 0, 0, 0}, std::vector<HS>{}},
        {{0x01, 0x00, 0x00}, std::nullopt}, // fewer than four values is not a flag word
        {{0x100, 0, 0, 0}, std::nullopt},   // not a byte
    };
    for (const auto &c : cases) {
        const auto word = hardware_status_word(c.payload);
        ASSERT_EQ(word.has_value(), c.flags.has_value());
        // Inside this branch c.flags holds a value too, because the assertion above stops the test
        // on a mismatch.
        if (word)
            EXPECT_EQ(hardware_status_flags(*word), *c.flags);
    }
    EXPECT_EQ(to_int(HS::ENCODER_POSITION_INVALID), 0x80000000u);
    // As the packet arrives.
    EXPECT_EQ(hardware_status_word(PacketValue::bytes({0x00, 0x00, 0x20, 0x00})), 0x00200000u);
    // 1.5 has a fractional part and so is no byte, even though it lies within 0..255.
    EXPECT_EQ(hardware_status_word(PacketValue::floats({1.5f, 0, 0, 0})), std::nullopt);
    EXPECT_EQ(hardware_status_word(PacketValue::bytes({1, 2})), std::nullopt);
}

TEST(HardwareStatus, EveryFlagHasHelp)
{
    const auto &dict = help_error_dict();
    ASSERT_EQ(dict.size(), 32u);
    const std::string email = hardware_status::EMAIL;
    ASSERT_FALSE(email.empty());
    for (const auto &[flag, help] : dict) {
        EXPECT_FALSE(help.title.empty());
        EXPECT_EQ(help.help_text.find("{EMAIL}"), std::string::npos);
    }
    const auto &first = dict.at(HardwareStatus::ERROR_ENCODER_NOT_DETECTED);
    EXPECT_EQ(first.title, "Encoder not detected.");
    EXPECT_EQ(first.help_text, "No reply from encoder - most likely SPI bus failure. Please restart the arm. If this "
                               "issue persists, contact support (" + email + "). ");
    EXPECT_EQ(first.level, ErrorLevel::ERROR);
    const auto &unknown = dict.at(HardwareStatus::UNKNOWN_ERROR_21);
    EXPECT_EQ(unknown.title, "Unknown error 21");
    EXPECT_EQ(unknown.help_text, "Unknown error. Update Halcyra Control to see details.");
    EXPECT_EQ(dict.at(HardwareStatus::DEVICE_ID_CONFLICT).level, ErrorLevel::INFO);
}
