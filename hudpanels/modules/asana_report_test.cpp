// The diagnostic report against a local tracker: custom fields by subtype, the error block and its
// subtask, the packet dump of a board (its name on a fixed clock, key order, indentation, the
// packets of the board's class, nulls for a silent board), and a product report of a simulated
// arm through the real connection server with one subtask and one dump per board. Failed parts
// are named while the rest goes on; a product removed meanwhile ends the report, never a crash.
#include "hudpanels/modules/asana_report.h"

#include "HC_Core/packetid.h"
#include "products/devices/board_devices.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "task_outcome.h"
#include "tracker_arm_fixture.h"

#include <QFile>
#include <QTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// Day, month, hour, minute and second all differ, so two parts swapped in a file name would show:
// this time must come out as 04-03-2026_05-06-07.
const QDateTime FIXED(QDate(2026, 3, 4), QTime(5, 6, 7));
// The product the board tests rely on: three boards, the first two with the packets of group HM703
// and the last, with id 13, with those of HM708.
constexpr char MORVIC2[] = "ProductMorvic2RotatingGrabber";

// Wraps each bare field under "custom_field", the shape in which a project's settings list reaches
// `match`; a field handed over without the wrapper would not be found there.
QJsonArray settings_of(const QJsonArray &fields)
{
    QJsonArray out;
    for (const QJsonValue &f : fields)
        out.append(QJsonObject{{QStringLiteral("custom_field"), f}});
    return out;
}

// Each value is matched alone against the same five fields, so whatever is set or refused can only
// come from that one input.
TEST(CustomFields, EachSubtypeTakesWhatItCanAndNamesTheRest)
{
    // The ids 10 to 14 follow the order of the names, which the loop below uses to work out the id
    // of a case. An option's id is its field's id and its place counted from one, so Blue in field
    // 12 is "12-2".
    const QJsonArray settings = settings_of({
        FakeTracker::field(QStringLiteral("10"), QStringLiteral("Text"), QStringLiteral("text")),
        FakeTracker::field(QStringLiteral("11"), QStringLiteral("Number"), QStringLiteral("number")),
        FakeTracker::field(QStringLiteral("12"), QStringLiteral("Enum"), QStringLiteral("enum"), {QStringLiteral("Red"), QStringLiteral("Blue")}),
        FakeTracker::field(QStringLiteral("13"), QStringLiteral("Multi"), QStringLiteral("multi_enum"), {QStringLiteral("X"), QStringLiteral("Y")}),
        FakeTracker::field(QStringLiteral("14"), QStringLiteral("Due"), QStringLiteral("date")),
    });
    // `set` and `error` are checked separately because one input can give both: an array for a
    // multi_enum field keeps the options that exist and still reports the one that does not.
    struct Case {
        const char *field;
        QJsonValue value;
        QJsonValue set;          // undefined: not set
        const char *error;       // nullptr: none
    };
    // Undefined is a different thing from a JSON null, so it can mark "nothing set" without being
    // taken for a value the map might hold.
    const QJsonValue unset(QJsonValue::Undefined);
    // Types are not converted: the text "7" is refused by a number field and 5 by a text field.
    // The empty string for Multi = 4 still expects an error, one with no description, whereas
    // nullptr expects none. A date field is neither filled nor reported.
    const std::vector<Case> cases{
        {"Text", QStringLiteral("hello"), QStringLiteral("hello"), nullptr},
        {"Text", 5, unset, HandleCustomFields::BAD_TEXT},
        {"Number", 2.5, 2.5, nullptr},
        {"Number", 7, 7, nullptr},
        {"Number", QStringLiteral("7"), unset, HandleCustomFields::BAD_NUMBER},
        {"Number", true, unset, HandleCustomFields::BAD_NUMBER},
        {"Enum", QStringLiteral("Blue"), QStringLiteral("12-2"), nullptr},
        {"Enum", QStringLiteral("Green"), unset, HandleCustomFields::NO_ENUM_OPTION},
        {"Enum", 3, unset, HandleCustomFields::BAD_ENUM},
        {"Multi", QStringLiteral("Y"), QJsonArray{QStringLiteral("13-2")}, nullptr},
        {"Multi", QStringLiteral("Z"), unset, HandleCustomFields::NO_MULTI_ENUM_OPTION},
        {"Multi", QJsonArray{QStringLiteral("X"), QStringLiteral("Z"), QStringLiteral("Y")},
         QJsonArray{QStringLiteral("13-1"), QStringLiteral("13-2")}, HandleCustomFields::NO_MULTI_ENUM_OPTION},
        {"Multi", 4, unset, ""},
        {"Due", QStringLiteral("2026-01-01"), unset, nullptr},
        {"Nope", QStringLiteral("x"), unset, HandleCustomFields::NOT_A_FIELD},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " = " + HandleCustomFields::value_text(c.value).toStdString());
        // A multi_enum array is filtered option by option: X, Z, Y gives 13-1 and 13-2 in the
        // order given, and a single error for Z.
        const auto r = HandleCustomFields::match(settings, {{QString::fromLatin1(c.field), c.value}});
        // Multi is at index 3, which gives "13". A name not in the list gives index -1 and so "9",
        // which does no harm because that case expects nothing set and the id is not looked at.
        const QString gid = QString::number(10 + QStringList{"Text", "Number", "Enum", "Multi", "Due"}.indexOf(QLatin1String(c.field)));
        // For a refused value the whole map must be empty, so an entry written under another id or
        // as null fails as well.
        if (c.set.isUndefined())
            EXPECT_TRUE(r.fields.isEmpty()) << QJsonDocument(r.fields).toJson().toStdString();
        else
            EXPECT_EQ(r.fields.value(gid), c.set);
        if (!c.error) {
            EXPECT_TRUE(r.errors.empty());
        } else {
            // An assertion that stops the test, because the next lines index the first error and
            // would read past the end of an empty vector.
            ASSERT_EQ(r.errors.size(), 1u);
            EXPECT_EQ(r.errors[0].name, QString::fromLatin1(c.field));
            EXPECT_EQ(r.errors[0].description, QString::fromLatin1(c.error));
        }
    }
}

