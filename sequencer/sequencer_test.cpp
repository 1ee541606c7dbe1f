// The sequencer on a hand-moved clock: workbooks written by libxlsxwriter, the steps' timing, every
// stop path (nothing sent after the stop's VELOCITY 0), product switch and removal, files.
#include "sequencer/sequencer.h"

#include "manual_sequencer_clock.h"
#include "product_test_fixture.h"
#include "products/hs_control_product.h"
#include "xlsx/xlsx_writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <variant>

using namespace sequencer;

namespace {

using CellValue = std::variant<std::monostate, double, const char *>;
using Rows = std::vector<std::vector<CellValue>>;

// Rows from row 1 (two header rows come first in every case below).
void write_sequence(const QString &path, const Rows &rows, const QString &sheet_name = SEQUENCE_SHEET)
{
    // An empty cell (monostate) matches neither branch and is left unwritten, which is how the
    // cases below make a missing duration. Rows and columns are used as they come, from 0, so the
    // caller supplies the header rows too.
    xlsx::NewWorkbook book(path);
    lxw_worksheet *sheet = book.add_sheet(sheet_name);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) {
            const auto row = lxw_row_t(r);
            const auto col = lxw_col_t(c);
            if (const double *d = std::get_if<double>(&rows[r][c]))
                worksheet_write_number(sheet, row, col, *d, nullptr);
            else if (const char *const *s = std::get_if<const char *>(&rows[r][c]))
                worksheet_write_string(sheet, row, col, *s, nullptr);
        }
    book.save();
}

// Puts the two header rows in front of the data, with two columns per device. For two devices the
// top row reads Steps, Duration [s], Device, blank, Device, blank. The first data row therefore
// becomes row 3 of the sheet as the parser's messages count it, and the second becomes row 4.
Rows with_header(Rows data, int devices = 1)
{
    std::vector<CellValue> top{"Steps", "Duration [s]"};
    std::vector<CellValue> second{{}, {}};
    for (int d = 0; d < devices; ++d) {
        top.insert(top.end(), {"Device", {}});
        second.insert(second.end(), {"Packet ID", "Value"});
    }
    data.insert(data.begin(), {top, second});
    return data;
}

// A control product that notes every demand latched on it, with the sequencer clock's time.
class Recorded : public HSControlProduct {
public:
    // Compared field by field with ==, so an expected list must match in time, device, packet,
    // value and order.
    struct Demand {
        double time;
        int device;
        int packet;
        double value;
        bool operator==(const Demand &) const = default;
    };
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("SequencerTestProduct"),
                                     .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    Recorded(std::vector<int> ids, const ManualSequencerClock *clock)
        : HSControlProduct(static_class(), std::move(ids)), clock_(clock)
    {
    }
    using HSControlProduct::set_control_value;
    // Notes the demand before passing it on, so the list shows what was asked of the product
    // whatever the base class then does with it. Only the first value is kept, and an empty one is
    // noted as 0.0. Times come from the sequencer's clock, not from real time.
    void set_control_value(int device_id, int packet_id, std::vector<double> value,
                           std::optional<int> input_uid = std::nullopt) override
    {
        demands.push_back({clock_->now(), device_id, packet_id, value.empty() ? 0.0 : value.front()});
        HSControlProduct::set_control_value(device_id, packet_id, std::move(value), input_uid);
    }
    // Hands over the demands noted so far and starts an empty list, so each check sees only what
    // came after the previous take. Tests also call it just to drop demands they don't care about.
    // The clear is needed because a moved-from vector has no promised content.
    std::vector<Demand> take()
    {
        auto out = std::move(demands);
        demands.clear();
        return out;
    }
    std::vector<Demand> demands;

private:
    // Borrowed: the sequencer owns the clock. No demand may be latched on this product once that
    // sequencer is gone.
    const ManualSequencerClock *clock_;
};

// GoogleTest calls this to print a demand when a comparison fails. For example, "t=2 1/2=0.2" is
// device 1, packet 2 (velocity), value 0.2, two seconds in.
void PrintTo(const Recorded::Demand &d, std::ostream *os)
{
    *os << "t=" << d.time << " " << d.device << "/" << d.packet << "=" << d.value;
}

constexpr int VEL = int(PacketID::VELOCITY);
constexpr int POS = int(PacketID::POSITION);
constexpr int OPEN = int(PacketID::OPENLOOP);

