/*
 * Keeps one list of live products: construction appends to it, and leaving removes the entry and
 * makes DataLogging forget the product.
 */
#include "HC_Core/linked_product.h"

#include "HC_Core/datalogger.h"

#include <algorithm>

namespace {
std::vector<LinkedProduct *> &registry()
{
    // Created on first use, so products constructed during static initialization can register too.
    static std::vector<LinkedProduct *> products;
    return products;
}
} // namespace

LinkedProduct::LinkedProduct() { registry().push_back(this); }

LinkedProduct::~LinkedProduct() { leave_link_registry(); }

void LinkedProduct::leave_link_registry()
{
    std::erase(registry(), this);
    DataLogging::forget_product(this);
}

const std::vector<LinkedProduct *> &LinkedProduct::instances() { return registry(); }
