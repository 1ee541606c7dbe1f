/*
 * Keeps the fixed list of product lines in a function-local static, built on first use and
 * returned by reference.
 */
#include "configurationgenerator/definitions.h"

namespace configurationgenerator {

const QStringList &Definitions::product_lines()
{
    static const QStringList lines{QStringLiteral("Velto"), QStringLiteral("Morvic"), QStringLiteral("Master Arm"),
                                   QStringLiteral("Halcyra Tilt")};
    return lines;
}

} // namespace configurationgenerator
