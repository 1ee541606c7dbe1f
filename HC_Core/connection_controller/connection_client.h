#pragma once
// The GUI process's end of the instruction channel: it allocates connection ids and keeps the
// device connections.
#include "HC_Core/connection_controller/device_connection.h"
#include "HC_Core/protocols/instruction_protocol.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <set>

// How long the first instruction waits for the connection server to join the channel.
inline constexpr std::chrono::milliseconds SERVER_JOIN_TIMEOUT{10000};

class ConnectionClient : public QObject {
    Q_OBJECT
public:
    // The one client of the process (set by construction, cleared by destruction).
    static ConnectionClient *instance;

    // recovery is handed to every device connection; it also runs when the instruction channel
    // breaks after it had connected. Every device connection reads the core's sending switch.
    explicit ConnectionClient(std::unique_ptr<ConnectionBase> instruction_connection,
                              std::function<void()> recovery = {}, QObject *parent = nullptr);
    ~ConnectionClient() override;

    InstructionClientProtocol &protocol() { return *protocol_; }
    ConnectionBase *instruction_connection() const { return instruction_connection_.get(); }

    // A new connection with the smallest free id, set to type none. Throws SetTypeError; the id
    // is free again then.
    QCoro::Task<DeviceConnection *> create_connection(QString name = {});
    // Null with a warning when there is no such connection.
    DeviceConnection *get_connection(int id) const;
    QCoro::Task<> remove_connection(int id);

    // Closes the instruction channel and every data channel on purpose (before the server is
    // ended), so that none of them counts as broken.
    void close_channels();

    // Returns once the server has taken every instruction sent before (or `limit` passed): the
    // server handles them in order, so its answer to one sent last means it has handled the rest.
    QCoro::Task<> settle(std::chrono::milliseconds limit);

    const std::map<int, std::unique_ptr<DeviceConnection>> &connections() const { return connections_; }
    // Given to new device connections (shortened by tests).
    std::chrono::milliseconds instruction_timeout = INSTRUCTION_TIMEOUT;

private:
    std::unique_ptr<ConnectionBase> instruction_connection_;
    std::unique_ptr<InstructionClientProtocol> protocol_;
    std::function<void()> recovery_;
    std::map<int, std::unique_ptr<DeviceConnection>> connections_;
    std::set<int> reserved_;
    // Set while the instruction channel is up: the first instructions wait for the server to join.
    hc::AsyncEvent channel_up_;
    std::shared_ptr<spdlog::logger> log_;
};
