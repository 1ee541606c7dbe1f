#pragma once
// Who is told when a product leaves the station. Parts above the product model that hold a
// product (the controllers' mappings) listen here instead of the product knowing them; they are
// told once, when remove_self starts, and must not call the product from the listener.
#include "HC_Core/async_tools.h"

#include <functional>

class HSProduct;

namespace product_removal {

hc::CallbackToken add_listener(std::function<void(HSProduct *)> listener);
void remove_listener(hc::CallbackToken token);
// Called by HSProduct::remove_self.
void notify(HSProduct *product);

} // namespace product_removal
