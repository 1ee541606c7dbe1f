/*
 * Edits one data logger: which packets and products it records, how often and into which file.
 * Edits go straight into the logger, and values_changed makes the view read it again; most are
 * followed by save, which writes the settings of all loggers. They are ignored until load_values
 * has run, a short delay after the card is first shown, which keeps early input from the view out
 * of the stored settings. The slots pass their choices to the card, which accepts them or shows
 * the old state again. Once remove_self has cleared the logger pointer, the setters do nothing.
 */
#include "hudpanels/modules/datalogger_setup.h"

#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "filedialog/filedialog.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/station_services.h"
#include "products/hs_product.h"

#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.datalogger_setup");
    return logger;
}

const QString NONE = QStringLiteral("NONE");

QString name_of(int packet_id)
{
    // A number without an enumerator becomes UNKNOWN, which load_values skips. The length is
    // passed along because the name's data need not end in a null character.
    if (const auto name = enum_name(PacketID(packet_id)))
        return QString::fromLatin1(name->data(), int(name->size()));
    return QStringLiteral("UNKNOWN");
}

std::optional<int> id_of(const QString &name)
{
    if (const auto id = enum_from_name(PacketID_members, name.toStdString()))
        return int(to_int(*id));
    return std::nullopt;
}

// Decides which products are offered by name. choose_product lists the same types again for
// MODE_ALL, so a new type has to be added in both places.
bool is_logged_type(const QString &type)
{
    return type == QLatin1String("HS1_ACTUATOR") || type == QLatin1String("HS2_ACTUATOR") ||
           type == QLatin1String("ALTERNATIVE");
}

} // namespace

// ---- slot ----

DLSetupPacketSpinner::DLSetupPacketSpinner(DataloggerSetup &card, int index, QObject *parent)
    : QObject(parent), card_(card), index_(index)
{
}

void DLSetupPacketSpinner::choose(const QString &name) { card_.slot_chosen(*this, name); }

void DLSetupPacketSpinner::set_switch(bool on) { card_.slot_switched(*this, on); }

void DLSetupPacketSpinner::show(const QString &packet, bool enabled)
{
    if (packet_ == packet && enabled_ == enabled) {
        // The chooser may show a choice that was refused: tell it again.
        emit changed();
        return;
    }
    packet_ = packet;
    enabled_ = enabled;
    emit changed();
}

// ---- card ----

DataloggerSetup::FolderChooser DataloggerSetup::default_folder_chooser()
{
    return [](QObject *context) -> QCoro::Task<std::optional<QString>> {
        return filedialog::get_folder_via_dialog({QStringLiteral("Select Folder"), QStringLiteral("datalogger"), context});
    };
}

// Returns a reference to one chooser shared by all cards, so assigning to it replaces the dialog
// for each later choice.
DataloggerSetup::FolderChooser &DataloggerSetup::folder_chooser()
{
    static FolderChooser chooser = default_folder_chooser();
    return chooser;
}

DataloggerSetup::DataloggerSetup(DataLogging *logger, QObject *parent)
    : OperatorPanel(parent), logger_(logger), note_(new TransientStatus(this)), load_timer_(new QTimer(this)),
      refresh_timer_(new QTimer(this))
{
    // The slots are made once and kept; loading only changes what they show, so the pointers
    // handed to the view stay valid.
    for (int i = 0; i < SLOT_COUNT; ++i)
        slots_ << new DLSetupPacketSpinner(*this, i, this);
    // Each showing loads once, and only then does the repeating refresh start, so it does not run
    // ahead of the loaded values.
    load_timer_->setSingleShot(true);
    connect(load_timer_, &QTimer::timeout, this, [this] {
        load_values();
        refresh_timer_->start(refresh_period);
    });
    connect(refresh_timer_, &QTimer::timeout, this, &DataloggerSetup::refresh);
    // The list belongs to the class and the callback gets only the reason, so the card cannot tell
    // which logger failed. The destructor removes the entry by its token, and the guarded pointer
    // makes a call without a card do nothing.
    failure_token_ = DataLogging::failure_callbacks().add(
        [self = QPointer<DataloggerSetup>(this)](const QString &why) {
            if (self)
                self->set_error(QStringLiteral("Error: ") + why);
        });
    refresh_product_choices();
}

