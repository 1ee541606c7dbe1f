// The operator's say over an on-board computer's host key, against openssh's server on 127.0.0.1.
#include "HC_Core/update/onboard/host_key_question.h"

#include "onboard_computer_stand_in.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSignalSpy>

using namespace onboard;

namespace {

// GoogleTest builds a new fixture for every test, so each starts with a home folder, a server and
// a question of its own, and no trust or open question carries over from the test before.
class HostKeyQuestionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        // GTEST_SKIP returns from SetUp() and the test body is not run, so a machine that cannot
        // start the server reports a skip instead of a failure.
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = serve_as_onboard_computer(server, home.settings_folder());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        known_hosts = home.settings_folder() / OnboardComputerSettings::KNOWN_HOSTS_FILE;
    }
    // A missing file and an empty one both read as an empty array, so "nothing is trusted" can be
    // tested without caring whether the file exists.
    QByteArray known() const
    {
        QFile f(QString::fromStdString(known_hosts.string()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    TempHome home;
    SshdServer server;
    std::filesystem::path known_hosts;
    HostKeyQuestion question;
    const QString host = QStringLiteral("127.0.0.1");
};

TEST_F(HostKeyQuestionTest, AKnownKeyPassesWithoutAQuestion)
{
    EXPECT_EQ(wait_value(question.check(host)), QString());
    EXPECT_FALSE(question.asking());
}

TEST_F(HostKeyQuestionTest, AnUnknownKeyIsAskedAndTrustedOnlyOnConfirmation)
{
    std::filesystem::remove(known_hosts);
    QSignalSpy changes(&question, &HostKeyQuestion::changed);
    const QString refused = wait_value(question.check(host));
    EXPECT_TRUE(refused.contains(host) && refused.contains(server.fingerprint())) << refused.toStdString();
    ASSERT_TRUE(question.asking());
    EXPECT_EQ(question.fingerprint(), server.fingerprint());
    EXPECT_EQ(question.host(), host);
    EXPECT_EQ(changes.size(), 1);
    // Asking trusted nothing.
    EXPECT_TRUE(known().isEmpty());

    EXPECT_EQ(wait_value(question.confirm()), QString());
    EXPECT_FALSE(question.asking());
    EXPECT_FALSE(known().isEmpty());
    EXPECT_EQ(wait_value(question.check(host)), QString());
}

TEST_F(HostKeyQuestionTest, ARefusedQuestionTrustsNothing)
{
    std::filesystem::remove(known_hosts);
    wait_value(question.check(host));
    ASSERT_TRUE(question.asking());
    const QString text = question.refuse();
    EXPECT_TRUE(text.contains(QLatin1String("not trusted"))) << text.toStdString();
    EXPECT_FALSE(question.asking());
    // With the question closed there is nothing left to confirm, so a late confirm() must give an
    // error text and leave the file empty.
    EXPECT_FALSE(wait_value(question.confirm()).isEmpty());
    EXPECT_TRUE(known().isEmpty());
    EXPECT_FALSE(wait_value(question.check(host)).isEmpty());
}

TEST_F(HostKeyQuestionTest, AChangedKeyIsRefusedAndNeverAsked)
{
    // Here the file holds an entry the server's key does not match, unlike a removed file, which
    // would lead to a question.
    server.write_known_hosts(known_hosts, true);
    const QByteArray before = known();
    const QString refused = wait_value(question.check(host));
    EXPECT_TRUE(refused.contains(QLatin1String("has changed")) && refused.contains(server.fingerprint()))
        << refused.toStdString();
    EXPECT_FALSE(question.asking());
    EXPECT_FALSE(wait_value(question.confirm()).isEmpty());
    EXPECT_EQ(known(), before);
}

TEST_F(HostKeyQuestionTest, AnAnswerNoLongerWantedAsksNothing)
{
    std::filesystem::remove(known_hosts);
    // The key is unknown and would be asked about, but the callback says the answer is no longer
    // wanted: the check still returns a text, and no question opens.
    EXPECT_FALSE(wait_value(question.check(host, [] { return false; })).isEmpty());
    EXPECT_FALSE(question.asking());
}

} // namespace
