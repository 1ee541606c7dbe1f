/*
 * Keeps one map from a product's address to its own ids, with an entry just while ids are
 * borrowed; the product itself is never accessed.
 */
#include "products/temporary_device_ids.h"

#include <map>

namespace temporary_device_ids {

namespace {
std::map<const HSProduct *, std::vector<int>> &borrowed()
{
    static std::map<const HSProduct *, std::vector<int>> map;
    return map;
}
} // namespace

void borrow(const HSProduct *product, std::vector<int> own) { borrowed()[product] = std::move(own); }

void give_back(const HSProduct *product) { borrowed().erase(product); }

std::optional<std::vector<int>> own_ids(const HSProduct *product)
{
    // Looked up with find, because operator[] would add an empty entry and make the product look
    // as if it ran on borrowed ids.
    const auto it = borrowed().find(product);
    if (it == borrowed().end())
        return std::nullopt;
    return it->second;
}

} // namespace temporary_device_ids
