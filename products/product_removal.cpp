#include "products/product_removal.h"

namespace product_removal {
namespace {
hc::CallbackRegistry<HSProduct *> &listeners()
{
    static hc::CallbackRegistry<HSProduct *> registry;
    return registry;
}
} // namespace

hc::CallbackToken add_listener(std::function<void(HSProduct *)> listener) { return listeners().add(std::move(listener)); }

void remove_listener(hc::CallbackToken token) { listeners().remove(token); }

void notify(HSProduct *product) { listeners().dispatch(product); }

} // namespace product_removal
