/*
 * Exercises the data logger from its text formats up to whole recordings whose CSV files are read
 * back from disk. The format tests call static functions with fixed times; the fixture tests
 * create loggers, feed them through DataLogging::log_packet() and compare the lines in a temporary
 * folder. The loggers, the record switch, the clock and the writer limits are static, so the
 * fixture resets what its tests change before the next one starts. Files are written by another
 * thread: a test either closes the file, which waits for the disk, or runs the event loop until
 * the expected state appears. The full-disk case runs in a child process, because its file size
 * limit would otherwise hold for the whole test program.
 */
#include "HC_Core/datalogger.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/linked_product.h"
#include "HC_Core/loadsave.h"
#include "qt_test_support.h"
#include "stub_product.h"
#include "temp_home.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Json = loadsave::Json;
using SystemClock = DataLogging::SystemClock;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

using TestProduct = StubProduct;

// Expected names and rows are in local time, so the instants are built from local fields and the
// tests hold in whatever time zone they run.
SystemClock::time_point local_time(int year, int month, int day, int hour, int minute, int second, int micro = 0)
{
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0: March 2026 becomes 126 and 2.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value has mktime find out itself whether daylight saving applies; 0 could shift
    // summer dates by an hour.
    tm.tm_isdst = -1;
    // time_t is taken in whole seconds here, so the fraction is added afterwards.
    return SystemClock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micro);
}

