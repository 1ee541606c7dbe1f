/*
 * Builds a disposable on-board computer for tests: an sshd with its own accounts, home folder and
 * substitute programs, run in private namespaces from files in a temporary folder. start()
 * prepares folders, scripts, accounts, keys and configuration before it launches unshare, because
 * the launched script mounts or reads them, and then polls the port for the SSH banner. The
 * password, port, fingerprint and known-hosts lines are filled in along the way, so they are
 * meaningful only once start() has succeeded. Tests steer and observe the substitute docker and
 * mkdir through plain files in state(), which the scripts use from inside the namespace.
 */
#include "sshd_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <crypt.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace {

const char *const SSHD = "/usr/sbin/sshd";
const char *const UNSHARE = "/usr/bin/unshare";
const char *const KEYGEN = "/usr/bin/ssh-keygen";

QString random_text(int length)
{
    // 26 + 26 + 10 + 2 = 64 characters, so bounded(64) yields an index from 0 to 63 and never
    // picks the terminating null. They are also the characters crypt accepts in a salt, and none
    // is a ':' that would split a shadow field.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    QString out;
    for (int i = 0; i < length; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(64)]);
    return out;
}

// Replaces the file's content; a failed open, a short write or a failed permission change gives
// false. The permissions are set last and explicitly, so the result does not depend on the
// process's umask.
bool write_file(const QString &path, const QByteArray &content, QFileDevice::Permissions permissions)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        return false;
    f.close();
    return f.setPermissions(permissions);
}

// Runs a short helper program; its output, or nothing when it failed.
std::optional<QByteArray> run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // A program that could not be started also ends up here, since waitForFinished() then returns
    // false. One still running after 60 seconds is killed when `p` is destroyed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

int free_port()
{
    // Listening on port 0 lets the system pick an unused port. The probe stops listening when it
    // goes out of scope, which leaves the number for sshd to bind; 0 means none was found.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// A new ed25519 key at `path`: its public line ("ssh-ed25519 AAAA...") and fingerprint.
bool make_key(const QString &path, QString &public_line, QString *fingerprint)
{
    if (!run(KEYGEN, {"-q", "-t", "ed25519", "-N", "", "-C", "onboard-test", "-f", path}))
        return false;
    QFile pub(path + ".pub");
    if (!pub.open(QIODevice::ReadOnly))
        return false;
    // The .pub file reads "ssh-ed25519 AAAA... onboard-test"; the first two fields are kept and
    // the comment is dropped.
    const QStringList parts = QString::fromUtf8(pub.readAll()).trimmed().split(QLatin1Char(' '));
    if (parts.size() < 2)
        return false;
    public_line = parts[0] + QLatin1Char(' ') + parts[1];
    if (fingerprint) {
        const auto out = run(KEYGEN, {"-l", "-E", "sha256", "-f", path + ".pub"});
        if (!out)
            return false;
        // ssh-keygen -l prints "256 SHA256:... onboard-test (ED25519)", so field 1 is the
        // fingerprint.
        const QStringList f = QString::fromUtf8(*out).split(QLatin1Char(' '));
        if (f.size() < 2)
            return false;
        *fingerprint = f[1];
    }
    return true;
}

// The computer's container engine as far as the station uses it. STATE holds "calls" (one line
// of arguments per call), "images" (one name per line) and "fail" (a subcommand that fails).
const char DOCKER[] = R"SH(#!/bin/sh
state='%1'
echo "$*" >> "$state/calls"
touch "$state/images"
sub="$1"
[ "$sub" = image ] && shift && sub="$1"
shift
[ "$1" = -- ] && shift
if [ -f "$state/fail" ] && [ "$(cat "$state/fail")" = "$sub" ]; then
    echo "docker: $sub failed" >&2
    exit 1
fi
case "$sub" in
inspect)
    grep -qxF -- "$1" "$state/images" && { echo "[{"Id": "sha256:0"}]"; exit 0; }
    echo "Error: No such image: $1" >&2
    exit 1 ;;
rm|rmi)
    grep -qxF -- "$1" "$state/images" || { echo "Error: No such image: $1" >&2; exit 1; }
    grep -vxF -- "$1" "$state/images" > "$state/images.new"
    mv "$state/images.new" "$state/images"
    echo "Untagged: $1" ;;
load)
    name=$(sed -n 's/^image: //p')
    [ -n "$name" ] || { echo "Error: no image on standard input" >&2; exit 1; }
    echo "$name" >> "$state/images"
    echo "Loaded image: $name" ;;
