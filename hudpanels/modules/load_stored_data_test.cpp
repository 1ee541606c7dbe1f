/*
 * Tests the packet ordering and the CSV text as plain functions, then the whole panel against a
 * simulated board on a UDP bus. The fixture's frame handler plays the joint: it records each load
 * request and answers with numbered packets, which a test can hold back, leave out or add to
 * through the fixture's fields. Each reading's value encodes its packet and position, so the
 * expected order can be read off the numbers. The static time-out and save chooser are replaced in
 * SetUp and must be restored in TearDown, as they outlive the fixture.
 */
#include "hudpanels/modules/load_stored_data.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "station_test_app.h"
#include "hudpanels/modules/about_panel.h"
#include "temp_home.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace load_stored_data;

namespace {

const int DATALOG = int(PacketID::DATALOG);
const int DATALOG_FREQ = int(PacketID::DATALOG_FREQ);
const int SOFTWARE_VERSION = int(PacketID::SOFTWARE_VERSION);

// Readings 1000 * packet + position, so where each one lands shows.
Packet packet_of(int number, int readings)
{
    // The packet number comes first, as on the wire: packet_of(2, 6) is 2, 2001, 2002 and so on up
    // to 2006.
    Packet p{double(number)};
    for (int i = 1; i <= readings; ++i)
        p.push_back(1000.0 * number + i);
    return p;
}

// Packs each value as a float. The whole numbers used here are small enough for a float to hold
// exactly, so the tests can compare them for equality.
QByteArray floats(const Packet &p)
{
    QByteArray out;
    for (double v : p)
        out += float_payload({float(v)});
    return out;
}

} // namespace

TEST(StoredDataLog, PacketsAreStoredNewestPacketFirstEachReversed)
{
    // The shape of a 30-reading load: two full packets and a last one of six.
    std::map<int, Packet> packets{{0, packet_of(0, 12)}, {1, packet_of(1, 12)}, {2, packet_of(2, 6)}};
    std::vector<double> expected;
    // Builds the expected order independently: 2006 down to 2001, then 1012 to 1001, then 12 to 1.
    for (int n : {2, 1, 0})
        for (int i = n == 2 ? 6 : 12; i >= 1; --i)
            expected.push_back(1000.0 * n + i);
    EXPECT_EQ(store_packets(packets), expected);
    // A missing packet leaves a gap in the order, nothing else.
    packets.erase(1);
    // The 12 readings of packet 0 and the 6 of packet 2 remain.
    EXPECT_EQ(store_packets(packets).size(), 18u);
}

TEST(StoredDataLog, CsvRowsRunToTheLongestParameterWithOneFieldPerHeaderName)
{
    // Covers the four combinations of loaded or not, with readings or without; only parameters 0
    // and 2 meet both conditions.
    std::array<std::vector<double>, PARAMETER_COUNT> readings{};
    std::array<bool, PARAMETER_COUNT> loaded{};
    readings[0] = {20.5, 21};
    readings[2] = {40, 41, 42};
    readings[5] = {1}; // not loaded: not listed
    loaded[0] = loaded[2] = true;
    loaded[1] = true; // loaded with nothing: not listed
    const QStringList lines = csv_text(readings, loaded).split(u'\n');
    ASSERT_EQ(lines.size(), 5); // header, three rows, the final line end
    EXPECT_EQ(lines[0], QStringLiteral("DatalogParameters.TEMPERATURE, DatalogParameters.HUMIDITY"));
    EXPECT_EQ(lines[1], QStringLiteral("20.5, 40"));
    // TEMPERATURE has no third reading, so its field is empty, but the separator still holds its
    // place.
    EXPECT_EQ(lines[3], QStringLiteral(", 42"));
    for (int r = 1; r <= 3; ++r)
        EXPECT_EQ(lines[r].split(QStringLiteral(", ")).size(), 2) << lines[r].toStdString();
    EXPECT_EQ(lines[4], QString());
}