// Line ends are stripped. A file that cannot be opened gives an empty list, so a missing file
// shows up as a failed comparison and not as a crash.
std::vector<std::string> read_lines(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Directory iteration has no defined order. Sorting makes indexes meaningful: with time stamps in
// the names, run_..._090405.csv comes before run_..._090406.csv.
std::vector<std::filesystem::path> files_in(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// Splits one CSV line as a spreadsheet would (quoted fields may hold commas and doubled quotes).
std::vector<std::string> csv_fields(const std::string &line)
{
    // Starts with one empty field, so a line with n separating commas gives n + 1 fields and an
    // empty line gives one.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Must be tested before the single quote below: inside quotes "" stands for one quote
        // character, while a lone " ends the quoted part.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            // Steps over the second quote of the pair, which would otherwise be read as the
            // closing one.
            ++i;
        } else if (c == '"') {
            // The enclosing quotes only switch the mode and are not part of the field.
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            // Opens the next field at once, so a comma at the end of the line leaves an empty last
            // field.
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

// Two different values, because a packet equal to the last one is not written again. Both are
// exact in binary and print as 1.5 and 2.5.
const PacketValue POSITION_A = PacketValue::floats({1.5f});
const PacketValue POSITION_B = PacketValue::floats({2.5f});
constexpr int POSITION = int(PacketID::POSITION);

// Gives each test a temporary log folder and a clock that stands still, and tears down the static
// logger state afterwards.
class DataLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        folder = home.home() / "logs";
        std::filesystem::create_directories(folder);
        // Reads the member at each call, so a test moves the time by changing `now`. The lambda
        // holds the fixture's address and must be replaced in TearDown.
        DataLogging::clock = [this] { return now; };
    }
    void TearDown() override
    {
        // The order matters: recording stops first, then the loggers go and hand over their files,
        // and only then can the wait cover every file still closing.
        DataLogging::set_logging_now(false);
        DataLogging::delete_all();
        DataLogging::wait_for_closing_files();
        run_for(5ms); // failure reports still queued
        // The lambda from SetUp points into this fixture, which is destroyed after this function;
        // a later call through it would read freed memory.
        DataLogging::clock = [] { return SystemClock::now(); };
        // Tests shorten or stretch these static values; left as they are, they would change the
        // timing of the tests that follow.
        DataLogging::write_interval = DataLogging::WRITE_INTERVAL;
        DataLogging::max_unwritten_bytes = DataLogging::MAX_UNWRITTEN_BYTES;
    }

    // An enabled logger of `product`, logging every packet, recording switched on.
    DataLogging *recording(LinkedProduct *product, const QString &name = QStringLiteral("run"))
    {
        // The class owns the logger. Tests hold a plain pointer, which is valid until delete_all()
        // in TearDown.
        DataLogging *logger = DataLogging::create();
        logger->set_folder_path(QString::fromStdString(folder.string()));
        logger->file_name = name;
        // An empty mode makes the explicit product list count; with "All" other products would be
        // recorded too.
        logger->mode.clear();
        logger->add_product(product);
        logger->log_all_packets = true;
        // A new logger is off, so this toggle enables it. An empty result means it was not
        // refused, which needs the folder and file name set above.
        EXPECT_EQ(logger->toggle_datalogger(), std::nullopt);
        DataLogging::set_logging_now(true);
        return logger;
    }

    // The size check does not end the test, so an empty folder has to give an empty path here
    // instead of reading front() of an empty vector.
    std::filesystem::path only_file() const
    {
        const auto files = files_in(folder);
        EXPECT_EQ(files.size(), 1u);
        return files.empty() ? std::filesystem::path() : files.front();
    }

    TempHome home;
    std::filesystem::path folder;
    // Appears as 090405 in file names and as 9:4:5.25 in rows: names pad with zeros and drop the
    // fraction, rows do the opposite.
    SystemClock::time_point now = local_time(2026, 3, 3, 9, 4, 5, 250000);
};

// The time goes before the last dot of the name, and a name without a usable dot gets .csv.
TEST(DataLoggerFormat, PathGetsTheTimeBeforeTheExtension)
{
    const auto time = local_time(2026, 3, 3, 14, 5, 9);
    struct Case {
        const char *folder;
        const char *name;
        const char *path;
    };
    for (const Case &c : {
             // The less obvious cases: the dot in the folder /home/u/.data/ is not an extension,
             // neither is the leading dot of .hidden, and a.tar.gz is split at its last dot, which
             // leaves a.tar before the time.
             Case{"/tmp/logs/", "run.txt", "/tmp/logs/run_20260303_140509.txt"},
             Case{"/tmp/logs/", "run", "/tmp/logs/run_20260303_140509.csv"},
             Case{"/home/u/.data/", "run", "/home/u/.data/run_20260303_140509.csv"},
             Case{"/tmp/logs/", ".hidden", "/tmp/logs/.hidden_20260303_140509.csv"},
             Case{"/tmp/logs/", "a.tar.gz", "/tmp/logs/a.tar_20260303_140509.gz"},
         }) {
        EXPECT_EQ(DataLogging::log_file_path(QString::fromLatin1(c.folder), QString::fromLatin1(c.name), time).string(),
                  c.path)
            << c.folder << c.name;
    }
}

TEST(DataLoggerFormat, RowsWriteTimeNamesAndValues)
{
    struct Case {
        SystemClock::time_point time;
        const char *product;
        int device;
        int packet;
        PacketValue data;
        const char *row;
    };
    const auto at = [](int h, int m, int s, int us) { return local_time(2026, 3, 3, h, m, s, us); };
    for (const Case &c : {
             // Time parts are not padded, and the fraction loses its trailing zeros but keeps one
             // digit: 250000 us gives .25, 0 gives .0 and 1 gives .000001. Whole floats keep a
             // decimal (2.0), integers have none, an id without a name is written as UNKNOWN with
             // its number, and an empty value ends the row without a trailing comma.
             Case{at(9, 4, 5, 250000), "Arm A", 2, POSITION, PacketValue::floats({1.5f}), "9:4:5.25,Arm A,2,POSITION,3,1.5"},
             Case{at(14, 0, 7, 0), "Arm A", 2, POSITION, PacketValue::floats({2.0f, 0.1f, -3.25f}),
                  "14:0:7.0,Arm A,2,POSITION,3,2.0,0.1,-3.25"},
             Case{at(0, 59, 0, 1), "A", 1, int(PacketID::MODE), PacketValue::integer(-4), "0:59:0.000001,A,1,MODE,1,-4"},
             Case{at(23, 59, 59, 123456), "A", 7, int(PacketID::MODE), PacketValue::ints({0, 2}),
                  "23:59:59.123456,A,7,MODE,1,0,2"},
             Case{at(1, 2, 3, 0), "A", 3, 4000, PacketValue::bytes({1, 255}), "1:2:3.0,A,3,UNKNOWN,4000,1,255"},
             Case{at(1, 2, 3, 0), "A", 3, POSITION, PacketValue::real(1e20f), "1:2:3.0,A,3,POSITION,3,1e+20"},
             Case{at(1, 2, 3, 0), "A", 3, POSITION, PacketValue(), "1:2:3.0,A,3,POSITION,3"},
         }) {
        std::string row = DataLogging::csv_row(c.time, QString::fromUtf8(c.product), c.device, c.packet, c.data);
        // Ends the case at once on failure, since the next step removes the last character on the
        // assumption that it is the line end.
        ASSERT_TRUE(row.ends_with("\n"));
        row.pop_back();
        EXPECT_EQ(row, c.row);
    }
}

TEST(DataLoggerFormat, TextFieldsAreQuotedAndNeverFormulas)
{
    struct Case {
        const char *text;
        const char *field;
    };
    for (const Case &c : {
             // Only the first character decides about the ' prefix, so Arm=1 stays as it is. The
             // prefix goes inside the quotes: =HYPERLINK("x") gets the ', its quotes are doubled,
             // and then the whole field is quoted. A prefix alone, as in '+1, needs no quotes.
             Case{"Arm A", "Arm A"},
             Case{"Arm, left", "\"Arm, left\""},
             Case{"the \"big\" arm", "\"the \"\"big\"\" arm\""},
             Case{"line\nbreak", "\"line\nbreak\""},
             Case{"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
             Case{"+1", "'+1"},
             Case{"-Arm", "'-Arm"},
             Case{"@SUM(A1)", "'@SUM(A1)"},
             Case{"Arm=1", "Arm=1"},
             Case{"", ""},
         }) {
        EXPECT_EQ(DataLogging::csv_text_field(c.text), c.field) << c.text;
    }
}

// A packet is skipped only when device, packet id and value all equal those of the last one
// recorded, so the five calls below give four rows.
TEST_F(DataLoggerTest, RecordsRowsUnderTheHeaderAndSkipsRepeats)
{
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A); // the same again: written once
    DataLogging::log_packet(&arm, 3, POSITION, POSITION_A); // another device
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_B);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A); // not the last one any more
    // Returns only when the rows are on the disk, so the file can be read right away without
    // running the event loop.
    logger->close_file();

    const auto file = only_file();
    EXPECT_EQ(file.filename(), "run_20260303_090405.csv");
    EXPECT_THAT(read_lines(file), ElementsAre(DataLogging::CSV_HEADER, "9:4:5.25,Arm A,2,POSITION,3,1.5",
                                              "9:4:5.25,Arm A,3,POSITION,3,1.5", "9:4:5.25,Arm A,2,POSITION,3,2.5",
                                              "9:4:5.25,Arm A,2,POSITION,3,1.5"));
}

