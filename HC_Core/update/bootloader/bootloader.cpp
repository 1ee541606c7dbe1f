/*
 * Runs each bootloader command as a coroutine that takes the wire's exchange lock, clears what the
 * link has received, then sends its frames and waits for the replies. One shared event joins link
 * and waits: the arrival callback sets it, and the receive loops clear it before they read. A
 * refused, missing or odd reply travels as an exception, which ends the command and releases the
 * lock on the way out. The image-level operations turn address ranges into sectors or HEX lines
 * into reads and are built from the commands. They hold no lock across their steps, so another
 * exchange may run in between.
 */
#include "HC_Core/update/bootloader/bootloader.h"

#include "HC_Core/update/bootloader/commconnection_bootloader_link.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

using namespace bootloader_frames;

namespace {

// Pads but never cuts: (0x0A, 2) gives "0A", while a value longer than `width` keeps all its
// digits.
QString hex_digits(std::uint64_t value, int width)
{
    return QString::number(value, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

QString shown_bytes(const QByteArray &bytes)
{
    QStringList parts;
    // The cast to an unsigned byte matters where char is signed: 0x9F would otherwise widen with
    // its upper bits set and print as sixteen digits.
    for (const char c : bytes)
        parts << QStringLiteral("0x") + hex_digits(std::uint8_t(c), 2);
    return parts.join(QLatin1Char(' '));
}

// One reply byte where an ACK is due.
bool judge_ack(const QByteArray &byte)
{
    // at(0) needs a byte, so callers test for an empty read first. There is no false result:
    // whatever is not an ACK throws.
    const auto b = std::uint8_t(byte.at(0));
    if (b == CODE_COMMAND::ACK)
        return true;
    if (b == CODE_COMMAND::NACK)
        throw BootloaderNACKException(QStringLiteral("Received NACK Response"));
    throw BootloaderUnexpectedResponseException(QStringLiteral("Received unexpected response ") + shown_bytes(byte));
}

// Runs `attempt` up to `attempts` times, pausing between tries; the last failure goes to the caller.
template <typename Attempt>
QCoro::Task<bool> with_attempts(BootloaderClock &clock, int attempts, BootloaderClock::Seconds pause, Attempt attempt)
{
    std::exception_ptr last;
    // At least one try is made even for `attempts` of 0 or less, so `last` is set whenever the
    // loop runs out.
    for (int i = 0; i < std::max(attempts, 1); ++i) {
        // Only the BootloaderException family is tried again; another exception, such as
        // std::invalid_argument, leaves at once.
        try {
            co_await attempt();
            co_return true;
        } catch (const BootloaderException &) {
            last = std::current_exception();
        }
        // With 3 attempts there is a pause after the first and second try and none after the
        // third. It stands outside the handler because C++ forbids co_await in a catch block.
        if (i + 1 < attempts)
            co_await clock.sleep(pause);
    }
    std::rethrow_exception(last);
}

} // namespace

// Members are initialised in the order the class declares them, and this list relies on it:
// owned_link_ must exist before link_ binds to it, and link_ before exchange_ asks for its wire.
Bootloader::Bootloader(CommConnection &connection, BootloaderClock &clock, QObject *parent)
    : QObject(parent),
      owned_link_(std::make_unique<CommConnectionBootloaderLink>(connection)),
      link_(*owned_link_),
      comm_connection_(&connection),
      clock_(clock),
      exchange_(bootloader_exchange_lock(link_.wire()))
{
    // The callback sets a copy of arrived_ while the waits watch the member, so this depends on
    // copies of the event sharing one state.
    arrival_token_ = link_.add_arrival_callback([event = arrived_]() mutable { event.set(); });
}

Bootloader::Bootloader(BootloaderLink &link, BootloaderClock &clock, QObject *parent)
    : QObject(parent), link_(link), clock_(clock), exchange_(bootloader_exchange_lock(link_.wire()))
{
    arrival_token_ = link_.add_arrival_callback([event = arrived_]() mutable { event.set(); });
}

// Runs before the members are destroyed, so an owned link is still there to unregister from. A
// link passed in by the caller must outlive this object.
Bootloader::~Bootloader() { link_.remove_arrival_callback(arrival_token_); }

// Call it with the exchange lock held and only before a command's first frame: between steps it
// could drop a reply that has already arrived.
void Bootloader::begin_command() { link_.clear_bytes(); }

void Bootloader::send(const QByteArray &bytes)
{
    // A closed link takes nothing; the wait for the reply then ends in a time-out.
    link_.send_bytes(bytes);
}

// Never yields false, since a bad or missing reply throws; that is why callers may ignore the
// result of a middle step.
QCoro::Task<bool> Bootloader::send_and_ack(const QByteArray &bytes, Seconds timeout)
{
    send(bytes);
    co_return co_await receive_ack(timeout);
}

// ---------------------------------------------------------------------------------------------
// Receiving

QCoro::Task<bool> Bootloader::receive_ack(Seconds timeout)
{
    // One deadline for the whole wait, so a wake-up that brings no byte does not extend it.
    const auto deadline = clock_.after(timeout);
    for (;;) {
        // Clear first, then read: a byte that arrives after the read sets the event again and ends
        // the wait below. In the other order its signal could be wiped and the wait would last
        // until the deadline.
        arrived_.clear();
        // One byte only, because in read_memory the data may already stand right behind the ACK.
        const QByteArray byte = link_.read_bytes(1);
        if (!byte.isEmpty())
            co_return judge_ack(byte);
        // Tested after the read, so a byte that is there when time runs out still counts.
        if (clock_.now() >= deadline)
            throw BootloaderTimeoutException(QStringLiteral("Failed to get ACK Response"));
        co_await clock_.wait_until(deadline, arrived_);
    }
}

QCoro::Task<QByteArray> Bootloader::receive_data(int size, Seconds timeout)
{
    // The time covers all `size` bytes together, not each part. If it runs out, the bytes gathered
    // so far are dropped with the exception.
    const auto deadline = clock_.after(timeout);
    QByteArray gathered;
    for (;;) {
        arrived_.clear();
        // Only what is still missing: a reply's next part (an ACK after data) must stay for the
        // read that wants it.
        gathered += link_.read_bytes(size - int(gathered.size()));
        if (gathered.size() >= size)
            co_return gathered;
        if (clock_.now() >= deadline)
            throw BootloaderTimeoutException(QStringLiteral("Did not receive data"));
        co_await clock_.wait_until(deadline, arrived_);
    }
}

QCoro::Task<int> Bootloader::receive_multiple_ack(Seconds window)
{
    // The window is always waited out, even after a first ACK, because a second board may still
    // answer. A NACK or a stray byte ends it early by throwing.
    const auto deadline = clock_.after(window);
    int acks = 0;
    for (;;) {
        arrived_.clear();
        for (QByteArray byte = link_.read_bytes(1); !byte.isEmpty(); byte = link_.read_bytes(1))
            acks += judge_ack(byte) ? 1 : 0;
        if (clock_.now() >= deadline)
            co_return acks;
        co_await clock_.wait_until(deadline, arrived_);
    }
}

// ---------------------------------------------------------------------------------------------
// Commands

QCoro::Task<bool> Bootloader::start(Seconds timeout)
{
    // Waiting for the lock does not use up `timeout`: the deadline is set later, in receive_ack.
    // The guard lives in the coroutine until it ends, by return or by exception.
    const auto exchange = co_await exchange_->lock();
    begin_command();
    // START goes out as one bare byte, not through command_bytes as the other ids do.
    co_return co_await send_and_ack(QByteArray(1, char(CODE_COMMAND::START)), timeout);
}

QCoro::Task<bool> Bootloader::write_memory(std::uint32_t address, QByteArray data)
{
    // Built before the lock is taken, so data that write_block refuses costs no wait for the wire.
    const QByteArray block = write_block(data);
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(ID_COMMAND::WRITE_MEMORY));
    co_await send_and_ack(address_field(address));
    co_return co_await send_and_ack(block);
}

QCoro::Task<QByteArray> Bootloader::read_memory(std::uint32_t address, int size)
{
    const QByteArray count = read_count(size);
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(ID_COMMAND::READ_MEMORY));
    co_await send_and_ack(address_field(address));
    co_await send_and_ack(count);
    co_return co_await receive_data(size);
}

