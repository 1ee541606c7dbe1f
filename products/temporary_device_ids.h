#pragma once
// Ids a tool gives a product only for a while (the diagnostics tool's self test): while they last,
// the product is saved with its own ids, so a save made meanwhile never stores the borrowed ones.
// GUI thread only.
#include <optional>
#include <vector>

class HSProduct;

namespace temporary_device_ids {

// The product runs on borrowed ids; `own` are the ids it is saved with.
void borrow(const HSProduct *product, std::vector<int> own);
// The borrowed ids are given back (the tool has put the own ids back).
void give_back(const HSProduct *product);
// The ids to save for the product while it runs on borrowed ones; nothing otherwise.
std::optional<std::vector<int>> own_ids(const HSProduct *product);

} // namespace temporary_device_ids
