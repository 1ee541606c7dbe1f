#pragma once
// The memory-board bus (BoardBus) at the far end of a pseudo-terminal: the station opens
// port_name() as a serial port, whoever holds it (the connection server, or the station itself in
// direct mode). A frame split across reads waits for its end; answers go back on the line.
#include "link_test_support.h"
#include "pty_pair.h"

#include <QSocketNotifier>

#include <memory>

#include <unistd.h>

class PtyBoardDevice : public BoardBus {
public:
    PtyBoardDevice()
    {
        qt_test_app();
        notifier_ = std::make_unique<QSocketNotifier>(pty.device_fd(), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    ~PtyBoardDevice() override
    {
        board_clock.stop();
        notifier_.reset();
    }

    QString port_name() const { return pty.port_name(); }

    void read()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pty.device_fd(), buf, sizeof buf);
            if (n <= 0)
                break;
            pending_.append(buf, qsizetype(n));
        }
        const qsizetype end = pending_.lastIndexOf('\0');
        if (end < 0)
            return;
        const QByteArray complete = pending_.left(end + 1);
        pending_.remove(0, end + 1);
        take(complete);
    }

    PtyPair pty;

protected:
    bool has_peer() const override { return true; }
    void write_out(const QByteArray &bytes) override { pty.write_device(bytes.toStdString()); }

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray pending_;
};
