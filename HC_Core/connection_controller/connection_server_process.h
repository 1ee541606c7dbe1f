#pragma once
// The connection-server child process as the GUI process sees it: the same executable started
// with the hidden role switch, joined to the GUI by the instruction pipe. The GUI hosts the pipe
// and hands its reference to the child on the command line.
#include "HC_Core/connections/pipe_host.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace hc_hud {

// The role switch the child is started with; main() dispatches on it before anything else.
inline constexpr char CONNECTION_SERVER_SWITCH[] = "--connection-server";

class ConnectionServerProcess : public QObject {
    Q_OBJECT
public:
    // How long the child is given to end after it was asked to, before it is killed.
    static constexpr std::chrono::milliseconds TERMINATE_GRACE{1500};

    // Hosts a new instruction pipe and starts `program` as its connection server. Nothing when
    // the pipe cannot be made or the program cannot be started (error says why).
    static std::unique_ptr<ConnectionServerProcess> start(const QString &program, QString *error = nullptr);
    ~ConnectionServerProcess() override;

    // The GUI's end of the instruction pipe, for the connection client; null once taken.
    std::unique_ptr<PipeHost> take_instruction_pipe();

    bool running() const;
    qint64 pid() const { return pid_; }

    // Ends the child: asks it to end and kills it after TERMINATE_GRACE, then lets the holder of
    // the pipes' GUI ends close them (a pipe to the server that breaks while connected restarts
    // the station; these close on purpose, after the server, before any event of theirs is
    // handled). Returns once the child is gone. Safe to call more than once.
    void terminate();
    void set_before_terminate(std::function<void()> close_pipe) { before_terminate_ = std::move(close_pipe); }

private:
    ConnectionServerProcess(std::unique_ptr<PipeHost> pipe);

    std::unique_ptr<PipeHost> pipe_;
    QProcess process_;
    qint64 pid_ = 0;
    std::function<void()> before_terminate_;
};

} // namespace hc_hud
