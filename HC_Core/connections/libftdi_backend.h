#pragma once
// FTDI adapters through libftdi (Linux).
#include "HC_Core/connections/ftdi_backend.h"

#if defined(__linux__)

// libftdi waits this long for a USB read; the adapter answers every latency period anyway.
inline constexpr int LIBFTDI_USB_READ_TIMEOUT_MS = 5000;

class LibftdiBackend : public FtdiBackend {
public:
    QString name() const override { return QStringLiteral("libftdi"); }
    std::optional<QStringList> list_adapters(QString *error) override;
    std::unique_ptr<FtdiDevice> open(const QString &usb_serial, QString *error) override;
    // The station's buses run at 115200 on this driver, whatever the settings say.
    std::optional<int> fixed_baud_rate() const override { return 115200; }
    int read_timeout_ms() const override { return LIBFTDI_USB_READ_TIMEOUT_MS; }
};

#endif
