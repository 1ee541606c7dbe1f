/*
 * Keeps the climate readings of a set of boards up to date over one packet connection, and
 * captures and saves their factory climate. The manager sends requests on a timer; replies come
 * back through receive, which stores them and calls read_callback, and the panel passes that on to
 * the row of the device, which copies the fields concerned. Captures and saves are coroutines that
 * can outlive the manager, so they hold a shared alive flag and test it after an await before
 * touching members. Batches also hold a copy of the stop token, which ends them between two
 * boards. The panel connects when shown, after a short delay, and drops the connection when
 * hidden.
 */
#include "hudpanels/factory_modules/climate_panel.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/modules/health_panel_modules.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "products/base_products.h"
#include "products/device.h"

#include <QClipboard>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.climate_panel");
    return logger;
}

int pid(PacketID id)
{
    return static_cast<int>(id);
}

// The packets listened for and requested for each device. read_device names the four entries by
// index, so a packet added here is listened for but not requested until it is added there too.
const int READINGS[] = {pid(PacketID::INTERNAL_PRESSURE), pid(PacketID::INTERNAL_TEMPERATURE),
                        pid(PacketID::INTERNAL_HUMIDITY), pid(PacketID::FACTORY_CLIMATE)};

QString ids_text(const std::vector<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return parts.join(QStringLiteral(", "));
}

} // namespace

// ---- TimedText ----

TimedText::TimedText(QString standing, QObject *parent) : QObject(parent), standing_(standing), text_(std::move(standing))
{
    timer_.setSingleShot(true);
    // Runs only after show_for, and puts the standing text back.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { set(standing_); });
}

// Stops the timer even when the text is unchanged, so the end of an earlier show_for cannot
// replace a text set later.
void TimedText::set(const QString &text)
{
    timer_.stop();
    if (text == text_)
        return;
    text_ = text;
    if (changed)
        changed();
}

void TimedText::show_for(const QString &text, int ms)
{
    set(text);
    // Must come after set, which stops the timer. Showing the same text again therefore starts its
    // time afresh.
    timer_.start(ms);
}

// ---- ClimateManager ----

ClimateManager::ClimateManager(QObject *parent) : QObject(parent)
{
    // Single shot, armed again after each pass, so a new frequency takes effect at the next
    // interval without restarting the timer.
    refresh_.setSingleShot(true);
    QObject::connect(&refresh_, &QTimer::timeout, this, [this] {
        refresh_pass();
        schedule_refresh();
    });
    capture_all_.changed = [this] { emit capture_all_changed(); };
    save_.changed = [this] { emit save_changed(); };
}

// The flag is cleared before the cancel, so a batch woken by it already finds the manager gone and
// leaves the members alone.
ClimateManager::~ClimateManager()
{
    *alive_ = false;
    stop_.cancel();
    disconnect();
}

// Connecting again to the current connection changes nothing; any other one, null included, first
// drops the old callbacks.
void ClimateManager::connect(PacketConnection *connection)
{
    if (connection == connection_ && connection)
        return;
    disconnect();
    if (!connection)
        return;
    connection_ = connection;
    // Looks for the arm that uses this very connection. Without one arm_ stays null and device_for
    // makes a board of its own for each use.
    for (HSProduct *product : ProductArm::instances())
        if (auto *arm = dynamic_cast<ProductArm *>(product);
            arm && static_cast<PacketConnection *>(arm->connection()) == connection) {
            arm_ = arm;
            break;
        }
    // The devices outlive a connection but their callbacks do not, so each is registered again
    // here.
    for (const auto &[id, climate] : devices_)
        listen(id);
    // Reads at once instead of leaving the rows empty for the first interval.
    if (frequency_ > 0.0) {
        refresh_pass();
        schedule_refresh();
    }
}

ProductArm *ClimateManager::arm() const
{
    return arm_;
}

// The devices and their last readings stay; only the callbacks and the link go. The tokens are
// cleared even when the connection has already gone, as they mean nothing to the next one.
void ClimateManager::disconnect()
{
    refresh_.stop();
    for (const auto &[key, token] : tokens_)
        if (connection_)
            connection_->remove_packet_callback(key.first, key.second, token);
    tokens_.clear();
    connection_ = nullptr;
    arm_ = nullptr;
}

