#include "HC_Core/connections/ftdi_protocol.h"

#include <QMetaObject>

namespace {
std::atomic<int> readers{0};
// A read that came back empty faster than this did not wait for the driver's time-out; pause
// briefly so an idle adapter never spins the reader.
constexpr auto FAST_EMPTY_READ = std::chrono::microseconds(200);
constexpr auto IDLE_PAUSE = std::chrono::milliseconds(1);
} // namespace

int FtdiProtocol::running_readers() { return readers.load(); }

FtdiProtocol::FtdiProtocol(std::unique_ptr<FtdiDevice> device) : device_(std::move(device))
{
    ++readers; // counted from here, so a reader just started is never missed
    reader_ = std::thread([this] { read_loop(); });
}

FtdiProtocol::~FtdiProtocol() { close(); }

void FtdiProtocol::read_loop()
{
    int errors = 0;
    QByteArray buffer(FTDI_READ_CHUNK, '\0');
    while (!stop_.load()) {
        const auto started = std::chrono::steady_clock::now();
        const int n = device_->read(buffer.data(), int(buffer.size()));
        if (stop_.load())
            break;
        if (n < 0) {
            if (++errors >= FTDI_LOST_AFTER_ERRORS) {
                const QString why = device_->error_string();
                QMetaObject::invokeMethod(this, [this, why] { report_lost(why); }, Qt::QueuedConnection);
                break;
            }
            std::this_thread::sleep_for(IDLE_PAUSE);
            continue;
        }
        errors = 0;
        if (n > 0) {
            const QByteArray chunk(buffer.constData(), n);
            // Runs on the event loop's thread; dropped if this adapter is gone by then.
            QMetaObject::invokeMethod(
                this, [this, chunk] { bytes_callbacks.dispatch(chunk); }, Qt::QueuedConnection);
        } else if (std::chrono::steady_clock::now() - started < FAST_EMPTY_READ) {
            std::this_thread::sleep_for(IDLE_PAUSE);
        }
    }
    --readers;
}

bool FtdiProtocol::connected() const { return !closed_ && device_->present(); }

qint64 FtdiProtocol::write(const QByteArray &bytes)
{
    if (closed_) {
        error_ = QStringLiteral("closed");
        return -1;
    }
    const int n = device_->write(bytes.constData(), int(bytes.size()));
    if (n < 0)
        error_ = device_->error_string();
    return n;
}

void FtdiProtocol::stop_reader()
{
    stop_.store(true);
    if (reader_.joinable())
        reader_.join();
}

void FtdiProtocol::close()
{
    forget_callbacks();
    if (closed_)
        return;
    closed_ = true;
    stop_reader();
    if (!device_->close()) {
        close_failed_ = true;
        error_ = device_->error_string();
    }
}
