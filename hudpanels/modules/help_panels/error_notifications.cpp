/*
 * Turns the hardware status bytes sent by each product's boards into error reports on screen and
 * rows in a CSV log. One watcher per product decodes the bytes into flags and hands them one by
 * one to ErrorHelpDisplay. In factory mode that counts each flag per board in a table; otherwise
 * it shows the flag's help text and passes one particular flag on as a notification. Watchers come
 * and go with their products through creation and removal listeners. The log file is created at
 * the first row and pushed to disk by a timer.
 */
#include "hudpanels/modules/help_panels/error_notifications.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "global_settings.h"
#include "hc_logging.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/help_panels/notification_panel.h"
#include "hudpanels/modules/product_health.h"
#include "products/devices/base_devices.h"
#include "products/hs_product.h"
#include "products/product_removal.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>

#include <algorithm>
#include <cstdio>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The logger is fetched on first use and not during static initialisation, when the logging system
// might not be ready.
const auto &log()
{
    static const auto logger = getLogger("hudpanels.help_panels.error_notifications");
    return logger;
}

QString flag_name(HardwareStatus flag)
{
    // The length is passed on explicitly because a string_view need not end in a null character. A
    // value with no enum name becomes UNKNOWN.
    const std::string_view name = enum_name(flag).value_or("UNKNOWN");
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

QString text_field(const QString &text)
{
    return QString::fromStdString(DataLogging::csv_text_field(text.toStdString()));
}

// The last received value of a joint's packet, as text ("None" before the first).
QString joint_value(Device *device, Observable<double> Joint::*value)
{
    // The member pointer lets one function serve position, velocity and current. A missing device,
    // a device that is not a joint and a value not yet received all give None. Numbers use
    // QString's default of six significant digits, so 1234.5678 is logged as 1234.57.
    Joint *joint = device ? device->capability<Joint>() : nullptr;
    if (!joint || !(joint->*value).get())
        return QStringLiteral("None");
    return QString::number(*(joint->*value).get());
}

QString axis_name(const HSProduct *product, int device_id)
{
    // Falls back to the bare number when the product has no device with this id, so a log row
    // still says where the flag came from.
    Device *device = product_health::device_with_id(product, device_id);
    return device ? device->name : QString::number(device_id);
}

} // namespace

// ---- help texts ----

const std::vector<ErrorHelpText::Entry> &ErrorHelpText::entries()
{
    // Built once, on first use, and then shared. This is what lets of() return references that
    // stay valid for the rest of the run.
    static const std::vector<Entry> table = [] {
        std::vector<Entry> out;
        for (const auto &[flag, help] : help_error_dict())
            out.push_back({QString::fromStdString(help.title), QString::fromStdString(help.help_text), flag});
        return out;
    }();
    return table;
}

const ErrorHelpText::Entry &ErrorHelpText::of(HardwareStatus flag)
{
    const auto &all = entries();
    const auto it = std::find_if(all.begin(), all.end(), [&](const Entry &e) { return e.flag == flag; });
    // A flag without an entry of its own gets the first entry, so the caller has a text to show
    // for any flag.
    return it != all.end() ? *it : all.front();
}

// ---- log ----

ErrorLog::ErrorLog(std::optional<std::filesystem::path> folder) : folder_(std::move(folder))
{
    // Without a folder the log can still be constructed; the problem is reported when the first
    // row is written. With one, only the folder is made here, so a run without errors leaves no
    // file behind.
    if (!folder_)
        return;
    std::error_code ec;
    std::filesystem::create_directories(*folder_, ec);
    if (ec)
        log()->error("Cannot create the error log folder {}: {}", folder_->string(), ec.message());
}

ErrorLog::~ErrorLog()
{
    flush();
}

QString ErrorLog::file_name(const QDateTime &time)
{
    // The time goes down to the second and uses hyphens throughout, as colons are not allowed in
    // file names on every platform.
    return QStringLiteral("errorlog_") + time.toString(QStringLiteral("dd-MM-yyyy_HH-mm-ss")) + QStringLiteral(".csv");
}

