#pragma once
// The adapter on a connected QLocalSocket: one end of a pipe between the station's processes.
// The pipe carries bytes unchanged; both ends frame their messages themselves.
#include "HC_Core/connections/protocol_adapter.h"

#include <QLocalSocket>

class PipeProtocol : public ProtocolAdapter {
    Q_OBJECT
public:
    static constexpr qint64 READ_BUFFER_BYTES = 1 << 20;

    explicit PipeProtocol(std::unique_ptr<QLocalSocket> socket);
    ~PipeProtocol() override;

    bool connected() const override;
    qint64 write(const QByteArray &bytes) override;
    qint64 bytes_to_write() const override;
    void close() override;

private:
    void read_pending();
    std::unique_ptr<QLocalSocket> socket_;
};