QCoro::Task<bool> Bootloader::erase_memory(QList<int> sectors, int attempts)
{
    const QByteArray block = erase_block(sectors);
    // The lock is taken inside the attempt, so the wire is free for others during the pause
    // between tries. `block` is captured by reference and stays valid because this coroutine
    // awaits the whole loop.
    co_return co_await with_attempts(clock_, attempts, RETRY_PAUSE, [this, &block]() -> QCoro::Task<> {
        // Again on every attempt: a late ACK of the failed one must not answer this one.
        const auto exchange = co_await exchange_->lock();
        begin_command();
        co_await send_and_ack(command_bytes(ID_COMMAND::ERASE_MEMORY), ERASE_ID_TIMEOUT);
        co_await send_and_ack(block, ERASE_BLOCK_TIMEOUT);
    });
}

// Option changes are acknowledged twice: the command, then the change done.
QCoro::Task<bool> Bootloader::twice_acked(ID_COMMAND id)
{
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(id));
    // The second ACK gets a full ACK_TIMEOUT of its own, counted from when the first was read.
    co_return co_await receive_ack();
}

QCoro::Task<bool> Bootloader::readout_unprotect() { co_return co_await twice_acked(ID_COMMAND::READOUT_UNPROTECT); }
QCoro::Task<bool> Bootloader::readout_protect() { co_return co_await twice_acked(ID_COMMAND::READOUT_PROTECT); }
QCoro::Task<bool> Bootloader::write_unprotect() { co_return co_await twice_acked(ID_COMMAND::WRITE_UNPROTECT); }