TEST_F(DataLoggerTest, OnlyListedProductsAndSelectedPacketsAreRecorded)
{
    TestProduct arm(QStringLiteral("Arm A")), other(QStringLiteral("Arm B"));
    DataLogging *logger = recording(&arm);
    // The selection is consulted for each packet, so changing it after the recording has begun
    // takes effect immediately.
    logger->log_all_packets = false;
    logger->add_packet_id(POSITION);
    logger->add_packet_id(int(PacketID::VELOCITY), false);
    // Each of the first three packets fails for a different reason: a product that is not listed,
    // a packet listed but switched off, and a packet not listed at all. The last one passes.
    DataLogging::log_packet(&other, 2, POSITION, POSITION_A);
    DataLogging::log_packet(&arm, 2, int(PacketID::VELOCITY), POSITION_A);
    DataLogging::log_packet(&arm, 2, int(PacketID::CURRENT), POSITION_A);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_B);
    logger->close_file();
    EXPECT_THAT(read_lines(only_file()), ElementsAre(DataLogging::CSV_HEADER, "9:4:5.25,Arm A,2,POSITION,3,2.5"));
}

TEST_F(DataLoggerTest, AProductNameWithACommaKeepsTheColumns)
{
    // Combines a formula character, a comma and quotes in one name; written raw, the comma would
    // shift every later column by one.
    TestProduct arm(QStringLiteral("=Arm, left \"A\""));
    DataLogging *logger = recording(&arm);
    DataLogging::log_packet(&arm, 2, POSITION, PacketValue::floats({1.5f, 2.5f}));
    logger->close_file();
    const auto lines = read_lines(only_file());
    ASSERT_EQ(lines.size(), 2u);
    // Read back as a spreadsheet would, the name is one field again. The leading ' stays, as it
    // belongs to the text and not to the CSV quoting.
    EXPECT_THAT(csv_fields(lines[1]), ElementsAre("9:4:5.25", "'=Arm, left \"A\"", "2", "POSITION", "3", "1.5", "2.5"));
}

