// The configuration upload against boards that keep what they are sent (UdpDevice with
// keeps_writes) behind the real connection-server child: a second-line arm (base 13, joints 1 to
// 3) and a serial master arm (192, 194, 206) with its paired slave. What lands in the boards'
// memory, the save counters, the modes the boards end in, the holds, and the dialog's report.
#include "hudpanels/update_modules/config_upload/config_upload.h"

#include "HC_Core/config_file.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "configurationgenerator/configurationinterface.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "main_frame_screen.h"
#include "master_workbook.h"
#include "master_arm_link_fixture.h"
#include "station_payload.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// The packet ids are held as plain ints because the fake board's tables are keyed by {device id,
// packet id} pairs of ints and its received frames are compared by int.
const int MODE = int(PacketID::MODE);
const int SAVE = int(PacketID::SAVE);
const int ACCEL = int(PacketID::MAX_ACCELERATION);
const int TIMEOUT = int(PacketID::DEMAND_TIMEOUT);
const int LIMIT = int(PacketID::CURRENT_LIMIT);
const int COMPLIANCE = int(PacketID::COMPLIANCE_PARAMETERS);
const int OPERATING = int(PacketID::DEFAULT_OPERATING_MODE);
const quint8 FACTORY = quint8(to_int(Mode::FACTORY));
const quint8 STANDBY = quint8(to_int(Mode::STANDBY));

using config_file::Json;

// The short waits the tests run with: every board answers at once, or never.
ConfigUpload::Timing quick_timing()
{
    // Fields not set here, such as record_tries, keep their defaults. Tests that count tries
    // therefore read the number from ConfigUpload::timing instead of writing it out.
    ConfigUpload::Timing t;
    t.read_timeout = 0.2;
    t.read_attempts = 4;
    t.save_tries = 3;
    t.save_settle = std::chrono::duration<double>(0.02);
    return t;
}

// A folder of configuration files written the way the editor and the generator write them.
class ConfigFolder {
public:
    QString path() const { return dir_.path(); }
    void write(const std::string &name, const std::vector<Json> &records) const
    {
        // Saving under a name already used replaces that file, which the read-back test relies on
        // when it rewrites A.json for each case.
        config_file::save(records, file(name));
    }
    void write_text(const std::string &name, const std::string &text) const
    {
        // Raw text goes in as given, so a test can place a file that is not valid JSON. The
        // temporary stream closes at the end of the statement, so the text is on disk before an
        // upload reads it.
        std::ofstream(file(name), std::ios::binary) << text;
    }
    std::filesystem::path file(const std::string &name) const { return std::filesystem::path(dir_.path().toStdString()) / name; }

private:
    // The directory is deleted with this object, so a ConfigFolder has to outlive the upload that
    // reads it. The fixtures hold it as a member for that reason.
    QTemporaryDir dir_;
};

// The id is a plain int, not a PacketID, so a test can also build a record for an id outside the
// packet table, such as 4000.
Json record(const std::string &name, int id, Json values)
{
    return config_file::make_record(config_file::Record{name, id, std::move(values)});
}

// A board of a generated product: its position in the workbook, its subassembly and drivetrain,
// and the current limit its position gets (max +limit, min -limit).
struct GeneratedBoard {
    // The tests fill this struct with positional braces, so changing the order of the fields
    // changes what those lists mean.
    int id;
    // The position also becomes the name of the generated file: board 13 at position "x13" is
    // uploaded from x13.json. It must therefore be a name the upload knows for that board's id.
    std::string position;
    std::string subassembly;
    std::string drivetrain;
    double limit;
    // Each drivetrain has its own demand time-out.
    float timeout() const { return drivetrain == "DT-B" ? 0.75f : 0.25f; }
};

