// The pressure test: the two CSV files of a five-joint arm with two climate boards (27 columns),
// rows only for listed boards, hostile product codes and serial numbers that still give files
// inside the folder, a run that needs an output folder, a new pair of files per run, the arm
// removed in the middle of a log (complete, closed files), a write error said as "Error: ", and
// the climate rows of the arm's climate boards.
#include "hudpanels/factory_modules/pressure_test_panel.h"
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/factory_modules/sequencer.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/main_screen_services.h"
#include "hudpanels/panel_registry.h"

#include "HC_Core/enums/packets.h"
#include "arm_product_fixture.h"
#include "module_picture.h"
#include "products/base_products.h"
#include "products/product_morvic.h"
#include "sequencer/sequencer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;

namespace {

// Boards are addressed by packet number as a plain int, both in the log's calls and in the link's
// deliveries, so the enum values are converted once here.
const int POSITION = int(PacketID::POSITION);
const int VELOCITY = int(PacketID::VELOCITY);
const int PRESSURE = int(PacketID::INTERNAL_PRESSURE);

// Splits on bare newlines and commas with no notion of quoting, so it suits only files whose
// fields contain neither. Empty pieces are dropped, which is why the one after the final newline
// adds no row. The checks here do not stop the test: an unreadable file gives an empty list, so a
// caller has to assert the row count before it indexes.
QList<QStringList> csv(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray all = file.readAll();
    EXPECT_TRUE(all.endsWith('\n')) << "the last row is complete";
    QList<QStringList> rows;
    for (const QByteArray &line : all.split('\n'))
        if (!line.isEmpty())
            rows << QString::fromUtf8(line).split(u',');
    return rows;
}

// Walks the whole tree, hidden files included, so a file whose name begins with a dot is counted
// too. Paths come back relative to root and sorted.
QStringList files_below(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

TEST(PressureLogFiles, FiveJointsAndTwoClimateBoardsGiveTwentySevenColumnsAndOnlyListedBoardsWrite)
{
    QTemporaryDir dir;
    // Five joints and two climate boards make 1 time + 5 demands + 5 x 3 joint readings + 2 x 3
    // climate readings = 27 columns. They are grouped by quantity, then by board: demands at 1 to
    // 5, POSITION at 6 to 10, VELOCITY from 11, and the climate readings at 21 to 26.
    const PressureLog::Columns columns = PressureLog::make_columns(
        {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, "E"}}, {{13, "Base"}, {14, "Wrist"}});
    PressureLog log;
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    ASSERT_EQ(log.open(dir.path(), "HM-5XXX", "1234", columns, start), std::nullopt);
    EXPECT_EQ(QFileInfo(log.graph_path()).fileName(), "HM-5XXX-1234_raw_data_graph_2026-01-02_03-04-05.csv");
    EXPECT_EQ(QFileInfo(log.raw_path()).fileName(), "HM-5XXX-1234_raw_data_2026-01-02_03-04-05.csv");
    EXPECT_EQ(log.graph_columns(), 27);

    // Board 2 is the second joint, so this demand lands in column 2. Demands go to the graph file
    // alone; the raw file holds readings.
    log.control(2, POSITION, 0.25, 0.5);
    log.control(13, POSITION, 9.0, 0.5); // the base board takes no demand column
    log.reading(1, VELOCITY, {0.1}, 0.6);
    // Two values on purpose: the graph keeps just the first, 0.75, while the raw row carries both.
    log.reading(14, PRESSURE, {0.75, 1.0}, 0.7);
    log.reading(9, PRESSURE, {0.5}, 0.8); // no such board
    log.reading(1, int(PacketID::MODE), {3}, 0.9); // no such column
    // Closing comes before reading the files back, so that rows still buffered are on disk. The
    // paths stay available afterwards.
    log.close();

    // The header plus the rows at 0.5, 0.6 and 0.7 s. The demand to board 13, the reading of board
    // 9 and the MODE reading must leave no row, not even an empty one.
    const QList<QStringList> graph = csv(log.graph_path());
    ASSERT_EQ(graph.size(), 4);
    EXPECT_EQ(graph[0].mid(0, 3), (QStringList{"Time (s)", "POSITION DEMAND: A", "POSITION DEMAND: B"}));
    EXPECT_EQ(graph[0][6], "POSITION: A");
    EXPECT_EQ(graph[0][26], "INTERNAL_HUMIDITY: Wrist");
    for (const QStringList &row : graph)
        EXPECT_EQ(row.size(), 27) << row.join(u',').toStdString();
    EXPECT_EQ(graph[1][0], "0.5000");
    EXPECT_EQ(graph[1][2], "0.25");
    EXPECT_EQ(graph[2][11], "0.1") << "VELOCITY: A";
    EXPECT_EQ(graph[3][24], "0.75") << "INTERNAL_PRESSURE: Wrist";
    const QList<QStringList> raw = csv(log.raw_path());
    ASSERT_EQ(raw.size(), 3);
    EXPECT_EQ(raw[0], (QStringList{"Time (s)", "Device ID", "Packet ID", "Data 0", "Data 1", "Data 2", "Data 3",
                                   "Data 4", "Data 5"}));
    // Raw rows are as long as their data: two values give five fields under a header of nine.
    // Times have four decimals, and a whole value such as 1.0 is written as 1.
    EXPECT_EQ(raw[2], (QStringList{"0.7000", "14", QString::number(PRESSURE), "0.75", "1"}));
}

TEST(PressureLogFiles, HostileCodesAndSerialNumbersGiveFilesInsideTheFolder)
{
    QTemporaryDir root;
    const QString folder = QDir(root.path()).filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // One start time for all the cases, so codes that are cleaned to the same name would collide
    // unless the log picks a free one.
    const QDateTime start(QDate(2026, 1, 2), QTime(3, 4, 5));
    // Covers parent steps, both kinds of slash, empty text, bare dots, a control character and a
    // colon. The literal "e\x01" "f" is in two pieces because a hex escape takes in every hex
    // digit after it: joined, it would be the single character 0x1f.
    const std::pair<const char *, const char *> cases[] = {
        {"../x", "1"}, {"a/b", "../../y"}, {"", ""}, {"..", ".."}, {"c\\d", "e\x01" "f"}, {"/abs", "x:y"},
    };
    for (const auto &[code, serial] : cases) {
        SCOPED_TRACE(code);
        PressureLog log;
        ASSERT_EQ(log.open(folder, QString::fromLatin1(code), QString::fromLatin1(serial), {}, start), std::nullopt);
        log.close();
        for (const QString &path : {log.graph_path(), log.raw_path()})
            EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(folder).absolutePath()) << path.toStdString();
    }
    // Searched from the root and not from the output folder, so a file that climbed one level up
    // would be found. The 4 skips "out/"; a further slash would mean a subfolder was made.
    for (const QString &f : files_below(root.path()))
        EXPECT_TRUE(f.startsWith(QStringLiteral("out/")) && !f.mid(4).contains(u'/')) << f.toStdString();
    // Each run its own pair, also within one second.
    EXPECT_EQ(files_below(folder).size(), 2 * std::size(cases));
}

