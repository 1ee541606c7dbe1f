/*
 * Turns the table of packet rows into live objects that encode outgoing values, hold the values
 * last received and ask the device for new ones. A Packets object builds one PacketPrototype per
 * row through packet_row_spec and then indexes them by name and by id. Outgoing values pass
 * through encode_values into the connection's send queue, while answers and packets handed to
 * receive land in rx_data and go on to the registered callbacks. Requests are coroutines that can
 * outlive both the row and the connection, so they check for each before using it again.
 */
#include "HC_Core/packetid.h"

#include "HC_Core/HS1_hardware.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

const PacketRowSpec &packet_row_spec(PacketID id)
{
    // Built once, on the first call. The map holds pointers into the vector that
    // packet_row_specs() returns by reference, so that vector must not change afterwards.
    static const std::map<PacketID, const PacketRowSpec *> by_id = [] {
        std::map<PacketID, const PacketRowSpec *> m;
        for (const auto &row : packet_row_specs())
            m.emplace(row.packet_id, &row);
        return m;
    }();
    auto it = by_id.find(id);
    if (it == by_id.end())
        throw std::out_of_range("no packet table row for packet id " + std::to_string(to_int(id)));
    return *it->second;
}

namespace {

// Gives every row at least one field, so data_length is never 0, not even for rows of type NONE.
std::vector<std::string> names_or_value(std::vector<std::string> names)
{
    if (names.empty())
        names.emplace_back("value");
    return names;
}

// Per-field lists given for some fields only are a definition error: say so at construction.
template <typename T>
std::vector<T> per_field(std::vector<T> given, std::size_t length, const char *what, bool empty_allowed)
{
    if (given.empty()) {
        // Only here can the list stay shorter than the fields, so check for empty before indexing
        // it by field.
        if (empty_allowed)
            return given;
        // Fills with empty entries (no alternative names, no default), so the list can be indexed
        // by any field without a check.
        given.resize(length);
        return given;
    }
    if (given.size() != length)
        throw std::invalid_argument(std::string("packet row: ") + what + " has " + std::to_string(given.size()) +
                                    " entries for " + std::to_string(length) + " fields");
    return given;
}

std::string row_name(PacketID id)
{
    // Rows carry the id of their own name; a stand-alone row falls back to the PacketID name.
    for (const auto &row : packet_row_specs())
        if (row.packet_id == id)
            return std::string(row.name);
    return get_name_of_packet_id(to_int(id));
}

} // namespace

// Members are initialised in the order the class declares them: data_names must come before
// data_length, and data_length before the per_field calls that use it. `this->` matters, because
// the parameter of the same name has already been moved from.
PacketPrototype::PacketPrototype(PacketID packet_id, DataType data_type, std::vector<std::string> data_names,
                                 std::vector<std::vector<std::string>> alt_data_names,
                                 std::vector<std::string> data_comments,
                                 std::vector<std::optional<double>> default_values, bool uses_no_change,
                                 ParamGroup parameter_groups)
    : packet_id(packet_id), data_type(data_type), data_names(names_or_value(std::move(data_names))),
      data_length(this->data_names.size()),
      alt_data_names(per_field(std::move(alt_data_names), data_length, "alt_data_names", false)),
      data_comments(per_field(std::move(data_comments), data_length, "data_comments", true)),
      default_values(per_field(std::move(default_values), data_length, "default_values", false)),
      uses_no_change(uses_no_change), parameter_groups(parameter_groups), name_(row_name(packet_id))
{
    reset_rx_data();
}

PacketPrototype::PacketPrototype(const PacketRowSpec &row)
    : PacketPrototype(row.packet_id, row.data_type, row.data_names, row.alt_data_names, row.data_comments,
                      row.default_values, row.uses_no_change, row.parameter_groups)
{
}