// Can be called repeatedly: a device and packet pair that already has a token is skipped, so no
// reply is handled twice.
void ClimateManager::listen(int device_id)
{
    if (!connection_)
        return;
    for (int packet : READINGS)
        if (!tokens_.contains({device_id, packet}))
            tokens_[{device_id, packet}] = connection_->add_packet_callback(
                device_id, packet, [this](int d, int p, const PacketValue &v) { receive(d, p, v); });
}

void ClimateManager::unlisten(int device_id)
{
    for (int packet : READINGS)
        if (const auto found = tokens_.find({device_id, packet}); found != tokens_.end()) {
            if (connection_)
                connection_->remove_packet_callback(device_id, packet, found->second);
            tokens_.erase(found);
        }
}

void ClimateManager::add_device(int device_id)
{
    // A device that is already known keeps its readings.
    devices_.try_emplace(device_id);
    listen(device_id);
}

void ClimateManager::remove_device(int device_id)
{
    unlisten(device_id);
    devices_.erase(device_id);
}

// Resets the readings but keeps the devices and their callbacks, unlike remove_device.
void ClimateManager::clear()
{
    for (auto &[id, climate] : devices_)
        climate = DeviceClimate{};
}

// Returns the frequency really in use: NaN and infinity become 0, other values are clamped, and 0
// stops the refresh. While the timer runs, a change lets the current wait finish: going from 1 to
// 2 Hz, if within the limit, keeps the running 1000 ms and then waits 500 ms.
double ClimateManager::set_refresh_frequency(double frequency)
{
    const double before = frequency_;
    frequency_ = std::isfinite(frequency) ? std::clamp(frequency, 0.0, MAX_FREQUENCY) : 0.0;
    if (frequency_ <= 0.0) {
        refresh_.stop();
    } else if (connection_ && (before <= 0.0 || !refresh_.isActive())) {
        refresh_pass();
        schedule_refresh();
    }
    return frequency_;
}

void ClimateManager::schedule_refresh()
{
    // The interval is rounded to whole milliseconds, so 3 Hz gives 333 ms.
    if (frequency_ > 0.0 && connection_)
        refresh_.start(int(std::lround(1000.0 / frequency_)));
}

void ClimateManager::refresh_pass()
{
    for (const auto &[id, climate] : devices_)
        read_device(id);
}

// Asks for all four readings in one packet and does not wait; the answers arrive one by one in
// receive.
void ClimateManager::read_device(int device_id)
{
    if (!connection_)
        return;
    connection_->send_packet(device_id, pid(PacketID::REQUEST),
                             PacketValue::ints({READINGS[0], READINGS[1], READINGS[2], READINGS[3]}), false);
}

// Takes both the connection's callbacks and the replies that the captures awaited, so the two
// update the rows in the same way. Unknown devices and non-finite values are dropped without a
// signal.
void ClimateManager::receive(int device_id, int packet_id, const PacketValue &data)
{
    const auto found = devices_.find(device_id);
    if (found == devices_.end())
        return;
    const std::vector<double> values = data.to_doubles();
    DeviceClimate &c = found->second;
    if (packet_id == pid(PacketID::FACTORY_CLIMATE)) {
        // A short reply is no factory climate.
        if (values.size() < 3 || !std::all_of(values.begin(), values.begin() + 3, [](double v) { return std::isfinite(v); }))
            return;
        // The packet's order is temperature, pressure, humidity, which differs from the order of
        // READINGS.
        c.factory_temperature = values[0];
        c.factory_pressure = values[1];
        c.factory_humidity = values[2];
    } else {
        if (values.empty() || !std::isfinite(values.front()))
            return;
        if (packet_id == pid(PacketID::INTERNAL_TEMPERATURE))
            c.temperature = values.front();
        else if (packet_id == pid(PacketID::INTERNAL_PRESSURE))
            c.pressure = values.front();
        else if (packet_id == pid(PacketID::INTERNAL_HUMIDITY))
            c.humidity = values.front();
        else
            return;
    }
    // Sent after the value is stored, because the listeners read it back from the manager.
    emit values_changed(device_id);
    if (read_callback)
        read_callback(device_id, packet_id);
}

