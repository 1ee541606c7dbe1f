// The workbook reader against workbooks libxlsxwriter writes, hand-made packages for what it never
// writes, and hostile files: each refused with an error naming the file and the part.
#include "xlsx/xlsx_parts.h"
#include "xlsx/xlsx_reader.h"
#include "xlsx/xlsx_writer.h"
#include "zip_packages.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace xlsx;
using zip_packages::Members;

namespace {

class XlsxReaderTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString write(const Members &members, const QString &name = QStringLiteral("book.xlsx"))
    {
        zip_packages::write_zip(path(name), members);
        return path(name);
    }

    QTemporaryDir dir_;
};

TEST_F(XlsxReaderTest, ReadsWhatLibxlsxwriterWrites)
{
    const QString file = path(QStringLiteral("written.xlsx"));
    {
        NewWorkbook book(file);
        lxw_worksheet *first = book.add_sheet(QStringLiteral("First"));
        lxw_worksheet *seq = book.add_sheet(QStringLiteral("Sequence"));
        lxw_format *date = workbook_add_format(book.get());
        format_set_num_format(date, "yyyy-mm-dd hh:mm");
        lxw_format *time = workbook_add_format(book.get());
        format_set_num_format(time, "hh:mm:ss");
        lxw_format *bold = workbook_add_format(book.get());
        format_set_bold(bold);
        worksheet_write_string(first, 0, 0, "only", nullptr);
        worksheet_write_string(seq, 0, 0, "Steps", bold);
        worksheet_write_number(seq, 2, 1, 2.5, nullptr);
        worksheet_write_boolean(seq, 2, 2, 1, nullptr);
        worksheet_write_formula_num(seq, 2, 3, "=1+1", nullptr, 2.0);
        worksheet_write_formula_str(seq, 2, 4, "=\"a\"&\"b\"", nullptr, "ab");
        lxw_datetime when{2024, 2, 29, 13, 45, 30.0};
        worksheet_write_datetime(seq, 3, 0, &when, date);
        lxw_datetime clock{0, 0, 0, 6, 30, 0.0};
        worksheet_write_datetime(seq, 3, 1, &clock, time);
        worksheet_write_blank(seq, 9, 9, bold); // style only: no value
        worksheet_write_string(seq, 5, 6, "sparse", nullptr);
        book.save();
    }
    const Workbook book = Workbook::open(file);
    EXPECT_EQ(book.sheet_names(), (QStringList{QStringLiteral("First"), QStringLiteral("Sequence")}));
    const Sheet sheet = book.sheet(QStringLiteral("Sequence"));
    EXPECT_EQ(sheet.cell(1, 1).type, CellType::Text);
    EXPECT_EQ(sheet.cell(1, 1).text, QStringLiteral("Steps"));
    EXPECT_EQ(sheet.cell(3, 2).type, CellType::Number);
    EXPECT_DOUBLE_EQ(sheet.cell(3, 2).number, 2.5);
    EXPECT_EQ(sheet.cell(3, 3).type, CellType::Boolean);
    EXPECT_EQ(sheet.cell(3, 3).number, 1.0);
    EXPECT_EQ(sheet.cell(3, 4).type, CellType::Number);
    EXPECT_EQ(sheet.cell(3, 4).number, 2.0);
    EXPECT_EQ(sheet.cell(3, 5).text, QStringLiteral("ab"));
    ASSERT_EQ(sheet.cell(4, 1).type, CellType::DateTime);
    EXPECT_EQ(sheet.cell(4, 1).date_time, QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30), Qt::UTC));
    ASSERT_EQ(sheet.cell(4, 2).type, CellType::DateTime);
    EXPECT_TRUE(sheet.cell(4, 2).is_time_of_day());
    EXPECT_EQ(sheet.cell(4, 2).time_of_day(), QTime(6, 30));
    // The styled blank at J10 holds nothing: the extent ends at the last value (G6).
    EXPECT_EQ(sheet.cell(10, 10).type, CellType::Empty);
    EXPECT_EQ(sheet.max_row(), 6);
    EXPECT_EQ(sheet.max_column(), 7);
    EXPECT_EQ(sheet.cell(2, 2).type, CellType::Empty);
    EXPECT_EQ(book.sheet(QStringLiteral("First")).cell(1, 1).text, QStringLiteral("only"));
}

