// The production tests on a simulated arm through the real connection server child: a five-joint
// arm whose joint A and base are climate boards has its factory climate captured and saved; a
// pressure test run driven by the real Sequencer gives two well-formed CSV files; the force arrow
// follows a simulated force-torque sensor and its tare.
#include "hudpanels/factory_modules/climate_panel.h"
#include "hudpanels/factory_modules/ft_sensor_panel.h"
#include "hudpanels/factory_modules/pressure_test_panel.h"
#include "hudpanels/factory_modules/sequencer.h"

#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "factory_test_boards.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "sequencer/sequencer.h"
#include "setup_module_fixture.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const int SAVE = int(PacketID::SAVE);
const int FACTORY_CLIMATE = int(PacketID::FACTORY_CLIMATE);
const quint8 STANDBY = quint8(to_int(Mode::STANDBY));

class Production : public SetupModuleBusTest {
protected:
    void SetUp() override
    {
        // A fatal failure in the base SetUp only leaves that function, so this one must look for
        // it before it touches the bus.
        SetupModuleBusTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The timing is static and so shared by every ClimateManager; TearDown puts the default
        // values back so that later tests do not run with these.
        ClimateManager::timing = {1, 1, 20, 60, 20};
        joint_a = &bus.host<ClimateTestBoard>(1);
        base = &bus.host<ClimateTestBoard>(13);
        for (int id : {1, 13})
            bus.memory[{id, SAVE}] = UdpDevice::int_payload(0);
    }
    void TearDown() override
    {
        ClimateManager::timing = {};
        SetupModuleBusTest::TearDown();
    }

    ClimateTestBoard *joint_a = nullptr;
    ClimateTestBoard *base = nullptr;
};

TEST_F(Production, TheClimateOfASimulatedArmIsCapturedAndSaved)
{
    ProductArm &arm = arm_on_bus("ProductMorvic5");
    ClimatePanel panel;
    ClimateManager &m = panel.manager();
    // Only boards 1 and 13 are hosted with a climate, so every other row's device is taken out
    // before connecting. The later save and refresh then deal with these two alone.
    for (const auto &[id, name] : ClimatePanel::row_ids())
        if (id != 1 && id != 13)
            m.remove_device(id);
    m.connect(link);
    EXPECT_EQ(m.arm(), &arm);

    // The fault is on the base alone, so the same call has to succeed for board 1 and fail for
    // board 13.
    base->faulty = true;
    EXPECT_TRUE(QCoro::waitFor(m.capture_factory_climate_and_read2(1)));
    EXPECT_FALSE(QCoro::waitFor(m.capture_factory_climate_and_read2(13))) << "a board whose factory climate never changes";
    EXPECT_EQ(joint_a->captures, 1);
    EXPECT_FLOAT_EQ(float(m.devices().at(1).factory_pressure), joint_a->present[1]);
    // Checks the last mode sent, which must be STANDBY after the failed capture as well as after
    // the good one.
    for (int id : {1, 13})
        EXPECT_EQ(bus.modes_sent(id).back(), STANDBY) << "board " << id << " is left in STANDBY";

    // Both boards get exactly one save, board 13 included although its capture failed.
    QCoro::waitFor(m.factory_save_all());
    EXPECT_EQ(bus.saves[1], 1);
    EXPECT_EQ(bus.saves[13], 1);
    EXPECT_EQ(m.save_string(), "Save");

    // A refresh reads what the boards hold.
    m.refresh_pass();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.row(13)->pressure() == QStringLiteral("0.620"); }, 10000));
}

// Splits a file into rows and cells without any handling of quotes. The closing newline leaves an
// empty last piece that is skipped, so "a,b\nc,d\n" gives two rows, while empty cells inside a row
// are kept and counted. A file that does not open gives no rows, which the callers' size checks
// catch.
QList<QStringList> csv(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.endsWith('\n'));
    QList<QStringList> rows;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(u',');
    return rows;
}