DataloggerSetup::~DataloggerSetup() { DataLogging::failure_callbacks().remove(failure_token_); }

QStringList DataloggerSetup::packet_names() const
{
    // Built on the first call and shared by all cards, as the enum is fixed. NONE comes first, so
    // entry 0 clears a slot.
    static const QStringList names = [] {
        QStringList out{NONE};
        for (const auto &member : PacketID_members)
            out << QString::fromLatin1(member.name.data(), int(member.name.size()));
        return out;
    }();
    return names;
}

QList<QObject *> DataloggerSetup::slot_objects() const
{
    QList<QObject *> out;
    for (auto *s : slots_)
        out << s;
    return out;
}

bool DataloggerSetup::log_all() const { return logger_ && logger_->log_all_packets; }

QString DataloggerSetup::folder_text() const
{
    return logger_ && !logger_->folder_path.isEmpty() ? logger_->folder_path : QStringLiteral("No folder chosen");
}

QString DataloggerSetup::file_name() const { return logger_ ? logger_->file_name : QString(); }

QString DataloggerSetup::frequency() const { return logger_ ? QString::number(logger_->log_frequency) : QString(); }

bool DataloggerSetup::logger_enabled() const { return logger_ && logger_->enable_logger; }

QString DataloggerSetup::status_text() const { return logger_ ? logger_->status().detail : QString(); }

bool DataloggerSetup::status_fault() const
{
    if (!logger_)
        return false;
    const auto state = logger_->status().state;
    return state == DataLogging::State::Failed || state == DataLogging::State::NothingToLog;
}

void DataloggerSetup::on_shown()
{
    // Starting a running timer begins the delay again, so two quick showings load once.
    load_timer_->start(load_delay);
}

void DataloggerSetup::on_hidden()
{
    // Both timers stop: a card hidden within the delay would otherwise still load and start
    // refreshing. initialised_ stays set, so a card that has loaded once keeps accepting edits.
    load_timer_->stop();
    refresh_timer_->stop();
}

void DataloggerSetup::set_error(const QString &text)
{
    if (error_text_ == text)
        return;
    error_text_ = text;
    emit error_changed();
}

void DataloggerSetup::save()
{
    // A failed write ends here, so callers carry on. The logger keeps the new value in memory, and
    // the error text tells the operator that it was not saved.
    try {
        DataLogging::save_all_dataloggers_to_json_file();
    } catch (const std::exception &e) {
        log()->error("The data logger settings could not be written: {}", e.what());
        set_error(QStringLiteral("Error: the logger settings could not be saved (%1).").arg(QString::fromUtf8(e.what())));
    }
}

void DataloggerSetup::refresh_product_choices()
{
    QStringList choices{DataLogging::MODE_ALL, DataLogging::MODE_ALL_ARMS};
    for (const ProductEntry &entry : product_entries())
        if (is_logged_type(entry.product_type) && !entry.name.isEmpty())
            choices << entry.name;
    // The signal is sent only for a real difference, so loading the same products again does not
    // disturb the chooser.
    if (choices != product_choices_) {
        product_choices_ = choices;
        emit product_choices_changed();
    }
}

void DataloggerSetup::load_values()
{
    if (!logger_)
        return;
    refresh_product_choices();
    // Counts filled slots, not logger entries, so an id without a name leaves no gap: known,
    // unknown, known fills slots 0 and 1. Skipped entries and those beyond SLOT_COUNT stay in the
    // logger without being shown.
    int i = 0;
    for (const auto &[id, enabled] : logger_->packet_ids) {
        const QString name = name_of(id);
        if (name == QLatin1String("UNKNOWN"))
            continue;
        if (i >= SLOT_COUNT)
            break;
        slots_[i++]->show(name, enabled);
    }
    // Clears the remaining slots, which may still show packets from an earlier load.
    for (; i < SLOT_COUNT; ++i)
        slots_[i]->show(NONE, false);
    // Outside the two group modes the choice is the name of the first product, or empty when there
    // is none.
    if (logger_->mode == DataLogging::MODE_ALL || logger_->mode == DataLogging::MODE_ALL_ARMS)
        product_choice_ = logger_->mode;
    else
        product_choice_ = logger_->products.empty() ? QString() : logger_->products.front()->product_name();
    // Set after the slots and the product choice hold the stored values; from here on the setters
    // accept input.
    initialised_ = true;
    emit values_changed();
}

