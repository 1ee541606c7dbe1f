/*
 * Fetches readings that a joint has stored, one parameter at a time, and turns them into plot
 * points and CSV text. The choose_ methods pick arm, joint and parameter, and load_params
 * registers a callback, asks the joint and starts a time-out. Packets gather in packets_ through
 * on_datalog until finish, called by the last packet or by the timer, moves them into readings_,
 * which plot, points and the export read. end_load is the common way out of a load, and
 * joint_serial_ lets answers that arrive too late be recognised. Requests and the save dialog run
 * as coroutines, which may outlive the panel and so reach it through a QPointer.
 */
#include "hudpanels/modules/load_stored_data.h"

#include "HC_Core/enums/packets.h"
#include "filedialog/filedialog.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "hudpanels/panel_registry.h"
#include "products/base_products.h"
#include "products/device.h"
#include "products/product_type.h"
#include "zvstyle_v3/zvstyle.h"

#include <QFile>
#include <QPointF>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.load_stored_data");
    return logger;
}

const int DATALOG = int(PacketID::DATALOG);
const int DATALOG_FREQ = int(PacketID::DATALOG_FREQ);
// Compared element by element: 1, 1, 14 is older because of its third number, while 1, 2, 0 is
// newer because of its second. A shorter version such as 1, 1 counts as older.
const std::vector<double> FIRST_SUPPORTED_VERSION{1, 1, 15};

std::vector<HSProduct *> arms()
{
    return ProductType::get_instances_from_type({ProductType::HS1_ACTUATOR, ProductType::HS2_ACTUATOR});
}

} // namespace

namespace load_stored_data {

const QStringList &parameter_names()
{
    // Built at the first call and kept, so the returned reference stays valid. A name's index is
    // also the parameter number sent to the joint, so the order must match DatalogParameters.
    static const QStringList names = [] {
        QStringList out{QStringLiteral("TEMPERATURE"), QStringLiteral("PRESSURE"), QStringLiteral("HUMIDITY")};
        for (int i = 3; i < PARAMETER_COUNT; ++i)
            out << QStringLiteral("P_%1").arg(i);
        return out;
    }();
    return names;
}

const std::array<QColor, PARAMETER_COUNT> &parameter_colours()
{
    using namespace zvstyle_v3::colors;
    // The kit's orange text colour is a markup tag: its colour is the tag's.
    static const std::array<QColor, PARAMETER_COUNT> colours{
        WARNING_GREEN, AXIS_PURPLE,  AXIS_BLUE,   WARNING_GRAY, AXIS_GREEN, AXIS_RED, WARNING_ORANGE, AXIS_YELLOW,
        QColor(0xc1, 0x56, 0x2b), AXIS_INDIGO, AXIS_ORANGE, WARNING_RED, WHITE, GRAY, YELLOW, OPAQUE_GRAY};
    return colours;
}

// The map sorts by packet number, so walking it backwards gives the highest number first, whatever
// order the packets came in. Packets {0: [0, 9, 8]} and {1: [1, 30, 20]} give 20, 30, 8, 9. A
// missing number is skipped without a placeholder.
std::vector<double> store_packets(const std::map<int, Packet> &packets)
{
    std::vector<double> out;
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        const Packet &p = it->second;
        // Stops one short of the front, where the packet number sits. The test against rend()
        // comes first so that an empty packet never gets as far as rend() - 1.
        for (auto v = p.rbegin(); v != p.rend() && v != p.rend() - 1; ++v)
            out.push_back(*v);
    }
    return out;
}

QString csv_text(const std::array<std::vector<double>, PARAMETER_COUNT> &readings,
                 const std::array<bool, PARAMETER_COUNT> &loaded)
{
    // A parameter gets a column only if it is marked loaded and has readings. Header and rows both
    // go through this list, which keeps their columns aligned.
    std::vector<int> listed;
    size_t rows = 0;
    for (int i = 0; i < PARAMETER_COUNT; ++i)
        if (loaded[size_t(i)] && !readings[size_t(i)].empty()) {
            listed.push_back(i);
            rows = std::max(rows, readings[size_t(i)].size());
        }
    QStringList header;
    for (int i : listed)
        header << QStringLiteral("DatalogParameters.") + parameter_names()[i];
    QString text = header.join(QStringLiteral(", ")) + u'\n';
    for (size_t r = 0; r < rows; ++r) {
        QStringList fields;
        for (int i : listed) {
            const auto &values = readings[size_t(i)];
            // Up to nine significant digits are written, so 20.5 stays 20.5. Past the end of a
            // shorter column the field is empty but still joined, so later values stay under their
            // own header.
            fields << (r < values.size() ? QString::number(values[r], 'g', 9) : QString());
        }
        text += fields.join(QStringLiteral(", ")) + u'\n';
    }
    return text;
}

} // namespace load_stored_data

