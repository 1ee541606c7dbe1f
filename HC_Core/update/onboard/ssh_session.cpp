/*
 * Logs in to a remote computer over libssh with a password, runs commands and moves files by SFTP,
 * and checks or records the server's host key. SshSession does the blocking work under one mutex,
 * with the libssh handles and SFTP state held in its Impl; open() must succeed before a command or
 * SFTP call can. OnboardComputerSession wraps it for the GUI: an awaited call copies what it
 * needs, runs on a worker thread and comes back with a result. abort() takes no lock, so it can
 * reach a call that is still running and holds the mutex.
 */
#include "HC_Core/update/onboard/ssh_session.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

namespace onboard {

namespace {

const auto &log()
{
    static const auto logger = HC_Core::hc_logging::getLogger("HC_Core.update.ssh_session");
    return logger;
}

// Buffer size for command output and file transfers. The transfer loops look at the abort flag
// once per block, so a stop takes effect after the block in flight.
constexpr size_t CHUNK = 32 * 1024;
// How long one wait for command output lasts before the abort flag is looked at again.
constexpr int READ_SLICE_MS = 500;

QString where(const Endpoint &e)
{
    return QStringLiteral("%1:%2").arg(e.host).arg(e.port);
}

QString ssh_error_text(ssh_session s)
{
    return QString::fromUtf8(ssh_get_error(s));
}

// Gives the SHA-256 fingerprint as text, or nothing when a libssh step fails. The key, the hash
// and the text are separate allocations, each released by its own libssh function on the way out,
// also when a later step fails.
std::optional<QString> server_fingerprint(ssh_session s)
{
    ssh_key key = nullptr;
    if (ssh_get_server_publickey(s, &key) != SSH_OK)
        return std::nullopt;
    unsigned char *hash = nullptr;
    size_t len = 0;
    std::optional<QString> out;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) == SSH_OK) {
        char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
        if (text) {
            out = QString::fromUtf8(text);
            ssh_string_free_char(text);
        }
        ssh_clean_pubkey_hash(&hash);
    }
    ssh_key_free(key);
    return out;
}

// A libssh session set up to reach `endpoint` with nothing of the user's own SSH set-up: no
// config file, no key files, no agent, only the station's known-hosts file.
ssh_session new_session(const Endpoint &endpoint, const QString &user, const std::filesystem::path &known_hosts,
                        std::chrono::milliseconds timeout, QString &error)
{
    // Only an address: a host text is never parsed for a user or options.
    if (QHostAddress(endpoint.host).isNull()) {
        error = QStringLiteral("\"%1\" is no IP address of an on-board computer").arg(endpoint.host);
        return nullptr;
    }
    if (endpoint.port <= 0 || endpoint.port > 65535) {
        error = QStringLiteral("%1 is no SSH port of %2").arg(endpoint.port).arg(endpoint.host);
        return nullptr;
    }
    ssh_session s = ssh_new();
    if (!s) {
        error = QStringLiteral("Cannot create an SSH session for %1").arg(endpoint.host);
        return nullptr;
    }
    const QByteArray host = endpoint.host.toUtf8();
    const QByteArray u = user.toUtf8();
    const std::string kh = known_hosts.string();
    const std::string dir = known_hosts.parent_path().string();
    unsigned int port = unsigned(endpoint.port);
    // libssh takes whole seconds here, so the time is rounded up and is at least 1: 1500 ms gives
    // (1500 + 999) / 1000 = 2, and 0 ms gives 0, which is raised to 1.
    long seconds = long(std::max<std::int64_t>(1, (timeout.count() + 999) / 1000));
    bool no = false;
    int zero = 0;
    int one = 1;
    // The chain stops at the first option that fails, so the session's error text belongs to that
    // option. The options have to be in place before ssh_connect(), which would otherwise read the
    // SSH config files. An empty user is left out: host_key() and trust_host_key() only need the
    // key exchange, not a login.
    const bool ok = ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_HOST, host.constData()) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK
                    && (u.isEmpty() || ssh_options_set(s, SSH_OPTIONS_USER, u.constData()) == SSH_OK)
                    && ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &seconds) == SSH_OK
                    // The station's folder stands in for ~/.ssh, so no default key file is looked for.
                    && ssh_options_set(s, SSH_OPTIONS_SSH_DIR, dir.c_str()) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kh.c_str()) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kh.c_str()) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &zero) == SSH_OK
                    && ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &zero) == SSH_OK
                    // Each SFTP write waits for its answer: without this, every small packet
                    // waits for the delayed acknowledgement of the one before (about 1 MiB/s).
                    && ssh_options_set(s, SSH_OPTIONS_NODELAY, &one) == SSH_OK;
    if (!ok) {
        // The text is read out before ssh_free(), because libssh keeps it inside the session.
        error = QStringLiteral("Cannot set up the SSH session for %1: %2").arg(endpoint.host, ssh_error_text(s));
        ssh_free(s);
        return nullptr;
    }
    if (ssh_connect(s) != SSH_OK) {
        error = QStringLiteral("Cannot connect to %1: %2").arg(where(endpoint), ssh_error_text(s));
        ssh_free(s);
        return nullptr;
    }
    return s;
}

