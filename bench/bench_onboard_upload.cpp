// Uploading 64 MiB to an arm's on-board computer: the station's SFTP upload (with progress
// reports on) against the system's own sftp client, both to openssh's server on 127.0.0.1 (the
// on-board computer stand-in, which needs root). Prints both rates and their ratio; the station
// should reach at least half the client's rate (the program exits 2 when it does not). Fails when
// an upload did not arrive whole.
//
// Usage: bench_onboard_upload [--mib N] [--rounds N]
#include "HC_Core/update/onboard/ssh_session.h"

#include "qt_test_support.h"
#include "sshd_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace {

qint64 size_of(const std::filesystem::path &p)
{
    std::error_code ec;
    const auto s = std::filesystem::file_size(p, ec);
    return ec ? -1 : qint64(s);
}

} // namespace

int main(int argc, char **argv)
{
    qt_test_app();
    qint64 mib = 64;
    int rounds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString flag = QString::fromLocal8Bit(argv[i]);
        if (flag == QLatin1String("--mib"))
            mib = QString::fromLocal8Bit(argv[i + 1]).toLongLong();
        else if (flag == QLatin1String("--rounds"))
            rounds = QString::fromLocal8Bit(argv[i + 1]).toInt();
    }
    if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty()) {
        std::fprintf(stderr, "cannot run: %s\n", why.toLocal8Bit().constData());
        return 1;
    }
    SshdServer server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "the server did not start: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    QTemporaryDir dir;
    const std::filesystem::path folder = dir.path().toStdString();
    const std::filesystem::path known_hosts = folder / "known_hosts";
    server.write_known_hosts(known_hosts);
    const std::filesystem::path local = folder / "payload.bin";
    const qint64 bytes = mib << 20;
    {
        QFile out(QString::fromStdString(local.string()));
        if (!out.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < bytes; done += block.size()) {
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            out.write(block);
        }
    }

    // The station: one session, progress reports counted as the dialog would take them.
    onboard::SshSession session({QStringLiteral("127.0.0.1"), server.port()}, {server.user(), server.password()},
                                known_hosts);
    if (const QString error = session.open(); !error.isEmpty()) {
        std::fprintf(stderr, "no login: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    double best_ours = 0;
    qint64 reports = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        qint64 last = 0;
        const QString error = session.upload(local, QStringLiteral("/home/morvic/ours.bin"), [&](qint64 done, qint64) {
            ++reports;
            last = done;
        });
        const double s = t.nsecsElapsed() / 1e9;
        if (!error.isEmpty() || last != bytes || size_of(server.user_home() / "ours.bin") != bytes) {
            std::fprintf(stderr, "the station's upload did not arrive whole: %s\n", error.toLocal8Bit().constData());
            return 1;
        }
        best_ours = std::max(best_ours, double(mib) / s);
    }
    session.close();

    // The system's client, logging in with the same password through an askpass helper.
    const QString askpass = dir.filePath(QStringLiteral("askpass.sh"));
    {
        QFile f(askpass);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("#!/bin/sh\necho '%1'\n").arg(server.password()).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }
    const QString batch = dir.filePath(QStringLiteral("batch"));
    {
        QFile f(batch);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("put %1 /home/morvic/theirs.bin\n").arg(QString::fromStdString(local.string())).toUtf8());
    }
    double best_sftp = 0;
    for (int r = 0; r < rounds; ++r) {
        QProcess sftp;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass);
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        sftp.setProcessEnvironment(env);
        sftp.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer t;
        t.start();
        sftp.start(QStringLiteral("sftp"),
                   {"-o", "BatchMode=no", "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password",
                    "-o", "UserKnownHostsFile=" + QString::fromStdString(known_hosts.string()), "-o",
                    "StrictHostKeyChecking=yes", "-F", "/dev/null", "-P", QString::number(server.port()), "-b", batch,
                    "morvic@127.0.0.1"});
        sftp.closeWriteChannel();
        const bool finished = sftp.waitForFinished(600000);
        const double s = t.nsecsElapsed() / 1e9;
        if (!finished || sftp.exitCode() != 0 || size_of(server.user_home() / "theirs.bin") != bytes) {
            std::fprintf(stderr, "the sftp client's upload did not arrive whole: %s\n", sftp.readAll().constData());
            return 1;
        }
        best_sftp = std::max(best_sftp, double(mib) / s);
    }
    std::printf("upload of %lld MiB to openssh on 127.0.0.1, best of %d\n", mib, rounds);
    std::printf("  station (progress reports on, %lld reports): %8.1f MiB/s\n", reports / rounds, best_ours);
    std::printf("  system sftp client:                         %8.1f MiB/s\n", best_sftp);
    const double ratio = best_ours / best_sftp;
    std::printf("  ratio: %.2f (at least 0.50 wanted)\n", ratio);
    return ratio >= 0.5 ? 0 : 2;
}