QByteArray ErrorLog::line(const QDateTime &time, const QString &product_name, const QString &serial,
                          const QString &axis, const QString &error, const QString &position, const QString &velocity,
                          const QString &current)
{
    // The order of these fields has to match the columns of HEADER. The names and the flag go
    // through text_field because they are free text; the last three come from joint_value as a
    // number or None and are joined as they are.
    const QStringList fields{time.toString(QStringLiteral("dd/MM/yyyy")),
                             time.toString(QStringLiteral("HH:mm:ss")),
                             text_field(product_name),
                             text_field(serial),
                             text_field(axis),
                             text_field(error),
                             position,
                             velocity,
                             current};
    return (fields.join(u',') + u'\n').toUtf8();
}

std::optional<std::filesystem::path> ErrorLog::path() const
{
    // Empty until the first row has caused a file to be opened.
    if (!file_)
        return std::nullopt;
    return std::filesystem::path(file_->fileName().toStdString());
}

void ErrorLog::fail(const QString &why)
{
    // Only the first failure reaches the application log. Flags can arrive with every status
    // packet, and a full disk would otherwise add a message for each row.
    if (!failed_)
        log()->error("The error log cannot be written: {}", why.toStdString());
    failed_ = true;
}

// Makes sure there is a file to write to, creating it on the first call and returning at once on
// later ones. After a failure file_ stays empty, so the next row tries again.
bool ErrorLog::open()
{
    if (file_)
        return true;
    if (!folder_) {
        fail(QStringLiteral("there is no settings folder"));
        return false;
    }
    std::error_code ec;
    // Repeated from the constructor, since the folder may have been deleted between start-up and
    // the first error.
    std::filesystem::create_directories(*folder_, ec);
    const QDir dir(QString::fromStdString(folder_->string()));
    const QString base = file_name(clock());
    // A second run within the same second gets its own file: an existing log is never truncated.
    for (int n = 1; n < 1000; ++n) {
        QString name = base;
        // The suffix goes in front of the four characters of ".csv": with n = 2, a name ending in
        // -30.csv becomes -30_2.csv.
        if (n > 1)
            name.insert(name.size() - 4, QStringLiteral("_%1").arg(n));
        auto file = std::make_unique<QFile>(dir.filePath(name));
        if (file->exists())
            continue;
        // NewOnly makes the open fail if the file exists. That covers another process creating the
        // same name after the check above; the loop then moves on to the next number, while any
        // other failure ends the attempt.
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            if (file->exists())
                continue;
            fail(file->fileName() + QStringLiteral(": ") + file->errorString());
            return false;
        }
        // Ownership moves to the member only after a successful open, so a set file_ means an open
        // file.
        file_ = std::move(file);
        const QByteArray header = QByteArray(HEADER) + '\n';
        if (file_->write(header) != header.size()) {
            fail(file_->errorString());
            return true;
        }
        dirty_ = true;
        // The header is flushed at once, so the file is readable before the timer's first turn.
        flush();
        return true;
    }
    fail(QStringLiteral("no free file name for ") + base);
    return false;
}

bool ErrorLog::write(const QString &product_name, const QString &serial, const QString &axis, const QString &error,
                     const QString &position, const QString &velocity, const QString &current)
{
    // The file is opened lazily here. A row counts as written once QFile has taken all its bytes;
    // getting it to disk is left to flush(), which keeps a burst of flags from waiting on the disk
    // for every row.
    if (!open())
        return false;
    const QByteArray bytes = line(clock(), product_name, serial, axis, error, position, velocity, current);
    if (file_->write(bytes) != bytes.size()) {
        fail(file_->errorString());
        return false;
    }
    dirty_ = true;
    return true;
}

void ErrorLog::flush()
{
    // Nothing happens without new rows, so the periodic timer costs no disk access while no errors
    // arrive.
    if (!file_ || !dirty_)
        return;
    dirty_ = false;
    if (!file_->flush()) {
        fail(file_->errorString());
        return;
    }
#ifdef Q_OS_UNIX
    // QFile::flush only hands the bytes to the operating system. fsync asks for them to reach the
    // disk, so that rows also survive a power cut.
    if (::fsync(file_->handle()) != 0)
        fail(QStringLiteral("the disk did not take the log"));
#endif
}

