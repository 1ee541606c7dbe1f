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
// Remote paths: every path a transfer, size or mkdir names must lie under the login's home
// folder (a relative one is taken from there); the computer's other files are never touched.
// Commands are fixed text: every outside value in them goes through shell_quote().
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
// One line of a command's output (UTF-8, without its line end), as it comes.
using LineFn = std::function<void(const QString &line)>;

// `text` as one single-quoted word of a POSIX shell command, whatever it holds.
QString shell_quote(const QString &text);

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
    // The command's standard output as UTF-8 lines (without their line ends), each also handed to
    // `on_line` as soon as it is complete, and its exit status (nothing when the command gave
    // none, e.g. it was killed). Empty error when the command ran to its end, whatever its exit
    // status; output past max_command_output is an error.
    QString run_command(const QString &command, QStringList &lines, const LineFn &on_line = {},
                        std::optional<int> *exit_status = nullptr);
    // The size of a remote file.
    QString remote_size(const QString &remote, qint64 &size);
    // Makes a remote folder; one that is already there is no error.
    QString make_folder(const QString &remote);
    // The login's home folder as the server names it (known once a transfer ran or home() was
    // asked); empty on failure, with `error` set.
    QString home(QString &error);
    // Copies the remote file to `local` (created or truncated). A transfer that ends before the
    // remote size is reached is an error; so is a file larger than `max_bytes` (when given),
    // found from its size before the transfer or while reading (a special file reports size 0).
    // The caller owns `local` either way.
    QString download(const QString &remote, const std::filesystem::path &local, const Progress &progress = {},
                     std::optional<qint64> max_bytes = std::nullopt);
    QString upload(const std::filesystem::path &local, const QString &remote, const Progress &progress = {});
    // The SFTP status the server gave for the last failed transfer, size or mkdir (the
    // SSH_FX_* codes: 2 no such file, 3 permission denied, 4 failure); 0 when the last call
    // failed without one (the connection, a refused path) or did not fail.
    int last_sftp_status() const { return last_sftp_status_; }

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
    // One SFTP call: the checked remote path, and the call's SFTP status published when it ends.
    struct SftpCall;
    std::unique_ptr<Impl> d_;
    std::atomic<bool> aborted_{false};
    std::atomic<int> last_sftp_status_{0};
    std::mutex mutex_;
};

struct SessionResult {
    QString error;
    // The owner went away while the call ran: nothing of it may be touched.
    bool dropped = false;
    // Of a failed transfer: the server's SFTP status (SshSession::last_sftp_status()).
    int sftp_status = 0;
    bool ok() const { return !dropped && error.isEmpty(); }
};

struct CommandResult : SessionResult {
    QStringList lines;
    // Nothing when the command gave no exit status.
    std::optional<int> exit_status;
    // Ran to its end with exit status 0.
    bool succeeded() const { return ok() && exit_status == 0; }
    // "exit status 3", "no exit status" or the session's error.
    QString failure() const;
};

struct SizeResult : SessionResult {
    qint64 size = -1;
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
    // `on_line` gets each output line on the GUI thread while the owner exists, in order and
    // before the result.
    QCoro::Task<CommandResult> run_command(QString command, LineFn on_line = {});
    QCoro::Task<SizeResult> remote_size(QString remote);
    QCoro::Task<SessionResult> make_folder(QString remote);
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
