/*
 * Finds out whether a chosen device answers on a chosen connection, polls its values while it
 * does, and turns typed text into packets for it. Opening the console, or changing connection or
 * device, bumps a generation counter and asks for the mode; a reply marks the device present and
 * starts the poll timer, a time-out stops it. Replies arrive in coroutines, so a resumed step
 * checks that the console still exists and its generation is current before touching state. Sends
 * share one gate that refuses them without a connection or while sending is held. Saving has its
 * own counter and compares the device's save count before and after.
 */
#include "hudpanels/factory_modules/joint_control.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "hudpanels/modules/panel_base/input_parsers.h"

#include <cmath>

namespace {

using factory_kit::LineKind;

constexpr int pid(PacketID id)
{
    return static_cast<int>(id);
}

const char *const CONSOLE_HEAD = "[b]>[/b] Encoder Calibration Console";

QString mode_text(int mode)
{
    // A number with no matching enumerator still gets a text, so a device reporting an unlisted
    // mode shows "UNKNOWN (n)". The name is built from pointer and length, so it need not end in a
    // null character.
    const auto name = enum_name(static_cast<Mode>(mode));
    return name ? QStringLiteral("%1 (%2)").arg(QString::fromLatin1(name->data(), qsizetype(name->size()))).arg(mode)
                : QStringLiteral("UNKNOWN (%1)").arg(mode);
}

// Everyone who holds sending, or demands where the value is a motion demand.
QString holders_of(int packet_id, const PacketValue &value)
{
    // The general holders come first; demand holders are appended only for a motion demand, and a
    // name on both lists appears once. With both lists empty the text blames the station itself,
    // so the refusal line always names something.
    std::vector<std::string> names = sending_switch::holds().holders();
    if (sending_switch::is_motion_demand(packet_id, value))
        for (const std::string &n : sending_switch::demand_holds().holders())
            if (std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
    QStringList out;
    for (const std::string &n : names)
        out << QString::fromStdString(n);
    return out.isEmpty() ? QStringLiteral("the station (sending is off)") : out.join(QStringLiteral(", "));
}

} // namespace

// kind_ is declared before period_ and so is initialised first, which lets period_ read the member
// after the argument has been moved away. The mode spinners are children of this object and are
// freed with it.
JointConsole::JointConsole(Kind kind, QObject *parent)
    : QObject(parent), kind_(std::move(kind)), console_(QString::fromLatin1(CONSOLE_HEAD)), period_(kind_.period)
{
    connect(&console_, &factory_kit::FactoryConsole::text_changed, this, &JointConsole::console_changed);
    connect(&poll_timer_, &QTimer::timeout, this, &JointConsole::poll_pass);
    for (const auto &entry : Mode_members)
        mode_options_.append(new factory_kit::ModeSpinner(mode_text(int(entry.value)), int(entry.value), this));
}

JointConsole::~JointConsole()
{
    *alive_ = false;
}

QStringList JointConsole::mode_texts()
{
    QStringList out;
    for (const auto &entry : Mode_members)
        out << mode_text(int(entry.value));
    return out;
}

void JointConsole::write(const QString &line, LineKind kind)
{
    console_.write(line, kind);
}

void JointConsole::clear_console()
{
    console_.clear();
}

void JointConsole::after(std::chrono::milliseconds delay, std::function<void()> fn)
{
    // The hook replaces the timer entirely when set. On the timer path, passing this as context
    // means fn is not run once the console has been destroyed.
    if (schedule) {
        schedule(this, delay, std::move(fn));
        return;
    }
    QTimer::singleShot(delay, this, std::move(fn));
}

double JointConsole::timeout() const
{
    // Follows the current period when the kind fixes no time-out: a period of 0.1 s gives 0.6 s.
    return kind_.request_timeout.value_or(period_ + 0.5);
}

void JointConsole::open()
{
    open_ = true;
    // The initial connection is chosen on the first opening only, and only if none was set before,
    // so reopening keeps the user's choice. Setting it already starts a check; the one below
    // supersedes it through the generation counter.
    if (!first_open_done_) {
        first_open_done_ = true;
        if (!connection_)
            set_connection(factory_kit::initial_connection());
    }
    write(QStringLiteral("Setting all controls to off"));
    factory_kit::LinkHold::set_all_controls_off();
    check_device();
}

void JointConsole::close()
{
    open_ = false;
    poll_timer_.stop();
}

// ---- choices ----

QString JointConsole::connection_name() const
{
    return connection_ ? connection_->name : QStringLiteral("NONE");
}

void JointConsole::set_connection(const QString &name)
{
    set_connection(factory_kit::connection_named(name));
}

void JointConsole::set_connection(CommConnection *connection)
{
    // Choosing the same connection again does nothing, so it does not trigger a new device check.
    if (connection == connection_)
        return;
    connection_ = connection;
    emit connection_changed();
    check_device();
}

bool JointConsole::set_device_id(int id)
{
    if (id < 0 || id > 254) {
        write(QStringLiteral("Device ID must be 0 to 254"), LineKind::Error);
        return false;
    }
    if (id == device_id_)
        return true;
    device_id_ = id;
    emit settings_changed();
    check_device();
    return true;
}

QString JointConsole::connection_button_text() const
{
    return factory_kit::connection_text(connection_, QStringLiteral("Check"));
}

QColor JointConsole::connection_button_colour() const
{
    return factory_kit::connection_colour(connection_);
}

// ---- presence and polling ----

void JointConsole::set_device_present(bool present)
{
    // Every answered poll comes through here, so the early return keeps the console to one line
    // per change and stops replies from restarting the timer.
    if (present == device_present_)
        return;
    device_present_ = present;
    if (present) {
        write(QStringLiteral("Device %1 Connected").arg(device_id_), LineKind::Success);
        poll_timer_.start(std::chrono::milliseconds(qint64(period_ * 1000)));
    } else {
        write(QStringLiteral("Lost device connection."));
        // Only the mode text is reset on a loss; the four numbers keep their last reported values.
        current_mode_str_ = QStringLiteral("UNKNOWN");
        poll_timer_.stop();
        emit values_changed();
    }
    emit presence_changed();
}

void JointConsole::check_device()
{
    // The bump must come before the request, so that the new request carries the new number and
    // answers still in flight are dropped. Presence is cleared without a "Lost" line, because this
    // is a fresh check and not a time-out.
    ++generation_;
    if (device_present_) {
        device_present_ = false;
        poll_timer_.stop();
        emit presence_changed();
    }
    if (connection_)
        request(pid(PacketID::MODE), generation_);
}

void JointConsole::poll_pass()
{
    // The connection button's text and colour are notified by this signal too, so each tick makes
    // the view read them again even when presence is unchanged.
    emit presence_changed();
    if (!device_present_) {
        poll_timer_.stop();
        return;
    }
    for (int packet : kind_.polled)
        request(packet, generation_);
}

void JointConsole::take(int packet_id, const PacketValue &value)
{
    const std::vector<double> v = value.to_doubles();
    // An empty or non-finite answer leaves the shown values alone; converting NaN to an int for
    // the mode would be undefined behaviour.
    if (v.empty() || !std::isfinite(v[0]))
        return;
    switch (PacketID(packet_id)) {
    case PacketID::MODE: current_mode_str_ = mode_text(int(v[0])); break;
    case PacketID::OPENLOOP: openloop_ = v[0]; break;
    case PacketID::VELOCITY: velocity_ = v[0]; break;
    case PacketID::POSITION: position_ = v[0]; break;
    case PacketID::CURRENT: current_ = v[0]; break;
    default: return;
    }
    emit values_changed();
}

QCoro::Task<> JointConsole::request(int packet_id, quint64 generation)
{
    // The flag is copied into the coroutine frame before the first suspension. After the wait it
    // must be tested first, since comparing generation_ already reads a member.
    const auto alive = alive_;
    QPointer<CommConnection> c = connection_;
    if (!c)
        co_return;
    // The request's time-out is the silence limit: no answer within it is a lost device.
    const double limit = std::min(timeout(), kind_.silence.value_or(timeout()));
    const RequestReply reply = co_await c->request(device_id_, packet_id, limit, false);
    if (!*alive || generation != generation_)
        co_return;
    switch (reply.status) {
    case RequestStatus::Reply:
        set_device_present(true);
        take(packet_id, reply.data);
        break;
    case RequestStatus::Timeout: set_device_present(false); break;
    // A request that never went out says nothing about the device, so presence stays as it was.
    case RequestStatus::NotSent: break;
    }
}

// ---- sending ----

bool JointConsole::queue(int packet_id, const PacketValue &value)
{
    if (!connection_) {
        write(QStringLiteral("Connection not set"), LineKind::Error);
        return false;
    }
    if (!sending_switch::may_send(packet_id, value, false)) {
        write(QStringLiteral("Not sent: sending is held by %1").arg(factory_kit::FactoryConsole::escape(holders_of(packet_id, value))),
              LineKind::Error);
        return false;
    }
    return connection_->send(device_id_, packet_id, value) == 1;
}

bool JointConsole::send_mode(const QString &text)
{
    // Accepts the "NAME (n)" form of the mode list as well as a bare name: everything from the
    // first space on is dropped, so the number in brackets is not checked against the name.
    const QString name = text.trimmed().section(QLatin1Char(' '), 0, 0);
    const auto mode = enum_from_name<Mode>(name.toStdString());
    if (name.isEmpty() || !mode) {
        write(QStringLiteral("Cant find Mode"), LineKind::Error);
        return false;
    }
    write(QStringLiteral("Sending mode %1").arg(int(*mode)));
    return queue(pid(PacketID::MODE), PacketValue::ints({int(*mode)}));
}

bool JointConsole::send_number(int packet_id, const QString &text, const char *name, bool say)
{
    const auto v = input_parsers::finite_number(text);
    if (!v) {
        write(QStringLiteral("%1: \"%2\" is not a number; nothing sent")
                  .arg(QString::fromLatin1(name), factory_kit::FactoryConsole::escape(text)),
              LineKind::Error);
        return false;
    }
    // Only the open loop asks for this line; velocity, position and current are sent without an
    // echo.
    if (say)
        write(QStringLiteral("Sending %1 %2").arg(QString::fromLatin1(name)).arg(*v));
    return queue(packet_id, PacketValue::floats({float(*v)}));
}

bool JointConsole::send_openloop(const QString &text)
{
    return send_number(pid(PacketID::OPENLOOP), text, "openloop", true);
}

bool JointConsole::send_velocity(const QString &text)
{
    return send_number(pid(PacketID::VELOCITY), text, "velocity", false);
}

bool JointConsole::send_position(const QString &text)
{
    return send_number(pid(PacketID::POSITION), text, "position", false);
}

bool JointConsole::send_current(const QString &text)
{
    return send_number(pid(PacketID::CURRENT), text, "current", false);
}

bool JointConsole::set_request_period(const QString &text)
{
    const auto v = input_parsers::finite_number(text);
    if (!kind_.period_settable || !v || *v <= 0) {
        write(QStringLiteral("Request period: a number of seconds above 0; kept at %1").arg(period_), LineKind::Warning);
        // Nothing changed, but the signal lets a bound field go back to the period that was kept.
        emit settings_changed();
        return false;
    }
    period_ = *v;
    emit settings_changed();
    // A running timer takes the new period at once; a stopped one gets it when the device is next
    // found. For 0.0004 s the product truncates to 0 ms, which would fire on every pass of the
    // event loop, so it is raised to 1 ms.
    if (poll_timer_.isActive())
        poll_timer_.start(std::chrono::milliseconds(std::max<qint64>(1, qint64(period_ * 1000))));
    return true;
}

// ---- the callback save ----

void JointConsole::do_save_config()
{
    QPointer<CommConnection> c = connection_;
    if (!c) {
        write(QStringLiteral("Connection not set"), LineKind::Error);
        return;
    }
    // A second save raises the number, so the callbacks and replies of the first one return
    // without changing the label.
    const quint64 generation = ++save_generation_;
    save_string_ = QStringLiteral("SAVING ...");
    emit save_changed();
    QPointer<JointConsole> self(this);
    after(SAVE_GIVE_UP, [self, generation] {
        if (!self || generation != self->save_generation_)
            return;
        // This fires after every save that was not superseded. A label still at "SAVING ..." means
        // no result came and turns to failed; a shown result goes back to plain "SAVE".
        self->save_string_ =
            self->save_string_ == QStringLiteral("SAVING ...") ? QStringLiteral("SAVE: Failed") : QStringLiteral("SAVE");
        emit self->save_changed();
    });
    const int device = device_id_;
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine frame while captures would die with the temporary lambda at the
    // first suspension.
    [](QPointer<JointConsole> self, QPointer<CommConnection> c, int device, quint64 generation,
       double timeout) -> QCoro::Task<> {
        const RequestReply before = co_await c->request(device, pid(PacketID::SAVE), timeout, false);
        // Without a starting count there is nothing to compare, so no save is sent. The label
        // stays at "SAVING ..." until the give-up timer changes it.
        if (!self || !c || generation != self->save_generation_ || before.status != RequestStatus::Reply ||
            before.data.to_doubles().empty())
            co_return;
        const double count = before.data.to_doubles().front();
        if (!self->queue(pid(PacketID::SAVE), PacketValue::ints({0})))
            co_return;
        self->after(SAVE_RECOUNT, [self, c, device, generation, count, timeout] {
            if (!self || !c || generation != self->save_generation_)
                return;
            [](QPointer<JointConsole> self, QPointer<CommConnection> c, int device, quint64 generation, double count,
               double timeout) -> QCoro::Task<> {
                const RequestReply after = co_await c->request(device, pid(PacketID::SAVE), timeout, false);
                if (!self || generation != self->save_generation_)
                    co_return;
                const std::vector<double> v = after.data.to_doubles();
                // Success needs a higher count: 7 before and 8 after passes, while 7 again, an
                // empty answer or a time-out is an error.
                if (after.status == RequestStatus::Reply && !v.empty() && v[0] > count) {
                    self->save_string_ = QStringLiteral("SAVE: SUCCESSFUL");
                } else {
                    self->save_string_ = QStringLiteral("SAVE: ERROR");
                    self->write(QStringLiteral("SAVE_ERROR: Ensure you are in factory mode. save counter did not "
                                               "increment."),
                                LineKind::Error);
                }
                emit self->save_changed();
            }(self, c, device, generation, count, timeout);
        });
    }(self, c, device, generation, timeout());
}

// ---- the docked panel ----

JointControlPanel::JointControlPanel(QObject *parent)
    : FactoryDockedPanel(parent),
      console_(new JointConsole({.period_settable = true,
                                 .period = 0.1,
                                 .polled = {pid(PacketID::MODE), pid(PacketID::OPENLOOP), pid(PacketID::VELOCITY),
                                            pid(PacketID::CURRENT), pid(PacketID::POSITION)},
                                 .request_timeout = std::nullopt,
                                 .silence = std::nullopt},
                                this))
{
}

void JointControlPanel::on_shown()
{
    QPointer<JointConsole> c(console_);
    // Both checks run when the delay ends, so a panel hidden again by then never opens its console
    // or switches controls off.
    QTimer::singleShot(JointConsole::open_delay, this, [c, this] {
        if (c && shown())
            c->open();
    });
}
