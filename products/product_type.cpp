/*
 * Turns lists of product class names into registered classes, or into the live products of those
 * classes. Each name goes through one lookup, which makes sure the classes are registered before
 * it searches them. The initializer-list overloads copy their lists into a vector and hand over to
 * the vector overloads, where the work is done.
 */
#include "products/product_type.h"

#include "HC_Core/qt_format.h"
#include "hc_logging.h"
#include "products/product_classes.h"

#include <algorithm>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("products.product_type");
    return logger;
}

const ProductClass *find_class(ProductClassName name)
{
    // Registering comes before the search on every lookup, so a call made early in the program
    // still finds the classes.
    register_product_classes();
    return ProductClass::find(QString::fromUtf8(name.data(), qsizetype(name.size())));
}

} // namespace

std::vector<HSProduct *> ProductType::get_instances_from_type(std::initializer_list<ProductClassList> lists)
{
    return get_instances_from_type(std::vector<ProductClassList>(lists));
}

std::vector<HSProduct *> ProductType::get_instances_from_type(const std::vector<ProductClassList> &lists)
{
    std::vector<HSProduct *> out;
    // The search in out keeps the order and drops repeats: ProductVelto5 stands in both
    // HS1_ACTUATOR and HS1_GRABBER, so asking for both gives its products once, at their first
    // place.
    for (ProductClassList list : lists)
        for (ProductClassName name : list)
            if (const ProductClass *cls = find_class(name))
                for (HSProduct *product : cls->instances())
                    if (std::find(out.begin(), out.end(), product) == out.end())
                        out.push_back(product);
    return out;
}

std::vector<const ProductClass *> ProductType::get_class_definitions(std::initializer_list<ProductClassList> lists)
{
    return get_class_definitions(std::vector<ProductClassList>(lists));
}

std::vector<const ProductClass *> ProductType::get_class_definitions(const std::vector<ProductClassList> &lists)
{
    std::vector<const ProductClass *> out;
    for (ProductClassList list : lists)
        for (ProductClassName name : list) {
            if (const ProductClass *cls = find_class(name))
                out.push_back(cls);
            else
                log()->warn("get_class_definitions(): no product class {} in this program", name);
        }
    return out;
}