// Prefers the arm's own board. Otherwise it makes one and leaves it in `made`, so the caller must
// keep `made` for as long as it uses the pointer. Null means there is neither a matching board nor
// a connection.
Device *ClimateManager::device_for(int device_id, std::unique_ptr<Device> &made) const
{
    if (arm_ && !arm_->removed())
        for (Device *d : arm_->device_list())
            if (d && d->device_id() == device_id)
                return d;
    if (!connection_)
        return nullptr;
    made = std::make_unique<Device>(connection_.data(), device_id);
    return made.get();
}

namespace {

// A board made for one use takes every callback it registered with it when it goes.
struct MadeDevice {
    std::unique_ptr<Device> device;
    ~MadeDevice()
    {
        // Empty when the arm's own board was used, so that one is left alone.
        if (device)
            device->remove_self();
    }
};

} // namespace

// Captures and proves it: reads the factory climate in FACTORY mode, sends the capture packet, and
// reads again until the values differ from the first reading. With 24.0, 101.0, 40.0 before, the
// same three values afterwards count as a failed try, while 24.5 in the first place counts as
// captured. At most CAPTURE_TRIES sends are made.
QCoro::Task<bool> ClimateManager::capture_factory_climate_and_read2(int device_id, TimedText *status)
{
    // A copy of the shared flag, since the manager may be destroyed during any await below and its
    // members could then not be asked.
    auto alive = alive_;
    MadeDevice made;
    Device *device = device_for(device_id, made.device);
    if (status)
        status->set(QStringLiteral("Capturing"));
    // Every await is of a named task: g++ 12 has resumed a finished task awaited as a temporary
    // inside a condition.
    const auto fail = [status] {
        if (status)
            status->show_for(QStringLiteral("Failed"), timing.short_text_ms);
        return false;
    };
    if (!device)
        co_return fail();
    // A board owned by the arm can disappear during an await, so the pointer is tested before each
    // later use.
    QPointer<Device> guard(device);
    bool captured = false;
    QCoro::Task<bool> to_factory = device->set_mode(Mode::FACTORY, Device::DEFAULT_TIMEOUT, 3);
    const bool in_factory = co_await to_factory;
    if (in_factory && guard && *alive) {
        const auto first = co_await device->request(pid(PacketID::FACTORY_CLIMATE), CAPTURE_REQUEST_TIMEOUT, 3);
        if (first && guard && *alive) {
            // Shows the old values in the row, even if the capture then fails.
            receive(device_id, pid(PacketID::FACTORY_CLIMATE), *first);
            const std::vector<double> before = first->to_doubles();
            for (int i = 0; i < CAPTURE_TRIES && guard && *alive; ++i) {
                // The send has no result of its own; the request after it tells whether the board
                // took new values.
                device->send(pid(PacketID::FACTORY_CLIMATE), PacketValue::floats({0.0f, 0.0f, 0.0f}));
                const auto after = co_await device->request(pid(PacketID::FACTORY_CLIMATE), CAPTURE_REQUEST_TIMEOUT, 3);
                if (!*alive || !guard)
                    break;
                if (after && after->to_doubles() != before) {
                    receive(device_id, pid(PacketID::FACTORY_CLIMATE), *after);
                    captured = true;
                    break;
                }
            }
        }
    }
    // Every end, a failed one too, leaves the board in STANDBY.
    if (guard && *alive)
        co_await device->set_mode(Mode::STANDBY, Device::DEFAULT_TIMEOUT, 3);
    // With the manager gone, the status text is left untouched.
    if (!*alive)
        co_return captured;
    if (!captured)
        co_return fail();
    if (status)
        status->show_for(QStringLiteral("Captured"), timing.short_text_ms);
    co_return true;
}