*)
    echo "docker: unknown command $sub" >&2
    exit 1 ;;
esac
)SH";

// mkdir as the system's, but while STATE/read_only exists every folder it makes is 0555: the
// user's own folder that the user cannot write into.
const char MKDIR[] = R"SH(#!/bin/sh
if [ -e '%1/read_only' ]; then
    exec /bin/mkdir -m 0555 "$@"
fi
exec /bin/mkdir "$@"
)SH";

QStringList lines_of(const std::filesystem::path &path)
{
    // A file that does not exist yet reads as an empty list, so docker_calls() is empty before the
    // first docker call. Skipping empty parts drops the piece after the last newline.
    QFile f(QString::fromStdString(path.string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

QString SshdServer::unavailable_reason()
{
    if (geteuid() != 0)
        return QStringLiteral("the on-board computer stand-in mounts its own passwd and /home in a private mount "
                              "namespace, which needs root (CI runs as root)");
    for (const char *tool : {SSHD, UNSHARE, KEYGEN})
        if (!QFile::exists(QString::fromLatin1(tool)))
            return QStringLiteral("%1 is missing (openssh-server, util-linux)").arg(QString::fromLatin1(tool));
    return {};
}

SshdServer::SshdServer()
{
    // sshd is started with -e and logs to standard error; merging the channels lets output()
    // return that log together with messages from the mount script.
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

SshdServer::~SshdServer()
{
    // The server must be gone before the members are destroyed, because dir_ then deletes the
    // folders that are mounted in its namespace.
    kill();
}

std::filesystem::path SshdServer::home() const
{
    return std::filesystem::path(dir_.path().toStdString()) / "home";
}

QString SshdServer::output() const
{
    // readAll() takes the text out of the process's buffer, which is why the const_cast is needed;
    // a later call returns only what arrived after this one.
    return QString::fromUtf8(const_cast<QProcess &>(process_).readAll());
}

bool SshdServer::running() const
{
    return process_.state() != QProcess::NotRunning;
}

void SshdServer::kill()
{
    // Lets the destructor run after a test has already killed the server, or when start() returned
    // before launching anything.
    if (process_.state() == QProcess::NotRunning)
        return;
    // unshare's child is the first process of the server's namespace: when it ends, so does
    // every process in there.
    process_.kill();
    process_.waitForFinished(30000);
}

QString SshdServer::start()
{
    if (const QString why = unavailable_reason(); !why.isEmpty())
        return why;
    if (!dir_.isValid())
        return QStringLiteral("no temporary folder");
    const QString d = dir_.path();
    // The namespace's /home and the user's home, owned by the user as on the computer.
    const std::filesystem::path user_dir = user_home();
    // Makes both home() and the user's folder in it. Only the inner one is given to the user;
    // home() stays root's with mode 0755, so the user can pass through but not write there.
    std::filesystem::create_directories(user_dir);
    std::filesystem::permissions(home(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                             | std::filesystem::perms::group_exec | std::filesystem::perms::others_read
                                             | std::filesystem::perms::others_exec);
    if (::chown(user_dir.c_str(), USER_ID, USER_ID) != 0)
        return QStringLiteral("cannot give %1 to the user").arg(QString::fromStdString(user_dir.string()));
    // The temporary folder itself is 0700: the server's unprivileged children must pass through.
    QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                 | QFileDevice::ExeGroup | QFileDevice::ExeOther);

    // The stand-in programs, and their state which the user writes.
    const std::filesystem::path bin = std::filesystem::path(d.toStdString()) / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(state());
    // The substitute docker runs as the logged-in user. It appends to "calls" and replaces
    // "images" by renaming "images.new" over it, which needs write access to the folder itself and
    // not just to the files.
    if (::chown(state().c_str(), USER_ID, USER_ID) != 0)
        return QStringLiteral("cannot give the stand-ins' state to the user");
    const auto exec_all = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                          | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                          | QFileDevice::ExeOther;
    // The scripts carry the state folder's absolute path in place of %1, so commands in the
    // namespace and the test's own methods work on the same files.
    const QString state_folder = QString::fromStdString(state().string());
    if (!write_file(QString::fromStdString((bin / "docker").string()), QString::fromLatin1(DOCKER).arg(state_folder).toUtf8(),
                    exec_all)
        || !write_file(QString::fromStdString((bin / "mkdir").string()), QString::fromLatin1(MKDIR).arg(state_folder).toUtf8(),
                       exec_all))
        return QStringLiteral("cannot write the stand-in programs");

    password_ = random_text(20);
    // "$6$" selects SHA-512 in crypt; with 16 salt characters and the closing "$" the setting is 3
    // + 16 + 1 = 20 characters long.
    const QByteArray salt = "$6$" + random_text(16).toLatin1() + "$";
    // crypt_r needs this zeroed before its first use and returns a pointer into it, so `data` has
    // to live until the shadow text below has been built.
    crypt_data data{};
    const char *hash = crypt_r(password_.toLatin1().constData(), salt.constData(), &data);
    // crypt reports failure either as null or as a string starting with '*'. Written to shadow,
    // the latter would be an account no password opens.
    if (!hash || hash[0] == '*')
        return QStringLiteral("cannot hash the password");

    // The "x" sends password checks to the shadow file. 4242 must stay equal to USER_ID, and
    // /home/morvic must match user_home() as seen through the /home mount. The sshd account is the
    // one the server uses for its unprivileged processes.
    const QByteArray passwd = "root:x:0:0:root:/root:/bin/sh\n"
                              "sshd:x:102:65534::/run/sshd:/usr/sbin/nologin\n"
                              "morvic:x:4242:4242:morvic:/home/morvic:/bin/sh\n";
    // "*" matches no password, so morvic is the only account here that can log in with one.
    const QByteArray shadow = "root:*:19000:0:99999:7:::\n"
                              "sshd:*:19000:0:99999:7:::\n"
                              "morvic:"
                              + QByteArray(hash) + ":19000:0:99999:7:::\n";
    const QByteArray group = "root:x:0:\nnogroup:x:65534:\nmorvic:x:4242:\n";
    // Mode 0600 for shadow, and 0644 below for passwd and group, which unprivileged processes read
    // to look up names.
    const auto rw = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const auto r_all = rw | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (!write_file(d + "/passwd", passwd, r_all) || !write_file(d + "/group", group, r_all)
        || !write_file(d + "/shadow", shadow, rw))
        return QStringLiteral("cannot write the account files");

    QString host_line;
    // The second key is never given to the server; it only supplies the mismatching line for
    // write_known_hosts(). At this point other_line_ holds the bare public key, and the host
    // prefix is added once the port is known.
    if (!make_key(d + "/host_key", host_line, &fingerprint_) || !make_key(d + "/other_key", other_line_, nullptr))
        return QStringLiteral("ssh-keygen failed");

    port_ = free_port();
    if (port_ == 0)
        return QStringLiteral("no free port on 127.0.0.1");
    // Known-hosts files name a server on a non-standard port as "[host]:port", so a client finds
    // the entry only if it carries this exact port.
    known_line_ = QStringLiteral("[127.0.0.1]:%1 %2").arg(port_).arg(host_line);
    other_line_ = QStringLiteral("[127.0.0.1]:%1 %2").arg(port_).arg(other_line_);

    // Without PAM, sshd checks the password itself against the mounted shadow file. Key and
    // keyboard-interactive logins are off, which leaves the password as the one way in.
    // internal-sftp runs inside sshd, so file transfers need no separate server program.
    const QByteArray config = QStringLiteral("Port %1\n"
                                             "ListenAddress 127.0.0.1\n"
                                             "HostKey %2/host_key\n"
                                             "UsePAM no\n"
                                             "PasswordAuthentication yes\n"
                                             "KbdInteractiveAuthentication no\n"
                                             "PubkeyAuthentication no\n"
                                             "AuthorizedKeysFile none\n"
                                             "PermitRootLogin no\n"
                                             "AllowUsers morvic\n"
                                             "StrictModes no\n"
                                             "UseDNS no\n"
                                             "PidFile none\n"
                                             "PrintMotd no\n"
                                             "LogLevel VERBOSE\n"
                                             "Subsystem sftp internal-sftp\n")
                                  .arg(port_)
                                  .arg(d)
                                  .toUtf8();
    if (!write_file(d + "/sshd_config", config, rw))
        return QStringLiteral("cannot write the server's configuration");

    // The order matters: rprivate comes first so that the later mounts do not spread to the
    // machine, and "set -e" stops at a failed mount, so sshd never starts on the machine's own
    // accounts. The tmpfs gives sshd an empty /run for the /run/sshd folder it requires. "exec"
    // with -D keeps sshd in the foreground as the namespace's first process.
    const QString script = QStringLiteral("set -e\n"
                                          "mount --make-rprivate /\n"
                                          "mount --bind '%1/passwd' /etc/passwd\n"
                                          "mount --bind '%1/shadow' /etc/shadow\n"
                                          "mount --bind '%1/group' /etc/group\n"
                                          "mount --bind '%1/home' /home\n"
                                          "mount --bind '%1/bin' /usr/local/bin\n"
                                          "mount -t tmpfs -o mode=0755 tmpfs /run\n"
                                          "mkdir -m 0755 /run/sshd\n"
                                          "exec %2 -D -e -f '%1/sshd_config'\n")
                               .arg(d, QString::fromLatin1(SSHD));
    // A new process namespace applies only to children, hence --fork. --kill-child makes the child
    // die with unshare, which is what lets kill() end everything by killing unshare alone.
    process_.start(QString::fromLatin1(UNSHARE),
                   {"--mount", "--pid", "--fork", "--kill-child", "--", "/bin/sh", "-c", script});
    if (!process_.waitForStarted(30000))
        return QStringLiteral("unshare did not start: %1").arg(process_.errorString());

    // Up when it greets with its banner.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (process_.state() == QProcess::NotRunning)
            return QStringLiteral("sshd ended: %1").arg(output());
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port_));
        // An accepted connection is not enough; the banner shows that sshd itself is answering.
        // One attempt may wait 1 + 5 seconds, so the loop can run somewhat past its 30-second
        // deadline.
        if (probe.waitForConnected(1000) && probe.waitForReadyRead(5000) && probe.readAll().startsWith("SSH-2.0"))
            return {};
        QThread::msleep(50);
    }
    return QStringLiteral("sshd did not answer on port %1: %2").arg(port_).arg(output());
}

// Call it after start(): the lines hold the port and keys chosen there. An existing file is
// replaced by the single line.
void SshdServer::write_known_hosts(const std::filesystem::path &path, bool other_key) const
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::trunc);
    out << (other_key ? other_line_ : known_line_).toStdString() << "\n";
}

