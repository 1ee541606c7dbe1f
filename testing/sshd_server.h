#pragma once
// openssh's sshd as an arm's on-board computer, on a free port of 127.0.0.1.
//
// The server runs in private mount and process namespaces (`unshare`): its own passwd, shadow and
// group files (a user "morvic" with a password made for this server, no PAM) are mounted over the
// machine's, and a temporary folder over /home, so the computer's real paths
// (/home/morvic/mesh_obstacles/...) work while the machine's own files stay untouched. Ending the
// server ends every process in its namespace, connections included, at once.
//
// The login finds the stand-in programs of the computer first on its PATH (a folder mounted over
// /usr/local/bin in the namespace): a `docker` that records its arguments, keeps its images in a
// file of names, answers `image inspect`, `image rm` and `load` (the name read from standard
// input, "image: <name>") and fails on demand, and a `mkdir` that can make read-only folders.
//
// Mounting needs root (as CI runs); elsewhere unavailable_reason() says why and the tests skip.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <filesystem>

class SshdServer {
public:
    // Empty when the server can run on this machine, else why not.
    static QString unavailable_reason();

    SshdServer();
    ~SshdServer();
    SshdServer(const SshdServer &) = delete;
    SshdServer &operator=(const SshdServer &) = delete;

    // Empty on success, else why the server did not come up (with its own output).
    QString start();
    bool running() const;
    // Ends the server and every session it serves at once, like a computer losing power.
    void kill();

    int port() const { return port_; }
    QString user() const { return QStringLiteral("morvic"); }
    QString password() const { return password_; }
    // The folder mounted on the server's /home: the user's home is home() / "morvic".
    std::filesystem::path home() const;
    std::filesystem::path user_home() const { return home() / "morvic"; }
    // Owner ids of files the user may read and write.
    static constexpr int USER_ID = 4242;

    // "SHA256:..." of the server's host key.
    QString fingerprint() const { return fingerprint_; }
    // Writes a known-hosts file trusting this server (or, with `other_key`, trusting a different
    // key under this server's name, as after the computer's key changed).
    void write_known_hosts(const std::filesystem::path &path, bool other_key = false) const;

    // The server's log so far.
    QString output() const;

    // The stand-in docker: each call's arguments (one line per call, joined by blanks), the
    // images it holds, and a subcommand ("load", "rm", "inspect") that fails with exit 1 from now.
    QStringList docker_calls() const;
    QStringList docker_images() const;
    void set_docker_images(const QStringList &names);
    void fail_docker(const QString &subcommand);

    // The computer's firmware folder (/home/morvic/firmware): made and the user's, or made the
    // machine's own (root's, 0755) so the user cannot write into it; with `keep_a_file` it also
    // holds a root file, so it cannot be removed either.
    std::filesystem::path firmware_folder() const { return user_home() / "firmware"; }
    void make_firmware_folder();
    void lock_firmware_folder(bool keep_a_file = false);
    // While on, every folder a command's mkdir makes is the user's but read-only (0555).
    void make_folders_read_only(bool on);

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString password_;
    QString fingerprint_;
    std::filesystem::path state() const;
    QString known_line_;
    QString other_line_;
};
