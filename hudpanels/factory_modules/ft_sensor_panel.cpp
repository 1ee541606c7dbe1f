/*
 * Polls a force-torque sensor and turns each reading into texts, colours and an arrow. The manager
 * runs one coroutine that requests a reading, stores it through take_reading and emits
 * reading_changed; the panel passes that on to the arrow and to its own properties. Connection,
 * device and frequency can change while a request is under way, so the coroutine reads them afresh
 * on each pass and drops replies that no longer match. Showing the panel looks up the chosen
 * connection by name, which starts the polling, and hiding it lets the connection go unless
 * always_show is set.
 */
#include "hudpanels/factory_modules/ft_sensor_panel.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packet_value.h"
#include "HC_Core/enums/packets.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/factory_modules/factory_panel_kit.h"
#include "hudpanels/modules/panel_base/input_parsers.h"
#include "visualisation/scene3d/mesh.h"
#include "visualisation/widgets/vis_widget.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.factory_modules.ft_sensor_panel");
    return logger;
}

constexpr double RAD_TO_DEG = 180.0 / 3.14159265358979323846;
const int READING = static_cast<int>(PacketID::ATI_FT_READING);

scene3d::Material arrow_material()
{
    scene3d::Material m;
    m.color = QColor::fromRgbF(1, 0, 0);
    m.diffuse = QColor::fromRgbF(1, 0, 0);
    m.specular = QColor::fromRgbF(0.35f, 0.35f, 0.35f);
    m.transparency = 0.8;
    return m;
}

// True when the first n values exist and are finite; values after them are not looked at. The size
// test comes first so that the range never runs past the end.
bool all_finite(const std::vector<double> &values, std::size_t n)
{
    return values.size() >= n && std::all_of(values.begin(), values.begin() + long(n), [](double v) { return std::isfinite(v); });
}

} // namespace

// ---- ForceVector ----

ForceVector::ForceVector(QQuick3DNode *parent) : scene3d::Object3D(parent)
{
    const scene3d::Material material = arrow_material();
    // Both made along +z and turned 90° about y to lie along x. The cylinder is one unit long and
    // scaled to the arrow's length.
    cylinder_ = new scene3d::Mesh(scene3d::cylinder_mesh(float(CYLINDER_RADIUS), 1.0f, 16), material, this);
    cylinder_->set_rotation(0, 90, 0);
    cone_ = new scene3d::Mesh(scene3d::cone_mesh(float(CONE_RADIUS), float(CONE_LENGTH), 16), material, this);
    cone_->set_rotation(0, 90, 0);
    // Gives the arrow its zero pose, which needs both meshes to exist already.
    set_force(0, 0, 0);
}

void ForceVector::set_force(double fx, double fy, double fz)
{
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fz))
        return;
    const double magnitude = std::sqrt(fx * fx + fy * fy + fz * fz);
    // A positive turn about y swings the x axis towards -z, hence the minus sign: a force of (0,
    // 0, 10) gives a pitch of -90 degrees.
    pitch_deg_ = -std::atan2(fz, std::sqrt(fx * fx + fy * fy)) * RAD_TO_DEG;
    // With no horizontal force atan2(0, 0) gives 0, so a vertical or zero force has a defined yaw.
    yaw_deg_ = std::atan2(fy, fx) * RAD_TO_DEG;
    // A force of 25 N gives 0.05, and 60 N is capped at 0.1.
    length_ = std::min(1.0, magnitude / MAX_FORCE) * MAX_LENGTH;
    set_rotation_rpy(0, pitch_deg_, yaw_deg_);
    // A zero-length cylinder would be no shape at all: the shortest keeps a trace of it.
    cylinder_->set_scale(1, 1, std::max(length_, 1e-6));
    // The cylinder is centred on its own origin, so moving it by half its length makes it start at
    // the arrow's origin; the cone goes to its far end.
    cylinder_->set_position(length_ / 2, 0, 0);
    cone_->set_position(length_, 0, 0);
}

// ---- FTSensorVisualiser ----

FTSensorVisualiser::FTSensorVisualiser(QQuick3DNode *scene_base, QObject *parent)
    : QObject(parent), base_(std::make_unique<scene3d::Object3D>()), arrow_(std::make_unique<ForceVector>())
{
    base_->set_position(0, 0, BASE_HEIGHT);
    if (scene_base)
        base_->setParentItem(scene_base);
}