// Writes a master workbook for product P1 made of `boards` (versions E1 and M1) and generates its
// folder into `out` with the generator; empty when it was generated, else the generator's console.
// Every board gets MAX_ACCELERATION 12.5 from "Global", negated by "Product"; DEMAND_TIMEOUT by its
// drivetrain; CURRENT_LIMIT's two fields by its position ("Assembly").
QString generate_round_trip_folder(const std::vector<GeneratedBoard> &boards, const QString &product_line,
                                   const QString &work, const QString &out)
{
    using master_workbook::Cell;
    // Workbook cells hold either text or a number. Packet ids go in as numbers, names as text.
    const auto text = [](const std::string &t) { return Cell(t); };
    const auto id = [](PacketID p) { return Cell(double(int(p))); };
    master_workbook::Workbook w;
    w.products = {{"P1", {}}};
    w.electrical_versions = {"E1"};
    w.mechanical_versions = {"M1"};
    master_workbook::Class drivetrain{"Drivetrain", {}}, subassembly{"Subassembly", {}}, assembly{"Assembly", {}};
    // These lists run parallel to the subclasses of their class: entry i is the value for subclass
    // i. Each push here must go with a push of the matching subclass. For the second-line arm,
    // timeouts becomes {0.25, 0.75} for DT-S and DT-B, and max becomes {1, 2, 3, 13}.
    std::vector<Cell> timeouts, max, min;
    for (const GeneratedBoard &b : boards) {
        w.products.front().positions.emplace_back(b.position, b.subassembly);
        // Boards may share a subassembly, as A and B share J-Joint, and it is listed once. The
        // first board decides its drivetrain, so boards with the same subassembly have to name the
        // same drivetrain.
        if (std::none_of(w.drivetrains.begin(), w.drivetrains.end(), [&](const auto &d) { return d.first == b.subassembly; })) {
            w.drivetrains.emplace_back(b.subassembly, b.drivetrain);
            subassembly.subclasses.push_back({text(b.subassembly), {}});
        }
        // Each drivetrain subclass is named "M1", so the name cannot tell them apart and the
        // duplicate check looks at the modifier. front() is valid because each subclass added here
        // has exactly one modifier.
        if (std::none_of(drivetrain.subclasses.begin(), drivetrain.subclasses.end(),
                         [&](const auto &s) { return s.modifiers.front() == Cell(b.drivetrain); })) {
            drivetrain.subclasses.push_back({text("M1"), {text(b.drivetrain)}});
            timeouts.push_back(double(b.timeout()));
        }
        // Unlike the two classes above, there is no duplicate check here: each board adds its own
        // subclass, so positions in a board list must differ.
        assembly.subclasses.push_back({text("P1"), {text(b.position)}});
        max.push_back(b.limit);
        min.push_back(-b.limit);
    }
    // The three classes built in the loop are copied into the list here, so they must be complete
    // by this point; later changes to the locals would not reach the workbook.
    w.classes = {{"Global", {}},
                 {"Product", {{text("P1"), {}}}},
                 {"EV", {{text("E1"), {}}}},
                 drivetrain,
                 subassembly,
                 {"Kinematics", {{text("Base"), {}}, {text("Standard"), {}}}},
                 {"ChainedParams", {}},
                 assembly};
    // Class names in the rows must match those in w.classes. CURRENT_LIMIT takes two rows with one
    // packet id, one for each field, and the boards are expected to receive both fields in a
    // single payload. For MAX_ACCELERATION, 12.5 with NEG applied should arrive as -12.5.
    w.rows = {
        {"MAX_ACCELERATION", id(PacketID::MAX_ACCELERATION), "value", {{"Global", "y"}, {"Product", "m"}},
         {{"Global", {12.5}}, {"Product", {text("NEG")}}}},
        {"DEMAND_TIMEOUT", id(PacketID::DEMAND_TIMEOUT), "value", {{"Drivetrain", "y"}}, {{"Drivetrain", timeouts}}},
        {"CURRENT_LIMIT", id(PacketID::CURRENT_LIMIT), "max", {{"Assembly", "y"}}, {{"Assembly", max}}},
        {"CURRENT_LIMIT", id(PacketID::CURRENT_LIMIT), "min", {{"Assembly", "y"}}, {{"Assembly", min}}},
    };
    const QString workbook = QDir(work).filePath(QStringLiteral("master.xlsx"));
    w.write(workbook);
    configurationgenerator::ConfigurationInterface generator;
    generator.set_config_file_path(workbook);
    // The console is read when the lambda is called, so it includes what the failing step printed.
    // The prefix keeps the result non-empty even if the console is blank, since callers take an
    // empty string as success.
    const auto failed = [&] { return QStringLiteral("failed: ") + generator.console().get_print_string(); };
    if (generator.start_config_parser() != configurationgenerator::Status::ok)
        return failed();
    // The product line and versions are chosen once the workbook has parsed, and before
    // generation, which works on these choices. P1, E1 and M1 must be the names written into the
    // workbook above.
    generator.set_product_line(product_line);
    generator.set_product(QStringLiteral("P1"));
    generator.set_electrical_version(QStringLiteral("E1"));
    generator.set_mechanical_version(QStringLiteral("M1"));
    if (generator.generate_configuration(out) != configurationgenerator::Status::ok)
        return failed();
    return {};
}

// Shared by both buses: the dialog, its folder, and what a run left behind.
struct UploadRun {
    // The product is only pointed to, so it has to stay alive for as long as the run does.
    explicit UploadRun(HSProduct *product) : upload(product) {}

    // Runs one upload to its end.
    bool run(const QString &folder)
    {
        // upload_config_files() also serves as the cancel button: called while an upload is
        // active, it cancels it. So run() must start from an idle dialog. The result is false if
        // the upload is still running after 60 seconds, which is why tests assert on it.
        upload.set_folder(folder);
        upload.upload_config_files();
        return run_until([&] { return !upload.running(); }, 60s);
    }
    QString text() const { return upload.status(); }

    // Public so that tests which must act in the middle of an upload can start it themselves
    // instead of going through run().
    ConfigUpload upload;
};

