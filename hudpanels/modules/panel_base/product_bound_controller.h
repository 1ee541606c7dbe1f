#pragma once
// What a panel holds of the product it shows. The product is held by QPointer, and everything the
// panel registered on it (product callbacks and heartbeats, board callbacks and heartbeats,
// persistent requests, heartbeat bindings, value watchers) is a handle kept here, so that:
//  - switching to another product first lets go of everything on the old one;
//  - a product that removes itself lets go of everything at once (the removal notice), before its
//    own tables are emptied, and the panel is told;
//  - a panel that goes away leaves nothing behind on any product or board.
// A board or value owner that dies first takes its own registrations with it: releasing them then
// does nothing.
#include "HC_Core/async_tools.h"
#include "HC_Core/packet_connection.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class Device;
class HSProduct;
class ObservableBase;
class QObject;

class ProductBoundController {
public:
    // A registration's handle; 0 is no registration.
    using Handle = std::uint64_t;
    using ChangeFn = std::function<void()>;

    ProductBoundController();
    ~ProductBoundController();
    ProductBoundController(const ProductBoundController &) = delete;
    ProductBoundController &operator=(const ProductBoundController &) = delete;

    HSProduct *product() const;
    // Lets go of every registration, then holds `product` (nothing, or a removed product, holds none).
    void set_product(HSProduct *product);
    // Told after the held product removed itself and every registration was let go.
    std::function<void()> on_product_gone;

    // --- On the held product (0 without one) ---
    Handle permanent_callback(int device_id, int packet_id, PacketCallbackFn callback);
    Handle heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback, double frequency);
    // --- On one of its boards ---
    Handle device_callback(Device &device, int packet_id, PacketCallbackFn callback);
    Handle device_heartbeat(Device &device, int packet_id, PacketCallbackFn callback, double frequency);
    Handle persistent_request_bind(Device &device, const std::string &property, ChangeFn callback);
    Handle heartbeat_bind(Device &device, const std::string &property, ChangeFn callback, double frequency);
    // --- A value that `owner` holds (a board, the product, a capability's board) ---
    Handle bind(QObject *owner, ObservableBase &value, ChangeFn callback);

    void release(Handle handle);
    void release_all();
    std::size_t registration_count() const { return releases_.size(); }

private:
    Handle keep(std::function<void()> release);
    void on_removal(HSProduct *product);

    QPointer<HSProduct> product_;
    std::vector<std::pair<Handle, std::function<void()>>> releases_;
    Handle last_ = 0;
    hc::CallbackToken removal_token_ = 0;
};
