#pragma once
// The adapter on a connected QLocalSocket: one end of a pipe between the station's processes.
// The pipe carries bytes unchanged; both ends frame their messages themselves.
#include "HC_Core/connections/stream_socket_adapter.h"

#include <QLocalSocket>

class PipeProtocol : public StreamSocketAdapter<QLocalSocket> {
    Q_OBJECT
public:
    static constexpr qint64 READ_BUFFER_BYTES = 1 << 20;

    explicit PipeProtocol(std::unique_ptr<QLocalSocket> socket);

protected:
    void on_lost(const QString &why) override;
};