// The timed variant: it sends FACTORY, capture and STANDBY with a fixed pause after each instead
// of waiting for confirmation, then reads once. It reports nothing, so a missed step shows only in
// the values.
QCoro::Task<> ClimateManager::capture_factory_climate_and_read(int device_id)
{
    auto alive = alive_;
    MadeDevice made;
    Device *device = device_for(device_id, made.device);
    if (!device)
        co_return;
    QPointer<Device> guard(device);
    // A local token that nobody cancels, so stop() does not shorten these pauses or leave the
    // board in FACTORY.
    hc::CancellationToken wait;
    device->send(pid(PacketID::MODE), PacketValue::ints({to_int(Mode::FACTORY)}));
    co_await wait.sleep(std::chrono::milliseconds(timing.timed_step_ms));
    if (!guard || !*alive)
        co_return;
    device->send(pid(PacketID::FACTORY_CLIMATE), PacketValue::floats({0.0f, 0.0f, 0.0f}));
    co_await wait.sleep(std::chrono::milliseconds(timing.timed_step_ms));
    if (!guard || !*alive)
        co_return;
    device->send(pid(PacketID::MODE), PacketValue::ints({to_int(Mode::STANDBY)}));
    co_await wait.sleep(std::chrono::milliseconds(timing.timed_step_ms));
    if (!guard || !*alive)
        co_return;
    QCoro::Task<std::optional<PacketValue>> read = device->request(pid(PacketID::FACTORY_CLIMATE));
    const auto reply = co_await read;
    // The board is no longer needed here, so only the manager is tested.
    if (reply && *alive)
        receive(device_id, pid(PacketID::FACTORY_CLIMATE), *reply);
}

QCoro::Task<> ClimateManager::capture_all_factory_climate()
{
    // Cleared before the first await, so a second call during a running batch returns at once.
    if (!capture_all_enabled_)
        co_return;
    auto alive = alive_;
    // stop() puts a new token in stop_, so the batch needs its own copy to see the cancel meant
    // for it.
    const hc::CancellationToken token = stop_;
    factory_kit::LinkHold::set_all_controls_off();
    capture_all_enabled_ = false;
    capture_all_.set(QStringLiteral("Capturing"));
    emit capture_all_changed();
    // The ids are copied first because devices may be added or removed while the loop is waiting.
    std::vector<int> ids;
    for (const auto &[id, c] : devices_)
        ids.push_back(id);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Tested only between boards, so the one in progress still finishes and returns to
        // STANDBY. With ids 1 to 7 and 13, a stop during board 3 reports 4, 5, 6, 7, 13 as
        // skipped.
        if (token.cancelled()) {
            skipped(QStringLiteral("Capture"), std::vector<int>(ids.begin() + long(i), ids.end()));
            break;
        }
        capture_all_.set(QStringLiteral("Capturing %1").arg(ids[i]));
        const bool ok = co_await capture_factory_climate_and_read2(ids[i]);
        if (!*alive)
            co_return;
        capture_all_.set((ok ? QStringLiteral("Captured %1") : QStringLiteral("Failed %1")).arg(ids[i]));
        co_await token.sleep(std::chrono::milliseconds(timing.short_text_ms));
        if (!*alive)
            co_return;
    }
    // A stopped batch comes through here as well, so the button is released either way.
    capture_all_.set(QStringLiteral("Capture All"));
    capture_all_enabled_ = true;
    emit capture_all_changed();
}

QCoro::Task<bool> ClimateManager::save_one(int device_id)
{
    MadeDevice made;
    Device *device = device_for(device_id, made.device);
    if (!device)
        co_return false;
    // Awaited here rather than handing the task on, because `made` must live until the save has
    // ended.
    co_return co_await device->factory_save(SAVE_TIMEOUT, SAVE_ATTEMPTS, SAVE_TIME);
}

QCoro::Task<> ClimateManager::factory_save_all()
{
    // One lock serves this batch and the ZO2 variant, which calls this method for its saves.
    if (save_locked_)
        co_return;
    auto alive = alive_;
    const hc::CancellationToken token = stop_;
    factory_kit::LinkHold::set_all_controls_off();
    save_locked_ = true;
    emit save_changed();
    std::vector<int> ids;
    for (const auto &[id, c] : devices_)
        ids.push_back(id);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (token.cancelled()) {
            skipped(QStringLiteral("Save"), std::vector<int>(ids.begin() + long(i), ids.end()));
            break;
        }
        save_.set(QStringLiteral("Saving %1").arg(ids[i]));
        const bool ok = co_await save_one(ids[i]);
        if (!*alive)
            co_return;
        // A failure has its own display time, separate from that of a success.
        const int shown = ok ? timing.short_text_ms : timing.failure_text_ms;
        save_.set((ok ? QStringLiteral("Saved %1") : QStringLiteral("FAILED %1")).arg(ids[i]));
        if (!ok)
            log()->warn("Factory save of device {} failed", ids[i]);
        co_await token.sleep(std::chrono::milliseconds(shown));
        if (!*alive)
            co_return;
    }
    save_.set(QStringLiteral("Save"));
    save_locked_ = false;
    emit save_changed();
}

