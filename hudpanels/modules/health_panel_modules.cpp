/*
 * Turns board telemetry into the status line and detail table of each Health module. When a module
 * gets a product, it binds to its boards' values, and each change recomputes the status; detail
 * rows are built while a module is expanded, with extra heartbeats for leak and joint service that
 * are released on collapse. The hardware module keeps one child module per fault flag and gives it
 * the product only while that flag is present. Joint odometer requests and fault reports run as
 * coroutines, so they check after each wait that their objects still exist.
 */
#include "hudpanels/modules/health_panel_modules.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "hudpanels/modules/asana_report.h"
#include "hudpanels/modules/product_health.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "zvstyle_v3/zvstyle.h"

#include <QPointer>
#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>

using namespace zvstyle_v3::colors;

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.modules.health_panel");
    return logger;
}

// A board that has not reported a counter yet counts as not having the flag.
bool has_flag(const Device *d, HardwareStatus flag)
{
    const auto &c = d->processed_hw_status_counter.get();
    return c && c->count(flag);
}

// A missing value becomes a dash: 3.14159 with two decimals gives "3.14", no value gives "-".
QString fixed(std::optional<double> v, int decimals)
{
    return v ? QString::number(*v, 'f', decimals) : QStringLiteral("-");
}

// The length is passed along because a string_view need not end in a null character.
QString name_of(std::optional<std::string_view> name, const char *otherwise)
{
    const std::string_view n = name.value_or(otherwise);
    return QString::fromLatin1(n.data(), qsizetype(n.size()));
}

// Maps low to hue 0.7 (blue) and high to hue 0 (red), clamping anything outside. For 60 between 20
// and 100, t is 0.5 and the hue 0.35, a green. The two bounds must differ, since their difference
// is the divisor.
QColor hue_colour(double value, double low, double high)
{
    const double t = std::clamp((value - low) / (high - low), 0.0, 1.0);
    return QColor::fromHsvF(float(0.7 * (1.0 - t)), 0.75f, 0.75f);
}

} // namespace

// ---- base ----

HealthModule::HealthModule(QString title, QObject *parent) : ProductPanel(parent), title_(std::move(title))
{
    // Set directly rather than through set_status, as nobody can be connected to the signal during
    // construction.
    status_ = QStringLiteral("NO COMS");
    status_colour_ = WARNING_GRAY;
}

// An invalid colour is passed on as an empty variant, which lets the reader tell "no colour given"
// from a real one.
QVariantMap HealthModule::cell(const QString &text, const QColor &colour, bool bold)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("colour"), colour.isValid() ? QVariant(colour) : QVariant()},
            {QStringLiteral("bold"), bold}};
}

// Modules recompute their status on every board event, so unchanged results are dropped here to
// keep the signal for real changes.
void HealthModule::set_status(const QString &status, const QColor &colour, const QString &explanation)
{
    if (status == status_ && colour == status_colour_ && explanation == explanation_)
        return;
    status_ = status;
    status_colour_ = colour;
    explanation_ = explanation;
    emit status_changed();
}

void HealthModule::set_details(QVariantList rows)
{
    details_ = std::move(rows);
    emit details_changed();
}

// The flag is stored before on_expanded runs because row builders such as the joint table test
// expanded() and would otherwise do nothing. On collapse the rows are cleared last, after the
// module has released its heartbeats.
void HealthModule::set_expanded(bool on)
{
    if (on == expanded_)
        return;
    expanded_ = on;
    emit expanded_changed();
    on_expanded(on);
    if (!on)
        set_details({});
}

// A board whose connected value is still unset counts as silent. With no boards at all the result
// is true, so callers end up at "NO COMS".
bool HealthModule::all_silent() const
{
    const auto devices = product_health::product_devices(product());
    return std::none_of(devices.begin(), devices.end(), [](Device *d) { return d->connected.get().value_or(false); });
}

// ---- comms ----

CommsStatusModule::CommsStatusModule(QObject *parent) : HealthModule(QStringLiteral("Comms"), parent) {}

// The direct calls after binding give the first status and rows without waiting for a board to
// change, and also cover the null product.
void CommsStatusModule::on_product(HSProduct *product)
{
    if (product)
        for (Device *d : product_health::product_devices(product))
            bound.bind(d, d->connected, [this] {
                update_status();
                on_expanded(expanded());
            });
    update_status();
    on_expanded(expanded());
}