// Recording off and on again without disabling the logger writes on into the same file; what
// was gathered when it went off reaches the disk without waiting for anything else.
TEST_F(DataLoggerTest, RecordOffAndOnKeepsTheFileAndWritesWhatItHad)
{
    // With an hour between writes, a row can reach the disk during the test only because switching
    // off or closing pushes it there.
    DataLogging::write_interval = std::chrono::hours(1);
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    DataLogging::set_logging_now(false);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_B); // not recording
    // Polls because the writer's thread does the work: one file with two lines is the header plus
    // the row accepted before the switch went off.
    ASSERT_TRUE(run_until([&] {
        const auto files = files_in(folder);
        return files.size() == 1 && read_lines(files.front()).size() == 2;
    }));

    // Separates the two recordings in time: the second row reads 9:4:8.25, while the file keeps
    // the name it got at 09:04:05.
    now += 3s;
    DataLogging::set_logging_now(true);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_B);
    logger->close_file();
    EXPECT_THAT(read_lines(only_file()), ElementsAre(DataLogging::CSV_HEADER, "9:4:5.25,Arm A,2,POSITION,3,1.5",
                                                     "9:4:8.25,Arm A,2,POSITION,3,2.5"));
}

// Disabling the logger closes its file in the background; every accepted row is still written,
// and the next enable starts a new file.
TEST_F(DataLoggerTest, DisablingWritesTheRestAndTheNextRecordingGetsANewFile)
{
    DataLogging::write_interval = std::chrono::hours(1);
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    // Every value differs from the one before, so none is skipped as a repeat: 100 rows and the
    // header make the 101 lines expected below.
    for (int i = 0; i < 100; ++i)
        DataLogging::log_packet(&arm, 2, POSITION, PacketValue::floats({float(i)}));
    EXPECT_EQ(logger->toggle_datalogger(), std::nullopt);
    EXPECT_FALSE(logger->enable_logger);
    EXPECT_FALSE(logger->file_open());
    // Disabling does not wait for the disk, unlike close_file(), so the wait has to be explicit
    // before the file is counted.
    DataLogging::wait_for_closing_files();
    EXPECT_EQ(read_lines(only_file()).size(), 101u);

    // File names resolve to seconds. One second later the new file is called
    // run_20260303_090406.csv and not the old name with a suffix.
    now += 1s;
    // The record switch has stayed on, so enabling the logger is enough for the next packet to be
    // recorded.
    EXPECT_EQ(logger->toggle_datalogger(), std::nullopt);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    logger->close_file();
    const auto files = files_in(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].filename(), "run_20260303_090406.csv");
    EXPECT_EQ(read_lines(files[1]).size(), 2u);
}

TEST_F(DataLoggerTest, ATakenNameGetsASuffixAndTheOldFileStays)
{
    // Both the plain name and the one with _1 are taken, so the logger has to go on to _2 and must
    // not overwrite either of them.
    const auto taken = folder / "run_20260303_090405.csv";
    std::ofstream(taken) << "earlier log\n";
    std::ofstream(folder / "run_20260303_090405_1.csv") << "another\n";
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    logger->close_file();
    EXPECT_THAT(read_lines(taken), ElementsAre("earlier log"));
    EXPECT_THAT(read_lines(folder / "run_20260303_090405_2.csv"),
                ElementsAre(DataLogging::CSV_HEADER, "9:4:5.25,Arm A,2,POSITION,3,1.5"));
}

TEST_F(DataLoggerTest, EnablingNeedsFolderAndNameAndAlwaysSaves)
{
    const auto settings_file = home.settings_folder() / DataLogging::SETTINGS_FILE;
    DataLogging *logger = DataLogging::create();
    // The new logger has neither folder nor name, and the folder is asked for first. Even this
    // refused toggle has to leave a settings file behind.
    EXPECT_EQ(logger->toggle_datalogger(), QStringLiteral("No folder chosen"));
    EXPECT_TRUE(std::filesystem::exists(settings_file));
    logger->set_folder_path(QStringLiteral("/tmp/logs"));
    EXPECT_EQ(logger->folder_path, QStringLiteral("/tmp/logs/"));
    EXPECT_EQ(logger->toggle_datalogger(), QStringLiteral("No filename chosen"));
    EXPECT_FALSE(logger->enable_logger);
    logger->file_name = QStringLiteral("run");
    EXPECT_EQ(logger->toggle_datalogger(), std::nullopt);
    EXPECT_TRUE(logger->enable_logger);
    EXPECT_TRUE(DataLogging::any_enabled());
    EXPECT_EQ(loadsave::get_settings_object(DataLogging::SETTINGS_FILE)->at(0)["state"], true);
}