// Files may grow only so far while it lives: a write beyond fails (EFBIG) instead of ending the
// process, as a full disk would fail it.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so every file written in this scope is subject to it;
    // keep the scope short.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &before_);
        // Must come before the limit is lowered: the default action of SIGXFSZ ends the process,
        // and only when it is ignored does the write return an error.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit changes. The hard limit stays as found, so the destructor may raise
        // the soft one again without privileges.
        rlimit limit = before_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Reverse order of the constructor: the limit goes back up while the signal is still ignored.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit before_{};
    void (*previous_)(int) = nullptr;
};

TEST(PressureLogFiles, AWriteErrorEndsTheLogWithTheReason)
{
    QTemporaryDir dir;
    PressureLog log;
    ASSERT_EQ(log.open(dir.path(), "P", "1", PressureLog::make_columns({{1, "A"}}, {}), QDateTime::currentDateTime()),
              std::nullopt);
    // Declared after the log, hence destroyed before it: the log's own destructor runs with the
    // old limit back in place.
    FileSizeLimit limit(4096);
    // Each row takes at least 14 bytes in either file, so 1000 rows come to 14,000 bytes or more,
    // well past 4096.
    for (int i = 0; i < 1000; ++i)
        log.reading(1, POSITION, {0.5}, 0.001 * i);
    // Rows may still sit in a buffer after the loop; flushing pushes them out, so the failure has
    // to show here at the latest.
    EXPECT_FALSE(log.flush());
    EXPECT_FALSE(log.is_open());
    EXPECT_FALSE(log.error().isEmpty());
}

