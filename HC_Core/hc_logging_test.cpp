/*
 * Checks the loggers by their levels and by the exact text they print, taken from captured
 * standard error, a temporary file or a string stream. Loggers, thresholds and taps live in one
 * registry that lasts as long as the process, so a change made in one test is still there in the
 * next. That is why the tests use their own logger names and detach their taps.
 */
#include "HC_Core/hc_logging.h"

#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <cstdio>
#include <sstream>

using namespace HC_Core::hc_logging;

namespace {

// Reads back what was just written to the same stream. Without the rewind, reading would start
// behind the text and find nothing.
std::string read_all(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, f))
        text.append(buf, n);
    return text;
}

TEST(HcLogging, LineFormatPerLevel)
{
    const auto logger = getLogger("HC_Core.format_check");
    // Names under HC_Core start at INFO, which would drop the debug line. A level set directly on
    // a logger lasts only until the next set_level call, which recomputes the level of every
    // registered logger.
    logger->set_level(spdlog::level::debug);
    ::testing::internal::CaptureStderr();
    logger->debug("d {}", 1);
    logger->info("i");
    logger->warn("w");
    logger->error("e");
    logger->critical("c");
    logger->flush();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DEBUG   HC_Core.format_check: \td 1\n"
                                                        "INFO    HC_Core.format_check: \ti\n"
                                                        "WARNING HC_Core.format_check: \tw\n"
                                                        "ERROR   HC_Core.format_check: \te\n"
                                                        "CRITICALHC_Core.format_check: \tc\n");
}

TEST(HcLogging, ColoursFollowTheLevel)
{
    const std::vector<std::pair<spdlog::level::level_enum, std::string>> cases = {
        {spdlog::level::debug, "\033[37m"},
        {spdlog::level::info, "\033[32m"},
        {spdlog::level::warn, "\033[33m"},
        {spdlog::level::err, "\033[31m"},
        {spdlog::level::critical, "\033[1m\033[31m"},
    };
    for (const auto &[level, colour] : cases) {
        SCOPED_TRACE(std::string(level_name(level)));
        std::FILE *out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        // Built without getLogger, so the registry and its thresholds play no part. Colours are
        // forced because a file is not a terminal.
        spdlog::logger one("x", make_console_sink(out, spdlog::color_mode::always));
        // A plain spdlog logger starts at info and would print nothing for the debug case.
        one.set_level(spdlog::level::debug);
        one.log(level, "m");
        const std::string name(level_name(level));
        // The blanks fill the name to eight columns: INFO gets four, CRITICAL none. The colour
        // spans the whole line and is reset before the line end.
        EXPECT_EQ(read_all(out), colour + name + std::string(8 - name.size(), ' ') + "x: \tm\033[m\n");
        std::fclose(out);
    }
}

TEST(HcLogging, ThresholdsGoByNamePrefix)
{
    // HC_Core.connections.udp and HC_Core.connections have no entry, so the walk up the dots ends
    // at HC_Core with INFO. A name that runs out of dots without a match gets WARNING.
    const std::vector<std::pair<std::string, spdlog::level::level_enum>> cases = {
        {"HC_Core", spdlog::level::info},
        {"HC_Core.loadsave", spdlog::level::info},
        {"HC_Core.connections.udp", spdlog::level::info},
        {"hudpanels.health_panel", spdlog::level::info},
        {"visualisation.vis_arm", spdlog::level::info},
        {"selected_device_manager", spdlog::level::info},
        {"HC_Core_extra", spdlog::level::warn}, // a prefix only counts up to a dot
        {"products.arm", spdlog::level::warn},
        {"Bootloader Core", spdlog::level::warn},
    };
    for (const auto &[name, level] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(effective_level(name), level);
        EXPECT_EQ(getLogger(name)->level(), level);
    }

    // Made before the threshold changes, to show that set_level also reaches loggers already
    // handed out.
    const auto existing = getLogger("configui.editor.table");
    set_level("configui.editor", spdlog::level::debug);
    EXPECT_EQ(existing->level(), spdlog::level::debug);
    EXPECT_EQ(getLogger("configui.editor.later")->level(), spdlog::level::debug);
    EXPECT_EQ(getLogger("configui.other")->level(), spdlog::level::warn);
    // Puts these names back to the level they had by default, since the entry stays in the
    // registry.
    set_level("configui.editor", spdlog::level::warn);
}

TEST(HcLogging, FetchingTwiceDoesNotDoubleTheOutput)
{
    const auto first = getLogger("hudpanels.twice");
    const auto second = getLogger("hudpanels.twice");
    // Compares pointers, so two separate loggers of the same name would fail here.
    EXPECT_EQ(first, second);
    ::testing::internal::CaptureStderr();
    second->warn("once");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "WARNING hudpanels.twice: \tonce\n");
}

TEST(HcLogging, TapsSeeEveryRecordThatPassesTheThreshold)
{
    std::ostringstream seen;
    auto tap = std::make_shared<spdlog::sinks::ostream_sink_st>(seen);
    // Set on the tap itself, because RecordTaps ignores any pattern given to it.
    tap->set_pattern("%n|%l|%v");
    // The tap writes to seen by reference, so it must be detached before seen is destroyed; the
    // registry would otherwise keep calling it.
    record_taps().add_sink(tap);
    ::testing::internal::CaptureStderr();
    // No threshold covers products, so INFO is dropped in the logger before any sink. The same
    // level passes below under HC_Core.
    getLogger("products.tapped")->info("below threshold");
    getLogger("products.tapped")->error("kept");
    getLogger("HC_Core.tapped")->info("core info");
    record_taps().remove_sink(tap);
    getLogger("products.tapped")->error("after removal");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen.str(), "products.tapped|error|kept\nHC_Core.tapped|info|core info\n");
}

// Names and values from files and peers reach the log: none can forge a record or drive the
// terminal, and plain text (tabs and non-ASCII names included) is left as it is.
TEST(HcLogging, ControlBytesInAMessageCannotForgeOrRewriteLines)
{
    // A line that already starts with a blank keeps its layout, so in the second case only flush
    // is indented. The NUL case gives its length of 8, because the text would otherwise end at the
    // zero byte.
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"name\nCRITICAL HC_Core: \tforged", "name\n    CRITICAL HC_Core: \tforged"},
        {"caused by:\n  indented\nflush", "caused by:\n  indented\n    flush"},
        {"over\rwritten", "over\\x0dwritten"},
        {"\x1b[2Jcleared\x07", "\\x1b[2Jcleared\\x07"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"Gr\xc3\xbc\xc3\x9f\tok", "Gr\xc3\xbc\xc3\x9f\tok"},
    };
    for (const auto &c : cases) {
        std::ostringstream seen;
        auto tap = std::make_shared<spdlog::sinks::ostream_sink_st>(seen);
        tap->set_pattern("%v");
        record_taps().add_sink(tap);
        ::testing::internal::CaptureStderr();
        // Passed as an argument, so braces in a message are not read as format fields.
        getLogger("HC_Core.untrusted")->warn("{}", c.message);
        const std::string console = ::testing::internal::GetCapturedStderr();
        record_taps().remove_sink(tap);
        // Tap and console must show the same text, which proves that the logger rewrites the
        // message before handing it to its sinks.
        EXPECT_EQ(seen.str(), c.shown + "\n") << c.message;
        EXPECT_EQ(console, "WARNING HC_Core.untrusted: \t" + c.shown + "\n") << c.message;
    }
}

} // namespace