TEST_F(DataLoggerTest, SettingsRoundTrip)
{
    // The light and the master arm are there to be left out: "All Arms" has to resolve to a and b
    // only.
    TestProduct a(QStringLiteral("Arm, A")), b(QStringLiteral("Arm B")), light(QStringLiteral("Light"), LinkedProduct::Kind::Other),
        master(QStringLiteral("Master"), LinkedProduct::Kind::MasterArm);

    DataLogging *named = DataLogging::create();
    named->mode.clear();
    named->add_product(&a);
    named->add_packet_id(POSITION, true);
    named->add_packet_id(int(PacketID::MODE), false);
    named->add_packet_id(3000, true); // an id without a name
    named->file_name = QStringLiteral("run.txt");
    named->set_folder_path(QString::fromStdString(folder.string()));
    named->log_frequency = 3;
    named->toggle_datalogger();
    DataLogging *arms = DataLogging::create();
    arms->mode = DataLogging::MODE_ALL_ARMS;
    arms->log_all_packets = true;
    DataLogging *empty = DataLogging::create();
    // No mode and no products is a valid choice. It has to load as an empty list and not turn into
    // "All", unlike a saved product that no longer exists.
    empty->mode.clear();
    DataLogging::save_all_dataloggers_to_json_file();

    std::vector<Json> before;
    for (const DataLogging *l : DataLogging::instances())
        before.push_back(l->settings());
    EXPECT_EQ(before[0]["products"], Json::array({"Arm, A"}));
    EXPECT_EQ(before[1]["products"], Json::array({"All Arms"}));

    // `named`, `arms` and `empty` dangle from here on, which is why their settings were copied
    // into `before` first.
    DataLogging::delete_all();
    DataLogging::load_settings_from_json_file();
    const auto &loaded = DataLogging::instances();
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(loaded[i]->settings(), before[i]) << i;
    EXPECT_TRUE(loaded[0]->enable_logger);
    EXPECT_THAT(loaded[0]->products, ElementsAre(&a));
    EXPECT_THAT(loaded[0]->packet_ids, ElementsAre(std::pair(POSITION, true), std::pair(int(PacketID::MODE), false),
                                                   std::pair(3000, true)));
    EXPECT_THAT(loaded[1]->products, ElementsAre(&a, &b));
    EXPECT_TRUE(loaded[2]->products.empty());
}

TEST_F(DataLoggerTest, AnUnknownProductLoadsInModeAllAndABrokenMapStaysInTheFile)
{
    TestProduct a(QStringLiteral("Arm A")), light(QStringLiteral("Light"), LinkedProduct::Kind::Other),
        master(QStringLiteral("Master"), LinkedProduct::Kind::MasterArm);
    // Names a product that does not exist. Such a logger falls back to mode "All", here the arm
    // and the light but not the master arm.
    Json unknown = {{"state", false},          {"file_name", "run"},       {"folder_path", ""},
                    {"products", {"Gone arm"}}, {"packet_ids", Json::array()}, {"log_all_packets", true},
                    {"log_frequency", 5}};
    Json broken = unknown;
    // One missing key is enough to make the map unusable.
    broken.erase("log_frequency");
    loadsave::save_settings(Json::array({broken, unknown}), DataLogging::SETTINGS_FILE);

    DataLogging::load_settings_from_json_file();
    ASSERT_EQ(DataLogging::instances().size(), 1u);
    const DataLogging *logger = DataLogging::instances().front();
    EXPECT_EQ(logger->mode, DataLogging::MODE_ALL);
    EXPECT_THAT(logger->products, ElementsAre(&a, &light));
    EXPECT_EQ(logger->folder_path, QString()); // an empty folder stays empty, not "/"

    DataLogging::save_all_dataloggers_to_json_file();
    const auto saved = loadsave::get_settings_object(DataLogging::SETTINGS_FILE);
    ASSERT_EQ(saved->size(), 2u);
    // The broken map was first in the file and is now second: the loggers are saved first and the
    // maps that could not be loaded follow, unchanged.
    EXPECT_EQ((*saved)[0]["products"], Json::array({"All"}));
    EXPECT_EQ((*saved)[1], broken);
}

