/*
 * Turns the XML of single workbook parts into relationships, sheet lists, string tables, date
 * flags and sheets. Each parser wraps its bytes in a PartReader, checks the root element, then
 * walks the tokens and picks out elements by local name. parse_sheet() depends on the results of
 * the others: a cell holds only an index into the shared strings or the date flags, so those
 * tables must be parsed first and passed in through SheetInputs. Each cell is collected raw, then
 * converted by make_cell() once its end tag has been read. Bad input leaves through
 * Context::fail(), which throws.
 */
#include "xlsx/xlsx_parts.h"

#include <QXmlStreamReader>

#include <limits>
#include <map>

#include <cmath>

namespace xlsx::parts {
namespace {

// QXmlStreamReader with the rules every part shares: a DTD ends the parse (so no entity, internal
// or external, is ever declared or expanded) and every XML error becomes an Error.
class PartReader {
public:
    // Only a reference to the context is kept, so it must outlive the reader.
    PartReader(const QByteArray &xml, const Context &context) : reader_(xml), context_(context) {}

    // The next token; false at the end of the document.
    bool next()
    {
        // check() runs before the token is looked at, so malformed XML throws here and callers
        // need not tell it from the end of the document.
        const auto token = reader_.readNext();
        check();
        if (token == QXmlStreamReader::DTD)
            context_.fail(QStringLiteral("holds a document type declaration, which workbooks never need (refused)"));
        return token != QXmlStreamReader::EndDocument && token != QXmlStreamReader::Invalid;
    }
    bool is_start() const { return reader_.isStartElement(); }
    bool is_end() const { return reader_.isEndElement(); }
    QStringView name() const { return reader_.name(); }
    QStringView attribute(QLatin1StringView name) const { return reader_.attributes().value(name); }
    bool has_attribute(QLatin1StringView name) const { return reader_.attributes().hasAttribute(name); }
    // The relationship id attribute ("r:id"), whatever prefix and namespace version it uses.
    QString relationship_id() const
    {
        // Requiring a namespace tells "r:id" from a plain "id" attribute, which has none. An empty
        // result means no such attribute.
        for (const auto &a : reader_.attributes())
            if (a.name() == u"id" && !a.namespaceUri().isEmpty())
                return a.value().toString();
        return {};
    }
    QString element_text()
    {
        // Reads past the element's own end tag, as skip_element() does, so a caller that counts
        // depth must not count that element.
        QString text = reader_.readElementText(QXmlStreamReader::SkipChildElements);
        check();
        return text;
    }
    void skip_element()
    {
        reader_.skipCurrentElement();
        check();
    }
    // The root element's local name (reads up to it).
    QStringView root()
    {
        while (next())
            if (is_start())
                return name();
        context_.fail(QStringLiteral("holds no XML element"));
    }
    const Context &context() const { return context_; }

private:
    void check()
    {
        if (reader_.hasError())
            context_.fail(QStringLiteral("malformed XML at line %1, column %2: %3")
                              .arg(reader_.lineNumber())
                              .arg(reader_.columnNumber())
                              .arg(reader_.errorString()));
    }