// Covers the two helpers around the matching: how a caller's value takes over a default, and the
// exact text that goes into the notes for refused fields.
TEST(CustomFields, TheCallersValueReplacesADefaultAndErrorsFormTheBlock)
{
    FieldInputs inputs{{QStringLiteral("A"), 1}, {QStringLiteral("B"), 2}};
    set_field_input(inputs, QStringLiteral("A"), QStringLiteral("one"));
    // Two entries, with the new value still first: A was replaced where it stood and not appended.
    // The number 1 became a text, so the type may change too.
    ASSERT_EQ(inputs.size(), 2u);
    EXPECT_EQ(inputs[0].second, QJsonValue(QStringLiteral("one")));

    // An array is written in parentheses with its texts in single quotes and its numbers bare,
    // hence ('a', 2). An empty description is kept as it is, which leaves "Error: ." at the end of
    // the line.
    EXPECT_EQ(custom_field_error_block({{QStringLiteral("Product Type"), QStringLiteral("HM-2XXX - Morvic 2"),
                                         QString::fromLatin1(HandleCustomFields::NOT_A_FIELD)},
                                        {QStringLiteral("Multi"), HandleCustomFields::value_text(QJsonArray{QStringLiteral("a"), 2}),
                                         QString()}}),
              QStringLiteral("The following custom fields were not filled correctly: \n"
                             "\tCustom Field Name: Product Type. Custom Field Value: HM-2XXX - Morvic 2. Error: not a valid custom field in Asana.\n"
                             "\tCustom Field Name: Multi. Custom Field Value: ('a', 2). Error: .\n"));
}