// Turns libssh's verdict into a state and, for all but a known key, a text for the user. A server
// that offers another kind of key than the one on file counts as changed, not as unknown, so
// trust_host_key() will not add it. A missing known-hosts file counts as unknown, which is how the
// first key can be trusted. The fingerprint is empty when it could not be read.
HostKey check_host_key(ssh_session s, const Endpoint &endpoint)
{
    HostKey key;
    key.fingerprint = server_fingerprint(s).value_or(QString());
    switch (ssh_session_is_known_server(s)) {
    case SSH_KNOWN_HOSTS_OK:
        key.state = HostKeyState::Known;
        break;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        key.state = HostKeyState::Changed;
        key.error = QStringLiteral("The host key of %1 has changed (%2): the connection is refused")
                        .arg(endpoint.host, key.fingerprint);
        break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        key.state = HostKeyState::Unknown;
        key.error = QStringLiteral("The host key of %1 is not known (%2): the connection is refused until it is "
                                   "trusted")
                        .arg(endpoint.host, key.fingerprint);
        break;
    default:
        key.state = HostKeyState::Error;
        key.error = QStringLiteral("Cannot check the host key of %1: %2").arg(endpoint.host, ssh_error_text(s));
        break;
    }
    return key;
}

// `remote` made absolute against `home` and checked to lie under it: empty with `error` set when
// it names no file below the home folder (a ".." step, or a path elsewhere).
QString under_home(const QString &remote, const QString &home, QString &error)
{
    if (home.isEmpty() || !home.startsWith(QLatin1Char('/'))) {
        error = QStringLiteral("The home folder is not known");
        return {};
    }
    // Example with home "/home/morvic/": "logs//a/./b.txt" is joined, split and put together again
    // as "/home/morvic/logs/a/b.txt". A ".." is refused even where it would stay below home, as in
    // "logs/../a".
    const QString full = remote.startsWith(QLatin1Char('/')) ? remote : home + QLatin1Char('/') + remote;
    QStringList kept;
    for (const QString &part : full.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            error = QStringLiteral("%1 steps out of its folder: refused").arg(remote);
            return {};
        }
        kept << part;
    }
    const QString path = QLatin1Char('/') + kept.join(QLatin1Char('/'));
    QString root = home;
    while (root.size() > 1 && root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // The slash after the root matters: with root "/home/morvic", the path "/home/morvic2/x"
    // shares the first letters but does not start with "/home/morvic/" and is refused. The home
    // folder itself is refused as well.
    if (!path.startsWith(root + QLatin1Char('/')) || path.size() == root.size() + 1) {
        error = QStringLiteral("%1 is not under the home folder %2: refused").arg(remote, root);
        return {};
    }
    return path;
}

void free_session(ssh_session s)
{
    if (!s)
        return;
    ssh_disconnect(s);
    ssh_free(s);
}

} // namespace

