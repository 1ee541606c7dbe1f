/*
 * Holds one packet's row in the editor: a ParameterLine per field, with the typed text on one side
 * and the received value on the other. Received values come in through data_received, either from
 * the permanent callback that attach registers or from the answer to do_request. Typed texts go
 * out through do_send, or as JSON through get_tx_data and record, and come back from a file
 * through load_values. The callback is tied to a connection and device id, so changing either must
 * detach under the old pair before attaching under the new one.
 */
#include "configui/packetui.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/config_file.h"

#include <cmath>

namespace {

QString field_format(DataType type)
{
    switch (type) {
    case DataType::FLOAT:
        return QStringLiteral("float");
    case DataType::INT:
        return QStringLiteral("int");
    default:
        return {};
    }
}

} // namespace

PacketUI::PacketUI(PacketPrototype &prototype, QObject *parent)
    : QObject(parent), prototype_(prototype), name_(QString::fromStdString(prototype.name()))
{
    for (std::size_t i = 0; i < prototype.data_names.size(); ++i) {
        // Comments may be fewer than names; a field past their end gets an empty one.
        const QString comment =
            i < prototype.data_comments.size() ? QString::fromStdString(prototype.data_comments[i]) : QString();
        lines_.push_back(new ParameterLine(QString::fromStdString(prototype.data_names[i]),
                                           field_format(prototype.data_type), comment, this));
    }
    // Single shot: each start leads to one request, and a further send before it fires restarts
    // the wait.
    request_timer_.setSingleShot(true);
    connect(&request_timer_, &QTimer::timeout, this, [this] { do_request(); });
}

PacketUI::~PacketUI()
{
    // Removes the callback so that the connection keeps no entry for a row that is gone.
    detach();
}

QString PacketUI::id_text() const
{
    // toUpper also raises the prefix, which is then put back: id 10 goes from "0x0a" to "0X0A" to
    // "0x0A".
    return QStringLiteral("0x%1").arg(id(), 2, 16, QLatin1Char('0')).toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
}

QList<QObject *> PacketUI::line_objects() const
{
    QList<QObject *> out;
    for (ParameterLine *line : lines_)
        out.push_back(line);
    return out;
}

void PacketUI::set_device_id(int id)
{
    if (id == device_id_)
        return;
    // Must come before the id changes, since detach removes the callback under device_id_. The
    // received values are dropped because they belong to the other board.
    detach();
    device_id_ = id;
    clear_rx();
    attach();
    emit device_idChanged();
}

void PacketUI::set_connection(CommConnection *connection)
{
    if (connection == connection_)
        return;
    detach();
    connection_ = connection;
    attach();
}

void PacketUI::attach()
{
    if (!connection_)
        return;
    QPointer<PacketUI> self(this);
    callback_ = prototype_.set_permanent_callback(connection_, device_id_, [self](int, int, const PacketValue &data) {
        if (self)
            self->data_received(data.to_doubles());
    });
}

void PacketUI::detach()
{
    if (connection_ && callback_)
        prototype_.remove_permanent_callback(connection_, device_id_, callback_);
    // Zero means that no callback is registered, so a second detach does nothing.
    callback_ = 0;
}

void PacketUI::data_received(const std::vector<double> &values)
{
    // Stops at the shorter of the two: surplus values are ignored, and lines without a value keep
    // what they had.
    for (std::size_t i = 0; i < lines_.size() && i < values.size(); ++i)
        lines_[i]->set_rx_value(values[i]);
    emit rxChanged();
}

void PacketUI::clear_rx()
{
    for (ParameterLine *line : lines_)
        line->set_rx_value(std::nullopt);
    emit rxChanged();
}

void PacketUI::clear_tx()
{
    for (ParameterLine *line : lines_)
        line->set_tx_text(QString::fromLatin1(ParameterLine::NONE_TEXT));
}

void PacketUI::do_request(int retry_count)
{
    clear_rx();
    if (!connection_)
        return;
    QPointer<PacketUI> self(this);
    const int device = device_id_;
    prototype_.request(
        connection_, device,
        [self, device](int answered, int, const PacketValue &data) {
            // The answer may arrive after the row has been deleted or switched to another board;
            // it is then dropped, so one board's values don't appear under another's id.
            if (self && answered == device && self->device_id_ == device)
                self->data_received(data.to_doubles());
        },
        PacketPrototype::DEFAULT_REQUEST_TIMEOUT, {}, retry_count);
}