using namespace load_stored_data;

LoadDataPanel::SaveChooser LoadDataPanel::default_save_chooser()
{
    // The lambda is no coroutine itself: it hands on the dialog's task for the caller to await.
    return [](QObject *context) -> QCoro::Task<std::optional<QString>> {
        return filedialog::save_file_via_dialog(
            {QStringLiteral("Save Loaded Data"), QStringLiteral("load_stored_data"), {{QStringLiteral("CSV"), {QStringLiteral("csv")}}},
             std::nullopt, context});
    };
}

LoadDataPanel::SaveChooser &LoadDataPanel::save_chooser()
{
    // One chooser is shared by all panels. The reference can be assigned to, and the next export
    // then uses the new one.
    static SaveChooser chooser = default_save_chooser();
    return chooser;
}

LoadDataPanel::LoadDataPanel(QObject *parent) : ProductPanel(parent), timeout_(new QTimer(this))
{
    // Fires once per load. Its finish(false) stores whatever packets have arrived by then.
    timeout_->setSingleShot(true);
    connect(timeout_, &QTimer::timeout, this, [this] { finish(false); });
    refresh_product_choices();
}

LoadDataPanel::~LoadDataPanel() = default;

QString LoadDataPanel::product_name() const { return product() ? product()->product_name() : QString(); }

QVariantList LoadDataPanel::joint_ids() const
{
    QVariantList out;
    // The cast gives null for no product as well as for one that is not a ProductArm, and the list
    // is then empty.
    if (auto *arm = qobject_cast<ProductArm *>(product()))
        for (Device *d : arm->joints_list())
            out << d->device_id();
    return out;
}

QString LoadDataPanel::parameter() const { return parameter_ ? parameter_names()[*parameter_] : QString(); }

// Looks the device up afresh at each call instead of keeping a pointer, so the result always fits
// the current product. An id of 0 means that no joint has been chosen. The result is null when the
// arm lacks the id, and callers must check for that.
Device *LoadDataPanel::joint() const
{
    auto *arm = qobject_cast<ProductArm *>(product());
    if (!arm || joint_id_ == 0)
        return nullptr;
    const auto devices = arm->device_dict();
    const auto it = devices.find(joint_id_);
    return it == devices.end() ? nullptr : it->second;
}

void LoadDataPanel::set_status(const QString &text)
{
    status_ = text;
    emit messages_changed();
}

void LoadDataPanel::on_shown()
{
    // Showing the panel again drops the loaded readings and resets the count to 12, but keeps the
    // chosen joint and parameter.
    clear_readings();
    set_readings_text(QStringLiteral("12"));
    refresh_product_choices();
}

void LoadDataPanel::on_hidden()
{
    end_load();
}

void LoadDataPanel::on_product(HSProduct *)
{
    // Every registration went with the old product; so does a load on it.
    datalog_handle_ = 0;
    // This mirrors end_load without the release: the handle is only zeroed above, so a later
    // end_load does not try to release it.
    timeout_->stop();
    loading_ = false;
}

void LoadDataPanel::refresh_product_choices()
{
    QStringList names;
    for (HSProduct *p : ProductType::get_instances_from_type({ProductType::HS2_ACTUATOR}))
        names << p->product_name();
    // The signal goes out only on a real change, so repeated refreshes do not make the view
    // rebuild its list.
    if (names != product_choices_) {
        product_choices_ = names;
        emit product_choices_changed();
    }
}

// Takes the first arm with this name. An unknown name falls back to the first arm there is, and
// with no arms the product becomes null.
void LoadDataPanel::choose_product(const QString &name)
{
    const auto all = arms();
    HSProduct *chosen = nullptr;
    for (HSProduct *p : all)
        if (p->product_name() == name) {
            chosen = p;
            break;
        }
    if (!chosen && !all.empty())
        chosen = all.front();
    // Must come before set_product, so that the callback is released while the product it was
    // registered under is still the current one.
    end_load();
    set_product(chosen);
    clear_readings();
    // The joint chosen before is chosen again on the new arm.
    if (joint_id_ != 0)
        choose_joint(joint_id_);
}