// Sorts the boards into silent and talking, then takes the first case that fits, from the most
// general to the most specific. With six boards of which two are silent, neither early exit
// applies, and unless a special case below matches, the status is "ERROR" with both names.
void CommsStatusModule::update_status()
{
    HSProduct *p = product();
    const auto devices = product_health::product_devices(p);
    std::vector<QString> silent;
    std::vector<Device *> silent_devices;
    for (Device *d : devices)
        if (!d->connected.get().value_or(false)) {
            silent.push_back(d->name);
            silent_devices.push_back(d);
        }
    // Total silence is reported as no communication rather than as a list of failed boards. This
    // must come before the special cases, which assume that some board answers.
    if (!p || devices.empty() || silent.size() == devices.size()) {
        set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
        return;
    }
    if (silent.empty()) {
        set_status(QStringLiteral("OK"), WARNING_GREEN);
        return;
    }
    // Applies only when this one board is the sole silent one; a second silent board turns it into
    // the error below.
    if (auto *engine = dynamic_cast<ProductMorvicArmKinematicsEngine *>(p);
        engine && silent_devices.size() == 1 && silent_devices.front() == &engine->hm_base_zo2()) {
        set_status(QStringLiteral("WARNING"), YELLOW, QStringLiteral("Waiting for Compute to boot."));
        return;
    }
    // A master arm can have boards whose silence is expected, so it still counts as OK, though in
    // a different green from the case where all boards answer.
    if (auto *ma = dynamic_cast<MasterArm *>(p); ma && product_health::master_arm_silent_boards_expected(*ma)) {
        set_status(QStringLiteral("OK"), GREEN);
        return;
    }
    set_status(QStringLiteral("ERROR"), WARNING_RED,
               QStringLiteral("Unable to receive communication from device/s: ") + product_health::board_name_list(silent) +
                   QStringLiteral(" "));
}

// The table is laid out by column: entry i of the names and entry i of the states belong to the
// same board. An unset value shows a dash, distinct from a board known to be offline.
void CommsStatusModule::on_expanded(bool on)
{
    if (!on)
        return;
    QVariantList names, states;
    for (Device *d : product_health::product_devices(product())) {
        names << cell(d->name, {}, true);
        const auto c = d->connected.get();
        states << (!c ? cell(QStringLiteral("-")) : *c ? cell(QStringLiteral("OK"), WARNING_GREEN)
                                                        : cell(QStringLiteral("OFFLINE"), WARNING_GRAY));
    }
    set_details({QVariant(names), QVariant(states)});
}

// ---- leak ----

LeakStatusModule::LeakStatusModule(QObject *parent) : HealthModule(QStringLiteral("Leak"), parent) {}

QColor LeakStatusModule::temperature_colour(double value)
{
    return hue_colour(value, 20.0, 100.0);
}

// The scale runs from 0.3 to 1.0, so 0.65 lands halfway and anything at or above 1.0 is fully red.
QColor LeakStatusModule::pressure_colour(double value)
{
    return hue_colour(value, 0.3, 1.0);
}

// Connection is followed on every board because "NO COMS" depends on them all, while pressure
// flags and rows concern only boards with the climate capability. The state of the previous
// product is emptied first, so its boards cannot appear in the new rows.
void LeakStatusModule::on_product(HSProduct *product)
{
    recorded_.clear();
    climate_.clear();
    row_handles_.clear();
    values_.clear();
    if (product) {
        for (Device *d : product_health::product_devices(product)) {
            bound.bind(d, d->connected, [this] { update_status(); });
            if (!d->has_capability<ClimateDevice>())
                continue;
            climate_.push_back(d);
            bound.bind(d, d->processed_hw_status_counter, [this, d] { on_board(d); });
            // Read once right away, so a flag already present when the product is chosen is not
            // missed.
            on_board(d);
        }
    }
    update_status();
    on_expanded(expanded());
}

// The map serves as a set of board names: the stored 1.0 is never read. Erasing when the flag is
// gone lets the warning end by itself.
void LeakStatusModule::on_board(Device *d)
{
    if (has_flag(d, HardwareStatus::HARDWARE_OVER_PRESSURE))
        recorded_[d->name] = 1.0;
    else
        recorded_.erase(d->name);
    update_status();
}

