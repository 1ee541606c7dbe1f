// The configuration file format: what writers produce, what readers take (field names, deprecated
// names, positions, the envelope), and the clear errors for what the format does not allow.
#include "HC_Core/config_file.h"

#include "HC_Core/packetid.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using config_file::FieldValue;
using config_file::Json;

namespace {

// Each test gets its own fixture object and so its own directory, which QTemporaryDir deletes when
// the fixture is destroyed; tests can reuse file names without seeing each other's files.
class ConfigFileTest : public ::testing::Test {
protected:
    fs::path file(const std::string &name) const { return fs::path(dir.path().toStdString()) / name; }
    void write(const std::string &name, const std::string &text) const
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // a load that follows sees the whole text. Binary mode keeps a newline one byte on Windows
        // too.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::string text_of(const std::string &name) const
    {
        std::ifstream in(file(name), std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    QTemporaryDir dir;
    Packets packets;
};

// Turns a record into one optional per field, in field order, so that one comparison covers the
// whole record. A field that is null and one that is absent both become nullopt; a test that must
// tell them apart looks at kind instead.
std::vector<std::optional<double>> numbers_of(const config_file::RecordValues &v)
{
    std::vector<std::optional<double>> out;
    for (const FieldValue &f : v.fields)
        out.push_back(f.has_number() ? std::optional<double>(f.number) : std::nullopt);
    return out;
}

} // namespace

TEST_F(ConfigFileTest, RecordsWrittenAndReadBackKeepNamesIdsAndRealNumbers)
{
    // Three shapes of record: two values, a single value, and fewer values than the row has
    // fields. POSITION_GAIN gets 0.8 and an explicit gap, and its third field is not mentioned at
    // all.
    const std::vector<Json> records{
        config_file::make_record(packets.CURRENT_LIMIT, {2.5, -2.5}),
        config_file::make_record(packets.MODE, {12.0}),
        config_file::make_record(packets.POSITION_GAIN, {0.8, std::nullopt}),
    };
    config_file::save(records, file("A.json"));

    const std::string text = text_of("A.json");
    // Four-space indentation, and whole numbers written as real numbers.
    EXPECT_NE(text.find("\n    {\n        \"name\": \"CURRENT_LIMIT\""), std::string::npos) << text;
    // One value is written as a bare number, not as an object with a field name, so 12.0 directly
    // follows the key.
    EXPECT_NE(text.find("\"values\": 12.0"), std::string::npos) << text;

    const auto loaded = config_file::load(file("A.json"));
    // ASSERT ends the test here when loading fails, because the next line dereferences the result.
    // The size check below protects the indexing in the same way.
    ASSERT_TRUE(loaded);
    const auto read = config_file::read_records(*loaded);
    ASSERT_EQ(read.records.size(), 3u);
    EXPECT_EQ(read.skipped, 0u);
    EXPECT_EQ(read.records[0].name, "CURRENT_LIMIT");
    EXPECT_EQ(read.records[0].id, int(PacketID::CURRENT_LIMIT));
    EXPECT_EQ(numbers_of(config_file::record_values(packets.CURRENT_LIMIT, read.records[0].values)),
              (std::vector<std::optional<double>>{2.5, -2.5}));
    // The parsed type follows the text: 12.0 comes back as a floating-point number, while 12 would
    // come back as an integer.
    EXPECT_TRUE(read.records[1].values.is_number_float());
    // Fields without a value are written as null and stay missing.
    const auto gains = config_file::record_values(packets.POSITION_GAIN, read.records[2].values);
    EXPECT_EQ(gains.fields[0].number, 0.8);
    EXPECT_EQ(gains.fields[1].kind, FieldValue::Kind::Null);
    // This field was never passed to make_record, yet it reads as Null: the writer also puts out a
    // null for trailing fields it was given nothing for.
    EXPECT_EQ(gains.fields[2].kind, FieldValue::Kind::Null);
    EXPECT_FALSE(gains.missing(packets.POSITION_GAIN).empty());
}

TEST_F(ConfigFileTest, ValuesResolveByNameDeprecatedNamePositionOrSingleNumber)
{
    // COMPLIANCE_PARAMETERS: compliance_gain (or wind_down_alpha), stop_compliance_factor (or
    // backdrive_efficiency), trigger_alpha (or alpha), beta.
    const PacketPrototype &row = packets.COMPLIANCE_PARAMETERS;
    using V = std::vector<std::optional<double>>;
    // The expected list has one entry per field in the row's order, whatever the order or form of
    // the input. A short list fills from the front: [1, null, 3] gives 1, nothing, 3, nothing.
    const struct {
        const char *name;
        const char *values;
        V expected;
        // True only when the value as a whole is null or an empty list. An object whose fields are
        // all null still counts as something, so this differs from having no numbers.
        bool nothing;
    } cases[] = {
        {"by name", R"({"compliance_gain": 1, "stop_compliance_factor": 2, "trigger_alpha": 3, "beta": 4})",
         {1, 2, 3, 4}, false},
        {"deprecated names", R"({"wind_down_alpha": 1, "backdrive_efficiency": 2, "alpha": 3, "beta": 4})",
         {1, 2, 3, 4}, false},
        {"the field's own name before a deprecated one", R"({"alpha": 9, "trigger_alpha": 3})",
         {std::nullopt, std::nullopt, 3, std::nullopt}, false},
        {"unknown keys are ignored", R"({"beta": 4, "gamma": 5})", {std::nullopt, std::nullopt, std::nullopt, 4}, false},
        {"by position", "[1, null, 3]", {1, std::nullopt, 3, std::nullopt}, false},
        {"one number fills the first field", "7.5", {7.5, std::nullopt, std::nullopt, std::nullopt}, false},
        {"null", "null", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, true},
        {"empty list", "[]", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, true},
        {"all fields null", R"({"compliance_gain": null, "beta": null})",
         {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = config_file::record_values(row, Json::parse(c.values));
        EXPECT_EQ(numbers_of(v), c.expected);
        EXPECT_EQ(v.nothing, c.nothing);
    }
    // The object names a field, so it is not "nothing", but no field ends up with a number;
    // no_numbers() covers that wider case.
    EXPECT_TRUE(config_file::record_values(row, Json::parse(R"({"beta": null})")).no_numbers());
    // A null counts as missing, and a field is reported under its current name even when the input
    // used the deprecated one: alpha comes back as trigger_alpha.
    EXPECT_EQ(config_file::record_values(row, Json::parse(R"({"beta": 1, "alpha": null})")).missing(row),
              (std::vector<std::string>{"compliance_gain", "stop_compliance_factor", "trigger_alpha"}));
}

TEST_F(ConfigFileTest, ValuesOfTheWrongKindAreRefusedNamingWhatIsWrong)
{
    // The names column is the piece of the message that must point to the fault. CURRENT_LIMIT has
    // two fields, so three values are too many, and list positions are counted from 1: the "x" in
    // [1, "x"] is value 2.
    const struct {
        const char *values;
        const char *names;
    } cases[] = {
        {R"("2.5")", "\"2.5\""},
        {"true", "true"},
        {R"({"max": "high"})", "\"max\""},
        {R"({"max": [1]})", "\"max\""},
        {"[1, 2, 3]", "3 values for 2 fields"},
        {R"([1, "x"])", "value 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.values);
        try {
            config_file::record_values(packets.CURRENT_LIMIT, Json::parse(c.values));
            // Reached only if nothing was thrown. ADD_FAILURE records the failure without leaving
            // the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const config_file::FormatError &e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
        }
    }
}

TEST_F(ConfigFileTest, TheEnvelopeIsTakenOffAndEntriesWithoutNameIdAndValuesAreCounted)
{
    // The records sit in a list under "py/seq" inside an outer object. The second entry has no id,
    // and the third has its keys in another order and its values as an object.
    write("old.json", "{\n"
                      "    \"py/object\": \"configuration\",\n"
                      "    \"py/seq\": [\n"
                      "        {\"name\": \"MODE\", \"id\": 1, \"values\": 8},\n"
                      "        {\"name\": \"NOTHING\", \"values\": 1},\n"
                      "        {\"id\": 9, \"name\": \"CURRENT_LIMIT\", \"values\": {\"max\": 1, \"min\": -1}}\n"
                      "    ]\n"
                      "}\n");
    const auto loaded = config_file::load(file("old.json"));
    ASSERT_TRUE(loaded);
    const auto read = config_file::read_records(*loaded);
    // Of the three entries the one without id is left out and counted, so CURRENT_LIMIT moves up
    // to index 1.
    ASSERT_EQ(read.records.size(), 2u);
    EXPECT_EQ(read.skipped, 1u);
    EXPECT_EQ(read.records[0].name, "MODE");
    EXPECT_EQ(read.records[1].id, 9);

    // A plain array is left as it is, even when a record's name holds the key's text.
    const std::string plain = "[{\"name\": \"\\\"py/seq\\\": \", \"id\": 1, \"values\": null}]";
    EXPECT_EQ(config_file::strip_envelope(plain), plain);

    // Not an array, and not JSON.
    write("object.json", "{\"name\": \"MODE\"}");
    // A lone object is valid JSON, so load accepts it and only read_records refuses it, whereas
    // broken text already fails in load. A file that does not exist is not an error: load returns
    // an empty result.
    EXPECT_THROW(config_file::read_records(*config_file::load(file("object.json"))), config_file::FormatError);
    write("broken.json", "[{\"name\": ");
    EXPECT_THROW(config_file::load(file("broken.json")), std::exception);
    EXPECT_FALSE(config_file::load(file("missing.json")));
}