// Makes one shell word of the text. Nothing is special between single quotes except the quote
// itself, so each one closes the quoting, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. An empty text becomes '', still an argument of its own.
QString shell_quote(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The first cause that applies wins: a lost owner, then a session error, then the exit status.
// Meant for a result already known to have failed, since a status of 0 would read "exit status 0".
QString CommandResult::failure() const
{
    if (dropped)
        return QStringLiteral("the owner went away");
    if (!error.isEmpty())
        return error;
    if (!exit_status)
        return QStringLiteral("no exit status");
    return QStringLiteral("exit status %1").arg(*exit_status);
}

// State behind SshSession. The SFTP part is started on demand and lives within the session, and
// `home` is filled together with it; close() clears all three. The methods here take no lock
// themselves: the SshSession methods that call them hold the mutex.
struct SshSession::Impl {
    Endpoint endpoint;
    Login login;
    std::filesystem::path known_hosts;
    std::chrono::milliseconds timeout;
    ssh_session session = nullptr;
    sftp_session sftp = nullptr;
    QString home;

    QString who() const { return QStringLiteral("%1@%2").arg(login.user, where(endpoint)); }

    // SFTP goes first because it runs over a channel of the session that free_session() destroys.
    // The pointers are reset, so a second close does nothing.
    void close()
    {
        if (sftp) {
            sftp_free(sftp);
            sftp = nullptr;
        }
        free_session(session);
        session = nullptr;
        home.clear();
    }

    // Starts SFTP at the first file call and reuses it until close(). On a failure halfway the
    // handle is freed and reset, so the next call starts over instead of using a half-started one.
    // A set `sftp` therefore means that the home folder was found too.
    QString ensure_sftp()
    {
        if (!session)
            return QStringLiteral("No session to %1 is open").arg(who());
        if (sftp)
            return {};
        sftp = sftp_new(session);
        if (!sftp)
            return QStringLiteral("Cannot start SFTP on %1: %2").arg(who(), ssh_error_text(session));
        if (sftp_init(sftp) != SSH_OK) {
            sftp_free(sftp);
            sftp = nullptr;
            return QStringLiteral("Cannot start SFTP on %1: %2").arg(who(), ssh_error_text(session));
        }
        // The folder the server starts the login in is its home.
        char *where = sftp_canonicalize_path(sftp, ".");
        if (!where) {
            sftp_free(sftp);
            sftp = nullptr;
            return QStringLiteral("Cannot find the home folder on %1: %2").arg(who(), ssh_error_text(session));
        }
        home = QString::fromUtf8(where);
        ssh_string_free_char(where);
        return {};
    }

    // SFTP started and `remote` checked to lie under the home folder; empty with `error` set else.
    QString checked(const QString &remote, QString &error)
    {
        if (error = ensure_sftp(); !error.isEmpty())
            return {};
        const QString path = under_home(remote, home, error);
        if (!error.isEmpty()) {
            error = QStringLiteral("%1 on %2").arg(error, who());
            log()->warn("{}", error.toStdString());
        }
        return path;
    }

    // The status of the server's last SFTP answer, kept for last_sftp_status().
    int sftp_status = 0;

    // Must run directly after the call that failed: the next SFTP request would replace the error
    // code. The code also goes into sftp_status, so a caller can tell, say, a missing file from
    // other failures without reading the text.
    QString sftp_failure(const QString &what, const QString &path)
    {
        sftp_status = sftp ? sftp_get_error(sftp) : 0;
        return QStringLiteral("%1 %2 on %3 failed: %4 (SFTP error %5)")
            .arg(what, path, who(), ssh_error_text(session))
            .arg(sftp ? sftp_get_error(sftp) : -1);
    }
};

SshSession::SshSession(Endpoint endpoint, Login login, std::filesystem::path known_hosts,
                       std::chrono::milliseconds connect_timeout)
    : d_(std::make_unique<Impl>())
{
    d_->endpoint = std::move(endpoint);
    d_->login = std::move(login);
    d_->known_hosts = std::move(known_hosts);
    d_->timeout = connect_timeout;
}

SshSession::~SshSession()
{
    std::lock_guard lock(mutex_);
    d_->close();
}

bool SshSession::is_open() const
{
    return d_->session != nullptr;
}

// Takes no mutex, as the running call holds it. The loops in run_command(), download() and
// upload() see the flag and stop; open() refuses to start once it is set.
void SshSession::abort()
{
    aborted_ = true;
}

void SshSession::close()
{
    std::lock_guard lock(mutex_);
    d_->close();
}

// Each open is a fresh login: a session still open is closed first. The handle reaches d_->session
// only after the login succeeded, so is_open() and the other calls do not see a half-made session.
QString SshSession::open()
{
    std::lock_guard lock(mutex_);
    d_->close();
    if (aborted_)
        return QStringLiteral("The session to %1 was stopped").arg(d_->who());
    if (d_->login.password.isEmpty())
        return QStringLiteral("No password is set for %1").arg(d_->who());
    QString error;
    ssh_session s = new_session(d_->endpoint, d_->login.user, d_->known_hosts, d_->timeout, error);
    if (!s) {
        log()->warn("{}", error.toStdString());
        return error;
    }
    // The host key is judged before the password is sent. In the other order a computer with an
    // unknown or changed key would be given the password.
    const HostKey key = check_host_key(s, d_->endpoint);
    if (key.state != HostKeyState::Known) {
        free_session(s);
        log()->error("{}", key.error.toStdString());
        return key.error;
    }
    const QByteArray password = d_->login.password.toUtf8();
    const int auth = ssh_userauth_password(s, nullptr, password.constData());
    if (auth != SSH_AUTH_SUCCESS) {
        // The server's reason may be shown; the password never is.
        error = QStringLiteral("The login as %1 on %2 was refused").arg(d_->login.user, where(d_->endpoint));
        free_session(s);
        log()->warn("{}", error.toStdString());
        return error;
    }
    d_->session = s;
    log()->info("Logged in as {}", d_->who().toStdString());
    return {};
}

// Returns an empty text when the command ran to its end, whatever its exit status; a caller that
// cares must look at `exit_status`, which stays empty when the server sent none. `lines` keeps
// what was printed before an error or a stop. `on_line` is called on this thread while the mutex
// is held.
QString SshSession::run_command(const QString &command, QStringList &lines, const LineFn &on_line,
                                std::optional<int> *exit_status)
{
    std::lock_guard lock(mutex_);
    lines.clear();
    if (exit_status)
        exit_status->reset();
    if (!d_->session)
        return QStringLiteral("No session to %1 is open").arg(d_->who());
    ssh_channel channel = ssh_channel_new(d_->session);
    if (!channel)
        return QStringLiteral("Cannot open a channel to %1").arg(d_->who());
    auto fail = [&](const QString &what) {
        const QString text = QStringLiteral("%1 on %2 failed: %3").arg(what, d_->who(), ssh_error_text(d_->session));
        ssh_channel_free(channel);
        log()->warn("{}", text.toStdString());
        return text;
    };
    if (ssh_channel_open_session(channel) != SSH_OK)
        return fail(QStringLiteral("Opening a channel"));
    const QByteArray cmd = command.toUtf8();
    if (ssh_channel_request_exec(channel, cmd.constData()) != SSH_OK) {
        ssh_channel_close(channel);
        return fail(QStringLiteral("Running \"%1\"").arg(command));
    }
    // Bytes of a line not yet complete; each complete line is handed over at once.
    QByteArray pending;
    qint64 total = 0;
    const auto take_line = [&](QByteArray line) {
        if (line.endsWith('\r'))
            line.chop(1);
        // UTF-8 is decoded on whole lines, as a read may end in the middle of a multi-byte
        // character.
        const QString text = QString::fromUtf8(line);
        lines << text;
        if (on_line)
            on_line(text);
    };
    std::array<char, CHUNK> buf{};
    while (true) {
        if (aborted_) {
            ssh_channel_close(channel);
            ssh_channel_free(channel);
            return QStringLiteral("\"%1\" on %2 was stopped").arg(command, d_->who());
        }
        // Waits on standard output for at most one slice, so a silent command still lets the loop
        // return to the abort flag about twice a second.
        const int n = ssh_channel_read_timeout(channel, buf.data(), uint32_t(buf.size()), 0, READ_SLICE_MS);
        if (n == SSH_ERROR) {
            ssh_channel_close(channel);
            return fail(QStringLiteral("Reading the output of \"%1\"").arg(command));
        }
        if (n > 0) {
            // The block that would pass the limit is thrown away whole; lines handed over earlier
            // stay in `lines`. As `pending` only holds counted bytes, the limit also bounds output
            // without a line break.
            if (total + n > max_command_output) {
                ssh_channel_close(channel);
                ssh_channel_free(channel);
                const QString text = QStringLiteral("\"%1\" on %2 printed more than %3 bytes; it was stopped")
                                         .arg(command, d_->who())
                                         .arg(max_command_output);
                log()->warn("{}", text.toStdString());
                return text;
            }
            total += n;
            pending.append(buf.data(), n);
            qsizetype end = 0;
            // One block may hold several lines or none: "ab\ncd" hands over "ab" and leaves "cd"
            // to be joined with the next block.
            while ((end = pending.indexOf('\n')) >= 0) {
                take_line(pending.left(end));
                pending.remove(0, end + 1);
            }
        }
        // Standard error is drained so that a chatty command never stalls on a full window.
        while (ssh_channel_read_nonblocking(channel, buf.data(), uint32_t(buf.size()), 1) > 0) {
        }
        // A quiet slice alone does not end the loop, since the command may just be slow; the
        // output is over only when the server has sent its end or the channel is closed.
        if (n == 0 && (ssh_channel_is_eof(channel) || !ssh_channel_is_open(channel)))
            break;
    }
    if (!pending.isEmpty())
        take_line(pending);
    ssh_channel_send_eof(channel);
    // Waits (within the session's time-out) for the status the server sends after the output.
    const int status = ssh_channel_get_exit_status(channel);
    if (exit_status && status >= 0)
        *exit_status = status;
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    if (status != 0)
        log()->info("\"{}\" on {} ended with {}", command.toStdString(), d_->who().toStdString(),
                    status < 0 ? std::string("no exit status") : "exit status " + std::to_string(status));
    return {};
}

// Frames one SFTP call. The constructor clears the old status and checks the path; the destructor
// publishes the status after the return expression has been worked out, so a code set there by
// sftp_failure() is included. Create it after taking the mutex, so that it is destroyed before the
// mutex is released.
struct SshSession::SftpCall {
    SshSession &session;
    QString error;
    QString path;

    SftpCall(SshSession &s, const QString &remote) : session(s)
    {
        session.d_->sftp_status = 0;
        path = session.d_->checked(remote, error);
    }
    ~SftpCall() { session.last_sftp_status_ = session.d_->sftp_status; }
    SftpCall(const SftpCall &) = delete;
    SftpCall &operator=(const SftpCall &) = delete;
};

QString SshSession::remote_size(const QString &remote, qint64 &size)
{
    std::lock_guard lock(mutex_);
    size = -1;
    const SftpCall call(*this, remote);
    if (!call.error.isEmpty())
        return call.error;
    const QByteArray rpath = call.path.toUtf8();
    sftp_attributes attributes = sftp_stat(d_->sftp, rpath.constData());
    if (!attributes)
        return d_->sftp_failure(QStringLiteral("Reading the size of"), remote);
    size = qint64(attributes->size);
    sftp_attributes_free(attributes);
    return {};
}

QString SshSession::make_folder(const QString &remote)
{
    std::lock_guard lock(mutex_);
    const SftpCall call(*this, remote);
    if (!call.error.isEmpty())
        return call.error;
    const QByteArray rpath = call.path.toUtf8();
    if (sftp_mkdir(d_->sftp, rpath.constData(), S_IRWXU | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH) == SSH_OK)
        return {};
    // The code is saved before sftp_stat(), which would replace it. Making a folder also fails
    // when it is already there, so the path is looked up: an existing folder is success with
    // status 0, while a plain file of that name keeps the first error.
    const int code = sftp_get_error(d_->sftp);
    d_->sftp_status = code;
    if (sftp_attributes a = sftp_stat(d_->sftp, rpath.constData())) {
        const bool folder = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
        sftp_attributes_free(a);
        if (folder) {
            d_->sftp_status = 0;
            return {};
        }
    }
    return QStringLiteral("Making the folder %1 on %2 failed (SFTP error %3)").arg(remote, d_->who()).arg(code);
}

QString SshSession::home(QString &error)
{
    std::lock_guard lock(mutex_);
    error = d_->ensure_sftp();
    return error.isEmpty() ? d_->home : QString();
}

// Fetches one file block by block. The local file is opened only after the remote one, so a remote
// file that is missing or too large leaves an existing local file untouched. A later failure or a
// stop leaves a partly written local file, so the caller must go by the returned text.
QString SshSession::download(const QString &remote, const std::filesystem::path &local, const Progress &progress,
                             std::optional<qint64> max_bytes)
{
    std::lock_guard lock(mutex_);
    const SftpCall call(*this, remote);
    if (!call.error.isEmpty())
        return call.error;
    const QByteArray rpath = call.path.toUtf8();
    sftp_attributes attributes = sftp_stat(d_->sftp, rpath.constData());
    if (!attributes)
        return d_->sftp_failure(QStringLiteral("Reading the size of"), remote);
    const qint64 total = qint64(attributes->size);
    sftp_attributes_free(attributes);
    const auto too_large = [&] {
        const QString text = QStringLiteral("%1 on %2 is larger than %3 bytes, more than any file it may be; it was not "
                                            "downloaded")
                                 .arg(remote, d_->who())
                                 .arg(*max_bytes);
        return text;
    };
    if (max_bytes && total > *max_bytes) {
        const QString text = too_large();
        log()->warn("{}", text.toStdString());
        return text;
    }
    sftp_file file = sftp_open(d_->sftp, rpath.constData(), O_RDONLY, 0);
    if (!file)
        return d_->sftp_failure(QStringLiteral("Opening"), remote);
    QFile out(QString::fromStdString(local.string()));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        sftp_close(file);
        return QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
    }
    std::array<char, CHUNK> buf{};
    qint64 done = 0;
    QString error;
    if (progress)
        progress(0, total);
    while (true) {
        if (aborted_) {
            error = QStringLiteral("The download of %1 from %2 was stopped").arg(remote, d_->who());
            break;
        }
        const ssize_t n = sftp_read(file, buf.data(), buf.size());
        if (n < 0) {
            error = d_->sftp_failure(QStringLiteral("Reading"), remote);
            break;
        }
        if (n == 0)
            break;
        // Checked while reading: a special file reports a size of 0 and never ends.
        if (max_bytes && done + n > *max_bytes) {
            error = too_large();
            break;
        }
        if (out.write(buf.data(), n) != n) {
            error = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
            break;
        }
        done += n;
        if (progress)
            progress(done, total);
    }
    sftp_close(file);
    // QFile buffers its writes, so a full disk may show up only at the flush.
    if (error.isEmpty() && !out.flush())
        error = QStringLiteral("Cannot write %1: %2").arg(out.fileName(), out.errorString());
    out.close();
    // `total` was read before the transfer: a file that shrank or grew meanwhile ends with another
    // count and is reported as an error.
    if (error.isEmpty() && done != total)
        error = QStringLiteral("The download of %1 from %2 ended after %3 of %4 bytes")
                    .arg(remote, d_->who())
                    .arg(done)
                    .arg(total);
    if (!error.isEmpty())
        log()->warn("{}", error.toStdString());
    return error;
}

