/*
 * Lets a user pick an arm, shows live readings of its climate boards and records its demands and
 * readings through a PressureLog. Two bindings keep these apart: binding_ follows the selection
 * and feeds the rows, while log_binding_ stays on the arm being recorded, so choosing another arm
 * leaves a running recording alone. A sequencer run that starts while the panel is on screen calls
 * start_logging(); stopping, errors and a removed arm all pass through end_log(). Rows hold
 * handles in binding_, so they are deleted before it changes or goes.
 */
#include "hudpanels/factory_modules/pressure_test_panel.h"

#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"
#include "filedialog/filedialog.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/factory_modules/sequencer.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/panel_registry.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "sequencer/sequencer.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.pressure_test_panel");
    return logger;
}

int pid(PacketID id)
{
    return static_cast<int>(id);
}

// The factory tab's sequencer: its item's panel, made through the item when it has none yet.
sequencer::Sequencer *factory_tab_sequencer()
{
    HUDFactoryTabPanel *tab = HUDFactoryTabPanel::instance();
    MenuItem *item = tab ? tab->item(QStringLiteral("sequencer")) : nullptr;
    if (!item)
        return nullptr;
    auto *panel = qobject_cast<SequencerPanel *>(item->target_widget());
    if (!panel) {
        const MenuPanel made = panel_registry::make_panel(QStringLiteral("SequencerPanel"));
        if (!made.object)
            return nullptr;
        item->set_target_widget(made);
        panel = qobject_cast<SequencerPanel *>(made.object);
    }
    return panel ? &panel->sequencer() : nullptr;
}

QString formatted(const char *format, const std::optional<double> &value)
{
    return value && std::isfinite(*value) ? QString::asprintf(format, *value) : QStringLiteral("-");
}

} // namespace

// ---- GradientLabel ----

GradientLabel::GradientLabel(double low_value, double high_value, QObject *parent)
    : QObject(parent), low_(low_value), high_(high_value)
{
}

void GradientLabel::set_text(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    emit changed();
}

QColor GradientLabel::colour() const
{
    return colour_for(text_, low_, high_);
}

// Maps the value to a hue from 0.7 (blue) at low_value to 0 (red) at high_value, clamped at both
// ends. With bounds 20 and 60, the text "30" gives t = 0.25 and hue 0.7 * 0.75 = 0.525. Text that
// is no number, such as "-", gives red too, as do equal bounds, which would divide by zero.
QColor GradientLabel::colour_for(const QString &text, double low_value, double high_value)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || high_value == low_value)
        return QColor::fromHsvF(0.0f, 0.75f, 0.75f);
    const double t = std::clamp((value - low_value) / (high_value - low_value), 0.0, 1.0);
    return QColor::fromHsvF(float(0.7 * (1.0 - t)), 0.75f, 0.75f);
}

// ---- ClimateDeviceLayout ----

ClimateDeviceLayout::ClimateDeviceLayout(Device &device, ProductBoundController &binding, QObject *parent)
    : QObject(parent), device_(&device), binding_(binding), name_(device.name)
{
    refresh();
}

// The handles are released through binding_, so a row must be deleted while that binding still
// exists.
ClimateDeviceLayout::~ClimateDeviceLayout()
{
    unsubscribe();
}

// A second call does nothing while handles are held, so no property is bound twice; after
// unsubscribe() it binds afresh.
void ClimateDeviceLayout::subscribe()
{
    if (!device_ || !handles_.empty())
        return;
    const auto changed = [this] { refresh(); };
    for (const char *property : {"temperature", "pressure", "humidity"})
        handles_.push_back(binding_.heartbeat_bind(*device_, property, changed, HEARTBEAT_FREQUENCY));
    handles_.push_back(binding_.persistent_request_bind(*device_, "factory_climate", changed));
}

void ClimateDeviceLayout::unsubscribe()
{
    for (auto handle : handles_)
        binding_.release(handle);
    handles_.clear();
}

void ClimateDeviceLayout::refresh()
{
    const ClimateDevice *climate = device_ ? device_->capability<ClimateDevice>() : nullptr;
    if (!climate)
        return;
    // A blank before a positive reading keeps the digits under each other.
    temperature_.set_text(formatted("% .2f", climate->temperature.get()));
    pressure_.set_text(formatted("% .3f", climate->pressure.get()));
    humidity_.set_text(formatted("% .2f", climate->humidity.get()));
    const auto &factory = climate->factory_climate.get();
    const char *formats[] = {"%.2f", "%.3f", "%.2f"};
    for (int i = 0; i < 3; ++i)
        factory_[i] = factory && factory->size() >= 3 ? formatted(formats[i], (*factory)[std::size_t(i)])
                                                      : QStringLiteral("-");
    emit changed();
}