// Returns an empty string once the packet has been handed on, otherwise the reason for the
// operator. Received values are cleared even when the send is refused.
QString PacketUI::do_send(bool request_after)
{
    clear_rx();
    std::vector<double> values;
    if (prototype_.data_type != DataType::NONE) {
        // Every text that is not a finite number is marked first, so the operator sees them all.
        QStringList refused;
        for (ParameterLine *line : lines_) {
            // "None" is not bad in this pass; the next one replaces it with the default or stops
            // at the first field without one.
            const bool bad = !line->tx_is_none() && !line->tx_value();
            line->set_marked(bad);
            if (bad)
                refused << QStringLiteral("%1 \"%2\"").arg(line->name(), line->tx_text());
        }
        if (!refused.isEmpty())
            return QStringLiteral("%1 not sent: %2 is not a number.").arg(name_, refused.join(QStringLiteral(", ")));
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            ParameterLine *line = lines_[i];
            if (line->tx_is_none()) {
                const auto fallback = i < prototype_.default_values.size() ? prototype_.default_values[i] : std::nullopt;
                if (!fallback)
                    return QStringLiteral("%1 not sent: %2 needs a value.").arg(name_, line->name());
                values.push_back(*fallback);
            } else {
                values.push_back(*line->tx_value());
            }
        }
    }
    // Tested after the texts, so bad fields are marked even while disconnected.
    if (!connection_)
        return QStringLiteral("%1 not sent: no connection.").arg(name_);
    try {
        prototype_.send(connection_, device_id_, values);
    } catch (const PacketValueError &e) {
        return QStringLiteral("%1 not sent: %2").arg(name_, QString::fromUtf8(e.what()));
    }
    if (request_after)
        request_timer_.start(request_after_send_ms);
    return {};
}

// Copies the full received value, not the displayed text, which may be cut to fewer digits.
void PacketUI::do_copy()
{
    for (ParameterLine *line : lines_)
        line->set_tx_text(line->rx_value() ? configui::value_text(*line->rx_value(), line->is_float())
                                           : QString::fromLatin1(ParameterLine::NONE_TEXT));
}

PacketUI::Json PacketUI::get_tx_data() const
{
    auto number = [this](const ParameterLine *line) -> Json {
        const auto v = line->tx_value();
        if (!v)
            return nullptr;
        if (is_float())
            return *v;
        // JSON keeps integer fields whole: 8.0 is written as 8.
        return static_cast<std::int64_t>(std::llround(*v));
    };
    if (lines_.size() == 1)
        return number(lines_.front());
    Json out = Json::object();
    for (const ParameterLine *line : lines_)
        out[line->name().toStdString()] = number(line);
    return out;
}

bool PacketUI::has_tx_data() const
{
    // A row with several fields counts as having data even if they are all "None", because its
    // JSON is an object and not null.
    return lines_.size() != 1 || !get_tx_data().is_null();
}

bool PacketUI::is_not_matched() const
{
    for (const ParameterLine *line : lines_) {
        const auto typed = line->tx_value();
        // Compared as float32, the precision of the wire's floats, so 0.1 matches a received
        // 0.100000001. A field missing either side is no mismatch.
        if (line->rx_value() && typed && configui::float32_differ(*line->rx_value(), *typed))
            return true;
    }
    return false;
}

bool PacketUI::is_not_received() const
{
    for (const ParameterLine *line : lines_)
        if (!line->rx_value())
            return true;
    return false;
}

bool PacketUI::has_rx_data() const
{
    for (const ParameterLine *line : lines_)
        if (line->rx_value())
            return true;
    return false;
}

PacketUI::Json PacketUI::record() const
{
    std::vector<std::optional<double>> values;
    for (const ParameterLine *line : lines_)
        values.push_back(line->tx_value());
    return config_file::make_record(prototype_, values);
}

void PacketUI::load_values(const Json &values)
{
    const config_file::RecordValues resolved = config_file::record_values(prototype_, values);
    for (std::size_t i = 0; i < lines_.size() && i < resolved.fields.size(); ++i) {
        const config_file::FieldValue &field = resolved.fields[i];
        // A null clears its field when values are given by name or singly, but is passed over in
        // an array: [1, null, 3] leaves the second text untouched.
        if (field.has_number())
            lines_[i]->set_tx_text(configui::value_text(field.number, is_float()));
        else if (field.kind == config_file::FieldValue::Kind::Null && !values.is_array())
            lines_[i]->set_tx_text(QString::fromLatin1(ParameterLine::NONE_TEXT));
    }
}
