/*
 * Turns a composed configuration into JSON files and builds the folder paths they go to. Names
 * pass through one check, which gives a reason for refusal, and a wrapper prints that reason and
 * tells the caller to stop. The writer checks the position ids before it creates anything, then
 * converts each subassembly to records and saves them. The two folder functions only build paths
 * and touch no disk. The chosen base folder is taken as it is; the check applies to the parts
 * added below it.
 */
#include "configurationgenerator/fileio.h"

#include "HC_Core/config_file.h"

#include <QDir>

#include <filesystem>

namespace configurationgenerator {

// The result is the end of a sentence, which the caller puts after the refused name. The dot names
// are compared whole, so a name such as "..a" passes this test, while "../a" is caught by its
// separator.
std::optional<QString> path_part_problem(const QString &part)
{
    if (part.isEmpty())
        return QStringLiteral("it is empty");
    if (part == QLatin1String(".") || part == QLatin1String(".."))
        return QStringLiteral("it names a folder above or the same folder");
    for (const QChar c : part) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return QStringLiteral("it holds a path separator");
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("it holds a control character");
    }
    return std::nullopt;
}

namespace {

// Returns true when the part is refused, so callers stop on true.
bool refuse_bad_part(const QString &what, const QString &part, CommandLineOutput &console)
{
    if (const auto problem = path_part_problem(part)) {
        // Control characters are replaced in a copy for display, so a name holding a bell
        // character does not act on the console.
        QString shown = part;
        for (QChar &c : shown)
            if (c.category() == QChar::Other_Control)
                c = QChar(0xFFFD);
        console.print_cmd(QStringLiteral("Refused %1 \"%2\" as a file or folder name: %3.").arg(what, shown, *problem));
        return true;
    }
    return false;
}

std::optional<QString> join_checked(const QString &chosen, const std::vector<std::pair<QString, QString>> &parts,
                                    CommandLineOutput &console)
{
    QString path = chosen;
    // Parts are added from left to right and the first refused one ends the join without a path.
    for (const auto &[what, part] : parts) {
        // Without a product line the configurations go straight into the chosen folder.
        if (part.isEmpty() && what == QLatin1String("product line"))
            continue;
        if (refuse_bad_part(what, part, console))
            return std::nullopt;
        path = QDir(path).filePath(part);
    }
    return path;
}

} // namespace

nlohmann::ordered_json configuration_records(const SubAssembly &subassembly)
{
    auto records = nlohmann::ordered_json::array();
    // Packets without values are left out, so the result can be an empty array.
    for (const Packet &packet : subassembly.packets.packets()) {
        if (!packet.has_values())
            continue;
        // A packet of one parameter is written as its value; one of several as an object, also
        // when only some of them got a value (the upload then names the missing one).
        const bool single = packet.parameters.size() <= 1 && packet.values.size() == 1;
        records.push_back(config_file::make_record(config_file::Record{
            packet.name.toStdString(), packet.id_number, single ? packet.values.begin().value() : packet.values}));
    }
    return records;
}

Status write_configuration_files(const Configuration &configuration, const QString &save_folder,
                                 CommandLineOutput &console)
{
    // A separate pass before any writing: if the last id is bad, the files of the earlier ones
    // must not exist already.
    for (const SubAssembly &sub : configuration.subassemblies)
        if (refuse_bad_part(QStringLiteral("position id"), sub.id, console))
            return Status::error;
    Status status = Status::ok;
    for (const SubAssembly &sub : configuration.subassemblies) {
        const auto records = configuration_records(sub);
        // Printed before the file is written, and also for a board that ends up without a file.
        console.print_cmd(QStringLiteral("Configuration generated for %1-%2").arg(configuration.product, sub.name));
        if (records.empty())
            continue;
        // Paths are built from UTF-16, so names outside ASCII do not depend on the narrow
        // character encoding of the platform.
        const std::filesystem::path folder = save_folder.toStdU16String();
        const std::filesystem::path file = folder / (sub.id + QStringLiteral(".json")).toStdU16String();
        try {
            // Reached only when there are records, so a configuration without values creates no
            // folder. An existing folder is no error.
            std::filesystem::create_directories(folder);
            config_file::save(records.get<std::vector<nlohmann::ordered_json>>(), file);
        } catch (const std::exception &e) {
            console.print_cmd(QStringLiteral("Failed to write %1: %2")
                                  .arg(QString::fromStdU16String(file.u16string()), QString::fromUtf8(e.what())));
            // A failed file does not stop the loop: the remaining boards are still written, and
            // the caller gets an error at the end.
            status = Status::error;
        }
    }
    return status;
}

std::optional<QString> single_configuration_folder(const QString &chosen, const QString &product_line,
                                                   const QString &product, const QString &mechanical_version,
                                                   const QString &electrical_version, CommandLineOutput &console)
{
    // The parts are checked before they are joined, because the joined name would hide a bad one:
    // a mechanical version ".." gives "P1_.._E1" and an empty one "P1__E1", and both would pass as
    // folder names.
    for (const auto &[what, part] : {std::pair{QStringLiteral("product"), product},
                                     std::pair{QStringLiteral("mechanical version"), mechanical_version},
                                     std::pair{QStringLiteral("electrical version"), electrical_version}})
        if (refuse_bad_part(what, part, console))
            return std::nullopt;
    return join_checked(chosen,
                        {{QStringLiteral("product line"), product_line},
                         {QStringLiteral("product"),
                          product + QLatin1Char('_') + mechanical_version + QLatin1Char('_') + electrical_version}},
                        console);
}

std::optional<QString> combination_folder(const QString &chosen, const QString &product_line, const QString &product,
                                          const QString &electrical_version, const QString &mechanical_version,
                                          CommandLineOutput &console)
{
    // Each part is a folder of its own here, so the check inside the join is enough.
    return join_checked(chosen,
                        {{QStringLiteral("product line"), product_line},
                         {QStringLiteral("product"), product},
                         {QStringLiteral("electrical version"), electrical_version},
                         {QStringLiteral("mechanical version"), mechanical_version}},
                        console);
}

} // namespace configurationgenerator
