#pragma once
// The desktop's and the terminal's requests to end the program (SIGTERM, SIGINT, SIGHUP on POSIX
// systems) turned into a Qt signal on the GUI thread, so that they run the station's own shutdown
// instead of ending it in the middle of writing a log file. The operating-system handler only
// notes the request and writes one byte into a pipe this object owns; a socket notifier reads it
// in the event loop. A request that arrives before the loop runs waits in the pipe. After the
// first request the default action is back, so a second one ends a station whose shutdown hangs.
// Where the platform has no such signals the object does nothing.
#include <QObject>

#include <memory>

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers. One object at a time; a second one installs nothing.
    explicit TerminationSignals(QObject *parent = nullptr);
    // Puts the previous handlers back.
    ~TerminationSignals() override;

    // Whether the handlers are in place.
    bool installed() const;

    // A termination request arrived in this process. Set inside the handler itself, so code that
    // runs before `received` is delivered (a link to a child that ended from the same request)
    // can tell a requested end from a failure.
    static bool requested();

    // "SIGTERM", "SIGINT", "SIGHUP", or the number.
    static QString name(int signal_number);

signals:
    void received(int signal_number);

private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};
