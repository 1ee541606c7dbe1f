/*
 * Reads the master workbook once into plain lists and class tables that the generation works from.
 * The factory function creates the object, runs the parse and turns any exception into a console
 * line and a null result, so a caller never sees a half-filled parser. The option sheets come
 * first, because the list of classes decides which columns of the packet sheet are read. That
 * sheet is then walked from top to bottom, with the text in its "Class" column telling what a row
 * means. Subclass rows must therefore stand above the modifiers and packets that belong to them.
 */
#include "configurationgenerator/parsemasterconfigfile.h"

#include "xlsx/xlsx_reader.h"

#include <QLocale>

#include <cmath>
#include <stdexcept>

namespace configurationgenerator {

namespace {

const QString kProductAssembly = QStringLiteral("Product-Assembly");
const QString kEvList = QStringLiteral("EV List");
const QString kMvList = QStringLiteral("MV List");
const QString kAssemblySubassembly = QStringLiteral("Assembly-Subassembly");
const QString kClasses = QStringLiteral("Classes");
const QString kAllPackets = QStringLiteral("All Packets");

// Throwing lets helpers at any depth end the whole parse; the text reaches the console through the
// catch in the factory function.
[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

xlsx::Sheet read_sheet(const xlsx::Workbook &book, const QString &name)
{
    if (!book.has_sheet(name))
        fail(QStringLiteral("Worksheet named '%1' not found").arg(name));
    return book.sheet(name);
}

QString number_text(double n)
{
    // 33.0 becomes "33" and 33.5 stays "33.5". Without this an id typed as a number could not be
    // read as an integer. The bound keeps the cast within range.
    if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 1e15)
        return QString::number(static_cast<qlonglong>(n));
    return QString::number(n, 'g', QLocale::FloatingPointShortest);
}

// A cell as text: texts as they are, numbers as written (a whole number without a point).
// Nothing for an empty cell.
std::optional<QString> cell_text(const xlsx::Cell &cell)
{
    switch (cell.type) {
    case xlsx::CellType::Empty:
        return std::nullopt;
    case xlsx::CellType::Text:
    // An error cell counts as filled and gives its error text. Values are read by another
    // function, which refuses such cells.
    case xlsx::CellType::Error:
        if (cell.text.isEmpty())
            return std::nullopt;
        return cell.text;
    case xlsx::CellType::Number:
    case xlsx::CellType::Boolean:
    case xlsx::CellType::DateTime:
        return number_text(cell.number);
    }
    return std::nullopt;
}

bool is_empty(const xlsx::Cell &cell)
{
    return !cell_text(cell).has_value();
}

// The 1-based column whose header (row 1) reads `header`; 0 when none does.
int find_column(const xlsx::Sheet &sheet, const QString &header, int after = 0)
{
    // The search starts right of the given column, so a caller can pass over an earlier header of
    // the same name. The header must be a text cell and match exactly, including case.
    for (int c = after + 1; c <= sheet.max_column(); ++c) {
        const xlsx::Cell &cell = sheet.cell(1, c);
        if (cell.type == xlsx::CellType::Text && cell.text == header)
            return c;
    }
    return 0;
}

int require_column(const xlsx::Sheet &sheet, const QString &header)
{
    const int c = find_column(sheet, header);
    if (c == 0)
        fail(QStringLiteral("Column '%1' not found in sheet '%2'").arg(header, sheet.name()));
    return c;
}

// The texts below the header of one column, empty cells skipped.
QStringList column_list(const xlsx::Workbook &book, const QString &sheet_name, const QString &header)
{
    const xlsx::Sheet sheet = read_sheet(book, sheet_name);
    const int column = require_column(sheet, header);
    QStringList out;
    // Skipped cells leave no gap, so an index into the result counts filled cells and not rows.
    for (int r = 2; r <= sheet.max_row(); ++r)
        if (const auto t = cell_text(sheet.cell(r, column)))
            out.push_back(*t);
    return out;
}

Json cell_value(const xlsx::Sheet &sheet, int row, int column)
{
    // An empty cell has no special treatment and would come out as its number, so the caller has
    // to skip empty cells first.
    const xlsx::Cell &cell = sheet.cell(row, column);
    switch (cell.type) {
    case xlsx::CellType::Text:
        return cell.text.toStdString();
    case xlsx::CellType::Error:
        fail(QStringLiteral("Cell %1 of '%2' holds the error %3")
                 .arg(xlsx::cell_ref_name({row, column}), sheet.name(), cell.text));
    default:
        break;
    }
    const double n = cell.number;
    // Whole numbers are stored as integers, so 50 is written to the JSON as 50 and not as 50.0.
    // Text stays text even when it looks like a number.
    if (std::isfinite(n) && n == std::trunc(n) && std::fabs(n) < 9e15)
        return static_cast<std::int64_t>(n);
    return n;
}

} // namespace

std::unique_ptr<ParseMasterConfigFile> ParseMasterConfigFile::get_config_parser(const QString &path,
                                                                                CommandLineOutput &console)
{
    console.print_cmd(QStringLiteral("Starting new file parser."));
    auto parser = std::unique_ptr<ParseMasterConfigFile>(new ParseMasterConfigFile);
    // When the parse throws, the partly filled object is destroyed on return and null is all the
    // caller gets.
    try {
        parser->parse(path, console);
    } catch (const std::exception &e) {
        console.print_cmd(QStringLiteral("Failed to generate configuration object. %1").arg(QString::fromUtf8(e.what())));
        return nullptr;
    }
    console.print_cmd(QStringLiteral("A new configuration object has been instantiated."));
    return parser;
}

const ProductAssembly *ParseMasterConfigFile::product_assembly(const QString &product) const
{
    // The first product with the code wins if the sheet lists it twice. The pointer leads into the
    // parser's own list and must not outlive it.
    for (const ProductAssembly &p : product_assemblies_)
        if (p.product == product)
            return &p;
    return nullptr;
}

QStringList ParseMasterConfigFile::products_list() const
{
    QStringList out;
    for (const ProductAssembly &p : product_assemblies_)
        out.push_back(p.product);
    return out;
}

void ParseMasterConfigFile::parse(const QString &path, CommandLineOutput &console)
{
    const xlsx::Workbook book = xlsx::Workbook::open(path);

    {
        const xlsx::Sheet sheet = read_sheet(book, kProductAssembly);
        const int code_column = require_column(sheet, QStringLiteral("ProductCode"));
        for (int r = 2; r <= sheet.max_row(); ++r) {
            const auto code = cell_text(sheet.cell(r, code_column));
            if (!code)
                continue;
            ProductAssembly product{*code, {}};
            // The remaining columns are positions, named by their header and kept from left to
            // right. An empty cell or a column without a header adds nothing. A word such as
            // "DISABLED" is stored here like any subassembly name.
            for (int c = 1; c <= sheet.max_column(); ++c) {
                if (c == code_column)
                    continue;
                const auto position = cell_text(sheet.cell(1, c));
                const auto subassembly = cell_text(sheet.cell(r, c));
                if (position && subassembly)
                    product.positions.push_back({*position, *subassembly});
            }
            product_assemblies_.push_back(std::move(product));
        }
    }
    electrical_versions_ = column_list(book, kEvList, QStringLiteral("Electrical Version"));
    mechanical_versions_ = column_list(book, kMvList, QStringLiteral("Mechanical Version"));
    {
        const xlsx::Sheet sheet = read_sheet(book, kAssemblySubassembly);
        // The columns are taken by place and not by header. A subassembly listed twice keeps its
        // last row, and a missing second cell is stored as empty text.
        for (int r = 2; r <= sheet.max_row(); ++r) {
            const auto subassembly = cell_text(sheet.cell(r, 1));
            if (subassembly)
                drivetrains_[*subassembly] = cell_text(sheet.cell(r, 2)).value_or(QString());
        }
    }
    class_names_ = column_list(book, kClasses, QStringLiteral("Classes"));
    console.print_cmd(QStringLiteral("Successfully parsed configuration options."));

    const xlsx::Sheet sheet = read_sheet(book, kAllPackets);
    // Columns 1..3: packet, id, parameter; column 4 + j: the selection type of class j.
    const int class_column = find_column(sheet, QStringLiteral("Class"));
    // Rejects a missing header and also one in the first column, which holds the packet names.
    if (class_column <= 1)
        fail(QStringLiteral("Class column must be defined! Please check the master config file."));

    // Classes in the order of "Classes", with the selection column of each.
    std::vector<std::pair<QString, int>> found;
    // The index also counts skipped classes, so the selection columns stay aligned: if the second
    // of three classes has no block, the third still reads column 4 + 2 = 6.
    for (qsizetype j = 0; j < class_names_.size(); ++j) {
        const QString &name = class_names_[j];
        // The blocks lie right of the "Class" column; the selection columns left of it may
        // carry the same names as headers.
        const int column = find_column(sheet, name, class_column);
        if (column == 0) {
            console.print_cmd(QStringLiteral("Warning: class %1 has no column in \"All Packets\" so it has been skipped.")
                                  .arg(name));
            continue;
        }
        // Stored without subclasses; the "Subclass" row fills them in.
        classes_[name] = ClassObject{column, name, {}};
        found.emplace_back(name, 4 + static_cast<int>(j));
    }

    for (int r = 2; r <= sheet.max_row(); ++r) {
        const xlsx::Cell &kind = sheet.cell(r, class_column);
        const std::optional<QString> kind_text = cell_text(kind);
        // "Subclass" is accepted in any case, while "Mod" below is matched with its capital
        // letter. An empty cell marks a packet row, and rows with other content are passed over.
        if (kind_text && kind.type == xlsx::CellType::Text && kind_text->compare(QStringLiteral("Subclass"), Qt::CaseInsensitive) == 0) {
            for (const auto &[name, selection_column] : found) {
                ClassObject &cls = classes_[name];
                // A further "Subclass" row starts the class afresh and drops the modifiers and
                // entries gathered so far.
                cls.subclasses.clear();
                // A block without a subclass name still gets one subclass, so its value column is
                // read like the others.
                if (is_empty(sheet.cell(r, cls.column))) {
                    cls.subclasses.push_back({QStringLiteral("default"), cls.column, {}, {}});
                    continue;
                }
                // The block ends at the first empty cell, so two blocks need an empty column
                // between them; otherwise the first would take in the subclasses of the next.
                for (int c = cls.column; c <= sheet.max_column() && !is_empty(sheet.cell(r, c)); ++c) {
                    if (sheet.cell(r, c).type != xlsx::CellType::Text)
                        fail(QStringLiteral("Subclass names must be string value!"));
                    cls.subclasses.push_back({sheet.cell(r, c).text, c, {}, {}});
                }
            }
        } else if (kind_text && kind.type == xlsx::CellType::Text && kind_text->contains(QStringLiteral("Mod"))) {
            // Several modifier rows add up, giving a subclass a list in row order.
            for (const auto &[name, selection_column] : found)
                for (SubClassObject &sub : classes_[name].subclasses) {
                    const xlsx::Cell &cell = sheet.cell(r, sub.column);
                    if (is_empty(cell))
                        continue;
                    if (cell.type != xlsx::CellType::Text)
                        fail(QStringLiteral("Subclass modifier must be string value!"));
                    sub.modifiers.push_back(cell.text);
                }
        } else if (!kind_text) {
            const auto packet_name = cell_text(sheet.cell(r, 1));
            if (!packet_name)
                continue;
            const QString id_text = cell_text(sheet.cell(r, 2)).value_or(QString());
            // The id is read on each packet row, so a second parameter row must repeat both name
            // and id. An empty id is refused like a malformed one.
            const std::optional<int> id = read_packet_id(id_text);
            if (!id)
                fail(QStringLiteral("Packet %1 has the id '%2', which is not a whole number").arg(*packet_name, id_text));
            // A repeated name changes nothing here, so a packet with two rows is registered once
            // and gains its second parameter below. A packet without a parameter is registered
            // too, but gets no entries.
            packets_.add(*packet_name, id_text, *id);
            const auto parameter = cell_text(sheet.cell(r, 3));
            if (!parameter)
                continue;
            packets_.add_parameter(*packet_name, *parameter);
            for (const auto &[name, selection_column] : found) {
                const auto selection = cell_text(sheet.cell(r, selection_column));
                // Without a selection type the class ignores the row, even if its block holds
                // values there.
                if (!selection)
                    continue;
                for (SubClassObject &sub : classes_[name].subclasses) {
                    // A subclass with an empty cell gets no entry, which keeps "not set" apart
                    // from zero: with two subclasses and one filled cell, one entry is added.
                    if (is_empty(sheet.cell(r, sub.column)))
                        continue;
                    sub.entries.push_back({*packet_name, id_text, *selection, *parameter, cell_value(sheet, r, sub.column)});
                }
            }
        }
    }
    console.print_cmd(QStringLiteral("Successfully parsed all valid classes."));
}

} // namespace configurationgenerator
