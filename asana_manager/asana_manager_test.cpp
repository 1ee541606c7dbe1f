// The tracker token and the maker settings against a local responder: every way the token file
// can fail falls back to the settings' token, a token that cannot go into a header is refused,
// and neither the token nor the update login ever reaches a log.
#include "asana_manager/asana_manager.h"
#include "asana_manager/maker_settings.h"
#include "asana_manager/web_request.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"
#include "fake_tracker.h"
#include "log_capture.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace std::chrono_literals;
using Source = AsanaManager::PatResult::Source;

namespace {

// Differs from the token FakeTracker serves, so a result shows which of the two was used.
constexpr char FALLBACK[] = "1/fallback-s3cret";
const QString TOKEN_PATH = QString::fromLatin1(AsanaManager::TOKEN_FILE_PATH);

// Each test starts with a working token file and a usable fallback, then breaks what it is about,
// either in `settings` or by overriding the answer on `http`, and calls fetch().
class GetPat : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        // The success line is logged at info level, so the logger must let that level through for
        // the capture to see it.
        hc_logging::set_level("asana_manager", spdlog::level::info);
        // A global shared by the whole process, hence the reset to 10 seconds in TearDown().
        AsanaManager::token_fetch_timeout = 300ms;
        settings = tracker.maker_settings();
        settings.fallback_token = QString::fromLatin1(FALLBACK);
    }
    void TearDown() override { AsanaManager::token_fetch_timeout = 10s; }

    // Waits for the coroutine to finish and passes `settings` as they are at that moment, so
    // changes must be made before the call.
    AsanaManager::PatResult fetch() { return wait_value(AsanaManager::get_pat(settings)); }

    HttpResponder http;
    FakeTracker tracker{http};
    MakerSettings settings;
    LogCapture log{getLogger("asana_manager")};
};

// One answer of the token file with the token and source that get_pat() must give for it.
struct PatCase {
    const char *name;
    HttpResponder::Response response;
    QString expected_token;
    Source source;
};

TEST_F(GetPat, EveryFailureOfTheTokenFileFallsBack)
{
    const QString fallback = QString::fromLatin1(FALLBACK);
    // The first two answers are usable, the second only because the final line end is trimmed. The
    // others fail at different steps: status, transport, size (5000 bytes against a limit of
    // 4096), the characters of the token, or the decoding. The control character case gives its
    // length of 6 explicitly.
    const std::vector<PatCase> cases{
        {"200", {200, "1/abc-token", "text/plain"}, "1/abc-token", Source::Fetched},
        {"200 with a final line end", {200, "1/abc-token\r\n", "text/plain"}, "1/abc-token", Source::Fetched},
        {"401", {401, "no", "text/plain"}, fallback, Source::Fallback},
        {"403", {403, "no", "text/plain"}, fallback, Source::Fallback},
        {"500", {500, "oops", "text/plain"}, fallback, Source::Fallback},
        {"time-out", {200, "late", "text/plain", {}, 0ms, true}, fallback, Source::Fallback},
        {"dropped", {200, "", "text/plain", {}, 0ms, false, true}, fallback, Source::Fallback},
        {"oversize", {200, QByteArray(5000, 'a'), "text/plain"}, fallback, Source::Fallback},
        {"line break inside", {200, "1/abc\r\nX-Evil: 1", "text/plain"}, fallback, Source::Fallback},
        {"blank inside", {200, "1/abc def", "text/plain"}, fallback, Source::Fallback},
        {"control character", {200, QByteArray("1/abc\x01", 6), "text/plain"}, fallback, Source::Fallback},
        {"empty", {200, "  \n", "text/plain"}, fallback, Source::Fallback},
        {"not UTF-8", {200, "1/\xff\xfe", "text/plain"}, fallback, Source::Fallback},
    };
    for (const PatCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A responder of its own for each case, so that a hanging or dropped connection cannot
        // affect the next one.
        HttpResponder local;
        FakeTracker local_tracker(local);
        local.answer("GET", TOKEN_PATH, c.response);
        settings = local_tracker.maker_settings();
        // The assignment above replaced the fixture's settings, so the fallback has to be put in
        // again.
        settings.fallback_token = fallback;
        const auto result = fetch();
        EXPECT_EQ(result.token, c.expected_token);
        EXPECT_EQ(result.source, c.source);
        // The error is empty exactly when the token was fetched; a fallback still carries the
        // reason the fetch failed.
        EXPECT_EQ(result.error.isEmpty(), c.source == Source::Fetched) << result.error.toStdString();
    }
}

// No answer is overridden here, so the fake serves its own token file and the login in the
// settings has to be accepted.
TEST_F(GetPat, TheRealTokenFileWithTheLoginGivesItsToken)
{
    const auto result = fetch();
    EXPECT_EQ(result.token, QString::fromLatin1(FakeTracker::TOKEN));
    EXPECT_EQ(result.status, 200);
    EXPECT_TRUE(log.contains("Got Asana PAT"));
    // Basic authentication with the update login, nothing cached or guessed.
    ASSERT_EQ(http.requests_to(TOKEN_PATH).size(), 1u);
}

// The 401 comes from the fake checking the login, not from a prepared answer. The status and the
// warning must both survive the switch to the fallback.
TEST_F(GetPat, AWrongLoginFallsBackAndSaysWhy)
{
    settings.update_password = QStringLiteral("wrong-pass-word");
    const auto result = fetch();
    EXPECT_EQ(result.source, Source::Fallback);
    EXPECT_EQ(result.status, 401);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings().front(), "Error getting Asana PAT status 401");
}

