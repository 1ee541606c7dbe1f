/*
 * Turns the bytes a link sends into the replies of one directly reached board and of the boards
 * relayed behind it. While the link board is in its bootloader, receive() gathers bytes in
 * pending_ and steps through them: command_step() reads an identifier, keeps the boards that
 * accepted it in targets_ and moves phase_ on, and field_step() reads the address, count or block
 * that follows. Bootloader replies pass through answer(), where silence and lost bytes are
 * applied. GO takes a board out of its bootloader; once the link board runs, bytes go to
 * application_receive() as ZVL packets until a BOOTLOADER packet sends boards back.
 */
#include "simulated_bootloader.h"

#include "HC_Core/update/bootloader/command_frames.h"
#include "HC_Core/update/bootloader/flash_map.h"
#include "HC_Core/connections/simulator_devices.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/protocols/zvl_protocol.h"

using bootloader_frames::checksum;

namespace {

constexpr std::uint8_t ACK = CODE_COMMAND::ACK;
constexpr std::uint8_t NACK = CODE_COMMAND::NACK;
constexpr std::uint8_t GET_VERSION = 0x01, READ = 0x11, GO = 0x21, WRITE = 0x31, ERASE = 0x44, PROTECT = 0x63,
                       UNPROTECT = 0x73, READOUT_PROTECT = 0x82, READOUT_UNPROTECT = 0x92, PASSTHROUGH = 0xA0,
                       STOP = 0xA1, SELECT = 0xB3;

// Asking uses the fault up: with times at 2 the command fails twice, then times is 0 and the
// command works normally. Call it once per received command.
bool take_fault(const std::optional<std::uint8_t> &command, int &times, std::uint8_t code)
{
    if (!command || *command != code || times == 0)
        return false;
    // A negative count is left alone, so the fault never runs out.
    if (times > 0)
        --times;
    return true;
}

// The last byte is the XOR of all before it.
bool checksum_ok(QByteArrayView block)
{
    // The empty test has to come first, since first(size - 1) and back() both need at least one
    // byte.
    return !block.isEmpty() && checksum(block.first(block.size() - 1)) == std::uint8_t(block.back());
}

// 64-bit arguments keep address + size from wrapping: a 32-bit 0xFFFFFFFF plus 256 would come out
// small and could pass the end test.
bool in_flash(std::uint64_t address, std::uint64_t size)
{
    return address >= FLASH_START && address + size <= FLASH_END;
}

bool in_otp(std::uint64_t address, std::uint64_t size)
{
    return address >= OTP_START_ADDRESS && address + size <= OTP_END;
}

// True for a partial overlap too: 16 bytes at 0x1FFF79F8 reach into the lock bytes at 0x1FFF7A00,
// while 8 bytes there end just before them.
bool touches_otp_locks(std::uint64_t address, std::uint64_t size)
{
    return address < OTP_END && address + size > OTP_LOCK_ADDRESS;
}

} // namespace

SimulatedBootloaderBoard::SimulatedBootloaderBoard(int id)
    : device_id(id), flash(int(FLASH_END - FLASH_START), char(0xFF)), otp(int(OTP_END - OTP_START_ADDRESS), char(0xFF))
{
}

// The whole range must fit inside one of the two areas; one that runs past the end of its area is
// refused.
bool SimulatedBootloaderBoard::readable(std::uint64_t address, std::uint64_t size)
{
    return in_flash(address, size) || in_otp(address, size);
}

// Gives an empty array when the range is not wholly inside one area, so callers that promise a
// length check readable() first.
QByteArray SimulatedBootloaderBoard::read(std::uint32_t address, int size) const
{
    if (in_otp(address, size))
        return otp.mid(address - OTP_START_ADDRESS, size);
    if (!in_flash(address, size))
        return {};
    return flash.mid(address - FLASH_START, size);
}

