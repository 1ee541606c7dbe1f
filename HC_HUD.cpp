// The start file: one executable for the GUI process and for its child roles.
#include "HC_Core/connections/pipe_connection.h"
#include "connection_server_process.h"
#include "hc_hud_main.h"
#include "hc_logging.h"

#include <QCoreApplication>

#include <cstring>

namespace {

QCoro::Task<> join_or_exit(PipeConnection &pipe, std::shared_ptr<spdlog::logger> log)
{
    co_await pipe.connect();
    if (!pipe.connected()) {
        log->error("Cannot join the instruction pipe, Closing process");
        QCoreApplication::exit(1);
    }
}

// The connection-server role until the server's instruction handling lands: the child joins the
// instruction pipe and ends when the pipe closes, as the server does.
int run_connection_server(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto log = getLogger("HC_Core.connection_server");
    const auto reference = argc > 2 ? PipeReference::from_string(QString::fromLocal8Bit(argv[2])) : std::nullopt;
    if (!reference) {
        log->error("The connection server needs the instruction pipe's reference");
        return 2;
    }
    log->info("Creating PipeConnection for Server instruction_connection handle: {}", reference->name.toStdString());
    PipeConnection pipe(*reference);
    pipe.add_connected_callback([log](bool connected) {
        if (!connected) {
            log->error("Detected that the pipe closed, Closing process");
            QCoreApplication::exit(0);
        }
    });
    QCoro::Task<> joined = join_or_exit(pipe, log);
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    // Child roles first: they must never build a window.
    if (argc > 1 && std::strcmp(argv[1], hc_hud::CONNECTION_SERVER_SWITCH) == 0)
        return run_connection_server(argc, argv);
    return hc_hud::gui_main(argc, argv);
}
