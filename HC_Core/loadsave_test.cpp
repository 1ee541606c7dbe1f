/*
 * Exercises the settings store against real files in a temporary home, comparing raw bytes,
 * permissions and folder contents as well as returned values. Small helpers read and write files
 * without the store, so the tests can plant damaged content and see exactly what was stored. Two
 * tests start this same program again as a child process, which saves a file and is killed by the
 * parent. main() therefore looks for the child arguments first and runs the test suite only when
 * there are none.
 */
#include "HC_Core/loadsave.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using loadsave::Json;

namespace {

std::string g_self; // this test program, started again as a child writer

// A file that cannot be opened gives an empty string, so a comparison with expected content fails
// normally.
std::string read_bytes(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before the next line reads it.
void write_bytes(const fs::path &p, const std::string &bytes)
{
    std::ofstream(p, std::ios::binary) << bytes;
}

unsigned mode_of(const fs::path &p)
{
    // Zeroed first, so a missing file gives mode 0, which matches none of the expected values.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // Drops the file type bits and leaves the permission bits, so the result compares directly
    // with values such as 0600.
    return st.st_mode & 07777;
}

// Unlike the store's own listing, this one includes temporary files; the kill test needs to see
// them.
std::vector<std::string> names_in(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// A value large enough that writing it takes a while, so a kill lands in the middle.
Json big_value(int marker)
{
    Json v = Json::object();
    // Lets the parent recognise the new value without comparing all the rows.
    v["marker"] = marker;
    Json rows = Json::array();
    // Row 3, for example, is the tuple 3, the padding text, 1.5. Mixed kinds and long text make
    // the file many megabytes.
    for (int i = 0; i < 400000; ++i)
        rows.push_back(loadsave::make_tuple({i, "padding text to make the file long", i * 0.5}));
    v["rows"] = std::move(rows);
    return v;
}

// googletest builds a new fixture object for every test, so each one has its own TempHome and no
// settings carry over.
class LoadSave : public ::testing::Test {
protected:
    TempHome home;
    fs::path folder() const { return home.settings_folder(); }
};

TEST_F(LoadSave, FirstRunCreatesPrivateFolderAndReadsNothing)
{
    // Makes sure that the folder seen further down was created by the store and not by the
    // fixture.
    ASSERT_FALSE(fs::exists(folder()));
    // Looking for a file is enough to create the folder, even though the file itself does not
    // exist.
    EXPECT_EQ(loadsave::get_settings_object("user_devices_multi_settings.json"), std::nullopt);
    ASSERT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(mode_of(folder()), 0700u);
    EXPECT_EQ(loadsave::get_settings_directory(), folder());
    EXPECT_EQ(loadsave::get_settings_file_path("a.json"), folder() / "a.json");
}

TEST_F(LoadSave, EveryKindOfValueReadsBackAsWhatWasWritten)
{
    Json ordered = Json::object();
    // "zeta" goes in before "alpha", so a map that sorts its keys would be noticed.
    ordered["zeta"] = 1;
    ordered["alpha"] = 2;
    const std::vector<std::pair<std::string, Json>> cases = {
        {"null", nullptr},
        {"bool", false},
        {"whole number", 42},
        {"negative", -7},
        {"fraction", 1.0},
        {"small fraction", 0.1},
        {"text beyond ASCII", "Gr\u00fc\u00dfe \u2192 \U0001F916"},
        {"map keeps key order", ordered},
        {"pair", loadsave::make_tuple({161, false})},
        {"empty tuple", loadsave::make_tuple({})},
        {"enumeration member", loadsave::make_enum_member("PacketID", 3)},
        {"tuple of tuples and members",
         loadsave::make_tuple({loadsave::make_tuple({1, 2.5}), loadsave::make_enum_member("Mode", 8), nullptr})},
        {"map of lists of pairs",
         Json{{"packets", Json::array({loadsave::make_tuple({161, false}), loadsave::make_tuple({96, true})})},
              {"name", "logger 1"}}},
    };
    // All cases use the same file name, so from the second round on each save also replaces an
    // existing file.
    for (const auto &[what, value] : cases) {
        SCOPED_TRACE(what);
        loadsave::save_settings(value, "value.json");
        const std::string text = read_bytes(folder() / "value.json");
        // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative
        // and pass the comparison.
        for (unsigned char c : text)
            ASSERT_LT(c, 0x80) << "file is not ASCII: " << text;
        const auto back = loadsave::get_settings_object("value.json");
        ASSERT_TRUE(back.has_value());
        // JSON numbers compare by value, so 1 equals 1.0 here. The comparison of the dumped text
        // is what catches a changed number kind.
        EXPECT_EQ(*back, value);
        EXPECT_EQ(back->dump(), value.dump()); // same key order, 1 stays 1 and 1.0 stays 1.0
    }
    // The file still holds the last case of the loop, the map of lists of pairs.
    EXPECT_TRUE(loadsave::get_settings_object("value.json")->at("packets")[0] == loadsave::make_tuple({161, false}));
}

TEST_F(LoadSave, FileTextIsIndentedFourSpacesWithTagsAndEscapes)
{
    Json v = Json::object();
    v["pair"] = loadsave::make_tuple({161, false});
    v["id"] = loadsave::make_enum_member("PacketID", 3);
    v["name"] = "\u00e9";
    v["scale"] = 1.0;
    loadsave::save_settings(v, "format.json");
    // Compares the whole text byte for byte. The two-byte letter is stored as a six-character
    // escape, 1.0 keeps its fraction, and there is no newline after the last brace.
    EXPECT_EQ(read_bytes(folder() / "format.json"), "{\n"
                                                    "    \"pair\": {\n"
                                                    "        \"__tuple__\": [\n"
                                                    "            161,\n"
                                                    "            false\n"
                                                    "        ]\n"
                                                    "    },\n"
                                                    "    \"id\": {\n"
                                                    "        \"__enum__\": \"PacketID\",\n"
                                                    "        \"value\": 3\n"
                                                    "    },\n"
                                                    "    \"name\": \"\\u00e9\",\n"
                                                    "    \"scale\": 1.0\n"
                                                    "}");
    const auto back = loadsave::get_settings_object("format.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(loadsave::as_tuple(back->at("pair")), (Json::array_t{161, false}));
    EXPECT_EQ(loadsave::as_enum_member(back->at("id")), (loadsave::EnumMember{"PacketID", 3}));
    // A tagged value of one kind must not pass as the other, and an untagged array must not pass
    // as either.
    EXPECT_FALSE(loadsave::as_tuple(back->at("id")));
    EXPECT_FALSE(loadsave::as_enum_member(Json::array({1, 2})));
}

TEST_F(LoadSave, UndecodableFileReadsAsNothingAndIsKeptAside)
{
    // The first four fail in the JSON parser. The two malformed tags are valid JSON and are
    // refused by the tag check afterwards, so both ways of failing are covered.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"lone brace", "{"},
        {"empty file", ""},
        {"truncated write", "{\n    \"connections\": [\n        1,"},
        {"not UTF-8", "\"\xff\xfe\""},
        {"malformed tuple tag", "{\"__tuple__\": 5}"},
        {"malformed enum tag", "{\"__enum__\": \"PacketID\"}"},
    };
    for (const auto &[what, bytes] : cases) {
        SCOPED_TRACE(what);
        // A separate home for each case, so that exactly one kept file can be expected below.
        TempHome fresh;
        const fs::path dir = fresh.settings_folder();
        // The store has not run in this home yet, so the folder has to be made before the damaged
        // file can be planted.
        fs::create_directories(dir);
        write_bytes(dir / "user_connections_multi_settings.json", bytes);

        EXPECT_EQ(loadsave::get_settings_object("user_connections_multi_settings.json"), std::nullopt);
        EXPECT_FALSE(fs::exists(dir / "user_connections_multi_settings.json"));
        const auto kept = loadsave::get_files_starting_with("unreadable_");
        ASSERT_EQ(kept.size(), 1u);
        // The middle of the name is the time of the move, so only its end can be compared.
        EXPECT_TRUE(kept[0].ends_with("_user_connections_multi_settings.json")) << kept[0];
        // The kept file must hold the damaged bytes unchanged, since they may be all that is left
        // of the operator's settings.
        EXPECT_EQ(read_bytes(dir / kept[0]), bytes);

        // The owner writes its defaults; the operator's file stays where it was put.
        loadsave::save_settings(Json::array(), "user_connections_multi_settings.json");
        EXPECT_EQ(loadsave::get_settings_object("user_connections_multi_settings.json"), Json::array());
        EXPECT_EQ(read_bytes(dir / kept[0]), bytes);
    }
}

TEST_F(LoadSave, SavingOverAnUnreadFileThatDoesNotDecodeKeepsItAside)
{
    fs::create_directories(folder());
    write_bytes(folder() / "jaw_settings.json", "{\"half\": ");
    // There is no read before this save, so the save itself has to notice the damaged file.
    loadsave::save_settings(Json{{"jaw", 1}}, "jaw_settings.json");
    const auto kept = loadsave::get_files_starting_with("unreadable_");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_bytes(folder() / kept[0]), "{\"half\": ");
    EXPECT_EQ(loadsave::get_settings_object("jaw_settings.json"), (Json{{"jaw", 1}}));

    // Two unreadable versions in the same second do not overwrite each other.
    write_bytes(folder() / "jaw_settings.json", "[");
    // Within the same second the second file gets "-2" after its time; if the clock has moved on,
    // the times differ. Either way two files must remain.
    loadsave::save_settings(Json{{"jaw", 2}}, "jaw_settings.json");
    EXPECT_EQ(loadsave::get_files_starting_with("unreadable_").size(), 2u);
}

TEST_F(LoadSave, NamesOutsideTheFolderAreRefused)
{
    // Both "../outside.json" and "a/../../outside.json" would end up here if the dots were
    // followed from the settings folder.
    const fs::path outside = home.home() / "outside.json";
    // The last name is built with an explicit length of 3; otherwise it would end at the NUL and
    // become the acceptable name "a".
    for (const std::string &bad : std::vector<std::string>{"", "../outside.json", "/etc/passwd", "a/../../outside.json", "./a.json", "a//b.json",
                                  "a/", "a\\b.json", "C:x.json", std::string("a\0b", 3)}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(loadsave::get_settings_file_path(bad), std::invalid_argument);
        EXPECT_THROW(loadsave::get_settings_object(bad), std::invalid_argument);
        // The value 1 is a valid one, so the exception can come only from the name.
        EXPECT_THROW(loadsave::save_settings(1, bad), std::invalid_argument);
        EXPECT_THROW(loadsave::delete_filename(bad), std::invalid_argument);
    }
    EXPECT_FALSE(fs::exists(outside));

    // Sub-folders of the settings folder are reachable by plain parts.
    fs::create_directories(folder() / "icmu");
    loadsave::save_settings(Json{{"ok", true}}, "icmu/calibration.json");
    EXPECT_EQ(loadsave::get_settings_object("icmu/calibration.json"), (Json{{"ok", true}}));
    EXPECT_EQ(loadsave::get_settings_file_path("icmu/calibration.json"), folder() / "icmu" / "calibration.json");
    // Parent folders of a name are not created. Making the temporary file fails, which shows as a
    // filesystem error and not as a refused name.
    EXPECT_THROW(loadsave::save_settings(1, "missing_folder/x.json"), fs::filesystem_error);
}

TEST_F(LoadSave, FilesArePrivateAndUserPickedFilesKeepTheirPermissions)
{
    // Fixes the mask so that a new file's mode can be predicted: 0666 without 022 is 0644. The
    // mask belongs to the whole process and is put back at the end.
    const mode_t old_mask = ::umask(022);
    loadsave::save_settings(Json{{"password", "secret"}}, "credentials.json");
    EXPECT_EQ(mode_of(folder() / "credentials.json"), 0600u);
    // Widened by hand to show that the next save returns a store file to 0600 instead of copying
    // the mode it finds.
    fs::permissions(folder() / "credentials.json", fs::perms(0644));
    loadsave::save_settings(Json{{"password", "other"}}, "credentials.json");
    EXPECT_EQ(mode_of(folder() / "credentials.json"), 0600u);

    const fs::path picked = home.home() / "config.json";
    loadsave::save_settings_to_path(Json::array({1}), picked);
    EXPECT_EQ(mode_of(picked), 0644u);
    // 0640 differs from both the default 0644 and the private 0600, so finding it after the save
    // proves that it was taken from the old file.
    fs::permissions(picked, fs::perms(0640));
    loadsave::save_settings_to_path(Json::array({2}), picked);
    EXPECT_EQ(mode_of(picked), 0640u);
    EXPECT_EQ(loadsave::decode(read_bytes(picked)), Json::array({2}));
    ::umask(old_mask);
}

TEST_F(LoadSave, WithoutHomeThereIsNoFolder)
{
    // An unset variable, an empty one and a relative path are three separate refusals. The cast
    // gives the null entry the same type as the others, which the list needs.
    for (const char *value : {static_cast<const char *>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
        std::ostringstream out;
        // Catches what the store prints on standard output. The old buffer is put back before the
        // checks, and `out` outlives its use.
        std::streambuf *old = std::cout.rdbuf(out.rdbuf());
        const auto dir = loadsave::get_settings_directory();
        std::cout.rdbuf(old);
        EXPECT_EQ(dir, std::nullopt);
        EXPECT_EQ(out.str(), "get_settings_directory() failed\n");

        // The calls below print the same message again; it is caught here just to keep the test
        // output readable.
        old = std::cout.rdbuf(out.rdbuf());
        EXPECT_EQ(loadsave::get_settings_file_path("a.json"), std::nullopt);
        EXPECT_EQ(loadsave::get_settings_object("a.json"), std::nullopt);
        // A save that cannot happen says so: its caller tells the operator.
        EXPECT_THROW(loadsave::save_settings(1, "a.json"), std::runtime_error);
        EXPECT_TRUE(loadsave::get_list_of_settings_files().empty());
        EXPECT_THROW(loadsave::delete_filename("a.json"), std::runtime_error);
        std::cout.rdbuf(old);
    }
}

TEST_F(LoadSave, ListingFilteringAndDeleting)
{
    loadsave::save_settings(Json::object(), "masterarm_mapping_left_arm.json");
    loadsave::save_settings(Json::object(), "gamepad_v4_settings.json");
    // What a crash in the middle of a write leaves behind is not a settings file.
    write_bytes(folder() / ".masterarm_mapping_x.json.abc.partial", "{");

    // The leftover file starts with a dot, so the prefix alone would exclude it here. The full
    // listing below is what tests the filter for temporary names.
    EXPECT_EQ(loadsave::get_files_starting_with("masterarm_mapping_"),
              std::vector<std::string>{"masterarm_mapping_left_arm.json"});
    auto all = loadsave::get_list_of_settings_files();
    // The folder is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"gamepad_v4_settings.json", "masterarm_mapping_left_arm.json"}));

    loadsave::delete_filename("gamepad_v4_settings.json");
    EXPECT_FALSE(fs::exists(folder() / "gamepad_v4_settings.json"));
    // Deleting the same name again shows that a missing file is reported as an error.
    EXPECT_THROW(loadsave::delete_filename("gamepad_v4_settings.json"), fs::filesystem_error);
}

TEST_F(LoadSave, FilteredReadFromPath)
{
    const fs::path file = home.home() / "device_config.json";
    // getline() removes the line end, so it is added back to each line that is kept. JSON has no
    // such comment lines, so without this filter the text would not parse.
    const auto strip_comments = [](std::string text) {
        std::string out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("#"))
                out += line + "\n";
        return out;
    };
    EXPECT_EQ(loadsave::get_settings_with_filter_from_path(file, strip_comments), std::nullopt);

    // The accented letter stands in the file as an escape. The file is thus plain ASCII, and the
    // letter appears only after decoding.
    write_bytes(file, "# written by hand\n[{\"__tuple__\": [1, 2]}, \"\\u00e9\"]\n");
    const auto back = loadsave::get_settings_with_filter_from_path(file, strip_comments);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, Json::array({loadsave::make_tuple({1, 2}), "\u00e9"}));

    // 0xC3 announces a two-byte character, but 0x28 cannot be its second byte. The file is refused
    // before the filter sees it.
    write_bytes(file, "[\"\xc3\x28\"]");
    EXPECT_EQ(loadsave::get_settings_with_filter_from_path(file, [](std::string t) { return t; }), std::nullopt);

    write_bytes(file, "[1, 2]");
    // The file alone is valid; the brace added by the filter makes it "[1, 2]}", and the parser
    // error must reach the caller.
    EXPECT_THROW(loadsave::get_settings_with_filter_from_path(file, [](std::string t) { return t + "}"; }),
                 Json::parse_error);
    EXPECT_TRUE(fs::exists(file)); // a file the user picked is never moved
}

TEST_F(LoadSave, ValuesThatCannotBeReadBackAreRefusedBeforeTheFileIsTouched)
{
    loadsave::save_settings(Json{{"keep", 1}}, "view_settings_layout.json");
    // Refused by the tag check. The next line carries no tag and fails later, when dump() meets a
    // byte that is not UTF-8, hence the different exception type.
    EXPECT_THROW(loadsave::save_settings(Json{{"__tuple__", 5}}, "view_settings_layout.json"), std::invalid_argument);
    EXPECT_THROW(loadsave::save_settings(Json{{"bad", "\xff"}}, "view_settings_layout.json"), Json::type_error);
    EXPECT_THROW(loadsave::make_enum_member("", 1), std::invalid_argument);
    EXPECT_EQ(loadsave::get_settings_object("view_settings_layout.json"), (Json{{"keep", 1}}));
    // A refused value must not have caused the good file to be moved aside either.
    EXPECT_TRUE(loadsave::get_files_starting_with("unreadable_").empty());
}

// A writer killed in the middle of a save leaves the previous file whole.
TEST_F(LoadSave, KilledWriterLeavesTheOldFileWhole)
{
    const Json old_value = Json{{"connections", Json::array({loadsave::make_tuple({"UDP", 5000})})}};
    loadsave::save_settings(old_value, "user_connections_multi_settings.json");

    bool killed_mid_write = false;
    // The child may finish its write before the kill arrives, so up to three tries are made. The
    // loop ends with the first hit, so leftovers of an earlier try cannot mislead a later one.
    for (int attempt = 0; attempt < 3 && !killed_mid_write; ++attempt) {
        QProcess child;
        // The child inherits the environment, including HOME, and so writes to the same settings
        // folder as this test.
        child.start(QString::fromStdString(g_self), {"--save-big", "user_connections_multi_settings.json"});
        ASSERT_TRUE(child.waitForStarted());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool partial_seen = false;
        // Ends when a temporary file with content is seen, when the child exits by itself, or
        // after 60 seconds.
        while (!partial_seen && std::chrono::steady_clock::now() < deadline &&
               child.state() == QProcess::Running) {
            // A size above 0 shows that writing has begun; right after it is created the file is
            // still empty.
            for (const auto &e : fs::directory_iterator(folder()))
                if (e.path().filename().string().ends_with(".partial") && fs::file_size(e.path()) > 0)
                    partial_seen = true;
            if (!partial_seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // On Unix this sends SIGKILL, which cannot be handled. The store's cleanup does not run,
        // so an interrupted write leaves its temporary file behind.
        child.kill();
        // The child must be gone before the folder is examined, or it could still rename the file
        // between two checks.
        child.waitForFinished();
        ASSERT_TRUE(partial_seen) << "the writer never started writing";

        // Either the old value, whole, or (when the write beat the kill) the new one, whole.
        const auto now = loadsave::get_settings_object("user_connections_multi_settings.json");
        ASSERT_TRUE(now.has_value());
        killed_mid_write = false;
        // A remaining temporary file proves that the rename had not happened, so the old value is
        // expected. Without one, the save was complete and marker 1 is expected.
        for (const auto &name : names_in(folder()))
            if (name.ends_with(".partial"))
                killed_mid_write = true;
        if (killed_mid_write)
            EXPECT_EQ(*now, old_value);
        else
            EXPECT_EQ(now->at("marker"), 1);
        EXPECT_TRUE(loadsave::get_files_starting_with("unreadable_").empty());
        // The leftover is still in the folder at this point after a hit, yet the listing must not
        // show it.
        EXPECT_EQ(loadsave::get_list_of_settings_files(),
                  std::vector<std::string>{"user_connections_multi_settings.json"});
    }
    // If every kill came too late, the test has not shown what it is for, so it fails.
    EXPECT_TRUE(killed_mid_write);
}

// A writer killed right after its save returned leaves the new file whole.
TEST_F(LoadSave, KilledAfterSaveLeavesTheNewFileWhole)
{
    loadsave::save_settings(Json{{"old", true}}, "datalogger_settings.json");
    QProcess child;
    child.start(QString::fromStdString(g_self), {"--save-then-wait", "datalogger_settings.json"});
    ASSERT_TRUE(child.waitForStarted());
    // The child prints after its save has returned, so once this line arrives the new file must be
    // in place. The wait is limited to 30 seconds.
    ASSERT_TRUE(child.waitForReadyRead(30000));
    EXPECT_EQ(child.readLine().trimmed(), "saved");
    child.kill();
    child.waitForFinished();
    // No trace of the old value may remain: the file is replaced as a whole, not merged.
    EXPECT_EQ(loadsave::get_settings_object("datalogger_settings.json"),
              (Json{{"packets", Json::array({loadsave::make_tuple({161, false})})}}));
}

} // namespace

int main(int argc, char **argv)
{
    // Resolved through the Linux process folder, so the child can be started whatever the working
    // directory or the way this program was called. Must be set before the tests run.
    g_self = fs::canonical("/proc/self/exe").string();
    // Child modes are handled before googletest is initialised, so a child never runs the suite or
    // starts children of its own.
    if (argc == 3 && std::string(argv[1]) == "--save-big") {
        loadsave::save_settings(big_value(1), argv[2]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--save-then-wait") {
        loadsave::save_settings(Json{{"packets", Json::array({loadsave::make_tuple({161, false})})}}, argv[2]);
        // endl flushes; without it the text would stay in the buffer of the pipe and the parent
        // would wait in vain.
        std::cout << "saved" << std::endl;
        // Stays alive until the parent kills it, so the process ends without a normal exit after
        // the save.
        while (true)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