QByteArray SimulatedBootloaderBoard::otp_block(int block) const
{
    return otp.mid(OTP_SIZE_OF_BLOCK * block, OTP_SIZE_OF_BLOCK);
}

// Block 3 has its lock byte at 0x1FFF7A03, which is offset 0x203 in otp, behind the 512 bytes of
// block data.
std::uint8_t SimulatedBootloaderBoard::otp_lock(int block) const
{
    return std::uint8_t(otp.at(int(otp_lock_byte_address(block) - OTP_START_ADDRESS)));
}

// The range and the locks are checked before the first byte changes, so a refused write leaves the
// memory as it was.
bool SimulatedBootloaderBoard::program(std::uint32_t address, QByteArrayView data)
{
    char *f = nullptr;
    if (in_otp(address, data.size())) {
        // A closed block takes nothing, not even bits that would not change.
        for (qsizetype i = 0; i < data.size(); ++i) {
            const std::uint32_t a = address + std::uint32_t(i);
            // Lock bytes have no lock of their own, so the test covers data addresses only.
            // Address 0x1FFF7845 is offset 69, which falls in block 2.
            if (a < OTP_LOCK_ADDRESS && otp_lock(int((a - OTP_START_ADDRESS) / OTP_SIZE_OF_BLOCK)) != 0xFF)
                return false;
        }
        f = otp.data() + (address - OTP_START_ADDRESS);
    } else if (in_flash(address, data.size())) {
        f = flash.data() + (address - FLASH_START);
    } else {
        return false;
    }
    // A shortened write still returns true, so the board acknowledges it and the loss shows only
    // when the memory is read back.
    const qsizetype n = partial_write_bytes ? std::min<qsizetype>(*partial_write_bytes, data.size()) : data.size();
    // AND can clear bits but not set them: writing 0xF0 over 0x3C leaves 0x30.
    for (qsizetype i = 0; i < n; ++i)
        f[i] = char(f[i] & data[i]);
    return true;
}

// Looks at neither write protection nor the sector number; callers check those. The replacement
// has the sector's own length, so the offsets of later sectors stay right.
void SimulatedBootloaderBoard::erase_sector(int sector)
{
    const auto &s = SECTORS[size_t(sector)];
    flash.replace(qsizetype(s.address - FLASH_START), s.size, QByteArray(s.size, char(0xFF)));
}

// Defined here because the header only forward-declares SimulatorBaseDevice, and the unique_ptr to
// it needs the full type to delete it.
SimulatedBootloaderBoard::~SimulatedBootloaderBoard() = default;

SimulatedBootloaderBus::SimulatedBootloaderBus() : link_(std::make_unique<SimulatedBootloaderBoard>(13)) {}

// The list is a snapshot, so a caller may send boards back into their bootloader while walking it.
// The bus keeps ownership of the boards.
std::vector<SimulatedBootloaderBoard *> SimulatedBootloaderBus::running_boards()
{
    std::vector<SimulatedBootloaderBoard *> boards;
    if (!link_->in_bootloader)
        boards.push_back(link_.get());
    for (auto &b : bus_)
        if (!b->in_bootloader)
            boards.push_back(b.get());
    return boards;
}

// Relay and selection are left as they are; only the half-read command and its waiting boards go.
void SimulatedBootloaderBus::forget_partial_command()
{
    pending_.clear();
    phase_ = Phase::Command;
    targets_.clear();
    stop_pairs_to_swallow_ = 0;
}

// Flash, OTP, protection and the command record survive the restart. A bus board that restarts
// does not disturb a command being read on the link.
void SimulatedBootloaderBus::enter_bootloader(SimulatedBootloaderBoard &board)
{
    board.in_bootloader = true;
    board.started_at.reset();
    ++board.restarts_into_bootloader;
    if (&board == link_.get()) {
        // A fresh bootloader on the link: no relay, no half-read command.
        forget_partial_command();
        passthrough_ = false;
        selection_made_ = false;
        selected_.clear();
    }
}

