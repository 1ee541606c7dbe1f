#pragma once
// FTDI adapters through the adapter maker's D2XX driver library (Windows), loaded at run time.
#include "HC_Core/connections/ftdi_backend.h"

#if defined(_WIN32)

#include <QLibrary>

class D2xxBackend : public FtdiBackend {
public:
    D2xxBackend();
    QString name() const override { return QStringLiteral("d2xx"); }
    std::optional<QStringList> list_adapters(QString *error) override;
    std::unique_ptr<FtdiDevice> open(const QString &usb_serial, QString *error) override;
    int read_timeout_ms() const override;

    struct Api;

private:
    bool load(QString *error);
    QLibrary library_;
    std::shared_ptr<Api> api_;
};

#endif