// Checks the notes' text per kind of error on values set by hand. The expected strings include the
// tabs and line ends, so a change of layout fails here too.
TEST(ErrorDetails, ClimateAndOdometerFromTheValuesTheBoardHolds)
{
    // The board belongs to no product, so nothing can be asked of it and the text can come only
    // from the values put in below.
    HM703 board(nullptr, 3);
    // The values are picked to show rounding to two decimals: 31.456 becomes 31.46 and the factory
    // pressure 100.004 becomes 100.00.
    board.climate.temperature = 31.456;
    board.climate.pressure = 101.3;
    board.climate.humidity = 12.0;
    board.climate.factory_climate = FloatValues{20.0, 100.004, 5.5};
    // Six different numbers show which position goes where: the counts are at indexes 0, 2 and 4
    // and the matching service counts at 1, 3 and 5, so the first line reads 1, 3, 5 and the
    // second 2, 4, 6.
    board.joint.joint_odometer = FloatValues{1, 2, 3, 4, 5, 6};
    // `error_details` is a coroutine; the lambda waits for its end so that each check can compare
    // plain text.
    const auto details = [&](HardwareStatus e) { return wait_value(AsanaReport::error_details(e, &board)); };
    EXPECT_EQ(details(HardwareStatus::HARDWARE_OVER_PRESSURE),
              QStringLiteral("Internal Temperature: 31.46 Internal Pressure: 101.30 Internal Humidity: 12.00 \n"
                             "Factory Temperature: 20.00 Factory Pressure: 100.00 Factory Humidity: 5.50\n"));
    EXPECT_EQ(details(HardwareStatus::JOINT_SERVICE_DUE),
              QStringLiteral("Total Revs: 1.00 \t\tTotal Med Current Revs: 3.00 \t\tTotal Low Current Revs: 5.00\n"
                             "Total Revs Service: 2.00 \tMed Current Revs Service: 4.00 \tLow Current Revs Service: 6.00"));
    // An error that is neither about climate nor about the odometer adds no text at all.
    EXPECT_EQ(details(HardwareStatus::MOTOR_DRIVER_FAULT), QString());
    // A board without the values and without a link: nothing read, nothing made up.
    board.climate.pressure.reset();
    // One missing value becomes UNKNOWN in its own place and the line is still written; only that
    // piece of the text is looked for.
    EXPECT_NE(details(HardwareStatus::HARDWARE_OVER_PRESSURE).indexOf(QStringLiteral("Internal Pressure: UNKNOWN")), -1);
}

// Adds to the arm fixture what the report tests share: a report on a fixed clock that talks to the
// local tracker, an arm whose boards answer, and the packet count to expect in a dump.
class ReportTest : public TrackerArmTest {
protected:
    // Builds a product report, as no device id is given. `arm` may be null, for tests that only
    // make the task. The settings come from the local tracker, so no request leaves for the real
    // one.
    std::unique_ptr<AsanaReport> report(ProductArm *arm, FieldInputs inputs = {})
    {
        auto r = std::make_unique<AsanaReport>(arm, QStringLiteral("Acme - 04 Mar 2026 - Error Report Acme-1"),
                                               QStringLiteral("Reporting details"), QStringLiteral("diagnostics"),
                                               std::move(inputs), std::nullopt, tracker.maker_settings());
        r->clock = [] { return FIXED; };
        return r;
    }
    // Waits for the simulator to be on before the arm is used; without it the boards stay silent
    // and every read ends as UNKNOWN or null. `value_or(false)` makes a task that ended without a
    // value count as a failure.
    ProductArm &simulated(const char *cls)
    {
        ProductArm &arm = make(cls);
        EXPECT_TRUE(run_task(arm.enable_simulator_mode()).value.value_or(false));
        return arm;
    }
    // Takes the expected packets from the packet table itself, so a packet added to a class does
    // not break the size checks. NONE selects every row.
    static std::vector<const PacketRowSpec *> rows_of(ParamGroup group)
    {
        std::vector<const PacketRowSpec *> rows;
        for (const PacketRowSpec &r : packet_row_specs())
            if (group == ParamGroup::NONE || is_in_group(r.parameter_groups, group))
                rows.push_back(&r);
        return rows;
    }
};

