#pragma once
// Hand-made zip packages for tests of the workbook reader and everything that reads workbooks:
// what libxlsxwriter never writes (inline strings, rich text, cells without references, 1904
// dates, hostile members). Header only: a test that includes it links QuaZip through hc_xlsx.
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QByteArray>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

namespace zip_packages {

using Members = std::vector<std::pair<QString, QByteArray>>;

// Writes the members, deflated, in order.
inline void write_zip(const QString &path, const Members &members)
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        throw std::runtime_error("cannot create " + path.toStdString());
    for (const auto &[name, bytes] : members) {
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name)) || file.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write member " + name.toStdString());
        file.close();
    }
    zip.close();
}

// A member whose local and central headers declare `declared_size` inflated bytes while its
// compressed data inflates to `bytes`: a header that lies.
inline void write_zip_with_lying_size(const QString &path, const QString &name, const QByteArray &bytes,
                                      ulong declared_size, Members before = {})
{
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdCreate))
        throw std::runtime_error("cannot create " + path.toStdString());
    for (const auto &[n, b] : before) {
        QuaZipFile file(&zip);
        file.open(QIODevice::WriteOnly, QuaZipNewInfo(n));
        file.write(b);
        file.close();
    }
    // qCompress gives 4 size bytes, a 2-byte zlib header, raw deflate data and a 4-byte adler32.
    const QByteArray zlib = qCompress(bytes, 9);
    const QByteArray raw = zlib.mid(6, zlib.size() - 10);
    QuaZipNewInfo info(name);
    info.uncompressedSize = declared_size;
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, 9, true))
        throw std::runtime_error("cannot write member " + name.toStdString());
    file.write(raw);
    file.close();
    zip.close();
}

inline const char *kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const char *kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

inline QByteArray root_rels(const QString &workbook_target = QStringLiteral("xl/workbook.xml"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                          "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/officeDocument\" Target=\"%1\"/></Relationships>")
        .arg(workbook_target)
        .toUtf8();
}

// A workbook part with the given sheets (names; sheet i uses relationship "rId<i+1>").
inline QByteArray workbook_xml(const QStringList &sheets, bool date1904 = false, const QByteArray &extra = {})
{
    QByteArray xml = QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook xmlns=\"") + kMainNs +
                     "\" xmlns:r=\"" + kRelNs + "\">";
    xml += date1904 ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>";
    xml += extra + "<sheets>";
    for (int i = 0; i < sheets.size(); ++i)
        xml += QStringLiteral("<sheet name=\"%1\" sheetId=\"%2\" r:id=\"rId%2\"/>").arg(sheets[i]).arg(i + 1).toUtf8();
    xml += "</sheets></workbook>";
    return xml;
}

// Workbook relationships: one worksheet per sheet, then shared strings and styles.
inline QByteArray workbook_rels(int sheet_count)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    const QString base = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships/");
    for (int i = 0; i < sheet_count; ++i)
        xml += QStringLiteral("<Relationship Id=\"rId%1\" Type=\"%2worksheet\" Target=\"worksheets/sheet%1.xml\"/>")
                   .arg(i + 1)
                   .arg(base)
                   .toUtf8();
    xml += QStringLiteral("<Relationship Id=\"rIdS\" Type=\"%1sharedStrings\" Target=\"sharedStrings.xml\"/>"
                          "<Relationship Id=\"rIdT\" Type=\"%1styles\" Target=\"styles.xml\"/>")
               .arg(base)
               .toUtf8();
    xml += "</Relationships>";
    return xml;
}

inline QByteArray sheet_xml(const QByteArray &sheet_data)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><worksheet xmlns=\"") + kMainNs + "\"><sheetData>" +
           sheet_data + "</sheetData></worksheet>";
}

inline QByteArray shared_strings_xml(const QByteArray &items)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><sst xmlns=\"") + kMainNs + "\">" + items + "</sst>";
}

// Styles whose cell format 0 is plain, 1 a built-in date (14), 2 a custom date-time and 3 a
// custom number format.
inline QByteArray styles_xml()
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet xmlns=\"") + kMainNs +
           "\"><numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd hh:mm:ss\"/>"
           "<numFmt numFmtId=\"165\" formatCode=\"0.000\"/></numFmts>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"14\"/></cellStyleXfs>"
           "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/>"
           "<xf numFmtId=\"165\"/></cellXfs></styleSheet>";
}

// A whole package: one sheet per entry of `sheets` (name, sheetData content), the given shared
// string items and the styles above. `replace` swaps or adds members by name.
inline Members workbook_members(const std::vector<std::pair<QString, QByteArray>> &sheets,
                                const QByteArray &shared_items = {}, bool date1904 = false, const Members &replace = {})
{
    QStringList names;
    for (const auto &s : sheets)
        names.append(s.first);
    Members members{{QStringLiteral("[Content_Types].xml"), QByteArray("<Types/>")},
                    {QStringLiteral("_rels/.rels"), root_rels()},
                    {QStringLiteral("xl/workbook.xml"), workbook_xml(names, date1904)},
                    {QStringLiteral("xl/_rels/workbook.xml.rels"), workbook_rels(static_cast<int>(sheets.size()))},
                    {QStringLiteral("xl/sharedStrings.xml"), shared_strings_xml(shared_items)},
                    {QStringLiteral("xl/styles.xml"), styles_xml()}};
    for (std::size_t i = 0; i < sheets.size(); ++i)
        members.emplace_back(QStringLiteral("xl/worksheets/sheet%1.xml").arg(i + 1), sheet_xml(sheets[i].second));
    for (const auto &member : replace) {
        auto it = std::find_if(members.begin(), members.end(), [&](const auto &m) { return m.first == member.first; });
        if (it == members.end())
            members.push_back(member);
        else
            it->second = member.second;
    }
    return members;
}

// Drops a member by name.
inline Members without(Members members, const QString &name)
{
    members.erase(std::remove_if(members.begin(), members.end(), [&](const auto &m) { return m.first == name; }),
                  members.end());
    return members;
}

} // namespace zip_packages
