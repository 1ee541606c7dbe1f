#pragma once
// What the device link and the data loggers need of a product (the product classes live above
// the core): its name, which connection it uses, what kind of product it is, switching its
// controls off, forgetting cached current limits, and the legacy polling list. Every live product registers here on construction
// and leaves on destruction, in creation order.
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

class CommConnection;

class LinkedProduct {
public:
    using Clock = std::chrono::steady_clock;

    // The product classes the link treats apart.
    enum class Kind {
        Other,
        Arm,       // an arm of the first or second line (HS1_ACTUATOR, HS2_ACTUATOR)
        MasterArm, // a serial master arm (CONTROL_PASSTHROUGH)
    };

    LinkedProduct();
    virtual ~LinkedProduct();
    LinkedProduct(const LinkedProduct &) = delete;
    LinkedProduct &operator=(const LinkedProduct &) = delete;

    // Every live product, in creation order.
    static const std::vector<LinkedProduct *> &instances();

    virtual Kind kind() const = 0;
    // The name the operator gave the product (saved settings find products by it).
    virtual QString product_name() const = 0;
    virtual CommConnection *connection() const = 0;
    // Moves the product and its callbacks to another connection.
    virtual void set_connection(CommConnection *connection) = 0;
    // Stops every latched demand (a connection that went down).
    virtual void set_controls_off() = 0;
    // Forgets the received CURRENT_LIMIT and CURRENT_LIMIT_FACTORY of every device that has them.
    virtual void clear_current_limits() = 0;

    // Legacy polling: one list of packet ids per device index (empty for most products).
    std::vector<std::vector<int>> heartbeat_packets;
    int device_id_send_index = 0;
    // The device id at a device index, or nothing when the product has no device there.
    virtual std::optional<int> device_id_at(int index) const = 0;
    // When the device at the index was last polled (the epoch when never).
    virtual Clock::time_point time_last_heartbeat(int index) const = 0;
    virtual void set_time_last_heartbeat(int index, Clock::time_point time) = 0;
    virtual int device_count() const = 0;

protected:
    // A product that was removed leaves the list before it is destroyed, so the link stops
    // reaching it at once. Leaving twice does nothing.
    void leave_link_registry();
};
