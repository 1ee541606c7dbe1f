#include "hudpanels/modules/connection_setup.h"

#include "HC_Core/commconnection.h"
#include "devicemanager/devicemanager.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/settings_menus.h"

#include <exception>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.connection_setup");
    return logger;
}

int g_cards_made = 0;

QString type_word(CommType type)
{
    switch (type) {
    case CommType::UDP:
        return QStringLiteral("UDP");
    case CommType::TCP:
        return QStringLiteral("TCP");
    default:
        return QStringLiteral("serial");
    }
}

} // namespace

SerialPortLister &ConnectionSetup::port_lister()
{
    return station_port_lister();
}

std::function<bool()> ConnectionSetup::saver_default()
{
    return [] { return DeviceManager::save_user_settings(); };
}

std::function<bool()> &ConnectionSetup::saver()
{
    static std::function<bool()> save = saver_default();
    return save;
}

ConnectionSetup::ConnectionSetup(CommConnection *connection, ConnectionsTabPanel *owner, QObject *parent)
    : OperatorPanel(parent), connection_(connection), owner_(owner), instance_number_(++g_cards_made),
      note_(new TransientStatus(this))
{
    methods_ = ALT_COMM_VALUES;
    // The card belongs to its connection's tab: it goes with the connection.
    if (connection) {
        connect(connection, &QObject::destroyed, this, &QObject::deleteLater);
        link_token_ = connection->connected_callbacks.add([self = QPointer<ConnectionSetup>(this)](bool) {
            if (self)
                emit self->link_changed();
        });
        silent_token_ = connection->udp_silent_callbacks.add([self = QPointer<ConnectionSetup>(this)](bool) {
            if (self)
                emit self->link_changed();
        });
    }
}

ConnectionSetup::~ConnectionSetup()
{
    if (connection_) {
        connection_->connected_callbacks.remove(link_token_);
        connection_->udp_silent_callbacks.remove(silent_token_);
    }
}

QString ConnectionSetup::link_text() const
{
    if (!connection_ || connection_->type() == CommType::NONE)
        return QStringLiteral("No link");
    if (!connection_->connected())
        return QStringLiteral("Not connected");
    // An open UDP socket says nothing about the peer: the station's own silence check does.
    if (connection_->type() == CommType::UDP && connection_->udp_silent())
        return SILENT_TEXT;
    return QStringLiteral("Connected");
}

QString ConnectionSetup::connection_name() const { return connection_ ? connection_->name : QString(); }

bool ConnectionSetup::half_duplex() const { return connection_ && connection_->half_duplex(); }

void ConnectionSetup::on_shown()
{
    load_values();
    refresh_methods();
    initialised_ = true;
    emit values_changed();
}

void ConnectionSetup::load_values()
{
    if (!connection_)
        return;
    switch (connection_->type()) {
    case CommType::SERIAL:
    case CommType::SERIAL_FTDI:
        // An FTDI adapter is a serial port to the operator.
        method_ = connection_->serial_port;
        break;
    case CommType::UDP:
    case CommType::TCP:
        method_ = type_word(connection_->type());
        socket_port_ = (connection_->socket_port >= 1 && connection_->socket_port <= 65535) ? connection_->socket_port
                                                                                              : DEFAULT_PORT;
        socket_ip_ = connection_->socket_ip;
        break;
    default:
        method_ = QStringLiteral("NONE");
        break;
    }
    emit values_changed();
}

void ConnectionSetup::refresh_methods()
{
    QStringList list;
    try {
        for (const SerialPortEntry &port : port_lister()())
            list << port.name;
    } catch (const std::exception &e) {
        log()->warn("The serial port list could not be read: {}", e.what());
    }
    list << ALT_COMM_VALUES;
    if (list != methods_) {
        methods_ = list;
        emit methods_changed();
    }
}

void ConnectionSetup::set_error(const QString &text)
{
    if (error_text_ == text)
        return;
    error_text_ = text;
    emit error_changed();
}

void ConnectionSetup::save()
{
    if (!saver()())
        set_error(QStringLiteral("The connections could not be saved: this change works now but is lost when the "
                                 "station restarts."));
}

void ConnectionSetup::set_connection_name(const QString &name)
{
    if (!initialised_ || !connection_)
        return;
    const QString wanted = name.trimmed();
    if (wanted == connection_->name)
        return;
    if (wanted.isEmpty()) {
        note_->show(QStringLiteral("A connection needs a name."));
        emit values_changed();
        return;
    }
    for (CommConnection *other : CommConnection::connections())
        if (other != connection_ && other->name == wanted) {
            note_->show(QStringLiteral("\"%1\" is the name of another connection.").arg(wanted));
            emit values_changed();
            return;
        }
    connection_->name = wanted;
    if (owner_)
        owner_->update_icons_and_names();
    emit values_changed();
    save();
}

