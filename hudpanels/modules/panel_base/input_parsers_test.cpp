/*
 * Checks the text parsers, the transient status text and the strict singleton without any panel or
 * board. The parser cases are tables of input and expected result, so a new rule is mostly a new
 * row. The status test replaces the clock with a variable and calls check() itself, so no real
 * time has to pass. The singleton test runs through object lifetimes in nested scopes, because
 * construction and destruction are what change the shared instance pointer.
 */
#include "hudpanels/modules/panel_base/input_parsers.h"

#include "hudpanels/modules/panel_base/strict_singleton.h"
#include "hudpanels/modules/panel_base/transient_status.h"
#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace input_parsers;

TEST(InputParsers, RefuseWhatWouldReachABoardAsAGuess)
{
    const struct {
        const char *text;
        std::optional<double> number;
        std::optional<int> port;
        std::optional<QString> address;
    } cases[] = {
        {"6789", 6789.0, 6789, std::nullopt},
        {" 12.5 ", 12.5, std::nullopt, std::nullopt},
        {"0", 0.0, std::nullopt, std::nullopt},
        {"65535", 65535.0, 65535, std::nullopt},
        {"65536", 65536.0, std::nullopt, std::nullopt},
        {"-1", -1.0, std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt, std::nullopt},
        {"1e999", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"12abc", std::nullopt, std::nullopt, std::nullopt},
        {"192.168.2.4", std::nullopt, std::nullopt, QStringLiteral("192.168.2.4")},
        {"010.001.2.4", std::nullopt, std::nullopt, QStringLiteral("10.1.2.4")},
        {"192.168.2", std::nullopt, std::nullopt, std::nullopt},
        {"192.168.2.256", std::nullopt, std::nullopt, std::nullopt},
        {"192.168..4", std::nullopt, std::nullopt, std::nullopt},
        {"192.168.2.4.5", std::nullopt, std::nullopt, std::nullopt},
        {"-1.2.3.4", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto &c : cases) {
        // Adds the row's text to a failure message; without it the three checks would not tell
        // which row failed.
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(finite_number(text), c.number);
        EXPECT_EQ(port(text), c.port);
        EXPECT_EQ(dotted_quad(text), c.address);
    }
    EXPECT_EQ(ranged_int(QStringLiteral("120"), 1, 120), 120);
    EXPECT_EQ(ranged_int(QStringLiteral("121"), 1, 120), std::nullopt);
    EXPECT_EQ(ranged_int(QStringLiteral("1.5"), 1, 120), std::nullopt);
    // This value does not fit a 32-bit int, so it must be refused and not cut down to some number
    // that might fall inside the range.
    EXPECT_EQ(ranged_int(QStringLiteral("99999999999"), 1, 120), std::nullopt);
}

TEST(InputParsers, AnglesWrapIntoHalfOpenCircleAndFileNamesKeepOnlySafeCharacters)
{
    // The lower end is open, so -180 comes back as 180. Whole turns are taken off or added: 540 -
    // 360 = 180, and -541 + 720 = 179.
    for (auto [in, out] : std::vector<std::pair<double, double>>{
             {0, 0}, {180, 180}, {-180, 180}, {181, -179}, {540, 180}, {-541, 179}, {720, 0}, {-90, -90}})
        EXPECT_DOUBLE_EQ(wrap_angle_deg(in), out) << in;
    EXPECT_EQ(logger_file_name(QStringLiteral("my log #1.csv")), QStringLiteral("my_log_1.csv"));
    // Dots stay and slashes go, so a path collapses into a single name with no separator left in
    // it.
    EXPECT_EQ(logger_file_name(QStringLiteral("../../etc/passwd")), QStringLiteral("....etcpasswd"));
    EXPECT_EQ(logger_file_name(QStringLiteral("run (2)-a_b.txt")), QStringLiteral("run_(2)-a_b.txt"));
    // Letters outside ASCII are dropped as well, along with the backslash: of "größe\x" only g, r,
    // e and x remain.
    EXPECT_EQ(logger_file_name(QStringLiteral("größe\\x")), QStringLiteral("grex"));
}

TEST(TransientStatus, ShowsForABoundedTimeThenTheStandingText)
{
    qt_test_app();
    TransientStatus status;
    TransientStatus::Clock::time_point now{};
    // The clock reads `now` by reference, so each later change to the variable moves the status's
    // time.
    status.clock = [&] { return now; };
    status.set_standing(QStringLiteral("Ready."));
    EXPECT_EQ(status.text(), QStringLiteral("Ready."));

    // 100 ms is raised to the 500 ms minimum, 2000 ms stays as asked, and 60 s is cut to the 4000
    // ms maximum.
    const struct {
        std::chrono::milliseconds asked, shown;
    } cases[] = {{std::chrono::milliseconds(100), TransientStatus::MIN_SHOWN},
                 {std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)},
                 {std::chrono::seconds(60), TransientStatus::MAX_SHOWN}};
    for (const auto &c : cases) {
        status.show(QStringLiteral("Saved."), c.asked);
        // Stops one millisecond short of the end, at 499 ms for the first row, where check() must
        // still leave the transient text alone.
        now += c.shown - std::chrono::milliseconds(1);
        status.check();
        EXPECT_EQ(status.text(), QStringLiteral("Saved.")) << c.asked.count();
        // The standing text may change meanwhile; it shows once the time is up.
        status.set_standing(QStringLiteral("Ready again."));
        // The clock now equals the end time exactly, and check() counts that as expired.
        now += std::chrono::milliseconds(1);
        status.check();
        EXPECT_EQ(status.text(), QStringLiteral("Ready again.")) << c.asked.count();
    }
}

namespace {
struct OnlyOne : StrictSingleton<OnlyOne> {
    static constexpr const char *SINGLETON_ERROR = "Can only create one instance of OnlyOne.";
};
} // namespace

TEST(StrictSingleton, ASecondObjectIsRefusedWithTheClassTextAndTheFirstStays)
{
    {
        OnlyOne first;
        try {
            // The base constructor throws before it stores the new pointer, so the instance
            // pointer still names `first`, and no destructor of the refused object runs to clear
            // it.
            OnlyOne second;
            FAIL() << "a second object was made";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "Can only create one instance of OnlyOne.");
        }
        EXPECT_EQ(OnlyOne::instance(), &first);
    }
    // The destructor of `first` cleared the pointer, which is what lets another object be made
    // afterwards.
    EXPECT_EQ(OnlyOne::instance(), nullptr);
    OnlyOne again;
    EXPECT_EQ(OnlyOne::instance(), &again);
}
