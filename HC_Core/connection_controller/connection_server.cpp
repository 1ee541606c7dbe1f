/*
 * Routes instructions arriving on one channel to managed connections by id. An instruction that no
 * handler takes lands in missed_instruction(), which for a set-connection instruction creates the
 * connection and registers it as the handler for its id, so that later ones go straight to it.
 * delete_connection() undoes the registration and clears the passthrough references. Everything
 * runs on the event loop entered by create_connection_server(); losing the channel, or failing to
 * join it, calls on_channel_closed, which by default ends that loop.
 */
#include "HC_Core/connection_controller/connection_server.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QCoreApplication>
#include <QPointer>

using instruction_values::describe;

ConnectionServer::ConnectionServer(std::unique_ptr<ConnectionBase> instruction_connection, QObject *parent)
    : QObject(parent), instruction_connection_(std::move(instruction_connection)),
      log_(getLogger("HC_Core.connection_controller.connection_server"))
{
    log_->info("Creating PipeConnection for Server instruction_connection handle: {}", instruction_connection_->port());
    protocol_ = std::make_unique<InstructionServerProtocol>(instruction_connection_.get());
    protocol_->add_missed_instruction_callback(
        [this](int cid, int iid, const QCborValue &p) { return missed_instruction(cid, iid, p); });
    instruction_connection_->add_connected_callback([this](bool c) { on_instruction_connected(c); });
    on_channel_closed = [] { QCoreApplication::exit(0); };
    // The lambda captures nothing and takes the QPointer as a parameter: parameters live in the
    // coroutine frame, while captures would die with the temporary lambda after the first
    // suspension. After the wait, self is null if the server was destroyed meanwhile.
    [](QPointer<ConnectionServer> self) -> QCoro::Task<> {
        co_await self->instruction_connection_->connect();
        if (self && !self->instruction_connection_->connected()) {
            self->log_->error("Could not join the instruction channel, Closing process");
            if (self->on_channel_closed)
                self->on_channel_closed();
        }
    }(this);
}

ConnectionServer::~ConnectionServer()
{
    // Passthroughs refer to other connections: end them all before any connection goes.
    for (auto &[id, c] : connections)
        c->drop_passthrough();
    // Managed connections were given a raw pointer to the protocol, and the protocol one to the
    // instruction connection, so they go in that order.
    connections.clear();
    protocol_.reset();
}

ManagedConnection *ConnectionServer::connection(int id) const
{
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second.get();
}

void ConnectionServer::on_instruction_connected(bool connected)
{
    if (connected) {
        was_connected_ = true;
        return;
    }
    // A false before the first true is a failed join, which the constructor's coroutine handles.
    // Clearing the flag makes the sequence true, false, false call on_channel_closed once.
    if (!was_connected_)
        return;
    was_connected_ = false;
    log_->error("Detected that the pipe closed, Closing process");
    if (on_channel_closed)
        on_channel_closed();
}

void ConnectionServer::delete_connection(int id)
{
    auto it = connections.find(id);
    if (it == connections.end())
        return;
    // Taken out of the map first, so the loop below visits the other connections only, while gone
    // keeps the object alive for the pointer comparisons.
    std::unique_ptr<ManagedConnection> gone = std::move(it->second);
    connections.erase(it);
    // The registered handler holds a raw pointer to the connection, so it must not outlive it.
    if (protocol_->has_instruction_callback(id, ANY_INSTRUCTION))
        protocol_->remove_instruction_callback(id, ANY_INSTRUCTION);
    // Every passthrough that refers to it lets it go.
    gone->drop_passthrough();
    for (auto &[other_id, other] : connections) {
        auto passthrough = other->ma_passthrough();
        if (!passthrough)
            continue;
        // Losing the slave leaves the passthrough in place without one; losing the master ends it.
        if (passthrough->slave_connection() == gone.get())
            passthrough->set_slave_connection(nullptr);
        if (passthrough->master_connection() == gone.get())
            other->drop_passthrough();
    }
    // Its handler is still running: end it from the loop.
    gone.release()->deleteLater();
}

std::optional<QCborValue> ConnectionServer::missed_instruction(int connection_id, int instruction_id,
                                                               const QCborValue &parameters)
{
    log_->info("Received missed instruction. ({}, {}, {})", connection_id, instruction_id, describe(parameters));
    // Any set-connection instruction brings a connection into being.
    if (!set_connection_type(instruction_id)) {
        log_->warn("Inappropriate instruction id: {}, Connection {} does not exist", instruction_id, connection_id);
        return std::nullopt;
    }
    if (connections.count(connection_id)) {
        log_->warn("Connection already exists. Deleting to accommodate");
        delete_connection(connection_id);
    }
    std::unique_ptr<ManagedConnection> created;
    try {
        created = std::make_unique<ManagedConnection>(this, connection_id, protocol_.get());
    } catch (const std::exception &e) {
        log_->error("{}", e.what());
        return QCborValue(false);
    }
    ManagedConnection *c = created.get();
    connections[connection_id] = std::move(created);
    protocol_->add_instruction_callback(connection_id, ANY_INSTRUCTION,
                                        [c](int cid, int iid, const QCborValue &p) { return c->instruction_callback(cid, iid, p); });
    // The creating instruction came before its handler was registered, so it is passed on by hand
    // and its result becomes the answer.
    return c->instruction_callback(connection_id, instruction_id, parameters);
}

int create_connection_server(const QString &instruction_pipe_name, const QByteArray &token)
{
    int status = 0;
    try {
        auto pipe = std::make_unique<PipeConnection>(PipeReference{instruction_pipe_name, token});
        ConnectionServer server(std::move(pipe));
        // The default on_channel_closed makes exec() return 0; an exception gives 1 instead.
        status = QCoreApplication::exec();
    } catch (const std::exception &e) {
        getLogger("HC_Core.connection_controller.connection_server")->critical("The connection server ended: {}", e.what());
        return 1;
    }
    return status;
}