std::vector<SimulatedBootloaderBus::Reply> SimulatedBootloaderBus::application_receive(QByteArrayView bytes)
{
    std::vector<Reply> out;
    // Application callbacks outlive this call, so they reach the reply list through this member,
    // which is set only while the list exists.
    application_out_ = &out;
    // A frame may be split over several calls; its unfinished tail is kept and put in front of the
    // next bytes.
    const auto split = zvl_protocol::packet_splitter(application_pending_ + bytes.toByteArray());
    application_pending_ = split.remainder;
    for (const QByteArray &frame : split.frames) {
        if (frame.isEmpty())
            continue;
        const auto packet = zvl_protocol::parse_packet(frame);
        if (packet.is_empty())
            continue;
        const auto addressed = [&](const SimulatedBootloaderBoard &b) {
            return packet.device_id == b.device_id || packet.device_id == SimulatorBaseDevice::BROADCAST_ID;
        };
        // Handled before decoding and not passed to the applications. Payloads other than "0" are
        // dropped, and a silent board restarts like the others.
        if (packet.packet_id == int(PacketID::BOOTLOADER)) {
            if (packet.payload == "0")
                for (auto *b : running_boards())
                    if (addressed(*b))
                        enter_bootloader(*b);
            continue;
        }
        const auto value = zvl_packet_values::decode_payload(packet.device_id, packet.packet_id, packet.payload,
                                                             CommsProtocol::ZVL, std::nullopt, false);
        if (!value)
            continue;
        // Each running board that is not silent is handed the packet, whoever it is for;
        // application_packets records it only on the boards it is addressed to.
        for (auto *b : running_boards()) {
            if (b->silent)
                continue;
            if (addressed(*b))
                b->application_packets.append(packet.packet_id);
            if (!b->application) {
                b->application = std::make_unique<SimulatorBaseDevice>(
                    b->device_id, [this](int id, int packet_id, const PacketValue &v) {
                        if (application_out_)
                            application_out_->push_back(
                                {{}, zvl_protocol::encode_packet(id, packet_id,
                                                                 zvl_packet_values::encode_value(packet_id, v))});
                    });
            }
            b->application->packet_received(packet.device_id, packet.packet_id, *value);
        }
    }
    application_out_ = nullptr;
    return out;
}

// The reference stays good when more boards are added, because the vector holds pointers and the
// boards themselves do not move.
SimulatedBootloaderBoard &SimulatedBootloaderBus::add_bus_board(int device_id)
{
    bus_.push_back(std::make_unique<SimulatedBootloaderBoard>(device_id));
    return *bus_.back();
}

SimulatedBootloaderBoard *SimulatedBootloaderBus::bus_board(int device_id)
{
    for (auto &b : bus_)
        if (b->device_id == device_id)
            return b.get();
    return nullptr;
}

std::vector<SimulatedBootloaderBus::Reply> SimulatedBootloaderBus::receive(QByteArrayView bytes)
{
    if (!link_->in_bootloader)
        return application_receive(bytes);
    pending_.append(bytes);
    std::vector<Reply> out;
    // A step returns false when the command or field is still incomplete; its bytes then wait in
    // pending_ for the next call.
    while (step(out)) {
    }
    if (!link_->in_bootloader && !pending_.isEmpty()) {
        // Started in the middle of a chunk: the rest is for its application.
        const QByteArray rest = std::exchange(pending_, {});
        for (auto &reply : application_receive(rest))
            out.push_back(std::move(reply));
    }
    return out;
}

bool SimulatedBootloaderBus::step(std::vector<Reply> &out)
{
    return phase_ == Phase::Command ? command_step(out) : field_step(out);
}