// The panel on a real second-line five-joint arm (its joints and its base board are climate boards).
class PressurePanel : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        arm = &make<ProductMorvic5>();
        arm->name = QStringLiteral("Sealed");
        arm->set_connection(link.get());
        ASSERT_TRUE(out.isValid());
        sequencer_panel = std::make_unique<SequencerPanel>(QDir::currentPath());
    }
    // The panel goes first because it refers to both the sequencer and the arm; then the
    // sequencer, which was given the arm by start_run; the arms go last.
    void destroy_products() override
    {
        panel.reset();
        sequencer_panel.reset();
        ArmProductTest::destroy_products();
    }
    // The source is a callback into the fixture, so sequencer_panel must outlive the panel. A
    // second call replaces the earlier panel.
    PressureTestPanel &make_panel()
    {
        panel = std::make_unique<PressureTestPanel>([this] { return &sequencer_panel->sequencer(); });
        return *panel;
    }
    // Loads a copy of the template workbook, made on the first call and reused later, then starts
    // the sequencer on the arm. The log is not touched here: the panel has to notice the run by
    // itself. The template is looked up from the current directory, so the tests depend on where
    // they are started.
    bool start_run()
    {
        sequencer::Sequencer &s = sequencer_panel->sequencer();
        const QString file = QDir(out.path()).filePath(QStringLiteral("Pressure_Test.xlsx"));
        if (!QFile::exists(file))
            QFile::copy(QDir::current().filePath(QString::fromLatin1(sequencer::Sequencer::TEMPLATE)), file);
        if (!s.file_path_handler(file))
            return false;
        s.set_product(arm);
        s.set_running(true);
        return s.running();
    }

    ProductMorvic5 *arm = nullptr;
    QTemporaryDir out;
    std::unique_ptr<SequencerPanel> sequencer_panel;
    std::unique_ptr<PressureTestPanel> panel;
};

TEST_F(PressurePanel, TheFirstArmIsChosenWithItsClimateRows)
{
    PressureTestPanel &p = make_panel();
    EXPECT_EQ(p.product_names(), (QStringList{"NONE", "Sealed"}));
    EXPECT_EQ(p.arm(), arm);
    EXPECT_EQ(p.product_code(), arm->product_code());
    // Five joints and the base board.
    EXPECT_EQ(p.climate_rows().size(), 6u);
    // Control has one column per joint. Reading has 5 joints x 3 quantities = 15, plus 6 climate
    // boards x 3 = 18; the time column is not among them.
    EXPECT_EQ(p.columns().control.size(), 5u);
    EXPECT_EQ(p.columns().reading.size(), 15u + 18u);
    link->deliver(1, PRESSURE, PacketValue::floats({0.2f}));
    EXPECT_EQ(p.climate_rows().front()->pressure().text(), " 0.200");
    EXPECT_EQ(p.climate_rows().front()->factory_pressure(), "-");
    p.select_product_from_string(QStringLiteral("NONE"));
    EXPECT_EQ(p.product_code(), "-");
    EXPECT_TRUE(p.climate_rows().empty());
}

