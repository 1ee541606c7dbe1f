// The MAC register against workbooks written here: its checks, the pairs it offers, and saves
// that keep other writers' rows and never lose an entry.
#include "hudpanels/factory_modules/mac_address_registry.h"

#include "HC_Core/loadsave.h"
#include "mac_register_workbook.h"
#include "qt_test_support.h"
#include "temp_home.h"
#include "xlsx/xlsx_package.h"
#include "xlsx/xlsx_reader.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using Manager = MacAddressRegistryManager;

// A file that cannot be opened gives an empty array, the same result as a file with no bytes.
QByteArray bytes_of(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test starts with a temporary home and folder of its own. No register exists until the test
// writes one at `path`, so a test decides what the manager finds there.
class MacRegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        ASSERT_TRUE(dir.isValid());
        // The register gets a subfolder so that a test can rename or replace its whole folder
        // while the temporary directory around it stays in place.
        QDir(dir.path()).mkdir(QStringLiteral("register"));
        path = dir.filePath(QStringLiteral("register/mac.xlsx"));
    }
    // A row in the manager's own address block. A test that wants another maker's address calls
    // register_row with that block instead.
    RegisterRow row(int e, int f) const { return register_row(e, f, Manager::ZVL_MAC_ADDRESS); }

    TempHome home;
    QTemporaryDir dir;
    QString path;
};

