// The start file: one executable for the GUI process and for its child roles.
#include "HC_Core/connection_controller/connection_server.h"
#include "HC_Core/connections/pipe_host.h"
#include "HC_Core/recovery.h"
#include "HC_Core/update/bootloader/firmware_writer.h"
#include "HC_Core/update/bootloader/firmware_writer_process.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "hc_hud_app/hc_hud_main.h"
#include "hc_logging.h"

#include <QCoreApplication>

#include <cstring>
#include <optional>

namespace {

// The connection-server role: joins the instruction pipe the GUI process hosts and runs the
// server until the pipe closes.
int run_connection_server(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto reference = argc > 2 ? PipeReference::from_string(QString::fromLocal8Bit(argv[2])) : std::nullopt;
    if (!reference) {
        getLogger("HC_Core.connection_controller.connection_server")
            ->error("The connection server needs the instruction pipe's reference");
        return 2;
    }
    return create_connection_server(reference->name, reference->token);
}

// The firmware-writer role: joins the pipe the station hosts for one image, writes it and ends.
int run_firmware_writer_role(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto reference = argc > 2 ? PipeReference::from_string(QString::fromLocal8Bit(argv[2])) : std::nullopt;
    if (!reference) {
        getLogger("HC_Core.update.bootloader.firmware_writer_process")->error("The firmware writer needs its pipe's reference");
        return 2;
    }
    return run_firmware_writer(*reference);
}

} // namespace

int main(int argc, char *argv[])
{
    // Child roles first: they must never build a window.
    if (argc > 1 && std::strcmp(argv[1], hc_hud::CONNECTION_SERVER_SWITCH) == 0)
        return run_connection_server(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], FIRMWARE_WRITER_SWITCH) == 0)
        return run_firmware_writer_role(argc, argv);
    // A restart after a broken link waits out its back-off first.
    recovery::apply_restart_delay();
    return hc_hud::gui_main(argc, argv);
}
