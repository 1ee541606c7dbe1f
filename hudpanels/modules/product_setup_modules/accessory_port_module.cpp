#include "hudpanels/modules/product_setup_modules/accessory_port_module.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "hudpanels/modules/product_setup_modules/device_id_modules.h"
#include "products/product_morvic.h"

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.accessory_port");
    return logger;
}

const int POWER_SUPPLY = int(PacketID::POWER_SUPPLY_PARAMETERS);

} // namespace

AccessoryPortModule::AccessoryPortModule(QObject *parent)
    : ProductSetupModule(QStringLiteral("AccessoryPortModule"), QString::fromLatin1(LAYOUT), parent)
{
    poll_.setInterval(POLL_INTERVAL);
    connect(&poll_, &QTimer::timeout, this, &AccessoryPortModule::poll_once);
}

AccessoryPortModule::~AccessoryPortModule() = default;

ProductMorvicArm *AccessoryPortModule::arm() const { return dynamic_cast<ProductMorvicArm *>(product()); }

int AccessoryPortModule::get_acc_port_id() const
{
    HSProduct *p = product();
    if (!p || p->device_ids.empty())
        return device_ids::ACCESSORY_PORT_NUMBER;
    return device_ids::accessory_port_id(p->device_ids.front());
}

void AccessoryPortModule::on_product(HSProduct *product)
{
    if (!product) {
        // Polling ends with the product.
        poll_.stop();
        show_lost();
        return;
    }
    if (!detected_ && !poll_.isActive())
        poll_.start();
    refresh();
}

void AccessoryPortModule::show_lost()
{
    detected_ = false;
    voltage_ = QStringLiteral("-");
    emit values_changed();
}

void AccessoryPortModule::poll_once()
{
    if (detected_ || !product()) {
        poll_.stop();
        return;
    }
    // Nothing is asked of the boards while the station's sending is off.
    if (checking_ || !sending_switch::enabled())
        return;
    start([](AccessoryPortModule *self) -> QCoro::Task<> { co_await self->check(); }(this), "accessory port check");
}

void AccessoryPortModule::refresh()
{
    port_list_.clear();
    for (const CommConnection *c : CommConnection::connections())
        if (c)
            port_list_ << c->name;
    ProductMorvicArm *a = arm();
    forward_port_name_ = a && a->apm ? a->apm->get_forward_port_name() : QStringLiteral("NONE");
    show_lost();
    if (product())
        start([](AccessoryPortModule *self) -> QCoro::Task<> { co_await self->check(); }(this), "accessory port check");
}

QCoro::Task<bool> AccessoryPortModule::check()
{
    const QPointer<AccessoryPortModule> self(this);
    HSProduct *p = product();
    CommConnection *c = p ? p->connection() : nullptr;
    if (!p || !c) {
        show_lost();
        co_return false;
    }
    const QPointer<CommConnection> connection(c);
    const int id = arm() ? arm()->acc_port_dev_id.get().value_or(get_acc_port_id()) : get_acc_port_id();
    checking_ = true;
    const RequestReply reply = co_await connection->request(id, POWER_SUPPLY, timeout, false);
    if (!self)
        co_return false;
    checking_ = false;
    if (reply.status != RequestStatus::Reply || reply.data.size() == 0) {
        log()->info("Could not get ACCESSORY_PORT_INFO");
        show_lost();
        if (product() && !poll_.isActive())
            poll_.start();
        co_return false;
    }
    detected_ = true;
    poll_.stop();
    voltage_ = QString::number(reply.data.to_doubles().front(), 'f', 1);
    emit values_changed();
    co_return true;
}

bool AccessoryPortModule::apply_voltage(const QString &text)
{
    HSProduct *p = product();
    if (!p || !p->connection())
        return false;
    const auto volts = input_parsers::finite_number(text);
    if (!volts || *volts < 0 || *volts > MAX_OUTPUT_VOLTAGE) {
        set_status(QStringLiteral("The voltage must be a number from 0 to %1 V, the port's supply range; nothing was "
                                  "sent.")
                       .arg(MAX_OUTPUT_VOLTAGE, 0, 'f', 0));
        return false;
    }
    const int id = arm() ? arm()->acc_port_dev_id.get().value_or(get_acc_port_id()) : get_acc_port_id();
    if (!p->connection()->send_packet(id, POWER_SUPPLY, PacketValue::floats({float(*volts)}), false)) {
        set_status(QStringLiteral("The voltage could not be sent (sending is off or the link is down)."));
        return false;
    }
    set_status(QStringLiteral("Output voltage %1 V sent.").arg(*volts, 0, 'f', 1));
    start([](AccessoryPortModule *self) -> QCoro::Task<> { co_await self->check(); }(this), "accessory port check");
    return true;
}

void AccessoryPortModule::set_forward_port(const QString &connection_name)
{
    ProductMorvicArm *a = arm();
    if (!a || !a->apm)
        return;
    CommConnection *c = CommConnection::get_connection_with_name(connection_name);
    if (!c && connection_name != QLatin1String("NONE")) {
        set_status(QStringLiteral("There is no connection \"%1\"; the forward port is unchanged.").arg(connection_name));
        return;
    }
    // The arm's manager forwards, and keeps the choice with the user's devices; "NONE" ends it.
    a->apm->set_forward_port(c);
    forward_port_name_ = a->apm->get_forward_port_name();
    emit values_changed();
}
