// Read-only-recommended saves: of workbooks written here, and of existing packages, whose other
// members must come across byte for byte.
#include "xlsx/openpylx_extras.h"
#include "xlsx/xlsx_reader.h"
#include "zip_packages.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <map>

namespace {

using zip_packages::Members;

// name -> (raw compressed bytes, crc) of every member.
std::map<QString, std::pair<QByteArray, quint32>> raw_members(const QString &path)
{
    // Keyed by name, so two packages compare equal whatever the order of their members.
    std::map<QString, std::pair<QByteArray, quint32>> out;
    QuaZip zip(path);
    EXPECT_TRUE(zip.open(QuaZip::mdUnzip));
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        zip.getCurrentFileInfo(&info);
        QuaZipFile f(&zip);
        int method = 0;
        int level = 0;
        // Opened raw, so readAll() gives the compressed bytes; a member that was unpacked and
        // packed again could differ here even with the same content.
        f.open(QIODevice::ReadOnly, &method, &level, true);
        out[info.name] = {f.readAll(), info.crc};
    }
    return out;
}

// Reads through the package reader, which unpacks the part, unlike raw_members.
QByteArray part_of(const QString &path, const QString &part)
{
    return xlsx::Package(path, {}).read_part(part);
}

// Each test gets a temporary directory of its own, deleted with the fixture, so files can be
// counted without leftovers from other tests.
class ReadOnlySaveTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return dir_.filePath(name); }
    QTemporaryDir dir_;
};

// The book is given no sheet, so the save has to add "Sheet1" itself; reading the file back shows
// that the result opens as a workbook.
TEST_F(ReadOnlySaveTest, WorkbookWrittenHereGainsASheetAndTheFlag)
{
    const QString file = path(QStringLiteral("register.xlsx"));
    xlsx::NewWorkbook book(file);
    EXPECT_TRUE(openpylx_extras::save_set_read_only(book));
    const auto read = xlsx::Workbook::open(file);
    EXPECT_EQ(read.sheet_names(), QStringList{QStringLiteral("Sheet1")});
    EXPECT_TRUE(part_of(file, QStringLiteral("xl/workbook.xml")).contains("readOnlyRecommended=\"1\""));
}

