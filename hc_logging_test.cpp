/*
 * Checks the capturing logger from both ends: what goes into a stream or a named logger, and what
 * then shows up in the list, in the callbacks and in the wrapped stream. Most tests go through a
 * helper that installs the logger around a private string stream and uninstalls it on destruction.
 * Since only one instance can exist, each test has to leave none behind, or the next installation
 * would return the old object and its own stream would stay unwrapped.
 */
#include "hc_logging.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using hc_logging::StdoutEntry;
using hc_logging::STDOUTLogger;

namespace hc_logging {
// GoogleTest finds this by argument-dependent lookup, so it has to live in the namespace of
// StdoutEntry; failures then show the kind and text of an entry.
void PrintTo(const StdoutEntry &e, std::ostream *os) { *os << e.kind << " \"" << e.text << "\""; }
} // namespace hc_logging

namespace {

StdoutEntry out(std::string text) { return {"STDOUT", std::move(text)}; }

// Installs the logger around a private stream and records what its callbacks see.
class Capture {
public:
    Capture() : logger(STDOUTLogger::install(stream))
    {
        token = logger.add_stdout_callback([this](const StdoutEntry &e) { seen.push_back(e); });
    }
    // Runs before the members are destroyed, so the stream is still alive when it gets its own
    // buffer back.
    ~Capture() { STDOUTLogger::uninstall(); }

    // Declared before logger because members are initialised in this order and install() needs a
    // finished stream.
    std::ostringstream stream;
    STDOUTLogger &logger;
    hc::CallbackToken token;
    std::vector<StdoutEntry> seen;
};

struct Case {
    const char *what;
    std::function<void(std::ostream &)> act;
    std::vector<StdoutEntry> log;      // the whole list afterwards
    std::vector<StdoutEntry> callbacks; // what the callbacks saw, in order
    std::string passed_on;              // what reached the wrapped stream
};

TEST(STDOUTLogger, EdgeCases)
{
    const auto warn = [](const char *logger, const char *message) { getLogger(logger)->warn(message); };
    const std::vector<Case> cases = {
        {"nothing yet: one open line", [](std::ostream &) {}, {out("")}, {}, ""},
        {"a line after a complete line, written as text then line break",
         [](std::ostream &s) { s << "first\n" << "abc" << "\n"; },
         {out("first"), out("abc"), out("")},
         {out("first"), out("abc")},
         "first\nabc\n"},
        {"several lines in one write each reach the callbacks",
         [](std::ostream &s) { s.write("a\nb\nc", 5); },
         {out("a"), out("b"), out("c")},
         {out("a"), out("b")},
         "a\nb\nc"},
        {"text printed after a record joins the record's entry",
         [&](std::ostream &s) {
             // The record is stored behind the empty open line and becomes the last entry, so
             // "tail" is appended to it. The callbacks see that entry twice: once as logged and
             // once when the line break completes it.
             warn("hudpanels.edge", "careful");
             s << "tail\n";
         },
         {out(""), {"WARNING", "WARNING: hudpanels.edge:  carefultail"}, out("")},
         {{"WARNING", "WARNING: hudpanels.edge:  careful"}, {"WARNING", "WARNING: hudpanels.edge:  carefultail"}},
         "tail\n"},
        {"a record whose message starts with stderr is dropped",
         [&](std::ostream &) { warn("hudpanels.edge", "stderr: noise"); },
         {out("")},
         {},
         ""},
        {"a record below its logger's threshold is not seen",
         [](std::ostream &) { getLogger("products.edge")->info("quiet"); },
         {out("")},
         {},
         ""},
        {"a record of a logger made after installation is seen",
         [](std::ostream &) { getLogger("hudpanels.made_later_for_edge_case")->info("hello {}", 7); },
         {out(""), {"INFO", "INFO: hudpanels.made_later_for_edge_case:  hello 7"}},
         {{"INFO", "INFO: hudpanels.made_later_for_edge_case:  hello 7"}},
         ""},
    };
    ::testing::internal::CaptureStderr();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new instance for every case, so each starts with one empty open line and no callbacks
        // but its own.
        Capture cap;
        c.act(cap.stream);
        EXPECT_EQ(cap.logger.stdout_log(), c.log);
        EXPECT_EQ(cap.seen, c.callbacks);
        EXPECT_EQ(cap.stream.str(), c.passed_on);
    }
    ::testing::internal::GetCapturedStderr();
}