void ConnectionSetup::set_connection_type(const QString &choice)
{
    if (!initialised_ || !connection_)
        return;
    set_error({});
    connection_->close();
    if (choice == QLatin1String("NONE")) {
        connection_->set_type(CommType::NONE);
        method_ = choice;
        emit values_changed();
        save();
        return;
    }
    if (choice == QLatin1String("UDP") || choice == QLatin1String("TCP")) {
        method_ = choice;
        configure(choice == QLatin1String("UDP") ? CommType::UDP : CommType::TCP, QString::number(socket_port_));
    } else {
        method_ = choice;
        configure(CommType::SERIAL, choice);
    }
    emit values_changed();
    save();
}

void ConnectionSetup::set_ip_port(const QString &ip, const QString &port)
{
    if (!initialised_ || !connection_)
        return;
    const auto address = input_parsers::dotted_quad(ip);
    const auto number = input_parsers::port(port);
    if (!address || !number) {
        note_->show(!address ? QStringLiteral("\"%1\" is no IP address: four numbers 0 to 255 with dots between.").arg(ip)
                             : QStringLiteral("\"%1\" is no port: a whole number from 1 to 65535.").arg(port),
                    TransientStatus::MAX_SHOWN);
        // The fields show the settings that stay.
        emit values_changed();
        return;
    }
    set_error({});
    socket_ip_ = *address;
    socket_port_ = *number;
    const CommType type = connection_->type();
    if (type == CommType::UDP || type == CommType::TCP) {
        connection_->close();
        configure(type, QString::number(socket_port_));
    }
    emit values_changed();
    save();
}

void ConnectionSetup::set_duplex(bool full_duplex)
{
    if (!initialised_ || !connection_)
        return;
    connection_->set_half_duplex(!full_duplex);
    emit values_changed();
    save();
}

void ConnectionSetup::configure(CommType type, const QString &port)
{
    connection_->set_type(type);
    // Stored now, so the save that follows holds the new settings whatever the server says.
    if (type == CommType::SERIAL) {
        connection_->serial_port = port;
    } else {
        connection_->socket_ip = socket_ip_;
        connection_->socket_port = port.toInt();
    }
    ++configuring_;
    hc_asyncio::create_task(run_configuration(type, port), "ConnectionSetup::configure");
}

QCoro::Task<> ConnectionSetup::run_configuration(CommType type, QString port)
{
    const QPointer<ConnectionSetup> self(this);
    const QPointer<CommConnection> connection = connection_;
    const int serial = ++configuration_serial_;
    ConnectionConfig config;
    if (type == CommType::SERIAL && connection) {
        // The line settings stay the connection's own.
        config = ConnectionConfig{port, {}, connection->baudrate, connection->byte_size, connection->parity,
                                  connection->stop_bits, connection->timeout};
    } else {
        config = ConnectionConfig{port, socket_ip_};
    }
    const QString what = type == CommType::SERIAL ? port : QStringLiteral("%1 %2:%3").arg(type_word(type), socket_ip_, port);
    bool ok = false;
    QString why;
    try {
        if (connection)
            ok = co_await connection->async_config_connection(config);
        if (!ok)
            why = QStringLiteral("the connection server did not start it");
    } catch (const std::exception &e) {
        why = QString::fromStdString(e.what());
    }
    if (!self)
        co_return;
    --self->configuring_;
    if (!ok && serial == self->configuration_serial_) {
        log()->warn("{} could not be set up as {}: {}", connection ? connection->name.toStdString() : "a connection",
                    what.toStdString(), why.toStdString());
        self->set_error(QStringLiteral("%1 is not connected: %2.").arg(what, why));
    }
    emit self->configured(ok);
}

void ConnectionSetup::remove_connection()
{
    if (!connection_)
        return;
    const auto &all = CommConnection::connections();
    if (!all.empty() && all.front() == connection_) {
        note_->show(QStringLiteral("The fallback connection cannot be removed."));
        return;
    }
    if (owner_)
        owner_->remove_connection_icon(connection_);
    connection_->close();
    hc_asyncio::create_task(run_removal(), "ConnectionSetup::remove_connection");
}

QCoro::Task<> ConnectionSetup::run_removal()
{
    const QPointer<CommConnection> connection = connection_;
    const QPointer<ConnectionSetup> self(this);
    try {
        if (connection)
            co_await connection->remove_connection();
    } catch (const std::exception &e) {
        log()->error("The connection server did not remove the connection: {}", e.what());
    }
    if (!connection)
        co_return;
    // Leaving the connection list is deleting the object; the file is written once it has left.
    const bool saved = [&] {
        delete connection.data();
        return saver()();
    }();
    if (!saved)
        log()->error("The connection was removed, but the connections file could not be written: it still lists it");
    if (self)
        emit self->removed();
}

void register_connection_setup()
{
    panel_registry::register_panel(
        QStringLiteral("ConnectionSetup"), QString::fromLatin1(ConnectionSetup::LAYOUT),
        [](const QVariantList &args) -> QObject * {
            auto *connection = args.size() > 0 ? qobject_cast<CommConnection *>(args[0].value<QObject *>()) : nullptr;
            auto *owner = args.size() > 1 ? qobject_cast<ConnectionsTabPanel *>(args[1].value<QObject *>()) : nullptr;
            if (!connection)
                return nullptr;
            return new ConnectionSetup(connection, owner, owner);
        });
}
