#pragma once
// The station's side of a firmware write: it takes the product's link away from the connection
// server, starts a writer process (the station's own program in its writer role) that opens the
// port itself and writes the image, follows its progress over a pipe, and gives the link back
// whatever the outcome. The event loop never blocks meanwhile.
#include "HC_Core/update/bootloader/firmware_writer_messages.h"
#include "HC_Core/update/bootloader/hex_parse.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <stdexcept>

class Bootloader;
class CommConnection;

// The role switch a writer process is started with.
inline constexpr char FIRMWARE_WRITER_SWITCH[] = "--firmware-writer";

// A write that failed: the writer's own error, or "No response received" when the process ended
// (or never started) without its final message. A general error, not a bootloader one.
class FirmwareWriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FirmwareWriter : public QObject {
    Q_OBJECT
    // The percentage written of the current image, 0 to 100.
    Q_PROPERTY(double write_progress READ write_progress NOTIFY write_progress_changed)
public:
    // Waits around taking and giving back the link; tests shorten them.
    static inline std::chrono::milliseconds serial_release_pause{3000};
    static inline std::chrono::milliseconds udp_release_pause{100};
    static inline std::chrono::milliseconds reconnect_pause{400};
    static inline std::chrono::milliseconds poll_interval{50};
    // The writer must join its pipe within this, or it counts as not started.
    static inline std::chrono::milliseconds join_timeout{15000};
    // The program started as the writer; the running program when empty.
    static inline QString program;

    // On the bootloader's product link (neither is owned). Throws std::invalid_argument when the
    // bootloader is not on a product's CommConnection.
    explicit FirmwareWriter(Bootloader &bootloader, QObject *parent = nullptr);

    Bootloader &bootloader() const { return bootloader_; }
    CommConnection &connection() const { return connection_; }
    double write_progress() const { return write_progress_; }

    // Writes the image over the product's serial (or UDP) link; the success text, or a
    // FirmwareWriterError after the link was given back.
    QCoro::Task<QString> write_firmware_HEX(HexImage lines, double retry_timeout = 0.0);
    QCoro::Task<QString> write_firmware_HEX_UDP(HexImage lines, double retry_timeout = 0.0);

    // What the last write's process was (for tests): its id, 0 when it never started.
    qint64 last_pid() const { return last_pid_; }

signals:
    void write_progress_changed(double value);

private:
    QCoro::Task<QString> run(WriterInput input, std::chrono::milliseconds release_pause);
    QCoro::Task<> give_back_link();
    void set_progress(double value);

    Bootloader &bootloader_;
    CommConnection &connection_;
    double write_progress_ = 0.0;
    qint64 last_pid_ = 0;
};