TEST_F(XlsxReaderTest, ReadsHandMadeCellsLibxlsxwriterNeverWrites)
{
    const QByteArray shared = "<si><t>plain</t></si>"
                              "<si><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space=\"preserve\">text</t></r>"
                              "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>"
                              "<si><t>line_x000D_break</t></si>";
    const QByteArray data =
        // Row 1 with references; row 2 without any: its cells follow one another from A.
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
        "<row><c t=\"inlineStr\"><is><t>inline</t></is></c><c><v>7</v></c>"
        "<c t=\"inlineStr\"><is><r><t>in</t></r><r><t>run</t></r></is></c></row>"
        // Formula results of every kind, an error, an ISO date, an escape.
        "<row r=\"4\"><c r=\"A4\" t=\"str\"><f>A1</f><v>plain</v></c><c r=\"B4\" t=\"b\"><f>TRUE()</f><v>1</v></c>"
        "<c r=\"C4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c><c r=\"D4\"><f>1+2</f><v>3</v></c>"
        "<c r=\"E4\" t=\"d\"><v>2021-05-06T07:08:09</v></c><c r=\"F4\" t=\"s\"><v>2</v></c></row>"
        // Empty cells: no <v>, style only, and a formula without a cached result.
        "<row r=\"5\"><c r=\"A5\" s=\"1\"/><c r=\"B5\"><v></v></c><c r=\"Z5\"><f>A1</f></c></row>"
        // Dates by style: built-in 14, custom date-time, custom number format (no date).
        "<row r=\"6\"><c r=\"A6\" s=\"1\"><v>61</v></c><c r=\"B6\" s=\"2\"><v>45000.5</v></c>"
        "<c r=\"C6\" s=\"3\"><v>45000.5</v></c></row>";
    const Workbook book = Workbook::open(write(zip_packages::workbook_members({{QStringLiteral("S"), data}}, shared)));
    const Sheet s = book.sheet(QStringLiteral("S"));
    EXPECT_EQ(s.cell(1, 1).text, QStringLiteral("plain"));
    EXPECT_EQ(s.cell(1, 3).text, QStringLiteral("rich text"));
    EXPECT_EQ(s.cell(2, 1).text, QStringLiteral("inline"));
    EXPECT_EQ(s.cell(2, 2).number, 7.0);
    EXPECT_EQ(s.cell(2, 3).text, QStringLiteral("inrun"));
    EXPECT_EQ(s.cell(4, 1).type, CellType::Text);
    EXPECT_EQ(s.cell(4, 2).type, CellType::Boolean);
    EXPECT_EQ(s.cell(4, 3).type, CellType::Error);
    EXPECT_EQ(s.cell(4, 3).text, QStringLiteral("#DIV/0!"));
    EXPECT_EQ(s.cell(4, 4).number, 3.0);
    EXPECT_EQ(s.cell(4, 5).date_time, QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9), Qt::UTC));
    EXPECT_EQ(s.cell(4, 6).text, QStringLiteral("line\rbreak"));
    for (int c : {1, 2, 26})
        EXPECT_EQ(s.cell(5, c).type, CellType::Empty) << c;
    EXPECT_EQ(s.cell(6, 1).date_time, QDateTime(QDate(1900, 3, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(s.cell(6, 2).date_time, QDateTime(QDate(2023, 3, 15), QTime(12, 0), Qt::UTC));
    EXPECT_EQ(s.cell(6, 3).type, CellType::Number);
    EXPECT_EQ(s.max_row(), 6);
    EXPECT_EQ(s.max_column(), 6);
}

TEST_F(XlsxReaderTest, Reads1904DatesAndPrefixedParts)
{
    // Some writers prefix the spreadsheet namespace and name the workbook from the root.
    Members members = zip_packages::workbook_members(
        {{QStringLiteral("D"), "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>0</v></c><c r=\"B1\" s=\"2\"><v>1.75</v></c></row>"}},
        {}, true);
    members = zip_packages::without(members, QStringLiteral("_rels/.rels"));
    members.emplace_back(QStringLiteral("_rels/.rels"), zip_packages::root_rels(QStringLiteral("/xl/workbook.xml")));
    for (auto &[name, bytes] : members)
        if (name == u"xl/worksheets/sheet1.xml")
            bytes = QByteArray("<x:worksheet xmlns:x=\"") + zip_packages::kMainNs +
                    "\"><x:sheetData><x:row r=\"1\"><x:c r=\"A1\" s=\"1\"><x:v>0</x:v></x:c>"
                    "<x:c r=\"B1\" s=\"2\"><x:v>1.75</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    const Workbook book = Workbook::open(write(members));
    EXPECT_TRUE(book.date1904());
    const Sheet s = book.sheet(QStringLiteral("D"));
    EXPECT_EQ(s.cell(1, 1).date_time, QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC));
    EXPECT_EQ(s.cell(1, 2).date_time, QDateTime(QDate(1904, 1, 2), QTime(18, 0), Qt::UTC));
}

TEST(XlsxSerialDates, BothSystems)
{
    struct Case {
        double serial;
        bool date1904;
        QDateTime expected;
    };
    const Case cases[] = {
        {1.0, false, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC)},
        {59.0, false, QDateTime(QDate(1900, 2, 28), QTime(0, 0), Qt::UTC)},
        {61.0, false, QDateTime(QDate(1900, 3, 1), QTime(0, 0), Qt::UTC)},
        {45351.25, false, QDateTime(QDate(2024, 2, 29), QTime(6, 0), Qt::UTC)},
        {0.5, false, QDateTime(QDate(1899, 12, 30), QTime(12, 0), Qt::UTC)},
        {0.0, true, QDateTime(QDate(1904, 1, 1), QTime(0, 0), Qt::UTC)},
        {43889.0, true, QDateTime(QDate(2024, 2, 29), QTime(0, 0), Qt::UTC)},
        {2958465.999994, false, QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 482), Qt::UTC)},
        {45351.0 + 0.999999999, false, QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parts::date_time_from_serial(c.serial, c.date1904), c.expected) << c.serial;
    EXPECT_FALSE(parts::date_time_from_serial(-1.0, false));
    EXPECT_FALSE(parts::date_time_from_serial(2958466.0, false));
}

