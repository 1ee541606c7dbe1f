// Writes the template from which new sequence workbooks are copied: sheet "Sequence", two header
// rows, and a short example for seven devices (slow velocities out and back, then a pause).
// Run at build time: make_sequencer_template <output.xlsx>
#include "xlsx/xlsx_writer.h"

#include <iostream>

// The exit code tells the build step what happened: 2 for a wrong argument count, 1 when building
// or saving the workbook throws, 0 once the file is saved.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_sequencer_template <output.xlsx>" << std::endl;
        return 2;
    }
    constexpr int kDevices = 7;
    struct Step {
        double duration;
        const char *kind;
        double value;
    };
    // The velocities 0.1 and -0.1 last equally long, and the example begins and ends at zero.
    const Step steps[] = {{1.0, "vel", 0.0}, {2.0, "vel", 0.1}, {2.0, "vel", -0.1}, {1.0, "vel", 0.0}};
    try {
        xlsx::NewWorkbook book(QString::fromLocal8Bit(argv[1]));
        lxw_worksheet *sheet = book.add_sheet(QStringLiteral("Sequence"));
        lxw_format *bold = workbook_add_format(book.get());
        format_set_bold(bold);
        worksheet_write_string(sheet, 0, 0, "Steps", bold);
        worksheet_write_string(sheet, 0, 1, "Duration [s]", bold);
        for (int d = 0; d < kDevices; ++d) {
            // Columns count from 0 and the first two hold step and duration, so device 1 starts at
            // column 2 and device 7 at 2 + 2 * 6 = 14, each with its value one column to the
            // right.
            const auto col = static_cast<lxw_col_t>(2 + 2 * d);
            worksheet_write_string(sheet, 0, col, ("Device " + std::to_string(d + 1)).c_str(), bold);
            worksheet_write_string(sheet, 1, col, "Packet ID", bold);
            worksheet_write_string(sheet, 1, col + 1, "Value", bold);
        }
        for (int s = 0; s < int(std::size(steps)); ++s) {
            // Rows 0 and 1 are the headers, so the first step goes to row 2.
            const auto row = static_cast<lxw_row_t>(2 + s);
            worksheet_write_number(sheet, row, 0, s + 1, nullptr);
            worksheet_write_number(sheet, row, 1, steps[s].duration, nullptr);
            for (int d = 0; d < kDevices; ++d) {
                const auto col = static_cast<lxw_col_t>(2 + 2 * d);
                worksheet_write_string(sheet, row, col, steps[s].kind, nullptr);
                worksheet_write_number(sheet, row, col + 1, steps[s].value, nullptr);
            }
        }
        // The last column is 1 + 2 * 7 = 15, the value column of device 7.
        worksheet_set_column(sheet, 0, static_cast<lxw_col_t>(1 + 2 * kDevices), 12, nullptr);
        // Saving stays inside the try block, so a failed write is reported and does not end as
        // success.
        book.save();
    } catch (const std::exception &e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
    return 0;
}