// Puts four simulated boards behind the link, each in standby with a save counter of 41, and
// connects the arm to them. Bases are constructed in the order listed, so GuiAppFirst comes before
// the link fixture.
class ConfigUploadArmTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        // The timing is static and shared by every ConfigUpload, so it is set before a test
        // creates one and put back in TearDown() for the tests that follow.
        ConfigUpload::timing = quick_timing();
        ArmLinkTest::SetUp();
        // A fatal assertion in the base SetUp() only returns from that function. Without this
        // check the set-up would go on with a link that may not exist.
        if (HasFatalFailure() || IsSkipped())
            return;
        bus.keeps_writes = true;
        for (int id : IDS) {
            bus.memory[{id, MODE}] = payload_of(id, MODE, PacketValue::ints({STANDBY}));
            // The counter is placed both in the memory and in bus.saves, with the same value, so
            // that the two agree at the start. One successful save then gives 42.
            bus.memory[{id, SAVE}] = UdpDevice::int_payload(41);
            bus.saves[id] = 41;
        }
        link = udp_handle(bus);
        arm = &make("ProductMorvic3");
        arm->set_connection(link);
    }
    void TearDown() override
    {
        // Assigning a default-constructed Timing restores the defaults, including for a test that
        // failed or was skipped.
        ConfigUpload::timing = ConfigUpload::Timing{};
        ArmLinkTest::TearDown();
    }

    // Reads a board's stored payload as packed 4-byte floats: 8 bytes of CURRENT_LIMIT give {max,
    // min}. A packet the board never stored gives an empty vector, so the comparison in the test
    // fails cleanly. The bytes are copied because the array need not be aligned for float.
    std::vector<float> kept(int id, int packet) const
    {
        const QByteArray p = bus.kept(id, packet);
        std::vector<float> out(size_t(p.size()) / 4);
        std::memcpy(out.data(), p.constData(), out.size() * 4);
        return out;
    }
    quint8 mode_of(int id) const
    {
        // 0xff stands for "no mode stored", so a missing entry does not pass for a real mode in
        // the comparisons.
        const QByteArray m = bus.kept(id, MODE);
        return m.isEmpty() ? 0xff : quint8(m[0]);
    }
    // The writes (not requests) of a packet to a board, in order.
    size_t writes_of(int id, int packet) const
    {
        // Counts over everything in bus.received, so a test that runs several uploads has to clear
        // that list between them if it wants the count of one.
        return size_t(std::count_if(bus.received.begin(), bus.received.end(), [&](const auto &p) {
            return p.device_id == id && p.packet_id == packet;
        }));
    }
    bool nothing_held() const
    {
        // An upload takes two holds, one on the arm's controls and one on sending as a whole. Both
        // have to be given back.
        return !arm->control_holds().held() && sending_switch::holds().holders().empty();
    }

    // Kept in ascending order because devices_found() is compared with this list directly, order
    // included.
    static inline const std::vector<int> IDS{1, 2, 3, 13};
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductArm *arm = nullptr;
    ConfigFolder folder;
};

} // namespace

TEST_F(ConfigUploadArmTest, EveryBoardGetsItsFileReadsItBackSavesItAndEndsInStandby)
{
    // Joint 3 has two of its names in the folder: the first in the table's order wins.
    folder.write("RU2708.json", {record("MAX_ACCELERATION", ACCEL, 7.5)});
    // This file has three records so that the order of writing can be checked further down.
    folder.write("A.json", {record("CURRENT_LIMIT", LIMIT, Json{{"max", 2.5}, {"min", -2.5}}),
                            record("MAX_ACCELERATION", ACCEL, 100.0), record("DEFAULT_OPERATING_MODE", OPERATING, 3)});
    // These field names are older spellings. The upload has to map them to the packet's fields,
    // and the payload must come out in the order 0.5, 0.25, 0.125, 2.0.
    folder.write("AxisB.json", {record("COMPLIANCE_PARAMETERS", COMPLIANCE,
                                       Json{{"wind_down_alpha", 0.5}, {"backdrive_efficiency", 0.25}, {"alpha", 0.125},
                                            {"beta", 2.0}})});
    folder.write("Axis_C.json", {record("DEMAND_TIMEOUT", TIMEOUT, 0.3)});
    folder.write("x3.json", {record("DEMAND_TIMEOUT", TIMEOUT, 0.9)});
    // Collects the packet id of each frame that went out while either hold was absent; the list
    // has to stay empty. It is checked frame by frame because a hold dropped and retaken between
    // records would not show at the end.
    std::vector<int> free_frames;
    bus.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
        if (!arm->control_holds().held() || !sending_switch::holds().held())
            free_frames.push_back(p.packet_id);
    };

    UploadRun r(arm);
    ASSERT_TRUE(r.run(folder.path()));
    // The handler refers to locals of this test while the bus belongs to the fixture and lives
    // longer, so it is removed before those locals go.
    bus.on_frame = nullptr;

    EXPECT_TRUE(r.upload.errors().isEmpty()) << r.upload.errors().join(u'\n').toStdString();
    EXPECT_EQ(r.upload.devices_found(), IDS);
    EXPECT_EQ(kept(13, ACCEL), std::vector<float>{7.5f});
    EXPECT_EQ(kept(1, LIMIT), (std::vector<float>{2.5f, -2.5f}));
    EXPECT_EQ(kept(1, ACCEL), std::vector<float>{100.0f});
    // Compared as a raw payload because this packet holds an integer, which kept() would misread
    // as a float.
    EXPECT_EQ(bus.kept(1, OPERATING), payload_of(1, OPERATING, PacketValue::ints({3})));
    EXPECT_EQ(kept(2, COMPLIANCE), (std::vector<float>{0.5f, 0.25f, 0.125f, 2.0f})) << "deprecated names";
    EXPECT_EQ(kept(3, TIMEOUT), std::vector<float>{0.3f}) << "Axis_C.json comes before x3.json";
    for (int id : IDS) {
        EXPECT_EQ(bus.saves[id], 42) << "board " << id << " did not save";
        EXPECT_EQ(mode_of(id), STANDBY) << "board " << id;
    }
    // The file's last record is written first.
    std::vector<int> order;
    // Runs of the same packet id count once, so a repeated write would not upset the order. A.json
    // lists LIMIT, ACCEL, OPERATING, and the boards should see the reverse.
    for (const auto &p : bus.received)
        if (p.device_id == 1 && (p.packet_id == LIMIT || p.packet_id == ACCEL || p.packet_id == OPERATING) &&
            (order.empty() || order.back() != p.packet_id))
            order.push_back(p.packet_id);
    EXPECT_EQ(order, (std::vector<int>{OPERATING, ACCEL, LIMIT}));
    // Before every record FACTORY goes to the board and to the base.
    EXPECT_GE(writes_of(13, MODE), 4u);

    EXPECT_TRUE(free_frames.empty()) << "a frame went out while the arm or sending was free";
    EXPECT_TRUE(nothing_held());
    EXPECT_NE(r.text().indexOf(QStringLiteral("[color=00ff00]All devices saved successfully.[/color]")), -1)
        << r.text().toStdString();
    EXPECT_NE(r.text().indexOf(QStringLiteral("Device ID 3 using file: Axis_C.json")), -1);
    EXPECT_EQ(r.text().indexOf(QStringLiteral("[color=ff0000]")), -1) << r.text().toStdString();
}

