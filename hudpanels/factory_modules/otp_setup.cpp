/*
 * Programs a board's one-time-programmable record over its bootloader: it selects a board, reads
 * which blocks are free, writes a 19-byte record into one and locks it. Commands are coroutines
 * that share one busy flag, print their outcome to the console and look at alive_ after each wait.
 * The block check fills statuses_, which write_otp() relies on and which START, the passthrough
 * commands and SELECT clear, so the blocks must be checked after those. The MAC register offers a
 * pair, is asked again before the write and gets an entry after the lock. The panel chooses the
 * link, reopens it with its own serial settings and puts it back when hidden.
 */
#include "hudpanels/factory_modules/otp_setup.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connections/serial_ftdi_connection.h"
#include "HC_Core/timer_sleep.h"
#include "HC_Core/update/bootloader/connection_wrappers.h"
#include "hc_logging.h"

#include <QDateTime>
#include <QTimer>

using factory_kit::LineKind;

namespace {

const auto &log()
{
    // Made on first use, so getLogger() is not called while the program's static objects are still
    // being set up.
    static const auto logger = getLogger("hudpanels.factory_modules.otp_setup");
    return logger;
}

// Shared by the blocks and the MAC pair: grey when there is nothing to tell, green for free, red
// for locked or in use.
const QColor GREY(128, 128, 128);
const QColor FREE_GREEN = QColor::fromRgbF(0, 0.5, 0, 1);
const QColor LOCKED_RED = QColor::fromRgbF(0.5, 0, 0, 1);

// Layout: bytes 0-7 model name padded with zeros, 8-10 electrical revision, 11 zero, 12-15
// timestamp with the high byte first, 16 and 17 the two MAC bytes, 18 the control restriction.
// write_otp() and read_otp_task() both index by these positions and must change together.
constexpr int RECORD_SIZE = 19;

// An empty text passes, as there is no character to object to.
bool ascii_only(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// Bytes FF 05 give "[0xff, 0x05]" and no bytes give "[]". The cast to an unsigned byte keeps
// values from 0x80 up from turning negative.
QString hex_bytes(const QByteArray &bytes)
{
    QStringList parts;
    for (const char c : bytes)
        parts << QStringLiteral("0x") + QString::number(std::uint8_t(c), 16).rightJustified(2, QLatin1Char('0'));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

// ---- OTPWritePopup ----

OTPWritePopup::OTPWritePopup(OtpSetup &setup, Fields fields, QObject *parent)
    : QObject(parent), setup_(&setup), fields_(std::move(fields))
{
}

// The write goes on by itself after the popup has closed. write_otp() builds the record from the
// current values of OtpSetup; fields_ is only the text shown for confirmation.
void OTPWritePopup::write()
{
    if (setup_)
        bootloader_panels::detached(setup_->write_otp(), "OTP setup");
    dismiss();
}

// The popup does not delete itself: closed() leads to OtpSetup::close_popup(), which does.
void OTPWritePopup::dismiss() { emit closed(); }

// ---- OtpSetup ----

OtpSetup::OtpSetup(QObject *parent)
    : QObject(parent),
      console_(new factory_kit::FactoryConsole(QString::fromLatin1(CONSOLE_HEAD), this)),
      bootloader_(std::make_unique<async_bootloader::Bootloader>()),
      registry_(new MacAddressRegistryManager(this))
{
    // Each layer is made over the one before: memory_ over the bootloader's commands, then otp_
    // over memory_.
    memory_ = std::make_unique<OlderOtpMemory>(*bootloader_->commands);
    // Factory mode is passed as a function, so it is asked for when needed and not fixed at
    // construction. factory_mode_check, when set, takes the place of the station's own answer.
    otp_ = std::make_unique<Bootloader_OTP>(*memory_, [] { return factory_mode_check ? factory_mode_check() : factory_kit::factory_mode_on(); });
    connect(registry_, &MacAddressRegistryManager::registry_changed, this, &OtpSetup::on_registry_changed);
    connect(registry_, &MacAddressRegistryManager::file_message_changed, this, &OtpSetup::file_text_changed);
    // Called once by hand to bring the fields in line with the register, since the signals only
    // tell of later changes.
    on_registry_changed();
}

OtpSetup::OtpSetup(async_bootloader::OlderBootloaderLink &link, BootloaderClock &clock, QObject *parent)
    : OtpSetup(parent)
{
    // The delegated constructor has already built all three over a default bootloader. They are
    // rebuilt together, because memory_ and otp_ were made over the commands of the one replaced
    // here.
    bootloader_ = std::make_unique<async_bootloader::Bootloader>(link, clock);
    memory_ = std::make_unique<OlderOtpMemory>(*bootloader_->commands);
    otp_ = std::make_unique<Bootloader_OTP>(*memory_, [] { return factory_mode_check ? factory_mode_check() : factory_kit::factory_mode_on(); });
}

// Commands still waiting hold their own copy of alive_. Once it is false they return on waking
// instead of using the destroyed object.
OtpSetup::~OtpSetup()
{
    *alive_ = false;
    // Deleted here because as a child it would go only in ~QObject, after the members of OtpSetup
    // are gone. Deleting null does nothing.
    delete popup_.data();
}

void OtpSetup::set_connection(CommConnection *connection) { bootloader_->set_connection(connection); }

void OtpSetup::write_line(const QString &line, LineKind kind) { console_->write(line, kind); }

// An empty result means another command is running and the operator has been told. The caller has
// to keep the guard in a local variable, as the flag is held only as long as the guard lives.
std::optional<bootloader_panels::BusyFlag::Guard> OtpSetup::take_busy()
{
    auto guard = busy_.take();
    if (!guard)
        write_line(QString::fromLatin1(bootloader_panels::BUSY_TEXT), LineKind::Error);
    return guard;
}

// Nobody waits for these tasks and the bool of the second form is dropped, so a task has to report
// its own outcome on the console.
void OtpSetup::run(QCoro::Task<> task) { bootloader_panels::detached(std::move(task), "OTP setup"); }
void OtpSetup::run(QCoro::Task<bool> task) { bootloader_panels::detached(std::move(task), "OTP setup"); }

// ---- Fields ----

void OtpSetup::set_model_name(const QString &name)
{
    if (name == model_name_)
        return;
    model_name_ = name;
    // Only the board that carries a MAC keeps its bytes.
    if (model_name_ != QLatin1String(DEFAULT_MODEL)) {
        mac_5_ = 0;
        mac_6_ = 0;
    }
    emit fields_changed();
}

// "7" gives 7, a whole number outside 0 to 9 such as "12" gives 0, and text that is no number
// empties the part, which record_problem() then refuses.
void OtpSetup::set_rev(int part, const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    std::optional<int> v;
    if (ok)
        v = (value < 0 || value > 9) ? 0 : value;
    if (rev_[size_t(part)] == v)
        return;
    rev_[size_t(part)] = v;
    emit fields_changed();
}

// Too large a number is cut to max: with a max of 255, "300" gives 255. Negative numbers and other
// text empty the field, which write_otp() stores as 0.
void OtpSetup::set_mac(std::optional<int> &field, const QString &text, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    std::optional<int> v;
    if (ok && value >= 0)
        v = std::min(value, max);
    if (field == v)
        return;
    field = v;
    emit fields_changed();
}

void OtpSetup::set_control_restricted(bool on)
{
    if (on == control_restricted_)
        return;
    control_restricted_ = on;
    emit fields_changed();
}

// A colour is given only when the register can be read, the model is the one that carries a MAC
// and both bytes are filled in.
QColor OtpSetup::mac_colour() const
{
    if (!registry_->registry_ready() || model_name_ != QLatin1String(DEFAULT_MODEL))
        return GREY;
    if (!mac_5_ || !mac_6_)
        return GREY;
    return registry_->is_used(*mac_5_, *mac_6_) ? LOCKED_RED : FREE_GREEN;
}

void OtpSetup::on_registry_changed()
{
    // An open register hands out the next free pair.
    if (registry_->registry_ready()) {
        try {
            // The offered pair replaces whatever was in the fields. If the register throws
            // instead, neither field has been assigned yet, so both keep their values and the
            // reason goes to the console.
            const auto [e, f] = registry_->get_next_free_mac_address();
            mac_5_ = e;
            mac_6_ = f;
        } catch (const std::logic_error &e) {
            write_line(QString::fromUtf8(e.what()), LineKind::Error);
        }
    } else if (mac_5_ && mac_6_ && registry_->is_used(*mac_5_, *mac_6_)) {
        // A register that cannot be read now still knows its unsaved entries: never offer one.
        mac_5_.reset();
        mac_6_.reset();
    }
    emit fields_changed();
    emit file_text_changed();
}

void OtpSetup::reload_registry()
{
    // Having no file chosen is a normal state and is not reported.
    if (!registry_->has_path())
        return;
    registry_->reload();
    // Entries whose save failed are tried again at every chance.
    if (!registry_->pending().empty() && !registry_->save_file())
        write_line(QStringLiteral("WARNING SAVE TO FILE NOT SUCCESSFUL."), LineKind::Warning);
}

void OtpSetup::open_mac_registry_file() { run(registry_->open_mac_registry_file()); }

// ---- Blocks ----

QStringList OtpSetup::block_names() const
{
    QStringList names;
    for (int i = 0; i < Bootloader_OTP::BLOCK_COUNT; ++i)
        names << QStringLiteral("OTP%1").arg(i);
    return names;
}

QVariantList OtpSetup::block_colours() const
{
    QVariantList out;
    for (const auto s : statuses_)
        out << (s == BlockStatus::Free ? FREE_GREEN : s == BlockStatus::Locked ? LOCKED_RED : GREY);
    return out;
}

QColor OtpSetup::block_colour() const
{
    if (!block_index_)
        return GREY;
    // The index is within range here: on_opt_value() rejects others, and the block check sets only
    // numbers from its own loop.
    return block_colours().at(*block_index_).value<QColor>();
}

// Since write_otp() accepts only blocks marked Free, this makes a new block check necessary before
// the next write.
void OtpSetup::reset_statuses()
{
    statuses_.fill(BlockStatus::Unread);
    emit blocks_changed();
}

void OtpSetup::set_status(int block, BlockStatus status)
{
    statuses_[size_t(block)] = status;
    emit blocks_changed();
}

// An index out of range, such as -1, means that no block is chosen.
void OtpSetup::on_opt_value(int block)
{
    if (block < 0 || block >= Bootloader_OTP::BLOCK_COUNT)
        block_index_.reset();
    else
        block_index_ = block;
    emit blocks_changed();
}

void OtpSetup::set_read_button_text(const QString &text)
{
    if (text == read_button_text_)
        return;
    read_button_text_ = text;
    emit read_button_text_changed();
}

void OtpSetup::close_popup()
{
    if (!popup_)
        return;
    // This usually runs from the popup's own closed() signal, with its write() or dismiss() still
    // on the stack, so it must not be deleted on the spot. popup_ is cleared at once so that the
    // property reads null straight away.
    popup_->deleteLater();
    popup_ = nullptr;
    emit popup_changed();
}

// ---- Commands ----

QCoro::Task<> OtpSetup::start_task()
{
    // Held until the coroutine ends, across its waits, so no second command can use the link in
    // between.
    const auto guard = take_busy();
    if (!guard)
        co_return;
    // A local copy of the shared flag, because after a wait the object may be gone and the member
    // alive_ with it.
    const auto alive = alive_;
    write_line(QStringLiteral("START command"));
    try {
        const std::string text = co_await bootloader_->commands->start();
        if (!*alive)
            co_return;
        write_line(QString::fromStdString(text), LineKind::Success);
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        write_line(QString::fromUtf8(e.what()), LineKind::Error);
    }
    // Another board may answer now: what was read of the blocks no longer holds.
    reset_statuses();
}

QCoro::Task<> OtpSetup::passthrough_task(bool on)
{
    const auto guard = take_busy();
    if (!guard)
        co_return;
    const auto alive = alive_;
    write_line(on ? QStringLiteral("PASSTHROUGH command") : QStringLiteral("STOP PASSTHROUGH command"));
    try {
        // (No co_await inside a conditional expression: GCC destroys its temporary twice.)
        std::string text;
        if (on)
            text = co_await bootloader_->commands->passthrough();
        else
            text = co_await bootloader_->commands->stop_passthrough();
        if (!*alive)
            co_return;
        write_line(QString::fromStdString(text), LineKind::Success);
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        write_line(QString::fromUtf8(e.what()), LineKind::Error);
    }
    // Reached after an error too: whether the switch took place is then unknown, so the old block
    // states are dropped either way.
    reset_statuses();
}

// The text is taken by value, since a reference could outlive the caller's string while the
// coroutine waits.
QCoro::Task<> OtpSetup::select_task(QString device_id)
{
    const auto guard = take_busy();
    if (!guard)
        co_return;
    const auto alive = alive_;
    // Cleared before the id is even parsed, so a mistyped id also calls for a new block check.
    reset_statuses();
    bool ok = false;
    const int id = device_id.trimmed().toInt(&ok);
    if (!ok) {
        write_line(QStringLiteral("Invalid device_id: ") + factory_kit::FactoryConsole::escape(device_id), LineKind::Error);
        co_return;
    }
    write_line(QStringLiteral("SELECT ") + factory_kit::FactoryConsole::escape(device_id));
    try {
        const int answer = co_await bootloader_->commands->select(id);
        if (!*alive)
            co_return;
        // Only a single answering board counts as success. Several answers are as much an error as
        // none, since the id then does not pick out one board.
        if (answer == 1)
            write_line(QStringLiteral("Got Single ACK"), LineKind::Success);
        else if (answer == -1)
            write_line(QStringLiteral("Got Multiple ACKs"), LineKind::Error);
        else
            write_line(QStringLiteral("Got No ACKs"), LineKind::Error);
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        write_line(QString::fromUtf8(e.what()), LineKind::Error);
    }
}

QCoro::Task<bool> OtpSetup::check_opt_blocks_task()
{
    const auto guard = take_busy();
    if (!guard)
        co_return false;
    const auto alive = alive_;
    try {
        const QByteArray locks = co_await otp_->read_lock_bytes();
        if (!*alive)
            co_return false;
        write_line(QStringLiteral("OTP LOCK BLOCK: ") + hex_bytes(locks));
        std::optional<int> first_free;
        for (int i = 0; i < Bootloader_OTP::BLOCK_COUNT; ++i) {
            // 0xFF marks a free block and any other value a locked one. Without the cast a signed
            // char would hold -1 and never equal 0xFF.
            const bool free = std::uint8_t(locks[i]) == 0xFF;
            // Set directly and not through set_status(), so blocks_changed goes out once after the
            // loop and not once per block.
            statuses_[size_t(i)] = free ? BlockStatus::Free : BlockStatus::Locked;
            if (free && !first_free)
                first_free = i;
        }
        // The lowest free block is chosen for the operator: lock bytes 00 00 FF FF, for instance,
        // lead to block 2. With none free the earlier choice stays.
        if (first_free)
            block_index_ = first_free;
        emit blocks_changed();
        co_return true;
    } catch (const std::exception &e) {
        if (!*alive)
            co_return false;
        write_line(factory_kit::FactoryConsole::escape(QString::fromUtf8(e.what())), LineKind::Error);
    }
    co_return false;
}

QCoro::Task<> OtpSetup::read_otp_task()
{
    const auto guard = take_busy();
    if (!guard)
        co_return;
    const auto alive = alive_;
    if (!block_index_) {
        write_line(QStringLiteral("You need to set block value"), LineKind::Error);
        co_return;
    }
    QByteArray bytes;
    try {
        bytes = co_await otp_->read_block(*block_index_, 0, RECORD_SIZE);
    } catch (const std::exception &e) {
        if (!*alive)
            co_return;
        set_read_button_text(QStringLiteral("READ OTP: ERROR"));
        write_line(factory_kit::FactoryConsole::escape(QString::fromUtf8(e.what())), LineKind::Error);
        co_return;
    }
    if (!*alive)
        co_return;
    // The code below indexes up to byte 18, so a short answer must stop here.
    if (bytes.size() != RECORD_SIZE) {
        write_line(QStringLiteral(" READ OTP ERROR ") + QStringLiteral("%1 bytes read").arg(bytes.size()), LineKind::Error);
        co_return;
    }
    // Only zeros at the end are cut: "ABC" followed by five zeros gives "ABC", and a full
    // eight-character name stays whole.
    QByteArray name = bytes.left(8);
    while (name.endsWith('\0'))
        name.chop(1);
    // Name bytes of 0xFF, for example, are not ASCII and end here, so no record is printed for
    // them.
    if (!ascii_only(QString::fromLatin1(name))) {
        write_line(QStringLiteral(" READ OTP ERROR ") + QStringLiteral("the model name is not ASCII: ") + hex_bytes(name), LineKind::Error);
        co_return;
    }
    const auto u = [&bytes](int i) { return std::uint8_t(bytes[i]); };
    // High byte first: 01 02 03 04 gives 0x01020304, which is 16909060. Each byte is widened to an
    // unsigned 32-bit value before its shift, so the top bit cannot make it negative.
    const quint32 time = quint32(u(12)) << 24 | quint32(u(13)) << 16 | quint32(u(14)) << 8 | u(15);
    set_read_button_text(QStringLiteral("READ OTP"));
    write_line(QStringLiteral("READ:"));
    write_line(QStringLiteral(" - Model: ") + factory_kit::FactoryConsole::escape(QString::fromLatin1(name)));
    write_line(QStringLiteral(" - Elec V.: %1.%2.%3").arg(u(8)).arg(u(9)).arg(u(10)));
    write_line(QStringLiteral(" - Timestamp: %1").arg(time));
    write_line(QStringLiteral(" - MAC: ...-%1- %2").arg(u(16)).arg(u(17)));
    write_line(QStringLiteral(" - CONTROL_RESTRICTION: %1").arg(u(18)));
}

// ---- Writing a record ----

std::optional<QString> OtpSetup::record_problem() const
{
    // Both callers dereference the three revision parts once this function has returned nothing,
    // so the test for empty parts has to stay here.
    if (!rev_[0] || !rev_[1] || !rev_[2])
        return QStringLiteral("Error: Invalid electrical revision");
    // Eight characters still fit: they fill bytes 0 to 7 with no zero after them.
    if (model_name_.size() > 8)
        return QStringLiteral("Error: Board name must be less than 8 characters");
    // The record holds ASCII only.
    if (!ascii_only(model_name_))
        return QStringLiteral("Error: Board name must hold ASCII characters only");
    return std::nullopt;
}

// Prepares the confirmation and writes nothing to the board. The fields can still change while the
// popup is open, so write_otp() makes its own checks again.
void OtpSetup::open_otp_write_popup()
{
    if (const auto problem = record_problem()) {
        write_line(*problem, LineKind::Error);
        return;
    }
    // Only looks at the flag and does not take it, as the popup may stay open for any length of
    // time; write_otp() takes it.
    if (busy_.busy()) {
        write_line(QString::fromLatin1(bootloader_panels::BUSY_TEXT), LineKind::Error);
        return;
    }
    QString warning;
    // A MAC without a readable register is not refused here, but the popup carries the warning.
    if (mac_set() && !registry_->registry_ready()) {
        warning = QStringLiteral("YOU ARE NOT LINKED CONNECTED TO THE MAC REGISTRY EXCEL DOC.\nYOUR PROGRAMMED MAC ADDRESS IS NOT BEING CHECKED");
    } else if (registry_->registry_ready()) {
        const bool supported = registry_->is_supported(model_name_);
        if (!supported && mac_set())
            warning = QStringLiteral("WARNING: MAC_ADDRESS IS NOT SUPPORTED FOR THIS BOARD. ");
        if (supported && (!mac_5_ || !mac_6_)) {
            write_line(QStringLiteral("Board requires a MAC address"), LineKind::Error);
            return;
        }
        // Both bytes are known to be filled in, since a supported board without them has returned
        // above. A used pair only gives a warning at this stage; write_otp() asks the register
        // again and can refuse.
        if (supported && registry_->is_used(*mac_5_, *mac_6_)) {
            write_line(QStringLiteral("WARNING mac_address is in use"), LineKind::Warning);
            warning = QStringLiteral("WARNING MAC ADDRESS IS IN USE.");
        }
        if ((mac_5_ && *mac_5_ > 15) || (mac_6_ && *mac_6_ > 255)) {
            write_line(QStringLiteral("MAC 5 must not be greater than 15."), LineKind::Error);
            write_line(QStringLiteral("MAC 6 must not be greater than 255."), LineKind::Error);
            return;
        }
    }
    // Zero can mean that all blocks are locked or that they have not been checked yet, since
    // unread blocks are not counted.
    int free_blocks = 0;
    for (const auto s : statuses_)
        free_blocks += s == BlockStatus::Free ? 1 : 0;
    OTPWritePopup::Fields fields{model_name_,
                                 QStringLiteral("%1.%2.%3").arg(*rev_[0]).arg(*rev_[1]).arg(*rev_[2]),
                                 QStringLiteral("%1-%2").arg(number_text(mac_5_), number_text(mac_6_)),
                                 control_restricted_ ? QStringLiteral("1") : QStringLiteral("0"),
                                 warning,
                                 free_blocks};
    // An earlier popup is dropped first, so there is one at most.
    close_popup();
    popup_ = new OTPWritePopup(*this, std::move(fields), this);
    connect(popup_, &OTPWritePopup::closed, this, &OtpSetup::close_popup);
    emit popup_changed();
}

// Gives true only once the record is written and the block locked. The input is tested before the
// busy flag is taken, then the block's status and the register, and nothing is sent to the board
// until all of them agree.
QCoro::Task<bool> OtpSetup::write_otp()
{
    if (const auto problem = record_problem()) {
        write_line(*problem, LineKind::Error);
        co_return false;
    }
    if ((mac_5_ && *mac_5_ > 15)) {
        write_line(QStringLiteral("Error: MAC 5 cannot be greater than 15 (0xF)"), LineKind::Error);
        co_return false;
    }
    if ((mac_6_ && *mac_6_ > 255)) {
        write_line(QStringLiteral("Error: MAC 6 cannot be greater than 255 (0xFF)"), LineKind::Error);
        co_return false;
    }
    const auto guard = take_busy();
    if (!guard)
        co_return false;
    const auto alive = alive_;

    const int e = mac_5_.value_or(0);
    const int f = mac_6_.value_or(0);
    // Taken once, so the record, the console and the register entry carry the same time.
    const qint64 now = now_seconds ? now_seconds() : QDateTime::currentSecsSinceEpoch();
    // Filled with zeros, which pad a short name: "ABC" becomes 41 42 43 00 00 00 00 00.
    QByteArray record(RECORD_SIZE, '\0');
    const QByteArray name = model_name_.toLatin1();
    record.replace(0, name.size(), name);
    record[8] = char(*rev_[0]);
    record[9] = char(*rev_[1]);
    record[10] = char(*rev_[2]);
    record[11] = 0;
    const auto t = quint32(now);
    // High byte first, as read_otp_task() expects: 1700000000 is 0x6553F100 and is stored as 65 53
    // F1 00.
    record[12] = char(t >> 24);
    record[13] = char(t >> 16);
    record[14] = char(t >> 8);
    record[15] = char(t);
    record[16] = char(e);
    record[17] = char(f);
    record[18] = char(control_restricted_ ? 1 : 0);

    // Printed before the block and the register are checked, so these lines alone do not mean that
    // anything was programmed.
    write_line(QStringLiteral("Write:"));
    write_line(QStringLiteral(" - Model %1, ").arg(factory_kit::FactoryConsole::escape(model_name_)));
    write_line(QStringLiteral(" - Elec version %1.%2.%3 ").arg(*rev_[0]).arg(*rev_[1]).arg(*rev_[2]));
    write_line(QStringLiteral(" - Timestamp: %1 ").arg(t));
    write_line(QStringLiteral(" - MAC: %1-%2 ").arg(e).arg(f));
    write_line(QStringLiteral(" - CONTROL_RESTRICTED: %1").arg(control_restricted_ ? 1 : 0));
    if (!block_index_) {
        write_line(QStringLiteral("You need to set block value"), LineKind::Error);
        co_return false;
    }
    const int block = *block_index_;
    // Only a block the last check read as free; a stale or missing check is no check.
    if (statuses_[size_t(block)] != BlockStatus::Free) {
        write_line(statuses_[size_t(block)] == BlockStatus::Locked
                       ? QStringLiteral("OTP block %1 is locked: nothing was written.").arg(block)
                       : QStringLiteral("OTP block %1 has not been read: check the blocks first. Nothing was written.").arg(block),
                   LineKind::Error);
        co_return false;
    }
    // A register the operator opened but that cannot be read now checks nothing: no write then.
    if (registry_->has_path() && !registry_->registry_ready() && !registry_->reload()) {
        // Reached only after a new attempt to read the register has failed too; one that can be
        // read again lets the write go on.
        write_line(QStringLiteral("The MAC register could not be read: ") + factory_kit::FactoryConsole::escape(registry_->last_error()) +
                       QStringLiteral(" Nothing was written."),
                   LineKind::Error);
        co_return false;
    }
    // Kept in a local variable so that the check before the write and the entry after it follow
    // the same decision. Without a readable register, or for a model it does not support, both are
    // skipped.
    const bool registered = registry_->registry_ready() && registry_->is_supported(model_name_);
    if (registered) {
        // The register as it is on disk now: another station may have taken the pair meanwhile.
        if (const auto refusal = registry_->check_before_programming(e, f)) {
            if (!*alive)
                co_return false;
            write_line(factory_kit::FactoryConsole::escape(*refusal) + QStringLiteral(" Nothing was written."), LineKind::Error);
            co_return false;
        }
    }
    try {
        co_await otp_->write(block, 0, record, true);
    } catch (const OtpRefused &err) {
        if (!*alive)
            co_return false;
        // A refusal leaves the block's status as it was, unlike the other failures below, which
        // mark it unread.
        write_line(factory_kit::FactoryConsole::escape(err.message()), LineKind::Error);
        co_return false;
    } catch (const std::exception &err) {
        if (!*alive)
            co_return false;
        // Something may have been programmed: the block must be read again before any use.
        set_status(block, BlockStatus::Unread);
        write_line(factory_kit::FactoryConsole::escape(QString::fromUtf8(err.what())) +
                       QStringLiteral(" The block was not locked."),
                   LineKind::Error);
        co_return false;
    }
    if (!*alive)
        co_return false;
    try {
        // Reached only when write() returned without an exception, so a block that was written in
        // part is not locked.
        co_await otp_->lock_block(block);
    } catch (const std::exception &err) {
        if (!*alive)
            co_return false;
        // After a failed lock command the block's state is unknown, so it may not be offered as
        // free.
        set_status(block, BlockStatus::Unread);
        write_line(factory_kit::FactoryConsole::escape(QString::fromUtf8(err.what())), LineKind::Error);
        co_return false;
    }
    if (!*alive)
        co_return false;
    set_status(block, BlockStatus::Locked);
    write_line(QStringLiteral("Write and lock to OTP successful."), LineKind::Success);

    if (registered) {
        // Entered only now, so the register lists the pair once it is on a locked board and a
        // failed write does not use one up.
        registry_->write_mac_address_entry(registry_->create_mac_address_entry(e, f, model_name_, {*rev_[0], *rev_[1], *rev_[2]}, now));
        if (registry_->save_file())
            write_line(QStringLiteral("Save to workbook successful."), LineKind::Success);
        else
            write_line(QStringLiteral("WARNING SAVE TO FILE NOT SUCCESSFUL."), LineKind::Warning);
        registry_->reload();
    }
    // Still true when the workbook could not be saved, because the board itself is finished by
    // then; reload_registry() tries pending entries again.
    co_return true;
}

// ---- OtpSetupPanel ----

OtpSetupPanel::OtpSetupPanel(QObject *parent) : FactoryDockedPanel(parent), setup_(new OtpSetup(this))
{
    // The link is only noted here; on_shown() is what reopens it with the panel's settings.
    connection_ = factory_kit::initial_connection();
    setup_->set_connection(connection_);
}

OtpSetupPanel::OtpSetupPanel(OtpSetup *setup, QObject *parent) : FactoryDockedPanel(parent), setup_(setup)
{
    // The panel takes ownership of the given setup, which is then deleted with it.
    setup_->setParent(this);
}

OtpSetupPanel::~OtpSetupPanel()
{
    *alive_ = false;
    // Lets go of the link even when the panel is destroyed without having been hidden first.
    link_hold_.release();
}

QStringList OtpSetupPanel::connection_names() const { return factory_kit::connection_names(); }

QString OtpSetupPanel::connection_name() const { return connection_ ? connection_->name : QStringLiteral("NONE"); }

// An unknown name changes nothing. If A is open and B is chosen, A is closed and noted, and
// on_hidden() connects it again.
void OtpSetupPanel::choose_connection(const QString &name)
{
    CommConnection *chosen = factory_kit::connection_named(name);
    if (!chosen)
        return;
    // One board on one link while programming: every other link is closed, and noted, so that
    // hiding the panel opens again exactly those.
    for (CommConnection *c : CommConnection::connections()) {
        if (!c->connected())
            continue;
        c->close();
        // Noted once only, however often the operator switches between links.
        if (std::none_of(closed_by_us_.begin(), closed_by_us_.end(), [c](const auto &p) { return p == c; }))
            closed_by_us_.emplace_back(c);
    }
    take_connection(chosen);
    schedule_fast_connection();
}

void OtpSetupPanel::take_connection(CommConnection *connection)
{
    connection_ = connection;
    setup_->set_connection(connection);
    emit connection_changed();
}

void OtpSetupPanel::schedule_fast_connection()
{
    const auto alive = alive_;
    // The timer's function holds its own copy of alive_, so it can tell whether the panel is still
    // there before starting anything.
    QTimer::singleShot(FAST_CONNECTION_DELAY, this, [this, alive] {
        if (*alive)
            bootloader_panels::detached(fast_connection(), "OTP setup");
    });
}

// Reopens a serial link with the chosen baud rate and parity. Links of other types are left as
// they are and just handed to the setup again.
QCoro::Task<> OtpSetupPanel::fast_connection()
{
    // A guarded pointer, since the connection may be deleted during the wait below; it is tested
    // again before each later use.
    QPointer<CommConnection> c = connection_;
    if (!c)
        co_return;
    if (c->type() == CommType::SERIAL || c->type() == CommType::SERIAL_FTDI) {
        // Closed first, because its type and settings are about to change.
        c->close();
        // The FTDI driver only for an FTDI adapter: any other serial port stays a plain one.
        const bool ftdi = is_ftdi_port(station_port_lister()(), c->serial_port);
        c->set_type(ftdi ? CommType::SERIAL_FTDI : CommType::SERIAL);
        ConnectionConfig config;
        config.port = c->serial_port;
        config.baudrate = baudrate_;
        // Only "EVEN" gives even parity; any other text means none.
        config.parity = parity_ == QLatin1String("EVEN") ? QStringLiteral("E") : QStringLiteral("N");
        config.timeout = 2.0;
        try {
            co_await c->async_config_connection(config);
        } catch (const std::exception &e) {
            // A failure is only logged: the setup still gets the link, and the operator can choose
            // other settings.
            log()->warn("The fast connection on {} did not come up: {}", c ? c->name.toStdString() : std::string(), e.what());
        }
    }
    // The operator may have chosen another link during the wait. That one must stay in use, so
    // this one is handed over only if it is still the chosen one.
    if (c && c == connection_)
        setup_->set_connection(c);
}

void OtpSetupPanel::set_parity(const QString &parity)
{
    parity_ = parity;
    setup_->console()->write(QStringLiteral("Set parity to: ") + factory_kit::FactoryConsole::escape(parity));
    emit settings_changed();
    schedule_fast_connection();
}

void OtpSetupPanel::set_baudrate(const QString &text)
{
    bool ok = false;
    const int rate = text.trimmed().toInt(&ok);
    if (ok && rate > 0) {
        baudrate_ = rate;
        setup_->console()->write(QStringLiteral("Set baudrate: %1").arg(rate));
    } else {
        // Text that is no number, zero or a negative rate falls back to 115200 and does not keep
        // the previous rate: "9600" gives 9600, "0" and "abc" give 115200.
        baudrate_ = 115200;
        setup_->console()->write(QStringLiteral("Could not set baudrate chosen, reverting to: 115200"), LineKind::Warning);
    }
    emit settings_changed();
    schedule_fast_connection();
}

void OtpSetupPanel::on_shown()
{
    // Taken before the link is touched and held until on_hidden() or the destructor.
    link_hold_.take(HOLDER, {true, true, true, true});
    setup_->console()->clear();
    // Also tries again to save register entries left over from an earlier showing.
    setup_->reload_registry();
    // Called with 0 here and with 1 in on_hidden(), so the two calls have to stay paired.
    setup_->toggle_dazozideduzaze_features(0);
    bootloader_panels::detached(fast_connection(), "OTP setup");
}

void OtpSetupPanel::on_hidden()
{
    setup_->close_popup();
    link_hold_.release();
    if (CommConnection *c = connection_; c && (c->type() == CommType::SERIAL || c->type() == CommType::SERIAL_FTDI)) {
        // The link goes back to plain serial at 115200 baud, no parity and a 0.1 s time-out,
        // whatever the panel had set.
        c->close();
        c->set_type(CommType::SERIAL);
        ConnectionConfig config;
        config.port = c->serial_port;
        config.baudrate = 115200;
        config.parity = QStringLiteral("N");
        config.timeout = 0.1;
        c->config_connection(config);
    }
    // The list is emptied as it is taken, so the next showing starts with none. Links deleted
    // meanwhile are skipped, and so is the chosen one.
    for (const auto &c : std::exchange(closed_by_us_, {}))
        if (c && c != connection_)
            c->connect();
    setup_->toggle_dazozideduzaze_features(1);
}