void DataloggerSetup::refresh()
{
    // The record button and the loggers' failures change the state behind the card's back.
    emit values_changed();
}

void DataloggerSetup::choose_product(const QString &name)
{
    if (!logger_ || !initialised_)
        return;
    // A running log is stopped before its products change. The old products go before new ones are
    // added, so a choice replaces the selection and does not extend it.
    logger_->force_stop_datalogger();
    logger_->remove_all_products();
    const auto type_products = [](std::initializer_list<const char *> types) {
        std::vector<LinkedProduct *> out;
        // Entries form the outer loop, so products keep the order of the entry list whatever the
        // order of the types. The cast relies on the type test before it.
        for (const ProductEntry &entry : product_entries())
            for (const char *t : types)
                if (entry.product_type == QLatin1String(t))
                    out.push_back(static_cast<HSProduct *>(entry.product));
        return out;
    };
    if (name == DataLogging::MODE_ALL) {
        logger_->mode = DataLogging::MODE_ALL;
        for (LinkedProduct *p : type_products({"HS1_ACTUATOR", "HS2_ACTUATOR", "ALTERNATIVE"}))
            logger_->add_product(p);
    } else if (name == DataLogging::MODE_ALL_ARMS) {
        logger_->mode = DataLogging::MODE_ALL_ARMS;
        for (LinkedProduct *p : type_products({"HS1_ACTUATOR", "HS2_ACTUATOR"}))
            logger_->add_product(p);
    } else {
        // An empty mode stands for a single product chosen by name. An unknown name leaves the
        // logger with no products, and toggle_logger then refuses to start it.
        logger_->mode.clear();
        if (HSProduct *product = HSProduct::get_product_with_name(name))
            logger_->add_product(product);
        else
            note_->show(QStringLiteral("No product is called \"%1\".").arg(name));
    }
    product_choice_ = name;
    emit values_changed();
    save();
}

void DataloggerSetup::set_log_all(bool all)
{
    if (!logger_ || !initialised_)
        return;
    logger_->log_all_packets = all;
    emit values_changed();
    save();
}

void DataloggerSetup::set_frequency(const QString &text)
{
    if (!logger_ || !initialised_)
        return;
    bool ok = false;
    // Only whole numbers are taken: "-20" is stored as 20, while "2.5" or text keeps the old
    // value.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (ok) {
        // The cap is applied to the 64-bit value, before the narrowing to int, so a huge number
        // becomes MAX_FREQUENCY and does not wrap.
        logger_->log_frequency = int(std::min<qlonglong>(std::llabs(value), DataLogging::MAX_FREQUENCY));
        save();
    }
    // The input shows what is stored, corrected or kept.
    emit values_changed();
}

void DataloggerSetup::set_file_name(const QString &text)
{
    if (!logger_ || !initialised_)
        return;
    const QString filtered = input_parsers::logger_file_name(text);
    if (filtered != logger_->file_name) {
        logger_->file_name = filtered;
        save();
    }
    // Sent even when the stored name is unchanged, so an input holding characters that the filter
    // removed shows the filtered name.
    emit values_changed();
}

void DataloggerSetup::choose_folder()
{
    if (!logger_ || !initialised_)
        return;
    // The dialog is awaited in a task, so this returns at once and the folder is set later.
    hc_asyncio::create_task(run_folder_choice(), "DataloggerSetup::choose_folder");
}

QCoro::Task<> DataloggerSetup::run_folder_choice()
{
    // The card can be deleted or lose its logger while the dialog is open. Both are tested after
    // the await, before any member is used.
    const QPointer<DataloggerSetup> self(this);
    std::optional<QString> folder;
    try {
        folder = co_await folder_chooser()(this);
    } catch (const std::exception &e) {
        log()->error("The folder dialog failed: {}", e.what());
    }
    if (!self || !self->logger_)
        co_return;
    // A dialog that failed or gave no path ends here, with the old folder kept.
    if (!folder || folder->isEmpty()) {
        std::puts(NO_FOLDER_TEXT.toLocal8Bit().constData());
        std::fflush(stdout);
        co_return;
    }
    // The folder is stored with a closing slash: "/data/logs" becomes "/data/logs/", and a path
    // that already has one is unchanged.
    QString path = *folder;
    if (!path.endsWith(u'/'))
        path += u'/';
    self->logger_->set_folder_path(path);
    // The error that asked for a folder is answered; any other stays.
    if (self->error_text_ == NO_FOLDER_ERROR)
        self->set_error({});
    emit self->values_changed();
    self->save();
}