// The full path of a product report: the task, then for each board in order its subtask and its
// dump, compared with what the tracker received.
TEST_F(ReportTest, AProductReportOfASimulatedArmHasOneSubtaskAndOneDumpPerBoard)
{
    ProductArm &arm = simulated(MORVIC2);
    ASSERT_EQ(arm.device_list().size(), 3u);
    auto r = report(&arm);
    // One step for the task and two for each of the three boards: 1 + 3 * 2 = 7.
    EXPECT_EQ(r->total_tasks(), 7);
    std::vector<double> progress;
    // Connected before the report starts, since the order and number of the notifications are
    // checked and an early one would otherwise be missed.
    QObject::connect(r.get(), &AsanaReport::progress_changed, [&] { progress.push_back(r->progress()); });

    const AsanaReport::Outcome out = wait_value(r->send_product_report_to_asana());
    ASSERT_TRUE(out.sent) << out.error.toStdString();
    EXPECT_TRUE(out.complete()) << out.problems.join(u';').toStdString();
    // Four notifications: one after the task at step 1, then one per board that moves two steps at
    // once, to 3, 5 and 7 of 7.
    EXPECT_EQ(progress, (std::vector<double>{100.0 / 7, 300.0 / 7, 500.0 / 7, 100.0}));

    // The task and three subtasks. The parent is at index 0 because the subtasks need its id and
    // so can only be made after it. A fix-fields subtask would make this five.
    ASSERT_EQ(tracker.tasks.size(), 4u);
    const FakeTracker::Task &task = tracker.tasks[0];
    EXPECT_EQ(task.gid, out.task_gid);
    EXPECT_EQ(task.data.value(QLatin1String("notes")).toString(), QStringLiteral("Reporting details"));
    EXPECT_EQ(task.data.value(QLatin1String("custom_fields")).toObject().value(QLatin1String("6001")).toString(),
              arm.display_string());
    EXPECT_EQ(task.sections, std::vector<QString>{QString::fromLatin1(FakeTracker::DIAGNOSTICS_SECTION_GID)});
    // The account that owns the token is taken off the followers of the task, and further down off
    // those of each subtask.
    EXPECT_EQ(task.followers_removed, std::vector<QString>{QString::fromLatin1(FakeTracker::USER_GID)});

    const auto subtasks = tracker.subtasks_of(task.gid);
    ASSERT_EQ(subtasks.size(), 3u);
    const std::vector<ParamGroup> groups{ParamGroup::HM703, ParamGroup::HM703, ParamGroup::HM708};
    // The third board answers like the others, yet its device field is UNKNOWN: that field is not
    // simply the board's name, which the subtask's title does begin with.
    const std::vector<QString> device_field{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("UNKNOWN")};
    for (size_t i = 0; i < 3; ++i) {
        const Device *board = arm.device_list()[i];
        SCOPED_TRACE(board->name.toStdString());
        const FakeTracker::Task &sub = *subtasks[i];
        EXPECT_TRUE(sub.data.value(QLatin1String("name")).toString().startsWith(board->name));
        // Only the beginning is compared, as the rest of the notes depends on the board's state
        // and errors.
        EXPECT_TRUE(sub.data.value(QLatin1String("notes")).toString().startsWith(QStringLiteral("Device connection status: True\n")))
            << sub.data.value(QLatin1String("notes")).toString().toStdString();
        const QJsonObject fields = sub.data.value(QLatin1String("custom_fields")).toObject();
        EXPECT_EQ(fields.value(QLatin1String("6002")).toString(), device_field[i]);
        EXPECT_NE(fields.value(QLatin1String("6003")).toString(), QStringLiteral("UNKNOWN")) << "software version";
        EXPECT_FALSE(sub.followers_removed.empty());

        // Exactly one file per board; the assertion also guards the reads of the first attachment
        // below.
        ASSERT_EQ(sub.attachments.size(), 1u);
        EXPECT_EQ(sub.attachments[0].first, QStringLiteral("packets_deviceID_%1_04-03-2026_05-06-07.json").arg(board->device_id()));
        const std::string text = sub.attachments[0].second.toStdString();
        // The ordered variant keeps the keys as they stand in the file. The plain one sorts them,
        // and since id, name, values is already alphabetical a wrong order in the file would pass
        // unnoticed.
        const auto dump = nlohmann::ordered_json::parse(text);
        ASSERT_TRUE(dump.is_array());
        EXPECT_EQ(dump.size(), rows_of(groups[i]).size());
        // Key order and four-space indentation as written.
        EXPECT_EQ(text.rfind("[\n    {\n        \"id\": ", 0), 0u) << text.substr(0, 80);
        for (const auto &record : dump) {
            const std::vector<std::string> keys{record.begin().key(), std::next(record.begin()).key(),
                                                std::next(record.begin(), 2).key()};
            ASSERT_EQ(keys, (std::vector<std::string>{"id", "name", "values"}));
            // The packet with the board's id must hold the id of this very board, which shows that
            // each dump was read from its own board and not from a neighbour.
            if (record["id"] == int(PacketID::DEVICE_ID))
                EXPECT_EQ(record["values"], board->device_id());
        }
        // The same file stays in the settings folder.
        EXPECT_TRUE(std::filesystem::exists(home.settings_folder() / sub.attachments[0].first.toStdString()));
    }
}

