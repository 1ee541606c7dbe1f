/*
 * Sets the read-only-recommended flag on workbooks, through the writer for a new book and by
 * editing the workbook part's XML for an existing package. For a package, the caller's parts are
 * checked and gathered in a map, the edited workbook part joins them, and the zip members are then
 * copied one by one into a temporary file, either raw or from that map. The temporary file takes
 * the target's place only after both archives are closed and no zip error is reported; a failure
 * on the way removes it and is thrown on.
 */
#include "xlsx/openpylx_extras.h"

#include "xlsx/xlsx_reader.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>
#include <quazip/quazipnewinfo.h>

#include <QFile>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <array>

namespace openpylx_extras {
namespace {

// Children of <workbook> that come after <fileSharing> in the schema, in order.
constexpr std::array<std::u16string_view, 17> kAfterFileSharing{
    u"workbookPr", u"workbookProtection", u"bookViews", u"sheets", u"functionGroups", u"externalReferences",
    u"definedNames", u"calcPr", u"oleSize", u"customWorkbookViews", u"pivotCaches", u"smartTagPr",
    u"smartTagTypes", u"webPublishing", u"fileRecoveryPr", u"webPublishObjects", u"extLst"};

// Size of the stack buffer that raw members pass through, so a large member does not need to fit
// in memory.
constexpr qint64 kCopyChunk = 64 * 1024;

QString escape_attribute(QStringView value)
{
    QString out = value.toString();
    // The ampersand goes first: done after the others, it would escape their output again and turn
    // "<" into "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

// The start tag of an existing fileSharing element, rewritten with the flag set.
QString rewritten_file_sharing(const QXmlStreamReader &reader, QStringView original_tag)
{
    QString tag = u'<' + reader.qualifiedName().toString();
    // The reader reports namespace declarations apart from the attributes, so without this loop
    // they would be lost from the rewritten tag.
    for (const auto &ns : reader.namespaceDeclarations()) {
        tag += ns.prefix().isEmpty() ? QStringLiteral(" xmlns") : QStringLiteral(" xmlns:") + ns.prefix().toString();
        tag += QStringLiteral("=\"") + escape_attribute(ns.namespaceUri()) + u'"';
    }
    for (const auto &a : reader.attributes()) {
        // The old flag is dropped whatever its value, because a second attribute of the same name
        // would make the XML malformed. An attribute of that local name in a namespace is a
        // different one and stays.
        if (a.name() == u"readOnlyRecommended" && a.namespaceUri().isEmpty())
            continue;
        tag += u' ' + a.qualifiedName().toString() + QStringLiteral("=\"") + escape_attribute(a.value()) + u'"';
    }
    tag += QStringLiteral(" readOnlyRecommended=\"1\"");
    // Only the start tag is replaced. If the element was written with a separate end tag, that tag
    // is still in the text, so the new start tag must stay open as well.
    tag += original_tag.trimmed().endsWith(u"/>") ? QStringLiteral("/>") : QStringLiteral(">");
    return tag;
}

// The replacement for a member, if it is one of the replaced parts (names match without case).
const QByteArray *replacement_of(const std::map<QString, QByteArray> &replaced, const QString &name)
{
    // A walk instead of find(), since the map's own lookup tells upper from lower case.
    for (const auto &[part, bytes] : replaced)
        if (part.compare(name, Qt::CaseInsensitive) == 0)
            return &bytes;
    return nullptr;
}

// Copies every member of `in` to `out`, the replaced parts (the workbook part among them) written
// anew.
void copy_members(QuaZip &in, QuaZip &out, const std::map<QString, QByteArray> &replaced, const QString &source,
                  const QString &temp)
{
    std::array<char, kCopyChunk> chunk{};
    // goToNextFile() returns false both at the end and on an error; the check after the loop tells
    // the two apart.
    for (bool more = in.goToFirstFile(); more; more = in.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!in.getCurrentFileInfo(&info))
            throw xlsx::Error(source, {}, QStringLiteral("the zip directory cannot be read"));
        QuaZipNewInfo new_info(info);
        QuaZipFile dst(&out);
        if (const QByteArray *bytes = replacement_of(replaced, info.name)) {
            // The info copied from the source carries the old part's size, which the new bytes
            // need not have.
            new_info.uncompressedSize = 0;
            if (!dst.open(QIODevice::WriteOnly, new_info) || dst.write(*bytes) != bytes->size())
                throw xlsx::Error(temp, info.name, QStringLiteral("cannot be written"));
        } else {
            // Raw: the compressed bytes go across untouched, with their checksum and sizes.
            QuaZipFile src(&in);
            int method = 0;
            int level = 0;
            // The last argument asks for the raw data. The open fills in method and level, which
            // the destination has to record because it does not compress anything itself.
            if (!src.open(QIODevice::ReadOnly, &method, &level, true))
                throw xlsx::Error(source, info.name, QStringLiteral("part cannot be read (damaged or encrypted)"));
            // Raw writing cannot work out the original size or checksum from compressed bytes, so
            // both come from the source's directory entry.
            new_info.uncompressedSize = static_cast<ulong>(info.uncompressedSize);
            if (!dst.open(QIODevice::WriteOnly, new_info, nullptr, info.crc, method, level, true))
                throw xlsx::Error(temp, info.name, QStringLiteral("cannot be written"));
            for (;;) {
                const qint64 n = src.read(chunk.data(), static_cast<qint64>(chunk.size()));
                if (n < 0)
                    throw xlsx::Error(source, info.name, QStringLiteral("part cannot be read"));
                if (n == 0)
                    break;
                if (dst.write(chunk.data(), n) != n)
                    throw xlsx::Error(temp, info.name, QStringLiteral("cannot be written"));
            }
            src.close();
        }
        dst.close();
        // close() returns nothing, so a failure while finishing the member shows only in the zip
        // error.
        if (dst.getZipError() != ZIP_OK)
            throw xlsx::Error(temp, info.name, QStringLiteral("cannot be written"));
    }
    if (in.getZipError() != UNZ_OK)
        throw xlsx::Error(source, {}, QStringLiteral("the zip directory is damaged"));
}

} // namespace

bool save_set_read_only(xlsx::NewWorkbook &book)
{
    if (book.sheet_count() == 0)
        book.add_sheet(QStringLiteral("Sheet1"));
    workbook_read_only_recommended(book.get());
    book.save();
    return true;
}

// Reads tokens only until the place for the flag is known, then splices the new tag into the
// original text. Writing the XML out again from the parser could change whitespace and quoting
// elsewhere in the part.
QByteArray mark_read_only_recommended(const QByteArray &workbook_xml, const QString &file, const QString &part)
{
    const auto fail = [&](const QString &reason) -> void { throw xlsx::Error(file, part, reason); };
    QByteArray bom;
    QByteArray body = workbook_xml;
    // A byte order mark is set aside here and put back in front of the result.
    if (body.startsWith("\xEF\xBB\xBF")) {
        bom = body.left(3);
        body.remove(0, 3);
    }
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString text = decode(body);
    if (decode.hasError())
        fail(QStringLiteral("is not UTF-8 text"));

    QXmlStreamReader reader(text);
    QString prefix;
    int depth = 0;
    // An empty range means insertion. In "<workbook><sheets/></workbook>" the sheets tag starts at
    // 10 and ends at 19, so the range is [10, 10) and nothing is overwritten.
    std::optional<std::pair<qint64, qint64>> replace; // [from, to) of the text to replace
    QString replacement;
    while (!replace) {
        const auto token = reader.readNext();
        if (reader.hasError())
            fail(QStringLiteral("malformed XML at line %1, column %2: %3")
                     .arg(reader.lineNumber())
                     .arg(reader.columnNumber())
                     .arg(reader.errorString()));
        if (token == QXmlStreamReader::DTD)
            fail(QStringLiteral("holds a document type declaration, which workbooks never need (refused)"));
        if (token == QXmlStreamReader::EndDocument)
            fail(QStringLiteral("holds no workbook element"));
        // The reader stands just past the tag's '>'; a tag holds no '<' (attribute values cannot),
        // so the tag starts at the last '<' before that.
        const qint64 tag_end = reader.characterOffset();
        const qint64 token_start = text.lastIndexOf(u'<', tag_end - 1);
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 1) {
                if (reader.name() != u"workbook")
                    fail(QStringLiteral("root element is <%1>, not <workbook>").arg(reader.name().toString()));
                // Kept with its colon for the inserted element: under <x:workbook> it becomes
                // <x:fileSharing .../>, since without the prefix it would not be in the workbook's
                // namespace.
                prefix = reader.prefix().isEmpty() ? QString() : reader.prefix().toString() + u':';
            } else if (depth == 2 && reader.name() == u"fileSharing") {
                // Depth 2 limits the match to direct children of the root. Because fileSharing
                // comes before the listed elements in the schema, whichever turns up first settles
                // whether to rewrite or insert; a fileVersion before them is passed over.
                replacement = rewritten_file_sharing(reader, QStringView(text).mid(token_start, tag_end - token_start));
                replace = std::pair{token_start, tag_end};
            } else if (depth == 2 && std::find(kAfterFileSharing.begin(), kAfterFileSharing.end(),
                                               std::u16string_view(reader.name().utf16(), reader.name().size())) !=
                                         kAfterFileSharing.end()) {
                replacement = u'<' + prefix + QStringLiteral("fileSharing readOnlyRecommended=\"1\"/>");
                replace = std::pair{token_start, token_start};
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (depth == 1) {
                replacement = u'<' + prefix + QStringLiteral("fileSharing readOnlyRecommended=\"1\"/>");
                replace = std::pair{token_start, token_start};
            }
            --depth;
        }
    }
    QString edited = text;
    edited.replace(replace->first, replace->second - replace->first, replacement);
    return bom + edited.toUtf8();
}

