#pragma once
// The connection server for benchmarks that run the station's real link: the program in its
// server role (HC_HUD_PROGRAM) and a client on its instruction pipe.
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connection_controller/connection_server_process.h"

#include <cstdio>
#include <memory>

struct BenchServer {
    // The client goes before the process it talks to.
    std::unique_ptr<hc_hud::ConnectionServerProcess> process;
    std::unique_ptr<ConnectionClient> client;
    explicit operator bool() const { return process && client; }
};

// The server started, or nothing, with the reason on stderr.
inline BenchServer start_bench_server()
{
    BenchServer server;
    QString error;
    server.process = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
    if (!server.process) {
        std::fprintf(stderr, "the connection server did not start: %s\n", qPrintable(error));
        return server;
    }
    server.client =
        std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server.process->take_instruction_pipe()), [] {});
    return server;
}