// Does not go through twice_acked: here the second ACK answers the sector block, which has to be
// sent in between.
QCoro::Task<bool> Bootloader::write_protect(QList<int> sectors)
{
    const QByteArray block = write_protect_block(sectors);
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(ID_COMMAND::WRITE_PROTECT));
    co_return co_await send_and_ack(block);
}

QCoro::Task<std::uint8_t> Bootloader::get_version()
{
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(ID_COMMAND::GET_VERSION));
    // The version is handed out only after the option bytes and the closing ACK have come too, so
    // a reply cut short is a time-out and not a version.
    const QByteArray version = co_await receive_data(1);
    co_await receive_data(2); // option bytes
    co_await receive_ack();
    co_return std::uint8_t(version.at(0));
}

QCoro::Task<bool> Bootloader::go(std::uint32_t address)
{
    const auto exchange = co_await exchange_->lock();
    begin_command();
    co_await send_and_ack(command_bytes(ID_COMMAND::GO));
    // Success means that the address was acknowledged; whether the code there runs is not checked.
    co_return co_await send_and_ack(address_field(address));
}

QCoro::Task<bool> Bootloader::passthrough(int attempts)
{
    co_return co_await with_attempts(clock_, attempts, RETRY_PAUSE, [this]() -> QCoro::Task<> {
        const auto exchange = co_await exchange_->lock();
        begin_command();
        co_await send_and_ack(command_bytes(ID_COMMAND::PASSTHROUGH), PASSTHROUGH_TIMEOUT);
    });
}

QCoro::Task<bool> Bootloader::stop_passthrough(int attempts)
{
    co_return co_await with_attempts(clock_, attempts, RETRY_PAUSE, [this]() -> QCoro::Task<> {
        const auto exchange = co_await exchange_->lock();
        begin_command();
        co_await send_and_ack(command_bytes(ID_COMMAND::STOP_PASSTHROUGH), STOP_PASSTHROUGH_TIMEOUT);
    });
}