// ---- standard display ----

void ErrorStandardDisplay::show(const QString &title, const QString &device_text, const QString &details)
{
    // All three texts are replaced before the single signal, so a listener never sees the title of
    // one error with the details of another.
    error_title_ = title;
    error_device_text_ = device_text;
    error_details_text_ = details;
    emit changed();
}

// ---- factory display ----

ErrorFactoryDeviceDisplay::ErrorFactoryDeviceDisplay(int device_id, QColor set_colour, QColor unset_colour,
                                                     QObject *parent)
    : QObject(parent), device_id_(device_id), set_colour_(set_colour), unset_colour_(unset_colour)
{
}

void ErrorFactoryDeviceDisplay::raise()
{
    // The count stops at MAX_COUNT, and from then on no signal is sent either, which spares the
    // display further updates.
    if (count_ >= MAX_COUNT)
        return;
    ++count_;
    emit changed();
}

ErrorFactoryLine::ErrorFactoryLine(HardwareStatus flag, const std::vector<int> &device_ids,
                                   const std::vector<QColor> &colours, QObject *parent)
    : QObject(parent), flag_(flag), name_(flag_name(flag).replace(u'_', u' '))
{
    // The two lists run in parallel, so colours must have at least as many entries as device_ids.
    // The cells are children of the line and are deleted with it.
    for (std::size_t i = 0; i < device_ids.size(); ++i)
        cells_.push_back(new ErrorFactoryDeviceDisplay(device_ids[i], colours[i], zvstyle_v3::colors::WARNING_GRAY, this));
}

QList<QObject *> ErrorFactoryLine::cell_objects() const
{
    return QList<QObject *>(cells_.begin(), cells_.end());
}

ErrorFactoryDeviceDisplay *ErrorFactoryLine::cell(int device_id) const
{
    for (auto *c : cells_)
        if (c->device_id() == device_id)
            return c;
    // Null for a board that has no column in this line.
    return nullptr;
}

ErrorFactoryProduct::ErrorFactoryProduct(HSProduct *product, QObject *parent)
    : QObject(parent), product_(product), product_name_(product->product_name())
{
    // The columns are fixed when the block is made: ids, names and colours are filled together and
    // share one index. Lines added later take the same lists, which keeps their cells under the
    // right headings.
    device_ids_ = product->get_active_device_ids();
    const QList<QColor> axis = zvstyle_v3::AXIS_DEVICE_COLORS();
    for (std::size_t i = 0; i < device_ids_.size(); ++i) {
        Device *d = product_health::device_with_id(product, device_ids_[i]);
        header_names_ << (d ? d->name : QString::number(device_ids_[i]));
        // The palette is reused from the start when there are more boards than colours. With four
        // colours, the fifth board has index 4 and gets colour 4 % 4 = 0.
        colours_.push_back(axis[int(i % std::size_t(axis.size()))]);
    }
}

HSProduct *ErrorFactoryProduct::product() const
{
    // Held through a guarded pointer, so this turns null once the product object is deleted.
    // drop_gone_products relies on that.
    return product_.data();
}

QVariantList ErrorFactoryProduct::header_colours() const
{
    QVariantList out;
    for (const QColor &c : colours_)
        out << c;
    return out;
}

QList<QObject *> ErrorFactoryProduct::line_objects() const
{
    return QList<QObject *>(lines_.begin(), lines_.end());
}

ErrorFactoryLine *ErrorFactoryProduct::line(HardwareStatus flag)
{
    for (auto *l : lines_)
        if (l->flag() == flag)
            return l;
    return nullptr;
}

void ErrorFactoryProduct::count(HardwareStatus flag, int device_id)
{
    // The line for a flag is made the first time the flag is seen and added at the end, so lines
    // stand in order of first appearance. An id without a column adds nothing to the counts.
    ErrorFactoryLine *l = line(flag);
    if (!l) {
        l = new ErrorFactoryLine(flag, device_ids_, colours_, this);
        lines_.push_back(l);
        emit lines_changed();
    }
    if (auto *cell = l->cell(device_id))
        cell->raise();
}

