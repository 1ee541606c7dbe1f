#pragma once
// Who is told when a product joins or leaves the station. Parts above the product model that hold
// a product (the controllers' mappings, the panels) listen here instead of the product knowing
// them. Leaving: told once, when remove_self starts; listeners must not call the product.
// Joining: told once the product is fully built (on the next pass of the event loop after its
// constructor, so the concrete class and its settings are in place), unless it was removed first.
#include "HC_Core/async_tools.h"

#include <functional>

class HSProduct;

namespace product_removal {

hc::CallbackToken add_listener(std::function<void(HSProduct *)> listener);
void remove_listener(hc::CallbackToken token);
// Called by HSProduct::remove_self.
void notify(HSProduct *product);

hc::CallbackToken add_created_listener(std::function<void(HSProduct *)> listener);
void remove_created_listener(hc::CallbackToken token);
// Called for each product once it is fully built (see above).
void announce_created(HSProduct *product);

} // namespace product_removal