// Silence is not a failure: the identity fields and the dump are still produced, with a marker
// wherever an answer is missing.
TEST_F(ReportTest, ASilentBoardGivesUnknownsAndNulls)
{
    // On COM3 without simulation no board answers.
    ProductArm &arm = make(MORVIC2);
    auto r = report(&arm);
    // The last board of the arm is the one with id 13, as the file name below expects, and its
    // dump holds the packets of group HM708.
    Device *base = arm.device_list().back();
    const FieldInputs info = wait_value(r->get_default_device_info(base, base->device_id()));
    for (const auto &[name, value] : info)
        EXPECT_EQ(value.toString(), QStringLiteral("UNKNOWN")) << name.toStdString();

    // The path is returned even though no packet was answered; it would be empty only if the file
    // could not be written.
    const auto path = wait_value(r->get_configuration_file(base->device_id()));
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->endsWith(QStringLiteral("/packets_deviceID_13_04-03-2026_05-06-07.json"))) << path->toStdString();
    QFile file(*path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto dump = nlohmann::ordered_json::parse(file.readAll().toStdString());
    // A packet without an answer keeps its record, so the dump is as long as that of a board that
    // answers.
    EXPECT_EQ(dump.size(), rows_of(ParamGroup::HM708).size());
    int multi = 0;
    for (const auto &record : dump) {
        // A packet with several values keeps its value names, each with null; a packet with a
        // single value has null directly under "values".
        if (record["values"].is_object()) {
            ++multi;
            for (const auto &v : record["values"])
                EXPECT_TRUE(v.is_null()) << record.dump();
        } else {
            EXPECT_TRUE(record["values"].is_null()) << record.dump();
        }
    }
    // Makes sure at least one record went through the object branch; without it the checks on the
    // inner nulls could pass by never having run.
    EXPECT_GT(multi, 0);
}

