/*
 * Plays a workbook's motion sequence on one product through chains of one-shot timers.
 * file_path_handler loads sequence_, set_product fills the rows with the product's device ids, and
 * set_running starts two chains: send_step sends a step to the enabled rows and schedules the
 * next, while tick keeps the elapsed time and ends the run at its limit. Sending and display share
 * step_, which must stay below the step count, so stopping or loading a file sets it to zero. File
 * dialogs and position reads are coroutines that must survive the sequencer's destruction while
 * they wait.
 */
#include "sequencer/sequencer.h"

#include "HC_Core/enums/packets.h"
#include "filedialog/filedialog.h"
#include "hc_asyncio.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/hs_control_product.h"
#include "products/hs_product.h"
#include "products/product_type.h"
#include "xlsx/xlsx_writer.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <iostream>

namespace sequencer {
namespace {

const filedialog::FileGroups kExcel{{QStringLiteral("Excel File"), {QStringLiteral("xlsx")}}};

// Python-like text of a value rounded to two decimals: 1 -> "1.0", 0.333 -> "0.33".
QString two_decimals(double value)
{
    // Halves round away from zero: 0.125 gives 12.5, then 13, and reads "0.13".
    const double rounded = std::round(value * 100.0) / 100.0;
    if (std::floor(rounded) == rounded)
        return QString::number(rounded, 'f', 1);
    return QString::number(rounded, 'g', 15);
}

QString packet_name(int id)
{
    // An id without a name in the enum is shown as its number.
    const auto name = enum_name(static_cast<PacketID>(id));
    return name ? QString::fromLatin1(name->data(), qsizetype(name->size())) : QString::number(id);
}

void print(const QString &text)
{
    std::cout << text.toStdString() << std::endl;
}

} // namespace

// ---- DeviceRow ----

void DeviceRow::set(std::optional<int> device_id, bool enabled)
{
    // Turning a row off also wipes its texts, so nothing of a former product stays visible.
    // Turning it on leaves the texts to update_value_display.
    device_id_str_ = device_id ? QString::number(*device_id) : QString();
    enabled_ = enabled;
    if (!enabled)
        param_txt_ = value_txt_ = dt_txt_ = QString();
    emit changed();
}

void DeviceRow::set_texts(QString param, QString value, QString dt)
{
    param_txt_ = std::move(param);
    value_txt_ = std::move(value);
    dt_txt_ = std::move(dt);
    emit changed();
}

// ---- Sequencer ----

Sequencer::Sequencer(QString program_folder, std::unique_ptr<SequencerClock> clock, QObject *parent)
    : QObject(parent), program_folder_(std::move(program_folder)),
      clock_(clock ? std::move(clock) : std::make_unique<TimerSequencerClock>())
{
    // The rows are children of the sequencer, which deletes them. The ids 1, 2, 3 and so on hold
    // only until show_rows puts in the product's own.
    for (int i = 0; i < ROW_COUNT; ++i) {
        rows_.push_back(new DeviceRow(this));
        device_ids_[i] = i + 1;
    }
}

Sequencer::~Sequencer()
{
    // A sequencer that goes away mid-run leaves its product stopped, not moving.
    if (running_)
        stop_playback(true);
    cancel_timers();
}

std::function<bool(const QUrl &)> &Sequencer::url_opener()
{
    // One opener serves the whole process and is returned by reference, so a caller can replace it
    // by assignment.
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QList<QObject *> Sequencer::device_row_objects() const
{
    QList<QObject *> out;
    for (DeviceRow *row : rows_)
        out.append(row);
    return out;
}

void Sequencer::set_message(const QString &text)
{
    if (message_ == text)
        return;
    message_ = text;
    emit message_changed();
}

// ---- run time ----

QString Sequencer::run_time_text() const
{
    // Twelve significant digits hide binary rounding: the sum of 0.1 and 0.2 reads "0.3".
    return QString::number(run_time_, 'g', 12);
}

bool Sequencer::set_run_time_text(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value < 0.0) {
        set_message(QStringLiteral("Run time must be a number of seconds, 0 or more (0: no limit)."));
        emit run_time_changed(); // the field shows the kept value again
        return false;
    }
    set_run_time(value);
    return true;
}

void Sequencer::set_run_time(double seconds)
{
    run_time_ = seconds;
    emit run_time_changed();
}

// ---- products ----

std::vector<HSProduct *> Sequencer::candidate_products()
{
    // Asked afresh on each call, so no list of products is kept that could go stale. The list
    // order puts first-line actuators ahead, so choose_first_product prefers them.
    return ProductType::get_instances_from_type(
        {ProductType::HS1_ACTUATOR, ProductType::HS2_ACTUATOR, ProductType::ALTERNATIVE});
}

void Sequencer::get_product_list()
{
    QStringList names;
    for (HSProduct *p : candidate_products())
        names.append(p->product_name());
    // Compared first, so a refresh that finds the same names does not make the view rebuild its
    // list.
    if (names != product_names_) {
        product_names_ = names;
        emit product_names_changed();
    }
}

void Sequencer::set_product_from_name(const QString &name)
{
    // The first match wins when two products share a name; an unknown name leaves the choice as it
    // was.
    for (HSProduct *p : candidate_products())
        if (p->product_name() == name) {
            set_product(p);
            return;
        }
}

void Sequencer::choose_first_product()
{
    get_product_list();
    // A product already chosen is kept; only the list of names has been refreshed.
    if (product_)
        return;
    const auto products = candidate_products();
    if (!products.empty())
        set_product(products.front());
}

QString Sequencer::product_name() const
{
    return product_ ? product_->product_name() : QString();
}

void Sequencer::set_product(HSProduct *product)
{
    if (product != product_.data()) {
        // The old product must not keep the last step's demand while the new one takes over.
        if (product_)
            product_->set_controls_off();
        // Cut before the new connections are made; otherwise a hold on the former product would
        // still end a run on the new one.
        disconnect(product_destroyed_);
        disconnect(product_holds_);
        product_ = product;
        if (product)
            product_destroyed_ = connect(product, &QObject::destroyed, this, [this] { product_gone(); });
        if (auto *control = qobject_cast<HSControlProduct *>(product))
            product_holds_ = connect(control, &HSControlProduct::control_holds_changed, this,
                                     &Sequencer::on_control_holds);
        emit product_changed();
    }
    // Done for an unchanged product too, which picks up new device ids. A run is not stopped here:
    // its next step goes to the new product.
    show_rows();
    clear_text();
}

void Sequencer::product_gone()
{
    // Nothing can be sent to a product that is gone: the chain just ends.
    const bool was_running = running_;
    // send_step also comes here for a product that is marked removed but may still exist. Cutting
    // the connections by hand keeps its later destruction from bringing a second call.
    cancel_timers();
    disconnect(product_destroyed_);
    disconnect(product_holds_);
    product_ = nullptr;
    running_ = false;
    step_ = 0;
    elapsed_time_ = 0.0;
    show_rows();
    emit product_changed();
    emit elapsed_time_changed();
    if (was_running) {
        set_message(QStringLiteral("The product was removed: the sequence stopped."));
        emit running_changed();
    }
}

void Sequencer::show_rows()
{
    // All rows are blanked first, so those beyond the new product's devices stay off. Their old
    // entries in device_ids_ remain, but send_step skips disabled rows.
    for (DeviceRow *row : rows_)
        row->set(std::nullopt, false);
    if (product_) {
        const auto ids = product_->get_active_device_ids();
        for (std::size_t i = 0; i < ids.size() && i < rows_.size(); ++i) {
            device_ids_[int(i)] = ids[i];
            rows_[i]->set(ids[i], true);
        }
    }
    update_value_display();
}

// ---- files ----

void Sequencer::choose_file()
{
    hc_asyncio::create_task(choose_file_task(), "sequencer choose_file");
}

QCoro::Task<void> Sequencer::choose_file_task()
{
    // The sequencer may be destroyed while the dialog is open, so after the wait no member may be
    // touched before self is checked.
    const QPointer<Sequencer> self(this);
    const auto path = co_await filedialog::get_file_via_dialog(
        {QStringLiteral("Open Sequencer"), DIALOG_ID, kExcel, this});
    if (!self || !path)
        co_return;
    file_path_handler(*path);
}

bool Sequencer::file_path_handler(const QString &path)
{
    // Parsed before anything is changed: a bad file leaves the loaded sequence and a running
    // playback as they were, and only the message tells of it.
    ParseResult result = parse_sequence(path);
    if (!result.sequence) {
        print(QStringLiteral("choose_file(): ") + result.error);
        set_message(result.error);
        return false;
    }
    // A new sequence never continues the old chain.
    if (running_)
        set_running(false);
    file_path_ = path;
    file_name_ = path.section(u'/', -1);
    sequence_ = std::move(result.sequence);
    step_ = 0;
    set_message({});
    emit file_changed();
    update_value_display();
    return true;
}

bool Sequencer::copy_to_current(const QString &source, QString target, const QString &failure)
{
    if (!target.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        target += QStringLiteral(".xlsx");
    // Written beside the target and renamed over it: the dialog asked before replacing, and a
    // failed copy leaves whatever was there.
    const QString temp = xlsx::temp_path_beside(target);
    bool copied = QFile::copy(source, temp);
    if (copied) {
        // A template installed read-only must not make the operator's copy read-only.
        QFile::setPermissions(temp, QFile::permissions(temp) | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        try {
            xlsx::replace_with(temp, target);
        } catch (const xlsx::Error &e) {
            print(QString::fromStdString(e.what()));
            copied = false;
        }
    }
    // After a successful rename nothing is left under this name; after a failure this clears away
    // the unused copy.
    QFile::remove(temp);
    if (!copied || !file_path_handler(target)) {
        print(failure);
        set_message(failure + (message_.isEmpty() ? QString() : QStringLiteral(" ") + message_));
        return false;
    }
    // Comes last because open_file works on file_path_, which file_path_handler has just set to
    // the target.
    open_file();
    return true;
}

void Sequencer::create_new_file()
{
    hc_asyncio::create_task(create_new_file_task(), "sequencer create_new_file");
}

QCoro::Task<void> Sequencer::create_new_file_task()
{
    const QPointer<Sequencer> self(this);
    const auto target = co_await filedialog::save_file_via_dialog(
        {QStringLiteral("New Sequencer File"), DIALOG_ID, kExcel, QStringLiteral("New_Sequencer"), this});
    if (!self || !target)
        co_return;
    copy_to_current(QDir(program_folder_).filePath(QString::fromLatin1(TEMPLATE)), *target,
                    QStringLiteral("Could not create new file."));
}

void Sequencer::rename_file()
{
    hc_asyncio::create_task(rename_file_task(), "sequencer rename_file");
}

QCoro::Task<void> Sequencer::rename_file_task()
{
    if (file_path_.isEmpty()) {
        set_message(QStringLiteral("Choose a file first."));
        co_return;
    }
    const QPointer<Sequencer> self(this);
    const auto target = co_await filedialog::save_file_via_dialog(
        {QStringLiteral("Rename Sequencer File"), DIALOG_ID, kExcel, QFileInfo(file_path_).completeBaseName(), this});
    if (!self || !target)
        co_return;
    QString with_extension = *target;
    if (!with_extension.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        with_extension += QStringLiteral(".xlsx");
    // Saving under the present name would copy the file onto itself. Absolute paths are compared,
    // so a relative spelling of the same path is caught too.
    if (QFileInfo(with_extension).absoluteFilePath() == QFileInfo(file_path_).absoluteFilePath())
        co_return;
    // The new name is given to a copy, which becomes the current file; the workbook under the old
    // name stays.
    copy_to_current(file_path_, with_extension, QStringLiteral("Could not create new file with the new name."));
}

void Sequencer::open_file()
{
    // The desktop opens the file with its program; no command line is built from the path.
    if (file_path_.isEmpty() || !url_opener()(QUrl::fromLocalFile(file_path_))) {
        print(QStringLiteral("Could not open new file!"));
        set_message(QStringLiteral("Could not open new file!"));
    }
}

// ---- read-back ----

void Sequencer::get_position()
{
    hc_asyncio::create_task(get_position_task(), "sequencer get_position");
}

QCoro::Task<void> Sequencer::get_position_task()
{
    print_positions_ = QStringLiteral("Getting device positions");
    emit print_positions_changed();
    const QPointer<Sequencer> self(this);
    const QPointer<ProductArm> arm(qobject_cast<ProductArm *>(product_.data()));
    if (!arm)
        co_return;
    // Guarded pointers, because each wait below returns to the event loop, where a joint may go
    // away before its turn.
    std::vector<QPointer<Device>> joints;
    for (Device *d : arm->joints_list())
        joints.emplace_back(d);
    QString names;
    QString positions = QStringLiteral("Pos\t");
    for (const auto &device : joints) {
        if (!device || !device->capability<Joint>())
            continue;
        // Read before the wait, after which the device may no longer be there to ask.
        const int id = device->device_id();
        const auto position = co_await device->capability<Joint>()->get_position();
        if (!self)
            co_return;
        // A joint that reports no position gets a dash, so it still has an entry under its name.
        names += QStringLiteral("Device %1\t\t").arg(id);
        positions += (position ? QString::number(*position, 'f', 4) : QStringLiteral("-")) + u'\t';
    }
    print_positions_ = names + u'\n' + positions;
    emit print_positions_changed();
}

void Sequencer::clear_text()
{
    print_positions_.clear();
    emit print_positions_changed();
}

// ---- playback ----

void Sequencer::set_running(bool on)
{
    if (on == running_)
        return;
    if (!on) {
        stop_playback(true);
        return;
    }
    if (!product_ || product_->removed()) {
        set_message(QStringLiteral("Choose a product before starting."));
        // The state has not changed, but the signal makes a bound switch read it again and fall
        // back to off. The two refusals below do the same.
        emit running_changed();
        return;
    }
    if (!sequence_) {
        set_message(message_.isEmpty() ? QStringLiteral("Choose a valid sequence file before starting.")
                                        : QStringLiteral("No valid sequence file: ") + message_);
        emit running_changed();
        return;
    }
    if (controls_held()) {
        // A step latched now would go out the moment the stop is released.
        set_message(QStringLiteral("The product's controls are held (emergency stop): release them, then start."));
        emit running_changed();
        return;
    }
    product_->set_controls_off();
    cancel_timers();
    running_ = true;
    // Elapsed time is measured from this moment, so it is taken before the first tick is
    // scheduled.
    start_time_ = clock_->now();
    step_ = 0;
    elapsed_time_ = 0.0;
    set_message({});
    emit running_changed();
    emit elapsed_time_changed();
    // Scheduled before the first step is sent: send_step can end the run at once, and
    // cancel_timers then has to find this tick.
    tick_timer_ = clock_->call_later(TICK_SECONDS, [this] { tick(); });
    send_step();
}

void Sequencer::cancel_timers()
{
    if (step_timer_)
        clock_->cancel(*step_timer_);
    if (tick_timer_)
        clock_->cancel(*tick_timer_);
    // Emptied so that a later call does not cancel the same timer again.
    step_timer_.reset();
    tick_timer_.reset();
}

void Sequencer::stop_playback(bool latch_stop)
{
    cancel_timers();
    const bool was_running = running_;
    // Cleared before the product is called, so a holds signal raised by those calls finds no run
    // and on_control_holds returns at once.
    running_ = false;
    step_ = 0;
    elapsed_time_ = 0.0;
    if (product_ && !product_->removed()) {
        product_->set_controls_off();
        // The zero velocities follow set_controls_off, so they are the last demand each active
        // device gets from here.
        if (latch_stop)
            for (int id : product_->get_active_device_ids())
                product_->set_velocity(id, 0.0);
    }
    update_value_display();
    emit elapsed_time_changed();
    if (was_running)
        emit running_changed();
}

bool Sequencer::controls_held() const
{
    const auto *control = qobject_cast<const HSControlProduct *>(product_.data());
    // A product that is no HSControlProduct has no holds and counts as free.
    return control && control->control_holds().held();
}

void Sequencer::on_control_holds(bool held)
{
    // Releasing the hold does not resume anything; a new start begins again at the first step.
    if (!held || !running_)
        return;
    // Nothing is latched behind the stop: the sequence ends here and waits for the operator.
    stop_playback(false);
    set_message(QStringLiteral("The emergency stop paused the sequence: start it again to go on."));
}

void Sequencer::tick()
{
    tick_timer_.reset();
    if (!running_)
        return;
    // Taken from the clock and not by counting ticks, so late timers add no error. Rounding to
    // tenths also decides the end: with a limit of 2 seconds, 1.96 becomes 2.0 and stops the run.
    // A limit of 0 keeps ticking.
    elapsed_time_ = std::round((clock_->now() - start_time_) * 10.0) / 10.0;
    emit elapsed_time_changed();
    if (run_time_ == 0.0 || elapsed_time_ < run_time_)
        tick_timer_ = clock_->call_later(TICK_SECONDS, [this] { tick(); });
    else
        set_running(false);
}

void Sequencer::send_step()
{
    step_timer_.reset();
    if (!running_ || !sequence_)
        return;
    // Checked again on each step, since the product can be removed or swapped between two timers.
    if (!product_ || product_->removed()) {
        product_gone();
        return;
    }
    // Catches a hold that raised no signal here, such as that of a product which was already held
    // when it was chosen during the run.
    if (controls_held()) {
        on_control_holds(true);
        return;
    }
    // Shown before step_ moves on, so the rows display the step being sent and the two after it.
    update_value_display();
    const Sequence &seq = *sequence_;
    // The shorter side sets the limit: device columns without a row are not sent, and rows without
    // columns get no demand.
    for (std::size_t i = 0; i < rows_.size() && i < seq.devices.size(); ++i) {
        if (!rows_[i]->enabled())
            continue;
        const int id = device_ids_[int(i)];
        const double value = seq.devices[i].values[step_];
        switch (static_cast<PacketID>(seq.devices[i].kinds[step_])) {
        case PacketID::VELOCITY:
            product_->set_velocity(id, value);
            break;
        case PacketID::POSITION:
            product_->set_position(id, value);
            break;
        case PacketID::OPENLOOP:
            product_->set_openloop(id, value);
            break;
        default: // POSITION_VELOCITY_DEMAND steps are read but not sent
            break;
        }
    }
    // Wraps at the end, so the sequence repeats until something stops it: with four steps, 3 is
    // followed by (3 + 1) % 4 = 0.
    step_ = (step_ + 1) % seq.step_count();
    step_timer_ = clock_->call_later(seq.durations[step_], [this] { send_step(); });
}

void Sequencer::update_value_display()
{
    if (!sequence_)
        return;
    const Sequence &seq = *sequence_;
    const std::size_t n = seq.step_count();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i >= seq.devices.size() || !rows_[i]->enabled())
            continue;
        QStringList values;
        QStringList durations;
        for (std::size_t k = 0; k < 3; ++k) {
            // Wraps like playback: with four steps and step_ at 3, the row lists steps 3, 0 and 1.
            // A sequence of two steps shows one of them twice.
            const std::size_t s = (step_ + k) % n;
            values.append(two_decimals(seq.devices[i].values[s]));
            durations.append(two_decimals(seq.durations[s]));
        }
        rows_[i]->set_texts(packet_name(seq.devices[i].kinds[step_]), values.join(QStringLiteral(", ")),
                            durations.join(QStringLiteral(", ")));
    }
}

} // namespace sequencer