TEST(STDOUTLogger, KeepsTheNewestThousandEntries)
{
    Capture cap;
    for (int i = 0; i < 1500; ++i)
        cap.stream << "line " << i << "\n";
    const auto log = cap.logger.stdout_log();
    ASSERT_EQ(log.size(), STDOUTLogger::max_len);
    EXPECT_EQ(log.back(), out(""));
    EXPECT_EQ(log[log.size() - 2], out("line 1499"));
    EXPECT_EQ(log.front(), out("line 501"));
    // Trimming shortens only the list; every finished line still reached the callback.
    EXPECT_EQ(cap.seen.size(), 1500u);
}

TEST(STDOUTLogger, OneInstanceWrappingStandardOutput)
{
    ASSERT_EQ(STDOUTLogger::instance(), nullptr);
    std::streambuf *original = std::cout.rdbuf();
    STDOUTLogger &logger = STDOUTLogger::install();
    EXPECT_EQ(STDOUTLogger::instance(), &logger);
    std::ostringstream other;
    EXPECT_EQ(&STDOUTLogger::install(other), &logger) << "a second installation changes nothing";

    ::testing::internal::CaptureStdout();
    std::cout << "printed" << std::endl;
    // GoogleTest redirects the file descriptor, not the buffer of std::cout, so this sees what the
    // logger passed on to the original buffer.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "printed\n");
    EXPECT_EQ(logger.stdout_log(), (std::vector<StdoutEntry>{out("printed"), out("")}));
    EXPECT_EQ(other.str(), "");

    STDOUTLogger::uninstall();
    EXPECT_EQ(STDOUTLogger::instance(), nullptr);
    EXPECT_EQ(std::cout.rdbuf(), original);
}

TEST(STDOUTLogger, CallbacksComeAndGo)
{
    Capture cap;
    std::vector<std::string> second;
    hc::CallbackToken self = 0;
    // Captured by reference, since the token is known only after this call returns. The callback
    // sees "one" and is gone from the snapshot taken for "two".
    self = cap.logger.add_stdout_callback([&](const StdoutEntry &e) {
        second.push_back(e.text);
        cap.logger.remove_std_callback(self); // removes itself while being called
    });
    cap.logger.remove_std_callback(9999); // never added: nothing happens
    cap.stream << "one\ntwo\n";
    EXPECT_EQ(second, std::vector<std::string>{"one"});
    EXPECT_EQ(cap.seen.size(), 2u);

    // A callback that prints or logs has its text stored, without being called again for it.
    int calls = 0;
    cap.logger.add_stdout_callback([&](const StdoutEntry &) {
        ++calls;
        cap.stream << "echo\n";
        getLogger("hudpanels.echo")->warn("logged from a callback");
    });
    ::testing::internal::CaptureStderr();
    cap.stream << "three\n";
    ::testing::internal::GetCapturedStderr();
    // "three" triggers the one call. Inside it "echo" fills the open line and opens a new one, and
    // the warning is stored behind that, so the list ends with three, echo, an empty line and the
    // warning.
    EXPECT_EQ(calls, 1);
    const auto log = cap.logger.stdout_log();
    EXPECT_EQ(log[log.size() - 4], out("three"));
    EXPECT_EQ(log[log.size() - 3], out("echo"));
    EXPECT_EQ(log[log.size() - 2], out(""));
    EXPECT_EQ(log.back(), (StdoutEntry{"WARNING", "WARNING: hudpanels.echo:  logged from a callback"}));
}

} // namespace