FTSensorVisualiser::~FTSensorVisualiser()
{
    // Both are unhooked before the unique_ptr members delete them: the arrow may hang under the
    // base, and the base under a scene node owned elsewhere.
    arrow_->setParentItem(nullptr);
    base_->setParentItem(nullptr);
}

void FTSensorVisualiser::toggle_force_vector(bool on)
{
    if (on)
        base_->add(arrow_.get());
    else if (arrow_->parentItem())
        arrow_->setParentItem(nullptr);
}

// ---- FTSensorManager ----

FTSensorManager::FTSensorManager(QObject *parent) : QObject(parent)
{
    start_polling();
}

FTSensorManager::~FTSensorManager()
{
    // The coroutine may be suspended at this moment. It holds its own copy of the token and checks
    // its guarded pointer before it touches a member again.
    cancel_.cancel();
}

void FTSensorManager::forget_reading()
{
    // Only the flag is lowered. The force and torque keep their last numbers, so has_reading()
    // tells whether they belong to the present device and connection.
    has_reading_ = false;
    emit reading_changed();
}

void FTSensorManager::set_connection(PacketConnection *connection)
{
    if (connection == connection_)
        return;
    // Going from one connection to another needs no new task, since the running loop picks up
    // connection_ on its next pass. Going to null ends the loop at its next check.
    const bool had = connection_ != nullptr;
    connection_ = connection;
    forget_reading();
    if (!had && connection)
        start_polling();
}

bool FTSensorManager::set_device_id(int device_id)
{
    if (device_id < 0 || device_id > 255)
        return false;
    if (device_id != device_id_) {
        device_id_ = device_id;
        forget_reading();
    }
    return true;
}

void FTSensorManager::set_frequency(double frequency)
{
    // NaN compares false with 1.0, so it needs the separate finite test. The stored 0 also keeps a
    // later set_connection from starting the polling.
    if (!std::isfinite(frequency) || frequency < 1.0) {
        log()->warn("Request frequency number too low");
        frequency_ = 0.0;
        cancel_.cancel();
        return;
    }
    frequency_ = frequency;
    // Does nothing while a loop is running; that loop uses the new frequency from its next pass.
    start_polling();
}

void FTSensorManager::start_polling()
{
    if ((polling_ && !cancel_.cancelled()) || frequency_ < 1.0 || !connection_)
        return;
    // A task still ending after a cancel is no longer counted: this one is.
    cancel_ = hc::CancellationToken();
    // Tells this task from a cancelled one that has yet to end. If the frequency goes from 10 to
    // 0.5 and back to 10 during a request, the old task ends with number 1 while generation_ is 2,
    // and so leaves polling_ alone.
    const int generation = ++generation_;
    polling_ = true;
    emit polling_changed();
    hc_asyncio::create_task(poll(cancel_, generation), "ft sensor polling");
}

bool FTSensorManager::take_reading(const std::vector<double> &values)
{
    // All or nothing: a short or non-finite reply leaves the previous reading in place.
    if (!all_finite(values, 6))
        return false;
    force_ = {values[0], values[1], values[2]};
    torque_ = {values[3], values[4], values[5]};
    has_reading_ = true;
    emit reading_changed();
    return true;
}

// Keeps one request under way at a time. The token and number are taken by value so that they live
// in the coroutine across its suspensions.
QCoro::Task<> FTSensorManager::poll(hc::CancellationToken token, int generation)
{
    QPointer<FTSensorManager> self(this);
    while (self && !token.cancelled() && frequency_ >= 1.0 && connection_) {
        const auto started = std::chrono::steady_clock::now();
        const double period = 1.0 / frequency_;
        // Remembers what was asked, because both the connection and the device can change during
        // the wait.
        QPointer<PacketConnection> asked = connection_;
        const int device = device_id_;
        // The wait for a reply is no longer than one period: 0.1 s at 10 Hz, but 0.4 s at 2 Hz.
        const RequestReply reply = co_await asked->request(device, READING, std::min(MAX_TIMEOUT, period), false);
        if (!self || token.cancelled())
            break;
        // A reply for another device or connection than the one now chosen is not this sensor's.
        if (asked == connection_ && device == device_id_) {
            if (reply.status == RequestStatus::Reply)
                take_reading(reply.data.to_doubles());
            else if (reply.status == RequestStatus::Timeout)
                log()->info("Received no response request ATI_FT_READING from device {}", device);
        }
        const auto spent = std::chrono::steady_clock::now() - started;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(period) - spent);
        // Sleeps only for what is left of the period, about 70 ms at 10 Hz after a reply that took
        // 30 ms. The zero sleep still suspends when nothing is left, so the loop does not run on
        // without a break.
        if (rest.count() > 0)
            co_await token.sleep(rest);
        else
            co_await token.sleep(std::chrono::milliseconds(0));
    }
    if (self && generation == generation_) {
        polling_ = false;
        emit polling_changed();
    }
}