// ---- PressureTestPanel ----

PressureTestPanel::PressureTestPanel(SequencerSource source, QObject *parent)
    : FactoryDockedPanel(parent), source_(source ? std::move(source) : SequencerSource(factory_tab_sequencer))
{
    binding_.on_product_gone = [this] {
        // Gone at once: a row outliving the binding it registered through would reach it later.
        for (ClimateDeviceLayout *row : rows_)
            delete row;
        rows_.clear();
        chosen_name_.clear();
        serial_number_.clear();
        emit product_changed();
    };
    // Clearing these first keeps end_log() from calling remove_control_packet_callback() on an arm
    // that is going away.
    log_binding_.on_product_gone = [this] {
        logged_arm_ = nullptr;
        control_token_ = 0;
        end_log(QStringLiteral("Not Logging (the arm was removed)"));
    };
    QObject::connect(&flush_timer_, &QTimer::timeout, this, [this] {
        if (log_.is_open() && !log_.flush())
            check_log_error();
    });
    if (QCoreApplication *app = QCoreApplication::instance())
        quit_connection_ = QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { stop_logging(); });
    refresh_products();
    // The first arm, if there is one.
    if (product_names_.size() > 1)
        select_product_from_string(product_names_[1]);
}

// alive_ is cleared first because a serial number request may still be waiting and checks it on
// waking. The rows are deleted by hand: as QObject children they would go only after binding_,
// which their destructors need.
PressureTestPanel::~PressureTestPanel()
{
    *alive_ = false;
    QObject::disconnect(quit_connection_);
    stop_logging();
    for (ClimateDeviceLayout *row : rows_)
        delete row;
    rows_.clear();
}

// Looked up at first need, and again on each call until the source has one; then the pointer is
// kept.
sequencer::Sequencer *PressureTestPanel::sequencer()
{
    if (!sequencer_ && source_) {
        sequencer_ = source_();
        follow_sequencer();
    }
    return sequencer_;
}

void PressureTestPanel::follow_sequencer()
{
    QObject::disconnect(running_connection_);
    QObject::disconnect(file_connection_);
    if (!sequencer_)
        return;
    running_connection_ = QObject::connect(sequencer_, &sequencer::Sequencer::running_changed, this,
                                           [this] { on_running_changed(); });
    file_connection_ =
        QObject::connect(sequencer_, &sequencer::Sequencer::file_changed, this, [this] { emit paths_changed(); });
    emit paths_changed();
}

// A sequence that stops has no effect here: the recording goes on until it is stopped, fails or
// loses its arm.
void PressureTestPanel::on_running_changed()
{
    // A new run starts a new pair of files only when no log runs and the panel is on screen.
    if (sequencer_ && sequencer_->running() && shown() && !logging())
        start_logging();
}

ProductArm *PressureTestPanel::arm() const
{
    return qobject_cast<ProductArm *>(binding_.product());
}

QString PressureTestPanel::product_name() const
{
    return arm() ? chosen_name_ : QString::fromLatin1(NONE);
}

QString PressureTestPanel::product_code() const
{
    ProductArm *a = arm();
    return a ? a->product_code() : QStringLiteral("-");
}

QList<QObject *> PressureTestPanel::climate_row_objects() const
{
    QList<QObject *> out;
    for (ClimateDeviceLayout *r : rows_)
        out << r;
    return out;
}

QString PressureTestPanel::sequence_path() const
{
    return sequencer_ ? sequencer_->file_path() : QString();
}

void PressureTestPanel::set_output_folder(const QString &folder)
{
    output_folder_ = folder;
    emit paths_changed();
}

void PressureTestPanel::refresh_products()
{
    // NONE sits at index 0, so the first arm, if there is one, is at 1; the constructor and
    // on_shown() rely on this.
    QStringList names{QString::fromLatin1(NONE)};
    for (HSProduct *p : ProductArm::instances())
        if (!p->removed())
            names << p->product_name();
    product_names_ = names;
    emit products_changed();
}

