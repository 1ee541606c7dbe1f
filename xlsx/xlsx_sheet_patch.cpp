#include "xlsx/xlsx_sheet_patch.h"

#include "xlsx/xlsx_sheet.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace xlsx {
namespace {

QString escape_text(QStringView value)
{
    QString out = value.toString();
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    return out;
}

// A part's text, its BOM kept aside.
struct PartText {
    QByteArray bom;
    QString text;
};
PartText decode_part(const QByteArray &bytes, const QString &file, const QString &part)
{
    PartText out;
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF")) {
        out.bom = body.left(3);
        body.remove(0, 3);
    }
    QStringDecoder decode(QStringDecoder::Utf8);
    out.text = decode(body);
    if (decode.hasError())
        throw Error(file, part, QStringLiteral("is not UTF-8 text"));
    return out;
}

// Walks a part's elements with the text range of each tag: the reader stands just past a tag's
// '>' and a tag holds no '<', so the tag starts at the last '<' before that.
class TagWalker {
public:
    TagWalker(const QString &text, const QString &file, const QString &part) : text_(text), reader_(text), file_(file), part_(part) {}

    // The next start or end element; false at the end of the document.
    bool next()
    {
        for (;;) {
            const auto token = reader_.readNext();
            if (reader_.hasError())
                throw Error(file_, part_, QStringLiteral("malformed XML at line %1, column %2: %3")
                                              .arg(reader_.lineNumber())
                                              .arg(reader_.columnNumber())
                                              .arg(reader_.errorString()));
            if (token == QXmlStreamReader::DTD)
                throw Error(file_, part_, QStringLiteral("holds a document type declaration (refused)"));
            if (token == QXmlStreamReader::EndDocument)
                return false;
            if (token != QXmlStreamReader::StartElement && token != QXmlStreamReader::EndElement)
                continue;
            end_ = reader_.characterOffset();
            start_ = text_.lastIndexOf(u'<', end_ - 1);
            if (token == QXmlStreamReader::StartElement) {
                ++depth_;
                // An empty element's end comes at the same place: its one tag is both.
                self_closing_ = QStringView(text_).mid(start_, end_ - start_).trimmed().endsWith(u"/>");
            }
            is_start_ = token == QXmlStreamReader::StartElement;
            if (!is_start_)
                --depth_;
            return true;
        }
    }
    bool is_start() const { return is_start_; }
    // Depth of the element (the root is 1), for a start tag and for its end tag alike.
    int depth() const { return is_start_ ? depth_ : depth_ + 1; }
    bool self_closing() const { return self_closing_; }
    QStringView name() const { return reader_.name(); }
    QString prefix() const { return reader_.prefix().isEmpty() ? QString() : reader_.prefix().toString() + u':'; }
    QString attribute(const char *name) const { return reader_.attributes().value(QLatin1String(name)).toString(); }
    qint64 tag_start() const { return start_; }
    qint64 tag_end() const { return end_; }

private:
    const QString &text_;
    QXmlStreamReader reader_;
    QString file_, part_;
    int depth_ = 0;
    bool is_start_ = false;
    bool self_closing_ = false;
    qint64 start_ = 0, end_ = 0;
};

struct Edit {
    qint64 from, to;
    QString with;
};

QByteArray apply(const PartText &part, std::vector<Edit> edits)
{
    QString text = part.text;
    std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.from > b.from; });
    for (const auto &e : edits)
        text.replace(e.from, e.to - e.from, e.with);
    return part.bom + text.toUtf8();
}

QString number_text(double value) { return QString::number(value, 'g', 17); }

} // namespace