class SequencerTest : public ProductTest {
protected:
    void SetUp() override
    {
        ProductTest::SetUp();
        // The plain pointer is taken before ownership moves to the sequencer. It has to be set
        // before make_product runs, since each product keeps a copy of it for its time stamps.
        auto owned = std::make_unique<ManualSequencerClock>();
        seq_clock = owned.get();
        sequencer = std::make_unique<Sequencer>(QDir::currentPath(), std::move(owned));
        product = make_product({1, 2});
        sequencer->set_product(product.get());
    }
    void destroy_products() override
    {
        // The sequencer goes before the products it may still be driving, so it does not have to
        // react to their removal during teardown.
        sequencer.reset();
        product.reset();
        other.reset();
    }
    std::unique_ptr<Recorded> make_product(std::vector<int> ids)
    {
        auto p = std::make_unique<Recorded>(std::move(ids), seq_clock);
        p->set_connection(link.get());
        return p;
    }
    // Writes to the same name unless told otherwise, so a second call replaces the first workbook.
    // A test that needs two files at once must pass a name, as the refused "bad.xlsx" below does.
    QString file(const Rows &rows, int devices = 1, const QString &name = QStringLiteral("seq.xlsx"))
    {
        const QString path = dir.filePath(name);
        write_sequence(path, with_header(rows, devices));
        return path;
    }
    // Relative times of the demands since `start`.
    static std::vector<Recorded::Demand> since(std::vector<Recorded::Demand> demands, double start)
    {
        // Rounding to a whole millisecond removes the small error left by adding and subtracting
        // doubles, so times such as 2.0 can be compared exactly.
        for (auto &d : demands)
            d.time = std::round((d.time - start) * 1000.0) / 1000.0;
        return demands;
    }

    QTemporaryDir dir;
    ManualSequencerClock *seq_clock = nullptr;
    std::unique_ptr<Sequencer> sequencer;
    std::unique_ptr<Recorded> product;
    std::unique_ptr<Recorded> other;
};

