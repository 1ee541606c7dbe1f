/*
 * Runs the client end of the instruction channel and owns the device connections reached through
 * it. The constructor wires the transport, the protocol and the channel-up event; creating a
 * connection waits for that event, sends the first instruction and only then registers the result.
 * Creation and removal are coroutines during which the client may be destroyed, so they hold a
 * QPointer to it and check it after waiting, before touching members.
 */
#include "HC_Core/connection_controller/connection_client.h"

#include "HC_Core/connection_controller/comms_instruction_id.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

#include <QPointer>

ConnectionClient *ConnectionClient::instance = nullptr;

ConnectionClient::ConnectionClient(std::unique_ptr<ConnectionBase> instruction_connection,
                                   std::function<void()> recovery, QObject *parent)
    : QObject(parent), instruction_connection_(std::move(instruction_connection)), recovery_(std::move(recovery)),
      log_(getLogger("HC_Core.connection_controller.connection_client"))
{
    log_->info("Creating PipeConnection for Client instruction_connection handle: {}", instruction_connection_->port());
    if (auto *pipe = dynamic_cast<PipeConnection *>(instruction_connection_.get()); pipe && recovery_)
        pipe->set_recovery(recovery_);
    protocol_ = std::make_unique<InstructionClientProtocol>(instruction_connection_.get());
    // Registered before connect() so that no change is missed. A transport that is already up may
    // not report it again, hence the separate check of its present state.
    instruction_connection_->add_connected_callback([this](bool up) {
        if (up)
            channel_up_.set();
        else
            channel_up_.clear();
    });
    if (instruction_connection_->connected())
        channel_up_.set();
    instruction_connection_->connect();
    instance = this;
}

ConnectionClient::~ConnectionClient()
{
    // A client built later has already taken over the pointer, which must then stay as it is.
    if (instance == this)
        instance = nullptr;
    // Torn down from the users to the used: device connections hold a raw pointer to the protocol,
    // and the protocol holds one to the transport.
    connections_.clear();
    protocol_.reset();
    instruction_connection_->disconnect();
}

QCoro::Task<DeviceConnection *> ConnectionClient::create_connection(QString name)
{
    int id = 0;
    // Ids still being set up count as taken, so overlapping calls get different ones. With 0 and 2
    // connected and 1 reserved, the next id is 3.
    while (connections_.count(id) || reserved_.count(id))
        ++id;
    log_->info("Creating connection, ID: {}", id);
    reserved_.insert(id);
    auto connection = std::make_unique<DeviceConnection>(protocol_.get(), id, std::move(name), recovery_);
    connection->instruction_timeout = instruction_timeout;
    QPointer<ConnectionClient> self(this);
    try {
        // A wait that runs out gives false and becomes a SetTypeError, which the handler below
        // passes on after freeing the id.
        if (!channel_up_.is_set() && !co_await channel_up_.wait(SERVER_JOIN_TIMEOUT))
            throw SetTypeError("the connection server did not join the instruction channel");
        if (!self)
            co_return nullptr;
        co_await connection->set_type(CommType::NONE);
    } catch (...) {
        if (self)
            reserved_.erase(id); // a failed connection does not keep its id
        throw;
    }
    if (!self)
        co_return nullptr;
    reserved_.erase(id);
    log_->info("Connection {} created with type NONE", id);
    DeviceConnection *raw = connection.get();
    // Registered only after the type was set, so a failed creation leaves no entry. There is no
    // wait between freeing the reservation and this line, so no other call can take the id in
    // between.
    connections_[id] = std::move(connection);
    co_return raw;
}

void ConnectionClient::close_channels()
{
    for (auto &[id, c] : connections_)
        if (c->data_channel())
            c->data_channel()->disconnect();
    instruction_connection_->disconnect();
}

QCoro::Task<> ConnectionClient::settle(std::chrono::milliseconds limit)
{
    // The instruction needs a connection id to be addressed to, so without connections there is
    // nothing to ask.
    if (connections_.empty() || !instruction_connection_->connected())
        co_return;
    // The connected flag: an answer that changes nothing.
    const int id = connections_.begin()->first;
    try {
        co_await protocol_->async_send_instruction(id, to_int(CommsInstructionID::GET_CONNECTED), {}, limit);
    } catch (const std::exception &e) {
        log_->warn("The connection server did not confirm the last instructions: {}", e.what());
    }
}

DeviceConnection *ConnectionClient::get_connection(int id) const
{
    auto it = connections_.find(id);
    if (it == connections_.end()) {
        log_->warn("Connection ID: {} does not exist", id);
        return nullptr;
    }
    return it->second.get();
}

QCoro::Task<> ConnectionClient::remove_connection(int id)
{
    auto it = connections_.find(id);
    if (it == connections_.end())
        co_return;
    DeviceConnection *c = it->second.get();
    QPointer<ConnectionClient> self(this);
    // Another call may remove the same connection during the wait, so the object is watched as
    // well. A failed instruction is only logged and the removal goes on.
    QPointer<DeviceConnection> guard(c);
    try {
        co_await c->set_type(CommType::NONE);
    } catch (const std::exception &e) {
        if (self)
            log_->warn("remove_connection(): {}", e.what());
    }
    if (!self || !guard)
        co_return;
    guard->remove_connection();
    // Erased by id, since the iterator found before the wait may no longer be valid.
    connections_.erase(id);
}