TEST_F(Production, APressureTestRunGivesTwoWellFormedCsvFiles)
{
    ProductArm &arm = arm_on_bus("ProductMorvic5");
    arm.name = QStringLiteral("Sealed");
    QTemporaryDir out;
    SequencerPanel sequencer_panel(QDir::currentPath());
    sequencer::Sequencer &sequencer = sequencer_panel.sequencer();
    const QString workbook = QDir(out.path()).filePath(QStringLiteral("Pressure_Test.xlsx"));
    // The run works on a copy in the temporary folder, so the template in the build tree is left
    // alone.
    ASSERT_TRUE(QFile::copy(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QString::fromLatin1(sequencer::Sequencer::TEMPLATE)),
                            workbook));
    const QString folder = QDir(out.path()).filePath(QStringLiteral("logs"));
    ASSERT_TRUE(QDir().mkpath(folder));

    // The panel fetches the sequencer through this callback, which holds a reference; being
    // declared after sequencer_panel, the panel is destroyed first.
    PressureTestPanel panel([&] { return &sequencer; });
    panel.set_shown(true);
    panel.set_output_folder(folder);
    ASSERT_TRUE(sequencer.file_path_handler(workbook));
    sequencer.set_product(&arm);
    sequencer.set_run_time(0.5);
    // Workbook, product and run time are in place before the run starts, because logging is
    // expected to be on as soon as this call returns.
    sequencer.set_running(true);
    ASSERT_TRUE(panel.logging()) << panel.logging_status().toStdString();
    // Readings of the boards come in while the sequence runs.
    run_for(1500ms);
    sequencer.set_running(false);
    panel.stop_logging();

    // Comes to 39 cells, and the header row must have as many as the data rows.
    const int columns = 1 + 5 + 15 + 3 * 6;
    QStringList files = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    const QList<QStringList> graph = csv(panel.log_file().graph_path());
    const QList<QStringList> raw = csv(panel.log_file().raw_path());
    EXPECT_TRUE(QFileInfo(panel.log_file().graph_path()).fileName().startsWith(arm.product_code() + QStringLiteral("-_raw_data_graph_")));
    ASSERT_GT(graph.size(), 2);
    ASSERT_GT(raw.size(), 2);
    for (const QStringList &row : graph)
        ASSERT_EQ(row.size(), columns) << row.join(u',').toStdString();
    // The first cell of a row is left out of the count. The check on each row is needed beside the
    // total: one empty row and one with two values would still add up correctly.
    int values = 0;
    for (const QStringList &row : graph.mid(1)) {
        int filled = 0;
        for (const QString &cell : row.mid(1))
            filled += cell.isEmpty() ? 0 : 1;
        EXPECT_EQ(filled, 1) << "one value per row";
        values += filled;
    }
    EXPECT_EQ(values, graph.size() - 1);
    for (const QStringList &row : raw.mid(1))
        EXPECT_GE(row.size(), 4);
}

TEST_F(Production, TheSerialNumberOfEitherLineIsReadFromItsBaseBoard)
{
    struct Case {
        const char *arm_class;
        float serial;
        const char *shown;
    };
    for (const Case c : {Case{"ProductVelto5", 123456.0f, "123456"}, Case{"ProductMorvic3", 2024.5f, "2024.5"}}) {
        SCOPED_TRACE(c.arm_class);
        ProductArm &arm = arm_on_bus(c.arm_class);
        arm.name = QString::fromLatin1(c.arm_class);
        // The comparison goes through std::string because two char pointers would be compared by
        // address. Each cast is to a reference, so an arm of the wrong kind throws instead of
        // giving null.
        const int base_id = c.arm_class == std::string("ProductVelto5")
                                ? dynamic_cast<ProductVeltoArm &>(arm).hv_base().device_id()
                                : dynamic_cast<ProductMorvicArm &>(arm).hm_base_708().device_id();
        // Takes away any board object at this id before its serial number is put in the bus
        // memory.
        bus.boards.erase(base_id);
        bus.memory[{base_id, int(PacketID::SERIAL_NUMBER)}] =
            encoded(int(PacketID::SERIAL_NUMBER), PacketValue::floats({c.serial}));
        PressureTestPanel panel([] { return nullptr; });
        panel.select_product_from_string(arm.name.get().value_or(QString()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel.serial_number().isEmpty(); }, 10000));
        EXPECT_EQ(panel.serial_number(), c.shown);
        // Removed before the next case builds its own arm.
        arm.remove_self();
    }
}

TEST_F(Production, TheForceArrowFollowsASimulatedSensorAndItsTare)
{
    // Id 13 is the manager's default device, so the panel needs no id set; the climate board that
    // SetUp put there has to make way.
    bus.boards.erase(13);
    ForceTorqueTestBoard &sensor = bus.host<ForceTorqueTestBoard>(13);
    FTSensorPanel panel(nullptr);
    FTSensorManager &m = panel.manager();
    m.set_connection(link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.has_reading(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.force()[2] == -30.0; }, 10000)) << m.force()[2];
    // The horizontal part of the force is 5, from 3 and 4, so the pitch is about +80.5 degrees: a
    // positive pitch points the arrow down.
    EXPECT_NEAR(panel.visualiser().arrow().pitch_deg(), -std::atan2(-30.0, 5.0) * 180 / M_PI, 1e-6);
    // The magnitude is about 30.4 N, which gives a length of about 0.061.
    EXPECT_NEAR(panel.visualiser().arrow().length(), 0.1 * std::sqrt(9 + 16 + 900.0) / 50, 1e-6);

    sensor.raw = {0.0f, 0.0f, -60.0f, 0.0f, 0.0f, 0.0f};
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.force()[2] == -60.0; }, 10000)) << m.force()[2];
    EXPECT_NEAR(panel.visualiser().arrow().length(), 0.1, 1e-9) << "full length at 50 N and more";
    ASSERT_TRUE(panel.tare());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sensor.tares.empty(); }, 10000));
    EXPECT_EQ(sensor.tares.front(), (std::vector<double>{0, 0, -60, 0, 0, 0}));
    // The tare itself does not change the manager's force; the zero arrives with a later poll,
    // once the sensor subtracts what it was sent.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.force()[2] == 0.0; }, 10000)) << m.force()[2];
    EXPECT_NEAR(panel.visualiser().arrow().length(), 0.0, 1e-9);
}

} // namespace
