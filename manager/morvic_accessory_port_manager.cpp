/*
 * Carries raw bytes both ways between a chosen connection and the accessory-port device on the
 * arm's bus. Bytes read on the forward port arrive through a byte callback and leave as
 * SERIAL_PASSTHROUGH packets; packets coming back arrive through a callback held on the arm for
 * this object's whole life. attach() and detach() keep the port, its callback token and the link
 * to its destruction in step, so a change of port has to go through them.
 */
#include "manager/morvic_accessory_port_manager.h"

#include "HC_Core/enums/packets.h"
#include "devicemanager/devicemanager.h"
#include "hc_logging.h"
#include "products/product_morvic.h"

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static auto logger = hc_logging::getLogger("manager.morvic_accessory_port_manager");
    return logger;
}

constexpr int SERIAL_PASSTHROUGH = int(PacketID::SERIAL_PASSTHROUGH);

// The fallback connection stands for "no connection": it is never a forward port.
bool is_fallback(const CommConnection *c)
{
    // The fallback is recognised by its place at the front of the list; with an empty list nothing
    // counts as the fallback.
    const auto &all = CommConnection::connections();
    return !all.empty() && all.front() == c;
}

} // namespace

MorvicAccessoryPortManager::MorvicAccessoryPortManager(ProductMorvicArm &arm) : arm_(arm)
{
    // The callback captures this object, so the destructor has to take it off again, and the arm
    // must outlive the manager.
    passthrough_id_ = arm_.set_permanent_callback(
        HSProduct::ANY_DEVICE, SERIAL_PASSTHROUGH,
        [this](int device_id, int packet_id, const PacketValue &data) { serial_passthrough_received(device_id, packet_id, data); });
}

MorvicAccessoryPortManager::~MorvicAccessoryPortManager()
{
    detach();
    arm_.remove_permanent_callback(HSProduct::ANY_DEVICE, SERIAL_PASSTHROUGH, passthrough_id_);
}

void MorvicAccessoryPortManager::detach()
{
    // Cut first, so the old port's destruction can no longer clear a port chosen later.
    // Disconnecting an empty link does nothing.
    QObject::disconnect(destroyed_);
    if (forward_port_ && byte_token_)
        forward_port_->remove_byte_callback(byte_token_);
    byte_token_ = 0;
    forward_port_ = nullptr;
}

void MorvicAccessoryPortManager::attach(CommConnection *connection)
{
    // Runs before the check for null, so choosing nothing, or the fallback, still lets go of the
    // present port.
    detach();
    if (!connection || is_fallback(connection))
        return;
    forward_port_ = connection;
    byte_token_ = connection->add_byte_callback([this](const QByteArray &bytes) { send_to_accessory_port(bytes); });
    // A removed connection has dropped our callback already; nothing is called on it again.
    destroyed_ = QObject::connect(connection, &QObject::destroyed, [this] {
        byte_token_ = 0;
        forward_port_ = nullptr;
        log()->info("The accessory port's forward port of {} was removed", arm_.product_name().toStdString());
    });
}

void MorvicAccessoryPortManager::set_forward_port(CommConnection *connection)
{
    attach(connection);
    if (!DeviceManager::save_user_settings())
        log()->error("The accessory port's forward port was set but could not be saved");
}

void MorvicAccessoryPortManager::set_saved_forward_port(const QString &name)
{
    // A name that no connection bears, as "NONE" normally is, leaves the present port unchanged.
    if (CommConnection *c = CommConnection::get_connection_with_name(name))
        attach(c);
}

QString MorvicAccessoryPortManager::get_forward_port_name() const
{
    return forward_port_ ? forward_port_->name : QStringLiteral("NONE");
}

void MorvicAccessoryPortManager::send_to_accessory_port(const QByteArray &bytes)
{
    CommConnection *c = arm_.connection();
    if (!c || bytes.isEmpty())
        return;
    // Device 12 is assumed until the arm's own value is known; the receiving side uses the same
    // default.
    const int device_id = arm_.acc_port_dev_id.get().value_or(12);
    // 120 bytes go out as 50, 50 and 20, since mid() stops at the end of the data.
    for (qsizetype at = 0; at < bytes.size(); at += CHUNK_SIZE) {
        const QByteArray chunk = bytes.mid(at, CHUNK_SIZE);
        c->send(device_id, SERIAL_PASSTHROUGH, PacketValue::bytes(PacketValue::Bytes(chunk.begin(), chunk.end())));
    }
}

void MorvicAccessoryPortManager::serial_passthrough_received(int device_id, int packet_id, const PacketValue &data)
{
    // The callback is registered for any device, so packets from other boards are dropped here.
    if (packet_id != SERIAL_PASSTHROUGH || device_id != arm_.acc_port_dev_id.get().value_or(12) || !forward_port_)
        return;
    QByteArray raw;
    if (data.is_bytes()) {
        const auto &b = data.as_bytes();
        raw = QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
    } else if (data.is_int_list()) {
        // Only the low eight bits of each number are kept, so 255 and -1 both become the byte
        // 0xff.
        for (int32_t v : data.as_ints())
            raw.append(char(uint8_t(v)));
    } else {
        return;
    }
    if (!raw.isEmpty() && forward_port_->send_raw(raw) < 0)
        log()->warn("The accessory port's bytes could not be written to {}", forward_port_->name.toStdString());
}

void MorvicAccessoryPortManager::install()
{
    line_managers::makers().accessory_port_manager =
        [](ProductArm &arm) -> std::unique_ptr<line_managers::AccessoryPortManager> {
        if (auto *morvic = dynamic_cast<ProductMorvicArm *>(&arm))
            return std::make_unique<MorvicAccessoryPortManager>(*morvic);
        return nullptr;
    };
}

void MorvicAccessoryPortManager::uninstall() { line_managers::makers().accessory_port_manager = nullptr; }