// Sends one file block by block. The local file is opened first, because opening the remote one
// with O_TRUNC empties it, which must not happen when there is nothing to read. A failure or a
// stop midway leaves a partial file at `remote`.
QString SshSession::upload(const std::filesystem::path &local, const QString &remote, const Progress &progress)
{
    std::lock_guard lock(mutex_);
    QFile in(QString::fromStdString(local.string()));
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("Cannot read %1: %2").arg(in.fileName(), in.errorString());
    const SftpCall call(*this, remote);
    if (!call.error.isEmpty())
        return call.error;
    const QByteArray rpath = call.path.toUtf8();
    sftp_file file = sftp_open(d_->sftp, rpath.constData(), O_WRONLY | O_CREAT | O_TRUNC, S_IRUSR | S_IWUSR | S_IRGRP
                                                                                         | S_IROTH);
    if (!file)
        return d_->sftp_failure(QStringLiteral("Creating"), remote);
    const qint64 total = in.size();
    qint64 done = 0;
    QString error;
    std::array<char, CHUNK> buf{};
    if (progress)
        progress(0, total);
    while (true) {
        if (aborted_) {
            error = QStringLiteral("The upload of %1 to %2 was stopped").arg(remote, d_->who());
            break;
        }
        const qint64 n = in.read(buf.data(), qint64(buf.size()));
        if (n < 0) {
            error = QStringLiteral("Cannot read %1: %2").arg(in.fileName(), in.errorString());
            break;
        }
        if (n == 0)
            break;
        if (sftp_write(file, buf.data(), size_t(n)) != n) {
            error = d_->sftp_failure(QStringLiteral("Writing"), remote);
            break;
        }
        done += n;
        if (progress)
            progress(done, total);
    }
    // The server may report a write problem only on closing, so an upload is good only when this
    // succeeds as well. An earlier error is kept, being the nearer cause.
    if (sftp_close(file) != SSH_OK && error.isEmpty())
        error = d_->sftp_failure(QStringLiteral("Closing"), remote);
    if (!error.isEmpty())
        log()->warn("{}", error.toStdString());
    return error;
}

