#pragma once
// The debug console's evaluator. Typed commands are JavaScript run in a QJSEngine of their own on a
// thread of their own, so a command that never ends cannot hold the GUI thread (and with it the
// emergency stop); a watchdog thread interrupts any command still running after `time_limit`.
//
// The engine is a sandbox: it has the language's built-ins and two names, `product_list` and
// `connection_list`, and nothing else: no file, process, network or module access, no console,
// no Qt object. The two lists are plain values copied from the live products and connections on
// the GUI thread right before each command (ConsoleSnapshot), with a few read-only methods: no
// pointer to a live object ever reaches the engine, so nothing typed can change the station.
#include <QObject>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <memory>

// The live products and connections as the console shows them, taken on the GUI thread.
struct ConsoleSnapshot {
    // One map per arm product: name, class_name, device_ids, active_device_ids, connection.
    QVariantList products;
    // One map per connection: name, type, connected, direct.
    QVariantList connections;

    static ConsoleSnapshot take();
};

class ConsoleSandbox : public QObject {
    Q_OBJECT
public:
    // A command still running after this long is interrupted.
    static inline std::chrono::milliseconds time_limit{1000};

    struct Result {
        QString text;
        bool error = false;
        bool interrupted = false;
    };

    explicit ConsoleSandbox(QObject *parent = nullptr);
    // Interrupts a running command and ends both threads.
    ~ConsoleSandbox() override;

    // Queues a command; its result comes with evaluated() on this object's thread, in order.
    void evaluate(quint64 id, const QString &command, const ConsoleSnapshot &snapshot);

signals:
    void evaluated(quint64 id, QString text, bool error, bool interrupted);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