// An unknown name, like NONE, leaves no arm selected, and of several arms with the same name the
// first is taken.
void PressureTestPanel::select_product_from_string(const QString &name)
{
    ProductArm *found = nullptr;
    if (name != QLatin1String(NONE))
        for (HSProduct *p : ProductArm::instances())
            if (!p->removed() && p->product_name() == name) {
                found = qobject_cast<ProductArm *>(p);
                break;
            }
    // The rows release their handles before set_product() moves the binding to another arm;
    // rebuild_rows() reads the new product and so comes after it.
    for (ClimateDeviceLayout *row : rows_)
        delete row;
    rows_.clear();
    binding_.set_product(found);
    chosen_name_ = found ? name : QString();
    serial_number_.clear();
    rebuild_rows();
    emit product_changed();
    if (found) {
        if (sequencer::Sequencer *s = sequencer())
            s->set_product_from_name(name);
        hc_asyncio::create_task(read_serial_number(), "pressure test serial number");
    }
}

// Only appends, so rows_ must be empty on entry.
void PressureTestPanel::rebuild_rows()
{
    ProductArm *a = arm();
    if (!a)
        return;
    for (Device *d : a->device_list())
        if (d && d->has_capability<ClimateDevice>()) {
            auto *row = new ClimateDeviceLayout(*d, binding_, this);
            row->subscribe();
            rows_.push_back(row);
        }
}

QCoro::Task<> PressureTestPanel::read_serial_number()
{
    auto alive = alive_;
    // Numbers the requests: choosing the same arm twice starts two, and only the latest may set
    // the result.
    const int generation = ++serial_generation_;
    QPointer<ProductArm> a = arm();
    if (!a)
        co_return;
    Device *board = nullptr;
    bool whole = false;
    if (auto *velto = dynamic_cast<ProductVeltoArm *>(a.data())) {
        board = &velto->hv_base();
        whole = true;
    } else if (auto *morvic = dynamic_cast<ProductMorvicArm *>(a.data())) {
        // Kinematics-engine arms of the second line keep their number elsewhere: not read.
        if (!dynamic_cast<KinematicsEngine *>(morvic) && morvic->base_comms_device())
            board = &morvic->hm_base_708();
    }
    if (!board)
        co_return;
    const std::optional<double> serial = co_await board->get_serial_number();
    // The panel may be gone after the wait, so the local copy of alive_ is tested before any
    // member is read. The other tests drop an answer that was overtaken, is empty, or came for an
    // arm since removed or deselected.
    if (!*alive || generation != serial_generation_ || !a || a != arm() || !serial)
        co_return;
    // With whole set, 'f' and no decimals write the number in full: 1234567, with no exponent.
    serial_number_ = whole ? QString::number(*serial, 'f', 0) : QString::number(*serial);
    emit product_changed();
}

void PressureTestPanel::load_sequencer_file()
{
    sequencer::Sequencer *s = sequencer();
    if (!s)
        return;
    if (ProductArm *a = arm()) {
        s->set_product(a);
        s->set_product_from_name(chosen_name_);
    }
    s->choose_file();
}

void PressureTestPanel::choose_output_folder()
{
    // The panel comes in as a parameter, not a capture: parameters are copied into the coroutine's
    // frame, while captures would die with this lambda when the function returns. The QPointer
    // then tells whether the panel outlived the dialog, and a dialog without a result leaves the
    // folder as it was.
    auto run = [](QPointer<PressureTestPanel> self) -> QCoro::Task<> {
        filedialog::FolderArgs args;
        args.title = QStringLiteral("Pressure Test Output");
        args.dialog_id = QStringLiteral("pressure_test_output_folder");
        args.context = self.data();
        const std::optional<QString> folder = co_await filedialog::get_folder_via_dialog(args);
        if (self && folder)
            self->set_output_folder(*folder);
    };
    hc_asyncio::create_task(run(QPointer<PressureTestPanel>(this)), "pressure test output folder");
}

bool PressureTestPanel::open_output_folder()
{
    return AboutPanel().open_license(output_folder_);
}

PressureLog::Columns PressureTestPanel::columns() const
{
    ProductArm *a = arm();
    if (!a)
        return {};
    const std::map<int, Device *> devices = a->device_dict();
    auto board = [&](int id) {
        const auto found = devices.find(id);
        return PressureLog::Board{id, found != devices.end() && found->second ? found->second->name : QString::number(id)};
    };
    std::vector<PressureLog::Board> joints, climate;
    for (int id : a->joint_device_ids())
        joints.push_back(board(id));
    for (Device *d : a->device_list())
        if (d && d->has_capability<ClimateDevice>())
            climate.push_back(board(d->device_id()));
    return PressureLog::make_columns(joints, climate);
}

