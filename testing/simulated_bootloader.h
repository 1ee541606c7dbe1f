#pragma once
// The boards' system bootloader, simulated: one board on the link and the boards behind it on the
// relayed bus, each with its 1 MiB flash in twelve sectors (erased to 0xFF; a write only clears
// bits, as real flash does, so writing over unerased data corrupts it). It answers the command
// frames byte for byte; fault switches make a board silent, NACK or ignore a chosen command, lose
// reply bytes or acknowledge late. Transport-free: a link feeds it bytes and delivers its replies.
//
// Each board also has the one-time-programmable area: 16 blocks of 32 bytes at 0x1FFF7800 and 16
// lock bytes at 0x1FFF7A00 (byte i for block i), all 0xFF when new. Bits there only clear, nothing
// erases them, and a block whose lock byte is no longer 0xFF refuses writes.
//
// A board started with GO runs its application: once the board on the link runs, the link speaks
// ZVL packets, and every running board answers requests as the project's simulated boards do
// (SOFTWARE_VERSION, DEVICE_ID, ...). A BOOTLOADER packet with the payload "0" sends the boards it
// is addressed to (their id or 255) back into their bootloader.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SimulatorBaseDevice;

class SimulatedBootloaderBoard {
public:
    using Duration = std::chrono::steady_clock::duration;

    explicit SimulatedBootloaderBoard(int id);
    ~SimulatedBootloaderBoard();

    int device_id;
    QByteArray flash;                      // from 0x08000000, 1 MiB
    QByteArray otp;                        // from 0x1FFF7800: 16 blocks, then 16 lock bytes
    std::array<bool, 12> write_protected{};
    bool readout_protected = false;
    bool in_bootloader = true;             // false once started with GO
    std::optional<std::uint32_t> started_at;
    std::uint8_t version = 0x31;

    // --- Fault switches ---
    bool silent = false;                   // answers nothing at all
    std::optional<std::uint8_t> nack_command; // this command's identifier is refused
    int nack_times = -1;                   // how often (-1: every time)
    std::optional<std::uint8_t> ignore_command; // this command's identifier goes unanswered
    int ignore_times = -1;
    std::optional<std::uint8_t> late_ack_command; // the ACK that completes it comes late
    Duration late_ack_delay{};
    int drop_reply_bytes = 0;              // the next n bytes it sends are lost
    bool nack_lock_writes = false;         // a write into the OTP lock bytes is refused
    std::optional<int> partial_write_bytes; // writes program only their first n bytes (and ACK)
    // Told of every command it receives, before it answers (a test may change its switches).
    std::function<void(SimulatedBootloaderBoard &, std::uint8_t code)> on_command;

    // --- What it went through ---
    QList<std::uint8_t> commands;          // command codes received
    QList<QList<int>> erasures;            // sectors of each erase done
    QList<int> application_packets;        // packet ids its application received
    std::unique_ptr<SimulatorBaseDevice> application; // made when it first hears a packet
    int restarts_into_bootloader = 0;

    QByteArray read(std::uint32_t address, int size) const;
    // Programs bytes as a write does (clearing bits only); false outside the flash and the OTP
    // area, and for OTP bytes of a locked block.
    bool program(std::uint32_t address, QByteArrayView data);
    // Whether the range lies in the flash or in the OTP area.
    static bool readable(std::uint64_t address, std::uint64_t size);
    // The OTP block's 32 bytes, and its lock byte.
    QByteArray otp_block(int block) const;
    std::uint8_t otp_lock(int block) const;
    void erase_sector(int sector);
};

class SimulatedBootloaderBus {
public:
    using Duration = SimulatedBootloaderBoard::Duration;
    struct Reply {
        Duration delay{};
        QByteArray bytes;
    };

    SimulatedBootloaderBus();

    // The board the link reaches directly (device id only for the record).
    SimulatedBootloaderBoard &link_board() { return *link_; }
    // A board behind it, reached through PASSTHROUGH; two may share an id.
    SimulatedBootloaderBoard &add_bus_board(int device_id);
    // The first bus board with that id, or null.
    SimulatedBootloaderBoard *bus_board(int device_id);

    // Bytes from the station, in any pieces; gives the boards' answers in order.
    std::vector<Reply> receive(QByteArrayView bytes);

    bool passthrough_active() const { return passthrough_; }
    // Drops a command half received (as bytes that were no command at all leave it): the next
    // byte starts a new command.
    void forget_partial_command();
    // Every board that runs its application, the link board first.
    std::vector<SimulatedBootloaderBoard *> running_boards();

private:
    std::vector<Reply> application_receive(QByteArrayView bytes);
    void enter_bootloader(SimulatedBootloaderBoard &board);

    enum class Phase { Command, Address, WriteBlock, ReadCount, EraseBlock, ProtectBlock };
    bool step(std::vector<Reply> &out);
    bool command_step(std::vector<Reply> &out);
    bool field_step(std::vector<Reply> &out);
    std::optional<QByteArray> take_counted_block();
    std::vector<SimulatedBootloaderBoard *> addressed();
    void answer(std::vector<Reply> &out, SimulatedBootloaderBoard &board, QByteArray bytes, Duration delay = {});
    void ack_final(std::vector<Reply> &out, SimulatedBootloaderBoard &board, QByteArray before = {});
    void nack(std::vector<Reply> &out, SimulatedBootloaderBoard &board);

    std::unique_ptr<SimulatedBootloaderBoard> link_;
    std::vector<std::unique_ptr<SimulatedBootloaderBoard>> bus_;
    QByteArray pending_;
    Phase phase_ = Phase::Command;
    std::uint8_t command_ = 0;
    std::vector<SimulatedBootloaderBoard *> targets_;
    std::uint32_t address_ = 0;
    bool passthrough_ = false;
    bool selection_made_ = false;
    std::vector<SimulatedBootloaderBoard *> selected_;
    int stop_pairs_to_swallow_ = 0;
    QByteArray application_pending_;
    std::vector<Reply> *application_out_ = nullptr; // where running boards' answers go
};