HostKey SshSession::host_key(const Endpoint &endpoint, const std::filesystem::path &known_hosts,
                             std::chrono::milliseconds connect_timeout)
{
    QString error;
    ssh_session s = new_session(endpoint, {}, known_hosts, connect_timeout, error);
    if (!s)
        return {HostKeyState::Error, {}, error};
    HostKey key = check_host_key(s, endpoint);
    free_session(s);
    return key;
}

// Connects anew, so the key may differ from the one the user was shown; the comparison with the
// confirmed fingerprint ties the answer to that very key. Only an unknown key can be added. A
// known one returns success without touching the file, a changed one or a failed check returns its
// error.
QString SshSession::trust_host_key(const Endpoint &endpoint, const std::filesystem::path &known_hosts,
                                   const QString &confirmed_fingerprint, std::chrono::milliseconds connect_timeout)
{
    QString error;
    ssh_session s = new_session(endpoint, {}, known_hosts, connect_timeout, error);
    if (!s)
        return error;
    const HostKey key = check_host_key(s, endpoint);
    if (key.state == HostKeyState::Known) {
        free_session(s);
        return {};
    }
    if (key.state != HostKeyState::Unknown) {
        free_session(s);
        return key.error;
    }
    // An empty fingerprint is refused on its own: otherwise an unreadable key and an empty
    // confirmation would match.
    if (key.fingerprint.isEmpty() || key.fingerprint != confirmed_fingerprint) {
        free_session(s);
        return QStringLiteral("The host key of %1 is %2, not the confirmed %3: nothing was trusted")
            .arg(endpoint.host, key.fingerprint, confirmed_fingerprint);
    }
    if (ssh_session_update_known_hosts(s) != SSH_OK) {
        error = QStringLiteral("Cannot add the host key of %1 to %2: %3")
                    .arg(endpoint.host, QString::fromStdString(known_hosts.string()), ssh_error_text(s));
        free_session(s);
        return error;
    }
    free_session(s);
    log()->info("The host key {} of {} is trusted", key.fingerprint.toStdString(), endpoint.host.toStdString());
    return {};
}