// The pressure warning is tested before silence, so a board that reported over-pressure and then
// went quiet still shows the warning instead of "NO COMS".
void LeakStatusModule::update_status()
{
    if (!recorded_.empty()) {
        std::vector<QString> names;
        for (const auto &[name, time] : recorded_)
            names.push_back(name);
        set_status(QStringLiteral("WARNING"), WARNING_ORANGE,
                   QStringLiteral("Internal pressure is above the threshold on device(s): ") +
                       product_health::board_name_list(names) +
                       QStringLiteral(". Monitor for pressure leak or contact support."));
    } else if (!product() || all_silent()) {
        set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
    } else {
        set_status(QStringLiteral("OK"), WARNING_GREEN);
    }
}

void LeakStatusModule::on_expanded(bool on)
{
    // The rows' heartbeats go whenever the rows are rebuilt or put away.
    for (auto h : row_handles_)
        bound.release(h);
    // Forgetting the handles after releasing them prevents a second release, and expanding again
    // starts with exactly one set of heartbeats.
    row_handles_.clear();
    values_.clear();
    if (on)
        rebuild_rows();
}

// Each board has six slots: 0 humidity, 1 temperature, 2 pressure, then 3 to 5 for the factory
// temperature, pressure and humidity. The slots start empty, so the table appears at once with
// dashes and fills as packets arrive.
void LeakStatusModule::rebuild_rows()
{
    const int temperature = int(PacketID::INTERNAL_TEMPERATURE);
    const int pressure = int(PacketID::INTERNAL_PRESSURE);
    const int humidity = int(PacketID::INTERNAL_HUMIDITY);
    const int factory = int(PacketID::FACTORY_CLIMATE);
    for (Device *d : climate_) {
        values_[d] = {};
        // Builds the handler for one slot. An empty packet is ignored, which leaves the last good
        // value on display.
        auto store = [this, d](std::size_t index) {
            return [this, d, index](int, int, const PacketValue &data) {
                const auto v = data.to_doubles();
                if (v.empty())
                    return;
                values_[d][index] = v.front();
                refresh_rows();
            };
        };
        row_handles_.push_back(bound.device_heartbeat(*d, humidity, store(0), 5.0));
        row_handles_.push_back(bound.device_heartbeat(*d, temperature, store(1), 5.0));
        row_handles_.push_back(bound.device_heartbeat(*d, pressure, store(2), 5.0));
        // One factory packet can fill three slots. The loop stops at the shorter of three and the
        // packet's length: two values fill slots 3 and 4 and leave 5 as it was, while a longer
        // packet cannot write past the end.
        row_handles_.push_back(bound.device_heartbeat(*d, factory, [this, d](int, int, const PacketValue &data) {
            const auto v = data.to_doubles();
            for (std::size_t i = 0; i < std::min<std::size_t>(3, v.size()); ++i)
                values_[d][3 + i] = v[i];
            refresh_rows();
        }, 5.0));
    }
    refresh_rows();
}

// Rebuilds the whole table on every packet, header first. The slot numbers used here must match
// those the handlers write.
void LeakStatusModule::refresh_rows()
{
    QVariantList rows;
    rows << QVariant(QVariantList{cell(QStringLiteral("Device"), {}, true), cell(QStringLiteral("Humidity"), {}, true),
                                  cell(QStringLiteral("Temp"), {}, true), cell(QStringLiteral("Pressure"), {}, true),
                                  cell(QStringLiteral("F. Temp"), {}, true), cell(QStringLiteral("F. Pressure"), {}, true),
                                  cell(QStringLiteral("F. Humidity"), {}, true)});
    for (Device *d : climate_) {
        const auto &v = values_[d];
        // The empty check comes first because the colour functions need an actual number. Humidity
        // columns bypass this helper and stay uncoloured.
        auto coloured = [&](std::size_t i, bool temperature) {
            if (!v[i])
                return cell(QStringLiteral("-"));
            return cell(fixed(v[i], 2), temperature ? temperature_colour(*v[i]) : pressure_colour(*v[i]));
        };
        rows << QVariant(QVariantList{cell(d->name, {}, true), cell(fixed(v[0], 2)), coloured(1, true), coloured(2, false),
                                      coloured(3, true), coloured(4, false), cell(fixed(v[5], 2))});
    }
    set_details(rows);
}