// Follows a refused field through `create_task`: it is left out of the field map, named in the
// notes and repeated in a subtask that asks for the field to be fixed.
TEST_F(ReportTest, AProjectWithoutProductTypeGetsTheErrorBlockAndTheFixSubtask)
{
    // Replaces the project's whole field list with Device alone, so that Product Type has nothing
    // to match.
    tracker.custom_fields[FakeTracker::DIAGNOSTICS_PROJECT_GID] = {
        FakeTracker::field(QStringLiteral("6002"), QStringLiteral("Device"), QStringLiteral("text"))};
    // The product is null because `create_task` is called directly and does not read a board; the
    // product type is therefore given by the caller.
    auto r = report(nullptr, {{QString::fromLatin1(AsanaReport::PRODUCT_TYPE_FIELD), QStringLiteral("HM-2XXX - Morvic 2")}});
    const AsanaReport::Outcome out = wait_value(r->create_task());
    ASSERT_TRUE(out.sent) << out.error.toStdString();
    // A refused field does not count as a failed part: it is told in the notes and the subtask,
    // and `problems` stays empty.
    EXPECT_TRUE(out.complete());
    ASSERT_EQ(tracker.tasks.size(), 2u);
    const QString block = QStringLiteral(
        "The following custom fields were not filled correctly: \n"
        "\tCustom Field Name: Product Type. Custom Field Value: HM-2XXX - Morvic 2. Error: not a valid custom field in Asana.\n");
    // The block comes after the description, parted from it by an empty line; the subtask checked
    // below has the block alone as its notes.
    EXPECT_EQ(tracker.tasks[0].data.value(QLatin1String("notes")).toString(), QStringLiteral("Reporting details\n\n") + block);
    EXPECT_EQ(tracker.tasks[1].parent, tracker.tasks[0].gid);
    EXPECT_EQ(tracker.tasks[1].data.value(QLatin1String("name")).toString(), QString::fromLatin1(AsanaReport::FIX_SUBTASK_NAME));
    EXPECT_EQ(tracker.tasks[1].data.value(QLatin1String("notes")).toString(), block);
}

// Two parts fail on the way, the section and one upload. The report must still reach its last
// board and name both failures in the order they happened.
TEST_F(ReportTest, FailedPartsAreNamedWhileTheRestGoesOn)
{
    ProductArm &arm = simulated(MORVIC2);
    int attachments = 0;
    // Returning nothing leaves a request to the tracker's normal answer, so only the two chosen
    // calls fail.
    http.handle([&](const HttpResponder::Request &req) -> std::optional<HttpResponder::Response> {
        if (req.path().endsWith(QLatin1String("/addTask")))
            return HttpResponder::Response{500, R"({"errors":[{"message":"Server Error"}]})"};
        // The path is tested first, so the counter moves on uploads only. Boards are sent in
        // order, which makes the second upload the one of board B.
        if (req.path().endsWith(QLatin1String("/attachments")) && ++attachments == 2)
            return HttpResponder::Response{503, R"({"errors":[{"message":"Unavailable"}]})"};
        return std::nullopt;
    });
    LogCapture report_log(getLogger("hudpanels.modules.asana_report"));
    LogCapture token_log(getLogger("asana_manager"));
    auto r = report(&arm);
    const AsanaReport::Outcome out = wait_value(r->send_product_report_to_asana());
    ASSERT_TRUE(out.sent) << out.error.toStdString();
    // `sent` and `complete` part ways here: the task exists, but the outcome carries problems.
    EXPECT_FALSE(out.complete());
    EXPECT_FALSE(report_log.warnings().empty());
    // Failed calls are what gets logged, so this is where a token or password could slip into a
    // line; both loggers are searched for both.
    for (const LogCapture *log : {&report_log, &token_log})
        for (const auto &line : log->lines())
            for (const char *secret : {FakeTracker::TOKEN, FakeTracker::PASSWORD})
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
    EXPECT_EQ(out.problems, (QStringList{QStringLiteral("the task was not put in its section"), QStringLiteral("the attachment of B")}))
        << out.problems.join(u';').toStdString() << " after " << attachments << " attachments";
    EXPECT_EQ(tracker.subtasks_of(out.task_gid).size(), 3u) << "the boards after the failed one were reported";
    // Steps count as done whether or not their part succeeded, so the progress still ends at 100.
    EXPECT_EQ(r->progress(), 100.0);
}

