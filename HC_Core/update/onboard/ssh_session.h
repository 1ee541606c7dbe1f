#pragma once
// The one SSH/SFTP session to an arm's on-board computer, over libssh.
//
// `SshSession` is the blocking session: it connects with a 10 s time-out, checks the server's host
// key against the station's own known-hosts file, logs in with the password only (no key file, no
// agent, no ~/.ssh/config), runs commands and moves files. Each call is made on one thread at a
// time; abort() may be called from any thread and ends a running transfer or command at its next
// block.
//
// `OnboardComputerSession` runs those calls on worker threads for code on the GUI thread: every
// call is a coroutine whose result comes back on the GUI thread. A result that arrives after the
// owner object went away (the arm was removed) is dropped: the call then reports `dropped` and its
// caller must touch nothing of the owner.
//
// Host keys: an unknown key and a changed key are both refused with an error naming the host. A
// key is trusted only through trust_host_key(), which a panel calls once the operator has seen and
// confirmed the key's fingerprint; a changed key is never written over.
//
// The password never reaches a log or an error text; errors name the host and the user.
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QObject;

namespace onboard {

inline constexpr std::chrono::seconds CONNECT_TIMEOUT{10};

struct Endpoint {
    QString host;
    int port = 22;
};

struct Login {
    QString user;
    QString password;
};

// Done (bytes so far), total (bytes to move).
using Progress = std::function<void(qint64 done, qint64 total)>;

enum class HostKeyState { Known, Unknown, Changed, Error };

struct HostKey {
    HostKeyState state = HostKeyState::Error;
    // "SHA256:…" of the key the server offered; empty when none was seen.
    QString fingerprint;
    QString error;
};

class SshSession {
public:
    SshSession(Endpoint endpoint, Login login, std::filesystem::path known_hosts,
               std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT);
    ~SshSession();
    SshSession(const SshSession &) = delete;
    SshSession &operator=(const SshSession &) = delete;

    // Connects, checks the host key and logs in. Empty on success, else what went wrong.
    QString open();
    bool is_open() const;
    void close();

    // No command the station runs prints more than this; past it the command is stopped.
    static inline qint64 max_command_output = qint64(4) << 20;
    // The command's standard output as UTF-8 lines (without their line ends); its exit code is
    // not used. Empty error on success; output past max_command_output is an error.
    QString run_command(const QString &command, QStringList &lines);
    // Copies the remote file to `local` (created or truncated). A transfer that ends before the
    // remote size is reached is an error; so is a file larger than `max_bytes` (when given),
    // found from its size before the transfer or while reading (a special file reports size 0).
    // The caller owns `local` either way.
    QString download(const QString &remote, const std::filesystem::path &local, const Progress &progress = {},
                     std::optional<qint64> max_bytes = std::nullopt);
    QString upload(const std::filesystem::path &local, const QString &remote, const Progress &progress = {});

    void abort();

    // The key the server at `endpoint` offers, and how the known-hosts file takes it.
    static HostKey host_key(const Endpoint &endpoint, const std::filesystem::path &known_hosts,
                            std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT);
    // Adds the server's key to the known-hosts file when it is unknown and its fingerprint is the
    // one the operator confirmed. Empty on success.
    static QString trust_host_key(const Endpoint &endpoint, const std::filesystem::path &known_hosts,
                                  const QString &confirmed_fingerprint,
                                  std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
    std::atomic<bool> aborted_{false};
    std::mutex mutex_;
};

struct SessionResult {
    QString error;
    // The owner went away while the call ran: nothing of it may be touched.
    bool dropped = false;
    bool ok() const { return !dropped && error.isEmpty(); }
};

struct CommandResult : SessionResult {
    QStringList lines;
};

class OnboardComputerSession {
public:
    // `owner`: the object the results are for (the arm's manager or panel).
    OnboardComputerSession(QObject *owner, Endpoint endpoint, Login login, std::filesystem::path known_hosts,
                           std::chrono::milliseconds connect_timeout = CONNECT_TIMEOUT);
    // The session and the settings' login, port and known-hosts file for the computer at `host`.
    // Nothing, with `error` set, when no password is set or there is no settings folder.
    static std::unique_ptr<OnboardComputerSession> from_settings(QObject *owner, const QString &host, QString &error);
    ~OnboardComputerSession();
    OnboardComputerSession(const OnboardComputerSession &) = delete;
    OnboardComputerSession &operator=(const OnboardComputerSession &) = delete;

    const Endpoint &endpoint() const { return endpoint_; }
    const QString &user() const { return user_; }

    QCoro::Task<SessionResult> open();
    QCoro::Task<CommandResult> run_command(QString command);
    // `progress` is called on the GUI thread while the owner exists.
    QCoro::Task<SessionResult> download(QString remote, std::filesystem::path local, Progress progress = {},
                                        std::optional<qint64> max_bytes = std::nullopt);
    QCoro::Task<SessionResult> upload(std::filesystem::path local, QString remote, Progress progress = {});
    QCoro::Task<SessionResult> close();
    // Ends a running call at its next block; the session is closed after it.
    void abort();

    static QCoro::Task<HostKey> host_key(Endpoint endpoint, std::filesystem::path known_hosts);
    static QCoro::Task<SessionResult> trust_host_key(Endpoint endpoint, std::filesystem::path known_hosts,
                                                     QString confirmed_fingerprint);

private:
    QPointer<QObject> owner_;
    Endpoint endpoint_;
    QString user_;
    std::shared_ptr<SshSession> session_;
};

} // namespace onboard
