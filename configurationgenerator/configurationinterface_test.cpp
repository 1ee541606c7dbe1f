// The generator from a master workbook written with libxlsxwriter to the board files it writes:
// order and neighbours of the positions, one subassembly at two positions, "NEG" on every run,
// single values and objects, and the refusals (bad workbooks, unknown choices, path parts).
#include "configurationgenerator/configurationinterface.h"
#include "configurationgenerator/fileio.h"

#include "master_workbook.h"
#include "temp_home.h"
#include "zip_packages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <set>

using namespace configurationgenerator;
using master_workbook::Cell;
using master_workbook::product_workbook;
using master_workbook::text;
using testing::HasSubstr;
using Json = nlohmann::ordered_json;

namespace {

// The ordered JSON type keeps keys in file order, and comparing two such objects takes that order
// into account, so the tests also pin the order of the keys. A file that is missing or empty makes
// the parse throw, which fails the test.
Json read_json(const QString &path)
{
    std::ifstream in(path.toStdString());
    return Json::parse(in);
}

// Builds the expected form of one record with its keys in the order name, id, values. That order
// matters because the comparison with the file is order-sensitive.
Json record(const char *name, int id, Json values)
{
    return Json{{"name", name}, {"id", id}, {"values", std::move(values)}};
}

class Generator : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a folder. The output
        // folder is only named, not created, so a test can prove that nothing was written by
        // checking that it does not exist.
        ASSERT_TRUE(dir.isValid());
        workbook = dir.filePath(QStringLiteral("master.xlsx"));
        out = dir.filePath(QStringLiteral("out"));
    }
    // Parses the workbook written from `w` and chooses product, electrical and mechanical version.
    void parse(const master_workbook::Workbook &w)
    {
        // An ok status does not mean the workbook was usable: a rejected workbook also gives ok
        // and leaves the parser null. Tests of bad workbooks therefore call this helper and then
        // look at the parser. A failed assertion in here ends the helper but not the calling test.
        w.write(workbook);
        gen.set_config_file_path(workbook);
        ASSERT_EQ(gen.start_config_parser(), Status::ok);
    }
    void choose(const char *product, const char *ev = "E1", const char *mv = "M1")
    {
        // Values outside the offered lists are not stored, so a wrong argument shows up later as
        // an empty choice. The choices are cleared by a successful generation, so this has to be
        // called again before the next one.
        gen.set_product_line(QStringLiteral("Morvic"));
        gen.set_product(QString::fromUtf8(product));
        gen.set_electrical_version(QString::fromUtf8(ev));
        gen.set_mechanical_version(QString::fromUtf8(mv));
    }
    QStringList files() const
    {
        // The listing is sorted by name, which makes it independent of the order of writing. A
        // folder that does not exist gives an empty list.
        return QDir(out).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    }

    // Declared before the generator, so the temporary home exists when the generator is
    // constructed and is destroyed after it.
    TempHome home;
    QTemporaryDir dir;
    QString workbook;
    QString out;
    ConfigurationInterface gen;
};

