/*
 * Shows the network settings held by an arm's base comms board and writes edited ones back. Board
 * values reach show_values through bindings or through read, and become display strings with a
 * dash for what is unknown. An edit goes from apply to apply_fields, where validate must pass
 * before the first write; each write waits for the board's answer, and the save follows the last
 * one. The coroutines hold panel and board through QPointer, because either may be destroyed while
 * a request is pending.
 */
#include "hudpanels/modules/product_setup_modules/ethernet_settings_modules.h"

#include "HC_Core/enums/packets.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"

namespace ethernet_settings {

std::optional<int> socket_port(const std::vector<int> &socket_parameters)
{
    if (socket_parameters.size() < 4)
        return std::nullopt;
    // Each element is cut to one byte before the two are joined: 17 and 112 give 17 * 256 + 112 =
    // 4464.
    return (socket_parameters[2] & 0xFF) * 256 + (socket_parameters[3] & 0xFF);
}

bool needs_factory_save(const std::vector<double> &software_version)
{
    // An empty list would sort below every version and so ask for the factory save; it counts as
    // unknown instead.
    if (software_version.empty())
        return false;
    const std::vector<double> last_factory{0, 3, 3};
    // Elements are compared from the left, and a list that ends early counts as smaller: {0, 3, 3}
    // and {0, 3} need the factory save, {0, 3, 4} does not.
    return !std::lexicographical_compare(last_factory.begin(), last_factory.end(), software_version.begin(),
                                         software_version.end());
}

} // namespace ethernet_settings

namespace {

// These go to persistent_request_bind as plain strings, so the compiler does not catch a
// misspelled name.
const char *const BOUND[] = {"eth_socket_0_parameters", "eth_parameters_ip_address", "eth_parameters_subnet",
                             "eth_parameters_gateway"};
const char *const COMPUTE_BOUND[] = {"ip_address", "udp_port"};

template <typename T>
QString text_of(const Observable<T> &value)
{
    if (!value.get())
        return QStringLiteral("-");
    if constexpr (std::is_same_v<T, QString>)
        return *value.get();
    else
        return QString::number(*value.get());
}

} // namespace

EthernetSettingsBase::EthernetSettingsBase(QString name, QString layout, bool with_compute, QObject *parent)
    : ProductSetupModule(std::move(name), std::move(layout), parent), with_compute_(with_compute)
{
}

BaseCommsDevice *EthernetSettingsBase::board() const
{
    // A dynamic_cast of null gives null, so having no product, a product without base comms and a
    // device of another type all end as null. Callers must test for it.
    auto *arm = dynamic_cast<ProductArmWithBaseComms *>(product());
    return arm ? dynamic_cast<BaseCommsDevice *>(arm->base_comms_device()) : nullptr;
}

// Null for a product without a kinematics engine; apply_fields then sends no restart.
Device *EthernetSettingsBase::compute_board() const
{
    auto *arm = dynamic_cast<ProductMorvicArmKinematicsEngine *>(product());
    return arm ? &arm->hm_base_zo2() : nullptr;
}

bool EthernetSettingsBase::details_received() const
{
    BaseCommsDevice *b = board();
    return b && b->ip_address.get() && b->udp_port.get() && b->eth_parameters_gateway.get() &&
           b->eth_parameters_subnet.get();
}

void EthernetSettingsBase::on_product(HSProduct *)
{
    BaseCommsDevice *b = board();
    if (b) {
        const auto changed = [this] { show_values(); };
        if (with_compute_) {
            // Asked for again every second until the board has answered.
            for (const char *property : BOUND)
                bound.persistent_request_bind(*b, property, changed);
            for (const char *property : COMPUTE_BOUND)
                bound.persistent_request_bind(*b, property, changed);
        } else {
            bound.bind(b, b->eth_socket_parameters[0], changed);
            bound.bind(b, b->eth_parameters_ip_address, changed);
            bound.bind(b, b->eth_parameters_subnet, changed);
            bound.bind(b, b->eth_parameters_gateway, changed);
        }
    }
    // Called directly as well, so that values already known appear without waiting for a change
    // and the dashes come back when there is no board.
    show_values();
}

