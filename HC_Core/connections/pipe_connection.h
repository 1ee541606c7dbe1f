#pragma once
// One end of a pipe between the station's two processes, as a transport: either the hosting
// end (it made the pipe and waits for the other process to join) or the joining end (it was
// given the pipe's reference).
//
// What happens when the pipe breaks is the owner's choice: set_recovery() names a routine that
// runs when a pipe that had connected breaks without disconnect() having been called. The GUI
// process gives it the program restart; the connection server's data pipes give none, so a
// closed data pipe never restarts anything.
#include "HC_Core/connections/connection_base.h"
#include "HC_Core/connections/pipe_host.h"
#include "HC_Core/connections/protocol_adapter.h"

#include <spdlog/logger.h>

#include <variant>

// Longest wait for the hosting end to answer a joining end.
inline constexpr std::chrono::milliseconds PIPE_CONNECT_TIMEOUT{5000};

class PipeConnection : public ConnectionBase {
    Q_OBJECT
public:
    explicit PipeConnection(PipeReference end, QObject *parent = nullptr);
    explicit PipeConnection(std::unique_ptr<PipeHost> end, QObject *parent = nullptr);
    ~PipeConnection() override;

    void set_recovery(std::function<void()> recover) { recover_ = std::move(recover); }

    // The reference to hand to the other process (the hosting end's, or the one joined).
    PipeReference reference() const;

    bool connected() const override;
    // -2 while a connect runs; otherwise no value, whether the pipe opened or not (a failure
    // is logged). A hosting end waits here until the other process has joined.
    QCoro::Task<std::optional<int>> connect() override;
    void disconnect() override;
    // -1 when not connected.
    std::optional<int> send_bytes(const QByteArray &bytes) override;
    qint64 bytes_to_write() const override;

    // [name, token]: joins another pipe. A new end replaces the old one and, when connected,
    // the transport reconnects on it.
    bool reconfigure(const QVariantList &params) override;
    void reconfigure(PipeReference end);
    void reconfigure(std::unique_ptr<PipeHost> end);

    std::chrono::milliseconds connect_timeout = PIPE_CONNECT_TIMEOUT;

private:
    QCoro::Task<OpenResult> open_end();
    void handle_lost(const QString &error);
    void replace_end();

    std::variant<PipeReference, std::unique_ptr<PipeHost>> end_;
    std::unique_ptr<ProtocolAdapter> adapter_;
    std::function<void()> recover_;
    bool recover_marked_ = false;
    hc::TryLock connect_lock_;
    hc::CancellationToken cancel_;
    std::shared_ptr<spdlog::logger> log_;
};
