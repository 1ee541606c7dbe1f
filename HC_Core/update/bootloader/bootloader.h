#pragma once
// The live bootloader client: one command at a time to a board in its bootloader, over a link
// the caller owns (a product's CommConnection while its packet traffic is stopped). Every command
// starts by forgetting what the link received, so a late reply to a failed command is never taken
// for the next one's. Waits wake when bytes arrive or at their deadline; nothing polls.
//
// Failures are the BootloaderException family; a half-built field (bad size, sector or id) is a
// caller's slip and throws std::invalid_argument before anything is sent.
#include "HC_Core/update/bootloader/bootloader_clock.h"
#include "HC_Core/update/bootloader/bootloader_exception.h"
#include "HC_Core/update/bootloader/bootloader_link.h"
#include "HC_Core/update/bootloader/command_frames.h"
#include "HC_Core/update/bootloader/firmware_file.h"
#include "HC_Core/update/bootloader/flash_map.h"
#include "HC_Core/update/bootloader/hex_parse.h"

#include <QObject>

#include <memory>

class CommConnection;

class Bootloader : public QObject {
    Q_OBJECT
    // How far verify_firmware_HEX has come, 0 to 100; keeps its last value afterwards.
    Q_PROPERTY(int verify_progress READ verify_progress NOTIFY verify_progress_changed)
public:
    using Seconds = BootloaderClock::Seconds;

    static constexpr Seconds ACK_TIMEOUT{1.5};
    static constexpr Seconds DATA_TIMEOUT{2.0};
    static constexpr Seconds MULTIPLE_ACK_WINDOW{0.5};
    static constexpr Seconds START_TIMEOUT{0.2};
    static constexpr Seconds ERASE_ID_TIMEOUT{0.5};
    // A sector of 128 KiB takes seconds to erase.
    static constexpr Seconds ERASE_BLOCK_TIMEOUT{5.1};
    static constexpr Seconds PASSTHROUGH_TIMEOUT{0.5};
    static constexpr Seconds STOP_PASSTHROUGH_TIMEOUT{1.5};
    static constexpr Seconds RETRY_PAUSE{0.2};
    // After a selection window, the chosen board needs a moment before the next command.
    static constexpr Seconds SELECT_SETTLE{0.5};

    // On a product's link; `connection` is kept, not owned.
    explicit Bootloader(CommConnection &connection, BootloaderClock &clock = steady_bootloader_clock(),
                        QObject *parent = nullptr);
    // On any link (the simulated bootloader in tests).
    explicit Bootloader(BootloaderLink &link, BootloaderClock &clock = steady_bootloader_clock(),
                        QObject *parent = nullptr);
    ~Bootloader() override;

    BootloaderLink &connection() const { return link_; }
    // The lock of this client's wire: every command below takes it for its exchange. A caller
    // that owns the wire otherwise (a writer process, a raw read) takes it for that time.
    hc::AsyncLock &exchange_lock() const { return *exchange_; }
    // The product's connection when built on one.
    CommConnection *comm_connection() const { return comm_connection_; }

    static std::uint8_t checksum(QByteArrayView bytes) { return bootloader_frames::checksum(bytes); }
    static int get_sector(std::uint64_t address) { return ::get_sector(address); }
    static std::optional<FirmwareFile> open_file_direct(const QString &path) { return ::open_file_direct(path); }

    // --- Commands: true (or the data) on success, a BootloaderException otherwise ---
    QCoro::Task<bool> start(Seconds timeout = START_TIMEOUT);
    QCoro::Task<bool> write_memory(std::uint32_t address, QByteArray data);
    QCoro::Task<QByteArray> read_memory(std::uint32_t address, int size);
    QCoro::Task<bool> erase_memory(QList<int> sectors, int attempts = 3);
    QCoro::Task<bool> readout_unprotect();
    QCoro::Task<bool> readout_protect();
    QCoro::Task<bool> write_unprotect();
    QCoro::Task<bool> write_protect(QList<int> sectors);
    QCoro::Task<std::uint8_t> get_version();
    QCoro::Task<bool> go(std::uint32_t address);
    QCoro::Task<bool> passthrough(int attempts = 3);
    QCoro::Task<bool> stop_passthrough(int attempts = 3);
    QCoro::Task<bool> select(int device_id, int attempts = 5);

    // --- Receiving ---
    QCoro::Task<bool> receive_ack(Seconds timeout = ACK_TIMEOUT);
    // Exactly `size` bytes; bytes after them stay for the same command's next read and are
    // forgotten by the next command.
    QCoro::Task<QByteArray> receive_data(int size, Seconds timeout = DATA_TIMEOUT);
    // ACKs counted over the whole window (0 allowed).
    QCoro::Task<int> receive_multiple_ack(Seconds window = MULTIPLE_ACK_WINDOW);

    // --- Image-level operations ---
    // Erases the sectors from the one holding `start` to the one holding its last byte.
    QCoro::Task<bool> erase_sectors_firmware(std::uint32_t start, std::uint32_t size, int attempts = 3);
    QCoro::Task<bool> enable_write_protection_firmware(std::uint32_t start, std::uint32_t size);
    // The board's id lives alone in sector 3.
    QCoro::Task<bool> set_device_id(int device_id);
    // Reads every data record back and compares it.
    QCoro::Task<bool> verify_firmware_HEX(HexImage lines);

    int verify_progress() const { return verify_progress_; }

signals:
    void verify_progress_changed(int value);

private:
    void begin_command();
    void send(const QByteArray &bytes);
    QCoro::Task<bool> send_and_ack(const QByteArray &bytes, Seconds timeout = ACK_TIMEOUT);
    QCoro::Task<bool> twice_acked(ID_COMMAND id);
    QList<int> range_sectors(std::uint32_t start, std::uint32_t size, const char *what) const;
    void set_verify_progress(int value);

    std::unique_ptr<BootloaderLink> owned_link_;
    BootloaderLink &link_;
    CommConnection *comm_connection_ = nullptr;
    BootloaderClock &clock_;
    std::shared_ptr<hc::AsyncLock> exchange_;
    hc::AsyncEvent arrived_;
    hc::CallbackToken arrival_token_ = 0;
    int verify_progress_ = 0;
};
