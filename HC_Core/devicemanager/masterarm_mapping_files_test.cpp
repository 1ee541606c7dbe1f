// Mapping file names from operator-typed names, and the split between serial and USB HID mappings
// that share one name scheme in the settings folder.
#include "HC_Core/devicemanager/masterarm_mapping_files.h"

#include "temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace files = masterarm_mapping_files;
using files::Kind;
using Json = loadsave::Json;

// Tests the name rules and kind detection on plain values first, then listing, saving and deleting
// in a temporary home folder. The two sample mappings below differ in the fields that kind_of()
// looks at, and the folder tests use them to put files of both kinds side by side. Files of
// neither kind are written straight through loadsave, since save() would not refuse their content
// but list() must skip it. Refused calls are checked both for their error text and for what is
// left on disk.
const Json hid_content = Json::parse(R"({"external_device_ids": [0,193,194,195,196,197,0,0],
    "position_scale": [0,1,-1,1,1,1,-1,1], "default_operating_mode": null, "base_options": null})");
const Json serial_content = Json::parse(R"({"external_device_ids": [0,193,194,195,196,197,198,199],
    "position_scale": [1,1,1,1,1,1,1,1], "wrist_type": 0})");

// Covers path parts, drive letters, dots, control characters and non-ASCII letters, along with
// names that have no letter or digit at all.
TEST(MasterArmMappingFiles, NamesBecomeFileNamesOnlyThroughTheWhitelist)
{
    struct Case {
        const char *name;
        const char *file; // empty: refused
    } cases[] = {
        {"left arm", "masterarm_mapping_left_arm.json"},
        {"Left-hand_2", "masterarm_mapping_Left-hand_2.json"},
        {"../evil", ""},
        {"..", ""},
        {"a/b", ""},
        {"a\\b", ""},
        {"C:x", ""},
        {"x.json", ""},
        {"", ""},
        {"   ", ""},
        {"__", ""},
        {"tab\there", ""},
        {"caf\xc3\xa9", ""},
    };
    for (const auto &c : cases) {
        const auto f = files::file_name_for(c.name);
        EXPECT_EQ(f.file, c.file) << c.name;
        // The first character of the expected file is zero exactly when that string is empty,
        // which marks a refused name.
        EXPECT_EQ(f.ok(), *c.file != 0) << c.name;
        if (!f.ok())
            EXPECT_FALSE(f.error.empty()) << c.name;
    }
    // The limit itself is accepted: 64 characters pass and 65 do not.
    EXPECT_TRUE(files::file_name_for(std::string(64, 'a')).ok());
    EXPECT_FALSE(files::file_name_for(std::string(65, 'a')).ok());
}

TEST(MasterArmMappingFiles, DisplayNamesShowUnderscoresAsBlanks)
{
    EXPECT_EQ(files::display_name_of("masterarm_mapping_left_arm.json"), "left arm");
    EXPECT_EQ(files::display_name_of("masterarm_mapping_x.json"), "x");
    // Prefix and suffix both match here, but no name is left between them.
    EXPECT_FALSE(files::display_name_of("masterarm_mapping_.json"));
    // The dot in the middle part fails the whitelist, although prefix and suffix fit.
    EXPECT_FALSE(files::display_name_of("masterarm_mapping_a.b.json"));
    EXPECT_FALSE(files::display_name_of("masterarm_mapping_x.txt"));
    EXPECT_FALSE(files::display_name_of("gamepad_v4_settings.json"));
}

TEST(MasterArmMappingFiles, KindComesFromTheFields)
{
    EXPECT_EQ(files::kind_of(hid_content), Kind::Hid);
    EXPECT_EQ(files::kind_of(serial_content), Kind::Serial);
    // One of the two HID fields is enough.
    EXPECT_EQ(files::kind_of(Json::parse(R"({"base_options": [1]})")), Kind::Hid);
    // The ids and scales are common to both kinds, so they say nothing about the owner.
    EXPECT_FALSE(files::kind_of(Json::parse(R"({"external_device_ids": [], "position_scale": []})")));
    EXPECT_FALSE(files::kind_of(Json::array()));
    EXPECT_FALSE(files::kind_of(Json(3)));
}

// GoogleTest builds a new fixture object for each test, so every test gets its own TempHome and
// sees no files from another.
class MappingFolderTest : public ::testing::Test {
protected:
    TempHome home;
};

TEST_F(MappingFolderTest, EachKindListsOnlyItsOwnFiles)
{
    ASSERT_EQ(files::save(Kind::Hid, "left arm", hid_content), "");
    ASSERT_EQ(files::save(Kind::Serial, "right arm", serial_content), "");
    // Two files that must stay out of the lists: this one has a mapping name but fields of neither
    // kind, the next has HID fields but no mapping name.
    loadsave::save_settings(Json::parse(R"({"something": 1})"), "masterarm_mapping_odd.json");
    loadsave::save_settings(hid_content, "gamepad_v4_settings.json");

    const auto hid = files::list(Kind::Hid);
    EXPECT_EQ(hid.display_names, std::vector<std::string>{"left arm"});
    EXPECT_EQ(hid.file_names, std::vector<std::string>{"masterarm_mapping_left_arm.json"});
    const auto serial = files::list(Kind::Serial);
    EXPECT_EQ(serial.display_names, std::vector<std::string>{"right arm"});
    // Reading the file back shows that save() stores the content unchanged.
    EXPECT_EQ(loadsave::get_settings_object("masterarm_mapping_left_arm.json"), hid_content);
}