// Wraps the normal save of all devices in a mode change of ZO2_DEVICE: FACTORY first, a pause for
// it to take effect, and STANDBY at the end, which is also sent when the batch was stopped.
QCoro::Task<> ClimateManager::factory_save_all_zo2()
{
    if (save_locked_ || !connection_)
        co_return;
    auto alive = alive_;
    // Kept apart from connection_, so STANDBY goes to the link that received FACTORY even if the
    // manager has been connected elsewhere since.
    QPointer<PacketConnection> connection = connection_;
    const auto started = std::chrono::steady_clock::now();
    connection->send_packet(ZO2_DEVICE, pid(PacketID::MODE), PacketValue::ints({to_int(Mode::FACTORY)}), false);
    hc::CancellationToken wait;
    co_await wait.sleep(std::chrono::milliseconds(timing.zo2_mode_ms));
    if (!*alive)
        co_return;
    co_await factory_save_all();
    if (!*alive)
        co_return;
    // Back to STANDBY once the saves are done, and never sooner than its 0.6 s.
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The time counts from the FACTORY send and includes the first pause: with a limit of 600 ms
    // and 450 ms spent, 150 ms are left to wait.
    if (spent.count() < timing.zo2_standby_ms)
        co_await wait.sleep(std::chrono::milliseconds(timing.zo2_standby_ms) - spent);
    if (connection)
        connection->send_packet(ZO2_DEVICE, pid(PacketID::MODE), PacketValue::ints({to_int(Mode::STANDBY)}), false);
}

// Running batches keep the cancelled token, while the new one lets later batches start normally.
// The frequency is kept, only the timer stops.
void ClimateManager::stop()
{
    refresh_.stop();
    stop_.cancel();
    stop_ = hc::CancellationToken();
}

void ClimateManager::skipped(const QString &what, const std::vector<int> &ids)
{
    // A batch with nothing left to do reports nothing.
    if (ids.empty())
        return;
    set_message(QStringLiteral("%1 stopped: skipped %2").arg(what, ids_text(ids)));
    log()->warn("{}", message_.toStdString());
}

void ClimateManager::set_message(const QString &text)
{
    message_ = text;
    emit message_changed();
}

// Builds a tab-separated table with one column per device and one row per quantity. The header and
// the rows walk devices_ in the same order, which keeps the columns aligned.
QString ClimateManager::print_output() const
{
    QStringList lines;
    QStringList head{QStringLiteral("Device ID:")};
    for (const auto &[id, c] : devices_)
        head << factory_kit::device_id_text(id);
    lines << head.join(u'\t');
    // Pointers to members let one loop print all six fields.
    const std::pair<const char *, double DeviceClimate::*> rows[] = {
        {"Temperature", &DeviceClimate::temperature},
        {"Pressure", &DeviceClimate::pressure},
        {"Humidity", &DeviceClimate::humidity},
        {"Factory Temperature", &DeviceClimate::factory_temperature},
        {"Factory Pressure", &DeviceClimate::factory_pressure},
        {"Factory Humidity", &DeviceClimate::factory_humidity},
    };
    for (const auto &[name, field] : rows) {
        QStringList line{QString::fromLatin1(name)};
        for (const auto &[id, c] : devices_)
            line << QString::number(c.*field, 'f', 3);
        lines << line.join(u'\t');
    }
    lines << QStringLiteral("Climate parameters taken at: ") + now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                 + QLatin1Char(' ');
    return lines.join(u'\n');
}

// ---- ClimateDeviceWidget ----

ClimateDeviceWidget::ClimateDeviceWidget(ClimateManager &manager, int device_id, QString name, QObject *parent)
    : QObject(parent), manager_(manager), device_id_(device_id), name_(std::move(name))
{
    capture_.changed = [this] { emit capture_changed(); };
}