TEST_F(ConfigUploadArmTest, AGeneratedFolderUploadsIntoTheBoards)
{
    // Product P1's positions A, B, C and x13 are the arm's joints 1 to 3 and its base.
    const std::vector<GeneratedBoard> boards{
        {1, "A", "J-Joint", "DT-S", 1.0}, {2, "B", "J-Joint", "DT-S", 2.0}, {3, "C", "J-Wrist", "DT-S", 3.0},
        {13, "x13", "J-Base", "DT-B", 13.0}};
    QTemporaryDir work;
    // The output folder lies inside the temporary one, so `work` has to live until the upload has
    // finished.
    const QString out = work.filePath(QStringLiteral("out"));
    ASSERT_EQ(generate_round_trip_folder(boards, QStringLiteral("Morvic"), work.path(), out), QString());

    UploadRun r(arm);
    ASSERT_TRUE(r.run(out));
    EXPECT_TRUE(r.upload.errors().isEmpty()) << r.upload.errors().join(u'\n').toStdString();
    EXPECT_EQ(r.upload.devices_found(), IDS);
    for (const GeneratedBoard &b : boards) {
        SCOPED_TRACE(b.id);
        // Follows the value through the whole chain: "Global" gives 12.5, "Product" negates it,
        // the generator writes -12.5 and the board stores that.
        EXPECT_EQ(kept(b.id, ACCEL), std::vector<float>{-12.5f});
        // 0.25 and 0.75 are exact in both float and double, so the trip through the workbook and
        // the JSON file can be compared for equality.
        EXPECT_EQ(kept(b.id, TIMEOUT), std::vector<float>{b.timeout()});
        EXPECT_EQ(kept(b.id, LIMIT), (std::vector<float>{float(b.limit), float(-b.limit)}));
        EXPECT_EQ(bus.saves[b.id], 42);
        EXPECT_EQ(mode_of(b.id), STANDBY);
    }
    EXPECT_TRUE(r.text().contains(QStringLiteral("Device ID 13 using file: x13.json"))) << r.text().toStdString();
    EXPECT_TRUE(r.text().contains(QStringLiteral("[color=00ff00]All devices saved successfully.[/color]")));
}

// Runs one upload per case on the same fixture. Board 1 either stores what it is sent or a value
// of its own, which makes the read-back differ.
TEST_F(ConfigUploadArmTest, ReadBacksAreComparedByRatioAndAFailedRecordIsRetriedThenReported)
{
    // The ratios show where the limit lies: 100.05 / 100 = 1.0005 passes and 100.2 / 100 = 1.002
    // does not. When one side is 0 there is no useful ratio, so even a difference of 0.0001 is
    // refused.
    const struct {
        const char *name;
        float written;
        std::optional<float> kept_instead;
        bool accepted;
    } cases[] = {
        {"kept as written", 100.0f, std::nullopt, true},
        {"100.05 for 100.0 is close enough", 100.0f, 100.05f, true},
        {"100.2 for 100.0 is not", 100.0f, 100.2f, false},
        {"0.0001 for 0 never agrees", 0.0f, 0.0001f, false},
        {"0 for 0.0001 never agrees", 0.0001f, 0.0f, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without these two resets the write count would include earlier cases, and a value forced
        // in one case would still be returned in the next.
        bus.received.clear();
        bus.keeps_own.clear();
        if (c.kept_instead)
            bus.keeps_own[{1, ACCEL}] = float_payload({*c.kept_instead});
        folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, double(c.written))});
        // The counter keeps rising from case to case, so the check below is relative to its value
        // at the start of this one.
        const int saves = bus.saves[1];

        UploadRun r(arm);
        ASSERT_TRUE(r.run(folder.path()));

        // A value that agrees is written once. One that does not is written again until
        // record_tries is used up.
        EXPECT_EQ(writes_of(1, ACCEL), c.accepted ? 1u : size_t(ConfigUpload::timing.record_tries));
        const QString failed = QStringLiteral("[color=ff0000]Device ID 1 failed: MAX_ACCELERATION[/color]");
        EXPECT_EQ(r.text().contains(failed), !c.accepted) << r.text().toStdString();
        EXPECT_EQ(r.upload.failed_records(), c.accepted ? std::vector<int>{} : std::vector<int>{1});
        // The errors are filtered and not expected to be empty, because the other boards have no
        // file in this folder and are reported as well. The message appears once, however many
        // tries were made.
        EXPECT_EQ(r.upload.errors().filter(QStringLiteral("Packet is not coherent: 1 MAX_ACCELERATION")).size(),
                  c.accepted ? 0 : 1)
            << r.upload.errors().join(u'\n').toStdString();
        // The board still saves what it took, and ends in standby.
        EXPECT_EQ(bus.saves[1], saves + 1);
        EXPECT_EQ(mode_of(1), STANDBY);
    }
}