// ---- OnboardComputerSession --------------------------------------------------------------------

namespace {

// Runs `work` on a worker thread; awaiting the future resumes on the GUI thread.
template <typename F>
auto on_worker(F work)
{
    return QtConcurrent::run(std::move(work));
}

// A progress callback for the worker that hands each report to the GUI thread, where it is given
// on only while the owner exists.
Progress to_gui(QPointer<QObject> owner, Progress progress)
{
    if (!progress)
        return {};
    // A queued report copies the callback's captures; through the shared pointer the copies all
    // use one Progress. The owner is tested inside the queued call, on the GUI thread, because it
    // may go away between the block and its report.
    auto shared = std::make_shared<Progress>(std::move(progress));
    return [owner, shared](qint64 done, qint64 total) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner, shared, done, total] {
                if (owner)
                    (*shared)(done, total);
            },
            Qt::QueuedConnection);
    };
}

} // namespace

// `endpoint_` and `user_` copy what `session_` then moves away, so `session_` has to be
// initialised after them; the order of the members in the class decides that.
OnboardComputerSession::OnboardComputerSession(QObject *owner, Endpoint endpoint, Login login,
                                               std::filesystem::path known_hosts,
                                               std::chrono::milliseconds connect_timeout)
    : owner_(owner)
    , endpoint_(endpoint)
    , user_(login.user)
    , session_(std::make_shared<SshSession>(std::move(endpoint), std::move(login), std::move(known_hosts),
                                            connect_timeout))
{
}