// Without a relay this is the link board; with one, the selected boards, or the whole bus until a
// selection is made. State is checked at each call, so a selected board that has started or fallen
// silent drops out.
std::vector<SimulatedBootloaderBoard *> SimulatedBootloaderBus::addressed()
{
    std::vector<SimulatedBootloaderBoard *> boards;
    if (!passthrough_)
        boards.push_back(link_.get());
    else if (selection_made_)
        boards = selected_;
    else
        for (auto &b : bus_)
            boards.push_back(b.get());
    std::erase_if(boards, [](auto *b) { return !b->in_bootloader || b->silent; });
    return boards;
}

// The drop count carries over from one reply to the next. With drop_reply_bytes at 2, GET_VERSION
// loses its first ACK and then the version byte of the following reply. A reply that loses all its
// bytes is not sent.
void SimulatedBootloaderBus::answer(std::vector<Reply> &out, SimulatedBootloaderBoard &board, QByteArray bytes,
                                   Duration delay)
{
    if (board.silent)
        return;
    while (board.drop_reply_bytes > 0 && !bytes.isEmpty()) {
        bytes.remove(0, 1);
        --board.drop_reply_bytes;
    }
    if (!bytes.isEmpty())
        out.push_back({delay, bytes});
}

// Compares with command_, which still holds the identifier while later fields are read, so the ACK
// after a WRITE data block counts as completing WRITE.
void SimulatedBootloaderBus::ack_final(std::vector<Reply> &out, SimulatedBootloaderBoard &board, QByteArray before)
{
    // The data part goes at once; a late switch holds back only the completing ACK.
    const bool late = board.late_ack_command && *board.late_ack_command == command_;
    if (!late) {
        answer(out, board, before + char(ACK));
        return;
    }
    if (!before.isEmpty())
        answer(out, board, before);
    answer(out, board, QByteArray(1, char(ACK)), board.late_ack_delay);
}

void SimulatedBootloaderBus::nack(std::vector<Reply> &out, SimulatedBootloaderBoard &board)
{
    answer(out, board, QByteArray(1, char(NACK)));
}