// ---- joint service ----

JointServiceModule::JointServiceModule(QObject *parent) : HealthModule(QStringLiteral("Joint Service"), parent) {}

void JointServiceModule::on_product(HSProduct *product)
{
    // Raising the generation makes odometer replies still in flight for the previous product
    // recognisable as stale, even if the same product is chosen again.
    ++generation_;
    odometers_.clear();
    row_handles_.clear();
    content_visible_ = false;
    if (auto *arm = dynamic_cast<ProductArm *>(product)) {
        for (Device *j : arm->joints_list()) {
            // A change of connection on any joint asks all joints again, so a joint that comes
            // back gets its figures without the operator doing anything.
            bound.bind(j, j->connected, [this] { request_odometers(); });
            bound.bind(j, j->processed_hw_status_counter, [this] { update_status(); });
        }
        // "NO COMS" is about every board of the arm, not only its joints.
        for (Device *d : arm->device_list())
            bound.bind(d, d->connected, [this] { update_status(); });
        request_odometers();
    }
    update_status();
    on_expanded(expanded());
}

void JointServiceModule::request_odometers()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!arm)
        return;
    // Copied now, so that each reply can be compared with the generation current when it arrives.
    const int generation = generation_;
    // The lambda captures nothing and takes everything as parameters, which live in the
    // coroutine's frame. Captures would belong to the temporary lambda and be gone when the reply
    // resumes it.
    for (Device *j : arm->joints_list()) {
        Joint *joint = j->capability<Joint>();
        if (!joint)
            continue;
        // Each joint on its own: a silent one holds up no other.
        [](QPointer<JointServiceModule> self, QPointer<Device> device, Joint *joint, int generation) -> QCoro::Task<> {
            const auto value = co_await joint->get_joint_odometer();
            // The module, the device or the chosen product may have changed during the wait. This
            // check must stay ahead of any use of self or device.
            if (!self || !device || self->generation_ != generation)
                co_return;
            // Two values are needed, since the table reads both the total and the service figure.
            // A failed or short reply removes the old entry, and that joint shows dashes.
            if (value && value->size() >= 2)
                self->odometers_[device.data()] = *value;
            else
                self->odometers_.erase(device.data());
            const bool visible = !self->odometers_.empty();
            // Signals only when the first entry appears or the last one vanishes, not for each
            // joint that replies.
            if (visible != self->content_visible_) {
                self->content_visible_ = visible;
                emit self->status_changed();
            }
            self->refresh_rows();
        }(QPointer<JointServiceModule>(this), QPointer<Device>(j), joint, generation);
    }
}

// A due joint wins over silence, so the flag stays visible when the boards stop answering. Only
// joints are searched for the flag, while silence is judged over all the product's boards.
void JointServiceModule::update_status()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    const bool due = arm && std::any_of(arm->joints_list().begin(), arm->joints_list().end(),
                                        [](Device *j) { return has_flag(j, HardwareStatus::JOINT_SERVICE_DUE); });
    if (due)
        set_status(QStringLiteral("DUE"), WARNING_RED, QStringLiteral("One or more joints due for service."));
    else if (!arm || all_silent())
        set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
    else
        set_status(QStringLiteral("OK"), WARNING_GREEN);
}

// Existing heartbeats are released first, whether the module is opening, closing or switching
// product; otherwise a rebuild while expanded would leave two per joint.
void JointServiceModule::on_expanded(bool on)
{
    for (auto h : row_handles_)
        bound.release(h);
    row_handles_.clear();
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!on || !arm)
        return;
    for (Device *j : arm->joints_list())
        row_handles_.push_back(bound.device_heartbeat(*j, int(PacketID::JOINT_ODOMETER), [this, j](int, int, const PacketValue &data) {
            const auto v = data.to_doubles();
            // A short packet is skipped and the earlier figures stay, unlike a failed request,
            // which erases them.
            if (v.size() >= 2) {
                odometers_[j] = v;
                refresh_rows();
            }
        }, 1.0));
    refresh_rows();
}

