/*
 * Runs a firmware update as one coroutine: update() holds other sending off, restarts the link,
 * then hands over to run_update(), which a derived runner builds from the steps below. The
 * constructor loads the images and puts one bootloader and one writer on the product's connection;
 * the steps share both, so they must run one after another. Steps turn the failures they expect
 * into a result plus a warning or error, and other standard exceptions end up in update().
 * Progress accumulates in the status percentage, from which each write takes its starting point.
 */
#include "HC_Core/update/update_modules/update_base.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/sending_switch.h"
#include "HC_Core/timer_sleep.h"
#include "products/hs_product.h"

#include <cmath>

namespace {

// The logger is made on the first call and kept, so nothing depends on the order of static
// initialisation between source files.
const auto &log()
{
    static const auto logger = getLogger("HC_Core.update.update_modules");
    return logger;
}

// A bootloader running application firmware restarts into its bootloader on this.
const QByteArray BOOTLOADER_RESTART{"0"};
// Both the number of tries and the number the countdown starts from.
constexpr int AUTO_START_ATTEMPTS = 10;
// Counts all tries, the first included. Shared by start_board(), open_passthrough() and
// start_joint().
constexpr int START_TRIES = 3;
// Every board on the link.
constexpr int ALL_BOARDS = 255;
// Real time: take_link() does not multiply it by pause_scale.
constexpr auto LINK_RETURN_LIMIT = std::chrono::seconds(3);

} // namespace

// Takes a pointer so that the result of image() can be passed straight in, null included. When
// error is set, range is only default-constructed and must not be used for an erase.
CheckedImage checked_hex(const HexImage *lines, const QString &invalid_text)
{
    if (!lines)
        return {{}, invalid_text + QStringLiteral(" The image is missing.")};
    try {
        return {check_hex(*lines), std::nullopt};
    } catch (const HEXParseException &e) {
        return {{}, invalid_text + QLatin1Char(' ') + e.message()};
    }
}

// Throws std::invalid_argument when the product has no connection. Load failures go straight to
// the log, because add_error() calls name(), which is pure virtual while this constructor runs.
UpdateBase::UpdateBase(HSProduct &product, UpdateSet update_set, QObject *parent)
    : QObject(parent), product_(product), update_set_(std::move(update_set))
{
    for (const auto &[type, entry] : update_set_) {
        QString error;
        // A file that fails to open or holds no lines gets no entry, so image() later returns null
        // for that type instead of an empty image.
        if (const auto file = open_file_direct(entry.first, &error); file && !file->lines.isEmpty())
            images_[type] = file->lines;
        else if (!error.isEmpty())
            log()->error("{}", error.toStdString());
    }
    CommConnection *link = product_.connection();
    if (!link)
        throw std::invalid_argument("An update runner needs a product on a connection");
    bootloader_ = std::make_unique<Bootloader>(*link);
    // The writer works through the bootloader made just before it. The members are declared in the
    // same order, so the writer is also destroyed first.
    writer_ = std::make_unique<FirmwareWriter>(*bootloader_);
}

UpdateBase::~UpdateBase() = default;

