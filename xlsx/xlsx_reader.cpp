/*
 * Opens a workbook by following its relationships and reads sheets on demand. Workbook::open()
 * goes from the package's root relationships to the workbook part, then to the shared strings and
 * styles, and lists the sheets without parsing their cells. Workbook::sheet() opens the archive
 * again and parses one sheet against the tables kept since open(). The file must therefore stay
 * unchanged at its path while the Workbook is in use.
 */
#include "xlsx/xlsx_reader.h"

#include "xlsx/xlsx_parts.h"

namespace xlsx {
namespace {

const QString kRootRelationships = QStringLiteral("_rels/.rels");

// Callers pass the result as a temporary, which lives until the parser call it is an argument of
// has returned.
parts::Context context_of(const Package &package, const QString &part)
{
    return parts::Context{package.path(), part, package.limits()};
}

// The relationships a part holds, or none when it holds none.
std::vector<parts::Relationship> relationships_of(const Package &package, const QString &part)
{
    const QString rels = parts::relationships_part_of(part);
    // Having no relationships is normal for a part, so a missing .rels gives an empty list instead
    // of the error read_part() would raise.
    if (!package.has_part(rels))
        return {};
    return parts::parse_relationships(package.read_part(rels), context_of(package, rels));
}

// The part a relationship of `source` points at, when it stays inside the package.
QString target_part(const Package &package, const QString &source, const parts::Relationship &rel)
{
    const auto resolved = resolve_part_name(source, rel.target);
    // The package root is written "/" as a source. relationships_part_of() would turn that into
    // "/_rels/.rels", with a leading slash, so the error uses the constant name instead.
    if (!resolved)
        package.fail(source == u"/" ? kRootRelationships : parts::relationships_part_of(source),
                     QStringLiteral("relationship '%1' points outside the package").arg(rel.id.left(64)));
    return *resolved;
}

} // namespace

QString workbook_part_name(const Package &package)
{
    if (!package.has_part(kRootRelationships))
        package.fail(kRootRelationships, QStringLiteral("not an xlsx workbook: the package relationships are missing"));
    // The first internal relationship of this kind wins. Only the last segment of the type is
    // compared, so different namespace versions of it match.
    for (const auto &rel : parts::parse_relationships(package.read_part(kRootRelationships),
                                                      context_of(package, kRootRelationships)))
        if (!rel.external && rel.kind() == u"officeDocument")
            return target_part(package, QStringLiteral("/"), rel);
    package.fail(kRootRelationships, QStringLiteral("not an xlsx workbook: no workbook part is named"));
}

Workbook Workbook::open(const QString &path, const Limits &limits)
{
    const Package package(path, limits);
    Workbook book;
    book.path_ = path;
    book.limits_ = limits;

    const QString workbook_part = workbook_part_name(package);
    const auto info = parts::parse_workbook(package.read_part(workbook_part), context_of(package, workbook_part));
    book.date1904_ = info.date1904;

    const auto rels = relationships_of(package, workbook_part);
    // Both tables are optional. Without styles no number becomes a date; without shared strings,
    // any cell that refers to one fails when its sheet is read.
    for (const auto &rel : rels) {
        if (rel.external)
            continue;
        if (rel.kind() == u"sharedStrings") {
            const QString part = target_part(package, workbook_part, rel);
            book.shared_strings_ = parts::parse_shared_strings(package.read_part(part), context_of(package, part));
        } else if (rel.kind() == u"styles") {
            const QString part = target_part(package, workbook_part, rel);
            book.date_styles_ = parts::parse_date_styles(package.read_part(part), context_of(package, part));
            book.styles_part_ = part;
        }
    }
    for (const auto &entry : info.sheets) {
        // External relationships are passed over, so a sheet that names one is reported as having
        // no relationship.
        const auto rel = std::find_if(rels.begin(), rels.end(),
                                      [&](const auto &r) { return r.id == entry.relationship_id && !r.external; });
        if (rel == rels.end())
            package.fail(workbook_part, QStringLiteral("sheet '%1' names relationship '%2', which does not exist")
                                            .arg(entry.name.left(64), entry.relationship_id.left(64)));
        const QString part = target_part(package, workbook_part, *rel);
        // Sheets of another kind, such as chart sheets, keep their place in the list but are
        // marked as not being worksheets.
        book.sheets_.push_back(SheetPart{entry.name, part, rel->kind() == u"worksheet"});
    }
    return book;
}

QStringList Workbook::sheet_names() const
{
    QStringList names;
    for (const auto &s : sheets_)
        names.append(s.name);
    return names;
}

// Empty both for an unknown name and for a sheet that is not a worksheet; has_sheet() tells the
// two apart.
QString Workbook::sheet_part(const QString &name) const
{
    const auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto &s) { return s.name == name; });
    return it == sheets_.end() || !it->worksheet ? QString() : it->part;
}

bool Workbook::has_sheet(const QString &name) const
{
    return std::any_of(sheets_.begin(), sheets_.end(), [&](const auto &s) { return s.name == name; });
}

Sheet Workbook::sheet(const QString &name) const
{
    // Names are compared exactly, case included, and the first match is taken.
    const auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const auto &s) { return s.name == name; });
    if (it == sheets_.end())
        throw Error(path_, {}, QStringLiteral("no sheet named '%1'").arg(name));
    // A sheet of another kind exists but has no cells to parse, so it comes back empty instead of
    // raising an error.
    if (!it->worksheet)
        return Sheet(name);
    const Package package(path_, limits_);
    // Holds pointers to this workbook's own tables, which outlast the parse.
    const parts::SheetInputs inputs{&shared_strings_, &date_styles_, date1904_};
    return parts::parse_sheet(name, package.read_part(it->part), inputs, context_of(package, it->part));
}

} // namespace xlsx
