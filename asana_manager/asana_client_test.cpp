// The tracker client against a local responder: every malformed, oversize, slow, dropped or
// refused answer becomes a clear error of the call, never a crash or a half result.
#include "asana_manager/asana_client.h"

#include "fake_tracker.h"
#include "qt_test_support.h"
#include "task_outcome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Runs the client against a FakeTracker that answers through a local HttpResponder. A test can
// override one answer on `http` or look at what `tracker` recorded.
class TrackerClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        // The bound is static and shared by all clients in the process, so it is shortened here
        // for the slow cases and TearDown() puts the 30 seconds back.
        AsanaClient::call_timeout = 300ms;
    }
    void TearDown() override { AsanaClient::call_timeout = 30s; }

    AsanaClient client() const
    {
        return AsanaClient(tracker.maker_settings().tracker_url, QString::fromLatin1(FakeTracker::TOKEN));
    }
    // The path without the opt_fields query that me() appends.
    QString me_path() const { return QString::fromLatin1(FakeTracker::API) + QStringLiteral("/users/me"); }

    // Must stay declared before `tracker`, whose initializer takes it.
    HttpResponder http;
    FakeTracker tracker{http};
};

TEST_F(TrackerClient, BadAnswersAreClearErrors)
{
    struct Case {
        const char *name;
        HttpResponder::Response response;
        const char *error_part;
    };
    // The first two cases pass the status check and fail on the body, the next three fail on the
    // status, and the last four never give a usable reply. The hanging answer and the one delayed
    // by 2000 ms both run into the 300 ms bound.
    const std::vector<Case> cases{
        {"not JSON", {200, "<html>hello</html>"}, "not a JSON object"},
        {"no data", {200, R"({"items":[]})"}, "has no data"},
        {"401 with the tracker's message", {401, R"({"errors":[{"message":"Not Authorized"}]})"}, "answered 401: Not Authorized"},
        {"403", {403, R"({"errors":[{"message":"Forbidden"}]})"}, "answered 403: Forbidden"},
        {"500 without a body", {500, ""}, "answered 500"},
        {"oversize", {200, "{\"data\":\"" + QByteArray(1100000, 'x') + "\"}"}, "larger than"},
        {"hanging", {200, "{}", "application/json", {}, 0ms, true}, "no answer"},
        {"delayed past the bound", {200, R"({"data":{}})", "application/json", {}, 2000ms}, "no answer"},
        {"dropped", {200, "", "application/json", {}, 0ms, false, true}, "127.0.0.1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        http.answer("GET", me_path(), c.response);
        const AsanaResult r = wait_value(client().me());
        EXPECT_FALSE(r.ok());
        // Only a part of the text is compared, so the wording around it may change.
        EXPECT_NE(r.error.indexOf(QString::fromLatin1(c.error_part)), -1) << r.error.toStdString();
    }
}

TEST_F(TrackerClient, AGidThatIsNoTextNeverReachesAnAddress)
{
    EXPECT_FALSE(asana_gid(QJsonValue(12345)).has_value());
    EXPECT_FALSE(asana_gid(QJsonValue(QStringLiteral("12/../../users"))).has_value());
    EXPECT_FALSE(asana_gid(QJsonValue(QStringLiteral(""))).has_value());
    EXPECT_EQ(asana_gid(QJsonValue(QStringLiteral("120045"))), QStringLiteral("120045"));
    // Two teams share a name and the first has a number as its gid. The valid "8" of the second
    // must not be taken instead.
    const QJsonArray teams = QJsonDocument::fromJson(R"([{"gid":7,"name":"R&D"},{"gid":"8","name":"R&D"}])").array();
    EXPECT_FALSE(find_by_name(teams, QStringLiteral("R&D")).has_value()) << "the first match decides";

    // The count of requests before and after shows that the id was refused before anything was
    // sent, not by the tracker's answer.
    const std::size_t before = http.requests().size();
    const AsanaResult r = wait_value(client().sections(QStringLiteral("1/../../users/me")));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(http.requests().size(), before);
}

TEST_F(TrackerClient, TheOperatorsTextGoesThroughTheJsonWriter)
{
    // Pasted into JSON unescaped, this text would end the name and add a "projects" member of its
    // own. It also holds a line break, a backslash and a non-ASCII letter, which must come back
    // unchanged.
    const QString tricky = QStringLiteral("a \"quoted\" \\ name\n}, \"projects\": [\"666\"], {\u00e9");
    const AsanaResult r = wait_value(client().create_task(QJsonObject{{QStringLiteral("name"), tricky},
                                                                       {QStringLiteral("notes"), tricky}}));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(tracker.tasks.size(), 1u);
    EXPECT_EQ(tracker.tasks[0].data.value(QLatin1String("name")).toString(), tricky);
    // The text must stay a value: no member may have grown out of it.
    EXPECT_FALSE(tracker.tasks[0].data.contains(QLatin1String("projects")));
}

TEST_F(TrackerClient, AnAttachmentArrivesUnderItsFileName)
{
    // The upload needs a task the tracker knows, so one is created first and its gid is used
    // below.
    const AsanaResult task = wait_value(client().create_task(QJsonObject{{QStringLiteral("name"), QStringLiteral("t")}}));
    ASSERT_TRUE(task.ok());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("packets_deviceID_1_01-02-2026_03-04-05.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[\n    {}\n]");
    // Closed before the upload so that the buffered bytes are on disk when the client opens the
    // file by its path.
    f.close();
    const AsanaResult r = wait_value(client().add_attachment(asana_gid(task.data.toObject().value(QLatin1String("gid"))).value(), path));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    ASSERT_EQ(tracker.tasks[0].attachments.size(), 1u);
    EXPECT_EQ(tracker.tasks[0].attachments[0].first, QFileInfo(path).fileName());
    EXPECT_EQ(tracker.tasks[0].attachments[0].second, QByteArray("[\n    {}\n]"));

    // "9001" is well formed and passes the id check, so the error comes from opening a file that
    // does not exist.
    const AsanaResult missing = wait_value(client().add_attachment(QStringLiteral("9001"), dir.filePath(QStringLiteral("none.json"))));
    EXPECT_FALSE(missing.ok());
}

} // namespace
