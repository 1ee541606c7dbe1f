#pragma once
// The product lines the generator offers.
#include <QStringList>

namespace configurationgenerator {

struct Definitions {
    static const QStringList &product_lines();
};

} // namespace configurationgenerator