PacketValue PacketPrototype::encode_values(const std::vector<double> &values) const
{
    // Returns before the count check, so values passed for a row without data are ignored.
    if (data_type == DataType::NONE)
        return PacketValue::integer(0); // travels as a 4-byte zero

    if (values.size() > data_length)
        throw PacketValueError("Expected " + std::to_string(data_length) + " data items got " +
                               std::to_string(values.size()));
    // Completed on a copy: the caller's list stays as the caller built it.
    std::vector<double> full(values);
    // Defaults can only complete the end of the list, as values are matched by position. With
    // three fields and defaults (none, 0, 5), the input {7} becomes {7, 0, 5}, while an empty
    // input throws because the first field has no default.
    for (std::size_t i = values.size(); i < data_length; ++i) {
        if (!default_values[i])
            throw PacketValueError("Cannot send NoneType packet");
        full.push_back(*default_values[i]);
    }

    if (data_type == DataType::FLOAT)
        return PacketValue::floats_of(full);

    PacketValue::Bytes bytes;
    bytes.reserve(full.size());
    for (double v : full) {
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // rejected too. 255 passes; 256, -1 and 3.5 throw. The cast below relies on this check.
        if (!(v >= 0 && v <= 255) || v != std::floor(v))
            throw PacketValueError(name_ + ": byte must be a whole number in range(0, 256), got " +
                                   PacketValue::real(float(v)).to_string());
        bytes.push_back(static_cast<uint8_t>(v));
    }
    return PacketValue::bytes(std::move(bytes));
}

void PacketPrototype::send(PacketConnection *connection, int device_id, const std::vector<double> &values) const
{
    if (!connection)
        return;
    // Encoding comes before the link check, so wrong values throw even while the connection is
    // down.
    PacketValue data = encode_values(values);
    if (!connection->connected())
        return;
    commconnection_methods::send_packet(connection->send_queue(), device_id, to_int(packet_id), std::move(data));
}

void PacketPrototype::receive(const PacketValue &values)
{
    const std::vector<double> v = values.to_doubles();
    const std::size_t n = std::min(v.size(), data_length);
    for (std::size_t i = 0; i < n; ++i) {
        // Integer rows store whole numbers, dropping any fraction. NaN and infinity have no
        // integer form and are stored as null, the same as a field not yet received.
        if (data_type == DataType::FLOAT)
            rx_data[data_names[i]] = v[i];
        else if (std::isfinite(v[i]))
            rx_data[data_names[i]] = static_cast<long long>(v[i]);
        else
            rx_data[data_names[i]] = nullptr;
    }

    // A copy: a callback may change rx_data or the callbacks, or reset this row.
    const nlohmann::ordered_json snapshot = rx_data;
    callbacks_.dispatch(snapshot);
}

hc::CallbackToken PacketPrototype::add_callback(RxCallbackFn callback)
{
    if (!callback)
        return 0;
    return callbacks_.add(std::move(callback));
}

void PacketPrototype::remove_callback(hc::CallbackToken token)
{
    callbacks_.remove(token);
}

// True means the task was started, not that a packet went out: async_request still ends silently,
// without calling either callback, when the link is down.
bool PacketPrototype::request(PacketConnection *connection, int device_id, RequestCallback callback, double timeout,
                              TimeoutCallback timeout_callback, int retry_count)
{
    if (!connection || !connection->sending_enabled() || data_type == DataType::NONE)
        return false;
    // The task runs on by itself; it checks that this row and the connection still exist
    // whenever it resumes.
    async_request(connection, device_id, std::move(callback), timeout, std::move(timeout_callback), retry_count);
    return true;
}

QCoro::Task<> PacketPrototype::async_request(PacketConnection *connection, int device_id, RequestCallback callback,
                                             double timeout, TimeoutCallback timeout_callback, int retry_count)
{
    if (!connection || !connection->connected())
        co_return;
    // Becomes null when the connection is destroyed, which can happen while the coroutine is
    // suspended.
    const QPointer<PacketConnection> conn(connection);
    // Expires together with the row, which holds the shared pointer behind it.
    const std::weak_ptr<int> alive = alive_;
    // Copied before the first suspension, because members of the row may be gone after it.
    const int id = to_int(packet_id);
    PacketPrototype *self = this;

    // A retry_count of 2 gives three tries, so with a time-out of 0.5 s the timeout callback comes
    // after about 1.5 s.
    for (int attempt = 0; attempt <= retry_count; ++attempt) {
        if (!conn)
            co_return;
        const RequestReply reply = co_await conn->request(device_id, id, timeout, true);
        // A request that was not sent ends the tries at once, and the timeout callback does not
        // run.
        if (reply.status == RequestStatus::NotSent)
            co_return;
        if (reply.status == RequestStatus::Timeout)
            continue;
        // A caller's callback runs even if the row no longer exists, so it must not rely on the
        // row. Only the default path needs the row and therefore checks `alive` first.
        if (callback)
            callback(device_id, id, reply.data);
        else if (alive.lock())
            self->request_callback(device_id, id, reply.data);
        co_return;
    }
    if (timeout_callback)
        timeout_callback();
}