TEST_F(DataLoggerTest, NoSavedLoggerGivesTheDefaultOne)
{
    // The light is created before the arm, so finding the arm in the default logger shows that it
    // was chosen by its kind and not by its position.
    TestProduct light(QStringLiteral("Light"), LinkedProduct::Kind::Other), a(QStringLiteral("Arm A"));
    DataLogging::load_settings_from_json_file();
    ASSERT_EQ(DataLogging::instances().size(), 1u);
    const DataLogging *logger = DataLogging::instances().front();
    EXPECT_EQ(logger->file_name, QStringLiteral("DazozidEduzazeLog"));
    EXPECT_TRUE(logger->log_all_packets);
    EXPECT_EQ(logger->mode, DataLogging::MODE_ALL);
    EXPECT_THAT(logger->products, ElementsAre(&a));
    EXPECT_EQ(logger->packet_ids.size(), 5u);
    EXPECT_FALSE(logger->enable_logger);
}

TEST_F(DataLoggerTest, AProductThatGoesAwayLeavesTheLoggers)
{
    DataLogging *logger = DataLogging::create();
    {
        TestProduct a(QStringLiteral("Arm A"));
        logger->add_product(&a);
        // Adding the same product twice keeps one entry.
        logger->add_product(&a);
        EXPECT_EQ(logger->products.size(), 1u);
    }
    // The product was destroyed at the end of the block. The logger holds plain pointers, so an
    // entry left here would point to freed memory.
    EXPECT_TRUE(logger->products.empty());
}

// What the screen is told: "Logging" only once rows are on the disk, and otherwise why not.
TEST_F(DataLoggerTest, TheStatusSaysLoggingOnlyWhileRowsReachTheFile)
{
    using State = DataLogging::State;
    DataLogging::write_interval = 5ms;
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = DataLogging::create();
    EXPECT_EQ(logger->status().state, State::Off);
    EXPECT_EQ(DataLogging::overall_status().state, State::Off);
    logger->set_folder_path(QString::fromStdString(folder.string()));
    logger->file_name = QStringLiteral("run");
    logger->mode.clear();
    logger->add_product(&arm);
    logger->log_all_packets = true;
    ASSERT_EQ(logger->toggle_datalogger(), std::nullopt);
    // Enabled, but the record switch is off: nothing says "Logging" yet.
    EXPECT_EQ(logger->status().state, State::Ready);
    EXPECT_EQ(logger->status().badge, QStringLiteral("Record"));
    EXPECT_THAT(logger->status().detail.toStdString(), HasSubstr("not recording"));

    // Switching on gives only Starting. Writing has to wait until the writer's thread has put the
    // first row on the disk.
    DataLogging::set_logging_now(true);
    EXPECT_EQ(logger->status().state, State::Starting);
    EXPECT_EQ(logger->status().badge, QStringLiteral("Starting"));
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    ASSERT_TRUE(run_until([&] { return logger->status().state == State::Writing; }));
    EXPECT_EQ(logger->status().badge, QStringLiteral("Logging"));
    EXPECT_THAT(logger->status().detail.toStdString(), HasSubstr("(1 rows)"));

    struct Case {
        const char *name;
        std::function<void()> set;
        const char *detail;
    };
    // Each step takes a working recording and breaks one condition. The first two are known at
    // once from the settings; the third shows only after the time limit, which counts from exactly
    // 3000 ms.
    const Case nothing[] = {
        {"no product", [&] { logger->remove_all_products(); }, "no product is chosen"},
        {"no packet switched on",
         [&] {
             logger->log_all_packets = false;
             logger->add_packet_id(POSITION, false);
         },
         "no packet is switched on"},
        {"no packet arrives", [&] { now += DataLogging::NOTHING_TO_LOG_AFTER; }, "no packet of the chosen products"},
    };
    for (const Case &c : nothing) {
        SCOPED_TRACE(c.name);
        // Off and on again starts a new recording, so the time without rows counts from this point
        // and not from the case before.
        DataLogging::set_logging_now(false);
        logger->mode.clear();
        logger->remove_all_products();
        logger->add_product(&arm);
        logger->log_all_packets = true;
        DataLogging::set_logging_now(true);
        c.set();
        EXPECT_EQ(logger->status().state, State::NothingToLog);
        EXPECT_EQ(logger->status().badge, QStringLiteral("Nothing to log"));
        EXPECT_THAT(logger->status().detail.toStdString(), HasSubstr(c.detail));
        EXPECT_EQ(DataLogging::overall_status().state, State::NothingToLog);
    }
}

