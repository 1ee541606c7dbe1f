#pragma once
// One product's configuration: the choices (product line, product, electrical and mechanical
// version) and, once generated, one subassembly per board position with its own packet values.
//
// Every generation starts from the workbook's packets without values, so a second run (of the
// same product or another) gives the same files as the first.
#include "configurationgenerator/classobject.h"
#include "configurationgenerator/commandlineoutput.h"
#include "configurationgenerator/packet.h"
#include "configurationgenerator/parsemasterconfigfile.h"
#include "configurationgenerator/status.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace configurationgenerator {

struct SubAssembly {
    QString name;
    QString product_line;
    QString product;
    QString electrical_version;
    QString mechanical_version;
    QString drivetrain;
    QString id; // the position's id string: the output file's name
    PacketMap packets;
};

// Applies one class's entries to `packets`: those of each subclass named `selection` whose
// modifiers begin with `modifiers`. "y" sets a parameter; "m" with "NEG" negates one that has a
// value; "o" replaces one that has a value. Problems are console lines.
void process_class_parameters(const ClassObject &cls, PacketMap &packets, CommandLineOutput &console,
                              const QString &selection = QStringLiteral("default"),
                              const QStringList &modifiers = {});

class Configuration {
public:
    QString product_line;
    QString product;
    QString electrical_version;
    QString mechanical_version;
    PacketMap packets;
    // Last position first, after generate().
    std::vector<SubAssembly> subassemblies;

    // Composes every board of `product` from the parser's classes. A class the generation needs
    // that the workbook lacks (or a subassembly without a drivetrain) ends it with the console
    // line "Generate configuration error: <what>" and an error.
    Status generate(const ParseMasterConfigFile &parser, CommandLineOutput &console);
    void clear_choices();
};

} // namespace configurationgenerator
