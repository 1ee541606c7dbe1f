#pragma once
// A master configuration workbook for the generator's tests, written with libxlsxwriter: the
// six sheets laid out as production keeps them, from a description of products, versions,
// classes with their subclasses and modifiers, and packet parameter rows. Header only: a test
// that includes it links libxlsxwriter through hc_xlsx.
#include "xlsx/xlsx_writer.h"

#include <QString>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace master_workbook {

using Cell = std::variant<std::monostate, double, std::string>;

struct Subclass {
    Cell name; // empty: the class's single unnamed ("default") subclass
    std::vector<Cell> modifiers;
};

struct Class {
    std::string name;
    std::vector<Subclass> subclasses;
};

struct Row {
    std::string packet;
    Cell id;
    std::string parameter;
    // Class -> selection type ("y", "m", "o").
    std::map<std::string, std::string> selection;
    // Class -> the value under each of its subclasses, in subclass order (monostate: empty).
    std::map<std::string, std::vector<Cell>> values;
};

struct Product {
    std::string code;
    // Position id -> subassembly ("disabled" for none), in column order.
    std::vector<std::pair<std::string, std::string>> positions;
};

struct Workbook {
    std::vector<Product> products;
    std::vector<std::string> electrical_versions;
    std::vector<std::string> mechanical_versions;
    std::vector<std::pair<std::string, std::string>> drivetrains; // subassembly -> drivetrain
    std::vector<Class> classes;
    // Names in "Classes" beyond those of `classes` (a class without a block in "All Packets").
    std::vector<std::string> extra_class_names;
    std::vector<Row> rows;
    // Sheets left out, and header texts written differently: sheet -> (header -> replacement).
    std::set<std::string> omit_sheets;
    std::map<std::string, std::map<std::string, std::string>> rename_headers;
    bool omit_class_column = false;

    void write(const QString &path) const
    {
        xlsx::NewWorkbook book(path);
        auto header = [&](const std::string &sheet, const std::string &text) {
            const auto s = rename_headers.find(sheet);
            if (s != rename_headers.end())
                if (const auto h = s->second.find(text); h != s->second.end())
                    return h->second;
            return text;
        };
        auto put = [](lxw_worksheet *sheet, int row, int col, const Cell &cell) {
            if (const double *d = std::get_if<double>(&cell))
                worksheet_write_number(sheet, lxw_row_t(row), lxw_col_t(col), *d, nullptr);
            else if (const std::string *s = std::get_if<std::string>(&cell))
                worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), s->c_str(), nullptr);
        };
        auto sheet = [&](const std::string &name) -> lxw_worksheet * {
            return omit_sheets.contains(name) ? nullptr : book.add_sheet(QString::fromStdString(name));
        };

        if (lxw_worksheet *s = sheet("Product-Assembly")) {
            std::vector<std::string> ids;
            for (const Product &p : products)
                for (const auto &[id, sub] : p.positions)
                    if (std::find(ids.begin(), ids.end(), id) == ids.end())
                        ids.push_back(id);
            put(s, 0, 0, header("Product-Assembly", "ProductCode"));
            for (std::size_t c = 0; c < ids.size(); ++c)
                put(s, 0, int(c) + 1, ids[c]);
            for (std::size_t r = 0; r < products.size(); ++r) {
                put(s, int(r) + 1, 0, products[r].code);
                for (const auto &[id, sub] : products[r].positions)
                    put(s, int(r) + 1, int(std::find(ids.begin(), ids.end(), id) - ids.begin()) + 1, sub);
            }
        }
        auto list_sheet = [&](const std::string &name, const std::string &column, const std::vector<std::string> &items) {
            if (lxw_worksheet *s = sheet(name)) {
                put(s, 0, 0, header(name, column));
                for (std::size_t r = 0; r < items.size(); ++r)
                    put(s, int(r) + 1, 0, items[r]);
            }
        };
        list_sheet("EV List", "Electrical Version", electrical_versions);
        list_sheet("MV List", "Mechanical Version", mechanical_versions);
        if (lxw_worksheet *s = sheet("Assembly-Subassembly")) {
            put(s, 0, 0, std::string("Subassembly"));
            put(s, 0, 1, std::string("Drivetrain"));
            for (std::size_t r = 0; r < drivetrains.size(); ++r) {
                put(s, int(r) + 1, 0, drivetrains[r].first);
                put(s, int(r) + 1, 1, drivetrains[r].second);
            }
        }
        std::vector<std::string> class_names;
        for (const Class &c : classes)
            class_names.push_back(c.name);
        class_names.insert(class_names.end(), extra_class_names.begin(), extra_class_names.end());
        list_sheet("Classes", "Classes", class_names);

        lxw_worksheet *s = sheet("All Packets");
        if (!s) {
            book.save();
            return;
        }
        put(s, 0, 0, std::string("Packet"));
        put(s, 0, 1, std::string("ID"));
        put(s, 0, 2, std::string("Parameter"));
        for (std::size_t j = 0; j < class_names.size(); ++j)
            put(s, 0, 3 + int(j), class_names[j]);
        const int class_column = 3 + int(class_names.size());
        if (!omit_class_column)
            put(s, 0, class_column, header("All Packets", "Class"));
        // Each class's block, then one empty column.
        std::map<std::string, int> block;
        int column = class_column + 1;
        std::size_t modifier_rows = 0;
        for (const Class &c : classes) {
            block[c.name] = column;
            put(s, 0, column, c.name);
            for (const Subclass &sub : c.subclasses)
                modifier_rows = std::max(modifier_rows, sub.modifiers.size());
            column += int(std::max<std::size_t>(1, c.subclasses.size())) + 1;
        }
        int row = 1;
        put(s, row, class_column, std::string("Subclass"));
        for (const Class &c : classes)
            for (std::size_t k = 0; k < c.subclasses.size(); ++k)
                put(s, row, block[c.name] + int(k), c.subclasses[k].name);
        for (std::size_t m = 0; m < modifier_rows; ++m) {
            ++row;
            put(s, row, class_column, "Mod " + std::to_string(m + 1));
            for (const Class &c : classes)
                for (std::size_t k = 0; k < c.subclasses.size(); ++k)
                    if (m < c.subclasses[k].modifiers.size())
                        put(s, row, block[c.name] + int(k), c.subclasses[k].modifiers[m]);
        }
        for (const Row &r : rows) {
            ++row;
            put(s, row, 0, r.packet);
            put(s, row, 1, r.id);
            put(s, row, 2, r.parameter);
            for (const auto &[cls, type] : r.selection) {
                const auto j = std::find(class_names.begin(), class_names.end(), cls) - class_names.begin();
                put(s, row, 3 + int(j), type);
            }
            for (const auto &[cls, values] : r.values)
                for (std::size_t k = 0; k < values.size(); ++k)
                    put(s, row, block.at(cls) + int(k), values[k]);
        }
        book.save();
    }
};

