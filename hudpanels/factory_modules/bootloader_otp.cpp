/*
 * Reads, writes and locks the blocks of a board's one-time-programmable memory, where a programmed
 * byte cannot be made blank again. Bootloader_OTP turns a block index into addresses and reaches
 * the board only through an OtpMemory, of which two clients here wrap different command layers and
 * turn their exceptions into OtpError. Writing and locking first read what is there, refuse with
 * OtpRefused while nothing has been changed, then write and read back. An OtpError after the write
 * step can therefore mean that bytes were already programmed.
 */
#include "hudpanels/factory_modules/bootloader_otp.h"

#include "HC_Core/update/bootloader/async_bootloader_commands.h"
#include "HC_Core/update/bootloader/bootloader.h"

#include <QString>

namespace {

// Only the digits are upper-cased and padded, so 10 becomes 0x0A with a small x.
QString hex_byte(std::uint8_t b) { return QStringLiteral("0x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0')); }

// Being noreturn, these two may end a coroutine that has no co_return on that path. refuse is
// called only before a write is sent, whereas fail can also follow one.
[[noreturn]] void fail(const QString &text) { throw OtpError(text.toStdString()); }
[[noreturn]] void refuse(const QString &text) { throw OtpRefused(text.toStdString()); }

} // namespace

// ---- Clients ----

QCoro::Task<QByteArray> LiveOtpMemory::read_memory(std::uint32_t address, int size)
{
    QString failure;
    try {
        co_return co_await bootloader_.read_memory(address, size);
    } catch (const BootloaderException &e) {
        // Caught ahead of std::exception so that the bootloader's own message text is the one
        // passed on.
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    fail(failure);
}

QCoro::Task<> LiveOtpMemory::write_memory(std::uint32_t address, QByteArray data)
{
    QString failure;
    try {
        co_await bootloader_.write_memory(address, data);
        // Leaves on success. Without it, control would reach the fail call below with an empty
        // text.
        co_return;
    } catch (const BootloaderException &e) {
        failure = e.message();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    fail(failure);
}

QCoro::Task<QByteArray> OlderOtpMemory::read_memory(std::uint32_t address, int size)
{
    QString failure;
    try {
        co_return co_await commands_.read_memory(address, size);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    fail(failure);
}

QCoro::Task<> OlderOtpMemory::write_memory(std::uint32_t address, QByteArray data)
{
    QString failure;
    try {
        co_await commands_.write_memory(address, data);
        co_return;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    fail(failure);
}

// ---- Bootloader_OTP ----

std::uint32_t Bootloader_OTP::get_address_from_block_index(int index)
{
    if (index < 0 || index >= BLOCK_COUNT)
        throw std::out_of_range("Block index must be between 0 and 15 inclusive.");
    return otp_block_address(index);
}

std::uint32_t Bootloader_OTP::get_lock_address_from_block_index(int index)
{
    // Called only for its range check, so that an index such as 16 throws instead of giving an
    // address beyond the lock bytes.
    get_address_from_block_index(index);
    return otp_lock_byte_address(index);
}

Bootloader_OTP::Bootloader_OTP(OtpMemory &memory, FactoryModeCheck factory_mode)
    : memory_(memory), factory_mode_(std::move(factory_mode))
{
}

void Bootloader_OTP::check_factory_mode(const char *what) const
{
    // A missing callback counts as factory mode being off.
    if (!factory_mode_ || !factory_mode_())
        refuse(QStringLiteral("Factory mode is off: the OTP %1 was refused and nothing was written.").arg(QLatin1String(what)));
}

QCoro::Task<QByteArray> Bootloader_OTP::read_lock_bytes()
{
    // The 16 bytes are fetched as two reads of 8, and only the joined length is checked: 8 and 7
    // would fail as 15.
    QByteArray bytes = co_await memory_.read_memory(OPT_LOCK_BLOCK_ADDRESS, SIZE_OF_BLOCK_LOCK / 2);
    bytes += co_await memory_.read_memory(OPT_LOCK_BLOCK_ADDRESS + SIZE_OF_BLOCK_LOCK / 2, SIZE_OF_BLOCK_LOCK / 2);
    if (bytes.size() != SIZE_OF_BLOCK_LOCK)
        fail(QStringLiteral("OTP lock bytes: %1 bytes read instead of 16").arg(bytes.size()));
    co_return bytes;
}

QCoro::Task<QByteArray> Bootloader_OTP::read_block(int block, int offset, int size)
{
    const std::uint32_t start = get_address_from_block_index(block);
    if (offset < 0 || size <= 0 || offset + size > SIZE_OF_BLOCK)
        throw std::out_of_range("The bytes read must lie within the block.");
    co_return co_await memory_.read_memory(start + std::uint32_t(offset), size);
}

// Programs data at an offset of a block. With whole_block set, every byte of the block must be
// blank, although only data is written. Otherwise just the target bytes are checked: three bytes
// at offset 8 check bytes 8 to 10.
QCoro::Task<> Bootloader_OTP::write(int block, int offset, QByteArray data, bool whole_block)
{
    const std::uint32_t start = get_address_from_block_index(block);
    if (offset < 0 || data.isEmpty() || offset + data.size() > SIZE_OF_BLOCK)
        throw std::out_of_range("The bytes written must lie within the block.");
    check_factory_mode("write");

    // Read first: the lock byte, then the bytes the write would land on.
    const QByteArray lock = co_await memory_.read_memory(get_lock_address_from_block_index(block), 1);
    if (lock.size() != 1)
        fail(QStringLiteral("OTP block %1: its lock byte could not be read").arg(block));
    // Any value other than 0xFF counts as locked, not just 0x00.
    if (std::uint8_t(lock[0]) != 0xFF)
        refuse(QStringLiteral("OTP block %1 is locked (lock byte %2): nothing was written.").arg(block).arg(hex_byte(std::uint8_t(lock[0]))));
    const int check_offset = whole_block ? 0 : offset;
    const int check_size = whole_block ? SIZE_OF_BLOCK : int(data.size());
    const QByteArray target = co_await memory_.read_memory(start + std::uint32_t(check_offset), check_size);
    // The loop below indexes check_size bytes, so a short reply has to stop here.
    if (target.size() != check_size)
        fail(QStringLiteral("OTP block %1: its bytes could not be read").arg(block));
    for (int i = 0; i < check_size; ++i)
        if (std::uint8_t(target[i]) != 0xFF)
            refuse(QStringLiteral("OTP block %1 is not empty (byte %2 is %3): nothing was written.")
                       .arg(block)
                       .arg(check_offset + i)
                       .arg(hex_byte(std::uint8_t(target[i]))));
    // Factory mode may have been switched off while the reads ran.
    check_factory_mode("write");

    co_await memory_.write_memory(start + std::uint32_t(offset), data);
    const QByteArray back = co_await memory_.read_memory(start + std::uint32_t(offset), int(data.size()));
    if (back != data)
        fail(QStringLiteral("OTP block %1 reads back %2 instead of %3: the write failed.")
                 .arg(block)
                 .arg(QString::fromLatin1(back.toHex(' ')), QString::fromLatin1(data.toHex(' '))));
}

// Locks a block by clearing its lock byte, which cannot be undone. The byte is written as part of
// its four-byte word.
QCoro::Task<> Bootloader_OTP::lock_block(int block)
{
    const std::uint32_t byte_address = get_lock_address_from_block_index(block);
    check_factory_mode("lock");
    const std::uint32_t word_address = get_lock_word_address(block);
    QByteArray word = co_await memory_.read_memory(word_address, 4);
    if (word.size() != 4)
        fail(QStringLiteral("OTP block %1: its lock word could not be read").arg(block));
    // The byte's position within the word: an address two past the word's start gives 2.
    const int place = int(byte_address - word_address);
    if (std::uint8_t(word[place]) != 0xFF)
        refuse(QStringLiteral("OTP block %1 is already locked (lock byte %2).").arg(block).arg(hex_byte(std::uint8_t(word[place]))));
    // Asked again because the mode may have changed while the read was awaited.
    check_factory_mode("lock");
    // The other three bytes go back as they were read, so the neighbouring blocks keep their lock
    // state.
    word[place] = 0;
    co_await memory_.write_memory(word_address, word);
    const QByteArray back = co_await memory_.read_memory(byte_address, 1);
    if (back.size() != 1 || std::uint8_t(back[0]) != 0x00)
        fail(QStringLiteral("OTP block %1: its lock byte reads %2 after locking, not 0x00: the block is not locked.")
                 .arg(block)
                 .arg(back.size() == 1 ? hex_byte(std::uint8_t(back[0])) : QStringLiteral("nothing")));
}
