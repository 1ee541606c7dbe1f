#pragma once
// The connection handle everything in the GUI process holds: one object per device link. It keeps
// the link's settings, asks the connection server (through its DeviceConnection) to open, close
// and reconfigure the link, sends packets and control demands, performs requests with time-outs,
// and holds the packet, heartbeat and byte callbacks of its users so that they survive changes of
// the link underneath (including the link being created after them). It keeps the last raw bytes
// received for callers that read frames themselves, watches UDP links for silence, and has a
// direct mode in which this process opens the port itself (factory diagnostics).
#include "HC_Core/async_tools.h"
#include "HC_Core/callbackobject.h"
#include "HC_Core/comm_type.h"
#include "HC_Core/connection_controller/device_connection.h"
#include "HC_Core/enums/comms_protocol.h"
#include "HC_Core/packet_connection.h"

#include <QByteArray>
#include <QCborValue>
#include <QStringList>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

class SerialDirectConnection;
class ConnectionClient;

// The link did not come into being in time, or an operation is not available for the type.
class ConnectionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The settings config_connection takes. `port` is the serial port name, or the socket port as text.
struct ConnectionConfig {
    QString port;
    QString ip;
    int baudrate = 115200;
    int byte_size = 8;
    QString parity = QStringLiteral("N");
    double stop_bits = 1;
    double timeout = 3.0;
    bool server = false;
};

class CommConnection : public PacketConnection {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    using BytesFn = std::function<void(const QByteArray &)>;

    // Raw bytes kept for read(); older bytes are dropped from the front.
    static constexpr int BUFF_SIZE = 4096;
    // Longest wait for the server link before an operation that needs it gives up.
    static inline std::chrono::milliseconds link_wait{30000};
    // UDP watchdog: first deadline after set_udp, the deadline bytes push ahead, the pause after a reset.
    static constexpr Seconds UDP_FIRST_DEADLINE{5.0};
    static constexpr Seconds UDP_DEADLINE{2.0};
    static constexpr Seconds UDP_RESET_PAUSE{1.0};
    // Pause after stopping the server's link before this process opens the port itself.
    static inline std::chrono::milliseconds direct_port_release{200};
    // direct_request reads this often.
    static inline std::chrono::milliseconds direct_poll{1};
    static constexpr Seconds DEFAULT_REQUEST_TIMEOUT{0.2};

    // Every time-out and watchdog reads this clock; tests replace it.
    static inline std::function<Clock::time_point()> clock = [] { return Clock::now(); };

    // Every live connection in creation order; entry 0 is the fallback "NONE" connection.
    static const std::vector<CommConnection *> &connections();
    // The client that makes the server links; ConnectionClient::instance unless set.
    static ConnectionClient *connection_client();

    explicit CommConnection(QObject *parent = nullptr);
    ~CommConnection() override;

    const int uid;
    QString name;

    // --- Type and settings ---
    CommType type() const { return type_; }
    // Records the kind only; the server learns of it through config_connection.
    void set_type(CommType type);
    // The same from a stored number; anything that is no CommType throws std::invalid_argument
    // "Unknown Type <value>".
    void set_type(int value);

    QString serial_port;
    int baudrate = 115200;
    int byte_size = 8;
    QString parity = QStringLiteral("N");
    double stop_bits = 1;
    QString socket_ip;
    int socket_port = 0;
    double timeout = 3.0;

    bool half_duplex() const { return half_duplex_; }
    void set_half_duplex(bool on);
    CommsProtocol comms_protocol() const { return comms_protocol_; }
    void set_comms_protocol(CommsProtocol kind);

    // Stores the settings of the current type and configures the server link as a task (failures
    // are logged).
    void config_connection(const ConnectionConfig &config);
    // By type: the matching set_* call, then start(). Throws ConnectionError when the link does
    // not come, NotImplementedError for SERIAL_LIBFTDI.
    QCoro::Task<bool> async_config_connection(ConnectionConfig config);
    QCoro::Task<bool> set_none();
    QCoro::Task<bool> set_serial(QString port, int baudrate, int byte_size, QString parity, double stop_bits);
    QCoro::Task<bool> set_udp(QString ip, int port);
    QCoro::Task<bool> set_tcp(QString ip, int port);
    QCoro::Task<bool> set_serial_ftdi(QString port, int baudrate, int byte_size, QString parity, double stop_bits);
    // Does not empty the buffer nor wait for the link: its caller waits first.
    QCoro::Task<bool> set_simulator(QCborValue joints, std::optional<int> base_comms_device_id,
                                    std::optional<int> compute_device_id);

    // Starts the server link as a task when the type is not NONE; always 0.
    int connect();
    QCoro::Task<int> start();
    void close();
    int reconnect() { return -2; }
    // Type NONE, products moved to the fallback connection, every callback dropped, the server's
    // connection id deleted. Leaving `connections` is the owner's step (destroying the object).
    QCoro::Task<> remove_connection();