OnboardComputerSession::~OnboardComputerSession()
{
    // A worker still running keeps the session alive and ends it at its next block.
    session_->abort();
}

// Returns null with `error` set when there is no settings folder or no password, before a
// connection is tried. The result is not logged in yet: open() does that.
std::unique_ptr<OnboardComputerSession> OnboardComputerSession::from_settings(QObject *owner, const QString &host,
                                                                              QString &error)
{
    const OnboardComputerSettings settings = OnboardComputerSettings::load();
    const auto known_hosts = OnboardComputerSettings::known_hosts_path();
    if (!known_hosts) {
        error = QStringLiteral("No settings folder holds the known hosts for %1").arg(host);
        return nullptr;
    }
    if (settings.password.isEmpty()) {
        error = QStringLiteral("No password is set for %1@%2").arg(settings.user, host);
        return nullptr;
    }
    return std::make_unique<OnboardComputerSession>(owner, Endpoint{host, settings.port},
                                                    Login{settings.user, settings.password}, *known_hosts);
}

// Every call below starts its worker in a statement of its own and awaits the named future: a
// temporary (the lambda) alive across the suspension is destroyed twice by this compiler.

QCoro::Task<SessionResult> OnboardComputerSession::open()
{
    // The object may be destroyed while the coroutine waits, so owner and session are copied into
    // locals and no member is used after the await. The shared pointer keeps the session alive for
    // the worker; the QPointer turns null when the owner is gone.
    const QPointer<QObject> owner = owner_;
    const auto session = session_;
    QFuture<QString> done = on_worker([session] { return session->open(); });
    const QString error = co_await done;
    co_return SessionResult{error, !owner};
}

namespace {

// Output lines on their way from the worker to the GUI thread. The worker queues each line and
// asks the GUI thread to hand over what is queued; the caller hands over the rest before it gives
// the result, so every line comes before it, in order, even when the result is there first.
struct LineQueue {
    QPointer<QObject> owner;
    LineFn on_line;
    std::mutex mutex;
    QStringList pending;

    // The queue is swapped out under the lock and the lines are given on without it, so the worker
    // is not held up by a slow callback. The owner is tested for each line, since a callback may
    // destroy it.
    void hand_over()
    {
        QStringList lines;
        {
            std::lock_guard lock(mutex);
            lines.swap(pending);
        }
        for (const QString &line : lines)
            if (owner)
                on_line(line);
    }
};

} // namespace