TEST_F(GetPat, NoTokenAtAllIsAClearError)
{
    // An empty fallback is refused by usable_token(), which leaves the source at None once the
    // fetch has failed with 500.
    settings.fallback_token.clear();
    http.answer("GET", TOKEN_PATH, {500, "", "text/plain"});
    const auto result = fetch();
    EXPECT_TRUE(result.token.isEmpty());
    EXPECT_EQ(result.source, Source::None);
    EXPECT_NE(AsanaManager::no_token_error(result).indexOf(QStringLiteral("no task-tracker token")), -1);
}

// The refusal arrives as an ordinary error of the reply, so get_pat() falls back as it does for
// any other failure.
TEST_F(GetPat, ALoginIsNeverSentOverPlainHttpToAnotherMachine)
{
    settings.update_server_url = QStringLiteral("http://192.0.2.10:8080");
    const auto result = fetch();
    EXPECT_EQ(result.source, Source::Fallback);
    EXPECT_NE(result.error.indexOf(QStringLiteral("use https")), -1) << result.error.toStdString();
    EXPECT_TRUE(http.requests().empty());
}

TEST_F(GetPat, ARedirectToAnotherHostDoesNotCarryTheLogin)
{
    HttpResponder other;
    // Both responders run on this machine, so the host is renamed to localhost to make the target
    // count as another host while it stays reachable. A client that followed the redirect would
    // show up in `other`.
    http.answer("GET", TOKEN_PATH,
                {302, "", "text/plain", {{"Location", (other.base_url().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost")) + TOKEN_PATH).toUtf8()}}});
    const auto result = fetch();
    EXPECT_EQ(result.source, Source::Fallback);
    EXPECT_NE(result.error.indexOf(QStringLiteral("refused a redirect")), -1) << result.error.toStdString();
    EXPECT_TRUE(other.requests().empty());
    EXPECT_FALSE(other.raw_traffic().contains(FakeTracker::PASSWORD));
}

// Two fetches take both paths through get_pat(), the success line and the warning, before the
// captured lines are searched.
TEST_F(GetPat, NeitherTokenNorLoginReachesALog)
{
    fetch();                                        // fetched
    http.answer("GET", TOKEN_PATH, {401, "", "text/plain"});
    fetch();                                        // fallback
    for (const auto &line : log.lines()) {
        // The fetched token, the update password and the fallback token are each looked for in
        // every captured line.
        for (const char *secret : {FakeTracker::TOKEN, FakeTracker::PASSWORD, FALLBACK}) {
            EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(QByteArray(secret).toBase64().toStdString()), std::string::npos) << line.text;
        }
    }
}

// Plain http is accepted only for this machine itself, by name or by IPv4 or IPv6 loopback
// address; elsewhere https is required. Another scheme, or text that is no address, is refused.
TEST(WebRequest, AddressesThatMayCarryCredentials)
{
    const std::vector<std::pair<const char *, bool>> cases{
        {"https://updates.example.com/x", true}, {"http://127.0.0.1:8080/x", true}, {"http://localhost/x", true},
        {"http://[::1]:80/x", true},             {"http://updates.example.com/x", false},
        {"http://10.0.0.1/x", false},            {"ftp://updates.example.com/x", false},
        {"not an address", false},
    };
    // refuse_address() gives a reason or nothing, so an empty result means allowed and the test
    // negates it.
    for (const auto &[url, allowed] : cases)
        EXPECT_EQ(!web_request::refuse_address(QUrl(QString::fromLatin1(url))).has_value(), allowed) << url;
}

TEST(MakerSettingsFile, MissingKeysTakeTheBuiltInValuesAndTheFileIsOwnerOnly)
{
    // A temporary home keeps the test away from real settings and guarantees that the first load()
    // finds no file.
    TempHome home;
    const MakerSettings first = MakerSettings::load();
    EXPECT_EQ(first.tracker_url, MakerSettings::built_in().tracker_url);
    const auto path = home.settings_folder() / MakerSettings::FILE_NAME;
    ASSERT_TRUE(std::filesystem::exists(path)) << "a missing file is written with the built-in values";
    const auto perms = std::filesystem::status(path).permissions();
    // Only the group and other bits are compared, and none of them may be set.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    // Overwrites the file with one good value and one of the wrong type: the number 12 must not be
    // turned into text but be replaced by the built-in project, with a log line naming the key.
    loadsave::save_settings(loadsave::Json{{"update_password", "pw"}, {"diagnostics_project", 12}}, MakerSettings::FILE_NAME);
    // Created after the first load(), so it holds only what the second one logs.
    LogCapture log(getLogger("asana_manager.maker_settings"));
    const MakerSettings s = MakerSettings::load();
    EXPECT_EQ(s.update_password, QStringLiteral("pw"));
    EXPECT_EQ(s.diagnostics.project, MakerSettings::built_in().diagnostics.project);
    EXPECT_TRUE(log.contains("\"diagnostics_project\" is not text"));
    EXPECT_FALSE(log.contains("pw\""));
    // A place is looked up by its name, and an unknown name gives nothing rather than a default
    // place.
    EXPECT_EQ(s.place(QStringLiteral("diagnostics"))->project, s.diagnostics.project);
    EXPECT_FALSE(s.place(QStringLiteral("other")).has_value());
}

} // namespace