QByteArray set_sheet_row(const QByteArray &sheet_xml, int row, const std::vector<RowCell> &cells, const QString &file,
                         const QString &part)
{
    const PartText source = decode_part(sheet_xml, file, part);
    TagWalker walk(source.text, file, part);
    QString prefix;
    std::optional<Edit> dimension;
    std::optional<qint64> insert_at;
    std::optional<std::pair<qint64, qint64>> own_row; // the range of the existing row `row`
    QStringList kept_cells;                            // its cells of other columns, as they were
    bool in_sheet_data = false, sheet_data_seen = false, self_closing_data = false;
    qint64 data_tag_start = 0, data_tag_end = 0;
    int last_row = 0;
    int current_row = 0;
    int last_column = 0;
    std::optional<qint64> cell_start;
    int cell_column = 0;
    qint64 row_start = 0;

    const auto ours = [&cells](int column) {
        return std::any_of(cells.begin(), cells.end(), [column](const RowCell &c) { return c.column == column; });
    };

    while (walk.next()) {
        const int depth = walk.depth();
        if (depth == 1 && walk.is_start() && walk.name() != u"worksheet")
            throw Error(file, part, QStringLiteral("root element is <%1>, not <worksheet>").arg(walk.name().toString()));
        if (depth == 2 && walk.is_start() && walk.self_closing() && walk.name() == u"dimension") {
            const QString ref = walk.attribute("ref");
            const QString last = ref.section(u':', -1);
            const auto end = parse_cell_ref(last);
            const int max_row = std::max(end ? end->row : 1, row);
            const int max_column = std::max(end ? end->column : 1, cells.empty() ? 1 : cells.back().column);
            dimension = Edit{walk.tag_start(), walk.tag_end(),
                             u'<' + walk.prefix() + QStringLiteral("dimension ref=\"A1:%1\"/>").arg(cell_ref_name({max_row, max_column}))};
        } else if (depth == 2 && walk.name() == u"sheetData") {
            if (walk.is_start()) {
                sheet_data_seen = true;
                prefix = walk.prefix();
                data_tag_start = walk.tag_start();
                data_tag_end = walk.tag_end();
                self_closing_data = walk.self_closing();
                in_sheet_data = !self_closing_data;
            } else if (in_sheet_data) {
                in_sheet_data = false;
                if (!insert_at && !own_row)
                    insert_at = walk.tag_start();
            }
        } else if (in_sheet_data && depth == 3 && walk.name() == u"row") {
            if (walk.is_start()) {
                const QString r = walk.attribute("r");
                bool ok = false;
                const int n = r.toInt(&ok);
                current_row = ok ? n : last_row + 1;
                last_row = current_row;
                last_column = 0;
                row_start = walk.tag_start();
                if (current_row > row && !insert_at && !own_row)
                    insert_at = row_start;
            }
            if (current_row == row && (!walk.is_start() || walk.self_closing()))
                own_row = std::pair{row_start, walk.tag_end()};
        } else if (in_sheet_data && depth == 4 && walk.name() == u"c" && current_row == row) {
            if (walk.is_start()) {
                const auto ref = parse_cell_ref(walk.attribute("r"));
                cell_column = ref ? ref->column : last_column + 1;
                last_column = cell_column;
                cell_start = walk.tag_start();
            }
            if (cell_start && (!walk.is_start() || walk.self_closing())) {
                if (!ours(cell_column))
                    kept_cells << source.text.mid(*cell_start, walk.tag_end() - *cell_start);
                cell_start.reset();
            }
        }
    }
    if (!sheet_data_seen)
        throw Error(file, part, QStringLiteral("holds no sheetData"));

    QString new_row = u'<' + prefix + QStringLiteral("row r=\"%1\">").arg(row);
    for (const auto &c : cells) {
        const QString ref = cell_ref_name({row, c.column});
        const QString style = c.style ? QStringLiteral(" s=\"%1\"").arg(c.style) : QString();
        if (c.text)
            new_row += QStringLiteral("<%1c r=\"%2\"%3 t=\"inlineStr\"><%1is><%1t xml:space=\"preserve\">%4</%1t></%1is></%1c>")
                           .arg(prefix, ref, style, escape_text(c.string));
        else
            new_row += QStringLiteral("<%1c r=\"%2\"%3><%1v>%4</%1v></%1c>").arg(prefix, ref, style, number_text(c.number));
    }
    new_row += kept_cells.join(QString()) + QStringLiteral("</") + prefix + QStringLiteral("row>");

    std::vector<Edit> edits;
    if (dimension)
        edits.push_back(*dimension);
    if (self_closing_data)
        edits.push_back({data_tag_start, data_tag_end,
                         u'<' + prefix + QStringLiteral("sheetData>") + new_row + QStringLiteral("</") + prefix + QStringLiteral("sheetData>")});
    else if (own_row)
        edits.push_back({own_row->first, own_row->second, new_row});
    else
        edits.push_back({*insert_at, *insert_at, new_row});
    return apply(source, std::move(edits));
}