// A dash marks a value not received since the last clear; 24.5 gives "24.500".
QString ClimateDeviceWidget::text(const std::optional<double> &v)
{
    return v ? QString::number(*v, 'f', 3) : QStringLiteral("-");
}

QColor ClimateDeviceWidget::temperature_colour() const
{
    return reading_temperature_ ? LeakStatusModule::temperature_colour(*reading_temperature_) : QColor(Qt::transparent);
}

QColor ClimateDeviceWidget::pressure_colour() const
{
    return reading_pressure_ ? LeakStatusModule::pressure_colour(*reading_pressure_) : QColor(Qt::transparent);
}

// Clears only the row's copies; the manager's values are cleared separately, and choose does both.
void ClimateDeviceWidget::clear()
{
    reading_temperature_.reset();
    reading_pressure_.reset();
    reading_humidity_.reset();
    factory_temperature_.reset();
    factory_pressure_.reset();
    factory_humidity_.reset();
    emit changed();
}

// Copies only the fields of the packet that arrived. Copying all of them would turn readings not
// yet received from a dash into the manager's default numbers.
void ClimateDeviceWidget::update(int packet_id)
{
    const auto found = manager_.devices().find(device_id_);
    if (found == manager_.devices().end())
        return;
    const DeviceClimate &c = found->second;
    if (packet_id == pid(PacketID::FACTORY_CLIMATE)) {
        factory_temperature_ = c.factory_temperature;
        factory_pressure_ = c.factory_pressure;
        factory_humidity_ = c.factory_humidity;
    } else if (packet_id == pid(PacketID::INTERNAL_TEMPERATURE)) {
        reading_temperature_ = c.temperature;
    } else if (packet_id == pid(PacketID::INTERNAL_PRESSURE)) {
        reading_pressure_ = c.pressure;
    } else if (packet_id == pid(PacketID::INTERNAL_HUMIDITY)) {
        reading_humidity_ = c.humidity;
    }
    emit changed();
}

void ClimateDeviceWidget::capture()
{
    if (!capture_enabled_)
        return;
    capture_enabled_ = false;
    emit capture_changed();
    QPointer<ClimateDeviceWidget> self(this);
    // The pointers are passed as parameters, not captured: the lambda is gone when capture()
    // returns, while the coroutine keeps its parameters in its own frame.
    auto run = [](QPointer<ClimateDeviceWidget> self, ClimateManager *manager, int id) -> QCoro::Task<> {
        co_await manager->capture_factory_climate_and_read2(id, self ? &self->capture_ : nullptr);
        // The row may have been deleted while the capture ran.
        if (self) {
            self->capture_enabled_ = true;
            emit self->capture_changed();
        }
    };
    hc_asyncio::create_task(run(self, &manager_, device_id_), "climate capture");
}

void ClimateDeviceWidget::read()
{
    manager_.read_device(device_id_);
}

// ---- ClimatePanel ----

const std::vector<std::pair<int, QString>> &ClimatePanel::row_ids()
{
    // Device ids with their row names, in display order; the ids jump from 7 to 13 for the base.
    static const std::vector<std::pair<int, QString>> ids{
        {1, QStringLiteral("A")}, {2, QStringLiteral("B")}, {3, QStringLiteral("C")}, {4, QStringLiteral("D")},
        {5, QStringLiteral("E")}, {6, QStringLiteral("F")}, {7, QStringLiteral("G")}, {13, QStringLiteral("Base")}};
    return ids;
}

ClimatePanel::ClimatePanel(QObject *parent) : FactoryDockedPanel(parent)
{
    // The manager before the rows that fill it.
    for (const auto &[id, name] : row_ids()) {
        // The rows keep a reference to the manager, and as children of the panel they are deleted
        // with it.
        rows_.push_back(new ClimateDeviceWidget(manager_, id, name, this));
        manager_.add_device(id);
    }
    manager_.read_callback = [this](int device_id, int packet_id) {
        // A device without a row is ignored.
        if (ClimateDeviceWidget *r = row(device_id))
            r->update(packet_id);
    };
    open_timer_.setSingleShot(true);
    QObject::connect(&open_timer_, &QTimer::timeout, this, [this] {
        if (shown())
            open();
    });
}