// A product added after "All" or "All Arms" was chosen is logged as well.
TEST_F(DataLoggerTest, AllMeansEveryProductAlsoOneAddedLater)
{
    // No product exists yet and the explicit list is of no help, so the mode alone has to let in
    // the products created below.
    DataLogging *logger = recording(nullptr);
    logger->mode = DataLogging::MODE_ALL_ARMS;
    TestProduct later(QStringLiteral("Arm later")), light(QStringLiteral("Light"), LinkedProduct::Kind::Other);
    EXPECT_TRUE(logger->lists(&later));
    EXPECT_FALSE(logger->lists(&light));
    logger->mode = DataLogging::MODE_ALL;
    EXPECT_TRUE(logger->lists(&light));
    DataLogging::log_packet(&later, 2, POSITION, POSITION_A);
    logger->close_file();
    EXPECT_THAT(read_lines(only_file()), ElementsAre(DataLogging::CSV_HEADER, "9:4:5.25,Arm later,2,POSITION,3,1.5"));
}

// A folder the file cannot be made in: the logger goes off, recording stops and the error is kept.
TEST_F(DataLoggerTest, AFileThatCannotBeCreatedStopsTheRecordingVisibly)
{
    std::filesystem::path blocked = folder / "read_only";
    std::filesystem::create_directories(blocked);
    // Read and execute without write: the folder can be listed and entered, but no file can be
    // created in it.
    std::filesystem::permissions(blocked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::geteuid() == 0) {
        // Permissions do not stop root: a "folder" that is a file does.
        blocked = folder / "a_file";
        std::ofstream(blocked) << "x";
    }
    std::vector<QString> told;
    const auto token = DataLogging::failure_callbacks().add([&](QString text) { told.push_back(text); });
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    // The path can still be changed although recording is on, because the file is opened only with
    // the first row; the next call therefore meets the blocked folder.
    logger->set_folder_path(QString::fromStdString(blocked.string()));
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    // The failure arises in the writer's thread and arrives through the event queue, so the switch
    // goes off only while events run.
    ASSERT_TRUE(run_until([] { return !DataLogging::logging_now(); }));
    // The callback refers to the local `told`, so it has to leave the static registry before this
    // test returns.
    DataLogging::failure_callbacks().remove(token);
    EXPECT_FALSE(logger->enable_logger);
    EXPECT_FALSE(logger->file_open());
    EXPECT_THAT(logger->last_error.toStdString(), HasSubstr("Cannot create"));
    // A failure can arrive both from the queue and when the file closes, but it is told once.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], logger->last_error);
    // The logger is off, but the failure stays on the screen.
    EXPECT_EQ(logger->status().state, DataLogging::State::Failed);
    // Root is stopped by a "folder" that is a file, which is no folder at all.
    EXPECT_EQ(logger->status().badge, ::geteuid() == 0 ? QStringLiteral("No folder") : QStringLiteral("Cannot write"));
    EXPECT_EQ(DataLogging::overall_status().state, DataLogging::State::Failed);
    DataLogging::clear_failures();
    EXPECT_EQ(DataLogging::overall_status().state, DataLogging::State::Off);
    // Spelled out again because `blocked` names a_file when the test runs as root.
    std::filesystem::permissions(folder / "read_only", std::filesystem::perms::owner_all);
}

