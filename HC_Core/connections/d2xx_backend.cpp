/*
 * Reaches FTDI USB adapters through the driver's own library, which is looked up at run time, so
 * the program starts without it. Listing and opening adapters both first make sure that one table
 * of driver functions is filled. An opened adapter becomes a device object that owns the driver
 * handle, shares the table, and turns driver statuses into true, false or -1 while keeping the
 * text of the latest failure. Outside Windows nothing here is compiled.
 */
#include "HC_Core/connections/d2xx_backend.h"

#if defined(_WIN32)

#include "HC_Core/connections/serial_ftdi_connection.h"

#include <QByteArray>

#include <type_traits>

// The few driver entry points the transport needs, declared here from the driver's documented
// calling convention; the library itself is found at run time.
namespace {

using FT_HANDLE = void *;
using FT_STATUS = unsigned long;
using DWORD = unsigned long;
constexpr FT_STATUS FT_OK = 0;
constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;

// The status number is the index, so the order of the texts must follow the driver's numbering: 3
// gives DEVICE_NOT_OPENED, while 19 and above fall outside the table and give "unknown status".
const char *status_text(FT_STATUS status)
{
    static const char *const texts[] = {"OK",
                                        "INVALID_HANDLE",
                                        "DEVICE_NOT_FOUND",
                                        "DEVICE_NOT_OPENED",
                                        "IO_ERROR",
                                        "INSUFFICIENT_RESOURCES",
                                        "INVALID_PARAMETER",
                                        "INVALID_BAUD_RATE",
                                        "DEVICE_NOT_OPENED_FOR_ERASE",
                                        "DEVICE_NOT_OPENED_FOR_WRITE",
                                        "FAILED_TO_WRITE_DEVICE",
                                        "EEPROM_READ_FAILED",
                                        "EEPROM_WRITE_FAILED",
                                        "EEPROM_ERASE_FAILED",
                                        "EEPROM_NOT_PRESENT",
                                        "EEPROM_NOT_PROGRAMMED",
                                        "INVALID_ARGS",
                                        "NOT_SUPPORTED",
                                        "OTHER_ERROR"};
    return status < sizeof texts / sizeof *texts ? texts[status] : "unknown status";
}

} // namespace

// The signatures must match the driver exactly, calling convention included: the looked-up
// addresses are cast to these types and nothing checks them.
struct D2xxBackend::Api {
    FT_STATUS(__stdcall *CreateDeviceInfoList)(DWORD *) = nullptr;
    FT_STATUS(__stdcall *GetDeviceInfoDetail)(DWORD, DWORD *, DWORD *, DWORD *, DWORD *, void *, void *,
                                              FT_HANDLE *) = nullptr;
    FT_STATUS(__stdcall *OpenEx)(void *, DWORD, FT_HANDLE *) = nullptr;
    FT_STATUS(__stdcall *Close)(FT_HANDLE) = nullptr;
    FT_STATUS(__stdcall *SetBaudRate)(FT_HANDLE, unsigned long) = nullptr;
    FT_STATUS(__stdcall *SetDataCharacteristics)(FT_HANDLE, unsigned char, unsigned char, unsigned char) = nullptr;
    FT_STATUS(__stdcall *SetTimeouts)(FT_HANDLE, unsigned long, unsigned long) = nullptr;
    FT_STATUS(__stdcall *SetLatencyTimer)(FT_HANDLE, unsigned char) = nullptr;
    FT_STATUS(__stdcall *GetQueueStatus)(FT_HANDLE, DWORD *) = nullptr;
    FT_STATUS(__stdcall *Read)(FT_HANDLE, void *, DWORD, DWORD *) = nullptr;
    FT_STATUS(__stdcall *Write)(FT_HANDLE, void *, DWORD, DWORD *) = nullptr;
};

namespace {

// Sole owner of an open driver handle, which is closed at the latest on destruction.
class D2xxDevice : public FtdiDevice {
public:
    D2xxDevice(std::shared_ptr<D2xxBackend::Api> api, FT_HANDLE handle) : api_(std::move(api)), handle_(handle) {}
    ~D2xxDevice() override { close(); }