// Files are opened first, then the clock starts, then the callbacks are attached, so no row
// arrives before the log can take it. A refused start leaves a status and attaches nothing.
void PressureTestPanel::start_logging()
{
    if (logging())
        return;
    if (output_folder_.isEmpty()) {
        set_status(QStringLiteral("Error: No output folder"));
        return;
    }
    ProductArm *a = arm();
    if (!a) {
        set_status(QStringLiteral("Error: No Product Selected"));
        return;
    }
    // The serial number is taken as it stands now; one that arrives later doesn't rename the
    // files.
    if (const auto problem =
            log_.open(output_folder_, a->product_code(), serial_number_, columns(), now())) {
        set_status(QStringLiteral("Error: ") + *problem);
        return;
    }
    started_.start();
    logged_arm_ = a;
    log_binding_.set_product(a);
    // Both callbacks read the same clock, so demands and readings share one time axis: 250000000
    // ns becomes 0.25 s.
    control_token_ = a->add_control_packet_callback([this](int device_id, int packet_id, const std::vector<double> &values) {
        if (!values.empty() && std::isfinite(values.front()))
            log_.control(device_id, packet_id, values.front(), started_.nsecsElapsed() / 1e9);
        check_log_error();
    });
    log_binding_.permanent_callback(HSProduct::ANY_DEVICE, HSProduct::ANY_PACKET,
                                    [this](int device_id, int packet_id, const PacketValue &data) {
                                        log_.reading(device_id, packet_id, data.to_doubles(),
                                                     started_.nsecsElapsed() / 1e9);
                                        check_log_error();
                                    });
    // Slow traffic can take long to fill a 64 KiB chunk; the timer limits how many rows wait in
    // memory.
    flush_timer_.start(flush_interval_ms);
    set_status(QStringLiteral("Logging to ") + QFileInfo(log_.graph_path()).fileName());
    emit logging_changed();
}

// The last condition holds only while something is still attached. end_log() clears all three, so
// a write error is reported once, however many packets follow.
void PressureTestPanel::check_log_error()
{
    if (!log_.is_open() && !log_.error().isEmpty() && (logged_arm_ || control_token_ || log_binding_.product()))
        end_log(QStringLiteral("Error: ") + log_.error());
}

// May run with nothing recording, as at destruction: a token of 0 means there is no callback to
// remove. The callbacks come off before the log is closed.
void PressureTestPanel::end_log(const QString &status)
{
    flush_timer_.stop();
    if (logged_arm_ && control_token_)
        logged_arm_->remove_control_packet_callback(control_token_);
    control_token_ = 0;
    logged_arm_ = nullptr;
    log_binding_.set_product(nullptr);
    // Taken before close(): log_ may still hold the error of an earlier recording, and only a
    // recording that was open until now may replace the status with its error.
    const bool was_open = log_.is_open();
    log_.close();
    // A write error that came with the last flush is said, not hidden behind "Not Logging".
    if (was_open && !log_.error().isEmpty() && !status.startsWith(QLatin1String("Error: ")))
        set_status(QStringLiteral("Error: ") + log_.error());
    else
        set_status(status);
    emit logging_changed();
}

void PressureTestPanel::stop_logging()
{
    end_log(QStringLiteral("Not Logging"));
}

// The "Error: " prefix marks a failure, both for the warning here and for end_log(), which then
// keeps the reason it was given; the two must use the same text.
void PressureTestPanel::set_status(const QString &text)
{
    if (text.startsWith(QLatin1String("Error: ")))
        log()->warn("Pressure test: {}", text.toStdString());
    logging_status_ = text;
    emit logging_changed();
}

void PressureTestPanel::on_shown()
{
    // An arm replaced under the same name is taken anew.
    const QString name = chosen_name_;
    // Selecting by name builds new rows with new subscriptions, which also brings back the
    // readings on_hidden() stopped. A name no longer found leaves no arm selected.
    refresh_products();
    if (!name.isEmpty())
        select_product_from_string(name);
    else if (!arm() && product_names_.size() > 1)
        select_product_from_string(product_names_[1]);
    sequencer();
    emit paths_changed();
}

// Rows keep their last texts once released; on_shown() replaces them and doesn't subscribe them
// again.
void PressureTestPanel::on_hidden()
{
    // The recording goes on; the live rows stop polling.
    for (ClimateDeviceLayout *row : rows_)
        row->unsubscribe();
}
