/*
 * Pairs each registration made for a panel with a closure that undoes it, and runs those closures
 * when the product changes, is removed, or the controller ends. Each registering method calls the
 * product, board or value first and then passes the returned token to keep(), which files the
 * closure under a new handle. The closures carry guarded pointers of their own, so they do not
 * depend on which product is currently held.
 */
#include "hudpanels/modules/panel_base/product_bound_controller.h"

#include "products/device.h"
#include "products/hs_product.h"
#include "products/observable.h"
#include "products/product_removal.h"

#include <algorithm>

ProductBoundController::ProductBoundController()
{
    // The listener captures `this`, so it must be taken off in the destructor, and copying the
    // controller would break it.
    removal_token_ = product_removal::add_listener([this](HSProduct *removed) { on_removal(removed); });
}

ProductBoundController::~ProductBoundController()
{
    // The listener goes first, so a removal notice raised while the releases run cannot call into
    // a controller that is being destroyed.
    product_removal::remove_listener(removal_token_);
    release_all();
}

HSProduct *ProductBoundController::product() const { return product_.data(); }

void ProductBoundController::set_product(HSProduct *product)
{
    // Releasing comes before the new product is stored; otherwise registrations of both products
    // would share one list, and this call would drop the new ones too.
    release_all();
    product_ = (product && !product->removed()) ? product : nullptr;
}

void ProductBoundController::on_removal(HSProduct *removed)
{
    // The listener can be told of a product other than the held one; without this comparison such
    // a removal would empty this panel.
    if (!removed || removed != product_.data())
        return;
    release_all();
    product_.clear();
    // Told last, when product() is already null, so the handler sees the state without a product
    // and may set another one.
    if (on_product_gone)
        on_product_gone();
}

ProductBoundController::Handle ProductBoundController::keep(std::function<void()> release)
{
    // Counting starts at 1, which leaves 0 free to mean no registration. A number is not given out
    // again after release, so an old handle cannot hit a newer entry.
    releases_.emplace_back(++last_, std::move(release));
    return last_;
}

ProductBoundController::Handle ProductBoundController::permanent_callback(int device_id, int packet_id,
                                                                          PacketCallbackFn callback)
{
    if (!product_)
        return 0;
    const auto id = product_->set_permanent_callback(device_id, packet_id, std::move(callback));
    // The closure keeps its own guarded copy of the product pointer; it turns null if the product
    // is destroyed, and the release then does nothing.
    return keep([p = product_, device_id, packet_id, id] {
        if (p)
            p->remove_permanent_callback(device_id, packet_id, id);
    });
}

ProductBoundController::Handle ProductBoundController::heartbeat_callback(int device_id, int packet_id,
                                                                          PacketCallbackFn callback, double frequency)
{
    if (!product_)
        return 0;
    const auto id = product_->add_heartbeat_callback(device_id, packet_id, std::move(callback), frequency);
    return keep([p = product_, device_id, packet_id, id] {
        if (p)
            p->remove_heartbeat_callback(device_id, packet_id, id);
    });
}

ProductBoundController::Handle ProductBoundController::device_callback(Device &device, int packet_id,
                                                                       PacketCallbackFn callback)
{
    // Unlike the product variants, this does not ask whether a product is held. The registration
    // is kept without one and goes with the next set_product() or release.
    const auto token = device.add_packet_callback(packet_id, std::move(callback));
    return keep([d = QPointer<Device>(&device), packet_id, token] {
        if (d)
            d->remove_packet_callback(packet_id, token);
    });
}

ProductBoundController::Handle ProductBoundController::device_heartbeat(Device &device, int packet_id,
                                                                        PacketCallbackFn callback, double frequency)
{
    const auto token = device.add_heartbeat_callback(packet_id, std::move(callback), frequency);
    return keep([d = QPointer<Device>(&device), packet_id, token] {
        if (d)
            d->remove_heartbeat_callback(packet_id, token);
    });
}

ProductBoundController::Handle ProductBoundController::persistent_request_bind(Device &device,
                                                                               const std::string &property,
                                                                               ChangeFn callback)
{
    const auto token = device.persistent_request_bind(property, std::move(callback));
    // Without a token there is nothing to undo, so no entry is filed and the caller gets 0.
    if (!token)
        return 0;
    return keep([d = QPointer<Device>(&device), property, token] {
        if (d)
            d->persistent_request_unbind(property, token);
    });
}

ProductBoundController::Handle ProductBoundController::heartbeat_bind(Device &device, const std::string &property,
                                                                      ChangeFn callback, double frequency)
{
    const auto token = device.heartbeat_bind(property, std::move(callback), frequency);
    if (!token)
        return 0;
    return keep([d = QPointer<Device>(&device), property, token] {
        if (d)
            d->heartbeat_unbind(property, token);
    });
}

ProductBoundController::Handle ProductBoundController::bind(QObject *owner, ObservableBase &value, ChangeFn callback)
{
    if (!owner)
        return 0;
    const auto token = value.bind(std::move(callback));
    // The value lives inside its owner: once the owner is gone there is nothing to unbind.
    return keep([o = QPointer<QObject>(owner), v = &value, token] {
        if (o)
            v->unbind(token);
    });
}

void ProductBoundController::release(Handle handle)
{
    const auto it = std::find_if(releases_.begin(), releases_.end(), [handle](const auto &e) { return e.first == handle; });
    // An unknown handle, 0, or one already released is ignored, so releasing twice does no harm.
    if (it == releases_.end())
        return;
    // Moved out and erased before it runs, because the release may change the list and make the
    // iterator invalid.
    auto fn = std::move(it->second);
    releases_.erase(it);
    fn();
}

void ProductBoundController::release_all()
{
    // A release may run code that registers again; take the list first.
    auto all = std::move(releases_);
    // A moved-from vector is valid but its content is unspecified, so it is emptied explicitly.
    // Whatever a release registers during the loop lands in this fresh list and outlives the call.
    releases_.clear();
    for (auto &[handle, fn] : all)
        fn();
}
