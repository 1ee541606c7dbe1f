#pragma once
// Writing a generated configuration: one configuration file per board, named by the board's
// position, and the folders the factory panel puts them in.
//
// Every name that becomes a path part (product line, product, version, position id) comes from
// the workbook: one that is empty, ".", "..", or holds a path separator or a control character is
// refused on the console and nothing is written, so a workbook cannot place a file outside the
// chosen folder.
#include "configurationgenerator/commandlineoutput.h"
#include "configurationgenerator/configuration.h"
#include "configurationgenerator/status.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <optional>

namespace configurationgenerator {

// Why `part` cannot be a path part; nothing when it can.
std::optional<QString> path_part_problem(const QString &part);

// The records of one board's configuration file: its packets that received values, in
// registration order; "values" is the value itself for a packet the workbook lists with one
// parameter, else an object parameter -> value.
nlohmann::ordered_json configuration_records(const SubAssembly &subassembly);

// Writes every subassembly's file "<save folder>/<id>.json" (the folder made when needed) and
// prints "Configuration generated for <product>-<subassembly>" for each. A board without values
// gets no file. A refused id writes nothing at all.
Status write_configuration_files(const Configuration &configuration, const QString &save_folder,
                                 CommandLineOutput &console);

// The folder of one configuration below the chosen folder: <product line>/<product>_<mechanical
// version>_<electrical version>, without the line part when no line is set. Nothing (and a console
// line) when a part is refused.
std::optional<QString> single_configuration_folder(const QString &chosen, const QString &product_line,
                                                   const QString &product, const QString &mechanical_version,
                                                   const QString &electrical_version, CommandLineOutput &console);

// The folder of one combination when every combination is generated: <product line>/<product>/
// <electrical version>/<mechanical version> below the chosen folder.
std::optional<QString> combination_folder(const QString &chosen, const QString &product_line, const QString &product,
                                          const QString &electrical_version, const QString &mechanical_version,
                                          CommandLineOutput &console);

} // namespace configurationgenerator