    // The server link; waits at most link_wait for it. Null when it failed or timed out.
    QCoro::Task<DeviceConnection *> wait_for_link();
    DeviceConnection *device_connection() const { return device_connection_; }
    bool linked() const { return device_connection_ != nullptr; }

    bool connected() const override;
    bool sending_enabled() const override;
    commconnection_methods::SendQueue &send_queue() override { return send_queue_; }
    // Held by whoever sends what it takes from the front of the send queue.
    class QueueDrain {
    public:
        explicit QueueDrain(CommConnection &c) : c_(c) { c_.draining_queue_ = true; }
        ~QueueDrain() { c_.draining_queue_ = false; }
        QueueDrain(const QueueDrain &) = delete;
        QueueDrain &operator=(const QueueDrain &) = delete;

    private:
        CommConnection &c_;
    };
    hc::CallbackRegistry<bool> connected_callbacks;

    // --- Sending ---
    // 1 when handed to the server link or, in direct mode, written to the port; 0 when nothing was
    // sent (no link, no data, sending off, a failed direct write).
    // A MODE drops every MODE still in the send queue for the same device (for any device when
    // sent to all), which would otherwise go out after it, unless it is itself taken from that
    // queue (inside a QueueDrain), whose later entries are newer than it.
    // Virtual so that products can be tested against a recording stand-in.
    virtual int send(int device_id, int packet_id, const PacketValue &data, bool append_only = false, bool v2 = false,
                     bool override = false);
    virtual int send_control(int device_id, int packet_id, const PacketValue &data);
    // Raw bytes to the device past the server's scheduler: 1 when written.
    int send_bytes(const QByteArray &bytes);
    // The same, giving the number of bytes written, or -1 when nothing could be written.
    int send_raw(const QByteArray &bytes);

    // --- Receiving ---
    // Complete frames (COBS-encoded, without their zero) from the receive buffer (or, in direct
    // mode, from the port); the incomplete rest waits for the next call. Safe from any thread.
    std::vector<QByteArray> read(int byte_count = BUFF_SIZE);
    // What read() does with the frames thrown away: the buffer is emptied and an incomplete frame
    // kept for the next read, without building the frames (the connection manager's drain).
    void drop_received_frames();
    QByteArray read_bytes(int byte_count = BUFF_SIZE);
    QByteArray read_raw(int byte_count = BUFF_SIZE) { return read_bytes(byte_count); }
    void clear_bytes();
    // Bytes waiting in the receive buffer.
    int buffered_bytes() const;
    // When bytes last came (nothing before the first).
    std::optional<Clock::time_point> time_of_last_bytes() const;

    // --- Requests ---
    // The reply's values; a ProtocolTimeoutError when none came; an empty value while the data
    // pipe is not open; nothing when sending is disabled without override, in direct mode or
    // without the link.
    QCoro::Task<std::optional<PacketValue>> request_value(int device_id, int packet_id,
                                                          Seconds timeout = DEFAULT_REQUEST_TIMEOUT,
                                                          bool override = false);
    QCoro::Task<RequestReply> request(int device_id, int packet_id, double timeout_s, bool override) override;
    // Write with read-back, only while sending is enabled.
    QCoro::Task<std::optional<bool>> set(int device_id, int packet_id, PacketValue data,
                                         Seconds timeout = DEFAULT_REQUEST_TIMEOUT);
    QCoro::Task<std::optional<std::pair<bool, PacketValue>>> set2(int device_id, int packet_id, PacketValue data,
                                                                  Seconds timeout = DEFAULT_REQUEST_TIMEOUT);
    // Direct mode, blocking (any thread): the first answer of that device and packet; throws
    // ProtocolTimeoutError when none came in time.
    PacketValue direct_request(int device_id, int packet_id, Seconds timeout = DEFAULT_REQUEST_TIMEOUT);

    // The same exchanges for devices, their outcome as a value instead of an exception.
    QString connection_name() const override { return name; }
    bool send_packet(int device_id, int packet_id, const PacketValue &data, bool override) override
    {
        return send(device_id, packet_id, data, false, false, override) == 1;
    }
    QCoro::Task<SetReply> set_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override;
    QCoro::Task<SetReply> set2_checked(int device_id, int packet_id, PacketValue data, double timeout_s) override;

    // --- Callbacks ---
    hc::CallbackToken add_packet_callback(int device_id, int packet_id, PacketCallbackFn callback) override;
    void remove_packet_callback(int device_id, int packet_id, hc::CallbackToken token) override;
    hc::CallbackToken add_heartbeat_callback(int device_id, int packet_id, PacketCallbackFn callback,
                                             double frequency = 10.0) override;
    void remove_heartbeat_callback(int device_id, int packet_id, hc::CallbackToken token) override;
    hc::CallbackToken add_byte_callback(BytesFn callback);
    void remove_byte_callback(hc::CallbackToken token);
    size_t packet_callback_count() const { return packet_callbacks_.size(); }
    size_t heartbeat_callback_count() const { return heartbeat_callbacks_.size(); }
    size_t byte_callback_count() const { return byte_callbacks_.size(); }