TEST(XlsxFormats, DateFormatCodes)
{
    const std::pair<const char *, bool> cases[] = {
        {"yyyy-mm-dd", true},      {"hh:mm:ss", true},       {"[h]:mm", true},      {"mm:ss.0", true},
        {"h:mm AM/PM", true},      {"General", false},       {"0.00", false},       {"[Red]0.00", false},
        {"\"days\" 0", false},     {"\\d0", false},          {"0.00;[Red]-0.00", false}, {"#,##0_);(#,##0)", false},
        {"[$-409]d-mmm-yy", true}, {"@", false},
    };
    for (const auto &[code, date] : cases)
        EXPECT_EQ(parts::is_date_format_code(QString::fromUtf8(code)), date) << code;
}

TEST(XlsxCellRefs, ParseAndName)
{
    EXPECT_EQ(parse_cell_ref(u"A1"), (CellRef{1, 1}));
    EXPECT_EQ(parse_cell_ref(u"AB12"), (CellRef{12, 28}));
    EXPECT_EQ(parse_cell_ref(u"XFD1048576"), (CellRef{kMaxRows, kMaxColumns}));
    for (const char16_t *bad : {u"", u"A", u"1", u"A0", u"XFE1", u"A1048577", u"AAAA1", u"A01", u"A1x", u"$A$1",
                                u"A99999999999"})
        EXPECT_FALSE(parse_cell_ref(QStringView(bad))) << QString::fromUtf16(bad).toStdString();
    EXPECT_EQ(cell_ref_name({1048576, 16384}), QStringLiteral("XFD1048576"));
    EXPECT_EQ(column_name(27), QStringLiteral("AA"));
}

