/*
 * Guards the steps from workbook to board files: set a path, parse, choose, generate. The parser
 * supplies the lists that the product and version setters check against, so those choices can only
 * be made after a successful parse. Generating hands the stored choices to the configuration,
 * writes the files if that worked, and then clears the choices for the next product.
 */
#include "configurationgenerator/configurationinterface.h"

#include "HC_Core/loadsave.h"
#include "configurationgenerator/definitions.h"
#include "configurationgenerator/fileio.h"

#include <QDir>

namespace configurationgenerator {

void ConfigurationInterface::set_config_file_path(const QString &path)
{
    if (QDir::isAbsolutePath(path)) {
        config_file_path_ = path;
        return;
    }
    const auto folder = loadsave::get_settings_directory();
    if (!folder) {
        // The earlier path, if there was one, stays in force.
        console_.print_cmd(QStringLiteral("Failed to get local directory. The settings folder cannot be made."));
        return;
    }
    // Going through UTF-16 keeps non-ASCII characters in the folder's name intact.
    config_file_path_ = QDir(QString::fromStdU16String(folder->u16string())).filePath(path);
}

Status ConfigurationInterface::start_config_parser()
{
    if (config_file_path_.isEmpty()) {
        console_.print_cmd(QStringLiteral("start_config_parser() failed. Couldn't parse file."));
        return Status::error;
    }
    // The old parser is replaced even when the new parse yields none, so the lists then turn empty
    // instead of showing the previous workbook.
    parser_ = ParseMasterConfigFile::get_config_parser(config_file_path_, console_);
    return Status::ok;
}

QStringList ConfigurationInterface::product_lines() const
{
    // Needs no parser, so product lines can be offered before a workbook is read.
    return Definitions::product_lines();
}

QStringList ConfigurationInterface::products_list() const
{
    return parser_ ? parser_->products_list() : QStringList();
}

QStringList ConfigurationInterface::electrical_versions_list() const
{
    return parser_ ? parser_->electrical_versions() : QStringList();
}

QStringList ConfigurationInterface::mechanical_versions_list() const
{
    return parser_ ? parser_->mechanical_versions() : QStringList();
}

void ConfigurationInterface::set_product_line(const QString &value)
{
    // A value outside the list is ignored without a console line, and the previous choice stays.
    if (product_lines().contains(value))
        configuration_.product_line = value;
}

void ConfigurationInterface::set_product(const QString &value)
{
    // Without a parser the list is empty, so every product is refused.
    if (products_list().contains(value))
        configuration_.product = value;
}

void ConfigurationInterface::set_electrical_version(const QString &value)
{
    if (electrical_versions_list().contains(value))
        configuration_.electrical_version = value;
}

void ConfigurationInterface::set_mechanical_version(const QString &value)
{
    if (mechanical_versions_list().contains(value))
        configuration_.mechanical_version = value;
}

Status ConfigurationInterface::generate_configuration(const QString &save_folder)
{
    // This early return keeps the choices made so far, so the operator only has to add what is
    // lacking.
    if (!parser_ || configuration_.product.isEmpty() || configuration_.electrical_version.isEmpty()
        || configuration_.mechanical_version.isEmpty()) {
        console_.print_cmd(QStringLiteral("generate_configuration() failed. Couldn't generate configuration from "
                                          "configuration object. Please check all user selections have been made."));
        return Status::error;
    }
    Status status = configuration_.generate(*parser_, console_);
    // Files are written only after every board was composed, so a failed generation writes none.
    if (status == Status::ok)
        status = write_configuration_files(configuration_, save_folder, console_);
    // Runs after a failure too, so each attempt needs new choices. The composed boards stay
    // readable through configuration().
    configuration_.clear_choices();
    return status;
}

void ConfigurationInterface::reset()
{
    // Replaces the boards and packets as well as the choices; the console text is kept.
    configuration_ = Configuration{};
    parser_.reset();
    config_file_path_.clear();
}

} // namespace configurationgenerator