void PacketPrototype::request_callback(int, int packet_id, const PacketValue &data)
{
    if (packet_id == to_int(this->packet_id))
        receive(data);
}

hc::CallbackToken PacketPrototype::set_permanent_callback(PacketConnection *connection, int device_id,
                                                          PacketCallbackFn callback) const
{
    if (!connection)
        return 0;
    return connection->add_packet_callback(device_id, to_int(packet_id), std::move(callback));
}

void PacketPrototype::remove_permanent_callback(PacketConnection *connection, int device_id,
                                                hc::CallbackToken token) const
{
    if (connection)
        connection->remove_packet_callback(device_id, to_int(packet_id), token);
}

bool PacketPrototype::test_data_matches_rx(const nlohmann::ordered_json &sent,
                                           const nlohmann::ordered_json &received) const
{
    // Equal sizes, together with the lookup of the sent fields below, rule out extra fields in the
    // answer.
    if (!sent.is_object() || !received.is_object() || sent.size() != received.size())
        return false;
    for (const auto &[field, value] : sent.items()) {
        // A NO_CHANGE field asks the device to keep its value, so whatever it reports there is
        // accepted.
        if (uses_no_change && value.is_number() && value == to_int(NCValue::NO_CHANGE))
            continue;
        auto it = received.find(field);
        if (it == received.end() || *it != value)
            return false;
    }
    return true;
}

void PacketPrototype::reset_rx_data()
{
    // Starts from a new object so the fields are inserted in data_names order, which ordered_json
    // keeps. Callbacks are not told about the reset.
    rx_data = nlohmann::ordered_json::object();
    for (const auto &field : data_names)
        rx_data[field] = nullptr;
}

Packets::Packets()
{
// Stores the address of each row member. These stay valid for the life of the object because
// Packets cannot be copied.
#define HC_LIST_PACKET_ROW(row_name) packetprototypes_attributelist.emplace_back(#row_name, &row_name);
    HC_PACKET_ROWS(HC_LIST_PACKET_ROW)
#undef HC_LIST_PACKET_ROW
    std::sort(packetprototypes_attributelist.begin(), packetprototypes_attributelist.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // Runs after the sort, so total_packets_list takes over the name order.
    for (const auto &[name, row] : packetprototypes_attributelist) {
        total_packets_list.push_back(row);
        name_packet_prototype_dict.emplace(name, row);
    }
    common_packets_list = {&CURRENT, &INDEXED_POSITION, &POSITION, &RELATIVE_POSITION, &VELOCITY};
}

// Linear search. If several rows share an id, one in the common list wins, otherwise the first by
// name.
PacketPrototype *Packets::get_by_id(int packet_id)
{
    for (auto *row : common_packets_list)
        if (to_int(row->packet_id) == packet_id)
            return row;
    for (auto *row : total_packets_list)
        if (to_int(row->packet_id) == packet_id)
            return row;
    return nullptr;
}

const PacketPrototype *Packets::get_by_id(int packet_id) const
{
    // The cast is sound because the non-const overload only reads the lists.
    return const_cast<Packets *>(this)->get_by_id(packet_id);
}

PacketPrototype *Packets::get_by_name(std::string_view name) const
{
    auto it = name_packet_prototype_dict.find(name);
    return it == name_packet_prototype_dict.end() ? nullptr : it->second;
}

std::optional<std::string> Packets::get_name_from_packetprototype(const PacketPrototype &row) const
{
    // Compares ids rather than addresses, so a row from another Packets object or a stand-alone
    // row is also found.
    for (const auto &[name, r] : packetprototypes_attributelist)
        if (r->packet_id == row.packet_id)
            return name;
    return std::nullopt;
}

const std::vector<int> &Packets::get_float_packet_ids()
{
    static const std::vector<int> ids = [] {
        std::vector<int> out;
        for (const auto &row : packet_row_specs())
            if (row.data_type == DataType::FLOAT)
                out.push_back(to_int(row.packet_id));
        // is_float_packet_id searches this list by bisection, which needs ascending order.
        std::sort(out.begin(), out.end());
        return out;
    }();
    return ids;
}

bool is_float_packet_id(int packet_id)
{
    const auto &ids = Packets::get_float_packet_ids();
    return std::binary_search(ids.begin(), ids.end(), packet_id);
}