// Can be called when nothing is loading, since a handle of 0 is not released. It leaves packets_
// alone because finish still reads them after this call.
void LoadDataPanel::end_load()
{
    timeout_->stop();
    if (datalog_handle_)
        bound.release(datalog_handle_);
    datalog_handle_ = 0;
    loading_ = false;
}

void LoadDataPanel::choose_joint(int device_id)
{
    end_load();
    packets_.clear();
    joint_id_ = device_id;
    // Both requests below carry this number. If another joint is chosen before they are answered,
    // the numbers differ and the late answer is discarded.
    const int serial = ++joint_serial_;
    emit joint_changed();
    Device *j = joint();
    if (!j) {
        // Set directly rather than through set_status, so that one signal covers all three
        // messages.
        status_ = QStringLiteral("Joint not available for this arm");
        frequency_message_.clear();
        firmware_message_.clear();
        emit messages_changed();
    } else {
        // What was said of the joint before is not true of this one.
        status_.clear();
        frequency_message_.clear();
        firmware_message_.clear();
        emit messages_changed();
        // The two tasks fill different messages, so it does not matter which answer comes first.
        hc_asyncio::create_task(read_interval(j, serial), "LoadDataPanel::read_interval");
        hc_asyncio::create_task(check_firmware(j, serial), "LoadDataPanel::check_firmware");
    }
    // Done for a missing joint too, so that one joint's readings never share a plot or a CSV with
    // another's.
    clear_readings();
}

QCoro::Task<> LoadDataPanel::read_interval(QPointer<Device> joint, int serial)
{
    // The panel may be destroyed while the request is pending. After the wait, members are reached
    // only through self, once it has been checked.
    const QPointer<LoadDataPanel> self(this);
    // Copied before the wait, because the device may be gone when the message is put together.
    const QString name = joint->name;
    const auto reply = co_await joint->request(DATALOG_FREQ, request_timeout, 3);
    if (!self || serial != self->joint_serial_)
        co_return;
    // No reply and an empty reply both become an empty list and give the same message. Otherwise
    // the first value counts tens of minutes: 6 is shown as 60.
    const auto values = reply ? reply->to_doubles() : std::vector<double>{};
    if (values.empty())
        self->frequency_message_ = QStringLiteral("Could not read logging frequency from joint ") + name;
    else
        self->frequency_message_ = QStringLiteral("Data being saved every %1 minutes for joint %2.")
                                       .arg(QString::number(values.front() * 10), name);
    emit self->messages_changed();
}

QCoro::Task<> LoadDataPanel::check_firmware(QPointer<Device> joint, int serial)
{
    const QPointer<LoadDataPanel> self(this);
    // A version the device already holds is used as it is, without asking the joint again.
    if (!joint->software_version.get())
        co_await joint->get_software_version(request_timeout, 3);
    if (!self || serial != self->joint_serial_)
        co_return;
    // The joint is tested again because it may have vanished during the wait. An empty version is
    // treated as unread, since the comparison would otherwise call it too old.
    const auto version = joint ? joint->software_version.get() : std::nullopt;
    if (!version || version->empty())
        self->firmware_message_ = QStringLiteral("Could not read joint firmware. Try again.");
    else if (std::lexicographical_compare(version->begin(), version->end(), FIRST_SUPPORTED_VERSION.begin(),
                                          FIRST_SUPPORTED_VERSION.end()))
        self->firmware_message_ = QStringLiteral("Joint firmware not compatible with this feature.");
    else
        self->firmware_message_.clear();
    emit self->messages_changed();
}

void LoadDataPanel::choose_parameter(const QString &name)
{
    // An unknown name gives -1, and the earlier choice then stays without a signal.
    const int index = int(parameter_names().indexOf(name));
    if (index < 0)
        return;
    parameter_ = index;
    emit parameter_changed();
}