void ErrorFactoryProduct::close_product_error()
{
    // The block does not remove itself. The display owns the list of blocks, so it gets the
    // request and does the removal.
    emit close_requested(this);
}

QList<QObject *> ErrorFactoryDisplay::product_objects() const
{
    return QList<QObject *>(blocks_.begin(), blocks_.end());
}

ErrorFactoryProduct *ErrorFactoryDisplay::block(const HSProduct *product) const
{
    for (auto *b : blocks_)
        if (b->product() == product)
            return b;
    return nullptr;
}

void ErrorFactoryDisplay::report(HSProduct *product, int device_id, HardwareStatus flag)
{
    // A product's block is made on its first flag, so products without errors take no space.
    ErrorFactoryProduct *b = block(product);
    if (!b) {
        b = new ErrorFactoryProduct(product, this);
        connect(b, &ErrorFactoryProduct::close_requested, this, [this](ErrorFactoryProduct *which) { remove_block(which); });
        blocks_.push_back(b);
        emit products_changed();
    }
    b->count(flag, device_id);
}

void ErrorFactoryDisplay::remove_block(ErrorFactoryProduct *b)
{
    const auto it = std::find(blocks_.begin(), blocks_.end(), b);
    if (it == blocks_.end())
        return;
    // The block leaves the list at once but is deleted later, because this can run from the
    // block's own close_requested signal, which is still being emitted.
    blocks_.erase(it);
    b->deleteLater();
    emit products_changed();
    // Called after the list is up to date. It hides the whole panel, which in turn calls clear(),
    // and clear() returns early on an empty list.
    if (blocks_.empty() && on_empty)
        on_empty();
}

// Unlike remove_block this does not call on_empty. hide_error_panel is what calls it, and the
// callback would lead straight back there.
void ErrorFactoryDisplay::clear()
{
    if (blocks_.empty())
        return;
    for (auto *b : blocks_)
        b->deleteLater();
    blocks_.clear();
    emit products_changed();
}

void ErrorFactoryDisplay::drop_gone_products()
{
    // The blocks to drop are gathered first because remove_block erases from blocks_, which would
    // invalidate the iterator of a loop over it.
    std::vector<ErrorFactoryProduct *> gone;
    for (auto *b : blocks_)
        if (!b->product() || b->product()->removed())
            gone.push_back(b);
    for (auto *b : gone)
        remove_block(b);
}

// ---- product watcher ----

ErrorProductObject::ErrorProductObject(ErrorHelpDisplay &display, HSProduct *product) : display_(display)
{
    // The callbacks are registered through bound_, which ties them to this product. They capture
    // this, so they must not outlive the watcher that owns bound_.
    bound_.set_product(product);
    const int status = int(PacketID::HARDWARE_STATUS);
    for (Device *d : product_health::product_devices(product))
        bound_.permanent_callback(d->device_id(), status, [this](int device_id, int, const PacketValue &data) {
            status_handler(device_id, data);
        });
}

ErrorProductObject::~ErrorProductObject() = default;

void ErrorProductObject::status_handler(int device_id, const PacketValue &data)
{
    HSProduct *product = bound_.product();
    if (!product)
        return;
    const std::vector<double> values = data.to_doubles();
    // The warning is given once per watcher, since a board that sends long words will send them
    // repeatedly.
    if (values.size() > 4 && !long_word_logged_) {
        long_word_logged_ = true;
        log()->warn("{}: a hardware status of {} bytes from device {}; only the first four name flags",
                       product->product_name().toStdString(), values.size(), device_id);
    }
    std::vector<int> bytes;
    for (std::size_t i = 0; i < std::min<std::size_t>(values.size(), 4); ++i) {
        const double v = values[i];
        // Written as a negated range check so that NaN fails it too. One value outside 0 to 255
        // discards the whole packet, before any flag has been reported.
        if (!(v >= 0 && v <= 255))
            return;
        bytes.push_back(int(v));
    }
    const std::vector<Device *> devices = product_health::product_devices(product);
    // An id that is no longer among the product's devices is ignored, because the reports look the
    // board up by that id.
    const bool listed = std::any_of(devices.begin(), devices.end(), [&](Device *d) { return d->device_id() == device_id; });
    if (!listed)
        return;
    // Reporting runs signals and listeners that may remove the product, and the removal listener
    // destroys this watcher with it. The local guard can still be asked before each flag, without
    // touching a member.
    const QPointer<HSProduct> guard(product);
    // From the last byte to the first, each byte's bits from 0 to 7.
    for (int k = int(bytes.size()) - 1; k >= 0; --k) {
        for (int i = 0; i < 8; ++i) {
            if (!(bytes[std::size_t(k)] & (1 << i)))
                continue;
            if (!guard || guard->removed())
                return;
            // Byte k holds flags 8k to 8k + 7, counting from the lowest bit. The value 2 in byte 3
            // is bit 1, so the number is 1 + 8 * 3 = 25 and the flag is 1u << 25. The unsigned one
            // keeps bit 31 well defined.
            const int number = i + 8 * k;
            display_.report(product, device_id, HardwareStatus(1u << number), number);
        }
    }
    display_.load_error_panel();
}