// The health panel's per-error report: one task for one board of a simulated arm, named and
// described by the error, with the board's identity as its fields and its dump kept beside the
// settings, not attached.
TEST_F(ReportTest, ASingleDeviceReportIsOneTaskWithTheBoardsIdentity)
{
    ProductArm &arm = simulated(MORVIC2);
    Device *board = arm.device_list()[0];
    LogCapture report_log(getLogger("hudpanels.modules.asana_report"));
    LogCapture token_log(getLogger("asana_manager"));
    // The description holds quotes and a line end to show that it arrives in the notes unchanged
    // after being packed as JSON and read back.
    AsanaReport r(&arm, QStringLiteral("Over pressure"), QStringLiteral("The housing \"pressure\" is high.\n"),
                  QStringLiteral("diagnostics"), {}, board->device_id(), tracker.maker_settings());
    r.clock = [] { return FIXED; };
    // The single task is the only step, so progress goes straight to 100; the dump is not counted.
    EXPECT_EQ(r.total_tasks(), 1);

    const AsanaReport::Outcome out = wait_value(r.send_report_to_asana());
    ASSERT_TRUE(out.sent) << out.error.toStdString();
    EXPECT_TRUE(out.complete()) << out.problems.join(u';').toStdString();
    EXPECT_EQ(r.progress(), 100.0);

    ASSERT_EQ(tracker.tasks.size(), 1u) << "a single-device report has no subtasks";
    const FakeTracker::Task &task = tracker.tasks[0];
    EXPECT_EQ(task.gid, out.task_gid);
    EXPECT_EQ(task.data.value(QLatin1String("name")).toString(), QStringLiteral("Over pressure"));
    EXPECT_EQ(task.data.value(QLatin1String("notes")).toString(), QStringLiteral("The housing \"pressure\" is high.\n"));
    EXPECT_EQ(task.sections, std::vector<QString>{QString::fromLatin1(FakeTracker::DIAGNOSTICS_SECTION_GID)});
    EXPECT_EQ(task.followers_removed, std::vector<QString>{QString::fromLatin1(FakeTracker::USER_GID)});
    EXPECT_TRUE(task.attachments.empty());

    const QJsonObject fields = task.data.value(QLatin1String("custom_fields")).toObject();
    // Product Type belongs to product reports. Here the defaults are the board's own four fields,
    // with the ids 6002 to 6005.
    EXPECT_FALSE(fields.contains(QLatin1String("6001"))) << "no product type for one board";
    EXPECT_EQ(fields.value(QLatin1String("6002")).toString(), QStringLiteral("A"));
    // What the simulated board answers; it has no serial number to give.
    EXPECT_EQ(fields.value(QLatin1String("6003")).toString(), QStringLiteral("9.9.9"));
    EXPECT_EQ(fields.value(QLatin1String("6004")).toString(), QStringLiteral("0.1.10"));
    EXPECT_EQ(fields.value(QLatin1String("6005")).toString(), QString::fromLatin1(AsanaReport::UNKNOWN));

    // The board's dump stays in the settings folder, with the packets of its class.
    const auto dump_path = home.settings_folder() /
                           QStringLiteral("packets_deviceID_%1_04-03-2026_05-06-07.json").arg(board->device_id()).toStdString();
    QFile dump(QString::fromStdString(dump_path.string()));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << dump_path;
    EXPECT_EQ(nlohmann::ordered_json::parse(dump.readAll().toStdString()).size(), rows_of(ParamGroup::HM703).size());

    // The login went only to the token file and the token only to the tracker; neither was logged.
    const QByteArray bearer = QByteArray("Bearer ") + FakeTracker::TOKEN;
    // The equality works both ways: a tracker call without the token fails, and so does a call to
    // any other path that carries it.
    for (const HttpResponder::Request &req : http.requests()) {
        const bool tracker_call = req.path().startsWith(QLatin1String(FakeTracker::API));
        EXPECT_EQ(req.header("Authorization") == bearer, tracker_call) << req.target.toStdString();
    }
    for (const LogCapture *log : {&report_log, &token_log})
        for (const auto &line : log->lines())
            for (const char *secret : {FakeTracker::TOKEN, FakeTracker::PASSWORD})
                EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
}