TEST_F(SequencerTest, ParseTable)
{
    // With kinds set, the workbook must parse and device 1 must have exactly these kinds, one per
    // step. Without it the parser must refuse the file, and error is a piece of text the message
    // has to contain.
    struct Case {
        const char *name;
        Rows rows;
        int devices;
        std::optional<std::vector<int>> kinds; // of device 1, when valid
        const char *error;
    };
    // The bad entry sits sometimes in the first data row (row 3) and sometimes in the second (row
    // 4), which checks that the message points at the right one. Cases about a bad cell have two
    // data rows, since a single row is already refused as "No data found in file!". Kinds may be
    // names in either case, numbers, or numbers written as text.
    const Case cases[] = {
        {"kind names", {{1.0, 1.0, "Velocity", 0.5}, {2.0, 1.0, 2.0, 0.5}, {3.0, 1.0, "0x0C", 0.5},
                        {4.0, 1.0, "PacketID.POSITION", 0.5}, {5.0, 1.0, "openloop", 0.5}, {6.0, 1.0, "3", 1.0}},
         1, std::vector<int>{VEL, VEL, int(PacketID::POSITION_VELOCITY_DEMAND), POS, OPEN, POS}, ""},
        {"unknown kind", {{1.0, 1.0, "vel", 0.5}, {2.0, 1.0, "speed", 0.5}}, 1, std::nullopt,
         "Incorrect data in column Packet ID (device 1) (row 4)"},
        {"header only", {}, 1, std::nullopt, "File is missing header!"},
        {"one data row", {{1.0, 1.0, "vel", 0.5}}, 1, std::nullopt, "No data found in file!"},
        {"steps not numbers", {{1.0, 1.0, "vel", 0.5}, {"two", 1.0, "vel", 0.5}}, 1, std::nullopt,
         "Incorrect data in column: Steps (row 4)"},
        {"zero duration", {{1.0, 0.0, "vel", 0.5}, {2.0, 1.0, "vel", 0.5}}, 1, std::nullopt,
         "Incorrect data in column: Duration [s] (row 3)"},
        {"negative duration", {{1.0, 1.0, "vel", 0.5}, {2.0, -1.0, "vel", 0.5}}, 1, std::nullopt, "Duration [s] (row 4)"},
        {"empty duration", {{1.0, 1.0, "vel", 0.5}, {2.0, {}, "vel", 0.5}}, 1, std::nullopt, "Duration [s] (row 4)"},
        {"infinite duration", {{1.0, 1.0, "vel", 0.5}, {2.0, "inf", "vel", 0.5}}, 1, std::nullopt, "Duration [s] (row 4)"},
        {"value nan", {{1.0, 1.0, "vel", "nan"}, {2.0, 1.0, "vel", 0.5}}, 1, std::nullopt,
         "Incorrect data in column: Value (device 1) (row 3)"},
        {"value text", {{1.0, 1.0, "vel", 0.5}, {2.0, 1.0, "vel", "fast"}}, 1, std::nullopt, "Value (device 1) (row 4)"},
        {"second device bad", {{1.0, 1.0, "vel", 0.5, "pos", 1.0}, {2.0, 1.0, "vel", 0.5, "pos", "x"}}, 2, std::nullopt,
         "Value (device 2) (row 4)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = parse_sequence(file(c.rows, c.devices));
        if (c.kinds) {
            ASSERT_TRUE(result.sequence) << result.error.toStdString();
            EXPECT_EQ(result.sequence->devices.at(0).kinds, *c.kinds);
        } else {
            EXPECT_FALSE(result.sequence);
            EXPECT_TRUE(result.error.contains(QString::fromUtf8(c.error))) << result.error.toStdString();
            EXPECT_TRUE(result.error.startsWith(QStringLiteral("seq.xlsx"))) << result.error.toStdString();
        }
    }
    const QString other_sheet = dir.filePath(QStringLiteral("other.xlsx"));
    // The rows themselves are valid, so the sheet name is the only reason left for the refusal.
    write_sequence(other_sheet, with_header({{1.0, 1.0, "vel", 0.5}, {2.0, 1.0, "vel", 0.5}}), QStringLiteral("Sheet1"));
    EXPECT_TRUE(parse_sequence(other_sheet).error.contains(QStringLiteral("no sheet named \"Sequence\"")));
    EXPECT_TRUE(parse_sequence(dir.filePath(QStringLiteral("absent.xlsx"))).error.contains(QStringLiteral("could not be opened")));
}

TEST_F(SequencerTest, StepsWaitTheirOwnDurationAndTheFirstIsThePauseBeforeTheRepeat)
{
    // Three different durations make a wrong wait visible. Step 2 waits its own 2 s and goes out
    // at 2, step 3 waits 3 s and goes out at 5, and step 1 comes round again after its 1 s at 6.
    // The next send would be at 8, so advancing to 6.5 ends between two steps.
    ASSERT_TRUE(sequencer->file_path_handler(file({{1.0, 1.0, "vel", 0.1}, {2.0, 2.0, "vel", 0.2}, {3.0, 3.0, "vel", 0.3}})));
    const double start = seq_clock->now();
    sequencer->set_running(true);
    EXPECT_TRUE(sequencer->running());
    seq_clock->advance(6.5);
    using D = Recorded::Demand;
    EXPECT_EQ(since(product->take(), start),
              (std::vector<D>{{0.0, 1, VEL, 0.1}, {2.0, 1, VEL, 0.2}, {5.0, 1, VEL, 0.3}, {6.0, 1, VEL, 0.1}}));
    // The display shows the step sent last (the first again) and the two after it.
    EXPECT_EQ(sequencer->device_rows()[0]->value_txt(), QStringLiteral("0.1, 0.2, 0.3"));
    EXPECT_EQ(sequencer->device_rows()[0]->dt_txt(), QStringLiteral("1.0, 2.0, 3.0"));
    EXPECT_EQ(sequencer->device_rows()[0]->param_txt(), QStringLiteral("VELOCITY"));
}

TEST_F(SequencerTest, EveryStopCancelsTheScheduledStepAndLatchesVelocityZero)
{
    ASSERT_TRUE(sequencer->file_path_handler(
        file({{1.0, 1.0, "pos", 1.0, "vel", 0.5}, {2.0, 2.0, "openloop", 0.3, "vel", -0.5}}, 2)));
    using D = Recorded::Demand;
    // The stop function moves the clock as well as stopping; at is the time after the start when
    // the stop's demands are expected.
    struct Case {
        const char *name;
        std::function<void()> stop;
        double at;
    };
    // The steps last 1 s and 2 s, so sends fall at 0, 2, 3, 5, 6, 8, 9 and 11. Both stops, at 1.5
    // and at 10, land between two sends while the next one is already scheduled. The second case
    // advances to 30 to show that the limit ends the run, not the end of the advance.
    const Case cases[] = {
        {"button between steps", [&] { seq_clock->advance(1.5); sequencer->set_running(false); }, 1.5},
        {"run time", [&] { sequencer->set_run_time(10.0); seq_clock->advance(30.0); }, 10.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        product->take();
        const double start = seq_clock->now();
        sequencer->set_running(true);
        c.stop();
        EXPECT_FALSE(sequencer->running());
        const auto demands = since(product->take(), start);
        // Must be an ASSERT: with fewer than two demands, end() - 2 would point before the start
        // of the list.
        ASSERT_GE(demands.size(), 2u);
        const std::vector<D> tail(demands.end() - 2, demands.end());
        EXPECT_EQ(tail, (std::vector<D>{{c.at, 1, VEL, 0.0}, {c.at, 2, VEL, 0.0}}));
        EXPECT_EQ(product->controls.at(1), (HSControlProduct::Demand{VEL, {0.0}}));
        EXPECT_EQ(product->controls.at(2), (HSControlProduct::Demand{VEL, {0.0}}));
        // No call may be left on the clock, neither the next step nor the run time check.
        // Advancing another 20 s then shows that nothing more reaches the product.
        EXPECT_EQ(seq_clock->pending(), 0u);
        seq_clock->advance(20.0);
        EXPECT_TRUE(product->take().empty());
        EXPECT_EQ(sequencer->elapsed_time(), 0.0);
        EXPECT_EQ(sequencer->step_index(), 0u);
        // Clears the limit set by the run time case, so that it cannot end the starts that follow.
        sequencer->set_run_time(0.0);
    }

    // A start after a stop runs one chain, not two.
    sequencer->set_running(true);
    sequencer->set_running(false);
    sequencer->set_running(true);
    product->take();
    // The extra millisecond makes sure the send due at 3.0 falls inside the advance despite
    // rounding. Step 2 goes at 2.0 and step 1 at 3.0, for two devices each, which is four demands;
    // a chain left over from the first start would add four more.
    seq_clock->advance(3.0 + 1e-3);
    EXPECT_EQ(product->take().size(), 4u); // steps 2 and 1, two devices each
}

// The emergency stop holds the product's controls: the running sequence pauses at once, nothing
// is latched while the hold lasts (so nothing goes out when it ends), a start is refused until the
// hold is gone, and the sequence goes on only when the operator starts it again.
TEST_F(SequencerTest, TheEmergencyStopPausesTheSequenceUntilTheOperatorStartsItAgain)
{
    ASSERT_TRUE(sequencer->file_path_handler(
        file({{1.0, 1.0, "vel", 0.5, "vel", -0.5}, {2.0, 1.0, "vel", 0.8, "vel", -0.8}}, 2)));
    sequencer->set_running(true);
    seq_clock->advance(1.5);
    ASSERT_FALSE(product->take().empty());

    // Taken at 1.5 s, after step 2 went out at 1.0 and before the repeat due at 2.0, so a step is
    // waiting when the hold begins. The hold lasts until stop.release() below.
    HoldSwitch::Hold stop = product->hold_controls("emergency stop");
    EXPECT_FALSE(sequencer->running());
    EXPECT_TRUE(sequencer->message().contains(QStringLiteral("emergency stop")));
    // Unlike the stop button, which leaves VELOCITY 0 latched, the hold must leave no demand at
    // all on the product.
    EXPECT_TRUE(product->controls.empty()) << "a demand stayed latched behind the stop";
    seq_clock->advance(10.0);
    EXPECT_TRUE(product->take().empty()) << "steps were latched while the stop held";
    EXPECT_EQ(seq_clock->pending(), 0u);

    sequencer->set_running(true);
    EXPECT_FALSE(sequencer->running()) << "started while the stop holds";
    EXPECT_TRUE(product->take().empty());

    stop.release();
    // Five seconds would cover five steps if releasing the hold had restarted the chain.
    seq_clock->advance(5.0);
    EXPECT_FALSE(sequencer->running()) << "the sequence went on by itself after the stop";
    EXPECT_TRUE(product->take().empty());
    EXPECT_TRUE(product->controls.empty()) << "released, the stop let a latched step out";

    const double start = seq_clock->now();
    sequencer->set_running(true);
    EXPECT_TRUE(sequencer->running());
    using D = Recorded::Demand;
    // Step 2 went out last before the hold, so the new start sends step 1, at once and to both
    // devices.
    EXPECT_EQ(since(product->take(), start), (std::vector<D>{{0.0, 1, VEL, 0.5}, {0.0, 2, VEL, -0.5}}));
}

TEST_F(SequencerTest, FourDevicePairsOnATwoJointProductDriveRowsOneAndTwoOnly)
{
    ASSERT_TRUE(sequencer->file_path_handler(
        file({{1.0, 1.0, "vel", 0.1, "pos", 0.2, "vel", 0.3, "vel", 0.4},
              {2.0, 1.0, "pos-vel", 0.1, "openloop", 0.2, "vel", 0.3, "vel", 0.4}},
             4)));
    EXPECT_TRUE(sequencer->device_rows()[0]->enabled());
    EXPECT_TRUE(sequencer->device_rows()[1]->enabled());
    // Rows 3 and 4 have columns in the workbook but no joint on this product; rows 5 to 7 have
    // neither. A row needs both to be enabled.
    for (int i = 2; i < Sequencer::ROW_COUNT; ++i)
        EXPECT_FALSE(sequencer->device_rows()[std::size_t(i)]->enabled()) << i;
    const double start = seq_clock->now();
    sequencer->set_running(true);
    seq_clock->advance(1.0);
    using D = Recorded::Demand;
    // Step 2's "pos-vel" sends nothing for device 1.
    EXPECT_EQ(since(product->take(), start), (std::vector<D>{{0.0, 1, VEL, 0.1}, {0.0, 2, POS, 0.2}, {1.0, 2, OPEN, 0.2}}));
}

TEST_F(SequencerTest, AProductChosenMidRunTakesOverAndARemovedProductEndsTheChain)
{
    ASSERT_TRUE(sequencer->file_path_handler(file({{1.0, 1.0, "vel", 0.1}, {2.0, 1.0, "vel", 0.2}})));
    sequencer->set_running(true);
    product->take();
    other = make_product({5});
    // Switching products leaves the chain running and its schedule unchanged: step 2 still goes
    // out 1 s after the start. The workbook's first device now means the new product's first
    // joint, so that demand goes to device 5.
    sequencer->set_product(other.get());
    EXPECT_TRUE(product->controls.empty()); // the old product's controls went off
    product->take();
    const double switched = seq_clock->now();
    seq_clock->advance(1.0);
    EXPECT_TRUE(product->take().empty());
    EXPECT_EQ(since(other->take(), switched), (std::vector<Recorded::Demand>{{1.0, 5, VEL, 0.2}}));
    EXPECT_TRUE(sequencer->running());

    other.reset(); // removed and gone
    EXPECT_FALSE(sequencer->running());
    // The sequencer must let go of a destroyed product by itself, without waiting for the next
    // step; the clock is not moved here.
    EXPECT_EQ(sequencer->product(), nullptr);
    EXPECT_EQ(seq_clock->pending(), 0u);
    EXPECT_FALSE(sequencer->message().isEmpty());

    // Taken off its connection but still alive: the next step ends the chain instead of sending.
    sequencer->set_product(product.get());
    sequencer->set_running(true);
    product->take();
    product->remove_self();
    seq_clock->advance(1.0);
    EXPECT_TRUE(product->take().empty());
    EXPECT_FALSE(sequencer->running());
    EXPECT_EQ(seq_clock->pending(), 0u);
}

TEST_F(SequencerTest, NoStartWithoutAValidFileOrAProduct)
{
    // The fixture has already set a product, so the missing file is the only thing that can block
    // this start. Further down the file is valid and the product is taken away, which leaves the
    // product as the only reason.
    sequencer->set_running(true);
    EXPECT_FALSE(sequencer->running());
    EXPECT_TRUE(sequencer->message().contains(QStringLiteral("sequence file")));

    const QString good = file({{1.0, 1.0, "vel", 0.1}, {2.0, 1.0, "vel", 0.2}});
    ASSERT_TRUE(sequencer->file_path_handler(good));
    // A bad file afterwards is refused, the good one stays current, and the widget says why.
    EXPECT_FALSE(sequencer->file_path_handler(file({{1.0, 0.0, "vel", 0.1}, {2.0, 1.0, "vel", 0.2}}, 1,
                                                   QStringLiteral("bad.xlsx"))));
    EXPECT_EQ(sequencer->file_path(), good);
    EXPECT_TRUE(sequencer->file_valid());
    EXPECT_TRUE(sequencer->message().contains(QStringLiteral("Duration [s]")));

    sequencer->set_product(nullptr);
    sequencer->set_running(true);
    EXPECT_FALSE(sequencer->running());
    EXPECT_TRUE(sequencer->message().contains(QStringLiteral("product")));
    EXPECT_TRUE(product->take().empty());
}

TEST_F(SequencerTest, RunTimeTakesNumbersFromZeroUp)
{
    EXPECT_TRUE(sequencer->set_run_time_text(QStringLiteral("12.5")));
    // "nan" and "inf" matter because Qt's text-to-number conversion accepts them, so a check that
    // only asks whether the text converts would let them through. After all five refusals the
    // earlier 12.5 must still be there.
    for (const char *bad : {"abc", "-1", "nan", "inf", ""})
        EXPECT_FALSE(sequencer->set_run_time_text(QString::fromLatin1(bad))) << bad;
    EXPECT_EQ(sequencer->run_time(), 12.5);
    EXPECT_TRUE(sequencer->set_run_time_text(QStringLiteral("0")));
    EXPECT_EQ(sequencer->run_time(), 0.0);
}

TEST_F(SequencerTest, CopiesReplaceTheTargetAreWritableAndKeepTheCurrentFileOnFailure)
{
    QStringList opened;
    auto old_opener = Sequencer::url_opener();
    // Records the files that would be opened, so no desktop program starts during the test. The
    // opener is shared by the whole program and this one refers to the local list, so it must not
    // stay installed after the test.
    Sequencer::url_opener() = [&](const QUrl &url) { opened.append(url.toLocalFile()); return true; };
    // Looked up from the working directory, as is the program folder given to the sequencer in
    // SetUp, so the test has to run where the template's relative path resolves.
    const QString template_path = QDir::current().filePath(QString::fromLatin1(Sequencer::TEMPLATE));
    ASSERT_TRUE(QFile::exists(template_path));
    ASSERT_TRUE(parse_sequence(template_path).sequence) << parse_sequence(template_path).error.toStdString();

    // A read-only template still gives a writable copy; ".xlsx" is added once.
    const QString read_only = dir.filePath(QStringLiteral("template.xlsx"));
    ASSERT_TRUE(QFile::copy(template_path, read_only));
    // A plain file copy can carry the source's permissions along, which would leave the operator
    // with a new sequence that can't be saved.
    QFile::setPermissions(read_only, QFileDevice::ReadOwner);
    const QString mine = dir.filePath(QStringLiteral("mine"));
    ASSERT_TRUE(sequencer->copy_to_current(read_only, mine, QStringLiteral("Could not create new file.")));
    EXPECT_EQ(sequencer->file_path(), mine + QStringLiteral(".xlsx"));
    EXPECT_EQ(sequencer->file_name(), QStringLiteral("mine.xlsx"));
    EXPECT_TRUE(QFile::permissions(mine + QStringLiteral(".xlsx")) & QFileDevice::WriteOwner);
    EXPECT_EQ(opened, QStringList{mine + QStringLiteral(".xlsx")});

    // An existing target is replaced (the save dialog asked).
    const QString existing = dir.filePath(QStringLiteral("existing.xlsx"));
    QFile junk(existing);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("old");
    junk.close();
    ASSERT_TRUE(sequencer->copy_to_current(template_path, existing, QStringLiteral("Could not create new file.")));
    EXPECT_EQ(sequencer->file_path(), existing);
    EXPECT_TRUE(sequencer->file_valid());

    // A folder that does not exist: the current file stays.
    EXPECT_FALSE(sequencer->copy_to_current(template_path, dir.filePath(QStringLiteral("no/such/dir/x.xlsx")),
                                            QStringLiteral("Could not create new file.")));
    // The failed copy must not touch the current file, so the path is still the one taken just
    // before.
    EXPECT_EQ(sequencer->file_path(), existing);
    EXPECT_TRUE(sequencer->message().contains(QStringLiteral("Could not create new file.")));
    Sequencer::url_opener() = old_opener;
}

} // namespace