inline Cell text(const char *t)
{
    return std::string(t);
}

// A small workbook the generator's tests share.
// Product P1: positions A and B hold the same joint, C a wrist, x13 the base (its last column).
inline Workbook product_workbook()
{
    Workbook w;
    w.products = {{"P1", {{"A", "J-Joint"}, {"B", "J-Joint"}, {"C", "J-Wrist"}, {"x13", "J-Base"}}},
                  {"P2", {{"A", "J-Joint"}, {"B", "DISABLED"}, {"C", "J-Wrist"}}}};
    w.electrical_versions = {"E1", "E2"};
    w.mechanical_versions = {"M1"};
    w.drivetrains = {{"J-Joint", "DT-S"}, {"J-Wrist", "DT-S"}, {"J-Base", "DT-B"}};
    w.classes = {
        {"Global", {}},
        {"Product", {{text("P1"), {}}, {text("P2"), {}}}},
        {"EV", {{text("E1"), {}}, {text("E2"), {}}}},
        {"Drivetrain", {{text("M1"), {text("DT-S")}}, {text("M1"), {text("DT-B")}}}},
        {"Subassembly", {{text("J-Joint"), {}}, {text("J-Wrist"), {}}, {text("J-Base"), {}}}},
        {"Kinematics", {{text("Base"), {}}, {text("Standard"), {}}}},
        {"ChainedParams",
         {{text("J-Base"), {text("J-Wrist")}}, {text("J-Wrist"), {text("J-Joint")}}, {text("J-Joint"), {text("J-Joint")}},
          {text("J-Joint"), {text("NONE")}}}},
        {"Assembly",
         {{text("P1"), {text("A")}}, {text("P1"), {text("B")}}, {text("P1"), {text("C")}}, {text("P1"), {text("x13")}}}},
    };
    w.rows = {
        // Set by Global, negated by P1: -1.5 on every run.
        {"MAX_CURRENT", text("0x20"), "value", {{"Global", "y"}, {"Product", "m"}}, {{"Global", {1.5}}, {"Product", {text("NEG"), {}}}}},
        // Only P2 sets it: no P1 file may carry it after a P2 run.
        {"P2ONLY", text("39"), "value", {{"Product", "y"}}, {{"Product", {{}, 7.0}}}},
        // A numeric id cell; a value per drivetrain.
        {"GEAR", 33.0, "ratio", {{"Drivetrain", "y"}}, {{"Drivetrain", {100.0, 50.0}}}},
        // "m" on a parameter nothing set: a console line and no value.
        {"OFFSET", text("34"), "value", {{"Product", "m"}}, {{"Product", {text("NEG")}}}},
        {"KIN", text("35"), "role", {{"Kinematics", "Y"}}, {{"Kinematics", {1.0, 2.0}}}},
        {"CHAIN", text("36"), "next", {{"ChainedParams", "y"}}, {{"ChainedParams", {13.0, 3.0, 2.0, 1.0}}}},
        {"LIMITS", text("37"), "min", {{"Assembly", "y"}}, {{"Assembly", {-1.0, -2.0, -3.0, -13.0}}}},
        {"LIMITS", text("37"), "max", {{"Assembly", "y"}}, {{"Assembly", {1.0, 2.0, 3.0, 13.0}}}},
        // E2 only: "o" replaces what E1's generation never set, so nothing in E1 files.
        {"TUNING", text("38"), "gain", {{"EV", "y"}}, {{"EV", {{}, 0.25}}}},
        {"TUNING", text("38"), "gain", {{"Subassembly", "o"}}, {{"Subassembly", {0.5, {}, {}}}}},
    };
    return w;
}

} // namespace master_workbook