TEST_F(ConfigUploadArmTest, RecordsThatWriteNothingOrLackAFieldOrDoNotDecode)
{
    // Each record here exercises a different way of not being written. They share one file to show
    // that a failing record does not stop the others on the same board.
    folder.write("A.json", {
                               record("CURRENT_LIMIT", LIMIT, Json{{"max", 2.5}}),           // "min" missing
                               record("DEMAND_TIMEOUT", TIMEOUT, nullptr),                   // nothing to write
                               record("COMPLIANCE_PARAMETERS", COMPLIANCE, Json::array()),   // nothing to write
                               record("UNKNOWN", 4000, 1.0),                                 // not in the table
                               record("MAX_ACCELERATION", ACCEL, "fast"),                    // not a number
                           });
    // The text breaks off inside the record, so the whole file fails to decode.
    folder.write_text("AxisB.json", "[{\"name\": \"MAX_ACCELERATION\", ");
    folder.write("x3.json", {record("CURRENT_LIMIT", LIMIT, Json{{"max", nullptr}, {"min", nullptr}})});
    // Taken before the upload so that the test can show the memory was left exactly as it was,
    // whether or not a limit was stored.
    const auto previous_limit = bus.kept(1, LIMIT);

    UploadRun r(arm);
    ASSERT_TRUE(r.run(folder.path()));
    const QString text = r.text();
    const QString errors = r.upload.errors().join(u'\n');

    // A record lacking a field is not written in part: the board is named failed, the error names
    // the field.
    EXPECT_EQ(writes_of(1, LIMIT), 0u);
    EXPECT_EQ(bus.kept(1, LIMIT), previous_limit);
    EXPECT_TRUE(text.contains(QStringLiteral("[color=ff0000]Device ID 1 failed: CURRENT_LIMIT[/color]"))) << text.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Device ID 1 CURRENT_LIMIT: no value for min"))) << errors.toStdString();
    // Null and [] write nothing, and still put the board into FACTORY for their record.
    EXPECT_EQ(writes_of(1, TIMEOUT), 0u);
    EXPECT_EQ(writes_of(1, COMPLIANCE), 0u);
    EXPECT_FALSE(text.contains(QStringLiteral("failed: DEMAND_TIMEOUT")));
    EXPECT_FALSE(text.contains(QStringLiteral("failed: COMPLIANCE_PARAMETERS")));
    // An unknown packet id and a value of the wrong kind: the try's error, then the final report.
    EXPECT_TRUE(errors.contains(QStringLiteral("Error in parsing data: 1 UNKNOWN: packet id 4000 is not in the packet table")))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Error in parsing data: 1 MAX_ACCELERATION: the values are \"fast\"")))
        << errors.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("[color=ff0000]Device ID 1 failed: UNKNOWN[/color]")));
    EXPECT_EQ(writes_of(1, ACCEL), 0u);
    // A file that does not decode: its board is skipped, the next one goes on.
    EXPECT_TRUE(text.contains(QStringLiteral("[color=ff0000]Error parsing AxisB.json[/color]"))) << text.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Error in parsing data: 2 "))) << errors.toStdString();
    // All fields null is nothing to write, like null.
    EXPECT_EQ(writes_of(3, LIMIT), 0u);
    EXPECT_FALSE(text.contains(QStringLiteral("Device ID 3 failed")));
    // The board without a file is named.
    EXPECT_TRUE(text.contains(QStringLiteral("No file available for device ID 13")));
    EXPECT_TRUE(errors.contains(QStringLiteral("No file name present for device_id: 13")));

    // Board 1 is listed for its failed records and board 2 for its unreadable file. Board 13 has
    // no file at all and does not count as failed; neither does board 3, whose record had nothing
    // to write.
    EXPECT_EQ(r.upload.failed_records(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(text.contains(QStringLiteral("Device IDs whose configuration did not all go in: 1, 2.")));
    // This includes the boards that were skipped, so ending in standby does not depend on a board
    // having taken a configuration.
    for (int id : IDS)
        EXPECT_EQ(mode_of(id), STANDBY) << "board " << id;
}

TEST_F(ConfigUploadArmTest, BoardsFoundAreThoseThatAnswerAndACounterThatNeverRisesIsNamedAtTheEnd)
{
    // Board 2 was seen earlier in this power-up and is switched off since: it answers nothing at
    // all. Every board refuses SAVE.
    arm->device_dict().at(2)->session_runtime = 12.0;
    // Silence is set for each packet separately, so every packet the upload might ask this board
    // for has to be listed.
    for (int packet : {MODE, SAVE, ACCEL, int(PacketID::RUN_TIME)})
        bus.silent.insert({2, packet});
    folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, 5.0)});
    // Board 2 does have a file, so its being left alone can only come from its silence.
    folder.write("B.json", {record("MAX_ACCELERATION", ACCEL, 5.0)});
    folder.write("C.json", {record("MAX_ACCELERATION", ACCEL, 5.0)});
    bus.refused = {SAVE};
    UploadRun r(arm);
    ASSERT_TRUE(r.run(folder.path()));
    EXPECT_EQ(r.upload.devices_found(), (std::vector<int>{1, 3, 13}));
    EXPECT_EQ(writes_of(2, ACCEL), 0u) << "a board that did not answer MODE was written";
    EXPECT_TRUE(r.text().contains(QStringLiteral("Device IDs found: 1, 3, 13")));
    // The records went in, yet the counters stayed at 41. A save is judged by the counter rising,
    // not by the SAVE having been sent.
    EXPECT_EQ(r.upload.failed_saves(), (std::vector<int>{1, 3, 13}));
    EXPECT_TRUE(r.text().contains(QStringLiteral("[color=ff0000]Device IDs that failed to save: 1, 3, 13.[/color]")))
        << r.text().toStdString();
    EXPECT_FALSE(r.text().contains(QStringLiteral("All devices saved successfully.")));
    // Every save round sent its SAVE.
    EXPECT_EQ(writes_of(3, SAVE), size_t(ConfigUpload::timing.save_tries));
}