void LoadDataPanel::set_readings_text(const QString &text)
{
    bool ok = false;
    // Digits too large for 64 bits also fail here and count as no number. What parses is stored in
    // plain form, so " 007" becomes 7.
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok) {
        // Not a number: the field keeps what it had.
        emit readings_text_changed();
        return;
    }
    // Only the upper limit is applied here. Values such as 0 or -4 are stored and are refused
    // later by load_params.
    if (value > MAX_READINGS) {
        readings_text_ = QString::number(MAX_READINGS);
        set_status(QStringLiteral("Max. number of readings that can be loaded at one time is 120."));
    } else {
        readings_text_ = QString::number(value);
    }
    emit readings_text_changed();
}

// All checks come before end_load, so a refused request leaves a load that is already running
// untouched.
void LoadDataPanel::load_params()
{
    if (!product())
        return set_status(QStringLiteral("Product not selected."));
    Device *j = joint();
    if (!j)
        return set_status(QStringLiteral("Joint not selected."));
    if (!parameter_)
        return set_status(QStringLiteral("Parameter not selected."));
    const auto readings = input_parsers::ranged_int(readings_text_, 1, MAX_READINGS);
    if (!readings)
        return set_status(QStringLiteral("The number of readings must be a whole number from 1 to 120."));

    // A new load ends the one before: its time-out and its callback.
    end_load();
    // Answers still awaited from choose_joint are stale from here on, as their serial no longer
    // matches.
    ++joint_serial_;
    load_parameter_ = *parameter_;
    load_readings_ = *readings;
    readings_[size_t(load_parameter_)].clear();
    packets_.clear();
    // Rounds up: 30 readings give 41 / 12 = 3 packets, and 24 give 35 / 12 = 2.
    expected_ = (load_readings_ + READINGS_PER_PACKET - 1) / READINGS_PER_PACKET;
    // Registered before the request is sent, so that even an immediate answer finds its callback.
    datalog_handle_ = bound.device_callback(*j, DATALOG, [this](int, int, const PacketValue &data) {
        on_datalog(data.to_doubles());
    });
    // Set before sending, because on_datalog ignores packets while this is false.
    loading_ = true;
    // Each number fits one byte: the parameter is below 16 and the count is at most 120.
    j->send(DATALOG, PacketValue::bytes({uint8_t(load_parameter_), uint8_t(load_readings_)}));
    set_status(QStringLiteral("Loading data."));
    // One time-out covers the whole load; arriving packets do not restart it.
    timeout_->start(load_timeout);
}

void LoadDataPanel::on_datalog(const std::vector<double> &values)
{
    if (!loading_)
        return;
    // Checked before the conversion to int, which is undefined for NaN and infinity.
    if (values.empty() || !std::isfinite(values.front())) {
        log()->warn("A DATALOG packet without its number from joint {} was dropped", joint_id_);
        return;
    }
    const double number = values.front();
    const int index = int(number);
    // The first test rejects fractions: 1.5 becomes index 1, which is not equal to it.
    if (number != double(index) || index < 0 || index >= expected_) {
        log()->warn("DATALOG packet {} of joint {} is outside the load of {} packets and was dropped", number, joint_id_,
                    expected_);
        return;
    }
    // All packets but the last must be full. For 30 readings, packets 0 and 1 hold 12 and packet 2
    // holds min(12, 30 - 24) = 6. The check below adds one for the packet number.
    const int in_packet = std::min(READINGS_PER_PACKET, load_readings_ - index * READINGS_PER_PACKET);
    if (int(values.size()) != in_packet + 1) {
        log()->warn("DATALOG packet {} of joint {} has {} readings instead of {} and was dropped", index, joint_id_,
                    values.size() - 1, in_packet);
        return;
    }
    if (packets_.count(index)) {
        log()->warn("DATALOG packet {} of joint {} came twice; the second was dropped", index, joint_id_);
        return;
    }
    packets_[index] = values;
    // Stored indexes are distinct and lie between 0 and expected_ - 1, so reaching this size means
    // that none is missing.
    if (int(packets_.size()) == expected_)
        finish(true);
}

void LoadDataPanel::finish(bool complete)
{
    // Makes a second call harmless, so a load is stored only once.
    if (!loading_)
        return;
    end_load();
    set_status(complete ? QStringLiteral("All data loaded.") : QStringLiteral("Failed to load all data."));
    // Gaps close up: if packet 1 of 2 is lost, packet 0's twelve readings sit at positions 0 to
    // 11. With no packets at all the parameter still counts as loaded, but csv_text leaves it out
    // because it is empty.
    readings_[size_t(load_parameter_)] = store_packets(packets_);
    loaded_[size_t(load_parameter_)] = true;
    plot();
}