// Each case puts its own workbook XML into an otherwise ordinary package, saves a flagged copy and
// checks three things: the flag's place, the rest of the workbook text, and the raw bytes of the
// other members.
TEST_F(ReadOnlySaveTest, ExistingPackageGainsTheFlagInSchemaOrderAndKeepsEverythingElse)
{
    const QByteArray protection = "<workbookProtection workbookPassword=\"CC3D\" lockStructure=\"1\"/>";
    const QByteArray calc = "<calcPr calcId=\"191029\" fullCalcOnLoad=\"1\"/>";
    struct Case {
        const char *name;
        QByteArray workbook;
        QByteArray expected_start; // what the part must begin its children with
    };
    const QByteArray head = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n");
    const QByteArray ns = QByteArray(" xmlns=\"") + zip_packages::kMainNs + "\" xmlns:r=\"" + zip_packages::kRelNs + "\"";
    const QByteArray sheets = "<sheets><sheet name=\"MAC ADDRESSES\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
    // The cases cover insertion after a leading fileVersion, insertion as the first child,
    // rewriting an existing element, and a root with a namespace prefix. The "&amp;" in the third
    // shows that attribute values are escaped again after parsing.
    const Case cases[] = {
        {"after fileVersion, before workbookPr",
         head + "<workbook" + ns + ">\n  <fileVersion appName=\"xl\"/>\n  <workbookPr/>" + protection +
             "<bookViews><workbookView/></bookViews>" + sheets + calc + "</workbook>",
         "<fileVersion appName=\"xl\"/>\n  <fileSharing readOnlyRecommended=\"1\"/><workbookPr/>"},
        {"nothing before sheets", head + "<workbook" + ns + ">" + sheets + calc + "</workbook>",
         "<fileSharing readOnlyRecommended=\"1\"/><sheets>"},
        {"existing element keeps its attributes",
         head + "<workbook" + ns + "><fileVersion/><fileSharing userName=\"QA &amp; Co\" readOnlyRecommended=\"0\"/>" +
             protection + sheets + "</workbook>",
         "<fileVersion/><fileSharing userName=\"QA &amp; Co\" readOnlyRecommended=\"1\"/>"},
        {"prefixed namespace",
         head + "<x:workbook xmlns:x=\"" + zip_packages::kMainNs + "\" xmlns:r=\"" + zip_packages::kRelNs +
             "\"><x:sheets><x:sheet name=\"MAC ADDRESSES\" sheetId=\"1\" r:id=\"rId1\"/></x:sheets></x:workbook>",
         "<x:fileSharing readOnlyRecommended=\"1\"/><x:sheets>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // One sheet whose cell A2 refers to shared string 0, "Date"; the workbook XML of each case
        // names the same sheet.
        Members members = zip_packages::workbook_members(
            {{QStringLiteral("MAC ADDRESSES"), "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c></row>"}},
            "<si><t>Date</t></si>");
        for (auto &[name, bytes] : members)
            if (name == u"xl/workbook.xml")
                bytes = c.workbook;
        // A member that is not XML, to show that content the save has no need to understand comes
        // across too.
        members.emplace_back(QStringLiteral("xl/media/image1.png"), QByteArray(3000, '\x42'));
        const QString source = path(QStringLiteral("source.xlsx"));
        const QString target = path(QStringLiteral("target.xlsx"));
        zip_packages::write_zip(source, members);
        ASSERT_TRUE(openpylx_extras::save_set_read_only(source, target));

        const QByteArray edited = part_of(target, QStringLiteral("xl/workbook.xml"));
        EXPECT_TRUE(edited.contains(c.expected_start)) << edited.toStdString();
        // Counts the name in the text, so a leftover second element or a stray end tag would give
        // more than 1.
        EXPECT_EQ(edited.count("fileSharing"), 1);
        if (c.workbook.contains(protection))
            EXPECT_TRUE(edited.contains(protection));
        if (c.workbook.contains(calc))
            EXPECT_TRUE(edited.contains(calc));
        // Removing the flag gives back the original text.
        QByteArray undone = edited;
        // The third case is undone by turning the 1 back into 0. This works because its flag was
        // already the last attribute, which is where the rewrite puts it.
        if (c.workbook.contains("readOnlyRecommended=\"0\""))
            undone.replace("readOnlyRecommended=\"1\"", "readOnlyRecommended=\"0\"");
        else
            undone.replace(c.workbook.contains("<x:") ? "<x:fileSharing readOnlyRecommended=\"1\"/>"
                                                      : "<fileSharing readOnlyRecommended=\"1\"/>",
                           "");
        // Compares the whole text, so whitespace counts as well: in the first case the new element
        // goes directly before <workbookPr/>, after the indentation that was already there.
        EXPECT_EQ(undone, c.workbook);

        auto before = raw_members(source);
        auto after = raw_members(target);
        // Equal counts, together with finding every source name in the target below, mean that no
        // member was added or lost.
        ASSERT_EQ(before.size(), after.size());
        for (const auto &[name, raw] : before)
            if (name != u"xl/workbook.xml")
                EXPECT_EQ(after.at(name), raw) << name.toStdString();
        const auto book = xlsx::Workbook::open(target);
        // Row 2, column 1 is A2, so the text comes through the shared strings of the copied
        // package.
        EXPECT_EQ(book.sheet(QStringLiteral("MAC ADDRESSES")).cell(2, 1).text, QStringLiteral("Date"));
    }
}

TEST_F(ReadOnlySaveTest, InPlaceAndFailures)
{
    const QString file = path(QStringLiteral("in_place.xlsx"));
    zip_packages::write_zip(file, zip_packages::workbook_members({{QStringLiteral("S"), ""}}));
    // Source and target are the same path, so the rename replaces the file that was just read.
    ASSERT_TRUE(openpylx_extras::save_set_read_only(file, file));
    EXPECT_TRUE(part_of(file, QStringLiteral("xl/workbook.xml")).contains("readOnlyRecommended=\"1\""));

    // A source that is no workbook leaves the target as it was, and no temporary file behind.
    const QString junk = path(QStringLiteral("junk.xlsx"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a zip");
    f.close();
    const QByteArray before = [&] { QFile t(file); t.open(QIODevice::ReadOnly); return t.readAll(); }();
    EXPECT_THROW(openpylx_extras::save_set_read_only(junk, file), xlsx::Error);
    QFile t(file);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), before);
    // The two files are in_place.xlsx and junk.xlsx. Hidden files are listed too, so a temporary
    // file with a leading dot would be noticed.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(ReadOnlyMark, RefusesWhatIsNoWorkbook)
{
    // In order: a wrong root element, a document type declaration, a root that is never closed,
    // which the parser reports as an error, and bytes that are not UTF-8. The last string is cut
    // at its first zero byte when the QByteArray is made, so three bytes arrive, and 0xFF cannot
    // occur in UTF-8.
    for (const char *xml : {"<document/>", "<!DOCTYPE workbook><workbook/>", "<workbook>", "\xff\xfe<\0w\0"})
        EXPECT_THROW(openpylx_extras::mark_read_only_recommended(QByteArray(xml), QStringLiteral("f.xlsx"),
                                                                 QStringLiteral("xl/workbook.xml")),
                     xlsx::Error)
            << xml;
}

} // namespace