// Handles at most one command and returns false only when more bytes are needed, leaving those it
// has in place.
bool SimulatedBootloaderBus::command_step(std::vector<Reply> &out)
{
    if (pending_.isEmpty())
        return false;
    const auto b0 = std::uint8_t(pending_[0]);
    // The rest of a STOP_PASSTHROUGH frame.
    if (stop_pairs_to_swallow_ > 0 && b0 == STOP) {
        if (pending_.size() < 2)
            return false;
        if (std::uint8_t(pending_[1]) == (STOP ^ 0xFF)) {
            pending_.remove(0, 2);
            --stop_pairs_to_swallow_;
            return true;
        }
    }
    // Another byte, or a STOP without its complement, ends the swallowing, so a later STOP counts
    // as a new command.
    stop_pairs_to_swallow_ = 0;
    // START is a single byte without a complement, so it must be taken before the wait for a
    // second byte, or it would stay unanswered until more arrived.
    if (b0 == CODE_COMMAND::START) {
        pending_.remove(0, 1);
        command_ = CODE_COMMAND::START;
        for (auto *b : addressed())
            ack_final(out, *b);
        return true;
    }
    if (pending_.size() < 2)
        return false;
    const std::uint8_t code = b0;
    // An identifier is followed by its complement, as in 0x31 0xCE. A pair that does not match is
    // consumed and refused by the addressed boards.
    const bool paired = std::uint8_t(pending_[1]) == (code ^ 0xFF);
    // SELECT is taken as one frame of six bytes, so nothing is removed until the four selection
    // bytes are there as well.
    if (paired && code == SELECT && pending_.size() < 6)
        return false;
    pending_.remove(0, 2);
    command_ = code;

    if (paired && code == STOP && link_->in_bootloader && !link_->silent) {
        // The relaying board ends the relay itself; the bus never sees the frame.
        link_->commands.append(code);
        // Set before the fault switches are asked, so the three repeated pairs of the frame are
        // swallowed even when this STOP is ignored or refused. In both those cases the relay stays
        // on.
        stop_pairs_to_swallow_ = 3;
        if (take_fault(link_->ignore_command, link_->ignore_times, code))
            return true;
        if (take_fault(link_->nack_command, link_->nack_times, code)) {
            nack(out, *link_);
            return true;
        }
        passthrough_ = false;
        selection_made_ = false;
        selected_.clear();
        ack_final(out, *link_);
        return true;
    }
    if (paired && code == SELECT) {
        const QByteArray sel = pending_.left(4);
        pending_.remove(0, 4);
        if (!passthrough_) {
            if (link_->in_bootloader && !link_->silent)
                nack(out, *link_);
            return true;
        }
        const auto id = std::uint8_t(sel[0]);
        // The id and its complement are sent twice: id 5 is 05 FA 05 FA. A damaged selection gets
        // no answer and leaves the earlier selection standing.
        const bool valid = sel[0] == sel[2] && sel[1] == sel[3] && std::uint8_t(id ^ std::uint8_t(sel[1])) == 0xFF;
        if (!valid)
            return true;
        // Holds even if no board matches: addressed() is then empty and the bus stays quiet until
        // another SELECT or a STOP.
        selection_made_ = true;
        selected_.clear();
        // Boards sharing an id are all selected and each sends its own ACK. One that ignores or
        // refuses the command stays unselected.
        for (auto &b : bus_) {
            if (b->device_id != id || !b->in_bootloader || b->silent)
                continue;
            b->commands.append(code);
            if (take_fault(b->ignore_command, b->ignore_times, code))
                continue;
            if (take_fault(b->nack_command, b->nack_times, code)) {
                nack(out, *b);
                continue;
            }
            selected_.push_back(b.get());
            ack_final(out, *b);
        }
        return true;
    }

    // Boards that accepted a command which still has fields to come; the others are finished
    // within this step.
    std::vector<SimulatedBootloaderBoard *> next;
    for (auto *b : addressed()) {
        if (!paired) {
            nack(out, *b);
            continue;
        }
        b->commands.append(code);
        // Runs before the fault switches are read, so a test can arm a fault for this very
        // command. A board silenced here sends nothing more.
        if (b->on_command) {
            b->on_command(*b, code);
            if (b->silent)
                continue;
        }
        if (take_fault(b->ignore_command, b->ignore_times, code))
            continue;
        if (take_fault(b->nack_command, b->nack_times, code)) {
            nack(out, *b);
            continue;
        }
        switch (code) {
        case PASSTHROUGH:
            // Only the link board can relay. While a relay is active this command reaches bus
            // boards, which refuse it.
            if (b != link_.get() || passthrough_) {
                nack(out, *b);
                break;
            }
            passthrough_ = true;
            selection_made_ = false;
            selected_.clear();
            ack_final(out, *b);
            break;
        case GET_VERSION:
            // Accepting and completing are two separate replies, so a late switch can hold back
            // the second while the first goes at once.
            answer(out, *b, QByteArray(1, char(ACK)));
            ack_final(out, *b, QByteArray(1, char(b->version)) + QByteArray(2, '\0'));
            break;
        case UNPROTECT:
            answer(out, *b, QByteArray(1, char(ACK)));
            b->write_protected.fill(false);
            ack_final(out, *b);
            break;
        case READOUT_PROTECT:
            answer(out, *b, QByteArray(1, char(ACK)));
            b->readout_protected = true;
            ack_final(out, *b);
            break;
        case READOUT_UNPROTECT:
            // Lifting readout protection wipes the flash, so nothing protected can be read.
            answer(out, *b, QByteArray(1, char(ACK)));
            b->readout_protected = false;
            // Write-protected sectors are wiped too, and their protection flags stay set. The OTP
            // area is not touched.
            for (int s = 0; s < int(SECTORS.size()); ++s)
                b->erase_sector(s);
            ack_final(out, *b);
            break;
        case READ:
        case WRITE:
            // Readout protection refuses READ and WRITE at the identifier, before an address is
            // read. GO, ERASE and PROTECT are still accepted.
            if (b->readout_protected) {
                nack(out, *b);
                break;
            }
            [[fallthrough]];
        case GO:
        case ERASE:
        case PROTECT:
            answer(out, *b, QByteArray(1, char(ACK)));
            next.push_back(b);
            break;
        default:
            nack(out, *b);
            break;
        }
    }
    // If no board accepted, the phase stays at Command and the next bytes are read as a new
    // identifier, not as a field.
    if (!next.empty()) {
        targets_ = next;
        phase_ = code == ERASE ? Phase::EraseBlock : code == PROTECT ? Phase::ProtectBlock : Phase::Address;
    }
    return true;
}