bool FTSensorManager::tare()
{
    if (!connection_ || !has_reading_) {
        log()->warn("Tare refused: no reading from device {} on this connection yet", device_id_);
        return false;
    }
    const PacketValue zero = PacketValue::floats({float(force_[0]), float(force_[1]), float(force_[2]),
                                                  float(torque_[0]), float(torque_[1]), float(torque_[2])});
    // The result speaks for the sending only; that the sensor took the new zero shows in later
    // readings.
    return connection_->send_packet(device_id_, READING, zero, false);
}

// ---- FTSensorPanel ----

FTSensorPanel::FTSensorPanel(QQuick3DNode *scene_base, QObject *parent) : OperatorPanel(parent)
{
    if (!scene_base)
        if (VisWidget *view = VisWidget::getInstance())
            scene_base = view->base();
    visualiser_ = std::make_unique<FTSensorVisualiser>(scene_base);
    QObject::connect(&manager_, &FTSensorManager::reading_changed, this, [this] {
        if (manager_.has_reading())
            visualiser_->set_force(manager_.force()[0], manager_.force()[1], manager_.force()[2]);
        emit reading_changed();
    });
    // Prefers the second name when there are two or more, and otherwise takes the only one. This
    // just picks a name; the connection is made in on_shown.
    const QStringList names = connection_names();
    if (!names.isEmpty())
        chosen_name_ = names.size() >= 2 ? names[1] : names.front();
}

FTSensorPanel::~FTSensorPanel() = default;

QStringList FTSensorPanel::connection_names() const
{
    QStringList names;
    for (CommConnection *c : CommConnection::connections())
        if (c && c->type() != CommType::SIMULATOR)
            names << c->name;
    return names;
}

QString FTSensorPanel::connection_name() const
{
    return chosen_name_;
}

QString FTSensorPanel::connect_text() const
{
    return manager_.connection() && manager_.connection()->connected() ? QStringLiteral("Connected")
                                                                        : QStringLiteral("Check");
}

QColor FTSensorPanel::connect_colour() const
{
    return manager_.connection() && manager_.connection()->connected() ? factory_kit::good_colour()
                                                                        : factory_kit::navy_colour();
}

void FTSensorPanel::set_connection(const QString &name)
{
    // The name is kept even when no connection has it, so the next showing tries it again. The
    // manager then gets null and stops polling.
    chosen_name_ = name;
    CommConnection *found = nullptr;
    for (CommConnection *c : CommConnection::connections())
        if (c && c->name == name && c->type() != CommType::SIMULATOR) {
            found = c;
            break;
        }
    manager_.set_connection(found);
    emit connection_changed();
}

QString FTSensorPanel::device_id_text() const
{
    return QString::asprintf("0x%02X", unsigned(manager_.device_id()));
}

bool FTSensorPanel::set_device_id_text(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = false;
    // Both "0x0D" and "13" give 13. "0x100" parses to 256 and is then refused by the manager, as
    // is a negative number.
    const int value = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toInt(&ok, 16) : t.toInt(&ok, 10);
    QString error;
    if (!ok)
        error = QStringLiteral("not a decimal or 0x hexadecimal number");
    else if (!manager_.set_device_id(value))
        error = QStringLiteral("a device id is 0 to 255");
    if (!error.isEmpty()) {
        log()->warn("Invalid device id {} {}", text.toStdString(), error.toStdString());
        set_message(QStringLiteral("Invalid device id %1: %2").arg(text, error));
    }
    // Emitted after a refusal too, so that the field returns to the id still in use.
    emit settings_changed();
    return error.isEmpty();
}