// Replies can arrive while the module is collapsed; they are kept in odometers_, and the rows are
// built from them on the next expansion.
void JointServiceModule::refresh_rows()
{
    auto *arm = dynamic_cast<ProductArm *>(product());
    if (!expanded() || !arm)
        return;
    QVariantList rows;
    rows << QVariant(QVariantList{cell(QStringLiteral("Joint"), {}, true), cell(QStringLiteral("Total revs"), {}, true),
                                  cell(QStringLiteral("Revs to service"), {}, true)});
    for (Device *j : arm->joints_list()) {
        const auto it = odometers_.find(j);
        if (it == odometers_.end()) {
            rows << QVariant(QVariantList{cell(j->name, {}, true), cell(QStringLiteral("-")), cell(QStringLiteral("-"))});
            continue;
        }
        const double total = it->second[0];
        const double until = it->second[1];
        // The total turns red when the second figure is below it: 1200.5 and 1000 show "1200.50"
        // in red beside "1000", while equal figures stay uncoloured.
        rows << QVariant(QVariantList{cell(j->name, {}, true), cell(fixed(total, 2), until < total ? WARNING_RED : QColor()),
                                      cell(fixed(until, 0))});
    }
    set_details(rows);
}

// ---- one hardware flag ----

std::function<MakerSettings()> &IndividualHardwareStatusErrorModule::report_settings()
{
    // Returned by reference, so assigning a new function changes the source of settings for every
    // instance. The default loads them again for each report sent.
    static std::function<MakerSettings()> settings = [] { return MakerSettings::load(); };
    return settings;
}

IndividualHardwareStatusErrorModule::IndividualHardwareStatusErrorModule(HardwareStatus flag, QObject *parent)
    : HealthModule(QString(), parent), flag_(flag)
{
    // A flag without a help entry still gets a usable module: its title falls back to the enum
    // name, then to "UNKNOWN".
    const auto &table = help_error_dict();
    const auto it = table.find(flag);
    if (it != table.end()) {
        set_status(QString::fromStdString(it->second.title), WARNING_RED);
        help_text_ = QString::fromStdString(it->second.help_text);
        level_ = name_of(enum_name(it->second.level), "WARNING");
    } else {
        set_status(name_of(enum_name(flag), "UNKNOWN"), WARNING_RED);
        help_text_ = QStringLiteral("Unknown Error");
        level_ = QStringLiteral("WARNING");
    }
    // Ages grow even when no counter changes, so the rows need a periodic refresh besides the
    // bindings.
    refresh_timer_.setInterval(refresh_period);
    connect(&refresh_timer_, &QTimer::timeout, this, &IndividualHardwareStatusErrorModule::refresh);
}

// Rounds down and switches to minutes at 60 seconds: 59.9 gives "59(s)", 60 and 119 both give
// "1(m)". There is no larger unit, so two hours read "120(m)".
QString IndividualHardwareStatusErrorModule::age_text(std::optional<double> seconds)
{
    if (!seconds)
        return QStringLiteral("-");
    if (*seconds < 60.0)
        return QString::number(qint64(std::floor(*seconds))) + QStringLiteral("(s)");
    return QString::number(qint64(std::floor(*seconds / 60.0))) + QStringLiteral("(m)");
}

// The timer runs only while there is a product. The parent module passes null to flags no longer
// present, which stops their refreshes.
void IndividualHardwareStatusErrorModule::on_product(HSProduct *product)
{
    if (product) {
        for (Device *d : product_health::product_devices(product))
            bound.bind(d, d->processed_hw_status_counter, [this] { refresh(); });
        refresh_timer_.start();
    } else {
        refresh_timer_.stop();
    }
    refresh();
}

// Names, counts and ages are parallel columns, so each board must add one cell to all three,
// including boards that never raised the flag.
void IndividualHardwareStatusErrorModule::refresh()
{
    QVariantList names, counts, ages;
    for (Device *d : product_health::product_devices(product())) {
        names << cell(d->name, {}, true);
        const auto &c = d->processed_hw_status_counter.get();
        const auto it = c ? c->find(flag_) : HwStatusCounter::const_iterator{};
        // The missing counter is tested first because the iterator is then a default one that must
        // not be compared.
        if (!c || it == c->end()) {
            counts << cell(QStringLiteral("0"));
            ages << cell(QStringLiteral("-"));
            continue;
        }
        counts << cell(QString::number(it->second.count));
        // The age uses the device's own clock, the one its last_seen times have to be measured
        // against.
        ages << cell(age_text(std::chrono::duration<double>(d->clock.now() - it->second.last_seen).count()));
    }
    set_details({QVariant(names), QVariant(counts), QVariant(ages)});
}