namespace {

// Bases are constructed in the order listed, so StationAppFirst is ready before ArmLinkTest is
// built.
class LoadDataTest : public StationAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        hudpanels_modules::register_panels();
        // Shortened so that tests which run into the time-out stay quick.
        LoadDataPanel::load_timeout = std::chrono::milliseconds(300);
        // Reads export_path when it is called, so a test can set the path after SetUp. While
        // unset, it acts like a cancelled dialog.
        LoadDataPanel::save_chooser() = [this](QObject *) -> QCoro::Task<std::optional<QString>> { co_return export_path; };
        bus.keeps_writes = true;
        link = udp_handle(bus);
        arm = &make("ProductMorvic7");
        arm->set_connection(link);
        joint = arm->joints_list().front();
        j = joint->device_id();
        // One byte of 6, which the panel multiplies by ten and shows as 60 minutes.
        bus.memory[{j, DATALOG_FREQ}] = QByteArray(1, char(6));
        // Version 1, 1, 15, the first one the panel accepts.
        bus.memory[{j, SOFTWARE_VERSION}] = QByteArray("\x01\x01\x0f", 3);
        bus.on_frame = [this](const zvl_protocol::ParsedPacket &p) {
            // Only a DATALOG frame with a two-byte payload, parameter and count, is taken as a
            // load request.
            if (p.packet_id != DATALOG || p.payload.size() != 2)
                return;
            // Recorded before the hold check, so a test can see that a request arrived even when
            // it goes unanswered.
            asked.push_back({quint8(p.payload[0]), quint8(p.payload[1])});
            if (hold_answers)
                return;
            const int n = quint8(p.payload[1]);
            // The same rounding up as in the panel: 30 readings make 3 packets.
            const int count = (n + 11) / 12;
            // Out of order, as a board under load may send them.
            for (int k = count - 1; k >= 0; --k) {
                if (skip.count(k))
                    continue;
                // The last packet carries only the rest: for 30 readings, packet 2 has 30 - 24 =
                // 6.
                bus.send(p.device_id, DATALOG, floats(packet_of(k, std::min(12, n - 12 * k))));
            }
            for (const Packet &bad : extra)
                bus.send(p.device_id, DATALOG, floats(bad));
        };
        // Created after the arm, because the constructor already gathers the product choices.
        panel = std::make_unique<LoadDataPanel>();
        panel->set_shown(true);
        panel->choose_product(arm->product_name());
    }
    void TearDown() override
    {
        // The panel goes first, while the bus and the connection it uses still exist.
        panel.reset();
        LoadDataPanel::load_timeout = std::chrono::milliseconds(4000);
        // The chooser set in SetUp captures this fixture and would point at a destroyed object if
        // it stayed in the static.
        LoadDataPanel::save_chooser() = LoadDataPanel::default_save_chooser();
        ArmLinkTest::TearDown();
    }
    bool wait_status(const QString &text)
    {
        return run_until([&] { return panel->status() == text; }, std::chrono::seconds(10));
    }
    // Goes through the same calls as the screen, so the count passes through set_readings_text and
    // its limit.
    void load(const char *parameter, int readings)
    {
        panel->choose_parameter(QString::fromLatin1(parameter));
        panel->set_readings_text(QString::number(readings));
        panel->load_params();
    }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductArm *arm = nullptr;
    Device *joint = nullptr;
    int j = 0;
    std::unique_ptr<LoadDataPanel> panel;
    // Parameter and reading count of each request the board has received, oldest first.
    std::vector<std::pair<int, int>> asked;
    // Packet numbers the board leaves out of its answers, to force a time-out.
    std::set<int> skip;
    // Packets sent after the regular ones, as they stand, so they can have a wrong number or
    // length.
    std::vector<Packet> extra;
    // While true, requests are recorded but get no answer.
    bool hold_answers = false;
    std::optional<QString> export_path;
};

} // namespace

