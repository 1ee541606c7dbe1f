#pragma once
// One class of variation of the master workbook ("Global", "Product", "EV", ...) with its
// subclasses: the columns of its block in "All Packets", each with its modifiers and the
// parameter values it sets.
#include "configurationgenerator/packet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

namespace configurationgenerator {

// One value a subclass gives a packet parameter, with how it applies: "y" sets, "m" modifies
// ("NEG" negates), "o" overwrites.
struct SubClassPackets {
    QString packet_name;
    QString packet_id;
    QString selection_type;
    QString parameter;
    Json value;
};

struct SubClassObject {
    QString name; // "default" when the class has a single unnamed subclass
    int column = 0;
    QStringList modifiers;
    std::vector<SubClassPackets> entries;
};

struct ClassObject {
    int column = 0; // first column of the class's block in "All Packets"
    QString name;
    std::vector<SubClassObject> subclasses;
};

// Classes by name.
using ClassMap = std::map<QString, ClassObject>;

} // namespace configurationgenerator