void IndividualHardwareStatusErrorModule::set_report(const QString &text, bool enabled)
{
    report_text_ = text;
    report_enabled_ = enabled;
    emit report_changed();
}

// Disabling before the sending starts stops a second press from launching another run; the button
// is enabled again at the end of send_reports.
void IndividualHardwareStatusErrorModule::send_report()
{
    if (!report_enabled_)
        return;
    set_report(report_text_, false);
    send_reports();
}

// Sends one report per board that has the flag, one after another. Everything taken from the
// product is collected before the first wait, and the guarded pointers tell afterwards whether the
// module and the arm are still there. A master arm or a missing product gives an empty list.
QCoro::Task<> IndividualHardwareStatusErrorModule::send_reports()
{
    const QPointer<IndividualHardwareStatusErrorModule> self(this);
    const QPointer<ProductArm> arm(dynamic_cast<ProductArm *>(product()));
    std::vector<int> ids;
    if (arm)
        for (Device *d : arm->device_list()) {
            // Boards are picked by the raw counter, while the table shows the processed one, so
            // the two can name different boards.
            const auto &raw = d->hardware_status_counter.get();
            if (raw && raw->count(flag_))
                ids.push_back(d->device_id());
        }
    const int n = int(ids.size());
    int failed = 0;
    const QString name = status();
    for (int i = 0; i < n; ++i) {
        if (!self)
            co_return;
        // With the arm gone, the reports not yet tried count as failed: of five, losing it before
        // the third (i = 2) adds three.
        if (!arm) {
            failed += n - i;
            break;
        }
        set_report(QStringLiteral("Sending %1 of %2").arg(i + 1).arg(n), false);
        AsanaReport report(arm, name, help_text_, QStringLiteral("diagnostics"), {}, ids[std::size_t(i)],
                           report_settings()());
        const AsanaReport::Outcome out = co_await report.send_report_to_asana();
        // A failure is counted and logged, and the loop goes on to the next board.
        if (!out.sent) {
            ++failed;
            log()->error("The report of {} on device {} was not sent: {}", name.toStdString(), ids[std::size_t(i)],
                         out.error.toStdString());
        }
    }
    // The last wait in the loop may have outlived the module, so this check precedes every use of
    // its members below.
    if (!self)
        co_return;
    // Only a report the tracker took counts as sent.
    if (n == 0)
        set_report(QStringLiteral("Nothing to send"), false);
    else if (failed == 0)
        set_report(QString::fromLatin1(SENT_ALL), false);
    else
        set_report(QStringLiteral("%1 of %2 failed").arg(failed).arg(n), false);
    // The result text stays up for this time with the button disabled. The module can vanish
    // during the wait, hence one more check before the button is restored.
    co_await QCoro::sleepFor(sent_shown);
    if (self)
        self->set_report(QString::fromLatin1(SEND_REPORT), true);
}

// ---- hardware status ----

bool HardwareStatusModule::shown_here(HardwareStatus flag)
{
    // Over-pressure and service due have their own modules, Leak and Joint Service, so showing
    // them here would report them twice.
    return flag != HardwareStatus::HARDWARE_OVER_PRESSURE && flag != HardwareStatus::JOINT_SERVICE_DUE &&
           flag != HardwareStatus::JAW_ZERO_REQUIRED && flag != HardwareStatus::CAN_TIMEOUT;
}

HardwareStatusModule::HardwareStatusModule(QObject *parent) : HealthModule(QStringLiteral("Hardware Status"), parent) {}

QList<QObject *> HardwareStatusModule::error_objects() const
{
    return QList<QObject *>(shown_.begin(), shown_.end());
}

// Searches only the flags on show; a module made earlier and now idle is not found.
IndividualHardwareStatusErrorModule *HardwareStatusModule::error_module(HardwareStatus flag) const
{
    for (auto *m : shown_)
        if (m->flag() == flag)
            return m;
    return nullptr;
}

void HardwareStatusModule::on_product(HSProduct *product)
{
    if (product)
        for (Device *d : product_health::product_devices(product))
            bound.bind(d, d->processed_hw_status_counter, [this] { update_errors(); });
    update_errors();
}

