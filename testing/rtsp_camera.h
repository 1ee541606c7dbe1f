#pragma once
// A network camera on 127.0.0.1: the RTSP test server (hc_rtsp_test_server, gst-rtsp-server) as a
// child process serving a test picture behind a basic-auth login. A test stops it to lose the
// stream and starts it again on the same port to bring it back. Include it only in tests that
// define HC_RTSP_TEST_SERVER (the server's path).
#include "qt_test_support.h"

#include <QProcess>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class RtspCamera {
public:
    // The login, with characters an address must encode.
    static inline const QString USER = QStringLiteral("cam-op");
    static inline const QString PASSWORD = QStringLiteral("Zq7@pw:secret");
    static inline const QString PATH = QStringLiteral("/camera");

    ~RtspCamera() { stop(); }

    // Listens on `port` (0: a free one) and waits until it does; false when it could not.
    bool start(int port = 0)
    {
        stop();
        process_ = std::make_unique<QProcess>();
        process_->setProcessChannelMode(QProcess::SeparateChannels);
        process_->start(QStringLiteral(HC_RTSP_TEST_SERVER),
                        {QString::number(port), USER, PASSWORD, PATH});
        if (!process_->waitForStarted(10000))
            return false;
        QByteArray out;
        const bool listening = run_until(
            [&] {
                out += process_->readAllStandardOutput();
                return out.contains('\n') || process_->state() == QProcess::NotRunning;
            },
            std::chrono::seconds(20));
        if (!listening || !out.startsWith("PORT "))
            return false;
        port_ = out.mid(5).trimmed().toInt();
        return port_ > 0;
    }
    // Ends the server (its clients lose their stream).
    void stop()
    {
        if (!process_)
            return;
        process_->kill();
        process_->waitForFinished(10000);
        process_.reset();
    }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    int port() const { return port_; }

    // The stream's address with a login (the right one unless told otherwise).
    QString url(const QString &user = USER, const QString &password = PASSWORD) const
    {
        QUrl u;
        u.setScheme(QStringLiteral("rtsp"));
        u.setHost(QStringLiteral("127.0.0.1"));
        u.setPort(port_);
        u.setPath(PATH);
        u.setUserName(user);
        u.setPassword(password);
        return u.toString();
    }

private:
    std::unique_ptr<QProcess> process_;
    int port_ = 0;
};