QCoro::Task<bool> Bootloader::select(int device_id, int attempts)
{
    const QByteArray frame = select_frame(device_id);
    // Assigned, not added to, by each attempt, so ACKs from a window that failed are not carried
    // into the next one.
    int acks = 0;
    // A window that ended without a bad byte is final, even with no answer: repeating a
    // selection nobody answers only wastes time.
    co_await with_attempts(clock_, attempts, RETRY_PAUSE, [this, &frame, &acks]() -> QCoro::Task<> {
        const auto exchange = co_await exchange_->lock();
        begin_command();
        send(frame);
        acks = co_await receive_multiple_ack(MULTIPLE_ACK_WINDOW);
    });
    // The pause comes before the count is judged, so it also passes when none or several boards
    // answered. It is skipped only when every attempt threw.
    co_await clock_.sleep(SELECT_SETTLE);
    if (acks == 0)
        throw BootloaderTimeoutException(QStringLiteral("No ACK received"));
    if (acks > 1)
        throw BootloaderMultipleACKException(QStringLiteral("Multiple ACKs received."));
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Image-level operations

QList<int> Bootloader::range_sectors(std::uint32_t start, std::uint32_t size, const char *what) const
{
    const QList<int> sectors = sectors_of_range(start, size);
    // The erase and protect blocks cannot name a sector outside the flash; refuse before any byte.
    if (sectors.isEmpty())
        throw BootloaderException(QStringLiteral("%1: 0x%2 + %3 bytes is not within the flash sectors")
                                      .arg(QLatin1String(what))
                                      .arg(hex_digits(start, 8))
                                      .arg(size));
    return sectors;
}

QCoro::Task<bool> Bootloader::erase_sectors_firmware(std::uint32_t start, std::uint32_t size, int attempts)
{
    const QList<int> sectors = range_sectors(start, size, "erase");
    // Retries are nested: each round calls erase_memory with its own default of 3 tries, so 3
    // rounds make up to 9 erase exchanges. The inner tries are RETRY_PAUSE apart; the rounds
    // follow each other without a pause.
    co_return co_await with_attempts(clock_, attempts, Seconds(0), [this, &sectors]() -> QCoro::Task<> {
        co_await erase_memory(sectors);
    });
}

QCoro::Task<bool> Bootloader::enable_write_protection_firmware(std::uint32_t start, std::uint32_t size)
{
    co_return co_await write_protect(range_sectors(start, size, "write protection"));
}

QCoro::Task<bool> Bootloader::set_device_id(int device_id)
{
    // Checked before the erase, so an id out of range leaves the stored one untouched.
    if (device_id < 0 || device_id > 255)
        throw std::invalid_argument("set_device_id(): device id 0 to 255");
    // A size of 1 selects the one sector that holds the address, and that sector is erased whole.
    co_await erase_sectors_firmware(DEVICE_ID_ADDRESS, 1);
    co_return co_await write_memory(DEVICE_ID_ADDRESS, QByteArray(1, char(device_id)));
}

void Bootloader::set_verify_progress(int value)
{
    // Signals only a change, so an image of thousands of lines emits at most 101 signals in a run.
    // The value is stored before the signal, so a slot that reads the property sees the new one.
    if (value == verify_progress_)
        return;
    verify_progress_ = value;
    emit verify_progress_changed(value);
}

QCoro::Task<bool> Bootloader::verify_firmware_HEX(HexImage lines)
{
    // One parser takes every line in order, including those without data: in Intel HEX the upper
    // address bits come from earlier records.
    HEX_Parse parser;
    const qsizetype n = lines.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Counts lines, not bytes: line index 50 of 250 shows 20. An empty image never gets here,
        // so n is not 0 in the division.
        set_verify_progress(int(i * 100 / n));
        const HexRecord record = parser.parse_line(lines[i]);
        if (record.state != PARSE_STATE::DATA || record.data.isEmpty())
            continue;
        // Each record is an exchange of its own and is not retried. The first failed read or
        // difference ends the run, and the progress stays where it was.
        const QByteArray read = co_await read_memory(record.address, int(record.data.size()));
        if (read != record.data)
            throw BootloaderException(QStringLiteral("verify firmware: wrong data, address %1, size %2")
                                          .arg(hex_digits(record.address, 8))
                                          .arg(record.data.size()));
    }
    set_verify_progress(100);
    co_return true;
}