// A folder that went away between choosing it and recording.
TEST_F(DataLoggerTest, AFolderThatIsGoneSaysNoFolder)
{
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    logger->set_folder_path(QString::fromStdString((folder / "gone").string()));
    DataLogging::log_packet(&arm, 2, POSITION, POSITION_A);
    ASSERT_TRUE(run_until([] { return !DataLogging::logging_now(); }));
    EXPECT_EQ(logger->status().state, DataLogging::State::Failed);
    EXPECT_EQ(logger->status().badge, QStringLiteral("No folder"));
    EXPECT_THAT(logger->status().detail.toStdString(), HasSubstr("Not logging: Cannot create"));
    // Recording again tries again: the failure is not kept over it.
    logger->set_folder_path(QString::fromStdString(folder.string()));
    // The failed creation disabled the logger and switched recording off, so both have to be
    // turned on again.
    EXPECT_EQ(logger->toggle_datalogger(), std::nullopt);
    DataLogging::set_logging_now(true);
    EXPECT_EQ(logger->status().state, DataLogging::State::Starting);
}

// A disk that does not keep up: past the limit the recording stops instead of filling the memory.
TEST_F(DataLoggerTest, RowsWaitingBeyondTheLimitStopTheRecording)
{
    // Nothing is written for an hour, so every row stays in memory. Rows here are 32 to 34 bytes
    // long, so 4096 bytes are exceeded after about 124 of them, well within the 1000 tries.
    DataLogging::write_interval = std::chrono::hours(1);
    DataLogging::max_unwritten_bytes = 4096;
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    for (int i = 0; i < 1000 && DataLogging::logging_now(); ++i) {
        DataLogging::log_packet(&arm, 2, POSITION, PacketValue::floats({float(i)}));
        // Lets a queued failure be delivered, so the loop condition can see the record switch go
        // off.
        run_for(0ms);
    }
    ASSERT_TRUE(run_until([] { return !DataLogging::logging_now(); }));
    EXPECT_THAT(logger->last_error.toStdString(), HasSubstr("does not keep up"));
    EXPECT_FALSE(logger->file_open());
    EXPECT_TRUE(logger->enable_logger); // the next recording tries a new file
}

// Runs in a child whose files may not grow past a few KiB (the parent test below sets the limit):
// the write that hits it stops the recording and says why.
TEST_F(DataLoggerTest, DiskFullChild)
{
    if (!qEnvironmentVariableIsSet("HC_DATALOG_DISK_FULL_CHILD"))
        GTEST_SKIP() << "runs only inside DiskFullStopsTheRecording";
    DataLogging::write_interval = 5ms;
    TestProduct arm(QStringLiteral("Arm A"));
    DataLogging *logger = recording(&arm);
    // 5000 rows of at least 36 bytes come to more than 180000 bytes, far beyond the 8192 the
    // parent allows.
    for (int i = 0; i < 5000 && DataLogging::logging_now(); ++i) {
        DataLogging::log_packet(&arm, 2, POSITION, PacketValue::floats({float(i), 0.5f}));
        // A pause every 50 rows gives the writer, at its 5 ms interval, time to reach the limit
        // and the event loop time to deliver the failure.
        if (i % 50 == 0)
            run_for(10ms);
    }
    ASSERT_TRUE(run_until([] { return !DataLogging::logging_now(); }));
    EXPECT_THAT(logger->last_error.toStdString(), HasSubstr("Cannot write to"));
    EXPECT_EQ(logger->status().badge, QStringLiteral("Disk full"));
    EXPECT_FALSE(logger->file_open());
    EXPECT_LE(std::filesystem::file_size(only_file()), 8192u);
}

// Starts this same test program again with only the child test selected and a small file size
// limit set, which stands in for a full disk.
TEST(DataLoggerDiskFull, DiskFullStopsTheRecording)
{
    qt_test_app();
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({QStringLiteral("--gtest_filter=DataLoggerTest.DiskFullChild")});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HC_DATALOG_DISK_FULL_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setChildProcessModifier([] {
        // Only async-signal-safe calls here: between fork and exec.
        ::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
        // process. Both the ignored signal and the limit survive exec, and the limit applies to
        // files but not to the pipe that carries the output.
        const rlimit limit{8192, 8192};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start();
    ASSERT_TRUE(child.waitForFinished(60000));
    const std::string output = child.readAll().toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output;
    // The exit code alone is not enough: a skipped test, or a filter that matches nothing, also
    // ends with 0 but does not report one passed test.
    EXPECT_THAT(output, HasSubstr("[  PASSED  ] 1 test")) << output;
}

} // namespace
