/*
 * Drives a board's bootloader and its OTP memory over one chosen connection, and reports each step
 * as console lines. A button starts a coroutine that usually takes the shared busy flag, checks
 * its preconditions, awaits the bootloader call and writes the result or the failure. Choosing a
 * connection rebuilds the chain of bootloader, OTP memory and OTP access, so this is refused while
 * the flag is held. Loading a hex file fills the image that erase, write, verify, go and write
 * protect depend on. Showing the panel puts the serial port on the panel's settings, and hiding it
 * restores the application's.
 */
#include "hudpanels/factory_modules/bootloader_factory.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/timer_sleep.h"
#include "HC_Core/update/bootloader/firmware_writer.h"
#include "filedialog/filedialog.h"

#include <QDateTime>
#include <QFileInfo>

using factory_kit::FactoryConsole;
using factory_kit::LineKind;

namespace {

// The BOOTLOADER packet goes out under this id whatever device_id_ holds; only SELECT and the
// device id write use device_id_.
constexpr int BROADCAST_ID = 255;
// The pause that lets the BOOTLOADER packet leave before the port changes its parity.
constexpr std::chrono::milliseconds PACKET_PAUSE{200};

// Pads to eight digits, so 0x8004000 gives "0x08004000". The prefix is added after toUpper, which
// keeps its x small.
QString hex8(std::uint32_t v) { return QStringLiteral("0x%1").arg(QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'))); }

// The bytes 79 and 0A give "['0x79', '0x0a']", and no bytes give "[]". The cast to an unsigned
// byte keeps values from 0x80 up from turning into negative numbers.
QString byte_list(const QByteArray &bytes)
{
    QStringList parts;
    for (const char c : bytes)
        parts << QStringLiteral("'0x%1'").arg(QString::number(std::uint8_t(c), 16).rightJustified(2, QLatin1Char('0')));
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Empty text passes, since no character breaks the rule.
bool ascii_only(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

// What command_task needs to know about a command before and after running it, so that the checks
// stay in one place and run_command holds only the exchange itself.
struct CommandInfo {
    const char *first;       // the console line before the call (none when null)
    bool busy;               // takes the busy flag
    bool needs_image;
    bool dangerous;          // asks for factory mode when it runs
    bool marks_running;      // marks the station's bootloader as running
    bool plain_errors;       // the error's own words, not in red
};

CommandInfo info_of(HUDBootloaderFactoryGUIPanel::Command c)
{
    using C = HUDBootloaderFactoryGUIPanel::Command;
    // Without a default label, the compiler can warn when a new command has no row here.
    switch (c) {
    case C::Bootloader: return {"BOOTLOADER command", true, false, false, false, false};
    case C::Start: return {"START command", true, false, false, false, true};
    case C::Select: return {"SELECT", true, false, false, false, false};
    case C::Passthrough: return {"PASSTHROUGH", true, false, false, false, false};
    case C::StopPassthrough: return {"STOP PASSTHROUGH", true, false, false, false, false};
    // The one command that does not take the busy flag, so it can start while another action holds
    // it.
    case C::GetVersion: return {"GET VERSION command", false, false, false, false, true};
    case C::ReadoutUnprotect: return {"READOUT UNPROTECT command", true, false, true, false, true};
    case C::WriteUnprotect: return {"WRITE UNPROTECT command", true, false, true, false, false};
    case C::Erase: return {"ERASE SECTORS command", true, true, true, true, false};
    case C::WriteFirmware: return {"WRITE FIRMWARE command", true, true, true, true, false};
    case C::Verify: return {"VERIFY FIRMWARE command", true, true, false, true, false};
    case C::Go: return {"GO command", true, true, false, false, false};
    // With no first line, nothing is announced; command_task supplies the name if factory mode
    // refuses it.
    case C::WriteProtect: return {nullptr, true, true, true, false, false};
    case C::ReadoutProtect: return {"READOUT PROTECT command", true, false, true, false, false};
    case C::WriteDeviceId: return {"WRITE Device ID command", true, false, true, false, false};
    case C::ReadSerial: return {"READ SERIAL one byte", true, false, false, false, false};
    }
    // A value outside the enum still has to take the busy flag and pass the factory mode check.
    return {nullptr, true, false, true, false, false};
}

// A failure's words, whichever family it comes from.
QString failure_text(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is found. BootloaderException is tried
    // first so that its own message() is used.
    try {
        std::rethrow_exception(error);
    } catch (const BootloaderException &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

// The timer is only connected here; it runs from on_shown to on_hidden.
HUDBootloaderFactoryGUIPanel::HUDBootloaderFactoryGUIPanel(QObject *parent) : FactoryDockedPanel(parent)
{
    lines_ << QString::fromLatin1(CONSOLE_HEAD);
    rebuild_go_sectors();
    bind(factory_kit::initial_connection());
    connect(&connect_timer_, &QTimer::timeout, this, &HUDBootloaderFactoryGUIPanel::refresh_connect_text);
}

HUDBootloaderFactoryGUIPanel::~HUDBootloaderFactoryGUIPanel()
{
    *alive_ = false;
    // Released here as well, because the panel can be destroyed while it is still shown and
    // on_hidden has not run.
    link_hold_.release();
}

// ---- Console ----

QString HUDBootloaderFactoryGUIPanel::console_text() const
{
    // The first entry carries no prompt, each later one does, and an empty prompt closes the text:
    // entries A and B with prompt > give A, >B and > on three rows.
    const QString prompt = QString::fromLatin1(FactoryConsole::PROMPT);
    return lines_.join(QLatin1Char('\n') + prompt) + QLatin1Char('\n') + prompt;
}

// The line may hold markup, so text from files, users and errors is escaped by the caller before
// it gets here.
void HUDBootloaderFactoryGUIPanel::write(const QString &line, LineKind kind)
{
    lines_ << FactoryConsole::coloured(line, kind);
    emit console_changed();
}

// Lets a progress line be rewritten in place instead of adding a row at every timer tick.
void HUDBootloaderFactoryGUIPanel::replace_last(const QString &line)
{
    if (lines_.isEmpty())
        lines_ << line;
    else
        lines_.last() = line;
    emit console_changed();
}

// Drops the oldest entries until the newest four are left. With four or fewer nothing is removed,
// but the signal still goes out.
void HUDBootloaderFactoryGUIPanel::clear()
{
    while (lines_.size() > 4)
        lines_.removeFirst();
    emit console_changed();
}

// ---- Busy ----

std::optional<bootloader_panels::BusyFlag::Guard> HUDBootloaderFactoryGUIPanel::take_busy()
{
    // The caller must keep the guard for as long as its action runs, since the flag is freed when
    // the guard goes. A refusal is already written here, so callers just return.
    auto guard = busy_.take();
    if (!guard)
        write(QString::fromLatin1(bootloader_panels::BUSY_TEXT), LineKind::Error);
    return guard;
}

// The task runs on after this returns, and its failures end in the log under HOLDER.
void HUDBootloaderFactoryGUIPanel::run(QCoro::Task<> task) { bootloader_panels::detached(std::move(task), HOLDER); }
// The bool is dropped, so a refused or failed load is told to the user only through the console.
void HUDBootloaderFactoryGUIPanel::run(QCoro::Task<bool> task) { bootloader_panels::detached(std::move(task), HOLDER); }

bool HUDBootloaderFactoryGUIPanel::factory_mode_allows(const QString &what)
{
    // Read at each call, so turning factory mode off takes effect from the next command on.
    if (factory_kit::factory_mode_on())
        return true;
    write(QStringLiteral("Factory mode is off: %1 refused.").arg(what), LineKind::Error);
    return false;
}

// ---- Connection ----

QStringList HUDBootloaderFactoryGUIPanel::connection_names() const { return factory_kit::connection_names(); }

QString HUDBootloaderFactoryGUIPanel::connection_name() const { return connection_ ? connection_->name : QStringLiteral("NONE"); }

// Accepts null, which leaves the panel without a bootloader; commands then answer that no
// connection is chosen.
void HUDBootloaderFactoryGUIPanel::bind(CommConnection *connection)
{
    connection_ = connection;
    // Taken down from the top, because the OTP access refers to the OTP memory and that refers to
    // the bootloader. Building below goes the other way round.
    otp_.reset();
    otp_memory_.reset();
    bootloader_.reset();
    if (connection) {
        // A clock set on the panel replaces the steady one.
        bootloader_ = std::make_unique<Bootloader>(*connection, clock ? *clock : steady_bootloader_clock());
        otp_memory_ = std::make_unique<LiveOtpMemory>(*bootloader_);
        // Passed as a function, so that the mode is looked up when it is needed and not frozen
        // when the connection is bound.
        otp_ = std::make_unique<Bootloader_OTP>(*otp_memory_, [] { return factory_kit::factory_mode_on(); });
    }
    emit connection_changed();
    refresh_connect_text();
}

void HUDBootloaderFactoryGUIPanel::choose_connection(const QString &name)
{
    // bind() destroys the bootloader object that a running action may still be awaiting, so a
    // switch has to wait for the flag.
    if (busy_.busy()) {
        write(QString::fromLatin1(bootloader_panels::BUSY_TEXT), LineKind::Error);
        return;
    }
    CommConnection *chosen = factory_kit::connection_named(name);
    // An unknown name leaves the present connection as it is.
    if (!chosen)
        return;
    bind(chosen);
    run(apply_connection());
}

// A serial port is set up with the panel's baud rate and parity; a UDP connection has neither, so
// only its address is written. Other types are left alone.
QCoro::Task<> HUDBootloaderFactoryGUIPanel::apply_connection()
{
    QPointer<CommConnection> c = connection_;
    if (!c)
        co_return;
    if (c->type() == CommType::UDP) {
        write(QStringLiteral("Set UDP connection: %1 %2").arg(c->socket_ip).arg(c->socket_port));
        co_return;
    }
    if (c->type() != CommType::SERIAL && c->type() != CommType::SERIAL_FTDI)
        co_return;
    // An FTDI connection becomes a plain serial one from here on.
    c->set_type(CommType::SERIAL);
    ConnectionConfig config;
    config.port = c->serial_port;
    config.baudrate = baudrate_;
    // Only the exact text EVEN gives even parity; any other choice means none.
    config.parity = parity_ == QLatin1String("EVEN") ? QStringLiteral("E") : QStringLiteral("N");
    config.timeout = 2.0;
    write(QStringLiteral("Set Serial connection"));
    try {
        co_await c->async_config_connection(config);
    } catch (const std::exception &e) {
        write(FactoryConsole::escape(QString::fromUtf8(e.what())), LineKind::Error);
    }
}

void HUDBootloaderFactoryGUIPanel::set_parity(const QString &parity)
{
    // The stored parity is left unchanged, so a serial connection chosen later still gets the
    // earlier setting.
    if (connection_ && connection_->type() == CommType::UDP) {
        write(QStringLiteral("Parity not applicable for UDP connection"));
        return;
    }
    // Kept even with no connection chosen; apply_connection then does nothing, and the next serial
    // connection picks the value up.
    parity_ = parity;
    emit settings_changed();
    write(QStringLiteral("Set parity to: ") + FactoryConsole::escape(parity));
    run(apply_connection());
}

// "9600" is taken as it is. Text that is no number, does not fit an int, or is zero or negative
// falls back to 115200, so baudrate_ is a positive rate after this call.
void HUDBootloaderFactoryGUIPanel::set_baudrate(const QString &text)
{
    bool ok = false;
    const int rate = text.trimmed().toInt(&ok);
    if (ok && rate > 0) {
        baudrate_ = rate;
        write(QStringLiteral("Set baudrate: %1").arg(rate));
    } else {
        baudrate_ = 115200;
        write(QStringLiteral("Could not set baudrate chosen, reverting to: 115200"), LineKind::Warning);
    }
    emit settings_changed();
    run(apply_connection());
}

// Decimal only, so "0x10" is ignored. A rejected entry keeps the previous id and writes nothing.
void HUDBootloaderFactoryGUIPanel::set_device_id_str(const QString &text)
{
    bool ok = false;
    const int id = text.trimmed().toInt(&ok, 10);
    if (!ok || id < 0 || id > 255)
        return;
    device_id_ = id;
    emit settings_changed();
}

// Sets the same device_id_ as the decimal field: "0x1F", "1f" and " 1F " all give 31. The range is
// one byte, 0 to 255.
void HUDBootloaderFactoryGUIPanel::set_device_id_hex(const QString &text)
{
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const int id = t.toInt(&ok, 16);
    if (!ok || id < 0 || id > 255)
        return;
    device_id_ = id;
    emit settings_changed();
}

// Toggles the chosen connection. The other connections are closed in both directions, also when
// this press disconnects.
void HUDBootloaderFactoryGUIPanel::connect_button()
{
    CommConnection *chosen = connection_;
    if (!chosen)
        return;
    // Read before anything is closed, so that it tells what the user saw when pressing.
    const bool was_connected = chosen->connected();
    for (CommConnection *c : CommConnection::connections())
        if (c != chosen)
            c->close();
    try {
        if (was_connected)
            chosen->close();
        else
            chosen->connect();
    } catch (const std::exception &e) {
        // Only a failure sets the text here; after a success refresh_connect_text brings it up to
        // date at the next timer tick.
        connect_text_ = QStringLiteral("Connect?");
        emit connect_text_changed();
        write(FactoryConsole::escape(QString::fromUtf8(e.what())), LineKind::Error);
    }
}

// Called at every timer tick, so it signals only when the text really changes.
void HUDBootloaderFactoryGUIPanel::refresh_connect_text()
{
    const QString text = connection_ && connection_->connected() ? QStringLiteral("Connected.") : QStringLiteral("Connect?");
    if (text == connect_text_)
        return;
    connect_text_ = text;
    emit connect_text_changed();
}

void HUDBootloaderFactoryGUIPanel::on_shown()
{
    rebuild_go_sectors();
    // Held until on_hidden or the destructor gives it back.
    link_hold_.take(HOLDER, {true, true, true, true});
    connect_timer_.start(connect_period);
    // Also brings back the panel's own baud rate and parity after an earlier on_hidden put the
    // port on the application's.
    run(apply_connection());
}

void HUDBootloaderFactoryGUIPanel::on_hidden()
{
    connect_timer_.stop();
    link_hold_.release();
    // The station's packets go at the application's settings again.
    if (CommConnection *c = connection_; c && (c->type() == CommType::SERIAL || c->type() == CommType::SERIAL_FTDI)) {
        // The panel's baudrate_ and parity_ are not touched, so they apply again when it is next
        // shown. UDP connections have no line settings to restore.
        c->set_type(CommType::SERIAL);
        ConnectionConfig config;
        config.port = c->serial_port;
        config.baudrate = 115200;
        config.parity = QStringLiteral("N");
        config.timeout = 0.1;
        // The direct call is used here, not the awaited one, so no task of the panel is started
        // while it is being hidden.
        c->config_connection(config);
    }
}

// ---- Image ----

void HUDBootloaderFactoryGUIPanel::rebuild_go_sectors()
{
    // Each entry reads "name, 0xADDRESS"; the GO command later cuts the name back out of this
    // form, so the two must change together.
    go_sectors_.clear();
    for (const auto &s : SECTORS)
        go_sectors_ << QStringLiteral("%1, %2").arg(QLatin1String(s.name), hex8(s.address));
    // An earlier choice survives a rebuild. Otherwise the sixth sector is taken, and value() gives
    // empty text rather than failing if there are fewer.
    if (go_choice_.isEmpty())
        go_choice_ = go_sectors_.value(5);
    emit image_changed();
}

// The text is not compared with the list here; GO does that when it runs.
void HUDBootloaderFactoryGUIPanel::set_go_choice(const QString &choice)
{
    if (choice == go_choice_)
        return;
    go_choice_ = choice;
    emit image_changed();
}

void HUDBootloaderFactoryGUIPanel::load_file()
{
    // The panel comes in as a parameter and not as a capture: parameters are copied into the
    // coroutine, while captures would die with this lambda as soon as load_file returns.
    auto pick = [](QPointer<HUDBootloaderFactoryGUIPanel> self) -> QCoro::Task<> {
        filedialog::FileArgs args;
        args.title = QStringLiteral("Select File");
        args.dialog_id = QStringLiteral("bootloader_factory");
        args.extensions = {{QStringLiteral("Hex Files"), {QStringLiteral("hex")}}};
        args.context = self;
        const auto chosen = co_await filedialog::get_file_via_dialog(args);
        // The panel may have been destroyed while the dialog was open, and the user may have
        // cancelled.
        if (self && chosen)
            co_await self->load_path(*chosen);
    };
    run(pick(this));
}

QCoro::Task<bool> HUDBootloaderFactoryGUIPanel::load_path(QString path)
{
    QString error;
    const auto file = open_file_direct(path, &error);
    // A file that cannot be opened leaves the image loaded before it in place.
    if (!file) {
        write(QStringLiteral("Failed to load firmware file at path: ") + FactoryConsole::escape(path), LineKind::Error);
        co_return false;
    }
    write(QStringLiteral("Correctly loaded firmware file at path: ") + FactoryConsole::escape(path));
    // Set before the check, because check_hex_task works on image_ and empties it again when a
    // line is bad.
    image_ = file->lines;
    if (!co_await check_hex_task())
        co_return false;
    // The part after the last slash, so "/a/b/fw.hex" shows as "fw.hex".
    file_text_ = path.section(QLatin1Char('/'), -1);
    emit image_changed();
    co_return true;
}

QCoro::Task<bool> HUDBootloaderFactoryGUIPanel::check_hex_task()
{
    // Shares the flag with the commands, so the range is not changed while one of them holds it.
    const auto guard = take_busy();
    if (!guard)
        co_return false;
    try {
        // Every line must parse; the range is the lowest start to the highest end of all records.
        HEX_Parse parser;
        // Called for its exception only; a bad record stops the loop and leads to the clean-up
        // below.
        for (const QByteArray &line : image_)
            parser.parse_line(line);
        const HexRange range = ::check_hex(image_);
        image_start_ = range.start;
        image_size_ = range.size;
        write(QStringLiteral("check_hex: start address, end address, size: %1 %2 %3")
                  .arg(hex8(range.start), hex8(range.end))
                  .arg(range.size));
        // When the image starts exactly at a sector, GO is pointed at that sector; otherwise the
        // earlier choice stays.
        for (const auto &s : SECTORS)
            if (s.address == range.start)
                go_choice_ = QStringLiteral("%1, %2").arg(QLatin1String(s.name), hex8(s.address));
        emit image_changed();
        co_return true;
    } catch (const HEXParseException &e) {
        write(FactoryConsole::escape(e.message()), LineKind::Error);
    }
    // Nothing of a bad image is kept.
    image_.clear();
    image_start_ = image_size_ = 0;
    file_text_ = QStringLiteral("SELECT FILE");
    emit image_changed();
    co_return false;
}

// ---- Commands ----

void HUDBootloaderFactoryGUIPanel::command(Command c) { run(command_task(c)); }

// The checks run in a fixed order: busy flag, image, factory mode, connection. Each refusal writes
// its reason and ends the task before anything is sent.
QCoro::Task<> HUDBootloaderFactoryGUIPanel::command_task(Command c)
{
    const CommandInfo info = info_of(c);
    // Declared at the top so that the flag stays held across the await and is freed however the
    // task ends.
    std::optional<bootloader_panels::BusyFlag::Guard> guard;
    if (info.busy) {
        guard = take_busy();
        if (!guard)
            co_return;
    }
    QPointer<HUDBootloaderFactoryGUIPanel> self(this);
    // Written before the remaining checks, so that a refusal appears under the command it belongs
    // to.
    if (info.first)
        write(QString::fromLatin1(info.first));
    if (info.needs_image && image_.isEmpty()) {
        write(QString::fromLatin1(NOT_LOADED));
        co_return;
    }
    if (info.dangerous && !factory_mode_allows(info.first ? QString::fromLatin1(info.first) : QStringLiteral("WRITE PROTECT")))
        co_return;
    if (!bootloader_) {
        write(QStringLiteral("No connection chosen"), LineKind::Error);
        co_return;
    }
    // Lives until the task ends, so the station counts the bootloader as running through the whole
    // exchange. For other commands it stays empty.
    BootloaderRunningHold running;
    if (info.marks_running)
        running = ZVApplication::instance().hold_bootloader_running(QString::fromLatin1(HOLDER));
    // The failure is carried out of the catch block so that one check of self covers both
    // outcomes.
    std::exception_ptr error;
    QString result;
    try {
        result = co_await run_command(c);
    } catch (...) {
        error = std::current_exception();
    }
    // The panel can be destroyed during the await; its console must not be touched then.
    if (!self)
        co_return;
    if (error)
        write(FactoryConsole::escape(failure_text(error)), info.plain_errors ? LineKind::Plain : LineKind::Error);
    else
        write(FactoryConsole::escape(result), LineKind::Success);
}

// Asks the running board to restart into its bootloader. On a serial port the order matters: no
// parity, send, pause, then the parity the bootloader expects.
QCoro::Task<> HUDBootloaderFactoryGUIPanel::send_bootloader_packet()
{
    QPointer<CommConnection> c = connection_;
    // The payload is the character 0, byte 0x30, not a zero byte.
    const PacketValue restart = PacketValue::bytes({std::uint8_t('0')});
    if (!c || c->type() == CommType::UDP) {
        // UDP has no parity to switch, so the packet is simply sent.
        if (c)
            c->send(BROADCAST_ID, int(PacketID::BOOTLOADER), restart, false, false, true);
        co_return;
    }
    // A running board reads its packets without parity; its bootloader wants even parity.
    ConnectionConfig config;
    config.port = c->serial_port;
    config.baudrate = baudrate_;
    config.parity = QStringLiteral("N");
    config.timeout = 2.0;
    co_await c->async_config_connection(config);
    // The connection is checked again after each wait, since it may have been destroyed meanwhile.
    if (!c)
        co_return;
    c->send(BROADCAST_ID, int(PacketID::BOOTLOADER), restart, false, false, true);
    // Changing the parity at once could garble a packet that is still leaving the port.
    co_await hc::TimerSleep(PACKET_PAUSE);
    // With any other parity chosen, the port stays without parity, as it was set above.
    if (c && parity_ == QLatin1String("EVEN")) {
        config.parity = QStringLiteral("E");
        co_await c->async_config_connection(config);
    }
}

// Returns the words for a success; a failure leaves as an exception that command_task turns into a
// console line. The caller has already made sure that bootloader_ exists.
QCoro::Task<QString> HUDBootloaderFactoryGUIPanel::run_command(Command c)
{
    Bootloader &bl = *bootloader_;
    switch (c) {
    case Command::Bootloader:
        co_await send_bootloader_packet();
        co_return QStringLiteral("Sent BOOTLOADER init, press START to test if it worked.");
    case Command::Start:
        co_await bl.start();
        co_return QStringLiteral("START successful with ACK return");
    case Command::Select:
        co_await bl.select(device_id_);
        co_return QStringLiteral("Single select ACK received correctly.");
    case Command::Passthrough:
        co_await bl.passthrough();
        co_return QStringLiteral("PASSTHROUGH successful with ACK return");
    case Command::StopPassthrough:
        co_await bl.stop_passthrough();
        co_return QStringLiteral("STOP PASSTHROUGH successful with ACK return");
    case Command::GetVersion: {
        const std::uint8_t v = co_await bl.get_version();
        co_return QStringLiteral("0x") + QString::number(v, 16);
    }
    case Command::ReadoutUnprotect:
        co_await bl.readout_unprotect();
        co_return QStringLiteral("Read unprotected successful with ACK return");
    case Command::WriteUnprotect:
        co_await bl.write_unprotect();
        co_return QStringLiteral("Write unprotected successful with ACK return");
    case Command::Erase: {
        // Worked out from image_ itself, so the erased range matches the lines that WRITE FIRMWARE
        // will send.
        const HexRange range = ::check_hex(image_);
        co_await bl.erase_sectors_firmware(range.start, range.size);
        co_return QStringLiteral("Erase sectors successful with ACK return");
    }
    case Command::WriteFirmware: {
        // The writer process owns the port for the whole write: no other exchange meanwhile.
        const auto exchange = co_await bl.exchange_lock().lock();
        FirmwareWriter writer(bl);
        // The timer lives in this coroutine together with the writer and the flag its lambda
        // refers to, and is destroyed before the writer, so no tick can reach a writer that is
        // gone.
        QTimer progress;
        bool shown = false;
        connect(&progress, &QTimer::timeout, this, [this, &writer, &shown] {
            // Nothing is shown before the first progress. Then the first tick adds a line and
            // later ones rewrite it; 41.7 shows as 41%.
            if (writer.write_progress() <= 0.0)
                return;
            const QString line = QStringLiteral("Write progress: %1%").arg(int(writer.write_progress()));
            shown ? replace_last(line) : write(line);
            shown = true;
        });
        progress.start(progress_period);
        const bool udp = connection_ && connection_->type() == CommType::UDP;
        // (No co_await inside a conditional expression: GCC destroys its temporary twice.)
        if (udp)
            co_return co_await writer.write_firmware_HEX_UDP(image_, write_retry_timeout);
        co_return co_await writer.write_firmware_HEX(image_, write_retry_timeout);
    }
    case Command::Verify: {
        QTimer progress;
        bool shown = false;
        // Progress stays on one line here too, and the timer ends with this block.
        connect(&progress, &QTimer::timeout, this, [this, &bl, &shown] {
            if (bl.verify_progress() <= 0)
                return;
            const QString line = QStringLiteral("Verify progress: %1%").arg(bl.verify_progress());
            shown ? replace_last(line) : write(line);
            shown = true;
        });
        progress.start(progress_period);
        co_await bl.verify_firmware_HEX(image_);
        co_return QStringLiteral("Verify firmware successful with ACK return");
    }
    case Command::Go: {
        // Takes everything before the last comma, so "Main, 0x08004000" gives "Main", and a name
        // that itself holds a comma stays whole.
        const QString name = go_choice_.section(QLatin1Char(','), 0, -2);
        std::optional<std::uint32_t> address;
        for (const auto &s : SECTORS)
            if (name == QLatin1String(s.name))
                address = s.address;
        // Stops here rather than jumping to an address nobody chose; command_task shows the words
        // as an error.
        if (!address)
            throw BootloaderException(QStringLiteral("No GO sector chosen"));
        co_await bl.go(*address);
        co_return QStringLiteral("GO successful with ACK return");
    }
    case Command::WriteProtect: {
        const HexRange range = ::check_hex(image_);
        co_await bl.enable_write_protection_firmware(range.start, range.size);
        co_return QStringLiteral("Write protect successful with ACK return'");
    }
    case Command::ReadoutProtect:
        co_await bl.readout_protect();
        co_return QStringLiteral("Read protect successful with ACK return");
    case Command::WriteDeviceId:
        co_await bl.set_device_id(device_id_);
        co_return QStringLiteral("SET DEVICE ID success");
    case Command::ReadSerial: {
        // The exchange lock keeps another exchange from taking the byte this one waits for.
        const auto exchange = co_await bl.exchange_lock().lock();
        const QByteArray data = co_await bl.receive_data(1);
        co_return byte_list(data);
    }
    }
    // Reached only by a value outside the enum.
    co_return QString();
}

// ---- OTP ----

QStringList HUDBootloaderFactoryGUIPanel::otp_values() const
{
    // The position in this list is the block number, which otp_block() relies on.
    QStringList values;
    for (int i = 0; i < Bootloader_OTP::BLOCK_COUNT; ++i)
        values << QStringLiteral("OTP%1").arg(i);
    return values;
}

void HUDBootloaderFactoryGUIPanel::set_otp_choice(const QString &choice)
{
    if (choice == otp_choice_)
        return;
    otp_choice_ = choice;
    emit otp_changed();
}

std::optional<int> HUDBootloaderFactoryGUIPanel::otp_block() const
{
    // "OTP3" gives 3; text that is not in the list gives no block, and otp_task then refuses the
    // action.
    const int i = otp_values().indexOf(otp_choice_);
    return i < 0 ? std::nullopt : std::optional<int>(i);
}

void HUDBootloaderFactoryGUIPanel::otp(OtpAction a) { run(otp_task(a)); }

// Uses the same busy flag as the commands, so OTP access and a firmware write cannot overlap. Each
// case checks self after its await before it writes to the console or a label.
QCoro::Task<> HUDBootloaderFactoryGUIPanel::otp_task(OtpAction a)
{
    const auto guard = take_busy();
    if (!guard)
        co_return;
    QPointer<HUDBootloaderFactoryGUIPanel> self(this);
    if (!otp_) {
        write(QStringLiteral("No connection chosen"), LineKind::Error);
        co_return;
    }
    const bool reads = a == OtpAction::ModelName || a == OtpAction::Revision || a == OtpAction::Time;
    const auto block = otp_block();
    // Only the search for an unlocked block works without a chosen one, since it looks at the lock
    // bytes of all blocks.
    if (a != OtpAction::FirstUnlocked && !block) {
        write(reads ? QStringLiteral("You need to set block value. ") : QStringLiteral("You need to set block value"), LineKind::Error);
        co_return;
    }
    // Takes the label by reference, so each read can set its own and signal the change in one
    // step.
    const auto set_text = [this](QString &field, const QString &text) {
        field = text;
        emit otp_changed();
    };
    try {
        switch (a) {
        case OtpAction::FirstUnlocked: {
            const QByteArray locks = co_await otp_->read_lock_bytes();
            if (!self)
                co_return;
            write(QStringLiteral("OTP LOCK BLOCK: ") + QString::fromLatin1(locks.toHex(' ')));
            // A lock byte of FF marks an open block and its position is the block number: 00 00 FF
            // FF gives block 2. No FF at all gives NONE.
            const int free = locks.indexOf('\xFF');
            set_text(unlocked_block_text_, free < 0 ? QStringLiteral("GET UNLOCKED OPT BLOCK: NONE")
                                                    : QStringLiteral("GET UNLOCKED OPT BLOCK: %1").arg(free));
            break;
        }
        case OtpAction::ModelName: {
            const QByteArray bytes = co_await otp_->read_block(*block);
            if (!self)
                co_return;
            // A block holds the name in bytes 0 to 7, the revision in bytes 8 to 10 and the time
            // in bytes 12 to 15; the reads and writes here must keep to the same places.
            const QByteArray name = bytes.left(8);
            // Latin-1 maps each byte to the character of the same number, so this tests the raw
            // bytes: any from 0x80 up is refused.
            if (!ascii_only(QString::fromLatin1(name))) {
                write(QStringLiteral("Error Can't decode bytes ") + QString::fromLatin1(name.toHex(' ')), LineKind::Error);
                set_text(model_name_text_, QStringLiteral("GET MODEL NAME: ERROR"));
                break;
            }
            // Zero bytes are kept as they are; the console shows them escaped.
            QString shown = QString::fromLatin1(name);
            shown.replace(QChar(0), QStringLiteral("\\x00"));
            write(QStringLiteral("decoded name ") + FactoryConsole::escape(shown));
            set_text(model_name_text_, QStringLiteral("GET MODEL NAME: ") + FactoryConsole::escape(shown));
            break;
        }
        case OtpAction::WriteName: {
            if (board_name_.size() > 8) {
                write(QStringLiteral("Error: Board name must be less than 8 characters"), LineKind::Error);
                break;
            }
            // ModelName refuses bytes from 0x80 up, so such a name could not be read back.
            if (!ascii_only(board_name_)) {
                write(QStringLiteral("Error: Board name must hold ASCII characters only"), LineKind::Error);
                break;
            }
            write(QStringLiteral("Write board name") + FactoryConsole::escape(board_name_));
            QByteArray bytes = board_name_.toLatin1();
            // Zeros fill the name up to eight bytes, so "ABC" gets five of them and the revision
            // at byte 8 is not reached.
            bytes.append(QByteArray(8 - bytes.size(), '\0'));
            co_await otp_->write(*block, 0, bytes, false);
            if (!self)
                co_return;
            write(QStringLiteral("Write board name %1 successful").arg(FactoryConsole::escape(board_name_)), LineKind::Success);
            break;
        }
        case OtpAction::WriteRevision: {
            const QString text = QStringLiteral("%1.%2.%3").arg(elec_rev_[0]).arg(elec_rev_[1]).arg(elec_rev_[2]);
            write(QStringLiteral("Attempting to write electrical revision ") + text);
            // Checked before the write, since each part must be a single digit from 0 to 9.
            if (std::any_of(elec_rev_.begin(), elec_rev_.end(), [](int v) { return v < 0 || v > 9; })) {
                write(QStringLiteral("Error: Invalid electrical revision"), LineKind::Error);
                break;
            }
            QByteArray bytes;
            // Each part is stored as a raw byte and not as text: 1.2.3 becomes 01 02 03.
            for (const int v : elec_rev_)
                bytes.append(char(v));
            co_await otp_->write(*block, 8, bytes, false);
            if (!self)
                co_return;
            write(QStringLiteral("Write elec_rev %1 successful").arg(text), LineKind::Success);
            break;
        }
        case OtpAction::Revision: {
            const QByteArray b = co_await otp_->read_block(*block, 8, 3);
            if (!self)
                co_return;
            // The casts make each byte print as a number from 0 to 255 and not as a character.
            const QString text = QStringLiteral("%1.%2.%3").arg(std::uint8_t(b[0])).arg(std::uint8_t(b[1])).arg(std::uint8_t(b[2]));
            set_text(elec_rev_text_, QStringLiteral("GET ELECTRICAL REVISION: ") + text);
            write(QStringLiteral("Electrical revision decoded") + text);
            break;
        }
        case OtpAction::WriteTime: {
            write(QStringLiteral("Write board opt time"));
            const auto seconds = quint32(QDateTime::currentSecsSinceEpoch());
            QByteArray bytes;
            // Highest byte first: 0x65000102 is stored as 65 00 01 02, the order in which Time
            // puts it together again.
            for (const int shift : {24, 16, 8, 0})
                bytes.append(char(seconds >> shift));
            co_await otp_->write(*block, 12, bytes, false);
            if (!self)
                co_return;
            write(QStringLiteral("Write board time successful: %1").arg(seconds), LineKind::Success);
            break;
        }
        case OtpAction::Time: {
            const QByteArray b = co_await otp_->read_block(*block, 12, 4);
            if (!self)
                co_return;
            // Each byte is made unsigned before the shift; a negative char would otherwise fill
            // the higher bits with ones.
            const quint32 t = quint32(std::uint8_t(b[0])) << 24 | quint32(std::uint8_t(b[1])) << 16 |
                              quint32(std::uint8_t(b[2])) << 8 | std::uint8_t(b[3]);
            set_text(timestamp_text_, QStringLiteral("GET OTP TIMESTAMP: %1").arg(t));
            write(QStringLiteral("timestamp decoded %1").arg(t));
            break;
        }
        case OtpAction::Lock:
            write(QStringLiteral("attempting to lock block %1").arg(*block));
            co_await otp_->lock_block(*block);
            if (!self)
                co_return;
            write(QStringLiteral("locked otp block %1 successfully").arg(*block), LineKind::Success);
            break;
        }
    } catch (const std::exception &e) {
        // The failure may arrive after the panel has gone, so this is checked before the console
        // is used.
        if (!self)
            co_return;
        write(FactoryConsole::escape(QString::fromUtf8(e.what())), LineKind::Error);
        // Only the four reading actions have a label to mark as failed; writes and locks report in
        // the console alone.
        switch (a) {
        case OtpAction::FirstUnlocked: set_text(unlocked_block_text_, QStringLiteral("GET UNLOCKED OPT BLOCK: ERR")); break;
        case OtpAction::ModelName: set_text(model_name_text_, QStringLiteral("GET MODEL NAME: ERROR")); break;
        case OtpAction::Revision: set_text(elec_rev_text_, QStringLiteral("GET ELECTRICAL REVISION: ERROR")); break;
        case OtpAction::Time: set_text(timestamp_text_, QStringLiteral("GET OTP TIMESTAMP: ERROR")); break;
        default: break;
        }
    }
}