// Rebuilds all six strings from the board and emits without comparing old and new, since the one
// signal also covers details_received.
void EthernetSettingsBase::show_values()
{
    BaseCommsDevice *b = board();
    if (!b) {
        compute_ip_ = compute_port_ = base_ip_ = subnet_ = gateway_ = base_port_ = QStringLiteral("-");
    } else {
        compute_ip_ = text_of(b->ip_address);
        compute_port_ = text_of(b->udp_port);
        base_ip_ = text_of(b->eth_parameters_ip_address);
        subnet_ = text_of(b->eth_parameters_subnet);
        gateway_ = text_of(b->eth_parameters_gateway);
        const auto &socket = b->eth_socket_parameters[0].get();
        const auto port = socket ? ethernet_settings::socket_port(*socket) : std::nullopt;
        // A dash stands both for parameters not received and for a set with fewer than four
        // elements.
        base_port_ = port ? QString::number(*port) : QStringLiteral("-");
    }
    emit values_changed();
}

void EthernetSettingsBase::set_busy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busy_changed();
}

void EthernetSettingsBase::refresh()
{
    if (!board())
        return;
    // The lambda takes the panel as a parameter instead of capturing it: parameters are copied
    // into the coroutine's frame, while captures would stay in the temporary lambda, which is gone
    // after this statement.
    start([](EthernetSettingsBase *self) -> QCoro::Task<> { co_await self->read(); }(this), "ethernet settings read");
}

QCoro::Task<bool> EthernetSettingsBase::read()
{
    const QPointer<EthernetSettingsBase> self(this);
    const QPointer<BaseCommsDevice> b(board());
    if (!b)
        co_return false;
    // The requests run one after another, and the board is tested again after each wait. Their own
    // results are ignored; what counts at the end is which values the board object holds. The
    // computer's address and port are asked for on every arm, because details_received needs them.
    co_await b->get_software_version();
    if (b)
        co_await b->get_ip_address();
    if (b)
        co_await b->get_udp_port();
    if (b)
        co_await b->get_eth_parameters();
    if (b)
        co_await b->get_eth_socket_0_parameters();
    if (!self)
        co_return false;
    show_values();
    co_return details_received();
}

// Stops at the first bad field, in the order of the checks. The computer fields are looked at only
// when with_compute_ is set, so other arms may leave them empty.
QString EthernetSettingsBase::validate(const Fields &f) const
{
    const auto port_ok = [](const QString &text) {
        return input_parsers::ranged_int(text, ethernet_settings::MIN_PORT, ethernet_settings::MAX_PORT).has_value();
    };
    const auto port_note = [](const char *field) {
        return QStringLiteral("%1 must be a whole number from %2 to %3.")
            .arg(QLatin1String(field))
            .arg(ethernet_settings::MIN_PORT)
            .arg(ethernet_settings::MAX_PORT);
    };
    const auto address_note = [](const char *field) {
        return QStringLiteral("%1 must be four numbers from 0 to 255 separated by dots.").arg(QLatin1String(field));
    };
    if (with_compute_) {
        if (!input_parsers::dotted_quad(f.compute_ip))
            return address_note("The computer address");
        if (!port_ok(f.compute_port))
            return port_note("The computer port");
    }
    const auto base = input_parsers::dotted_quad(f.base_ip);
    if (!base)
        return address_note("The base address");
    if (!input_parsers::dotted_quad(f.subnet))
        return address_note("The subnet");
    if (!input_parsers::dotted_quad(f.gateway))
        return address_note("The gateway");
    if (!port_ok(f.base_port))
        return port_note("The base port");
    // Compares the parsed addresses, not the typed text. Both have passed their own check by now,
    // so two empty results cannot count as equal.
    if (with_compute_ && input_parsers::dotted_quad(f.compute_ip) == base)
        return QStringLiteral("The computer address must differ from the base address.");
    return {};
}

void EthernetSettingsBase::apply(const QString &compute_ip, const QString &compute_port, const QString &base_ip,
                                 const QString &subnet, const QString &gateway, const QString &base_port)
{
    // The test is here and not in apply_fields, so code that awaits apply_fields directly must see
    // to it that no write is running.
    if (busy_)
        return;
    start([](EthernetSettingsBase *self, Fields f) -> QCoro::Task<> { co_await self->apply_fields(std::move(f)); }(
              this, Fields{compute_ip, compute_port, base_ip, subnet, gateway, base_port}),
          "ethernet settings apply");
}