void LoadDataPanel::clear_readings()
{
    for (auto &r : readings_)
        r.clear();
    loaded_.fill(false);
    // The same axes as a new panel has, used until there is something to plot.
    x_max_ = 100, y_min_ = 0, y_max_ = 100, y_tick_ = 20;
    emit plot_changed();
}

// Fits one pair of axes to all loaded parameters together. Without any values the axes stay as
// they were, but the signal is still sent.
void LoadDataPanel::plot()
{
    double lo = 0, hi = 0;
    bool any = false;
    size_t longest = 0;
    for (const auto &values : readings_)
        for (double v : values) {
            // The first value replaces the starting 0, so readings between 10 and 20 do not
            // stretch the axis down to zero.
            lo = any ? std::min(lo, v) : v;
            hi = any ? std::max(hi, v) : v;
            any = true;
        }
    for (const auto &values : readings_)
        longest = std::max(longest, values.size());
    if (any) {
        // A flat line would give an axis of no height, so its range counts as 1: a constant 20 is
        // drawn from 19.9 to 20.1. Readings from 10 to 20 give 9 to 21 with a tick of 3.
        const double range = (hi - lo) == 0 ? 1.0 : hi - lo;
        y_min_ = lo - range / 10;
        y_max_ = hi + range / 10;
        y_tick_ = (y_max_ - y_min_) / 4;
        x_max_ = double(std::max<size_t>(longest, 1));
    }
    emit plot_changed();
}

// An index outside the parameters gives an empty list rather than reading past the array.
QVariantList LoadDataPanel::points(int parameter) const
{
    QVariantList out;
    if (parameter < 0 || parameter >= PARAMETER_COUNT)
        return out;
    const auto &values = readings_[size_t(parameter)];
    for (size_t i = 0; i < values.size(); ++i)
        out << QPointF(double(i), values[i]);
    return out;
}

QColor LoadDataPanel::colour(int parameter) const
{
    if (parameter < 0 || parameter >= PARAMETER_COUNT)
        return {};
    return parameter_colours()[size_t(parameter)];
}

void LoadDataPanel::export_data()
{
    // Refused at once, before a dialog opens. Otherwise the export runs as a task, because it has
    // to wait for the operator's choice.
    if (std::none_of(loaded_.begin(), loaded_.end(), [](bool b) { return b; })) {
        export_message_ = QStringLiteral("No data to export.");
        set_status(export_message_);
        emit export_done(false);
        return;
    }
    hc_asyncio::create_task(run_export(), "LoadDataPanel::export_data");
}

QCoro::Task<> LoadDataPanel::run_export()
{
    const QPointer<LoadDataPanel> self(this);
    // Declared outside the try so that it outlives it. If the dialog throws, the path stays empty
    // and the export ends just as it does when cancelled, without export_done.
    std::optional<QString> path;
    try {
        path = co_await save_chooser()(this);
    } catch (const std::exception &e) {
        log()->error("The save dialog failed: {}", e.what());
    }
    if (!self || !path || path->isEmpty())
        co_return;
    // Taken after the dialog closes, so a load that finished while it was open is included.
    const QString text = csv_text(self->readings_, self->loaded_);
    // Written whole or not at all: a failed write leaves any earlier file as it was.
    QSaveFile file(*path);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Text);
    // commit() puts the new file in place of the old one. If the write or the commit fails, ok
    // turns false and the message carries the file's error text.
    if (ok)
        ok = file.write(text.toUtf8()) >= 0 && file.commit();
    self->export_message_ = ok ? QStringLiteral("Data exported to %1.").arg(*path)
                               : QStringLiteral("Could not write %1: %2").arg(*path, file.errorString());
    if (!ok)
        log()->error("{}", self->export_message_.toStdString());
    self->set_status(self->export_message_);
    emit self->export_done(ok);
}

void register_load_data_panel()
{
    // Ties the QML layout to a factory that makes a new panel without a parent at each call and
    // ignores its arguments.
    panel_registry::register_panel(QStringLiteral("LoadDataPanel"), QString::fromLatin1(LoadDataPanel::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new LoadDataPanel; });
}
