#include "HC_Core/connections/pipe_protocol.h"

#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"

PipeProtocol::PipeProtocol(std::unique_ptr<QLocalSocket> socket)
    : StreamSocketAdapter(std::move(socket), QStringLiteral("the other end closed"))
{
    // What the other process sends and this one has not taken yet stays bounded: beyond this, it
    // waits in the other process, which decides what to drop (see ConnectionForwarder).
    this->socket().setReadBufferSize(READ_BUFFER_BYTES);
}

// A broken pipe is the loss of the other process, which nothing else reports.
void PipeProtocol::on_lost(const QString &why)
{
    getLogger("HC_Core.connections.pipe_protocol")->warn("Pipe Broken: {}", why);
}