    QXmlStreamReader reader_;
    const Context &context_;
};

void expect_root(PartReader &xml, QStringView expected)
{
    // Reads up to the root's start tag, so the caller's next token is the first one inside the
    // root.
    const QString root = xml.root().toString();
    if (root != expected)
        xml.context().fail(QStringLiteral("root element is <%1>, not <%2>").arg(root, expected.toString()));
}

bool parse_flag(QStringView text)
{
    return text == u"1" || text == u"true";
}

// The text of a string item (<si> or <is>) that the reader stands on, up to its end tag.
QString read_string_item(PartReader &xml)
{
    // Depth counts the open elements, the item itself included; <t> and the phonetic elements are
    // consumed whole and leave it unchanged. For <si><r><t>a</t></r><r><t>b</t></r></si> it runs
    // 1, 2, 1, 2, 1, 0 and the text is "ab". Phonetic runs must be skipped as a whole because they
    // carry <t> elements of their own.
    QString text;
    int depth = 1;
    while (depth > 0 && xml.next()) {
        if (xml.is_start()) {
            if (xml.name() == u"t")
                text += xml.element_text();
            else if (xml.name() == u"rPh" || xml.name() == u"phoneticPr")
                xml.skip_element();
            else
                ++depth;
        } else if (xml.is_end()) {
            --depth;
        }
    }
    return unescape_text(text);
}

// Nothing for empty, fractional or overflowing text, and so also for an absent attribute, whose
// value is empty.
std::optional<qint64> parse_integer(QStringView text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> parse_number(QStringView text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// A cell as written, before its type is applied. A style of -1 means none was given, and the
// optionals keep a missing element apart from an empty one.
struct RawCell {
    CellRef ref;
    QString type;
    int style = -1;
    std::optional<QString> value;
    std::optional<QString> inline_text;
};

Cell make_cell(const RawCell &raw, const SheetInputs &inputs, const Context &context)
{
    const QString where = QStringLiteral("cell %1").arg(cell_ref_name(raw.ref));
    Cell cell;
    const QString &t = raw.type;
    // Handled before the check for a missing <v>, since an inline string normally has only an
    // <is>. When both are present <is> wins. Its text was already decoded by read_string_item(),
    // while <v> still has to be.
    if (t == u"inlineStr") {
        if (raw.inline_text || raw.value) {
            cell.type = CellType::Text;
            cell.text = raw.inline_text ? *raw.inline_text : unescape_text(*raw.value);
        }
        return cell;
    }
    // A blank value leaves the cell at its defaults, except for "str", where an empty or all-space
    // formula result is still text.
    if (!raw.value || (t != u"str" && raw.value->trimmed().isEmpty()))
        return cell;
    const QString &v = *raw.value;
    if (t == u"s") {
        const auto index = parse_integer(v);
        const std::size_t count = inputs.shared_strings ? inputs.shared_strings->size() : 0;
        // Without a table the count is 0, so every index fails; with 3 entries, 0 to 2 pass. The
        // sign is tested before the cast, which would turn a negative index into a huge one.
        if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= count)
            context.fail(QStringLiteral("%1: shared string index '%2' is out of range (the table holds %3)")
                             .arg(where, v.left(32))
                             .arg(count));
        cell.type = CellType::Text;
        cell.text = (*inputs.shared_strings)[static_cast<std::size_t>(*index)];
    } else if (t == u"str") {
        cell.type = CellType::Text;
        cell.text = unescape_text(v);
    } else if (t == u"b") {
        const QString b = v.trimmed();
        if (b != u"0" && b != u"1" && b != u"true" && b != u"false")
            context.fail(QStringLiteral("%1: '%2' is not a boolean").arg(where, v.left(32)));
        cell.type = CellType::Boolean;
        cell.number = parse_flag(b) ? 1.0 : 0.0;
    } else if (t == u"e") {
        cell.type = CellType::Error;
        cell.text = v;
    } else if (t == u"d") {
        QDateTime when = QDateTime::fromString(v.trimmed(), Qt::ISODateWithMs);
        if (!when.isValid())
            context.fail(QStringLiteral("%1: '%2' is not an ISO 8601 date").arg(where, v.left(32)));
        // Relabels the clock reading as UTC without shifting it, so a value without a zone, such
        // as 2024-01-02T03:04:05, stays 03:04:05 whatever the machine's time zone.
        when.setTimeSpec(Qt::UTC);
        cell.type = CellType::DateTime;
        cell.date_time = when;
    } else if (t.isEmpty() || t == u"n") {
        const auto number = parse_number(v);
        if (!number)
            context.fail(QStringLiteral("%1: '%2' is not a number").arg(where, v.left(32)));
        // The cell starts as a number and becomes a date only if its style says so and the serial
        // converts. A date-formatted -1 therefore stays a number, as does a cell whose style lies
        // beyond the table. A converted cell keeps its serial in number as well.
        cell.type = CellType::Number;
        cell.number = *number;
        const auto *styles = inputs.date_styles;
        if (styles && raw.style >= 0 && static_cast<std::size_t>(raw.style) < styles->size() &&
            (*styles)[static_cast<std::size_t>(raw.style)]) {
            if (auto when = date_time_from_serial(*number, inputs.date1904)) {
                cell.type = CellType::DateTime;
                cell.date_time = *when;
            }
        }
    } else {
        context.fail(QStringLiteral("%1: unknown cell type '%2'").arg(where, t.left(16)));
    }
    return cell;
}

} // namespace

QString relationships_part_of(const QString &part)
{
    // Without a slash the index is -1, so the folder is empty and mid(0) takes the whole name:
    // "a.xml" gives "_rels/a.xml.rels".
    const qsizetype slash = part.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QString() : part.left(slash + 1);
    return folder + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

std::vector<Relationship> parse_relationships(const QByteArray &bytes, const Context &context)
{
    PartReader xml(bytes, context);
    expect_root(xml, u"Relationships");
    std::vector<Relationship> out;
    while (xml.next()) {
        if (!xml.is_start() || xml.name() != u"Relationship")
            continue;
        Relationship rel;
        // Missing attributes become empty strings rather than errors; it is left to the code that
        // uses a relationship to reject it.
        rel.id = xml.attribute(QLatin1StringView("Id")).toString();
        rel.type = xml.attribute(QLatin1StringView("Type")).toString();
        rel.target = xml.attribute(QLatin1StringView("Target")).toString();
        rel.external = xml.attribute(QLatin1StringView("TargetMode")) == u"External";
        out.push_back(std::move(rel));
    }
    return out;
}

WorkbookInfo parse_workbook(const QByteArray &bytes, const Context &context)
{
    PartReader xml(bytes, context);
    expect_root(xml, u"workbook");
    WorkbookInfo info;
    while (xml.next()) {
        if (!xml.is_start())
            continue;
        if (xml.name() == u"workbookPr") {
            // An absent attribute reads as empty, which parse_flag() takes as false, the 1900
            // system.
            info.date1904 = parse_flag(xml.attribute(QLatin1StringView("date1904")));
        } else if (xml.name() == u"sheet") {
            SheetEntry entry{xml.attribute(QLatin1StringView("name")).toString(), xml.relationship_id()};
            if (entry.name.isEmpty() || entry.relationship_id.isEmpty())
                context.fail(QStringLiteral("a sheet without a name or relationship id"));
            info.sheets.push_back(std::move(entry));
        }
    }
    return info;
}

std::vector<QString> parse_shared_strings(const QByteArray &bytes, const Context &context)
{
    PartReader xml(bytes, context);
    expect_root(xml, u"sst");
    std::vector<QString> out;
    while (xml.next()) {
        if (!xml.is_start() || xml.name() != u"si")
            continue;
        // Checked before the item is read, so a table of exactly the limit passes and the next
        // <si> fails.
        if (static_cast<std::int64_t>(out.size()) >= context.limits.max_shared_strings)
            context.fail(QStringLiteral("more than %1 shared strings").arg(context.limits.max_shared_strings));
        // Empty items are stored too, because cells refer to strings by position and a dropped
        // entry would shift all later ones.
        out.push_back(read_string_item(xml));
    }
    return out;
}

// Consulted only for ids the styles part does not define itself. Both ends of each range count: 22
// is a date format, 23 is not.
bool is_date_format_id(int id)
{
    return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Scans for the first d, m, y, h or s that counts as a format letter. "yyyy-mm-dd" is decided at
// its first character, while "General" and "[Red]0.00" run to the end and give false.
bool is_date_format_code(const QString &code)
{
    // Only the first section (positive numbers) decides, as spreadsheet programs do; literal text
    // in quotes, escaped characters and bracketed colours or conditions are not format letters.
    bool in_quotes = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (in_quotes) {
            in_quotes = c != u'"';
            continue;
        }
        if (c == u'"') {
            in_quotes = true;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // Each of these takes the next character as its operand (a literal, a width or a
            // fill), so that character is skipped and cannot pass for a date letter.
            ++i;
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i);
            if (close < 0)
                return false;
            // Elapsed time ([h], [mm], [ss]) is a time format; colours and conditions are not.
            const QString inside = code.mid(i + 1, close - i - 1).toLower();
            // True when the bracket holds one letter repeated: "mm" has 2 of 2 and matches, "red"
            // has 1 of 3 and does not.
            if (!inside.isEmpty() && inside.count(inside[0]) == inside.size() &&
                (inside[0] == u'h' || inside[0] == u'm' || inside[0] == u's'))
                return true;
            // Moves to the bracket; the loop's own increment then steps past it.
            i = close;
        } else if (c == u';') {
            return false;
        } else {
            const QChar l = c.toLower();
            if (l == u'd' || l == u'm' || l == u'y' || l == u'h' || l == u's')
                return true;
        }
    }
    return false;
}

std::vector<bool> parse_date_styles(const QByteArray &bytes, const Context &context)
{
    PartReader xml(bytes, context);
    expect_root(xml, u"styleSheet");
    std::map<int, bool> custom;
    std::vector<bool> out;
    // Other lists in the styles part hold <xf> elements too. Counting those would shift the
    // result, which a cell's style number indexes by position within cellXfs.
    bool in_cell_xfs = false;
    while (xml.next()) {
        if (xml.is_end() && xml.name() == u"cellXfs")
            in_cell_xfs = false;
        if (!xml.is_start())
            continue;
        if (xml.name() == u"numFmt") {
            if (const auto id = parse_integer(xml.attribute(QLatin1StringView("numFmtId"))))
                custom[static_cast<int>(*id)] = is_date_format_code(xml.attribute(QLatin1StringView("formatCode")).toString());
        } else if (xml.name() == u"cellXfs") {
            in_cell_xfs = true;
        } else if (in_cell_xfs && xml.name() == u"xf") {
            const auto id = parse_integer(xml.attribute(QLatin1StringView("numFmtId"))).value_or(0);
            // Looked up as each xf is read, so the numFmt elements must come earlier in the part,
            // as they do in the standard's element order. A format defined there overrides the
            // built-in meaning of its id.
            const auto found = custom.find(static_cast<int>(id));
            out.push_back(found != custom.end() ? found->second : is_date_format_id(static_cast<int>(id)));
            // Bounded by the part's size: every xf costs bytes.
        }
    }
    return out;
}

Sheet parse_sheet(const QString &name, const QByteArray &bytes, const SheetInputs &inputs, const Context &context)
{
    PartReader xml(bytes, context);
    expect_root(xml, u"worksheet");
    Sheet sheet(name);
    // The position of the last row and cell seen, from which elements without an "r" attribute get
    // theirs. After E3, a cell without a reference becomes F3; a row without a number is one below
    // the last.
    int row = 0;
    int column = 0;
    while (xml.next()) {
        if (!xml.is_start())
            continue;
        if (xml.name() == u"row") {
            if (xml.has_attribute(QLatin1StringView("r"))) {
                const auto r = parse_integer(xml.attribute(QLatin1StringView("r")));
                if (!r || *r < 1 || *r > kMaxRows)
                    context.fail(QStringLiteral("row number '%1' is not within 1 .. %2")
                                     .arg(xml.attribute(QLatin1StringView("r")).left(32).toString())
                                     .arg(kMaxRows));
                row = static_cast<int>(*r);
            } else {
                ++row;
                if (row > kMaxRows)
                    context.fail(QStringLiteral("more than %1 rows").arg(kMaxRows));
            }
            column = 0;
            continue;
        }
        if (xml.name() != u"c")
            continue;
        RawCell raw;
        if (xml.has_attribute(QLatin1StringView("r"))) {
            const QStringView r = xml.attribute(QLatin1StringView("r"));
            const auto ref = parse_cell_ref(r);
            if (!ref)
                context.fail(QStringLiteral("cell reference '%1' is not a cell within A1 .. XFD1048576")
                                 .arg(r.left(32).toString()));
            raw.ref = *ref;
        } else {
            // A cell met before any row falls into row 1, since row is still 0 then.
            raw.ref = CellRef{std::max(row, 1), column + 1};
            if (raw.ref.column > kMaxColumns)
                context.fail(QStringLiteral("row %1 has more than %2 columns").arg(raw.ref.row).arg(kMaxColumns));
        }
        // Keeps row from moving backwards when a reference names an earlier row, so later
        // unnumbered rows still continue below the furthest one.
        row = std::max(row, raw.ref.row);
        column = raw.ref.column;
        raw.type = xml.attribute(QLatin1StringView("t")).toString();
        if (const auto s = parse_integer(xml.attribute(QLatin1StringView("s"))); s && *s >= 0 && *s <= std::numeric_limits<int>::max())
            raw.style = static_cast<int>(*s);
        // The cell's children: its value, an inline string, a formula (whose result is the value).
        while (xml.next() && !(xml.is_end() && xml.name() == u"c")) {
            if (!xml.is_start())
                continue;
            if (xml.name() == u"v")
                raw.value = xml.element_text();
            else if (xml.name() == u"is")
                raw.inline_text = read_string_item(xml);
            else
                xml.skip_element();
        }
        Cell cell = make_cell(raw, inputs, context);
        if (!cell.has_value())
            continue;
        // At the limit only a cell in an empty position fails; one that repeats a filled position
        // adds nothing to the count and passes. The count is compared first, so the lookup runs
        // only once the limit is reached.
        if (static_cast<std::int64_t>(sheet.cell_count()) >= context.limits.max_cells &&
            sheet.cell(raw.ref.row, raw.ref.column).type == CellType::Empty)
            context.fail(QStringLiteral("sheet holds more than %1 cells").arg(context.limits.max_cells));
        sheet.set(raw.ref, std::move(cell));
    }
    return sheet;
}

std::optional<QDateTime> date_time_from_serial(double serial, bool date1904)
{
    constexpr double kLastSerial = 2958466.0; // 10000-01-01 in the 1900 system
    constexpr qint64 kMsPerDay = 86'400'000;
    // Written as a negated comparison so that NaN, for which every comparison is false, is turned
    // away too.
    if (!(serial >= 0.0) || serial >= kLastSerial)
        return std::nullopt;
    // Whole days and the time of day apart, so large serials keep their milliseconds.
    double whole = std::floor(serial);
    auto ms = static_cast<qint64>(std::llround((serial - whole) * static_cast<double>(kMsPerDay)));
    // Rounding can reach a full day, which QTime cannot hold. For 1.999999999999 the fraction
    // rounds to 86400000 ms, so it carries over to day 2 at 00:00.
    if (ms >= kMsPerDay) {
        whole += 1.0;
        ms -= kMsPerDay;
    }
    auto days = static_cast<qint64>(whole);
    QDate base;
    if (date1904) {
        base = QDate(1904, 1, 1);
    } else {
        // Serial 1 is 1900-01-01 and 60 the 29 February 1900 that never was: from 61 on the days
        // count from 1899-12-30, from 1 to 59 from 1899-12-31. Below 1 is a time of day alone.
        base = QDate(1899, 12, 30);
        // Counting from 1899-12-30, serial 1 becomes 2 days and gives 1900-01-01, and 59 becomes
        // 60 and gives 28 February. Serial 61 is left as it is and gives 1 March.
        if (serial >= 1.0 && serial < 60.0)
            days += 1;
    }
    return QDateTime(base.addDays(days), QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)), Qt::UTC);
}

QString unescape_text(const QString &text)
{
    if (!text.contains(u"_x"))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // An escape is 7 characters long, so index i + 6 must exist. "_x0041_" gives "A"; if the
        // four characters are not a hexadecimal number, the underscore is copied and the scan goes
        // on from the next character.
        if (text[i] == u'_' && i + 6 < text.size() && text[i + 1] == u'x' && text[i + 6] == u'_') {
            bool ok = false;
            const ushort code = text.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                // Jumps past the whole escape so its closing underscore cannot open another.
                // "_x005F_x0041_" thus gives the literal text "_x0041_".
                i += 7;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

} // namespace xlsx::parts