// Positions A and B both hold J-Joint but have different neighbours, so their files must differ in
// CHAIN and LIMITS. Sharing one set of packets between the two would make one position overwrite
// the other's values.
TEST_F(Generator, ComposesEveryPositionWithItsNeighbourAndWritesOneFileEach)
{
    parse(product_workbook());
    EXPECT_EQ(gen.products_list(), (QStringList{"P1", "P2"}));
    EXPECT_EQ(gen.electrical_versions_list(), (QStringList{"E1", "E2"}));
    choose("P1");
    ASSERT_EQ(gen.generate_configuration(out), Status::ok);

    // The last position first; the first of the reversed list is the base.
    QStringList order;
    // Joins position and subassembly into one text, so a single comparison checks both the order
    // and the pairing.
    for (const SubAssembly &sub : gen.configuration().subassemblies)
        order << sub.id + QLatin1Char('=') + sub.name;
    EXPECT_EQ(order, (QStringList{"x13=J-Base", "C=J-Wrist", "B=J-Joint", "A=J-Joint"}));
    EXPECT_EQ(files(), (QStringList{"A.json", "B.json", "C.json", "x13.json"}));

    // The limits mirror the chain value: a chain of 13 goes with -13 and 13, a chain of 1 with -1
    // and 1. A wrong neighbour therefore shows up in two records.
    struct Expected {
        const char *file;
        double gear;
        int kinematics;
        int chain; // 13: neighbour J-Wrist, 3: J-Joint after the wrist, 2: J-Joint after a joint, 1: NONE
        double min, max;
    };
    for (const Expected &e : {Expected{"x13.json", 50, 1, 13, -13, 13}, Expected{"C.json", 100, 2, 3, -3, 3},
                              Expected{"B.json", 100, 2, 2, -2, 2}, Expected{"A.json", 100, 2, 1, -1, 1}}) {
        SCOPED_TRACE(e.file);
        // The records must come in the order the packets were registered. The id written as 0x20
        // is the number 32 in the file, and LIMITS is an object because it has two parameters,
        // while the others are bare values.
        const Json expected = Json::array({
            record("MAX_CURRENT", 0x20, -1.5),
            record("GEAR", 33, e.gear),
            record("KIN", 35, e.kinematics),
            record("CHAIN", 36, e.chain),
            record("LIMITS", 37, Json{{"min", e.min}, {"max", e.max}}),
        });
        EXPECT_EQ(read_json(QDir(out).filePath(QString::fromUtf8(e.file))), expected);
    }
    // The two "Cant" messages accompany a generation that still returns ok, so they are notices
    // and not refusals.
    const QString console = gen.console().get_print_string();
    EXPECT_THAT(console.toStdString(), HasSubstr("Cant modify parameter that doesn't exist already!"));
    EXPECT_THAT(console.toStdString(), HasSubstr("Configuration generated for P1-J-Base"));
    EXPECT_THAT(console.toStdString(), HasSubstr("Cant overwrite parameter that doesn't exist already!"));
    // Written as configuration files are: 4-space indentation.
    QFile file(QDir(out).filePath(QStringLiteral("A.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith("[\n    {\n        \"name\": \"MAX_CURRENT\""));
    // The choices are cleared after a generation.
    EXPECT_TRUE(gen.product().isEmpty());
    EXPECT_TRUE(gen.electrical_version().isEmpty());
}

// All runs share one generator, so values left over from an earlier run would be visible in a
// later one.
TEST_F(Generator, EveryRunStartsFromTheWorkbooksPacketsWithoutValues)
{
    parse(product_workbook());
    // Each run negates Global's 1.5 once; E2 sets TUNING and P2 sets P2ONLY, which the runs that
    // follow must not keep.
    struct Run {
        const char *product;
        const char *ev;
    };
    // P1 with E1 runs twice in a row on purpose: if the negation acted on the result of the run
    // before, -1.5 would turn back into 1.5. The last run repeats it after P2 to show that P2ONLY
    // is gone again.
    for (const Run run : {Run{"P1", "E2"}, Run{"P1", "E1"}, Run{"P1", "E1"}, Run{"P2", "E1"}, Run{"P1", "E1"}}) {
        SCOPED_TRACE(std::string(run.product) + " " + run.ev);
        // Removes the files of the run before, so the A.json read below can only come from this
        // run.
        QDir(out).removeRecursively();
        choose(run.product, run.ev);
        ASSERT_EQ(gen.generate_configuration(out), Status::ok);
        const Json a = read_json(QDir(out).filePath(QStringLiteral("A.json")));
        const bool p1 = std::string(run.product) == "P1";
        // MAX_CURRENT is the first registered packet, hence index 0. P1 expects the negated value
        // and P2 the plain 1.5.
        EXPECT_EQ(a[0], record("MAX_CURRENT", 0x20, p1 ? -1.5 : 1.5));
        std::set<std::string> names;
        for (const Json &r : a)
            names.insert(r["name"].get<std::string>());
        EXPECT_EQ(names.contains("P2ONLY"), !p1);
        EXPECT_EQ(names.contains("TUNING"), std::string(run.ev) == "E2");
        // TUNING is expected as the last record, so the check reads the back of the array.
        if (names.contains("TUNING"))
            EXPECT_EQ(a.back()["values"], 0.5); // "o" of J-Joint replaced E2's 0.25
    }
    // A disabled position ("DISABLED", any case) gets no subassembly and no file.
    QDir(out).removeRecursively();
    choose("P2");
    ASSERT_EQ(gen.generate_configuration(out), Status::ok);
    EXPECT_EQ(files(), (QStringList{"A.json", "C.json"}));
}

// A rejected choice leaves the stored one as it was: P9 leaves the product empty, while the
// unknown line leaves Morvic in place.
TEST_F(Generator, ChoicesOutsideTheirListsAreNotStoredAndGenerationAsksForThem)
{
    parse(product_workbook());
    choose("P9");
    EXPECT_TRUE(gen.product().isEmpty());
    gen.set_product_line(QStringLiteral("Unknown line"));
    EXPECT_EQ(gen.product_line(), QStringLiteral("Morvic"));
    EXPECT_EQ(gen.generate_configuration(out), Status::error);
    EXPECT_THAT(gen.console().get_print_string().toStdString(),
                HasSubstr("Please check all user selections have been made."));
    // The refusal comes before any writing, so not even the output folder is created.
    EXPECT_FALSE(QDir(out).exists());

    // Nothing parsed yet (or after reset): nothing to choose from.
    gen.reset();
    EXPECT_TRUE(gen.products_list().isEmpty());
    // After a reset, starting the parser is itself an error, unlike an unusable workbook, which
    // gives ok and a null parser.
    EXPECT_EQ(gen.start_config_parser(), Status::error);
    EXPECT_THAT(gen.console().get_print_string().toStdString(), HasSubstr("start_config_parser() failed."));
}

TEST_F(Generator, ARelativeWorkbookNameIsTakenInsideTheSettingsFolder)
{
    gen.set_config_file_path(QStringLiteral("master.xlsx"));
    EXPECT_EQ(gen.config_file_path(),
              QDir(QString::fromStdString(home.settings_folder().string())).filePath(QStringLiteral("master.xlsx")));
}

// Each case spoils one detail of a fresh product workbook and names the console text that must
// explain it, so a case cannot pass because of another defect.
TEST_F(Generator, AWorkbookThatCannotBeUsedLeavesNoParser)
{
    struct Case {
        const char *name;
        std::function<void(master_workbook::Workbook &)> spoil;
        const char *console;
    };
    // The two id cases fail in different ways: "0xZZ" has the hexadecimal prefix but no valid
    // digits, and 33.5 becomes the text "33.5", which does not read as a decimal integer. The
    // numeric subclass and modifier fail on the type of the cell, although 2.0 could be shown as
    // text.
    const std::vector<Case> cases{
        {"missing sheet", [](auto &w) { w.omit_sheets.insert("EV List"); }, "Worksheet named 'EV List' not found"},
        {"missing column",
         [](auto &w) { w.rename_headers["MV List"]["Mechanical Version"] = "MechVersion"; },
         "Column 'Mechanical Version' not found in sheet 'MV List'"},
        {"no class column", [](auto &w) { w.omit_class_column = true; },
         "Class column must be defined! Please check the master config file."},
        {"numeric subclass", [](auto &w) { w.classes[1].subclasses[1].name = 2.0; }, "Subclass names must be string value!"},
        {"numeric modifier", [](auto &w) { w.classes[3].subclasses[1].modifiers = {2.0}; },
         "Subclass modifier must be string value!"},
        {"id not a number", [](auto &w) { w.rows[0].id = text("0xZZ"); }, "which is not a whole number"},
        {"id not whole", [](auto &w) { w.rows[1].id = 33.5; }, "which is not a whole number"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        master_workbook::Workbook w = product_workbook();
        c.spoil(w);
        parse(w);
        EXPECT_EQ(gen.parser(), nullptr);
        EXPECT_TRUE(gen.products_list().isEmpty());
        const std::string console = gen.console().get_print_string().toStdString();
        EXPECT_THAT(console, HasSubstr(std::string("Failed to generate configuration object. ")));
        EXPECT_THAT(console, HasSubstr(c.console));
    }

    // Not a workbook at all, and a zip package that is no workbook.
    QFile junk(workbook);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a workbook");
    junk.close();
    ASSERT_EQ(gen.start_config_parser(), Status::ok);
    EXPECT_EQ(gen.parser(), nullptr);
    EXPECT_THAT(gen.console().get_print_string().toStdString(), HasSubstr("Failed to generate configuration object. "));
    // The package opens as a zip, but its workbook part is cut off in the middle of a tag.
    zip_packages::write_zip(workbook, {{QStringLiteral("xl/workbook.xml"), QByteArray("<workbook")}});
    ASSERT_EQ(gen.start_config_parser(), Status::ok);
    EXPECT_EQ(gen.parser(), nullptr);
}

// The two cases differ in time: a listed class without a block gives a warning while parsing,
// whereas the lack of Assembly ends the later generation with an error.
TEST_F(Generator, AClassWithoutABlockIsSkippedAndAClassTheGenerationNeedsEndsIt)
{
    master_workbook::Workbook w = product_workbook();
    w.extra_class_names = {"Spare"};
    std::erase_if(w.classes, [](const master_workbook::Class &c) { return c.name == "Assembly"; });
    // The rows lose their values and selections for the class as well, so nothing in the workbook
    // still refers to the removed block.
    for (auto &row : w.rows)
        row.values.erase("Assembly"), row.selection.erase("Assembly");
    parse(w);
    ASSERT_NE(gen.parser(), nullptr);
    EXPECT_THAT(gen.console().get_print_string().toStdString(),
                HasSubstr("Warning: class Spare has no column in \"All Packets\" so it has been skipped."));
    choose("P1");
    EXPECT_EQ(gen.generate_configuration(out), Status::error);
    EXPECT_THAT(gen.console().get_print_string().toStdString(), HasSubstr("Generate configuration error: Assembly"));
    EXPECT_FALSE(QDir(out).exists());
}

TEST_F(Generator, PathPartsFromTheWorkbookCannotLeaveTheChosenFolder)
{
    // The first three ids hold a separator, the fourth is the parent folder and the last holds a
    // control character, so they reach three different refusals.
    for (const char *id : {"../escape", "sub/dir", "back\\slash", "..", "bell\x07"}) {
        SCOPED_TRACE(id);
        master_workbook::Workbook w = product_workbook();
        // The position id and the modifier of the last class are changed to the same text.
        w.products[0].positions[0].first = id;
        w.classes.back().subclasses[0].modifiers = {text(id)};
        parse(w);
        choose("P1");
        EXPECT_EQ(gen.generate_configuration(out), Status::error);
        EXPECT_THAT(gen.console().get_print_string().toStdString(), HasSubstr("as a file or folder name"));
        EXPECT_FALSE(QDir(out).exists());
        // Joined to the output folder, "../escape" would give escape.json one level up, directly
        // in the temporary folder, so that is where a leak is looked for.
        EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("escape.json"))));
    }

    // The panel's folders, joined part by part.
    CommandLineOutput console;
    // The two folder functions take the versions in opposite order: mechanical first here,
    // electrical first in the combination. All arguments are strings, so the compiler does not
    // notice a swap.
    EXPECT_EQ(single_configuration_folder(QStringLiteral("/base"), QStringLiteral("Master Arm"), QStringLiteral("P1"),
                                          QStringLiteral("M1"), QStringLiteral("E1"), console),
              QStringLiteral("/base/Master Arm/P1_M1_E1"));
    EXPECT_EQ(combination_folder(QStringLiteral("/base"), QStringLiteral("Velto"), QStringLiteral("P1"),
                                 QStringLiteral("E1"), QStringLiteral("M1"), console),
              QStringLiteral("/base/Velto/P1/E1/M1"));
    EXPECT_EQ(single_configuration_folder(QStringLiteral("/base"), QStringLiteral("Velto"), QStringLiteral("P1"),
                                          QStringLiteral("../.."), QStringLiteral("E1"), console),
              std::nullopt);
    EXPECT_EQ(combination_folder(QStringLiteral("/base"), QStringLiteral("Velto"), QStringLiteral(".."),
                                 QStringLiteral("E1"), QStringLiteral("M1"), console),
              std::nullopt);
    EXPECT_THAT(console.get_print_string().toStdString(), HasSubstr("Refused product \"..\""));
}

} // namespace