// Cuts the callbacks before the members go, so no packet can reach the rows through read_callback
// during destruction.
ClimatePanel::~ClimatePanel()
{
    manager_.stop();
    manager_.disconnect();
}

QList<QObject *> ClimatePanel::row_objects() const
{
    QList<QObject *> out;
    for (ClimateDeviceWidget *r : rows_)
        out << r;
    return out;
}

ClimateDeviceWidget *ClimatePanel::row(int device_id) const
{
    for (ClimateDeviceWidget *r : rows_)
        if (r->device_id() == device_id)
            return r;
    return nullptr;
}

QString ClimatePanel::connection_name() const
{
    return chosen_ ? chosen_->name : QString();
}

QString ClimatePanel::connect_text() const
{
    return manager_.connection() && manager_.connection()->connected() ? QStringLiteral("Connected")
                                                                        : QStringLiteral("Check");
}

QColor ClimatePanel::connect_colour() const
{
    return manager_.connection() && manager_.connection()->connected() ? factory_kit::good_colour()
                                                                        : factory_kit::inactive_colour();
}

void ClimatePanel::on_shown()
{
    // Opening waits for the timer, so a panel hidden again within the delay never touches the
    // connection.
    open_timer_.start(open_delay_ms);
}

// Stopping comes first, so a running batch skips its remaining boards. Only the manager's
// frequency becomes 0; the panel keeps the user's value and open() puts it back.
void ClimatePanel::on_hidden()
{
    open_timer_.stop();
    manager_.stop();
    manager_.disconnect();
    manager_.set_refresh_frequency(0.0);
    emit connection_changed();
}

void ClimatePanel::open()
{
    connection_names_ = factory_kit::connection_names();
    // The connection chosen earlier is used again if it still exists.
    CommConnection *connection = chosen_ ? chosen_.data() : factory_kit::initial_connection();
    choose(connection);
    // The refresh starts here rather than in choose, because hiding the panel had set the
    // manager's frequency to 0.
    manager_.set_refresh_frequency(frequency_);
}

// The rows and the manager are emptied before connecting, since connecting can start a read at
// once and values from the former link must not stay on screen. Choosing the current connection
// again also empties them but keeps its callbacks.
void ClimatePanel::choose(CommConnection *connection)
{
    chosen_ = connection;
    for (ClimateDeviceWidget *r : rows_)
        r->clear();
    manager_.clear();
    manager_.connect(connection);
    emit connection_changed();
}

void ClimatePanel::set_connection(const QString &name)
{
    choose(factory_kit::connection_named(name));
}

// Accepted text is clamped and rewritten with two decimals, so "-3" becomes "0.00". Text that is
// not a finite number changes nothing, but the signal is still sent so that the field shows the
// last accepted value again.
void ClimatePanel::set_frequency_text(const QString &text)
{
    const std::optional<double> value = input_parsers::finite_number(text);
    if (!value) {
        log()->warn("Invalid refresh frequency {}", text.toStdString());
        emit frequency_changed();
        return;
    }
    frequency_ = std::clamp(*value, 0.0, ClimateManager::MAX_FREQUENCY);
    frequency_text_ = QString::number(frequency_, 'f', 2);
    // While hidden the value is only stored; open() passes it to the manager.
    if (shown())
        manager_.set_refresh_frequency(frequency_);
    emit frequency_changed();
}

void ClimatePanel::capture_all()
{
    // Started as a task so the call returns at once; progress reaches the panel through the
    // manager's signals.
    hc_asyncio::create_task(manager_.capture_all_factory_climate(), "climate capture all");
}

void ClimatePanel::save_all()
{
    hc_asyncio::create_task(manager_.factory_save_all(), "climate save all");
}

void ClimatePanel::save_all_zo2()
{
    hc_asyncio::create_task(manager_.factory_save_all_zo2(), "climate save all zo2");
}

void ClimatePanel::print_output()
{
    output_ = manager_.print_output();
    emit output_changed();
    // The text is also kept in output_, so it remains available when there is no clipboard.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(output_);
}
