#pragma once
// The packet table: for every device packet the station knows by name, what its payload means
// (value type, field names in wire order, defaults, no-change marker, editor comments, groups),
// plus the values last received for it.
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/packet_connection.h"
#include "HC_Core/packet_rows.h"
#include "HC_Core/paramgroup.h"

#include <QCoro/QCoroTask>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Payload kind: one byte per field (0..255), one little-endian 32-bit float per field, or none.
enum class DataType { INT, FLOAT, NONE };

// One row of the table as defined; every Packets object builds its own PacketPrototype from it.
struct PacketRowSpec {
    std::string_view name;
    PacketID packet_id;
    DataType data_type;
    std::vector<std::string> data_names;
    std::vector<std::vector<std::string>> alt_data_names;
    std::vector<std::string> data_comments;
    std::vector<std::optional<double>> default_values;
    bool uses_no_change;
    ParamGroup parameter_groups;
};

// All rows, in id order.
const std::vector<PacketRowSpec> &packet_row_specs();
// The row of a packet id that has one (std::out_of_range otherwise).
const PacketRowSpec &packet_row_spec(PacketID id);

// Values a caller built wrongly for a packet (too many, a missing one without default, an
// integer field outside 0..255).
class PacketValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class PacketPrototype {
public:
    using RxCallbackFn = std::function<void(const nlohmann::ordered_json &rx_data)>;
    using RequestCallback = std::function<void(int device_id, int packet_id, const PacketValue &data)>;
    using TimeoutCallback = std::function<void()>;

    static constexpr double DEFAULT_REQUEST_TIMEOUT = 0.5;

    // Empty data_names means the single field "value"; empty alt_data_names, default_values mean
    // none for every field; empty data_comments means no comments.
    PacketPrototype(PacketID packet_id, DataType data_type, std::vector<std::string> data_names = {},
                    std::vector<std::vector<std::string>> alt_data_names = {},
                    std::vector<std::string> data_comments = {},
                    std::vector<std::optional<double>> default_values = {}, bool uses_no_change = false,
                    ParamGroup parameter_groups = ParamGroup::NONE);
    explicit PacketPrototype(const PacketRowSpec &row);

    PacketPrototype(const PacketPrototype &) = delete;
    PacketPrototype &operator=(const PacketPrototype &) = delete;

    const PacketID packet_id;
    const DataType data_type;
    const std::vector<std::string> data_names;
    const std::size_t data_length;
    const std::vector<std::vector<std::string>> alt_data_names;
    const std::vector<std::string> data_comments;
    const std::vector<std::optional<double>> default_values;
    const bool uses_no_change;
    const ParamGroup parameter_groups;

    // Field name -> last received value (null until received), in field order.
    nlohmann::ordered_json rx_data;

    // The table's name of this packet id, else the PacketID name.
    const std::string &name() const { return name_; }

    // The values as they go on the wire: the caller's values completed from the defaults (the
    // caller's list is left as it is), floats for float rows, bytes for int rows, the integer 0
    // for rows without data. Throws PacketValueError for values the row cannot take.
    PacketValue encode_values(const std::vector<double> &values) const;

    // Queues the packet on the connection's send queue for the connection manager's loop (only
    // while the connection is connected; nothing without a connection). Throws PacketValueError
    // for values the row cannot take.
    void send(PacketConnection *connection, int device_id, const std::vector<double> &values) const;

    // Stores received values by field order (extra values are ignored, missing ones keep their
    // old value) and tells every callback.
    void receive(const PacketValue &values);

    // Called with the whole rx_data after every receive. Returns the token that removes it; an
    // empty function is not registered (token 0).
    hc::CallbackToken add_callback(RxCallbackFn callback);
    void remove_callback(hc::CallbackToken token);
    std::size_t callback_count() const { return callbacks_.size(); }

    // Starts async_request as a task, only while sending is enabled and only for rows with data.
    // Returns whether it was started. Without a callback the answer goes to receive().
    bool request(PacketConnection *connection, int device_id, RequestCallback callback = {},
                 double timeout = DEFAULT_REQUEST_TIMEOUT, TimeoutCallback timeout_callback = {},
                 int retry_count = 0);

    // Up to retry_count + 1 requests (with override); the first answer goes to the callback and
    // ends the tries; when every try times out the timeout callback runs. Nothing when the
    // connection is missing or not connected.
    QCoro::Task<> async_request(PacketConnection *connection, int device_id, RequestCallback callback = {},
                                double timeout = DEFAULT_REQUEST_TIMEOUT, TimeoutCallback timeout_callback = {},
                                int retry_count = 0);

    // The default request callback: an answer for this packet id goes to receive().
    void request_callback(int device_id, int packet_id, const PacketValue &data);

    // Registers the callback for (device id, this packet) on the connection; 0 without connection.
    hc::CallbackToken set_permanent_callback(PacketConnection *connection, int device_id,
                                             PacketCallbackFn callback) const;
    void remove_permanent_callback(PacketConnection *connection, int device_id, hc::CallbackToken token) const;

    // Whether a read-back agrees with what was sent (both maps field -> value). With no-change
    // fields, fields sent as NO_CHANGE are not compared.
    bool test_data_matches_rx(const nlohmann::ordered_json &sent, const nlohmann::ordered_json &received) const;
    bool test_data_matches_rx(const nlohmann::ordered_json &sent) const { return test_data_matches_rx(sent, rx_data); }

    void reset_rx_data();
    bool is_in_group(ParamGroup group) const { return ::is_in_group(parameter_groups, group); }

private:
    std::string name_;
    hc::CallbackRegistry<const nlohmann::ordered_json &> callbacks_;
    // Lets a pending request tell whether this row still exists when the answer comes.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A complete, independent set of rows: each object has its own received values and callbacks.
// Rows are members named exactly like their PacketID member.
class Packets {
public:
    Packets();
    virtual ~Packets() = default;
    Packets(const Packets &) = delete;
    Packets &operator=(const Packets &) = delete;

#define HC_DECLARE_PACKET_ROW(row_name) PacketPrototype row_name{packet_row_spec(PacketID::row_name)};
    HC_PACKET_ROWS(HC_DECLARE_PACKET_ROW)
#undef HC_DECLARE_PACKET_ROW

    // (name, row) sorted by name.
    std::vector<std::pair<std::string, PacketPrototype *>> packetprototypes_attributelist;
    // The rows in name order.
    std::vector<PacketPrototype *> total_packets_list;
    std::map<std::string, PacketPrototype *, std::less<>> name_packet_prototype_dict;
    // The rows most often looked up by id, searched first.
    std::vector<PacketPrototype *> common_packets_list;

    // The row for a packet id, or nullptr.
    PacketPrototype *get_by_id(int packet_id);
    const PacketPrototype *get_by_id(int packet_id) const;
    const std::vector<PacketPrototype *> &get_all() const { return total_packets_list; }
    PacketPrototype *get_by_name(std::string_view name) const;
    // The name of the first row in name order with the same packet id, or nothing.
    std::optional<std::string> get_name_from_packetprototype(const PacketPrototype &row) const;

    // The ids of all float rows, ascending.
    static const std::vector<int> &get_float_packet_ids();
};

bool is_float_packet_id(int packet_id);
