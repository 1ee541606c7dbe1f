#pragma once
// The factory's communication diagnostics: the modal CommDiagnostics and its wrapper
// CommDiagnosticsPanel. It puts the chosen connection into direct mode (the GUI process owns the
// serial port or UDP socket itself) and then, pass after pass, asks each listed board for one
// packet, timing each answer and counting the misses.
//
// The blocking direct requests run on a worker thread of the tool's own, never on the GUI loop;
// each pass's counters are handed to the GUI loop. A connection leaves direct mode only after the
// worker has stopped, whatever ends the test: a new connection chosen, the tool hidden, the tool
// destroyed at shutdown; the connection server then takes the link back.
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/factory_modules/scheduled_callbacks.h"
#include "hudpanels/factory_panel_kinds.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class CommConnection;

// One board's counters. Times in seconds.
struct DeviceStats {
    int device_id = 0;
    double last_response_time = 0;
    int answers = 0;
    double total_response_time = 0;
    int missed = 0;
    int requests = 0;
    QString last_data = QStringLiteral("0");

    // Over the answers only: requests that were never answered have no round trip.
    double average_response_time() const { return answers > 0 ? total_response_time / answers : 0.0; }
};

namespace comm_diagnostics {
// Blank-separated hex numbers ("1 2 0xD"), each 0 to 255; anything else gives nothing.
std::optional<std::vector<int>> parse_device_ids(const QString &text);
// The result text: one line per counter, a column per board, then each board's last data.
QString reliability_text(const std::vector<DeviceStats> &stats);
// Every packet as "NAME id".
QStringList packet_choices();
} // namespace comm_diagnostics

class CommDiagnostics : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList connection_names READ connection_names NOTIFY connection_changed)
    Q_PROPERTY(QString connection_name READ connection_name NOTIFY connection_changed)
    Q_PROPERTY(QString device_id_string READ device_id_string WRITE set_device_id_string NOTIFY devices_changed)
    Q_PROPERTY(QStringList packet_names READ packet_names CONSTANT)
    Q_PROPERTY(QString packet_text READ packet_text NOTIFY packet_changed)
    Q_PROPERTY(bool reliability_test READ reliability_test NOTIFY test_changed)
    Q_PROPERTY(QString reliability_test_text READ reliability_test_text NOTIFY result_changed)
    Q_PROPERTY(QString connect_button_text READ connect_button_text NOTIFY connect_state_changed)
    Q_PROPERTY(QColor connect_button_colour READ connect_button_colour NOTIFY connect_state_changed)
    Q_PROPERTY(bool controls_enabled READ controls_enabled NOTIFY direct_changed)
public:
    static inline const QString DEFAULT_DEVICES = QStringLiteral("1 2 3 4 5 6 7 0xD 0xE");
    static constexpr int DEFAULT_PACKET = 105; // RUN_TIME
    // The pause between passes, each request's time-out and the connect button's refresh.
    static inline std::chrono::milliseconds test_dt{100};
    static inline std::chrono::milliseconds request_timeout{30};
    static inline std::chrono::milliseconds connect_refresh{200};
    static constexpr char HOLDER[] = "communication diagnostics";

    explicit CommDiagnostics(QObject *parent = nullptr);
    // Stops the worker and leaves direct mode.
    ~CommDiagnostics() override;

    // The wrapper's open and close steps.
    void open();
    void close();
    bool is_open() const { return open_; }

    QStringList connection_names() const;
    QString connection_name() const;
    CommConnection *connection() const { return connection_; }
    // Choosing a connection moves direct mode to it (while open).
    Q_INVOKABLE void set_connection(const QString &name);
    void set_connection(CommConnection *connection);

    QString device_id_string() const { return device_id_string_; }
    // Rebuilds the counters; a text that does not parse empties the list (and the field).
    Q_INVOKABLE void set_device_id_string(const QString &text);
    const std::vector<int> &device_ids() const { return device_ids_; }

    QStringList packet_names() const { return comm_diagnostics::packet_choices(); }
    QString packet_text() const;
    int packet_id() const { return packet_id_; }
    // A choice "NAME id": the number after the blank.
    Q_INVOKABLE void set_packet_id(const QString &choice);

    bool reliability_test() const { return test_on_; }
    Q_INVOKABLE void toggle_reliability_test();
    QString reliability_test_text() const { return result_text_; }
    const std::vector<DeviceStats> &stats() const { return stats_; }

    QString connect_button_text() const;
    QColor connect_button_colour() const;
    // Off while the chosen connection is not (yet) in direct mode.
    bool controls_enabled() const;
    // A direct-mode switch is under way.
    bool switching() const { return switching_; }
    bool worker_running() const { return (worker_ && !worker_done_->load()) || gui_pass_.running; }

    // Reads the connection up to `attempts` times 1 ms apart until frames arrive.
    static std::vector<QByteArray> read_packets(CommConnection &connection, int attempts = 10);

signals:
    void connection_changed();
    void devices_changed();
    void packet_changed();
    void test_changed();
    void result_changed();
    void connect_state_changed();
    void direct_changed();

private:
    struct Worker;
    void reset_stats();
    void start_test();
    void stop_worker(bool wait);
    QCoro::Task<> run_test(std::shared_ptr<bool> alive);
    QCoro::Task<> reconcile_direct(std::shared_ptr<bool> alive);
    void request_reconcile();
    void take_pass(std::vector<DeviceStats> stats, QString error);
    // A serial port may only be used on the thread that opened it (the GUI thread): its passes
    // run here as a state machine whose every step blocks at most one short port read.
    void start_gui_passes();
    void gui_step();
    void stop_gui_passes();

    factory_kit::LinkHold link_hold_;
    QPointer<CommConnection> connection_;
    // The connection this tool put into direct mode.
    QPointer<CommConnection> direct_on_;
    // The connection that could not go into direct mode when last chosen.
    QPointer<CommConnection> failed_;
    bool open_ = false;
    bool switching_ = false;
    bool reconcile_again_ = false;

    QString device_id_string_ = DEFAULT_DEVICES;
    std::vector<int> device_ids_;
    int packet_id_ = DEFAULT_PACKET;
    bool test_on_ = false;
    std::vector<DeviceStats> stats_;
    QString result_text_;
    ScheduledPoll connect_poll_{this, QStringLiteral("connect_button_refresh")};

    struct GuiPass {
        bool running = false;
        bool waiting_answer = false;
        size_t index = 0;
        std::chrono::steady_clock::time_point next_pass{};
        std::chrono::steady_clock::time_point asked{};
    } gui_pass_;
    std::vector<DeviceStats> gui_stats_;
    ScheduledPoll gui_poll_{this, QStringLiteral("serial_pass_step")};

    std::unique_ptr<std::thread> worker_;
    std::shared_ptr<std::atomic<bool>> worker_done_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<Worker> worker_state_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The wrapper on the factory tab: shown, it holds the station's loop and every product's
// controls, and opens the modal; hidden, the test stops, direct mode ends and the holds go back.
class CommDiagnosticsPanel : public FactoryModalTool {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/CommDiagnosticsPanel.qml";

    explicit CommDiagnosticsPanel(QObject *parent = nullptr);
    CommDiagnostics *diagnostics() const;

protected:
    void before_open() override;
    void after_close() override;
};