QCoro::Task<CommandResult> OnboardComputerSession::run_command(QString command, LineFn on_line)
{
    const QPointer<QObject> owner = owner_;
    const auto session = session_;
    std::shared_ptr<LineQueue> queue;
    LineFn to_queue;
    if (on_line) {
        queue = std::make_shared<LineQueue>();
        queue->owner = owner;
        queue->on_line = std::move(on_line);
        to_queue = [queue](const QString &line) {
            {
                std::lock_guard lock(queue->mutex);
                queue->pending << line;
            }
            // One event is queued per line, but the first to run may take several lines; the later
            // ones then find the queue empty.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [queue] { queue->hand_over(); },
                                      Qt::QueuedConnection);
        };
    }
    QFuture<CommandResult> done = on_worker([session, command, to_queue] {
        CommandResult r;
        r.error = session->run_command(command, r.lines, to_queue, &r.exit_status);
        return r;
    });
    CommandResult result = co_await done;
    if (queue)
        queue->hand_over();
    result.dropped = !owner;
    co_return result;
}

namespace {

// Runs an SFTP call of the session on a worker: `call` fills the result (its error) and the
// server's SFTP status is added to it.
template <typename R, typename F>
QCoro::Task<R> sftp_call(QPointer<QObject> owner, std::shared_ptr<SshSession> session, F call)
{
    QFuture<R> done = on_worker([session, call] {
        R r;
        r.error = call(*session, r);
        r.sftp_status = session->last_sftp_status();
        return r;
    });
    R result = co_await done;
    result.dropped = !owner;
    co_return result;
}

} // namespace

QCoro::Task<SessionResult> OnboardComputerSession::download(QString remote, std::filesystem::path local,
                                                            Progress progress, std::optional<qint64> max_bytes)
{
    const Progress report = to_gui(owner_, std::move(progress));
    return sftp_call<SessionResult>(owner_, session_, [remote, local, report, max_bytes](SshSession &s, SessionResult &) {
        return s.download(remote, local, report, max_bytes);
    });
}

QCoro::Task<SessionResult> OnboardComputerSession::upload(std::filesystem::path local, QString remote,
                                                          Progress progress)
{
    const Progress report = to_gui(owner_, std::move(progress));
    return sftp_call<SessionResult>(owner_, session_, [remote, local, report](SshSession &s, SessionResult &) {
        return s.upload(local, remote, report);
    });
}

QCoro::Task<SizeResult> OnboardComputerSession::remote_size(QString remote)
{
    return sftp_call<SizeResult>(owner_, session_,
                                 [remote](SshSession &s, SizeResult &r) { return s.remote_size(remote, r.size); });
}

QCoro::Task<SessionResult> OnboardComputerSession::make_folder(QString remote)
{
    return sftp_call<SessionResult>(owner_, session_,
                                    [remote](SshSession &s, SessionResult &) { return s.make_folder(remote); });
}

// Runs on a worker because SshSession::close() waits for the mutex, which a running command holds;
// the GUI thread would stand still for as long. The `true` only gives the future a value.
QCoro::Task<SessionResult> OnboardComputerSession::close()
{
    const QPointer<QObject> owner = owner_;
    const auto session = session_;
    QFuture<bool> done = on_worker([session] {
        session->close();
        return true;
    });
    co_await done;
    co_return SessionResult{{}, !owner};
}

// Called directly and not through a worker: it only sets a flag, and has to work while another
// call is running.
void OnboardComputerSession::abort()
{
    session_->abort();
}

QCoro::Task<HostKey> OnboardComputerSession::host_key(Endpoint endpoint, std::filesystem::path known_hosts)
{
    QFuture<HostKey> done = on_worker([endpoint, known_hosts] { return SshSession::host_key(endpoint, known_hosts); });
    HostKey key = co_await done;
    co_return key;
}

QCoro::Task<SessionResult> OnboardComputerSession::trust_host_key(Endpoint endpoint, std::filesystem::path known_hosts,
                                                                  QString confirmed_fingerprint)
{
    QFuture<QString> done = on_worker([endpoint, known_hosts, confirmed_fingerprint] {
        return SshSession::trust_host_key(endpoint, known_hosts, confirmed_fingerprint);
    });
    const QString error = co_await done;
    // No owner is passed in here, so the result is never marked as dropped.
    co_return SessionResult{error, false};
}

} // namespace onboard