// Pads but never cuts: 10 gives "0x0A", 255 gives "0xFF" and 300 gives "0x12C".
QString UpdateBase::hex_id(int id)
{
    return QStringLiteral("0x") + QString::number(id, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

CommConnection &UpdateBase::connection() const { return *bootloader_->comm_connection(); }

// The pointer leads into images_, so it is good only as long as the runner and that map entry
// exist.
const HexImage *UpdateBase::image(const QString &type) const
{
    const auto it = images_.find(type);
    return it == images_.end() ? nullptr : &it->second;
}

std::optional<int> UpdateBase::first_id(const QString &type) const
{
    const QList<int> list = ids(type);
    if (list.isEmpty())
        return std::nullopt;
    return list.front();
}

QList<int> UpdateBase::ids(const QString &type) const
{
    const auto it = update_set_.find(type);
    // An unknown type gives an empty list, the same as a type without devices, so callers can loop
    // over the result without a check.
    return it == update_set_.end() ? QList<int>{} : it->second.second;
}

// Meant for a derived constructor: add_error() needs name(), which the base constructor cannot
// call. Nothing sets the flag back, and update() does not test it, so the caller has to ask
// usable().
void UpdateBase::refuse(const QString &error)
{
    usable_ = false;
    add_error(error);
}

// --- Properties ---

void UpdateBase::set_status_percentage(double value)
{
    // Stored before the signal, so a slot that reads the property sees the new value. The signal
    // goes out even when the value is unchanged. write_image() reads this field as its starting
    // point, so setting it between boards moves the progress of the next one.
    status_percentage_ = value;
    emit status_percentage_changed(value);
}

void UpdateBase::set_status_msg(const QString &text)
{
    status_msg_ = text;
    emit status_msg_changed(text);
}

void UpdateBase::set_status_persist_msg(const QString &text)
{
    status_persist_msg_ = text;
    emit status_persist_msg_changed(text);
}

void UpdateBase::set_status_verbose_msg(const QString &text)
{
    status_verbose_msg_ = text;
    emit status_verbose_msg_changed(text);
}

// excluded() reads this list at each call. A change during a run therefore affects the joints not
// yet reached, while a board count taken earlier stays as it was.
void UpdateBase::set_device_update_disabled_list(const QList<int> &ids)
{
    device_update_disabled_list_ = ids;
    emit device_update_disabled_list_changed(ids);
}

void UpdateBase::set_update_device_id_list(const QList<int> &ids)
{
    update_device_id_list_ = ids;
    emit update_device_id_list_changed(ids);
}

void UpdateBase::set_update_enabled(bool on)
{
    // Unlike the other setters, this one stays silent when nothing changes.
    if (update_enabled_ == on)
        return;
    update_enabled_ = on;
    emit update_enabled_changed(on);
}

// Warnings and errors are only ever appended, so a second run of the same object adds to those of
// the first. The signal carries the whole list, not just the new text.
void UpdateBase::add_warning(const QString &text)
{
    log()->warn("{}: {}", name().toStdString(), text.toStdString());
    status_warnings_.append(text);
    emit status_warnings_changed(status_warnings_);
}

void UpdateBase::add_error(const QString &text)
{
    log()->error("{}: {}", name().toStdString(), text.toStdString());
    status_errors_.append(text);
    emit status_errors_changed(status_errors_);
}

// --- Building blocks ---

QCoro::Task<bool> UpdateBase::update()
{
    // Skipping counts as success, and it happens before the hold is taken or the link is touched.
    if (!update_enabled_) {
        set_status_persist_msg(QStringLiteral("Skipping update: ") + name());
        co_return true;
    }
    // Released when this frame ends, however it ends; another owner's hold stays.
    HoldSwitch::Hold hold = sending_switch::hold("firmware update");
    try {
        // The hold comes first, so the link restarts with sending already off.
        co_await take_link();
        // Awaited inside the try, so that exceptions from the runner's sequence reach the handlers
        // below. The hold is passed by reference and lives in this frame until the sequence has
        // ended.
        co_return co_await run_update(hold);
    } catch (const BootloaderException &e) {
        add_error(e.message());
    } catch (const std::exception &e) {
        add_error(QString::fromUtf8(e.what()));
    }
    co_return false;
}

QCoro::Task<> UpdateBase::pause(double seconds)
{
    // Rounded to whole milliseconds: 0.98 s at scale 1 is 980 ms, and at scale 0.01 it is 9.8,
    // rounded to 10 ms.
    const auto ms = std::chrono::milliseconds(std::llround(seconds * pause_scale * 1000.0));
    co_await hc::TimerSleep(ms, {}, Qt::PreciseTimer);
}

QCoro::Task<> UpdateBase::take_link()
{
    CommConnection &link = connection();
    DeviceConnection *server_link = co_await link.wait_for_link();
    // Without a server link there is nothing to restart, and the update carries on.
    if (!server_link)
        co_return;
    // A failed restart is logged and does not end the update. If stop() throws, start() is not
    // called, but the wait below still runs.
    try {
        co_await server_link->stop();
        co_await server_link->start();
    } catch (const std::exception &e) {
        log()->error("Could not take {} for the update: {}", link.name.toStdString(), e.what());
    }
    // An unplugged cable does not come back: the runner's own prompt deals with that.
    const auto until = std::chrono::steady_clock::now() + LINK_RETURN_LIMIT;
    // Looks every 10 ms for at most 3 s, then returns without an error even if the link is still
    // down. The steady clock keeps the limit right when the system time is changed.
    while (!link.connected() && std::chrono::steady_clock::now() < until)
        co_await hc::TimerSleep(std::chrono::milliseconds(10), {}, Qt::PreciseTimer);
}

QCoro::Task<> UpdateBase::switch_parity(const QString &parity, double timeout)
{
    co_await pause(0.2);
    CommConnection &link = connection();
    // Only port, parity and timeout are set here; the other settings keep the defaults of
    // ConnectionConfig.
    ConnectionConfig config;
    config.port = link.serial_port;
    config.parity = parity;
    config.timeout = timeout;
    try {
        co_await link.async_config_connection(config);
    } catch (const ConnectionError &e) {
        // The bootloader's next command then finds no answer and says so.
        log()->error("Could not switch {} to parity {}: {}", link.name.toStdString(), parity.toStdString(), e.what());
    }
    co_await pause(0.2);
}

QCoro::Task<bool> UpdateBase::power_cycle_prompt(bool first_line)
{
    set_status_verbose_msg(QStringLiteral("Initialising update"));
    emit on_start_intervention_request(
        QStringLiteral("[b]Please \"power-cycle\" now, or wait for update \"auto-start\"."));
    set_status_persist_msg(QStringLiteral("[/b]"));
    // Each try doubles as one step of the countdown: the first failure shows 10 and the tenth
    // shows 1. A power cycle by the operator is noticed when one of these tries succeeds.
    for (int attempt = 0; attempt < AUTO_START_ATTEMPTS; ++attempt) {
        try {
            co_await bootloader_->start(Bootloader::Seconds(0.2));
            emit on_stop_intervention_request();
            co_return true;
        } catch (const BootloaderException &) {
            set_status_msg(QStringLiteral("Update auto-start in: %1    [sec]").arg(AUTO_START_ATTEMPTS - attempt));
        }
        // Stands after the handler because C++ does not allow co_await inside a catch block.
        co_await pause(0.98);
    }
    // Application firmware that is running restarts into its bootloader on this broadcast.
    if (first_line)
        co_await switch_parity(QStringLiteral("N"), 0.1);
    // The payload byte is the character '0', value 48, not a zero byte.
    connection().send(ALL_BOARDS, int(PacketID::BOOTLOADER),
                      PacketValue::bytes({std::uint8_t(BOOTLOADER_RESTART[0])}), false, false, true);
    // The broadcast goes out with parity N and the bootloader is then addressed with parity E, so
    // this switch must come after the send and before the next start().
    if (first_line)
        co_await switch_parity(QStringLiteral("E"), 2.0);
    co_await pause(0.2);
    try {
        co_await bootloader_->start(Bootloader::Seconds(first_line ? 3.0 : 0.2));
        emit on_stop_intervention_request();
        co_return true;
    } catch (const BootloaderException &) {
        add_error(QStringLiteral("Update auto-start failed. This feature may not be compatible."));
    }
    co_return false;
}

// The image is taken by reference and read across suspensions, so the caller must keep it alive
// until the task is done. An empty result means success.
QCoro::Task<std::optional<QString>> UpdateBase::write_image(const HexImage &lines, double retry_timeout,
                                                            std::optional<int> device_id, int boards)
{
    const double low = status_percentage_;
    // With 4 boards each write covers 25 points: a second board starting at 25 and half written
    // shows 25 + 0.5 * 25 = 37.5. A count of 0 is treated as 1 to avoid dividing by zero.
    const double span = 100.0 / std::max(boards, 1);
    // Start, share and device id are captured by value, so they stay fixed while the handler
    // changes the overall percentage. The local name hides connection() for the rest of the
    // function.
    const auto connection = QObject::connect(writer_.get(), &FirmwareWriter::write_progress_changed, this,
                                             [this, low, span, device_id](double percent) {
                                                 const double p = percent / 100.0;
                                                 set_status_percentage(low + p * span);
                                                 const QString shown = QString::number(std::lround(p * 100));
                                                 if (!device_id) {
                                                     set_status_msg(QStringLiteral("Uploading Firmware to base device: ") +
                                                                    shown + QLatin1Char('%'));
                                                     return;
                                                 }
                                                 set_status_msg(QStringLiteral("Uploading Firmware to device ") +
                                                                hex_id(*device_id) + QStringLiteral(": ") + shown +
                                                                QLatin1Char('%'));
                                                 // The board's own progress runs from 0 to 100,
                                                 // whatever its share of the overall percentage.
                                                 emit on_child_status_percentage(*device_id, p * 100);
                                             });
    std::optional<QString> error;
    try {
        co_await writer_->write_firmware_HEX(lines, retry_timeout);
    } catch (const FirmwareWriterError &e) {
        error = QString::fromUtf8(e.what());
    }
    // The writer is reused for the next board. A handler left connected would keep reporting with
    // this board's id and old starting point.
    QObject::disconnect(connection);
    co_return error;
}

QCoro::Task<bool> UpdateBase::start_board(std::uint32_t address, const QString &warning)
{
    for (int attempt = 0; attempt < START_TRIES; ++attempt) {
        try {
            co_await bootloader_->go(address);
            co_return true;
        } catch (const BootloaderException &e) {
            // The last failure returns before the pause, so three tries have two pauses between
            // them.
            if (attempt + 1 == START_TRIES) {
                add_warning(warning + QLatin1Char(' ') + e.message());
                co_return false;
            }
        }
        co_await pause(0.5);
    }
    // Not reached while START_TRIES is above zero, but a coroutine with a result must not run off
    // its end.
    co_return false;
}

QCoro::Task<bool> UpdateBase::open_passthrough()
{
    set_status_verbose_msg(QStringLiteral("Starting pass-though to joints"));
    for (int attempt = 0; attempt < START_TRIES; ++attempt) {
        try {
            co_await bootloader_->passthrough();
            // Gives the relay time to settle before the caller selects a board. Failed tries
            // follow each other without a pause.
            co_await pause(0.2);
            co_return true;
        } catch (const BootloaderException &e) {
            if (attempt + 1 == START_TRIES) {
                add_error(QStringLiteral("Failed to establish pass-though. ") + e.message());
                co_return false;
            }
        }
    }
    co_return false;
}

// The order is fixed: selection decides which board the erase and the write act on. Each failure
// is added to the errors here, so the caller need not report it again, and `why` is left untouched
// on success.
QCoro::Task<UpdateBase::JointResult> UpdateBase::update_joint(int id, const HexImage &lines, HexRange range,
                                                              double retry_timeout, int boards, bool settle,
                                                              QString *why)
{
    const QString hid = hex_id(id);
    if (settle)
        co_await pause(2.0);
    set_status_verbose_msg(QStringLiteral("Selecting device ") + hid);
    try {
        co_await bootloader_->select(id);
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Failed to select device %1. ").arg(hid) + e.message());
        if (why)
            *why = e.message();
        co_return JointResult::Failed;
    }
    if (settle)
        co_await pause(0.5);
    set_status_verbose_msg(QStringLiteral("Erasing firmware for device ") + hid);
    try {
        co_await bootloader_->erase_sectors_firmware(range.start, range.size);
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Failed to erase firmware for %1. ").arg(hid) + e.message());
        if (why)
            *why = e.message();
        co_return JointResult::Failed;
    }
    set_status_verbose_msg(QStringLiteral("Writing firmware for device ") + hid);
    // An engaged optional is the error text, so this branch is the failure. By now the old
    // firmware is erased, hence Stop and not Failed.
    if (const auto error = co_await write_image(lines, retry_timeout, id, boards)) {
        add_error(QStringLiteral("Firmware upload failed for %1. ").arg(hid) + *error);
        if (why)
            *why = *error;
        co_return JointResult::Stop;
    }
    set_status_verbose_msg(QStringLiteral("Firmware update for device %1 was successful").arg(hid));
    co_return JointResult::Written;
}

QCoro::Task<bool> UpdateBase::start_joint(int id, std::uint32_t address, bool settle)
{
    const QString hid = hex_id(id);
    set_status_verbose_msg(QStringLiteral("Starting software for device ") + hid);
    for (int attempt = 0; attempt < START_TRIES; ++attempt) {
        try {
            // Selection and its waits are repeated on each try, because go() acts on the selected
            // board. With settle, three tries can spend 3 * 2.5 = 7.5 s waiting.
            if (settle)
                co_await pause(2.0);
            co_await bootloader_->select(id);
            if (settle)
                co_await pause(0.5);
            co_await bootloader_->go(address);
            co_return true;
        } catch (const BootloaderException &e) {
            // Earlier failures pass silently; only the last one leaves a warning, and the loop
            // then ends.
            if (attempt + 1 == START_TRIES)
                add_warning(QStringLiteral("Failed to start device %1. ").arg(hid) + e.message());
        }
    }
    co_return false;
}

// Ids 1 and 10 give "0x01, 0x0A"; an empty list gives an empty string.
QString UpdateBase::id_list(const QList<int> &ids)
{
    QStringList shown;
    for (int id : ids)
        shown << hex_id(id);
    return shown.join(QStringLiteral(", "));
}

// Judges only by the list it is given: warnings, such as a board that did not start, do not make
// the run incomplete.
bool UpdateBase::finish(const QList<int> &failed)
{
    if (!failed.isEmpty()) {
        add_error(QStringLiteral("Boards not updated: ") + id_list(failed));
        set_status_persist_msg(name() + QStringLiteral(" update incomplete."));
        return false;
    }
    set_status_persist_msg(name() + QStringLiteral(" update complete."));
    return true;
}

// Supplies the `boards` count that divides the progress. It is 0 when every board is excluded,
// which write_image() allows for.
int UpdateBase::boards_to_update() const
{
    int boards = 0;
    for (int id : update_device_id_list_)
        boards += excluded(id) ? 0 : 1;
    return boards;
}

// write_failed is taken by value because an empty one is replaced by the default wording.
QCoro::Task<bool> UpdateBase::update_link_board(int id, const HexImage &lines, HexRange range, double retry_timeout,
                                                int boards, const QString &erasing, const QString &updating,
                                                QString write_failed)
{
    const QString hid = hex_id(id);
    set_status_verbose_msg(erasing);
    try {
        co_await bootloader_->erase_sectors_firmware(range.start, range.size);
        co_await pause(0.2);
    } catch (const BootloaderException &e) {
        add_error(QStringLiteral("Could not erase firmware for %1. ").arg(hid) + e.message());
        co_return false;
    }
    set_status_verbose_msg(updating);
    const auto error = co_await write_image(lines, retry_timeout, id, boards);
    // Waits before looking at the error, so the pause follows a failed write too.
    co_await pause(0.2);
    if (error) {
        if (write_failed.isEmpty())
            write_failed = QStringLiteral("Firmware upload failed for");
        // Both texts go in with one arg() call, so a percent sign in the wording is not taken for
        // a place marker. Id 10 gives "Firmware upload failed for 0x0A. " and then the writer's
        // text.
        add_error(QStringLiteral("%1 %2. ").arg(write_failed, hid) + *error);
        co_return false;
    }
    co_return true;
}

// `failed` is appended to and not cleared, so one list can gather several calls and then go to
// finish().
QCoro::Task<bool> UpdateBase::update_joints(const QList<int> &joints, const HexImage &lines, HexRange range,
                                            double retry_timeout, int boards, bool settle, QList<int> &failed)
{
    for (int id : joints) {
        if (excluded(id)) {
            set_status_verbose_msg(QStringLiteral("Skipping device ") + hex_id(id));
            continue;
        }
        switch (co_await update_joint(id, lines, range, retry_timeout, boards, settle)) {
        case JointResult::Written: break;
        case JointResult::Failed: failed << id; break;
        // The board whose write failed is not put in `failed` and later joints are not tried. The
        // caller must therefore heed the false result and not rely on the list alone.
        case JointResult::Stop: co_return false;
        }
    }
    // True means the loop reached the end, not that each board was written; `failed` tells that.
    co_return true;
}