// Files an operator might pick by mistake or receive from anywhere: each refused with the file
// and the part at fault named, nothing crashes, and memory stays within the limits.
TEST_F(XlsxReaderTest, HostileFilesAreRefusedNamingFileAndPart)
{
    const auto ok_sheet = [](const QByteArray &data) {
        return zip_packages::workbook_members({{QStringLiteral("S"), data}}, "<si><t>x</t></si>");
    };
    const QString sheet1 = QStringLiteral("xl/worksheets/sheet1.xml");
    const QByteArray laughs = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
                              "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>";
    struct Case {
        const char *name;
        std::function<QString(const QString &)> make; // writes the file, gives its path
        QString part;
        const char *reason;
        Limits limits = {};
    };
    const auto members = [this](Members m) { return [this, m](const QString &p) { zip_packages::write_zip(p, m); return p; }; };
    const auto bytes = [](QByteArray b) {
        return [b](const QString &p) {
            QFile f(p);
            f.open(QIODevice::WriteOnly);
            f.write(b);
            return p;
        };
    };
    Limits small_parts;
    small_parts.max_part_bytes = 64 * 1024;
    Limits few_cells;
    few_cells.max_cells = 10;
    QByteArray eleven_cells;
    for (int i = 1; i <= 11; ++i)
        eleven_cells += QStringLiteral("<row r=\"%1\"><c r=\"A%1\"><v>%1</v></c></row>").arg(i).toUtf8();
    QByteArray big_row = "<row r=\"1\">";
    big_row += QByteArray(200 * 1024, ' ');
    big_row += "</row>";

    const Case cases[] = {
        {"text file", bytes("Steps,Duration\n1,2\n"), {}, "not a zip package"},
        {"old binary xls", bytes(QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(512, '\0')), {}, "old binary .xls"},
        {"empty file", bytes({}), {}, "not a zip package"},
        {"no package relationships", members(zip_packages::without(ok_sheet(""), QStringLiteral("_rels/.rels"))),
         QStringLiteral("_rels/.rels"), "relationships are missing"},
        {"no workbook part", members(zip_packages::without(ok_sheet(""), QStringLiteral("xl/workbook.xml"))),
         QStringLiteral("xl/workbook.xml"), "part is missing"},
        {"workbook part that is something else",
         members(zip_packages::workbook_members({{QStringLiteral("S"), ""}}, {}, false,
                                                {{QStringLiteral("xl/workbook.xml"), "<document/>"}})),
         QStringLiteral("xl/workbook.xml"), "root element is <document>"},
        {"malformed sheet", members(ok_sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")), sheet1, "malformed XML"},
        {"DTD in a sheet", members(zip_packages::workbook_members({{QStringLiteral("S"), ""}}, {}, false,
                                                                  {{sheet1, laughs + "<worksheet>&lol2;</worksheet>"}})),
         sheet1, "document type declaration"},
        {"DTD in shared strings",
         members(zip_packages::workbook_members({{QStringLiteral("S"), ""}}, {}, false,
                                                {{QStringLiteral("xl/sharedStrings.xml"), laughs + "<sst/>"}})),
         QStringLiteral("xl/sharedStrings.xml"), "document type declaration"},
        {"shared string index out of range", members(ok_sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>5</v></c></row>")),
         sheet1, "cell A1: shared string index '5' is out of range (the table holds 1)"},
        {"negative shared string index", members(ok_sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>-1</v></c></row>")),
         sheet1, "out of range"},
        {"column past XFD", members(ok_sheet("<row r=\"1\"><c r=\"XFE1\"><v>1</v></c></row>")), sheet1,
         "cell reference 'XFE1' is not a cell within A1 .. XFD1048576"},
        {"row past 1048576", members(ok_sheet("<row r=\"1048577\"><c r=\"A1048577\"><v>1</v></c></row>")), sheet1,
         "row number '1048577'"},
        {"number that is not one", members(ok_sheet("<row r=\"3\"><c r=\"B3\"><v>abc</v></c></row>")), sheet1,
         "cell B3: 'abc' is not a number"},
        {"number that is not finite", members(ok_sheet("<row r=\"3\"><c r=\"B3\"><v>inf</v></c></row>")), sheet1,
         "is not a number"},
        {"unknown cell type", members(ok_sheet("<row r=\"1\"><c r=\"A1\" t=\"zz\"><v>1</v></c></row>")), sheet1,
         "unknown cell type 'zz'"},
        {"relationship leaving the package",
         members(zip_packages::workbook_members(
             {{QStringLiteral("S"), ""}}, {}, false,
             {{QStringLiteral("_rels/.rels"), zip_packages::root_rels(QStringLiteral("../../etc/passwd"))}})),
         QStringLiteral("_rels/.rels"), "points outside the package"},
        {"sheet without its relationship",
         members(zip_packages::workbook_members({{QStringLiteral("S"), ""}}, {}, false,
                                                {{QStringLiteral("xl/_rels/workbook.xml.rels"),
                                                  "<Relationships xmlns=\"x\"/>"}})),
         QStringLiteral("xl/workbook.xml"), "names relationship 'rId1', which does not exist"},
        {"part past the size limit", members(ok_sheet(big_row)), sheet1, "inflates past 65536 bytes", small_parts},
        {"header that lies about the size",
         [](const QString &p) {
             auto m = zip_packages::workbook_members({{QStringLiteral("S"), ""}});
             m = zip_packages::without(m, QStringLiteral("xl/worksheets/sheet1.xml"));
             QByteArray huge = zip_packages::sheet_xml(QByteArray(4 * 1024 * 1024, ' '));
             zip_packages::write_zip_with_lying_size(p, QStringLiteral("xl/worksheets/sheet1.xml"), huge, 100, m);
             return p;
         },
         sheet1, "", small_parts},
        {"sheet past the cell limit", members(ok_sheet(eleven_cells)), sheet1, "more than 10 cells", few_cells},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = c.make(path(QString::fromUtf8(c.name).replace(u' ', u'_') + QStringLiteral(".xlsx")));
        try {
            const Workbook book = Workbook::open(file, c.limits);
            book.sheet(QStringLiteral("S"));
            ADD_FAILURE() << "no error";
        } catch (const Error &e) {
            EXPECT_EQ(e.file(), file);
            EXPECT_EQ(e.part(), c.part) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(file.toStdString(), 0), 0u) << e.what();
        }
    }
}

TEST_F(XlsxReaderTest, MissingSheetAndMissingFile)
{
    const Workbook book = Workbook::open(write(zip_packages::workbook_members({{QStringLiteral("S"), ""}})));
    EXPECT_FALSE(book.has_sheet(QStringLiteral("Sequence")));
    EXPECT_THROW(book.sheet(QStringLiteral("Sequence")), Error);
    EXPECT_THROW(Workbook::open(path(QStringLiteral("absent.xlsx"))), Error);
}

} // namespace