TEST_F(PressurePanel, ItDrivesTheFactoryTabsOneSequencerMadeThroughItsItem)
{
    hudpanels_factory_modules::register_panels(QDir::currentPath());
    HUDFactoryTabPanel tab(std::make_shared<MainScreenServices>());
    MenuItem *item = tab.item(QStringLiteral("sequencer"));
    ASSERT_TRUE(item);
    ASSERT_FALSE(item->target_widget());
    PressureTestPanel p; // the factory tab's sequencer by default
    sequencer::Sequencer *s = p.sequencer();
    ASSERT_TRUE(s);
    auto *made = qobject_cast<SequencerPanel *>(item->target_widget());
    ASSERT_TRUE(made) << "made through the item";
    EXPECT_EQ(s, &made->sequencer());
    // The item's panel is the one it shows: pressing it makes no other.
    item->set_down(true);
    EXPECT_EQ(item->target_widget(), made);
    item->set_down(false);
    PressureTestPanel second;
    EXPECT_EQ(second.sequencer(), s);
    // Registration outlasts the tab and the panels of this test, so it is taken back for the tests
    // that follow.
    panel_registry::unregister_panel(QStringLiteral("SequencerPanel"));
}

TEST_F(PressurePanel, ShownAgainAnArmReplacedUnderTheSameNameIsTakenAnew)
{
    PressureTestPanel &p = make_panel();
    ASSERT_EQ(p.arm(), arm);
    arm->remove_self();
    EXPECT_EQ(p.arm(), nullptr);
    ProductMorvic5 &replacement = make<ProductMorvic5>();
    replacement.name = QStringLiteral("Sealed");
    replacement.set_connection(link.get());
    // Showing the panel makes it look at the live arms again. The name is unchanged, so comparing
    // names alone would not reveal that the arm is another object.
    p.set_shown(true);
    EXPECT_EQ(p.arm(), &replacement);
    EXPECT_EQ(p.climate_rows().size(), 6u);
}

TEST_F(PressurePanel, ARunWithoutAnOutputFolderLogsNothingAndEachRunAfterAStopGetsNewFiles)
{
    PressureTestPanel &p = make_panel();
    p.set_shown(true);
    ASSERT_TRUE(start_run());
    EXPECT_FALSE(p.logging());
    EXPECT_EQ(p.logging_status(), "Error: No output folder");
    // The sequencer has to stop before the next start_run, as the panel reacts to a change of its
    // running state.
    sequencer_panel->sequencer().set_running(false);

    p.set_output_folder(out.path());
    ASSERT_TRUE(start_run());
    ASSERT_TRUE(p.logging());
    EXPECT_TRUE(p.logging_status().startsWith(QStringLiteral("Logging to ")));
    const QString first = p.log_file().graph_path();
    sequencer_panel->sequencer().set_running(false);
    p.stop_logging();
    EXPECT_EQ(p.logging_status(), "Not Logging");
    ASSERT_TRUE(start_run());
    ASSERT_TRUE(p.logging());
    // Both runs may start within the same second, so the time in the file name is not enough to
    // tell them apart.
    EXPECT_NE(p.log_file().graph_path(), first);
    sequencer_panel->sequencer().set_running(false);
    p.stop_logging();
}