    // --- Master-arm pairing ---
    void create_master_arm_slave(CommConnection *slave);
    void remove_master_arm_slave();
    void set_bi_directional_filtered(bool on);
    bool is_passthrough = false;

    // --- UDP watchdog ---
    // One look at the deadline: resets a silent link (while sending is enabled) and gives how long
    // to sleep before the next look. Nothing once the type is no longer UDP.
    std::optional<Seconds> udp_watchdog_step(Clock::time_point now);
    std::optional<Clock::time_point> udp_deadline() const { return udp_deadline_; }
    // Counts the resets asked of the server link (for the operator's log and tests).
    int udp_resets = 0;
    // The watchdog found the UDP peer silent (its deadline passed with no bytes) and no bytes came
    // since: the socket is open but nothing answers. Watchers are told on every change.
    bool udp_silent() const { return udp_silent_; }
    hc::CallbackRegistry<bool> udp_silent_callbacks;

    // --- Direct mode ---
    // Entering stops the server's link and opens the port here; leaving closes it and restarts the
    // server's link. False when entering failed (the server's link is then restored).
    QCoro::Task<bool> toggle_direct(bool on);
    bool direct() const { return direct_; }

    // --- The connection manager's bookkeeping ---
    struct LoopState {
        double wait_for_request_timer = 0.0;
        int request_interval_ctr = 0;
        int product_request_number = 0;
        int requests_queue_remaining = 0;
        int requests_queue_remaining_prev = 0;
        Clock::time_point receive_wait_start_time{};
        double receive_timeout = 0.1;
        // (device id, packet id) replies still awaited from the last half-duplex batch.
        std::multiset<std::pair<int, int>> awaited_replies;
    } loop;
    std::vector<CallbackObject> temporary_callbacks;
    std::vector<CallbackObject> permanent_callbacks;

    // --- Class operations ---
    // "Connection <n>" with the smallest n that no live connection and no name in `reserved` holds.
    static QString free_name(const QStringList &reserved = {});
    static QStringList get_printable_connection_list();
    static QStringList get_connection_names_list();
    static CommConnection *get_connection_with_name(const QString &name);
    static CommConnection *get_connection_from_name(const QString &name);

    // The byte handler of the server link (public so tests and the benchmark can feed it).
    void on_bytes(const QByteArray &chunk);

signals:
    // After a packet from the server link was dispatched (the manager counts replies with it).
    void packet_seen(int device_id, int packet_id);

private:
    struct Entry {
        int device_id = 0;
        int packet_id = 0;
        PacketCallbackFn fn;
        double frequency = 0.0;
        hc::CallbackToken link_token = 0;
    };
    struct ByteEntry {
        BytesFn fn;
        hc::CallbackToken link_token = 0;
    };

    QCoro::Task<> create_link();
    void attach_link(DeviceConnection *dc);
    void attach_entry(Entry &e, bool heartbeat);
    QCoro::Task<bool> set_link_type(CommType type, QCborValue parameters, bool clear_buffer = true);
    void arm_udp_watchdog();
    QCoro::Task<> udp_watchdog(hc::CancellationToken token);
    void run_task(QCoro::Task<> task, const char *what);
    QCoro::Task<> guarded(QCoro::Task<> task, std::string what);
    QByteArray take_direct_bytes(int byte_count, bool *error);
    // True when the whole frame went out.
    bool direct_write(const QByteArray &frame, const char *serial_warning);
    void close_direct_port();
    void direct_failed(const QString &why);
    void on_packet(int device_id, int packet_id, const PacketValue &value);

    CommType type_ = CommType::NONE;
    bool half_duplex_ = true;
    CommsProtocol comms_protocol_ = CommsProtocol::ZVL;
    QPointer<DeviceConnection> device_connection_;
    bool link_failed_ = false;
    hc::AsyncEvent link_ready_;
    hc::CallbackToken connected_token_ = 0;
    hc::CallbackToken bytes_token_ = 0;
    hc::CallbackToken dispatch_token_ = 0;
    std::optional<CommConnection *> pending_slave_;
    bool pending_slave_set_ = false;

    std::map<hc::CallbackToken, Entry> packet_callbacks_;
    std::map<hc::CallbackToken, Entry> heartbeat_callbacks_;
    std::map<hc::CallbackToken, ByteEntry> byte_callbacks_;
    hc::CallbackToken last_token_ = 0;

    mutable std::mutex buffer_mutex_;
    QByteArray buffer_;
    QByteArray remainder_;
    std::optional<Clock::time_point> time_of_last_bytes_;

    commconnection_methods::SendQueue send_queue_;
    bool draining_queue_ = false;

    void set_udp_silent(bool silent);

    std::optional<Clock::time_point> udp_deadline_;
    bool udp_silent_ = false;
    hc::CancellationToken udp_watchdog_cancel_;
    bool udp_watchdog_running_ = false;

    std::atomic<bool> direct_{false};
    std::recursive_mutex direct_mutex_;
    std::unique_ptr<SerialDirectConnection> serial_device_;
    int udp_socket_ = -1;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