// ---- the display ----

ErrorHelpDisplay *ErrorHelpDisplay::instance = nullptr;

namespace {
std::optional<std::filesystem::path> log_folder()
{
    // Empty when there is no settings directory, which ErrorLog accepts.
    const auto settings = loadsave::get_settings_directory();
    if (!settings)
        return std::nullopt;
    return *settings / ErrorLog::FOLDER;
}
} // namespace

// The order matters: the mode is read once directly, because the signal reports later changes
// only, and existing products get their watchers before the listeners take over for new ones.
// Leaving factory mode also hides the panel, as its table is filled only in that mode.
ErrorHelpDisplay::ErrorHelpDisplay(HelpLayoutPanel *help_panel, QObject *parent)
    : QObject(parent), help_panel_(help_panel), standard_(new ErrorStandardDisplay(this)),
      factory_(new ErrorFactoryDisplay(this)), log_(log_folder())
{
    instance = this;
    factory_->on_empty = [this] { hide_error_panel(); };
    set_factory_mode();
    if (GlobalSettings *settings = GlobalSettings::instance())
        connect(settings, &GlobalSettings::factory_modeChanged, this, [this](bool) {
            set_factory_mode();
            if (!factory_mode_)
                hide_error_panel();
        });
    set_all_active_product_callbacks();
    // Every product from its creation to its removal, not only those present now.
    created_token_ = product_removal::add_created_listener([this](HSProduct *product) { add_watcher(product); });
    removed_token_ = product_removal::add_listener([this](HSProduct *product) {
        drop_watcher(product);
        // The watcher goes at once, so no further packets are handled, while the blocks wait for
        // the event loop. They are then checked after the removal call has returned.
        QTimer::singleShot(0, this, [this] { factory_->drop_gone_products(); });
    });
    flush_timer_.setInterval(flush_interval);
    connect(&flush_timer_, &QTimer::timeout, this, [this] { log_.flush(); });
    flush_timer_.start();
    QTimer::singleShot(refresh_delay, this, [this] { refresh(); });
}

ErrorHelpDisplay::~ErrorHelpDisplay()
{
    // The listeners capture this, so they are taken off before anything else is torn down. The
    // pointer is cleared only if it still names this object, as a newer display may have replaced
    // it.
    product_removal::remove_created_listener(created_token_);
    product_removal::remove_listener(removed_token_);
    remove_all();
    if (instance == this)
        instance = nullptr;
}

// Catches up with whatever changed shortly after construction. Running it again is harmless, since
// watchers are not duplicated and an unchanged mode sends no signal.
void ErrorHelpDisplay::refresh()
{
    set_all_active_product_callbacks();
    set_factory_mode();
    if (factory_mode_)
        factory_->drop_gone_products();
}

void ErrorHelpDisplay::add_watcher(HSProduct *product)
{
    // At most one watcher per product. A second one would report and log each flag twice.
    if (!product || product->removed() || watcher(product))
        return;
    watchers_.push_back(std::make_unique<ErrorProductObject>(*this, product));
}

