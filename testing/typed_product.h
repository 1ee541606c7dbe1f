#pragma once
// A product without boards whose device types the test sets (0 rotary, 1 linear, nothing while
// unknown): for graphs and panels that look at device types. Counts how often it was asked.
#include "products/hs_product.h"

class TypedProduct : public HSProduct {
public:
    static const ProductClass &static_class()
    {
        static const ProductClass c({.name = QStringLiteral("TypedTestProduct"), .bases = {&HSProduct::static_class()},
                                     .link_kind = LinkedProduct::Kind::Arm});
        return c;
    }
    TypedProduct(std::vector<int> ids, std::vector<std::optional<int>> known)
        : HSProduct(static_class(), std::move(ids)), types(std::move(known))
    {
    }
    std::vector<std::optional<int>> check_device_types() override
    {
        ++asked;
        return types;
    }
    std::vector<std::optional<int>> types;
    int asked = 0;
};
