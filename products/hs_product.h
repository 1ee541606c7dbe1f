#pragma once
// The base of every product: one physical system (an arm, the tilt camera, the light, a master
// arm) on one connection. It holds the connection, the product's names and device ids, and its
// packet and heartbeat callbacks, which follow the product from connection to connection (and,
// for arms, from device id to device id). A tap under (any device, any packet) hands every packet
// of the product's connection to the data loggers.
//
// Products list themselves in the instance list of their class and of every ancestor class
// (ProductClass) from construction until remove_self; remove_self also takes every registration
// of the product off its connection, so a removed product is never called, never logs and never
// sends again.
#include "HC_Core/commconnection.h"
#include "HC_Core/linked_product.h"
#include "products/observable.h"
#include "products/product_class.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class HSProduct : public QObject, public LinkedProduct {
    Q_OBJECT
public:
    using Callback = PacketCallbackFn;
    using CallbackId = hc::CallbackToken;
    using Ids = ProductClass::Ids;
    using Key = std::pair<int, int>;

    // Callback keys: any device, any packet.
    static constexpr int ANY_DEVICE = 255;
    static constexpr int ANY_PACKET = 4095;
    static constexpr double DEFAULT_HEARTBEAT_FREQUENCY = 10.0;

    static const ProductClass &static_class();
    // Every live product of any class, in creation order.
    static const std::vector<HSProduct *> &instances() { return static_class().instances(); }

    // `product_class` is the class of the object being built (concrete classes pass their own
    // descriptor down). Starts on the fallback connection without registering anything there.
    explicit HSProduct(const ProductClass &product_class, Ids device_ids = std::nullopt);
    ~HSProduct() override;

    const ProductClass &product_class() const { return *class_; }
    const int uid;
    Observable<QString> name;

    QString product_code() const { return class_->product_code(); }
    QString display_name() const { return class_->display_name(); }
    QString display_string() const { return product_code() + QStringLiteral(" - ") + display_name(); }
    QString line_name() const { return class_->line_name(); }
    QString bootloader_parity() const { return class_->bootloader_parity(); }

    bool inverted = false;
    double last_connected = 0;
    std::vector<int> device_ids;
    std::vector<std::vector<int>> default_heartbeat_packets;

    // --- The link's view (LinkedProduct) ---
    Kind kind() const override { return class_->link_kind(); }
    // The operator's name of the product ("" while it has none); data logs carry it.
    QString product_name() const override { return name.get().value_or(QString()); }
    CommConnection *connection() const override { return connection_.data(); }
    // Moves every permanent and heartbeat callback from the old connection to the new one.
    // The same connection again only logs "Connection is the same".
    void set_connection(CommConnection *connection) override;
    void set_controls_off() override {}
    void clear_current_limits() override {}
    std::optional<int> device_id_at(int index) const override;
    Clock::time_point time_last_heartbeat(int index) const override;
    void set_time_last_heartbeat(int index, Clock::time_point time) override;
    int device_count() const override { return int(device_ids.size()); }

    // --- Callbacks that follow the connection ---
    CallbackId set_permanent_callback(int device_id, int packet_id, Callback callback);
    void remove_permanent_callback(int device_id, int packet_id, CallbackId id);
    // Polled at `frequency` Hz. A master arm is never polled: it keeps these as permanent callbacks.
    virtual CallbackId add_heartbeat_callback(int device_id, int packet_id, Callback callback,
                                              double frequency = DEFAULT_HEARTBEAT_FREQUENCY);
    virtual void remove_heartbeat_callback(int device_id, int packet_id, CallbackId id);
    // Polls the packet at 10 Hz for others to read (monitors, the 3D model); once per key.
    void add_packet_to_heartbeat(int device_id, int packet_id);
    void remove_packet_from_heartbeat(int device_id, int packet_id);

    // The keys registered, one entry per callback (what the product has put on its connection).
    std::multiset<Key> permanent_callback_keys() const;
    std::multiset<Key> heartbeat_callback_keys() const;
    // The frequency of a heartbeat callback, if it is one of this product's.
    std::optional<double> heartbeat_frequency(CallbackId id) const;

    // --- Control entry points (nothing here; control products implement them) ---
    virtual void set_control_value(int device_id, int packet_id, std::vector<double> value,
                                   std::optional<int> input_uid = std::nullopt);
    void set_control_value(int device_id, int packet_id, double value, std::optional<int> input_uid = std::nullopt)
    {
        set_control_value(device_id, packet_id, std::vector<double>{value}, input_uid);
    }
    // None entries keep (or zero) the matching value of the latched demand.
    virtual void set_kinematics_control_value(int device_id, int packet_id,
                                              std::optional<std::vector<std::optional<double>>> values);
    virtual void goto_pos_preset(int index);
    virtual void set_device_ids(const std::vector<int> &ids);

    void set_velocity(int device_id, double value);
    void set_current(int device_id, double value);
    void set_position(int device_id, double value);
    void set_openloop(int device_id, double value);
    void set_indexed_position(int device_id, double value);
    void set_position_velocity(int device_id, std::vector<double> value);
    void set_km_end_pos(int device_id, std::vector<std::optional<double>> values);
    void set_km_end_vel(int device_id, std::vector<std::optional<double>> values);
    void set_km_end_vel_work(int device_id, std::vector<std::optional<double>> values);
    void set_km_end_pos_local(int device_id, std::vector<std::optional<double>> values);
    void set_km_end_vel_local(int device_id, std::vector<std::optional<double>> values);
    void set_km_end_vel_camera(int device_id, std::vector<std::optional<double>> values);

    // Every live product's controls off (emergency stop, connection manager, tools taking a device).
    static void set_all_controls_off();
    // The first live product of that name, or null.
    static HSProduct *get_product_with_name(const QString &name);

    virtual std::vector<int> get_active_device_ids() const { return device_ids; }
    // The last active id, or nothing when there is none.
    virtual std::optional<int> get_base_device_id() const;
    // The device types known so far (arms first ask their devices).
    virtual std::vector<std::optional<int>> check_device_types();

    // Legacy polling lists: every device's list replaced by `packets`, or the defaults restored.
    virtual void set_new_heartbeat_array(const std::vector<int> &packets);
    void reset_heartbeat_array();

    // Leaves every instance list and takes every callback, heartbeat and tap of the product off
    // its connection. Subclasses extend it. Safe to call more than once.
    virtual void remove_self();
    bool removed() const { return removed_; }

protected:
    struct Registration {
        int device_id = 0;
        int packet_id = 0;
        Callback fn;
        double frequency = 0.0; // heartbeats only
        hc::CallbackToken connection_token = 0;
    };

    // Moves every permanent and heartbeat callback registered under an id of `old_to_new` to the
    // new id: all of them leave their old keys first, then register under the new ones, so
    // overlapping lists lose nothing. Keys under other ids (such as ANY_DEVICE) stay.
    void move_callbacks(const std::map<int, int> &old_to_new);

    // Takes every registration off the connection (tables kept).
    void detach_all();

private:
    void attach(Registration &r, bool heartbeat);
    void detach(Registration &r, bool heartbeat);
    void data_logger_tap(int device_id, int packet_id, const PacketValue &data);

    const ProductClass *class_;
    QPointer<CommConnection> connection_;
    std::map<CallbackId, Registration> permanent_;
    std::map<CallbackId, Registration> heartbeats_;
    std::map<Key, CallbackId> polled_packets_;
    CallbackId last_id_ = 0;
    std::map<int, Clock::time_point> polled_at_;
    bool removed_ = false;
};
