#pragma once
// The firmware writer process: the station's own program started in its writer role. It joins
// the pipe the station hosts, takes its inputs from it, opens the port itself and writes the
// image line by line with the blocking command layer, sending progress on every pass and one
// final message: success, or the error that ended the write. No event loop runs here.
#include "HC_Core/connections/pipe_host.h"
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "HC_Core/update/bootloader/firmware_writer_messages.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

// The station is no longer listening: the write stops, with nobody left to tell.
class WriterPipeBroken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a writer's messages go: the pipe in the process, a list in tests. A send that cannot be
// delivered throws WriterPipeBroken.
class WriterChannel {
public:
    virtual ~WriterChannel() = default;
    virtual void send(const WriterMessage &message) = 0;
};

// What the writer takes from the machine; tests give their own.
struct WriterEnvironment {
    SerialPortLister ports;                      // system_serial_ports() when empty
    std::shared_ptr<FtdiBackend> ftdi_backend;   // this platform's driver when null
    std::function<void(std::chrono::milliseconds)> sleep; // a real sleep when empty
};

// Pause after the final message before a serial writer ends, so the station reads it first.
inline constexpr std::chrono::milliseconds WRITER_END_PAUSE{1000};
inline constexpr std::chrono::milliseconds WRITER_FAILURE_PAUSE{100};

// The bodies of the serial and UDP writers. 0 when the image was written, 1 otherwise (the
// channel had the error).
int write_firmware_HEX(const WriterSerialPort &port, WriterChannel &channel, const HexImage &lines,
                       double retry_timeout, const WriterEnvironment &environment = {});
int write_firmware_HEX_UDP(const WriterUdpPort &address, WriterChannel &channel, const HexImage &lines,
                           double retry_timeout, const WriterEnvironment &environment = {});

// The role: joins the pipe by its reference, reads the inputs and runs the writer they name.
// The process's exit code: 0 written, 1 write failed, 2 no usable pipe or inputs.
int run_firmware_writer(const PipeReference &reference);
