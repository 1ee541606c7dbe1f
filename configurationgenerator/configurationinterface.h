#pragma once
// What the factory tab's generator panel drives: the workbook path, the parse, the choices and
// the generation. Every problem is a console line (console()) and, where an operation gives one,
// an error Status.
#include "configurationgenerator/commandlineoutput.h"
#include "configurationgenerator/configuration.h"
#include "configurationgenerator/parsemasterconfigfile.h"
#include "configurationgenerator/status.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace configurationgenerator {

class ConfigurationInterface {
public:
    CommandLineOutput &console() { return console_; }

    const QString &config_file_path() const { return config_file_path_; }
    // A relative name is taken inside the settings folder; an absolute path as it is.
    void set_config_file_path(const QString &path);

    // Parses the workbook at config_file_path(). Without a path: error. A workbook that cannot
    // be used leaves no parser (the console says why) and still gives ok, as the panel then
    // offers nothing to choose.
    Status start_config_parser();
    const ParseMasterConfigFile *parser() const { return parser_.get(); }

    QStringList product_lines() const;
    // Empty until a parse succeeded.
    QStringList products_list() const;
    QStringList electrical_versions_list() const;
    QStringList mechanical_versions_list() const;

    // Each choice is stored only when it is among its list's entries.
    const QString &product_line() const { return configuration_.product_line; }
    void set_product_line(const QString &value);
    const QString &product() const { return configuration_.product; }
    void set_product(const QString &value);
    const QString &electrical_version() const { return configuration_.electrical_version; }
    void set_electrical_version(const QString &value);
    const QString &mechanical_version() const { return configuration_.mechanical_version; }
    void set_mechanical_version(const QString &value);

    // With a parse, a product and both versions chosen: composes the product's boards, writes
    // their files into `save_folder`, clears the choices. Otherwise error and the console line
    // asking to check the choices.
    Status generate_configuration(const QString &save_folder);
    const Configuration &configuration() const { return configuration_; }

    // A fresh configuration, no parser and no path.
    void reset();

private:
    CommandLineOutput console_;
    QString config_file_path_;
    std::unique_ptr<ParseMasterConfigFile> parser_;
    Configuration configuration_;
};

} // namespace configurationgenerator