TEST_F(MacRegisterTest, OffersTheFirstFreePairOfItsOwnBlock)
{
    RegisterBook book;
    // Fills 0 to 254, which leaves (0, 255) as the one pair of this group that no row holds.
    for (int f = 0; f <= 254; ++f)
        book.rows.push_back(row(0, f));
    // Another maker's block occupies nothing of ours.
    book.rows.push_back(register_row(1, 0, {0x00, 0x11, 0x22, 0x33}));
    book.write(path);
    Manager m;
    // With no register read yet there is no list of used pairs, so asking must throw rather than
    // offer (0, 0).
    EXPECT_THROW(m.get_next_free_mac_address(), std::logic_error);
    ASSERT_TRUE(m.on_file_select(path)) << m.last_error().toStdString();
    EXPECT_EQ(m.entries().size(), 256u);
    // 255 own rows and one foreign row make 256 entries. They start at row 3, so the next row to
    // write is 3 + 256 = 259.
    EXPECT_EQ(m.next_free_row, 259);
    // Two rules meet here: (0, 255) is unused but passed over, and (1, 0) is offered although a
    // row ends in those two bytes, because that row has other leading bytes.
    EXPECT_EQ(m.get_next_free_mac_address(), std::make_pair(1, 0));
    EXPECT_TRUE(m.is_used(0, 254));
    EXPECT_FALSE(m.is_used(0, 255));
    EXPECT_EQ(m.supported_boards_list, QStringList{QStringLiteral("RU2708")});
    EXPECT_EQ(m.file_message(), QStringLiteral("mac.xlsx"));
    EXPECT_EQ(m.entries().front().mac_text(), QStringLiteral("02-5A-56-4C-00-00"));
    EXPECT_EQ(m.entries().front().electrical_rev, (std::array<int, 3>{1, 0, 2}));
    EXPECT_EQ(m.entries().front().timestamp, 1'700'000'000);

    // The path is remembered: the next manager opens it by itself.
    Manager again;
    // Nothing is selected on this manager. Its constructor alone must find the path that the first
    // one stored.
    EXPECT_EQ(again.file_path(), path);
    EXPECT_TRUE(again.registry_ready());
}

TEST_F(MacRegisterTest, AnEmptyCellEndsTheEntries)
{
    RegisterBook book;
    book.rows = {row(0, 0), row(0, 1), row(0, 2), row(0, 3)};
    // Empties the model cell of the second entry, which is sheet row 4. The two complete rows
    // below it are then not read either.
    book.rows[1][3] = {};
    book.write(path);
    Manager m;
    ASSERT_TRUE(m.on_file_select(path));
    EXPECT_EQ(m.entries().size(), 1u);
    // One entry was read, so the pairs in the rows from the gap down do not count as used, and the
    // next free row is 3 + 1 = 4, the row with the gap.
    EXPECT_EQ(m.get_next_free_mac_address(), std::make_pair(0, 1));
    EXPECT_EQ(m.next_free_row, 4);
}

// Every bad register gives its error, no register, and leaves the file as it was.
TEST_F(MacRegisterTest, BadRegistersAreRefusedAndLeftUntouched)
{
    // Builds a file writer from a single change: a register with one good row is altered by
    // `change` and written. `change` is captured by value because the returned function outlives
    // this call.
    const auto with = [this](std::function<void(RegisterBook &)> change) {
        return [this, change](const QString &p) {
            RegisterBook book;
            book.rows = {row(0, 0)};
            change(book);
            book.write(p);
        };
    };
    // Each case has a name for the failure trace, a writer for the file and a text that last_error
    // must contain. Rows are changed by column: 0 date, 1 time, 2 MAC, 3 model, 4 revision, 5
    // timestamp. The MAC part "100" is hex for 256, one more than a byte can hold.
    const struct {
        const char *name;
        std::function<void(const QString &)> write;
        const char *says;
    } cases[] = {
        {"not a zip", [](const QString &p) { QFile f(p); f.open(QIODevice::WriteOnly); f.write("PK not really"); }, ""},
        {"a header one letter off", with([](RegisterBook &b) { b.headers[2] = QStringLiteral("MAC Adress"); }), "headers"},
        {"a third sheet", with([](RegisterBook &b) { b.sheets << QStringLiteral("Notes"); }), "sheets"},
        {"the sheets swapped", with([](RegisterBook &b) { b.sheets.swapItemsAt(0, 1); }), "sheets"},
        {"a date as text", with([](RegisterBook &b) { b.rows[0][0] = RegisterCell::text_of("2024-01-01"); }),
         "date field, 2024-01-01 is not in a date format"},
        {"a time as a number", with([](RegisterBook &b) { b.rows[0][1] = RegisterCell::number_of(3); }),
         "time, 3 is not in a time format"},
        {"a MAC as a number", with([](RegisterBook &b) { b.rows[0][2] = RegisterCell::number_of(7); }),
         "mac_address, 7 is not in a string format"},
        {"a model as a number", with([](RegisterBook &b) { b.rows[0][3] = RegisterCell::number_of(2708); }),
         "model, 2708 is not in a string format"},
        {"a revision as a number", with([](RegisterBook &b) { b.rows[0][4] = RegisterCell::number_of(1.5); }),
         "electrical_rev, 1.5 is not in a string format"},
        {"a timestamp with a fraction", with([](RegisterBook &b) { b.rows[0][5] = RegisterCell::number_of(1.5); }),
         "timestamp, 1.5 is not in a int format"},
        {"a timestamp as text", with([](RegisterBook &b) { b.rows[0][5] = RegisterCell::text_of("1700000000"); }),
         "timestamp, 1700000000 is not in a int format"},
        {"a MAC of five parts", with([](RegisterBook &b) { b.rows[0][2] = RegisterCell::text_of("02-5A-56-4C-00"); }),
         "could be malformed mac address"},
        {"a MAC byte out of range", with([](RegisterBook &b) { b.rows[0][2] = RegisterCell::text_of("02-5A-56-4C-00-100"); }),
         "could be malformed mac address"},
        {"a revision of two parts", with([](RegisterBook &b) { b.rows[0][4] = RegisterCell::text_of("1.0"); }),
         "could be malformed mac address"},
        {"a board as a number", with([](RegisterBook &b) { b.numeric_board_at = 0; }), "Unexpected Board value 2708"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path);
        c.write(path);
        // Taken after the writer ran and before a manager sees the file, so the comparison at the
        // end of the loop shows whether the refusal changed a byte.
        const QByteArray before = bytes_of(path);
        // A new manager for each case, so that the message and the error checked below come from
        // this file.
        Manager m;
        EXPECT_FALSE(m.on_file_select(path));
        EXPECT_FALSE(m.registry_ready());
        EXPECT_EQ(m.file_message(), QStringLiteral("FILE ERROR"));
        EXPECT_TRUE(m.last_error().contains(QLatin1String(c.says))) << m.last_error().toStdString();
        EXPECT_THROW(m.get_next_free_mac_address(), std::logic_error);
        EXPECT_EQ(bytes_of(path), before);
    }
}

TEST_F(MacRegisterTest, SavedRowsReadBackAndOtherWritersRowsSurvive)
{
    RegisterBook book;
    book.rows = {row(0, 0)};
    book.write(path);
    Manager m;
    ASSERT_TRUE(m.on_file_select(path));
    const auto [e, f] = m.get_next_free_mac_address();
    EXPECT_EQ(std::make_pair(e, f), std::make_pair(0, 1));

    // Another station adds (0, 1) and (0, 2) meanwhile; ours is programmed as (0, 3) after the check.
    book.rows = {row(0, 0), row(0, 1), row(0, 2)};
    // Replaces the file behind the manager's back: m has still read only (0, 0), and the pair it
    // offered is now taken on disk.
    book.write(path);
    // Refused although m itself offered this pair, because the check goes by the file as it is
    // now. An empty optional, as for (0, 3), means go ahead.
    EXPECT_TRUE(m.check_before_programming(0, 1).has_value());
    EXPECT_FALSE(m.check_before_programming(0, 3).has_value());
    m.write_mac_address_entry(m.create_mac_address_entry(0, 3, QStringLiteral("RU2708"), {1, 2, 3}, 1'750'000'000));
    // The pair counts as used as soon as the entry is pending, before any save.
    EXPECT_TRUE(m.is_used(0, 3));
    ASSERT_TRUE(m.save_file()) << m.last_error().toStdString();
    EXPECT_TRUE(m.pending().empty());

    // Reads the result through a second manager, so the checks below see what reached the disk and
    // not what m holds in memory. Three rows of the other station and ours make four, with ours
    // last.
    Manager fresh;
    ASSERT_TRUE(fresh.on_file_select(path)) << fresh.last_error().toStdString();
    ASSERT_EQ(fresh.entries().size(), 4u);
    const MacAddressEntry &ours = fresh.entries().back();
    EXPECT_EQ(ours.mac_text(), QStringLiteral("02-5A-56-4C-00-03"));
    EXPECT_EQ(ours.model, QStringLiteral("RU2708"));
    EXPECT_EQ(ours.electrical_rev_text(), QStringLiteral("1.2.3"));
    EXPECT_EQ(ours.timestamp, 1'750'000'000);
    // The expected date and time are worked out in the machine's own time zone, as the register
    // stores local time, so the test does not depend on where it runs.
    const QDateTime local = QDateTime::fromSecsSinceEpoch(1'750'000'000, Qt::LocalTime);
    EXPECT_EQ(ours.date, local.date());
    EXPECT_EQ(ours.time, local.time());
    EXPECT_EQ(fresh.get_next_free_mac_address(), std::make_pair(0, 4));
    // The register is marked read-only recommended in the same write.
    const xlsx::Package package(path, xlsx::Limits{});
    EXPECT_TRUE(package.read_part(xlsx::workbook_part_name(package)).contains("readOnlyRecommended=\"1\""));
}

// A register that cannot be written keeps the entry pending: its pair stays used and the next save
// writes it. Root ignores permissions, so the folder is turned into a file instead.
TEST_F(MacRegisterTest, AFailedSaveNeverOffersItsPairAgain)
{
    RegisterBook book;
    book.rows = {row(0, 0)};
    book.write(path);
    Manager m;
    ASSERT_TRUE(m.on_file_select(path));
    // Made pending while the register is still reachable. The save further down is what must fail.
    m.write_mac_address_entry(m.create_mac_address_entry(0, 1, QStringLiteral("RU2708"), {1, 0, 0}, 1'750'000'000));

    const QString folder = dir.filePath(QStringLiteral("register"));
    const QString aside = dir.filePath(QStringLiteral("register_aside"));
    ASSERT_TRUE(QDir().rename(folder, aside));
    {
        // The inner scope closes the file before the save is tried. It stays on disk under the
        // folder's name, so no path below that name can be opened.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(m.save_file());
    EXPECT_EQ(m.pending().size(), 1u);
    EXPECT_TRUE(m.is_used(0, 1));
    // Nothing is programmed against a register that cannot be read or written.
    EXPECT_TRUE(m.check_before_programming(0, 2).has_value());
    // The check tried to read the register again and failed. That must not drop the pending pair
    // from the used ones.
    EXPECT_TRUE(m.is_used(0, 1));

    // The blocking file has to go first, since the rename needs the name to be free.
    ASSERT_TRUE(QFile::remove(folder));
    ASSERT_TRUE(QDir().rename(aside, folder));
    m.reload();
    // The file on disk still holds only (0, 0). The answer is (0, 2) because the reload counts the
    // pending (0, 1) as well.
    EXPECT_EQ(m.get_next_free_mac_address(), std::make_pair(0, 2));
    ASSERT_TRUE(m.save_file()) << m.last_error().toStdString();
    Manager fresh;
    ASSERT_TRUE(fresh.on_file_select(path));
    ASSERT_EQ(fresh.entries().size(), 2u);
    EXPECT_EQ(fresh.entries().back().mac_f(), 1);
}

TEST_F(MacRegisterTest, CancelClosesTheRegister)
{
    // A register without entries is valid and opens normally.
    RegisterBook book;
    book.write(path);
    Manager m;
    ASSERT_TRUE(m.on_file_select(path));
    m.on_file_cancel();
    EXPECT_FALSE(m.registry_ready());
    EXPECT_EQ(m.file_message(), QStringLiteral("OPEN FILE"));
    EXPECT_TRUE(m.file_path().isEmpty());
    // Cancelling drops the workbook too, so reading throws instead of returning false.
    EXPECT_THROW(m.read_workbook(), std::logic_error);
}

TEST(MacAddressEntry, TextForms)
{
    // Hex digits are accepted in either case, even mixed within one address.
    EXPECT_EQ(MacAddressEntry::parse_mac(QStringLiteral("02-5a-56-4C-0f-FF")),
              (std::array<std::uint8_t, 6>{0x02, 0x5A, 0x56, 0x4C, 0x0F, 0xFF}));
    // Among these are five parts, seven parts, a part that is not hex, and six parts of which the
    // fifth is empty.
    for (const char *bad : {"02-5A-56-4C-00", "02-5A-56-4C-00-00-00", "02-5A-56-4C-00-GG", "02-5A-56-4C--00", ""})
        EXPECT_THROW(MacAddressEntry::parse_mac(QString::fromLatin1(bad)), std::invalid_argument) << bad;
    EXPECT_EQ(MacAddressEntry::parse_electrical_rev(QStringLiteral("1.0.9")), (std::array<int, 3>{1, 0, 9}));
    EXPECT_THROW(MacAddressEntry::parse_electrical_rev(QStringLiteral("1.x.0")), std::invalid_argument);
}

} // namespace