void ErrorHelpDisplay::drop_watcher(HSProduct *product)
{
    std::erase_if(watchers_, [&](const std::unique_ptr<ErrorProductObject> &w) {
        // Watchers whose product has already been deleted are cleared out in the same pass.
        return !w->product() || w->product() == product;
    });
}

const ErrorProductObject *ErrorHelpDisplay::watcher(const HSProduct *product) const
{
    for (const auto &w : watchers_)
        if (w->product() == product)
            return w.get();
    return nullptr;
}

void ErrorHelpDisplay::set_all_active_product_callbacks()
{
    std::erase_if(watchers_, [](const std::unique_ptr<ErrorProductObject> &w) {
        return !w->product() || w->product()->removed();
    });
    for (HSProduct *product : HSProduct::instances())
        add_watcher(product);
}

void ErrorHelpDisplay::set_factory_mode()
{
    const GlobalSettings *settings = GlobalSettings::instance();
    const bool on = settings && settings->factory_mode();
    // The signal is sent on real changes only, and missing settings count as factory mode being
    // off.
    if (on == factory_mode_)
        return;
    factory_mode_ = on;
    emit factory_mode_changed();
}

void ErrorHelpDisplay::load_error_panel()
{
    // Called after each decoded packet, so it has to return cheaply when the panel is already up
    // or the mode is off.
    if (!factory_mode_ || shown_)
        return;
    if (help_panel_) {
        // The side panel is opened before the layout is added to it.
        if (HelpLayoutPanel2 *side = HelpLayoutPanel2::get_instance())
            side->toggle(true);
        help_panel_->add_layout(this, QString::fromLatin1(LAYOUT));
    }
    shown_ = true;
    emit shown_changed();
}

void ErrorHelpDisplay::hide_error_panel()
{
    if (!shown_)
        return;
    if (help_panel_)
        help_panel_->remove_layout(this);
    // The flag is cleared before the counts are dropped and listeners are told, so a nested call
    // returns at once. The counts start from nothing the next time the panel opens.
    shown_ = false;
    factory_->clear();
    emit shown_changed();
}

void ErrorHelpDisplay::remove_all()
{
    watchers_.clear();
}

void ErrorHelpDisplay::report(HSProduct *product, int device_id, HardwareStatus flag, int flag_number)
{
    // Both branches write a log row. They differ in the display: counts per board in one, the
    // latest error's help text in the other.
    if (factory_mode_) {
        factory_->report(product, device_id, flag);
        save_data_to_log_file(product, device_id, flag_name(flag));
    } else {
        standard_report(product, device_id, flag, flag_number);
    }
    emit error_reported();
}

void ErrorHelpDisplay::standard_report(HSProduct *product, int device_id, HardwareStatus flag, int flag_number)
{
    Device *device = product_health::device_with_id(product, device_id);
    // Without the board there is no axis name to show, so nothing is displayed or logged for this
    // flag.
    if (!device)
        return;
    const QString serial = product_health::serial_number_text(product).value_or(QStringLiteral("UNKNOWN"));
    const auto &help = ErrorHelpText::of(flag);
    standard_->show(help.title,
                    product->product_name() + QStringLiteral("\nSerial Number ") + serial + QStringLiteral("\nAxis ") +
                        device->name,
                    help.paragraph);
    save_data_to_log_file(product, device_id, flag_name(flag));
    // This flag also goes to the notification panel, together with its bit number, provided that
    // panel exists.
    if (flag == HardwareStatus::JAW_ZERO_REQUIRED)
        if (ZVNotificationPanel *notices = ZVNotificationPanel::instance())
            notices->update_notifications(product, device_id, flag, flag_number);
}

void ErrorHelpDisplay::save_data_to_log_file(HSProduct *product, int device_id, const QString &flag)
{
    Device *device = product_health::device_with_id(product, device_id);
    // The joint values are the last ones received at the time of the report, not values requested
    // for it. Boards that are not joints log None in all three columns.
    log_.write(product->product_name(), product_health::serial_number_text(product).value_or(QStringLiteral("UNKNOWN")),
               axis_name(product, device_id), flag, joint_value(device, &Joint::position),
               joint_value(device, &Joint::velocity), joint_value(device, &Joint::current));
}