// One story in order: two loads build up readings for two parameters, and the export and the
// picture then use both. The later steps depend on the earlier ones.
TEST_F(LoadDataTest, AJointsLogIsLoadedPlottedAndExportedFromABoardOnTheBus)
{
    EXPECT_TRUE(panel->product_choices().contains(arm->product_name()));
    panel->choose_joint(j);
    ASSERT_TRUE(run_until([&] { return !panel->frequency_message().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(panel->frequency_message(),
              QStringLiteral("Data being saved every 60 minutes for joint %1.").arg(joint->name));
    EXPECT_TRUE(panel->firmware_message().isEmpty());

    // Packets from outside the load, or of the wrong length, are dropped and change nothing.
    extra = {packet_of(7, 12), packet_of(1, 3)};
    load("TEMPERATURE", 30);
    ASSERT_TRUE(wait_status(QStringLiteral("All data loaded.")));
    ASSERT_FALSE(asked.empty());
    // Parameter 0 is TEMPERATURE, and 30 is the count asked for.
    EXPECT_EQ(asked.back(), (std::pair<int, int>{0, 30}));
    EXPECT_EQ(panel->packets_expected(), 3);
    ASSERT_EQ(panel->readings(0).size(), 30u);
    // The highest packet leads, and reversed, so 2006 comes first and packet 0's first reading, 1,
    // comes last.
    EXPECT_EQ(panel->readings(0).front(), 2006.0);
    EXPECT_EQ(panel->readings(0).back(), 1.0);
    EXPECT_EQ(panel->points(0).size(), 30);
    EXPECT_EQ(panel->x_max(), 30.0);

    // A packet that never comes: the time-out keeps what arrived.
    extra.clear();
    // Of the two packets that 24 readings need, only packet 0 is sent, so the load can end only by
    // the time-out.
    skip = {1};
    load("HUMIDITY", 24);
    ASSERT_TRUE(wait_status(QStringLiteral("Failed to load all data.")));
    EXPECT_EQ(panel->readings(2), (std::vector<double>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));

    const QString path = QString::fromStdString((home.home() / "stored.csv").string());
    export_path = path;
    // Connected before the export starts, so that the signal cannot be missed.
    QSignalSpy exported(panel.get(), &LoadDataPanel::export_done);
    panel->export_data();
    ASSERT_TRUE(run_until([&] { return !exported.isEmpty(); }));
    EXPECT_TRUE(exported.first().first().toBool()) << panel->export_message().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    ASSERT_EQ(lines.takeLast(), QString());
    // A header and 30 rows, set by TEMPERATURE; HUMIDITY has only 12 readings.
    ASSERT_EQ(lines.size(), 31) << "the rows run to the longest parameter";
    EXPECT_EQ(lines[0], QStringLiteral("DatalogParameters.TEMPERATURE, DatalogParameters.HUMIDITY"));
    // The last row holds the final temperature, 1, and an empty humidity field.
    EXPECT_EQ(lines[30], QStringLiteral("1, "));

    // The picture of the plotted load.
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    zvstyle_v3::qmltest::WarningRecorder warnings;
    // The layout path is relative, so the test has to run from the directory that contains it.
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(LoadDataPanel::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is passed as an initial property, so bindings find it from their first
    // evaluation. The object is declared after the window and the engine and is therefore
    // destroyed before them.
    std::unique_ptr<QObject> made(component.createWithInitialProperties({{"controller", QVariant::fromValue(panel.get())}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    // Lets the event loop run so that the scene is drawn before the window is grabbed.
    run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(window.grabWindow().save(test_artifact(QStringLiteral("load_stored_data_plotted.png"))));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST_F(LoadDataTest, ANewLoadEndsThePreviousTimeOutAndCallback)
{
    panel->choose_joint(j);
    hold_answers = true;
    load("PRESSURE", 12);
    // The first request must have reached the board before answers are allowed again; otherwise it
    // could be answered too.
    ASSERT_TRUE(run_until([&] { return !asked.empty(); }, std::chrono::seconds(10)));
    // Half the time-out later a second load starts and is answered at once.
    run_for(LoadDataPanel::load_timeout / 2);
    hold_answers = false;
    load("PRESSURE", 12);
    ASSERT_TRUE(wait_status(QStringLiteral("All data loaded.")));
    // Past the first load's time-out: it must not end the second.
    run_for(LoadDataPanel::load_timeout);
    // Had the first timer stayed active, it would have fired by now.
    EXPECT_EQ(panel->status(), QStringLiteral("All data loaded."));
    EXPECT_EQ(panel->readings(1).size(), 12u);
}

// Runs the firmware check at its boundary, then the input limits, then a panel without a product.
TEST_F(LoadDataTest, FirmwareFrequencyAndInputsAreToldPlainly)
{
    // The versions are 1, 1, 14, just too old; 1, 1, 15, the first accepted; and 1, 2, 0, newer
    // although its last number is smaller. The last case is a board that does not answer.
    const struct {
        const char *version; // empty: the board does not answer
        const char *message;
    } cases[] = {{"\x01\x01\x0e", "Joint firmware not compatible with this feature."},
                 {"\x01\x01\x0f", ""},
                 {"\x01\x02\x00", ""},
                 {"", "Could not read joint firmware. Try again."}};
    // Each case takes its own joint, because a device keeps a version once read and the panel
    // would not ask it again.
    const auto joints = arm->joints_list();
    ASSERT_GE(joints.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int id = joints[i]->device_id();
        SCOPED_TRACE(id);
        bus.memory.erase({id, SOFTWARE_VERSION});
        bus.silent.erase({id, SOFTWARE_VERSION});
        // Looks at the first character only, which is zero just for the empty string. The explicit
        // length of 3 keeps the trailing zero byte of 1, 2, 0.
        if (*cases[i].version)
            bus.memory[{id, SOFTWARE_VERSION}] = QByteArray(cases[i].version, 3);
        else
            bus.silent.insert({id, SOFTWARE_VERSION});
        // The frequency goes unanswered for every joint, so its failure message also shows when
        // that request has ended.
        bus.silent.insert({id, DATALOG_FREQ});
        panel->choose_joint(id);
        ASSERT_TRUE(run_until([&] { return !panel->frequency_message().isEmpty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(panel->frequency_message().toStdString(),
                  (QStringLiteral("Could not read logging frequency from joint ") + joints[i]->name).toStdString());
        EXPECT_TRUE(run_until([&] { return panel->firmware_message() == QString::fromLatin1(cases[i].message); },
                              std::chrono::seconds(10)))
            << panel->firmware_message().toStdString();
    }

    // No joint of the arm has this id, so the lookup gives null and the panel says so.
    panel->choose_joint(250);
    EXPECT_EQ(panel->status(), QStringLiteral("Joint not available for this arm"));
    panel->set_readings_text(QStringLiteral("500"));
    EXPECT_EQ(panel->readings_text(), QStringLiteral("120"));
    EXPECT_EQ(panel->status(), QStringLiteral("Max. number of readings that can be loaded at one time is 120."));
    panel->set_readings_text(QStringLiteral("abc"));
    // The 120 left by the capped 500 survives the text that is not a number.
    EXPECT_EQ(panel->readings_text(), QStringLiteral("120"));

    // With a valid joint and parameter, the reading count is the only thing left for load_params
    // to refuse.
    panel->choose_joint(j);
    panel->choose_parameter(QStringLiteral("TEMPERATURE"));
    for (const char *bad : {"0", "-4"}) {
        panel->set_readings_text(QString::fromLatin1(bad));
        asked.clear();
        panel->load_params();
        EXPECT_FALSE(panel->loading()) << bad;
        EXPECT_TRUE(panel->status().contains(QStringLiteral("1 to 120"))) << bad;
    }
    // A second panel that was never given a product or a load, so both calls stop at their first
    // check.
    LoadDataPanel fresh;
    fresh.export_data();
    EXPECT_EQ(fresh.export_message(), QStringLiteral("No data to export."));
    fresh.load_params();
    EXPECT_EQ(fresh.status(), QStringLiteral("Product not selected."));
}
