#pragma once
// One connection of the connection server, seen from the GUI process: it sends the connection's
// instructions, opens the connection's data channel when the server hands it over, decodes the
// device bytes arriving on it and dispatches them to the station's packet callbacks, polls the
// devices by heartbeat, and writes parameter frames straight into the data channel.
#include "HC_Core/async_tools.h"
#include "HC_Core/comm_type.h"
#include "HC_Core/connection_controller/heartbeat_schedule.h"
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/protocols/instruction_protocol.h"
#include "HC_Core/packet_connection.h"

#include <QCborValue>
#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

class PipeConnection;
class ZVLPacketProtocol;

// A set-connection instruction failed: refused, unanswered or not applicable.
class SetTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DeviceConnection : public QObject {
    Q_OBJECT
public:
    using Seconds = std::chrono::duration<double>;
    static constexpr Seconds DEFAULT_TIMEOUT{0.2};
    // Polling caps, full and half duplex.
    static constexpr double MAX_HEARTBEAT_FREQUENCY = 20.0;
    static constexpr double MAX_HALF_DUPLEX_HEARTBEAT_FREQUENCY = 10.0;

    // Packets go out only while the core's sending switch is on (or with the override flag);
    // recovery: what to do when the data channel breaks under us.
    DeviceConnection(InstructionClientProtocol *protocol, int connection_device_id, QString name = {},
                     std::function<void()> recovery = {}, QObject *parent = nullptr);
    ~DeviceConnection() override;

    const int connection_device_id;
    QString name;
    CommType connection_type() const { return connection_type_; }
    // The last flag the server reported.
    bool connected() const { return connected_; }
    double max_heartbeat_frequency() const { return max_heartbeat_frequency_; }
    // How long waited instructions wait for their answer (shortened by tests).
    std::chrono::milliseconds instruction_timeout = INSTRUCTION_TIMEOUT;

    // Sends the set-connection instruction of the type and waits for its answer; opens the data
    // channel on the first answer. Throws SetTypeError (the type is then not recorded).
    QCoro::Task<> set_type(CommType type, QCborValue parameters = {});
    QCoro::Task<> start();
    QCoro::Task<> stop();
    QCoro::Task<> reset();
    void non_async_stop();
    // DELETE_CONNECTION, and the data channel closes.
    void remove_connection();

    // Raw bytes to the device, past the server's scheduler.
    void send_bytes(const QByteArray &bytes);
    // SEND_PACKET, while sending is enabled or with the override. A REQUEST carries a deadline
    // past which the server drops it, and is not sent at all while the instruction pipe holds
    // more than MAX_PIPE_BACKLOG_FOR_REQUESTS unsent bytes.
    void send(int device_id, int packet_id, const PacketValue &value, bool override = false);
    static constexpr qint64 MAX_PIPE_BACKLOG_FOR_REQUESTS = 16 * 1024;
    // Requests not sent because the pipe to the server was backed up.
    quint64 stale_requests() const { return stale_requests_; }
    // Nothing when sending is disabled; an empty value (with a warning) before the data channel is
    // open; else the reply's values. Throws ProtocolTimeoutError.
    QCoro::Task<std::optional<PacketValue>> request(int device_id, int packet_id, Seconds timeout = DEFAULT_TIMEOUT,
                                                    bool override = false);
    // The GUI-side protocol's set/set2 through the data channel; nothing when sending is disabled.
    QCoro::Task<std::optional<bool>> set(int device_id, int packet_id, PacketValue value,
                                         Seconds timeout = DEFAULT_TIMEOUT, bool override = false);
    QCoro::Task<std::optional<std::pair<bool, PacketValue>>> set2(int device_id, int packet_id, PacketValue value,
                                                                  Seconds timeout = DEFAULT_TIMEOUT,
                                                                  bool override = false);
    void send_control(int device_id, int packet_id, const PacketValue &value);

    hc::CallbackToken add_bytes_callback(BytesCallback callback);
    void remove_bytes_callback(hc::CallbackToken token);
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback);
    void remove_packet_callback(hc::CallbackToken token);
    // Polls (device id, packet id) at `frequency` Hz and hands the replies to the callback.
    hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                             double frequency = 10.0);
    void set_heartbeat_frequency(hc::CallbackToken token, double frequency);
    void remove_heartbeat_callback(hc::CallbackToken token);
    bool heartbeat_running() const { return heartbeat_running_; }
    // The highest frequency asked for per key.
    std::map<std::pair<int, int>, double> heartbeat_keys() const;

    hc::CallbackRegistry<bool> connected_callbacks;

    void toggle_half_duplex(bool on);
    void set_comms_protocol(CommsProtocol kind);
    // ADD_MA_SLAVE with the slave's connection id, or nothing.
    void create_master_arm_slave(std::optional<int> slave_connection_id);
    void remove_master_arm_slave();

    // The GUI-side protocol on the data channel; null until it is open.
    ZVLPacketProtocol *zvl_protocol() const { return zvl_protocol_.get(); }
    PipeConnection *data_channel() const { return data_pipe_.get(); }

private:
    struct Callback {
        int device_id;
        int packet_id;
        PacketCallbackFn fn;
        double frequency; // heartbeat callbacks only
        hc::CallbackToken protocol_token = 0;
    };
    bool may_send(bool override) const;
    // The same for one frame: a motion demand also waits while the demand hold is taken.
    bool may_send(int packet_id, const PacketValue &value, bool override) const;
    void send_instruction(int instruction_id, const QCborValue &parameters);
    // SEND_PACKET of a REQUEST that the server drops once lifetime has passed.
    void send_request(int device_id, const PacketValue &ids, std::chrono::milliseconds lifetime);
    QCoro::Task<std::optional<QCborValue>> waited(int instruction_id, QCborValue parameters = {});
    QCoro::Task<> open_data_channel(const QCborValue &answer);
    void attach(Callback &c);
    void on_connected_notice(const QCborValue &parameters);
    void start_heartbeat();
    QCoro::Task<> heartbeat_loop(hc::CancellationToken token);

    InstructionClientProtocol *protocol_;
    quint64 stale_requests_ = 0;
    std::function<void()> recovery_;
    CommType connection_type_ = CommType::NONE;
    bool connected_ = false;
    hc::CallbackToken notice_token_ = 0;
    std::unique_ptr<PipeConnection> data_pipe_;
    std::unique_ptr<ZVLPacketProtocol> zvl_protocol_;
    std::map<hc::CallbackToken, BytesCallback> bytes_callbacks_;
    std::map<hc::CallbackToken, hc::CallbackToken> bytes_tokens_; // ours -> the pipe's
    std::map<hc::CallbackToken, Callback> packet_callbacks_;
    std::map<hc::CallbackToken, Callback> heartbeat_callbacks_;
    hc::CallbackToken last_token_ = 0;
    double max_heartbeat_frequency_ = MAX_HEARTBEAT_FREQUENCY;
    bool heartbeat_running_ = false;
    hc::CancellationToken heartbeat_cancel_;
    std::shared_ptr<spdlog::logger> log_;
};