TEST_F(ConfigUploadArmTest, ACancelMidRecordPutsEveryBoardBackIntoStandbyAndGivesEveryHoldBack)
{
    // A hold by another owner on the same arm. The upload must give back its own hold and leave
    // this one in place.
    HoldSwitch::Hold other_tool = arm->hold_controls("jaw setup");
    folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, 5.0)});
    // Records are written last first, so DEMAND_TIMEOUT goes out first and MAX_ACCELERATION is the
    // one that must not follow the cancel.
    folder.write("B.json", {record("MAX_ACCELERATION", ACCEL, 6.0), record("DEMAND_TIMEOUT", TIMEOUT, 0.5)});
    UploadRun r(arm);
    // Cancelled when board 2's first record is written (board 1 done, FACTORY on 2 and the base).
    bus.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
        // The call is queued so that the cancel runs from the event loop, as a click would, and
        // not inside the frame handler. The upload_active() test matters because the same method
        // starts a new upload when none is active.
        if (p.device_id == 2 && p.packet_id == TIMEOUT && r.upload.upload_active())
            QMetaObject::invokeMethod(&r.upload, [&] { r.upload.upload_config_files(); }, Qt::QueuedConnection);
    };
    // Started by hand and not through run(), so that the button text and the active flag can be
    // checked before the event loop gets to work.
    r.upload.set_folder(folder.path());
    r.upload.upload_config_files();
    EXPECT_TRUE(r.upload.upload_active());
    EXPECT_EQ(r.upload.start_text(), QStringLiteral("Cancel upload"));
    ASSERT_TRUE(run_until([&] { return !r.upload.running(); }, 60s));
    bus.on_frame = nullptr;

    EXPECT_TRUE(r.text().contains(QStringLiteral("Upload cancelled"))) << r.text().toStdString();
    EXPECT_EQ(writes_of(2, ACCEL), 0u) << "the upload went on after the cancel";
    // These are the boards the upload had put into FACTORY by then: 1 and 2 for their records, and
    // the base along with them.
    for (int id : {1, 2, 13})
        EXPECT_EQ(mode_of(id), STANDBY) << "board " << id << " was left in mode " << int(mode_of(id));
    // Board 1's record was already in, but saving comes after the records of all boards, so its
    // counter is still 41.
    EXPECT_EQ(bus.saves[1], 41) << "a cancelled upload saved";
    EXPECT_FALSE(r.upload.upload_active());
    EXPECT_EQ(r.upload.start_text(), QStringLiteral("Start upload"));
    EXPECT_EQ(arm->control_holds().holders(), std::vector<std::string>{"jaw setup"}) << "another owner's hold went";
    EXPECT_TRUE(sending_switch::holds().holders().empty());
    other_tool.release();
}

TEST_F(ConfigUploadArmTest, AnEmergencyStopDuringTheUploadEndsItAndNothingIsSentPastIt)
{
    folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, 5.0), record("DEMAND_TIMEOUT", TIMEOUT, 0.5)});
    // Holds nothing until the handler assigns it, so holding() also tells the handler whether the
    // stop has been pressed.
    HoldSwitch::Hold estop;
    size_t frames_after = 0;
    UploadRun r(arm);
    bus.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
        // Checked first, so the frame that triggers the stop is not counted, while each later one
        // is.
        if (estop.holding()) {
            ++frames_after;
            return;
        }
        if (p.device_id == 1 && p.packet_id == TIMEOUT) {
            estop = sending_switch::hold("emergency stop");
            // Gives the board the mode a stop leaves behind. If the upload went on to its usual
            // clean-up and sent STANDBY, this value would be overwritten and the check below would
            // notice.
            bus.memory[{1, MODE}] = payload_of(1, MODE, PacketValue::ints({int(to_int(Mode::DISABLED))}));
        }
    };
    ASSERT_TRUE(r.run(folder.path()));
    // Keeps the event loop going a little longer, so that a frame still queued or on a timer would
    // be counted too.
    run_for(100ms);
    bus.on_frame = nullptr;
    EXPECT_EQ(frames_after, 0u) << "the upload sent past the emergency stop";
    EXPECT_EQ(mode_of(1), quint8(to_int(Mode::DISABLED))) << "the stop's mode was undone";
    EXPECT_TRUE(r.text().contains(QStringLiteral("Upload stopped: sending is held by emergency stop."))) << r.text().toStdString();
    // The upload held sending as well. That hold must be gone, with the emergency stop as the only
    // one left.
    EXPECT_EQ(sending_switch::holds().holders(), std::vector<std::string>{"emergency stop"});
    EXPECT_FALSE(arm->control_holds().held());
}