// Merges the flags of all boards, so one flag raised on two boards gives a single module that
// lists both. When boards share a flag the later entry replaces the earlier, which is harmless
// because only the keys are used.
void HardwareStatusModule::update_errors()
{
    HwStatusCounter merged;
    for (Device *d : product_health::product_devices(product()))
        if (const auto &c = d->processed_hw_status_counter.get())
            for (const auto &[flag, entry] : *c)
                merged[flag] = entry;
    std::vector<IndividualHardwareStatusErrorModule *> shown;
    // Walking the enum's member list gives the modules a fixed order, whichever flag was raised
    // first.
    for (const auto &e : HardwareStatus_members) {
        if (!merged.count(e.value) || !shown_here(e.value))
            continue;
        // Modules are made on first need and kept for reuse, so the raw pointers in the shown list
        // stay valid when a flag goes away and returns.
        auto &made = made_[e.value];
        if (!made)
            made = std::make_unique<IndividualHardwareStatusErrorModule>(e.value);
        made->set_product(product());
        shown.push_back(made.get());
    }
    // A module off the list gives up its product, which stops its timer.
    for (auto &[flag, m] : made_)
        if (std::find(shown.begin(), shown.end(), m.get()) == shown.end())
            m->set_product(nullptr);
    if (!shown.empty())
        set_status(QStringLiteral("ERROR"), WARNING_RED);
    else if (!product() || all_silent())
        set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
    else
        set_status(QStringLiteral("OK"), WARNING_GREEN);
    // The list signal is held back when the same modules are shown in the same order; changes
    // within a module go out through its own signals.
    if (shown == shown_)
        return;
    shown_ = std::move(shown);
    emit errors_changed();
}

// ---- master-arm voltage ----

MAVoltageModule::MAVoltageModule(QObject *parent) : HealthModule(QStringLiteral("Supply Voltage"), parent) {}

// Without a master arm or its base board nothing is bound, and the update below settles on "NO
// COMS" and a dash.
void MAVoltageModule::on_product(HSProduct *product)
{
    if (auto *ma = dynamic_cast<MasterArm *>(product); ma && ma->ma_base) {
        // Polled at 1 Hz where the board offers it as a heartbeat; followed as a value anyway.
        if (!bound.heartbeat_bind(*ma->ma_base, "supply_voltage", [this] { update_status(); }, 1.0))
            bound.bind(ma->ma_base, ma->ma_base->supply_voltage, [this] { update_status(); });
        bound.bind(ma->ma_base, ma->ma_base->processed_hw_status_counter, [this] { update_status(); });
        bound.bind(ma->ma_base, ma->ma_base->connected, [this] { update_status(); });
    }
    update_status();
}

// The voltage text is stored before set_status, so whoever reacts to the signal reads the new
// figure.
void MAVoltageModule::update_status()
{
    auto *ma = dynamic_cast<MasterArm *>(product());
    MABase *base = ma ? ma->ma_base : nullptr;
    const QString voltage = base && base->supply_voltage.get() ? fixed(base->supply_voltage.get(), 2) : QStringLiteral("-");
    // Compares the rounded text, not the number: 24.001 to 24.004 stays "24.00" and is silent,
    // while 24.004 to 24.006 becomes "24.01" and signals.
    const bool changed = voltage != voltage_text_;
    voltage_text_ = voltage;
    if (!base) {
        set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
    } else {
        const auto &c = base->processed_hw_status_counter.get();
        const auto it = c ? c->find(HardwareStatus::LOW_SUPPLY_VOLTAGE) : HwStatusCounter::const_iterator{};
        // The flag's entry can stay in the counter after the voltage recovers, so its age decides.
        // The test runs only on an update, so the warning ends with the first change after the
        // limit has passed.
        const bool recent = c && it != c->end() &&
                            std::chrono::duration<double>(base->clock.now() - it->second.last_seen).count() <
                                LOW_VOLTAGE_RECENT_S;
        if (recent)
            set_status(QStringLiteral("WARNING"), WARNING_ORANGE);
        else if (!base->connected.get().value_or(false))
            set_status(QStringLiteral("NO COMS"), WARNING_GRAY);
        else
            set_status(QStringLiteral("OK"), WARNING_GREEN);
    }
    // The voltage can change while the status stays "OK", in which case set_status emits nothing
    // and this is what reaches the display.
    if (changed)
        emit status_changed();
}