// start() creates this folder; before that, the setters' streams fail to open and write nothing.
std::filesystem::path SshdServer::state() const
{
    return std::filesystem::path(dir_.path().toStdString()) / "state";
}

QStringList SshdServer::docker_calls() const
{
    // The script records its arguments before it shifts them, so "docker image rm -- x" appears as
    // "image rm -- x", and calls told to fail are listed too.
    return lines_of(state() / "calls");
}

QStringList SshdServer::docker_images() const
{
    return lines_of(state() / "images");
}

void SshdServer::set_docker_images(const QStringList &names)
{
    const auto path = state() / "images";
    {
        std::ofstream out(path, std::ios::trunc);
        for (const QString &n : names)
            out << n.toStdString() << "\n";
    }
    // The file was just created by root, but the substitute docker runs as the user and must be
    // able to touch and append to it.
    [[maybe_unused]] const int owned = ::chown(path.c_str(), USER_ID, USER_ID);
}

void SshdServer::fail_docker(const QString &subcommand)
{
    // The script compares this text with the subcommand left after an optional "image", so "rm"
    // fails both "docker image rm" and "docker rm", but not "docker rmi". Each call replaces the
    // previous choice.
    std::ofstream(state() / "fail", std::ios::trunc) << subcommand.toStdString();
}