// The three ways a single-device report can lack its board. Each must end with its own reason and
// before the first request.
TEST_F(ReportTest, ASingleDeviceReportThatCannotNameItsBoardSendsNothing)
{
    // The arm is not simulated, which does not matter here as no board is read in these cases.
    ProductArm &arm = make(MORVIC2);
    struct Case {
        const char *what;
        ProductArm *product;
        std::optional<int> device_id;
        const char *error;
    } cases[] = {
        {"no board named", &arm, std::nullopt, "no device was named"},
        {"a board the product does not have", &arm, 99, "has no device 99"},
        {"no product", nullptr, 13, "the product was removed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AsanaReport r(c.product, QStringLiteral("n"), QStringLiteral("d"), QStringLiteral("diagnostics"), {}, c.device_id,
                      tracker.maker_settings());
        const AsanaReport::Outcome out = wait_value(r.send_report_to_asana());
        EXPECT_FALSE(out.sent);
        EXPECT_NE(out.error.indexOf(QLatin1String(c.error)), -1) << out.error.toStdString();
    }
    // Checked once after the loop, so it covers all three cases: not even the token was fetched.
    EXPECT_TRUE(http.requests().empty()) << "nothing is asked of the servers for a report that cannot be made";
    EXPECT_FALSE(std::filesystem::exists(home.settings_folder() / "packets_deviceID_99_04-03-2026_05-06-07.json"));
}

// Two ways to end as failed: the tracker refuses the task at the start, or the product disappears
// after the task was made.
TEST_F(ReportTest, AFailedTaskOrARemovedProductEndsTheReportAsFailed)
{
    // The answer has an empty body, so the failure must be recognised by its status, with no error
    // message to read from it.
    http.answer("POST", QString::fromLatin1(FakeTracker::API) + QStringLiteral("/tasks"), {500, ""});
    {
        ProductArm &arm = make(MORVIC2);
        auto r = report(&arm);
        const AsanaReport::Outcome out = wait_value(r->send_product_report_to_asana());
        EXPECT_FALSE(out.sent);
        EXPECT_NE(out.error.indexOf(QStringLiteral("the task was not created")), -1) << out.error.toStdString();
    }

    // A second server and tracker, because the first one keeps answering 500 to new tasks and the
    // report would not get as far as its boards.
    HttpResponder http2;
    FakeTracker tracker2(http2);
    ProductArm &arm = simulated(MORVIC2);
    auto r = std::make_unique<AsanaReport>(&arm, QStringLiteral("n"), QStringLiteral("d"), QStringLiteral("diagnostics"),
                                           FieldInputs{}, std::nullopt, tracker2.maker_settings());
    // The product goes away once its task is made, while the first board is being read.
    http2.handle([&](const HttpResponder::Request &req) -> std::optional<HttpResponder::Response> {
        // Placing the task in its section comes after its creation, so this request marks the
        // moment when the task exists. The removal waits for the next turn of the event loop, so
        // the product is not destroyed inside the handler.
        if (req.path().endsWith(QLatin1String("/addTask")))
            QTimer::singleShot(0, [&] {
                // The slot is emptied but stays in the vector, because erasing it would upset the
                // loop that is walking over it; the null entries are erased at the end of the
                // test.
                for (auto &p : products)
                    if (p.get() == &arm) {
                        p->remove_self();
                        p.reset();
                    }
            });
        return std::nullopt;
    });
    const AsanaReport::Outcome out = wait_value(r->send_product_report_to_asana());
    // The tracker already has the task, yet `sent` is false: a product removed halfway makes the
    // whole report failed, not one with problems.
    EXPECT_FALSE(out.sent);
    EXPECT_NE(out.error.indexOf(QStringLiteral("removed")), -1) << out.error.toStdString();
    std::erase(products, nullptr);
}

} // namespace
