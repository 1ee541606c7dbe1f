/*
 * Builds each board's packet values by laying the workbook's classes over one another in a fixed
 * order. Global and Product entries go into one shared packet set, which is then copied for each
 * enabled position. The remaining classes refine each board's copy, and later ones can negate or
 * overwrite what earlier ones set, so the order of calls decides the result. A missing class or
 * drivetrain ends the generation, while a faulty entry costs only a console line.
 */
#include "configurationgenerator/configuration.h"

#include "hc_logging.h"

#include <algorithm>
#include <stdexcept>

namespace configurationgenerator {

namespace {

// A type of its own lets generate() turn just these failures into an error status; other
// exceptions pass through it.
struct MissingPart : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws rather than returning null, so generate() uses the result unchecked.
const ClassObject &class_named(const ParseMasterConfigFile &parser, const QString &name)
{
    const auto it = parser.classes().find(name);
    if (it == parser.classes().end())
        throw MissingPart(name.toStdString());
    return it->second;
}

} // namespace

void process_class_parameters(const ClassObject &cls, PacketMap &packets, CommandLineOutput &console,
                              const QString &selection, const QStringList &modifiers)
{
    // The search goes on after a match, so several subclasses with the same name and fitting
    // modifiers are applied in turn.
    for (const SubClassObject &sub : cls.subclasses) {
        if (sub.name != selection)
            continue;
        // Keeps the index below within range. It ends the whole class, but entries applied by an
        // earlier matching subclass stay.
        if (sub.modifiers.size() < modifiers.size()) {
            console.print_cmd(QStringLiteral("generate_configuration() was unable to process %1 parameters. "
                                             "Subclass %2 has %3 modifiers, %4 asked.")
                                  .arg(cls.name, sub.name)
                                  .arg(sub.modifiers.size())
                                  .arg(modifiers.size()));
            return;
        }
        bool matching = true;
        // Compares only as many modifiers as were asked: {"A"} fits a subclass with {"A", "B"},
        // and an empty list fits every subclass of that name.
        for (qsizetype i = 0; i < modifiers.size(); ++i)
            matching = matching && sub.modifiers[i] == modifiers[i];
        if (!matching)
            continue;
        for (const SubClassPackets &entry : sub.entries) {
            // An unknown packet skips this entry only; the rest of the subclass still applies.
            Packet *packet = packets.find(entry.packet_name);
            if (!packet) {
                console.print_cmd(
                    QStringLiteral("Failed to add packet-parameter: %1, %2").arg(entry.packet_name, entry.parameter));
                continue;
            }
            const std::string parameter = entry.parameter.toStdString();
            const QString type = entry.selection_type.toLower();
            // The packets start without values, so a parameter is present only if an earlier
            // entry, of this class or a previous one, set it.
            const bool present = packet->values.contains(parameter);
            if (type == QLatin1String("y")) {
                packet->values[parameter] = entry.value;
            } else if (type == QLatin1String("m")) {
                if (!present) {
                    console.print_cmd(QStringLiteral("Cant modify parameter that doesn't exist already!"));
                } else if (entry.value.is_string() && entry.value.get<std::string>() == "NEG") {
                    // Integers are negated as integers, so 5 becomes -5 and not -5.0.
                    Json &value = packet->values[parameter];
                    if (value.is_number_integer())
                        value = -value.get<std::int64_t>();
                    else if (value.is_number())
                        value = -value.get<double>();
                    else
                        console.print_cmd(QStringLiteral("Cant negate parameter that is not a number: %1, %2")
                                              .arg(entry.packet_name, entry.parameter));
                }
            } else if (type == QLatin1String("o")) {
                if (present)
                    packet->values[parameter] = entry.value;
                else
                    console.print_cmd(QStringLiteral("Cant overwrite parameter that doesn't exist already!"));
            }
        }
    }
}

Status Configuration::generate(const ParseMasterConfigFile &parser, CommandLineOutput &console)
{
    // Emptied first, so that a failed run cannot leave the boards of the previous one.
    subassemblies.clear();
    // The workbook's packets without values: nothing of an earlier generation carries over.
    packets = parser.packets();
    try {
        const ProductAssembly *assembly = parser.product_assembly(product);
        if (!assembly)
            throw MissingPart(QStringLiteral("product %1").arg(product).toStdString());
        // Both run before the boards are copied, so every board inherits their values, and Product
        // can modify what Global set.
        process_class_parameters(class_named(parser, QStringLiteral("Global")), packets, console);
        process_class_parameters(class_named(parser, QStringLiteral("Product")), packets, console, product);

        for (const Position &position : assembly->positions) {
            if (position.subassembly.compare(QStringLiteral("disabled"), Qt::CaseInsensitive) == 0)
                continue;
            // Each enabled position needs a drivetrain, because it selects the board's Drivetrain
            // entries later.
            const auto drivetrain = parser.drivetrains().find(position.subassembly);
            if (drivetrain == parser.drivetrains().end())
                throw MissingPart(QStringLiteral("no drivetrain for subassembly %1").arg(position.subassembly).toStdString());
            subassemblies.push_back({position.subassembly, product_line, product, electrical_version,
                                     mechanical_version, drivetrain->second, position.id, packets});
        }
        // Positions A, B, C become C, B, A. The loop below relies on this: C is the "Base", its
        // neighbour is B, B's is A, and A's is "NONE". Disabled positions are already gone and
        // never count as neighbours.
        std::reverse(subassemblies.begin(), subassemblies.end());

        // All six are looked up before the loop, so a missing class stops the run before any board
        // is refined.
        const ClassObject &ev = class_named(parser, QStringLiteral("EV"));
        const ClassObject &drivetrain = class_named(parser, QStringLiteral("Drivetrain"));
        const ClassObject &subassembly = class_named(parser, QStringLiteral("Subassembly"));
        const ClassObject &kinematics = class_named(parser, QStringLiteral("Kinematics"));
        const ClassObject &chained = class_named(parser, QStringLiteral("ChainedParams"));
        const ClassObject &assembly_class = class_named(parser, QStringLiteral("Assembly"));
        for (std::size_t i = 0; i < subassemblies.size(); ++i) {
            SubAssembly &sub = subassemblies[i];
            process_class_parameters(ev, sub.packets, console, electrical_version);
            // The mechanical version names the subclass, and the board's drivetrain must be its
            // first modifier.
            process_class_parameters(drivetrain, sub.packets, console, mechanical_version, {sub.drivetrain});
            process_class_parameters(subassembly, sub.packets, console, sub.name);
            process_class_parameters(kinematics, sub.packets, console,
                                     i == 0 ? QStringLiteral("Base") : QStringLiteral("Standard"));
            const QString neighbour =
                i + 1 < subassemblies.size() ? subassemblies[i + 1].name : QStringLiteral("NONE");
            // Here the board names the subclass and its neighbour is the first modifier, so one
            // board type can have different values depending on what follows it.
            process_class_parameters(chained, sub.packets, console, sub.name, {neighbour});
            // Applied last, so the entries for this product and position id have the final word.
            process_class_parameters(assembly_class, sub.packets, console, product, {sub.id});
        }
    } catch (const MissingPart &e) {
        const QString line = QStringLiteral("Generate configuration error: %1").arg(QString::fromUtf8(e.what()));
        hc_logging::getLogger("configurationgenerator")->error("{}", line.toStdString());
        console.print_cmd(line);
        // Drops boards already added before the failure; `packets` keeps whatever the shared
        // classes had set.
        subassemblies.clear();
        return Status::error;
    }
    return Status::ok;
}

void Configuration::clear_choices()
{
    // Only the choices go; the packets and subassemblies of the last generation stay.
    product_line.clear();
    product.clear();
    electrical_version.clear();
    mechanical_version.clear();
}

} // namespace configurationgenerator