void SshdServer::make_folders_read_only(bool on)
{
    // The substitute mkdir tests only that the file exists; its content does not matter. Removing
    // a missing file does nothing, so switching off twice is harmless. Folders already made keep
    // their mode.
    if (on)
        std::ofstream(state() / "read_only") << "on\n";
    else
        std::filesystem::remove(state() / "read_only");
}

void SshdServer::make_firmware_folder()
{
    std::filesystem::create_directories(firmware_folder());
    // create_directories() ran as root, so the folder has to be handed over. After
    // lock_firmware_folder() this makes the folder the user's again, but a "kept" file in it stays
    // root's.
    [[maybe_unused]] const int owned = ::chown(firmware_folder().c_str(), USER_ID, USER_ID);
}

void SshdServer::lock_firmware_folder(bool keep_a_file)
{
    std::filesystem::create_directories(firmware_folder());
    // The folder may already exist and belong to the user, so owner and mode are both set again
    // rather than relying on how it was created.
    [[maybe_unused]] const int owned = ::chown(firmware_folder().c_str(), 0, 0);
    std::filesystem::permissions(firmware_folder(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read
                                                        | std::filesystem::perms::group_exec
                                                        | std::filesystem::perms::others_read
                                                        | std::filesystem::perms::others_exec);
    // The user owns the parent folder and could therefore remove an empty root-owned folder from
    // it. A file inside prevents that, because deleting it needs write access to the locked
    // folder.
    if (keep_a_file)
        std::ofstream(firmware_folder() / "kept") << "the machine's own\n";
}