// Leaves pending_ and the phase untouched until the block is complete. The checksum is not tested
// here; callers do that.
std::optional<QByteArray> SimulatedBootloaderBus::take_counted_block()
{
    // N-1, N bytes, checksum: the write block and the write-protect block alike.
    if (pending_.isEmpty())
        return std::nullopt;
    // A first byte of 3 announces 4 data bytes, which makes 6 with the count and the checksum.
    const int size = std::uint8_t(pending_[0]) + 1 + 2;
    if (pending_.size() < size)
        return std::nullopt;
    const QByteArray block = pending_.left(size);
    pending_.remove(0, size);
    phase_ = Phase::Command;
    return block;
}

bool SimulatedBootloaderBus::field_step(std::vector<Reply> &out)
{
    const auto byte = [this](int i) { return std::uint8_t(pending_[i]); };
    // A copy, because the address step empties targets_ and refills it while walking the boards.
    auto targets = targets_;
    switch (phase_) {
    case Phase::Address: {
        if (pending_.size() < 5)
            return false;
        const QByteArray field = pending_.left(5);
        pending_.remove(0, 5);
        // Most significant byte first: 08 00 40 00 is 0x08004000, and its checksum byte is 0x48.
        const std::uint32_t address = (std::uint32_t(std::uint8_t(field[0])) << 24) |
                                      (std::uint32_t(std::uint8_t(field[1])) << 16) |
                                      (std::uint32_t(std::uint8_t(field[2])) << 8) | std::uint8_t(field[3]);
        // Only the first byte can be checked now; the length comes with the next field, which
        // tests the full range.
        const bool ok = checksum(QByteArrayView(field).first(4)) == std::uint8_t(field[4]) &&
                        SimulatedBootloaderBoard::readable(address, 1);
        address_ = address;
        phase_ = Phase::Command;
        targets_.clear();
        for (auto *b : targets) {
            if (!ok) {
                nack(out, *b);
                continue;
            }
            // GO ends here: the board is not put back into targets_, so no further field is
            // awaited from it.
            if (command_ == GO) {
                ack_final(out, *b);
                b->in_bootloader = false;
                b->started_at = address;
                if (b == link_.get()) {
                    passthrough_ = false;
                    selection_made_ = false;
                }
                continue;
            }
            answer(out, *b, QByteArray(1, char(ACK)));
            targets_.push_back(b);
        }
        // With no board left, the phase stays at Command and no block or count is expected.
        if (!targets_.empty())
            phase_ = command_ == WRITE ? Phase::WriteBlock : Phase::ReadCount;
        return true;
    }
    case Phase::WriteBlock: {
        const auto block = take_counted_block();
        if (!block)
            return false;
        const int n = int(block->size()) - 2;
        const QByteArrayView data = QByteArrayView(*block).sliced(1, n);
        const bool ok = checksum_ok(*block) && SimulatedBootloaderBoard::readable(address_, n);
        for (auto *b : targets) {
            bool writable = ok;
            // Sector protection applies to flash only, and get_sector() is asked only for flash
            // addresses. A write that crosses a boundary needs each sector it touches to be
            // unprotected.
            if (in_flash(address_, n))
                for (int s = get_sector(address_); writable && s <= get_sector(address_ + n - 1); ++s)
                    writable = !b->write_protected[size_t(s)];
            if (b->nack_lock_writes && touches_otp_locks(address_, n))
                writable = false;
            // program() may still refuse, for a locked OTP block, and that too is answered with
            // NACK.
            if (writable && b->program(address_, data))
                ack_final(out, *b);
            else
                nack(out, *b);
        }
        return true;
    }
    case Phase::ReadCount: {
        if (pending_.size() < 2)
            return false;
        // The count is sent less one and guarded by its complement instead of an XOR: 0F F0 reads
        // 16 bytes, FF 00 the largest 256.
        const int n = byte(0) + 1;
        const bool ok = (byte(0) ^ byte(1)) == 0xFF && SimulatedBootloaderBoard::readable(address_, n);
        pending_.remove(0, 2);
        phase_ = Phase::Command;
        for (auto *b : targets) {
            if (ok)
                answer(out, *b, QByteArray(1, char(ACK)) + b->read(address_, n));
            else
                nack(out, *b);
        }
        return true;
    }
    case Phase::EraseBlock: {
        if (pending_.size() < 2)
            return false;
        const int count = (byte(0) << 8 | byte(1));
        // These special codes carry no sector list, just a checksum byte, which is consumed
        // unchecked so that the next command starts in the right place.
        if (count >= 0xFFF0) {
            // Mass and bank erases are not offered by these boards.
            if (pending_.size() < 3)
                return false;
            pending_.remove(0, 3);
            phase_ = Phase::Command;
            for (auto *b : targets)
                nack(out, *b);
            return true;
        }
        const int n = count + 1;
        // Each sector number takes two bytes: a count field of 1 means two sectors and 7 bytes in
        // all.
        if (pending_.size() < 2 + 2 * n + 1)
            return false;
        const QByteArray block = pending_.left(2 + 2 * n + 1);
        pending_.remove(0, block.size());
        phase_ = Phase::Command;
        QList<int> sectors;
        bool ok = checksum_ok(block);
        for (int i = 0; i < n; ++i) {
            const int s = std::uint8_t(block[2 + 2 * i]) << 8 | std::uint8_t(block[3 + 2 * i]);
            // Out-of-range numbers are still added to the list, but they clear ok, and that keeps
            // the loops below from indexing with them.
            ok = ok && s < int(SECTORS.size());
            sectors.append(s);
        }
        for (auto *b : targets) {
            // All or nothing for each board: one protected sector in the list refuses the erase
            // before any sector is touched.
            bool board_ok = ok;
            for (int s : sectors)
                board_ok = board_ok && !b->write_protected[size_t(s)];
            if (!board_ok) {
                nack(out, *b);
                continue;
            }
            for (int s : sectors)
                b->erase_sector(s);
            b->erasures.append(sectors);
            ack_final(out, *b);
        }
        return true;
    }
    case Phase::ProtectBlock: {
        const auto block = take_counted_block();
        if (!block)
            return false;
        const int n = int(block->size()) - 2;
        // Numbers are all checked before a flag is set, so a bad block protects nothing. Good ones
        // add to the protection already there.
        bool ok = checksum_ok(*block);
        for (int i = 0; i < n; ++i)
            ok = ok && std::uint8_t(block->at(1 + i)) < SECTORS.size();
        for (auto *b : targets) {
            if (!ok) {
                nack(out, *b);
                continue;
            }
            for (int i = 0; i < n; ++i)
                b->write_protected[std::uint8_t(block->at(1 + i))] = true;
            ack_final(out, *b);
        }
        return true;
    }
    // Not reached through step(), which sends this phase to command_step().
    case Phase::Command:
        break;
    }
    return false;
}