bool save_set_read_only(const QString &source, const QString &target, const xlsx::Limits &limits)
{
    return save_set_read_only(source, target, {}, limits);
}

bool save_set_read_only(const QString &source, const QString &target, const std::map<QString, QByteArray> &replaced_parts,
                        const xlsx::Limits &limits)
{
    std::map<QString, QByteArray> replaced;
    {
        // The package object ends with this block, before the copy opens the source again and
        // before the rename, which may replace that same file.
        const xlsx::Package package(source, limits);
        const QString workbook_part = xlsx::workbook_part_name(package);
        for (const auto &[part, bytes] : replaced_parts) {
            if (part.compare(workbook_part, Qt::CaseInsensitive) == 0)
                throw xlsx::Error(source, part, QStringLiteral("the workbook part is not replaced by callers"));
            // copy_members walks the source's members only, so a name that is not among them would
            // otherwise be dropped without a word.
            if (!package.has_part(part))
                throw xlsx::Error(source, part, QStringLiteral("no such part to replace"));
            replaced[part] = bytes;
        }
        // Edited before the temporary file is made, so a workbook part that is refused leaves
        // nothing to clean up.
        replaced[workbook_part] = mark_read_only_recommended(package.read_part(workbook_part), source, workbook_part);
    }

    const QString temp = xlsx::temp_path_beside(target);
    try {
        QuaZip in(source);
        if (!in.open(QuaZip::mdUnzip))
            throw xlsx::Error(source, {}, QStringLiteral("not an xlsx workbook: not a zip package"));
        QuaZip out(temp);
        if (!out.open(QuaZip::mdCreate))
            throw xlsx::Error(temp, {}, QStringLiteral("cannot be created"));
        copy_members(in, out, replaced, source, temp);
        in.close();
        // Closing writes the zip's central directory, so the error check has to follow it, and the
        // rename has to follow both.
        out.close();
        if (out.getZipError() != ZIP_OK)
            throw xlsx::Error(temp, {}, QStringLiteral("cannot be written"));
        xlsx::replace_with(temp, target);
    } catch (...) {
        // The QuaZip objects belong to the try block, so they are already destroyed and their
        // files closed when the temporary file is removed.
        QFile::remove(temp);
        throw;
    }
    return true;
}

} // namespace openpylx_extras