// Tries the clash in both directions. The refusal must name the kind that owns the file, and the
// owner's content must still be there afterwards.
TEST_F(MappingFolderTest, SavingNeverOverwritesTheOtherKindsFile)
{
    ASSERT_EQ(files::save(Kind::Serial, "shared", serial_content), "");
    const std::string refused = files::save(Kind::Hid, "shared", hid_content);
    EXPECT_NE(refused.find("serial master arm"), std::string::npos) << refused;
    EXPECT_EQ(loadsave::get_settings_object("masterarm_mapping_shared.json"), serial_content);

    ASSERT_EQ(files::save(Kind::Hid, "mine", hid_content), "");
    EXPECT_NE(files::save(Kind::Serial, "mine", serial_content).find("USB HID master arm"), std::string::npos);
    EXPECT_EQ(loadsave::get_settings_object("masterarm_mapping_mine.json"), hid_content);

    // A file of neither kind is not taken over either; one of the same kind is replaced.
    loadsave::save_settings(Json::parse(R"({"something": 1})"), "masterarm_mapping_odd.json");
    // The odd file exists and decodes, but kind_of() gives nothing for it, which differs from the
    // caller's kind and so blocks the save.
    EXPECT_FALSE(files::save(Kind::Hid, "odd", hid_content).empty());
    Json changed = hid_content;
    // Any difference will do here; it lets the last check tell the new content from the old.
    changed["default_operating_mode"] = 19;
    EXPECT_EQ(files::save(Kind::Hid, "mine", changed), "");
    EXPECT_EQ(loadsave::get_settings_object("masterarm_mapping_mine.json"), changed);
}

// A refused name must leave no trace, neither in the listing nor in the folders above, where a
// path built from the raw name might have landed.
TEST_F(MappingFolderTest, BadNamesWriteNothing)
{
    for (const char *name : {"../../outside", "/tmp/x", "a/b", ""}) {
        EXPECT_FALSE(files::save(Kind::Hid, name, hid_content).empty()) << name;
    }
    EXPECT_TRUE(files::list(Kind::Hid).file_names.empty());
    EXPECT_FALSE(std::filesystem::exists(home.home() / "outside"));
    EXPECT_FALSE(std::filesystem::exists(home.settings_folder().parent_path() / "masterarm_mapping_outside.json"));
}

// Sets up one file of each kind, one of neither, one outside the settings folder and one with
// another name scheme. All refusals run first, so the deletions at the end also show that the
// files survived them.
TEST_F(MappingFolderTest, DeletingRemovesOnlyAListedFileOfTheCallersOwnKind)
{
    ASSERT_EQ(files::save(Kind::Hid, "same name", hid_content), "");
    ASSERT_EQ(files::save(Kind::Serial, "serial one", serial_content), "");
    loadsave::save_settings(Json::parse(R"({"something": 1})"), "masterarm_mapping_odd.json");
    // Files a name could reach outside the settings folder, and the folder's other files.
    const auto outside = home.settings_folder().parent_path() / "masterarm_mapping_x.json";
    // Sits one folder above the settings and carries the name that the "../masterarm_mapping_x"
    // case aims at.
    std::ofstream(outside) << "{}";
    loadsave::save_settings(serial_content, "gamepad_v4_settings.json");

    struct Case {
        Kind kind;
        const char *name;
        const char *kept_file; // still there afterwards
    };
    // The first two names are well formed and their files exist, so only the content check can
    // refuse them. The path-like and empty names fail the whitelist, and "missing" passes it but
    // has no file.
    const Case refused[] = {
        {Kind::Serial, "same name", "masterarm_mapping_same_name.json"}, // the other kind's file
        {Kind::Serial, "odd", "masterarm_mapping_odd.json"},             // a file of neither kind
        {Kind::Serial, "../x", nullptr},
        {Kind::Serial, "../masterarm_mapping_x", nullptr},
        {Kind::Hid, "/tmp/x", nullptr},
        {Kind::Hid, "", nullptr},
        {Kind::Hid, "missing", nullptr},
    };
    for (const Case &c : refused) {
        EXPECT_FALSE(files::remove(c.kind, c.name).empty()) << c.name;
        // Cases with a null kept_file have no file inside the settings folder to look for.
        if (c.kept_file)
            EXPECT_TRUE(loadsave::get_settings_object(c.kept_file).has_value()) << c.kept_file;
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(loadsave::get_settings_object("gamepad_v4_settings.json").has_value());

    // The same calls succeed once name and kind agree. Each list then becomes empty although the
    // odd file is still in the folder.
    EXPECT_EQ(files::remove(Kind::Serial, "serial one"), "");
    EXPECT_TRUE(files::list(Kind::Serial).file_names.empty());
    EXPECT_EQ(files::remove(Kind::Hid, "same name"), "");
    EXPECT_TRUE(files::list(Kind::Hid).file_names.empty());
}

} // namespace
