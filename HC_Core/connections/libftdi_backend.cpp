/*
 * Finds FTDI adapters with libftdi and opens one by its serial number. Listing and opening each
 * work with a context and a device list of their own, which Context and FtdiList free on whichever
 * path returns. When open() finds a match and can open it, the context moves into a LibftdiDevice,
 * which owns it until close().
 */
#include "HC_Core/connections/libftdi_backend.h"

#if defined(__linux__)

#include <ftdi.h>

namespace {

struct FtdiList {
    ftdi_device_list *head = nullptr;
    ~FtdiList()
    {
        if (head)
            ftdi_list_free(&head);
    }
};

struct Context {
    ftdi_context *ctx = ftdi_new();
    ~Context()
    {
        if (ctx)
            ftdi_free(ctx);
    }
    QString error() const { return ctx ? QString::fromUtf8(ftdi_get_error_string(ctx)) : QStringLiteral("out of memory"); }
};

// A device whose strings cannot be read gives an empty serial number, and list_adapters() still
// lists it.
QString serial_of(ftdi_context *ctx, libusb_device *dev)
{
    char serial[128] = {};
    if (ftdi_usb_get_strings(ctx, dev, nullptr, 0, nullptr, 0, serial, sizeof serial) < 0)
        return {};
    return QString::fromLatin1(serial);
}

class LibftdiDevice : public FtdiDevice {
public:
    explicit LibftdiDevice(ftdi_context *ctx) : ctx_(ctx) {}
    ~LibftdiDevice() override { close(); }

    bool set_baud_rate(int baudrate) override { return ftdi_set_baudrate(ctx_, baudrate) == 0; }
    bool set_line_property(int bytesize, int stopbits, int parity) override
    {
        // The interface's codes equal the values of libftdi's enums, so casts are enough: 8, 0, 2
        // becomes BITS_8, STOP_BIT_1, EVEN.
        return ftdi_set_line_property(ctx_, ftdi_bits_type(bytesize), ftdi_stopbits_type(stopbits),
                                      ftdi_parity_type(parity))
               == 0;
    }
    bool set_latency_timer(int milliseconds) override
    {
        // The value goes out as one byte, so it must lie in 1 to 255.
        return ftdi_set_latency_timer(ctx_, static_cast<unsigned char>(milliseconds)) == 0;
    }
    bool set_timeouts(int read_ms, int write_ms) override
    {
        // libftdi reads these fields at each transfer, so nothing is sent to the adapter here and
        // nothing can fail.
        ctx_->usb_read_timeout = read_ms;
        ctx_->usb_write_timeout = write_ms;
        return true;
    }
    int read(char *buffer, int size) override
    {
        const int n = ftdi_read_data(ctx_, reinterpret_cast<unsigned char *>(buffer), size);
        return n < 0 ? -1 : n;
    }
    int write(const char *data, int size) override
    {
        const int n = ftdi_write_data(ctx_, reinterpret_cast<const unsigned char *>(data), size);
        return n < 0 ? -1 : n;
    }
    bool close() override
    {
        // The destructor calls close() again after an explicit one; the null context makes that
        // second call do nothing.
        if (!ctx_)
            return true;
        const bool ok = ftdi_usb_close(ctx_) == 0;
        ftdi_free(ctx_);
        ctx_ = nullptr;
        return ok;
    }
    QString error_string() const override
    {
        return ctx_ ? QString::fromUtf8(ftdi_get_error_string(ctx_)) : QStringLiteral("closed");
    }

private:
    ftdi_context *ctx_;
};

} // namespace

std::optional<QStringList> LibftdiBackend::list_adapters(QString *error)
{
    Context c;
    // Declared after the context so that it is freed first, while the context its devices belong
    // to still exists.
    FtdiList list;
    // Zero ids select libftdi's default FTDI products. Finding none is not an error: the result is
    // then an empty list, not nullopt.
    if (!c.ctx || ftdi_usb_find_all(c.ctx, &list.head, 0, 0) < 0) {
        if (error)
            *error = c.error();
        return std::nullopt;
    }
    QStringList serials;
    for (ftdi_device_list *it = list.head; it; it = it->next)
        serials << serial_of(c.ctx, it->dev);
    return serials;
}

std::unique_ptr<FtdiDevice> LibftdiBackend::open(const QString &usb_serial, QString *error)
{
    Context c;
    FtdiList list;
    if (!c.ctx || ftdi_usb_find_all(c.ctx, &list.head, 0, 0) < 0) {
        *error = c.error();
        return nullptr;
    }
    for (ftdi_device_list *it = list.head; it; it = it->next) {
        if (serial_of(c.ctx, it->dev) != usb_serial)
            continue;
        // Hand the tty back to the kernel driver when we close, so the port list sees it again.
        c.ctx->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;
        if (ftdi_usb_open_dev(c.ctx, it->dev) < 0) {
            *error = c.error();
            return nullptr;
        }
        ftdi_context *ctx = c.ctx;
        // Keeps Context's destructor from freeing the context that the device now owns.
        c.ctx = nullptr;
        return std::make_unique<LibftdiDevice>(ctx);
    }
    *error = QStringLiteral("no libftdi device with serial number ") + usb_serial;
    return nullptr;
}

std::unique_ptr<FtdiBackend> make_default_ftdi_backend() { return std::make_unique<LibftdiBackend>(); }

#endif
