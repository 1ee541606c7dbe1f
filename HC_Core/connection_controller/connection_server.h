#pragma once
// The connection server: the child process that owns every device port of the station. It takes
// instructions from the GUI process over the instruction channel and keeps one managed connection
// per connection id. It ends when the instruction channel closes.
#include "HC_Core/connection_controller/managed_connection.h"
#include "HC_Core/protocols/instruction_protocol.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class ConnectionServer : public QObject {
    Q_OBJECT
public:
    // Takes the server's end of the instruction channel and starts connecting it.
    explicit ConnectionServer(std::unique_ptr<ConnectionBase> instruction_connection, QObject *parent = nullptr);
    ~ConnectionServer() override;

    InstructionServerProtocol &protocol() { return *protocol_; }
    ConnectionBase *instruction_connection() const { return instruction_connection_.get(); }

    std::map<int, std::unique_ptr<ManagedConnection>> connections;
    ManagedConnection *connection(int id) const;

    // What happens when the instruction channel closes: by default the process quits.
    std::function<void()> on_channel_closed;
    // Given to every new device transport (shortened by tests).
    std::optional<std::chrono::milliseconds> reconnect_period;

    // Ends a managed connection after its DELETE_CONNECTION: every passthrough that refers to it
    // lets it go first, and the object is destroyed once its handler has returned.
    void delete_connection(int id);

private:
    std::optional<QCborValue> missed_instruction(int connection_id, int instruction_id, const QCborValue &parameters);
    void on_instruction_connected(bool connected);

    std::unique_ptr<ConnectionBase> instruction_connection_;
    std::unique_ptr<InstructionServerProtocol> protocol_;
    bool was_connected_ = false;
    std::shared_ptr<spdlog::logger> log_;
};

// The connection-server role of the program: joins the instruction channel the GUI process
// hosts, runs the server on this process's event loop until the channel closes, and gives the
// process's exit status.
int create_connection_server(const QString &instruction_pipe_name, const QByteArray &token);
