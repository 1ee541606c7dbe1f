#pragma once
// One open port under a transport: the Qt device (serial port, socket, local socket) with the
// callbacks that the transport hangs on it. It lives from a successful open until the port
// closes; the transport owns it and drops it then.
#include "HC_Core/async_tools.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class ProtocolAdapter : public QObject {
    Q_OBJECT
public:
    ~ProtocolAdapter() override = default;

    // Most bytes one adapter hands to its callbacks in one pass of the event loop: a port that a
    // peer floods then takes its turn like every other link and the instruction pipe, and the
    // rest waits in the port for the next pass.
    static constexpr qint64 MAX_READ_PER_PASS = 64 * 1024;

    virtual bool connected() const = 0;
    // Bytes accepted, or -1 with error_string() set.
    virtual qint64 write(const QByteArray &bytes) = 0;
    // Bytes accepted by write() that have not left for the port yet.
    virtual qint64 bytes_to_write() const { return 0; }
    // Closes the port without running the lost callbacks, and forgets every callback.
    virtual void close() = 0;
    QString error_string() const { return error_; }

    hc::CallbackRegistry<const QByteArray &> bytes_callbacks;
    // The port closed under the adapter (cable pulled, peer gone); the text says why.
    hc::CallbackRegistry<const QString &> lost_callbacks;
    hc::CallbackRegistry<> made_callbacks;

protected:
    // Called by a subclass when its port went away: runs the lost callbacks once, then closes.
    void report_lost(const QString &error)
    {
        if (lost_reported_)
            return;
        lost_reported_ = true;
        lost_callbacks.dispatch(error);
        close();
    }
    // Runs read on a later pass of the event loop, once however often it is asked before then:
    // what a bounded pass left in the port is read after every other source had its turn.
    void read_again_later(std::function<void()> read)
    {
        if (read_again_posted_)
            return;
        read_again_posted_ = true;
        QTimer::singleShot(0, this, [this, read = std::move(read)] {
            read_again_posted_ = false;
            read();
        });
    }
    void forget_callbacks()
    {
        bytes_callbacks.clear();
        lost_callbacks.clear();
        made_callbacks.clear();
    }

    QString error_;

private:
    bool lost_reported_ = false;
    bool read_again_posted_ = false;
};

// Takes a transport's adapter away: closes it and deletes it from the event loop, as it may be the
// one calling (its lost report). Nothing when there is none.
inline void close_adapter_later(std::unique_ptr<ProtocolAdapter> &adapter)
{
    if (!adapter)
        return;
    ProtocolAdapter *old = adapter.release();
    old->close();
    old->deleteLater();
}

// What a create function gives: the open adapter, or why the port could not be opened.
struct OpenResult {
    std::unique_ptr<ProtocolAdapter> adapter;
    QString error;
    // The port is not there at all (as opposed to being there and refusing to open).
    bool not_found = false;
    explicit operator bool() const { return adapter != nullptr; }
};