TEST_F(ConfigUploadArmTest, ANewProductWaitsForTheRunningUploadAndAnUnconnectedLinkIsSaidInRed)
{
    folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, 5.0)});
    ProductArm &other = make("ProductMorvic3");
    UploadRun r(arm);
    r.upload.set_folder(folder.path());
    r.upload.upload_config_files();
    // The change is accepted but put off: product() stays the same until the upload ends, so its
    // remaining records still go to the arm it began with.
    r.upload.set_product(&other);
    EXPECT_EQ(r.upload.product(), arm) << "the product changed under a running upload";
    ASSERT_TRUE(run_until([&] { return !r.upload.running(); }, 60s));
    EXPECT_EQ(kept(1, ACCEL), std::vector<float>{5.0f});
    EXPECT_EQ(r.upload.product(), &other);

    // `other` sits on COM3, which links to nothing.
    ASSERT_TRUE(r.run(folder.path()));
    EXPECT_TRUE(r.text().contains(QStringLiteral("[color=ff0000]No connected link to the product.[/color]")))
        << r.text().toStdString();
    // Boards found by the previous upload must not linger in the result of one that never reached
    // a bus.
    EXPECT_TRUE(r.upload.devices_found().empty());
    EXPECT_TRUE(nothing_held());

    // A folder that is gone.
    r.upload.set_product(arm);
    ASSERT_TRUE(r.run(folder.path() + QStringLiteral("/gone")));
    EXPECT_TRUE(r.text().contains(QStringLiteral("[color=ff0000]Folder path not found. [/color]")));
    EXPECT_TRUE(r.upload.errors().join(u'\n').contains(QStringLiteral("Files in folder or folder path not found: ")));
}

TEST_F(ConfigUploadArmTest, TheDialogDuringAndAfterAnUpload)
{
    folder.write("RU2708.json", {record("MAX_ACCELERATION", ACCEL, 7.5)});
    folder.write("A.json", {record("CURRENT_LIMIT", LIMIT, Json{{"max", 2.5}, {"min", -2.5}}),
                            record("MAX_ACCELERATION", ACCEL, 100.0)});
    // Lacks "min", so this record fails and the dialog has a failed board to show besides board 1.
    folder.write("B.json", {record("CURRENT_LIMIT", LIMIT, Json{{"max", 2.5}})});
    folder.write("C.json", {record("DEMAND_TIMEOUT", TIMEOUT, 0.3)});
    bus.keeps_own[{1, ACCEL}] = float_payload({100.2f});

    // Static like the timing, so it is cleared again at the end of the test.
    ConfigUpload::layout_folder = QStringLiteral(HC_BUILD_ROOT);
    MainFrameScreen screen;
    // Created before the dialog opens, so that warnings from loading the layout are caught as
    // well.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    // Declared after the screen and therefore destroyed before it.
    ConfigUpload upload(arm);
    upload.open();
    ASSERT_TRUE(upload.view());
    upload.set_folder(folder.path());
    screen.shot(QStringLiteral("config_upload_ready.png"));

    // Taken while board 1's acceleration, which the board keeps as 100.2, is tried again.
    bool grabbed_during = false;
    int accel_writes = 0;
    bus.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
        // The counter is last in the condition, so it rises only for board 1's acceleration.
        // Comparing with 5 takes one picture, and needs record_tries to be at least 5;
        // grabbed_during fails the test otherwise.
        if (p.device_id == 1 && p.packet_id == ACCEL && ++accel_writes == 5) {
            grabbed_during = true;
            screen.window.grabWindow().save(test_artifact(QStringLiteral("config_upload_during.png")));
        }
    };
    upload.upload_config_files();
    ASSERT_TRUE(run_until([&] { return !upload.running(); }, 60s));
    bus.on_frame = nullptr;
    EXPECT_TRUE(grabbed_during);
    screen.shot(QStringLiteral("config_upload_after.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    // The card lies inside the window, and Close takes the dialog off the screen.
    auto *card = upload.view()->findChild<QQuickItem *>(QStringLiteral("config_upload_card"));
    ASSERT_TRUE(card);
    // The card's own rectangle is mapped to scene coordinates, so offsets and scaling of the items
    // above it are taken into account.
    const QRectF box = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
    EXPECT_TRUE(QRectF(0, 0, 1280, 800).contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    upload.close_panel();
    EXPECT_FALSE(upload.view());
    ConfigUpload::layout_folder.clear();
}

// --- The master arm's bus ------------------------------------------------------------------

namespace {

// Puts the configuration upload on the serial master arm's bus, with three boards answering: each
// is in standby with a save counter of 7, and the folder has a file for each.
class ConfigUploadMasterArmTest : public GuiAppFirst, public MasterArmOnTheLink {
protected:
    void SetUp() override
    {
        ConfigUpload::timing = quick_timing();
        MasterArmOnTheLink::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // Only the base, the handle and the wrist are on the bus.
        for (int id : master->device_ids)
            if (id != 192 && id != WRIST && id != BASE)
                for (int packet : {MODE, SAVE, ACCEL, int(PacketID::RUN_TIME)})
                    master_device.silent.insert({id, packet});
        for (int id : {192, int(WRIST), int(BASE)}) {
            master_device.memory[{id, MODE}] = payload_of(id, MODE, PacketValue::ints({STANDBY}));
            master_device.memory[{id, SAVE}] = UdpDevice::int_payload(7);
            master_device.saves[id] = 7;
        }
        // The file names lead to boards through the master arm's own table: MA_0 is 192, xC2 is
        // 194 and MABase is 206.
        folder.write("MA_0.json", {record("MAX_ACCELERATION", ACCEL, 1.0)});
        folder.write("xC2.json", {record("MAX_ACCELERATION", ACCEL, 2.0)});
        folder.write("MABase.json", {record("MAX_ACCELERATION", ACCEL, 3.0)});
        // A second-line name that is no master-arm name.
        folder.write("B.json", {record("MAX_ACCELERATION", ACCEL, 9.0)});
    }
    void TearDown() override
    {
        ConfigUpload::timing = ConfigUpload::Timing{};
        MasterArmOnTheLink::TearDown();
    }
    ConfigFolder folder;
};

} // namespace

TEST_F(ConfigUploadMasterArmTest, TheMasterArmsBoardsAreWrittenByTheirNamesWhileItIsHeld)
{
    // Adds one for each frame sent while the master arm was not stopped, and has to end at 0.
    size_t free_frames = 0;
    master_device.on_frame = [&](const zvl_protocol::ParsedPacket &) { free_frames += !master->stopped(); };
    UploadRun r(master.get());
    ASSERT_TRUE(r.run(folder.path()));
    master_device.on_frame = nullptr;
    EXPECT_TRUE(r.upload.errors().isEmpty()) << r.upload.errors().join(u'\n').toStdString();
    EXPECT_EQ(r.upload.devices_found(), (std::vector<int>{192, 194, 206}));
    EXPECT_EQ(board(192, ACCEL), std::vector<double>{1.0});
    EXPECT_EQ(board(WRIST, ACCEL), std::vector<double>{2.0}) << "194 takes xC2.json";
    EXPECT_EQ(board(BASE, ACCEL), std::vector<double>{3.0});
    for (int id : {192, int(WRIST), int(BASE)}) {
        EXPECT_EQ(master_device.saves[id], 8) << "board " << id;
        EXPECT_EQ(board(id, MODE), std::vector<double>{double(STANDBY)}) << "board " << id;
    }
    EXPECT_EQ(free_frames, 0u) << "the master arm was free during its upload";
    EXPECT_FALSE(master->stopped());
    // Forwarding to the slave resumes some time after the hold is released, so this waits up to
    // five seconds and does not check at once.
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s)) << "the passthrough did not come back";
}