// Refusals before set_busy(true) only set the status and do not emit apply_done. After a plain
// save, true means that the save was sent, not that the board confirmed it.
QCoro::Task<bool> EthernetSettingsBase::apply_fields(Fields f)
{
    const QPointer<EthernetSettingsBase> self(this);
    const QPointer<BaseCommsDevice> b(board());
    if (!b) {
        set_status(QStringLiteral("No base board to write to."));
        co_return false;
    }
    if (const QString wrong = validate(f); !wrong.isEmpty()) {
        set_status(wrong);
        co_return false;
    }
    // Looked up before the first wait, like the board, so that the restart goes to the product
    // that was written even if the panel is given another one meanwhile.
    const QPointer<Device> compute(compute_board());
    set_busy(true);
    set_status(QStringLiteral("Writing the network settings..."));
    // The common end of every path after set_busy(true). It touches no member once the panel is
    // gone, and clears busy before apply_done, so a listener may start the next apply at once.
    const auto finish = [&](bool ok, const QString &text) {
        if (!self)
            return ok;
        set_busy(false);
        set_status(text);
        emit apply_done(ok);
        return ok;
    };
    // Must be tested after each wait and before the result is used: it tells a vanished board from
    // one that refused, and keeps the code below from using a destroyed object.
    const auto gone = [&] { return !self || !b; };

    if (with_compute_) {
        const bool ip = co_await b->set_ip_address_string(f.compute_ip.trimmed());
        if (gone())
            co_return finish(false, QStringLiteral("The board went away during the write."));
        if (!ip)
            co_return finish(false, QStringLiteral("The board did not confirm the computer address; nothing was saved."));
        // toInt gives 0 for text that is not a number; validate has already ruled that out.
        // Stopping here does not undo the address written before, it only keeps the save from
        // being reached.
        const bool port = co_await b->set_udp_port(f.compute_port.trimmed().toInt());
        if (gone())
            co_return finish(false, QStringLiteral("The board went away during the write."));
        if (!port)
            co_return finish(false, QStringLiteral("The board did not confirm the computer port; nothing was saved."));
    }
    const bool eth = co_await b->set_eth_parameters_ip_subnet_and_gateway(f.base_ip.trimmed(), f.subnet.trimmed(),
                                                                          f.gateway.trimmed());
    if (gone())
        co_return finish(false, QStringLiteral("The board went away during the write."));
    if (!eth)
        co_return finish(false, QStringLiteral("The board did not confirm the base address, subnet and gateway; "
                                               "nothing was saved."));
    const bool socket = co_await b->set_eth_socket_parameters_port(0, f.base_port.trimmed().toInt());
    if (gone())
        co_return finish(false, QStringLiteral("The board went away during the write."));
    if (!socket)
        co_return finish(false, QStringLiteral("The board did not confirm the base port; nothing was saved."));

    // The version decides the kind of save, so it is asked for only when not yet known. If it is
    // still missing afterwards, the plain save is used.
    if (!b->software_version.get())
        co_await b->get_software_version();
    if (gone())
        co_return finish(false, QStringLiteral("The board went away before the save."));
    const auto version = b->software_version.get();
    bool saved = false;
    // A factory save is confirmed by the board; the plain save of newer boards is only sent.
    const bool confirmed_save = version && ethernet_settings::needs_factory_save(*version);
    if (confirmed_save) {
        saved = co_await b->factory_save(Device::DEFAULT_TIMEOUT, Device::DEFAULT_ATTEMPTS, FACTORY_SAVE_TIMEOUT);
        if (gone())
            co_return finish(false, QStringLiteral("The board went away during the save."));
    } else {
        saved = b->save();
    }
    if (!saved)
        co_return finish(false, confirmed_save
                                    ? QStringLiteral("The board did not take the save; the settings are lost when it restarts.")
                                    : QStringLiteral("The save could not be sent; the settings are lost when the board restarts."));
    // Reached only after a successful save, since each failure has already returned; the computer
    // is not restarted for settings that were not stored.
    if (with_compute_ && compute)
        compute->send(int(PacketID::SYSTEM_RESET), PacketValue::ints({0}));
    co_await read();
    const QString restart = with_compute_ ? QStringLiteral(" The computer restarts to take them.") : QString();
    co_return finish(true, confirmed_save
                               ? QStringLiteral("Network settings saved.") + restart
                               : QStringLiteral("Network settings written and the save sent; this board does not "
                                                "confirm it, so check them after its next restart.") +
                                     restart);
}
