/*
 * Keeps two separate listener registries for products, one run by notify and the other by
 * announce_created. A token belongs to the registry that issued it, so it must go back to the
 * matching remove function.
 */
#include "products/product_removal.h"

namespace product_removal {
namespace {
hc::CallbackRegistry<HSProduct *> &listeners()
{
    // Built on first use, so listeners can register even during static initialisation.
    static hc::CallbackRegistry<HSProduct *> registry;
    return registry;
}
hc::CallbackRegistry<HSProduct *> &created_listeners()
{
    static hc::CallbackRegistry<HSProduct *> registry;
    return registry;
}
} // namespace

hc::CallbackToken add_listener(std::function<void(HSProduct *)> listener) { return listeners().add(std::move(listener)); }

void remove_listener(hc::CallbackToken token) { listeners().remove(token); }

void notify(HSProduct *product) { listeners().dispatch(product); }

hc::CallbackToken add_created_listener(std::function<void(HSProduct *)> listener)
{
    return created_listeners().add(std::move(listener));
}

void remove_created_listener(hc::CallbackToken token) { created_listeners().remove(token); }

void announce_created(HSProduct *product) { created_listeners().dispatch(product); }

} // namespace product_removal