void DataloggerSetup::toggle_logger(bool on)
{
    if (!logger_ || !initialised_)
        return;
    // Only a new start clears the error; switching off leaves the last reason readable.
    if (on)
        set_error({});
    // toggle_datalogger is not told which state is wanted, so calling it when the logger is
    // already there would flip it the wrong way.
    if (logger_->enable_logger == on) {
        emit values_changed();
        return;
    }
    if (on && logger_->products.empty()) {
        set_error(QStringLiteral("Error: No products selected"));
        emit values_changed();
        return;
    }
    // Whether the start worked is judged by enable_logger afterwards; the returned text only
    // supplies the reason.
    const auto refused = logger_->toggle_datalogger();
    if (on && !logger_->enable_logger)
        set_error(QStringLiteral("Error: ") + refused.value_or(QStringLiteral("the logger did not start")));
    emit values_changed();
}

void DataloggerSetup::remove_self()
{
    if (!logger_)
        return;
    // The member is cleared before the removal, so a call back into the card meanwhile finds no
    // logger and does nothing. Saving comes after, to write the settings as they stand once the
    // logger is removed. deleteLater lets this call finish on a live object.
    DataLogging *logger = logger_;
    logger_ = nullptr;
    logger->remove_self();
    save();
    deleteLater();
}

void DataloggerSetup::slot_chosen(DLSetupPacketSpinner &slot, const QString &name)
{
    if (!logger_ || !initialised_) {
        // Showing the unchanged state only emits changed, which makes the chooser drop the refused
        // name. The other refusals below work the same way.
        slot.show(slot.packet(), slot.enabled());
        return;
    }
    if (name == slot.packet())
        return;
    const auto new_id = id_of(name);
    // A name that is neither NONE nor a packet is refused before the logger is touched.
    if (name != NONE && !new_id) {
        slot.show(slot.packet(), slot.enabled());
        return;
    }
    // One packet, one slot: a second slot would drop it from the logger when either changed.
    for (DLSetupPacketSpinner *other : std::as_const(slots_))
        if (other != &slot && name != NONE && other->packet() == name) {
            note_->show(QStringLiteral("%1 is already chosen in slot %2.").arg(name).arg(other->index() + 1),
                        TransientStatus::MAX_SHOWN);
            slot.show(slot.packet(), slot.enabled());
            return;
        }
    // The old packet leaves before the new one enters, and the new one inherits the slot's switch:
    // choosing B in a slot with A switched on removes A and adds B enabled. From NONE the switch
    // is off, so a first packet is added disabled.
    if (const auto old_id = id_of(slot.packet()))
        logger_->remove_packet_id(*old_id);
    if (new_id)
        logger_->add_packet_id(*new_id, slot.enabled());
    slot.show(name, name == NONE ? false : slot.enabled());
    save();
}

void DataloggerSetup::slot_switched(DLSetupPacketSpinner &slot, bool on)
{
    if (!logger_ || !initialised_) {
        slot.show(slot.packet(), slot.enabled());
        return;
    }
    const auto id = id_of(slot.packet());
    if (!id) {
        // Nothing to switch on.
        slot.show(slot.packet(), false);
        return;
    }
    if (on)
        logger_->enable_packet_id(*id);
    else
        logger_->disable_packet_id(*id);
    slot.show(slot.packet(), on);
    save();
}

void register_datalogger_setup()
{
    panel_registry::register_panel(QStringLiteral("DataloggerSetup"), QString::fromLatin1(DataloggerSetup::LAYOUT),
                                   [](const QVariantList &args) -> QObject * {
                                       // The logger travels as a void pointer, so the cast cannot
                                       // check its type and the caller must pass a DataLogging.
                                       // Without an argument, or with a null pointer, no panel is
                                       // made.
                                       auto *logger = args.isEmpty() ? nullptr
                                                                     : static_cast<DataLogging *>(args[0].value<void *>());
                                       return logger ? new DataloggerSetup(logger) : nullptr;
                                   });
}