    bool set_baud_rate(int baudrate) override { return check(api_->SetBaudRate(handle_, static_cast<unsigned long>(baudrate))); }
    // The values go to the driver untranslated, so stop bits and parity must already be the
    // driver's codes.
    bool set_line_property(int bytesize, int stopbits, int parity) override
    {
        return check(api_->SetDataCharacteristics(handle_, static_cast<unsigned char>(bytesize),
                                                  static_cast<unsigned char>(stopbits),
                                                  static_cast<unsigned char>(parity)));
    }
    // The driver takes one byte, so the value must lie within 0 to 255.
    bool set_latency_timer(int milliseconds) override
    {
        return check(api_->SetLatencyTimer(handle_, static_cast<unsigned char>(milliseconds)));
    }
    bool set_timeouts(int read_ms, int write_ms) override
    {
        return check(api_->SetTimeouts(handle_, static_cast<unsigned long>(read_ms), static_cast<unsigned long>(write_ms)));
    }
    // Returns the number of bytes read, 0 when the time-out passed without data, or -1 on failure.
    // The size must be at least 1.
    int read(char *buffer, int size) override
    {
        // Asking first avoids requesting more than is queued, which would hold the call until the
        // time-out. With a size of 4096, 10 waiting bytes ask for 10 and 5000 ask for 4096.
        DWORD waiting = 0;
        if (!check(api_->GetQueueStatus(handle_, &waiting)))
            return -1;
        // Nothing queued: a one-byte read waits for the driver's read time-out, not longer.
        const DWORD want = waiting == 0 ? 1 : (waiting < DWORD(size) ? waiting : DWORD(size));
        DWORD got = 0;
        if (!check(api_->Read(handle_, buffer, want, &got)))
            return -1;
        return int(got);
    }
    // The driver's parameter is not const, hence the cast. The result is the count the driver
    // accepted, to be compared with the size by the caller, or -1 on failure.
    int write(const char *data, int size) override
    {
        DWORD written = 0;
        if (!check(api_->Write(handle_, const_cast<char *>(data), DWORD(size), &written)))
            return -1;
        return int(written);
    }
    // Uses a harmless status query as the probe. It bypasses check(), so probing leaves the stored
    // error text alone, and a closed device answers false without a driver call.
    bool present() override
    {
        DWORD waiting = 0;
        return handle_ && api_->GetQueueStatus(handle_, &waiting) == FT_OK;
    }
    bool close() override
    {
        if (!handle_)
            return true;
        const bool ok = check(api_->Close(handle_));
        // Cleared even when closing failed, so a later close(), including the destructor's, never
        // hands the same handle to the driver twice.
        handle_ = nullptr;
        return ok;
    }
    QString error_string() const override { return error_; }

private:
    // A success does not clear the earlier text, so error_string() is meaningful only right after
    // a failed call.
    bool check(FT_STATUS status)
    {
        if (status == FT_OK)
            return true;
        error_ = QString::fromLatin1(status_text(status));
        return false;
    }
    // Shared so that the table stays valid for an open device even after the backend is gone;
    // destroying a QLibrary does not unload the library.
    std::shared_ptr<D2xxBackend::Api> api_;
    FT_HANDLE handle_;
    QString error_;
};

} // namespace

D2xxBackend::D2xxBackend() : library_(QStringLiteral("ftd2xx")) {}

int D2xxBackend::read_timeout_ms() const { return FTDI_TIMEOUT; }

// Success is remembered and later calls return at once; after a failure the next call tries again.
// The error pointer must not be null.
bool D2xxBackend::load(QString *error)
{
    if (api_)
        return true;
    if (!library_.load()) {
        *error = library_.errorString();
        return false;
    }
    // Filled locally and stored in api_ only when complete, so a set api_ means that every
    // function is present.
    auto api = std::make_shared<Api>();
    bool ok = true;
    // Takes the target type from the field itself. One missing symbol keeps ok false for good,
    // though the remaining ones are still looked up.
    auto resolve = [&](auto &fn, const char *symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(library_.resolve(symbol));
        ok = ok && fn;
    };
    resolve(api->CreateDeviceInfoList, "FT_CreateDeviceInfoList");
    resolve(api->GetDeviceInfoDetail, "FT_GetDeviceInfoDetail");
    resolve(api->OpenEx, "FT_OpenEx");
    resolve(api->Close, "FT_Close");
    resolve(api->SetBaudRate, "FT_SetBaudRate");
    resolve(api->SetDataCharacteristics, "FT_SetDataCharacteristics");
    resolve(api->SetTimeouts, "FT_SetTimeouts");
    resolve(api->SetLatencyTimer, "FT_SetLatencyTimer");
    resolve(api->GetQueueStatus, "FT_GetQueueStatus");
    resolve(api->Read, "FT_Read");
    resolve(api->Write, "FT_Write");
    if (!ok) {
        *error = QStringLiteral("the FTDI driver library lacks a needed function");
        return false;
    }
    api_ = std::move(api);
    return true;
}

// No value means the driver could not be asked; an empty list means it reported no adapters. Here
// the error pointer may be null, hence the local string for load().
std::optional<QStringList> D2xxBackend::list_adapters(QString *error)
{
    QString e;
    if (!load(&e)) {
        if (error)
            *error = e;
        return std::nullopt;
    }
    DWORD count = 0;
    // Has to come before the detail calls: it builds the driver's device list, and the indices
    // below refer to that list.
    if (api_->CreateDeviceInfoList(&count) != FT_OK) {
        if (error)
            *error = QStringLiteral("could not list FTDI devices");
        return std::nullopt;
    }
    QStringList serials;
    for (DWORD i = 0; i < count; ++i) {
        DWORD flags = 0, type = 0, id = 0, location = 0;
        // The driver is told no buffer sizes, so these must hold the longest strings it writes.
        char serial[16] = {};
        char description[64] = {};
        FT_HANDLE handle = nullptr;
        // An adapter whose details cannot be read is left out, so the list may be shorter than
        // count.
        if (api_->GetDeviceInfoDetail(i, &flags, &type, &id, &location, serial, description, &handle) == FT_OK)
            serials << QString::fromLatin1(serial);
    }
    return serials;
}

std::unique_ptr<FtdiDevice> D2xxBackend::open(const QString &usb_serial, QString *error)
{
    if (!load(error))
        return nullptr;
    // A local copy, because the driver wants a non-const pointer; it has to live until OpenEx
    // returns.
    QByteArray serial = usb_serial.toLatin1();
    FT_HANDLE handle = nullptr;
    const FT_STATUS status = api_->OpenEx(serial.data(), FT_OPEN_BY_SERIAL_NUMBER, &handle);
    if (status != FT_OK) {
        *error = QString::fromLatin1(status_text(status));
        return nullptr;
    }
    // From here the device object is responsible for closing the handle.
    return std::make_unique<D2xxDevice>(api_, handle);
}

// Creating the backend does not load the driver; that waits for the first listing or opening.
std::unique_ptr<FtdiBackend> make_default_ftdi_backend() { return std::make_unique<D2xxBackend>(); }

#endif