CellStyles ensure_number_format_styles(const QByteArray &styles_xml, const std::vector<int> &format_ids,
                                       const QString &file, const QString &part)
{
    const PartText source = decode_part(styles_xml, file, part);
    TagWalker walk(source.text, file, part);
    CellStyles out;
    out.indexes.assign(format_ids.size(), -1);
    bool in_xfs = false, seen = false;
    int index = 0;
    QString prefix;
    qint64 xfs_start = 0, xfs_end = 0, close_at = 0;
    bool xfs_self_closing = false;
    while (walk.next()) {
        if (walk.depth() == 2 && walk.name() == u"cellXfs") {
            if (walk.is_start()) {
                seen = true;
                prefix = walk.prefix();
                xfs_start = walk.tag_start();
                xfs_end = walk.tag_end();
                xfs_self_closing = walk.self_closing();
                in_xfs = !xfs_self_closing;
            } else if (in_xfs) {
                in_xfs = false;
                close_at = walk.tag_start();
            }
        } else if (in_xfs && walk.is_start() && walk.depth() == 3 && walk.name() == u"xf") {
            bool ok = false;
            const int id = walk.attribute("numFmtId").toInt(&ok);
            for (size_t i = 0; i < format_ids.size(); ++i)
                if (ok && id == format_ids[i] && out.indexes[i] < 0)
                    out.indexes[i] = index;
            ++index;
        }
    }
    if (!seen)
        throw Error(file, part, QStringLiteral("holds no cell styles (cellXfs)"));
    QString added;
    for (size_t i = 0; i < format_ids.size(); ++i) {
        if (out.indexes[i] >= 0)
            continue;
        out.indexes[i] = index++;
        added += u'<' + prefix + QStringLiteral("xf numFmtId=\"%1\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>")
                                     .arg(format_ids[i]);
    }
    if (added.isEmpty()) {
        out.xml = styles_xml;
        return out;
    }
    // The start tag with its count set to the new number of styles.
    QString start_tag = source.text.mid(xfs_start, xfs_end - xfs_start);
    static const QRegularExpression count(QStringLiteral("\\scount=\"[^\"]*\""));
    start_tag.remove(count);
    const qint64 head_end = start_tag.endsWith(QStringLiteral("/>")) ? start_tag.size() - 2 : start_tag.size() - 1;
    start_tag = start_tag.left(head_end) + QStringLiteral(" count=\"%1\">").arg(index);
    std::vector<Edit> edits;
    if (xfs_self_closing) {
        edits.push_back({xfs_start, xfs_end, start_tag + added + QStringLiteral("</") + prefix + QStringLiteral("cellXfs>")});
    } else {
        edits.push_back({close_at, close_at, added});
        edits.push_back({xfs_start, xfs_end, start_tag});
    }
    out.xml = apply(source, std::move(edits));
    return out;
}

double serial_from_date_time(const QDateTime &wall_clock, bool date1904)
{
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const double days = double(epoch.daysTo(wall_clock.date()));
    return days + serial_from_time(wall_clock.time());
}

double serial_from_time(const QTime &time) { return time.msecsSinceStartOfDay() / 86'400'000.0; }

} // namespace xlsx