TEST_F(ConfigUploadMasterArmTest, TheSlavesUploadHoldsItsPairedMasterArmUntilTheEnd)
{
    // The slave's own bus answers nothing useful for a configuration: what matters is the hold.
    arm_device.keeps_writes = true;
    // Every board of the slave gets a mode and a counter, so the upload finds them and sends
    // enough frames for the hold to be observed.
    for (int id : slave->device_ids) {
        arm_device.memory[{id, MODE}] = payload_of(id, MODE, PacketValue::ints({STANDBY}));
        arm_device.memory[{id, SAVE}] = UdpDevice::int_payload(3);
        arm_device.saves[id] = 3;
    }
    folder.write("A.json", {record("MAX_ACCELERATION", ACCEL, 4.0)});
    size_t frames = 0, free_frames = 0;
    arm_device.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
        // These would otherwise be counted as frames of the upload, although it did not send them.
        if (p.packet_id == int(PacketID::INDEXED_POSITION))
            return; // the master arm's own frames, forwarded
        ++frames;
        free_frames += !master->stopped();
        // The master arm is moved during the upload, so the hold is tested while there is movement
        // to forward and not just on an idle arm.
        master_moves();
    };
    UploadRun r(slave.get());
    ASSERT_TRUE(r.run(folder.path()));
    arm_device.on_frame = nullptr;
    // Guards the next check, which would pass without proving anything if the upload had sent no
    // frames.
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(free_frames, 0u) << "the paired master arm was free during the slave's upload";
    EXPECT_FALSE(master->stopped()) << "the upload's hold outlived it";
    EXPECT_FALSE(slave->control_holds().held());
}

TEST_F(ConfigUploadMasterArmTest, AGeneratedFolderUploadsIntoTheMasterArmsBoards)
{
    // The master arm's handle, wrist and base, named as the upload's master-arm table has them.
    const std::vector<GeneratedBoard> boards{{192, "MA_0", "MA-Handle", "DT-S", 4.0},
                                             {WRIST, "xC2", "MA-Wrist", "DT-S", 5.0},
                                             {BASE, "MABase", "MA-Base", "DT-B", 6.0}};
    QTemporaryDir work;
    const QString out = work.filePath(QStringLiteral("out"));
    ASSERT_EQ(generate_round_trip_folder(boards, QStringLiteral("Master Arm"), work.path(), out), QString());

    UploadRun r(master.get());
    ASSERT_TRUE(r.run(out));
    EXPECT_TRUE(r.upload.errors().isEmpty()) << r.upload.errors().join(u'\n').toStdString();
    EXPECT_EQ(r.upload.devices_found(), (std::vector<int>{192, 194, 206}));
    for (const GeneratedBoard &b : boards) {
        SCOPED_TRACE(b.id);
        EXPECT_EQ(board(b.id, ACCEL), std::vector<double>{-12.5});
        EXPECT_EQ(board(b.id, TIMEOUT), std::vector<double>{double(b.timeout())});
        // The limits are whole numbers, exact as floats, so the values read back can be compared
        // as doubles without a tolerance.
        EXPECT_EQ(board(b.id, LIMIT), (std::vector<double>{b.limit, -b.limit}));
        // The counters start at 7 on this bus, so one save makes 8.
        EXPECT_EQ(master_device.saves[b.id], 8) << "the board did not save";
        EXPECT_EQ(board(b.id, MODE), std::vector<double>{double(STANDBY)});
    }
    EXPECT_TRUE(r.text().contains(QStringLiteral("Device ID 194 using file: xC2.json"))) << r.text().toStdString();
    EXPECT_TRUE(r.text().contains(QStringLiteral("[color=00ff00]All devices saved successfully.[/color]")));
    EXPECT_FALSE(master->stopped());
}