QString FTSensorPanel::frequency_text() const
{
    return QString::number(manager_.frequency(), 'f', 2);
}

bool FTSensorPanel::set_frequency_text(const QString &text)
{
    const std::optional<double> value = input_parsers::finite_number(text);
    if (!value) {
        log()->warn("Invalid request_frequency {} not a number", text.toStdString());
        set_message(QStringLiteral("Invalid request frequency %1").arg(text));
        emit settings_changed();
        return false;
    }
    // A number below 1 still counts as accepted here: the manager sets 0 and the field then reads
    // "0.00".
    manager_.set_frequency(*value);
    emit settings_changed();
    return true;
}

QColor FTSensorPanel::magnitude_colour(double value, double full)
{
    // A non-finite value is coloured like 0. The hue falls from 0.7 to 0 as the value grows, so
    // 12.5 of 25 gives 0.35; full must be above 0.
    const double m = std::isfinite(value) ? std::min(std::abs(value), full) : 0.0;
    return QColor::fromHsvF(float(0.7 - 0.7 * m / full), 0.75f, 0.75f, 0.7f);
}

QStringList FTSensorPanel::force_texts() const
{
    QStringList out;
    for (double v : manager_.force())
        out << QString::number(v, 'f', 2);
    return out;
}

QStringList FTSensorPanel::torque_texts() const
{
    QStringList out;
    for (double v : manager_.torque())
        out << QString::number(v, 'f', 2);
    return out;
}

QList<QColor> FTSensorPanel::force_colours() const
{
    QList<QColor> out;
    for (double v : manager_.force())
        out << magnitude_colour(v, MAX_FORCE);
    return out;
}

QList<QColor> FTSensorPanel::torque_colours() const
{
    QList<QColor> out;
    for (double v : manager_.torque())
        out << magnitude_colour(v, MAX_TORQUE);
    return out;
}

bool FTSensorPanel::tare()
{
    const bool sent = manager_.tare();
    set_message(sent ? QStringLiteral("Tare sent") : QStringLiteral("Tare refused: no reading from this sensor yet"));
    return sent;
}

void FTSensorPanel::toggle_force_vector(bool on)
{
    visualiser_->toggle_force_vector(on);
    emit arrow_changed();
}

QStringList FTSensorPanel::base_position_texts() const
{
    QStringList out;
    for (double v : visualiser_->base().pos())
        out << QString::number(v, 'f', 2);
    return out;
}

QStringList FTSensorPanel::base_rotation_texts() const
{
    QStringList out;
    for (double v : visualiser_->base().rot())
        out << QString::number(v, 'f', 2);
    return out;
}

bool FTSensorPanel::set_base_position(int index, const QString &text)
{
    const std::optional<double> value = input_parsers::finite_number(text);
    // The index is checked before it is cast to an unsigned type. The signal on refusal makes the
    // field show the unchanged value again.
    if (!value || index < 0 || index > 2) {
        emit base_changed();
        return false;
    }
    auto p = visualiser_->base().pos();
    p[std::size_t(index)] = *value;
    visualiser_->base().set_position(p);
    emit base_changed();
    return true;
}

bool FTSensorPanel::set_base_rotation(int index, const QString &text)
{
    const std::optional<double> value = input_parsers::finite_number(text);
    if (!value || index < 0 || index > 2) {
        emit base_changed();
        return false;
    }
    auto r = visualiser_->base().rot();
    r[std::size_t(index)] = *value;
    visualiser_->base().set_rotation(r);
    emit base_changed();
    return true;
}

void FTSensorPanel::set_message(const QString &text)
{
    message_ = text;
    emit message_changed();
}

void FTSensorPanel::on_shown()
{
    // Looks the name up again, so a connection made since the last showing is found.
    set_connection(chosen_name_);
}

void FTSensorPanel::on_hidden()
{
    if (always_show)
        return;
    // Goes to the manager directly, which leaves chosen_name_ as it was for the next showing;
    // connection_changed therefore has to be emitted here.
    manager_.set_connection(nullptr);
    toggle_force_vector(false);
    emit connection_changed();
}