TEST_F(PressurePanel, RemovingTheArmMidLogLeavesCompleteClosedFiles)
{
    PressureTestPanel &p = make_panel();
    p.set_output_folder(out.path());
    p.start_logging();
    ASSERT_TRUE(p.logging());
    // Hidden, the recording goes on.
    p.set_shown(true);
    p.set_shown(false);
    link->deliver(1, POSITION, PacketValue::floats({0.5f}));
    link->deliver(13, PRESSURE, PacketValue::floats({0.3f}));
    link->deliver(13, int(PacketID::MODE), PacketValue::ints({1}));
    // A demand the control task sends.
    arm->set_position(2, 0.25);
    // Moves the test clock on by 5 x 20 ms = 100 ms, giving the control task time to send the
    // demand set above.
    for (int i = 0; i < 5; ++i)
        clock->advance(20ms);
    const QString graph = p.log_file().graph_path();
    const QString raw = p.log_file().raw_path();

    // No event loop runs between this and the checks, so the log must be closed before remove_self
    // returns.
    arm->remove_self();
    EXPECT_FALSE(p.logging());
    EXPECT_TRUE(p.logging_status().startsWith(QStringLiteral("Not Logging")));
    const QList<QStringList> rows = csv(graph);
    ASSERT_GE(rows.size(), 3);
    for (const QStringList &row : rows)
        EXPECT_EQ(row.size(), 1 + 5 + 15 + 18);
    // Column 0 is the time and 1 to 5 are the demands of joints A to E, so index 2 belongs to
    // joint B, board 2.
    bool demand = false;
    for (const QStringList &row : rows.mid(1))
        demand = demand || !row[2].isEmpty();
    EXPECT_TRUE(demand) << "the demand to joint B was logged";
    EXPECT_EQ(csv(raw).size(), 3) << "head, POSITION of A, INTERNAL_PRESSURE of the base";
    // Nothing more arrives once the arm is gone.
    link->deliver(1, POSITION, PacketValue::floats({0.6f}));
    EXPECT_EQ(csv(raw).size(), 3);
}

TEST_F(PressurePanel, AWriteErrorMidLogIsSaidAsAnError)
{
    // Set before the panel exists, so that its flush timer runs at 5 ms. The value is static and
    // shared by all panels, hence the reset to 1000 below.
    PressureTestPanel::flush_interval_ms = 5;
    PressureTestPanel &p = make_panel();
    p.set_output_folder(out.path());
    p.start_logging();
    ASSERT_TRUE(p.logging());
    {
        FileSizeLimit limit(2048);
        for (int i = 0; i < 200; ++i)
            link->deliver(1, POSITION, PacketValue::floats({0.5f}));
        // Waiting runs the event loop, which lets the flush timer fire and meet the error. The
        // limit must still be in force meanwhile, so the wait is inside its scope.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !p.logging(); }, 10000));
    }
    PressureTestPanel::flush_interval_ms = 1000;
    EXPECT_TRUE(p.logging_status().startsWith(QStringLiteral("Error: "))) << p.logging_status().toStdString();
    // "Error: " alone is 7 characters, so more than 8 needs a reason of at least two.
    EXPECT_GT(p.logging_status().size(), 8) << "with the reason";
}

TEST_F(PressurePanel, PictureWhileLogging)
{
    PressureTestPanel &p = make_panel();
    p.set_output_folder(out.path());
    p.start_logging();
    ASSERT_TRUE(p.logging());
    // Gives each board its own colour step. Pressure runs 0.2, 0.4, 0.6 and so on against a scale
    // of 0.3 to 1.0, so the first board lies below the blue end and a sixth, at 1.2, beyond the
    // red one.
    int i = 0;
    for (Device *d : arm->device_list()) {
        link->deliver(d->device_id(), PRESSURE, PacketValue::floats({0.2f + 0.2f * float(i)}));
        link->deliver(d->device_id(), int(PacketID::INTERNAL_TEMPERATURE), PacketValue::floats({25.0f + 10.0f * float(i)}));
        link->deliver(d->device_id(), int(PacketID::INTERNAL_HUMIDITY), PacketValue::floats({40.0f}));
        ++i;
    }
    draw_layout_picture(p, QString::fromLatin1(PressureTestPanel::LAYOUT), QStringLiteral("pressure_test_logging.png"),
                        {QSize(1280, 800), 16, std::chrono::milliseconds(300)});
    p.stop_logging();
}

} // namespace
