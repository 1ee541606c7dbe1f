#include "hudpanels/modules/camera_stream_layout.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/product_removal.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

const auto &logger()
{
    static const auto logger = getLogger("hudpanels.camera_stream");
    return logger;
}

constexpr double PI = std::numbers::pi;
const int POSITION = int(PacketID::POSITION);
const int REQUEST = int(PacketID::REQUEST);
const int KM_END_POS = int(PacketID::KM_END_POS);

// Into [-pi, pi).
double wrap(double angle)
{
    double m = std::fmod(angle + PI, 2 * PI);
    if (m < 0)
        m += 2 * PI;
    return m - PI;
}

double degrees(double radians) { return radians * 180.0 / PI; }
double radians(double degrees) { return degrees * PI / 180.0; }

} // namespace

// ---- the address ----

namespace camera_address {

Checked check(const QString &address)
{
    const QString trimmed = address.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString named = without_login(trimmed);
    if (trimmed.isEmpty())
        return {{}, QStringLiteral("No camera address is set")};
    if (url.isValid() && !STREAM_SCHEMES.contains(url.scheme().toLower()))
        return {{}, QStringLiteral("The camera address \"%1\" is not a stream address: it must begin with %2")
                        .arg(named, STREAM_SCHEMES.join(QStringLiteral("://, ")) + QStringLiteral("://"))};
    if (!url.isValid() || url.host().isEmpty())
        return {{}, QStringLiteral("The camera address \"%1\" is not a valid stream address").arg(named)};
    return {url, {}};
}

QString without_login(const QString &address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        return url.toString(QUrl::RemoveUserInfo);
    // Not a URL we can take apart: drop whatever stands before an '@' after the scheme.
    QString text = address.trimmed();
    static const QRegularExpression login(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*://)?[^/@]*@"));
    text.replace(login, QStringLiteral("\\1"));
    return text;
}

QString masked(const QString &address)
{
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return without_login(address);
    if (!url.password().isEmpty())
        url.setPassword(PASSWORD_MASK);
    return url.toString();
}

QString unmask(const QString &typed, const QString &current)
{
    QUrl url(typed.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.password() != PASSWORD_MASK)
        return typed.trimmed();
    const QUrl kept(current.trimmed(), QUrl::StrictMode);
    url.setPassword(kept.password());
    return url.toString();
}

QString redact(QString text, const QString &address)
{
    const QString trimmed = address.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const QString shown = without_login(trimmed);
    // The whole address in every spelling a player may quote it in.
    for (const QString &form : {trimmed, url.toString(), url.toString(QUrl::FullyEncoded)})
        if (!form.isEmpty() && form != shown)
            text.replace(form, shown);
    // Then the login alone, wherever it still stands.
    const QString user = url.userName(QUrl::FullyDecoded);
    const QString password = url.password(QUrl::FullyDecoded);
    if (!password.isEmpty()) {
        for (const QString &form : {url.password(QUrl::FullyEncoded), password}) {
            // user:password@ first; a bare password only when it is long enough not to eat words.
            text.replace(url.userName(QUrl::FullyEncoded) + u':' + form + u'@', QString());
            text.replace(user + u':' + form + u'@', QString());
            if (form.size() >= 4)
                text.replace(form, PASSWORD_MASK);
        }
    }
    return text;
}

} // namespace camera_address

// ---- the roll ----

CameraStreamManager::CameraStreamManager(QObject *parent) : QObject(parent)
{
    // A removed arm is followed no more; its own removal takes its callbacks off the link.
    removal_listener_ = product_removal::add_listener([this](HSProduct *product) {
        if (product_ && product == static_cast<HSProduct *>(product_.data()))
            drop_product();
    });
}

CameraStreamManager::~CameraStreamManager()
{
    product_removal::remove_listener(removal_listener_);
    task_token_.cancel();
    set_product(nullptr);
}

void CameraStreamManager::set_offset(double offset)
{
    if (!std::isfinite(offset) || offset == offset_)
        return;
    offset_ = offset;
    emit offset_changed();
    update_roll();
}

void CameraStreamManager::set_enabled(bool enabled)
{
    enabled_ = enabled;
    update_task();
}

ProductArm *CameraStreamManager::product() const
{
    return product_.data();
}

void CameraStreamManager::set_product(HSProduct *product)
{
    if (!product) {
        // The key is known to the arm by the callback's id alone.
        if (product_ && wrist_callback_ && !product_->removed())
            product_->remove_permanent_callback(product_->device_ids.size() > 1 ? product_->device_ids[1] : 0, POSITION,
                                                *wrist_callback_);
        drop_product();
        return;
    }
    auto *arm = qobject_cast<ProductArm *>(product);
    if (!arm || arm->removed() || arm->device_ids.size() <= 2) {
        logger()->info("set_product(): {} is no arm with a wrist; still following {}",
                       product->product_name().toStdString(),
                       product_ ? product_->product_name().toStdString() : std::string("nothing"));
        return;
    }
    if (arm == product_)
        return;
    if (product_)
        set_product(nullptr);
    product_ = arm;
    QPointer<CameraStreamManager> self(this);
    // The callback follows the arm's boards to new ids and the arm to new connections.
    wrist_callback_ = arm->set_permanent_callback(arm->device_ids.at(1), POSITION,
                                                  [self](int, int, const PacketValue &value) {
                                                      if (self)
                                                          self->on_wrist_position(value);
                                                  });
    emit product_changed();
    update_task();
}

void CameraStreamManager::drop_product()
{
    const bool had = product_ != nullptr;
    product_ = nullptr;
    wrist_callback_.reset();
    update_task();
    if (had)
        emit product_changed();
}

void CameraStreamManager::update_task()
{
    const bool wanted = enabled_ && product_;
    if (wanted && !task_running_) {
        task_token_ = hc::CancellationToken();
        task_running_ = true;
        hc_asyncio::create_task(request_loop(task_token_), "camera_stream_request_loop");
    } else if (!wanted && task_running_) {
        task_token_.cancel();
        task_running_ = false;
    }
}

QCoro::Task<> CameraStreamManager::request_loop(hc::CancellationToken token)
{
    QPointer<CameraStreamManager> self(this);
    // Every wait below may outlive this object, the arm or its connection: each is looked at
    // again after it. An arm that is gone, re-identified to too few boards or without a link
    // ends or skips a pass; nothing of that is a failure of the task.
    while (!token.cancelled() && self && self->product_) {
        const auto started = std::chrono::steady_clock::now();
        ProductArm *arm = self->product_;
        CommConnection *link = arm->connection();
        if (link && link->connected() && arm->device_ids.size() > 2) {
            const int wrist = arm->device_ids[1];
            const std::optional<int> base = arm->kinematics() ? std::optional<int>(arm->kinematics()->get_kinematics_base_device_id())
                                                              : arm->get_base_device_id();
            link->send(wrist, REQUEST, PacketValue::bytes({uint8_t(POSITION)}));
            if (base) {
                const RequestReply reply = co_await link->request(*base, KM_END_POS, KM_END_POS_TIMEOUT_S, false);
                if (token.cancelled() || !self)
                    co_return;
                if (reply.status == RequestStatus::Timeout)
                    logger()->warn("Requesting KM_END_POS timed out");
                else if (reply.status == RequestStatus::Reply)
                    self->on_end_position(reply.data);
            }
        }
        const auto spent = std::chrono::steady_clock::now() - started;
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(request_period - spent);
        if (rest.count() > 0) {
            if (!co_await token.sleep(rest))
                co_return;
        } else {
            // Let the loop breathe even when a pass took its whole period.
            if (!co_await token.sleep(std::chrono::milliseconds(0)))
                co_return;
        }
    }
    if (self && !token.cancelled())
        self->task_running_ = false;
}

void CameraStreamManager::on_wrist_position(const PacketValue &value)
{
    const std::vector<double> values = value.to_doubles();
    if (values.empty() || !std::isfinite(values.front())) {
        logger()->warn("on_wrist_position(): a wrist POSITION without a value ({}); ignored", value.to_string());
        return;
    }
    if (values.front() == wrist_angle_)
        return;
    wrist_angle_ = values.front();
    update_roll();
}

void CameraStreamManager::on_end_position(const PacketValue &value)
{
    const std::vector<double> values = value.to_doubles();
    if (values.size() < 6 || !std::all_of(values.begin() + 3, values.begin() + 6, [](double v) { return std::isfinite(v); })) {
        logger()->warn("on_end_position(): a KM_END_POS of {} values ({}) has no orientation; ignored", values.size(),
                          value.to_string());
        return;
    }
    const std::array<double, 3> orientation{values[3], values[4], values[5]};
    logger()->info("Got {} {} {}", orientation[0], orientation[1], orientation[2]);
    if (orientation == orientation_)
        return;
    orientation_ = orientation;
    update_roll();
}

double CameraStreamManager::compute_roll(const std::array<double, 3> &e, double wrist, double offset)
{
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    const Eigen::Matrix3d r = (AngleAxisd(e[0], Vector3d::UnitZ()) * AngleAxisd(e[1], Vector3d::UnitY()) *
                               AngleAxisd(e[2], Vector3d::UnitX()) * AngleAxisd(wrist + offset, Vector3d::UnitX()))
                                  .toRotationMatrix();
    // R = Z(g) * Y(b) * X(a): r(2,0) = -sin b, r(2,1) = cos b sin a, r(2,2) = cos b cos a.
    const double cos_b = std::hypot(r(2, 1), r(2, 2));
    double alpha;
    if (cos_b > 1e-9) {
        alpha = std::atan2(r(2, 1), r(2, 2));
    } else {
        // Pitch at +-pi/2: only a - g or a + g is fixed; take g = 0, which leaves Y(b) * X(a).
        alpha = std::atan2(-r(1, 2), r(1, 1));
    }
    // atan2 gives (-pi, pi]; -pi is the same turn as pi.
    return alpha == 0.0 ? 0.0 : -alpha;
}

void CameraStreamManager::update_roll()
{
    const double roll = compute_roll(orientation_, wrist_angle_, offset_);
    if (roll == camera_roll_)
        return;
    camera_roll_ = roll;
    emit camera_roll_changed();
}

// ---- the overlay ----

CameraStreamLayout::CameraStreamLayout(QObject *parent)
    : QObject(parent), csm_(new CameraStreamManager(this)), video_streamer_(new VideoStreamer(this))
{
    video_streamer_->set_source(video_source_);
    connect(csm_, &CameraStreamManager::camera_roll_changed, this, [this] { set_rotation_angle(csm_->camera_roll()); });
    connect(csm_, &CameraStreamManager::offset_changed, this, &CameraStreamLayout::offset_changed);
    filter_timer_.setInterval(filter_period);
    connect(&filter_timer_, &QTimer::timeout, this, &CameraStreamLayout::filter_step);
}

CameraStreamLayout::~CameraStreamLayout()
{
    video_streamer_->set_enabled(false);
    filter_timer_.stop();
    csm_->set_enabled(false);
    csm_->set_product(nullptr);
}

void CameraStreamLayout::set_layout(QQuickItem *overlay, QQuickItem *root)
{
    overlay_ = overlay;
    root_ = root;
    load_settings();
    show_on_root(!disabled_);
    // Only a drawn overlay plays: the stream starts once it is on the screen.
    video_streamer_->set_enabled(overlay_ && !disabled_);
}

void CameraStreamLayout::set_video_source(const QString &source)
{
    if (source == video_source_)
        return;
    video_source_ = source;
    logger()->info("Camera stream address: {}", camera_address::without_login(source).toStdString());
    video_streamer_->set_source(source);
    emit video_source_changed();
}

QString CameraStreamLayout::shown_source() const
{
    return camera_address::without_login(video_source_);
}

void CameraStreamLayout::set_rotate_enabled(bool enabled)
{
    if (enabled != rotate_enabled_) {
        rotate_enabled_ = enabled;
        emit rotate_enabled_changed();
    }
    csm_->set_enabled(enabled);
    if (enabled) {
        filter_timer_.setInterval(filter_period);
        filter_timer_.start(); // restarts a running filter
    } else {
        filter_timer_.stop();
    }
}

void CameraStreamLayout::set_disabled(bool disabled)
{
    if (disabled == disabled_)
        return;
    disabled_ = disabled;
    if (disabled) {
        csm_->set_product(nullptr);
        set_rotate_enabled(false);
    } else {
        set_product_from_name(product_name_);
    }
    show_on_root(!disabled);
    video_streamer_->set_enabled(overlay_ && !disabled);
    emit disabled_changed();
}

void CameraStreamLayout::show_on_root(bool shown)
{
    if (!overlay_)
        return;
    QQuickItem *wanted = shown ? root_.data() : nullptr;
    if (overlay_->parentItem() == wanted)
        return;
    overlay_->setParentItem(wanted);
}

QString CameraStreamLayout::offset() const
{
    return QString::number(degrees(csm_->offset()), 'f', 3);
}

void CameraStreamLayout::set_offset(const QString &text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        logger()->info("set_offset(): \"{}\" is no number of degrees; the offset stays {}", text.toStdString(),
                       offset().toStdString());
        return;
    }
    csm_->set_offset(radians(value));
    save_settings();
}

void CameraStreamLayout::set_product_from_name(const QString &name)
{
    if (name != product_name_) {
        product_name_ = name;
        emit product_name_changed();
    }
    HSProduct *found = name == NO_PRODUCT ? nullptr : HSProduct::get_product_with_name(name);
    if (!found) {
        csm_->set_product(nullptr);
        return;
    }
    csm_->set_product(found);
}

void CameraStreamLayout::load_settings()
{
    std::optional<loadsave::Json> object;
    try {
        object = loadsave::get_settings_object(SETTINGS_FILE);
    } catch (const std::exception &e) {
        logger()->error("load_settings(): {} could not be read: {}", SETTINGS_FILE, e.what());
        return;
    }
    if (!object)
        return;
    if (!object->is_object()) {
        try {
            loadsave::keep_settings_file_aside(SETTINGS_FILE, "CameraStreamLayout", "the settings are no object");
        } catch (const std::exception &e) {
            logger()->error("load_settings(): {} could not be kept aside: {}", SETTINGS_FILE, e.what());
        }
        return;
    }
    // A key of the wrong type keeps its default; the others load.
    auto wrong = [](const char *key, const loadsave::Json &value) {
        logger()->warn("load_settings(): {} in {} is a {}; the default stays", key, SETTINGS_FILE, value.type_name());
    };
    const loadsave::Json &o = *object;
    if (auto it = o.find("video_source"); it != o.end()) {
        if (it->is_string())
            set_video_source(QString::fromStdString(it->get<std::string>()));
        else
            wrong("video_source", *it);
    }
    if (auto it = o.find("offset"); it != o.end()) {
        if (it->is_number() && std::isfinite(it->get<double>()))
            csm_->set_offset(radians(it->get<double>()));
        else
            wrong("offset", *it);
    }
    if (auto it = o.find("product_name"); it != o.end()) {
        if (it->is_string())
            set_product_from_name(QString::fromStdString(it->get<std::string>()));
        else
            wrong("product_name", *it);
    }
    if (auto it = o.find("disabled"); it != o.end()) {
        if (it->is_boolean())
            set_disabled(it->get<bool>());
        else
            wrong("disabled", *it);
    }
    if (auto it = o.find("rotate_enabled"); it != o.end()) {
        if (it->is_boolean())
            set_rotate_enabled(it->get<bool>() && !disabled_);
        else
            wrong("rotate_enabled", *it);
    }
}

void CameraStreamLayout::save_settings() const
{
    loadsave::Json o = loadsave::Json::object();
    o["disabled"] = disabled_;
    o["video_source"] = video_source_.toStdString();
    o["rotate_enabled"] = rotate_enabled_;
    o["product_name"] = product_name_.toStdString();
    o["offset"] = degrees(csm_->offset());
    // The old file stays as it was; the operator's change holds for this run.
    loadsave::save_settings_or_report(o, SETTINGS_FILE, QStringLiteral("The camera view's settings"));
}

void CameraStreamLayout::set_rotation_angle(double angle)
{
    if (angle == rotation_angle_)
        return;
    rotation_angle_ = angle;
    emit rotation_angle_changed();
}

double CameraStreamLayout::filtered(double f, double t)
{
    t = wrap(t);
    f = wrap(f);
    if (f - t > PI)
        t += 2 * PI;
    else if (t - f > PI)
        f += 2 * PI;
    return 0.2 * f + 0.8 * t;
}

void CameraStreamLayout::filter_step()
{
    const double next = filtered(filtered_rotation_angle_, rotation_angle_);
    if (next == filtered_rotation_angle_)
        return;
    filtered_rotation_angle_ = next;
    emit filtered_rotation_angle_changed();
}

CameraStreamLayout::Geometry CameraStreamLayout::resized(Geometry now, double dx, double window_height)
{
    const double upper = window_height - HEIGHT_MARGIN;
    const double width = std::max(MIN_WIDTH, std::min(now.width - dx, upper));
    Geometry out{width, now.x};
    if (width > MIN_WIDTH && width < upper)
        out.x += dx;
    return out;
}

void CameraStreamLayout::resize_by(double dx)
{
    if (!overlay_ || !overlay_->window())
        return;
    const Geometry g = resized({overlay_->width(), overlay_->x()}, dx, overlay_->window()->height());
    overlay_->setWidth(g.width);
    overlay_->setX(g.x);
}

// ---- the player ----

VideoStreamer::VideoStreamer(QObject *parent) : QObject(parent)
{
    player_.setVideoOutput(&own_sink_);
    watch_sink(&own_sink_);
    connect(&player_, &QMediaPlayer::errorOccurred, this, &VideoStreamer::on_error);
    connect(&player_, &QMediaPlayer::mediaStatusChanged, this, &VideoStreamer::on_status);
    connect(&check_timer_, &QTimer::timeout, this, &VideoStreamer::check);
}

VideoStreamer::~VideoStreamer()
{
    check_timer_.stop();
    disconnect(output_gone_);
    disconnect(sink_connection_);
    player_.stop();
    player_.setVideoOutput(static_cast<QObject *>(nullptr));
}

QString VideoStreamer::shown() const
{
    return camera_address::without_login(source_);
}

void VideoStreamer::set_source(const QString &address)
{
    if (address == source_)
        return;
    source_ = address;
    set_message(QString());
    if (enabled_)
        reload();
}

void VideoStreamer::set_enabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    if (!enabled) {
        check_timer_.stop();
        stop_player();
        set_message(QString());
        logger()->info("Camera stream {} closed", shown().toStdString());
        return;
    }
    reload();
}

void VideoStreamer::set_video_output(QObject *output)
{
    if (output == output_)
        return;
    disconnect(output_gone_);
    output_ = output;
    player_.setVideoOutput(output ? output : static_cast<QObject *>(&own_sink_));
    // The drawn output may go before the player: the pictures then go to the own sink again.
    if (output)
        output_gone_ = connect(output, &QObject::destroyed, this, [this] { set_video_output(nullptr); });
    watch_sink(player_.videoSink() ? player_.videoSink() : &own_sink_);
    emit video_output_changed();
}

void VideoStreamer::watch_sink(QVideoSink *sink)
{
    disconnect(sink_connection_);
    sink_connection_ = connect(sink, &QVideoSink::videoFrameChanged, this, &VideoStreamer::on_frame);
}

void VideoStreamer::stop_player()
{
    player_.stop();
    player_.setSource(QUrl());
    set_playing(false);
}

void VideoStreamer::reload()
{
    stop_player();
    const camera_address::Checked checked = camera_address::check(source_);
    if (!checked.ok()) {
        // Loading it again would not make it a stream address: the operator must change it.
        check_timer_.stop();
        if (checked.error != message_)
            logger()->error("{}", checked.error.toStdString());
        set_message(checked.error);
        return;
    }
    ++loads_;
    loaded_at_ = std::chrono::steady_clock::now();
    frames_at_check_ = frames_;
    // A failure stays on the screen until pictures come.
    if (message_.isEmpty())
        set_message(QStringLiteral("Connecting to the camera at %1 ...").arg(shown()));
    player_.setSource(checked.url);
    player_.play();
    check_timer_.setInterval(reconnect_period);
    check_timer_.start();
}

void VideoStreamer::check()
{
    if (!enabled_)
        return;
    const bool new_frames = frames_ > frames_at_check_;
    frames_at_check_ = frames_;
    // A load gets one whole period before it is judged.
    if (std::chrono::steady_clock::now() - loaded_at_ < reconnect_period)
        return;
    const QMediaPlayer::MediaStatus status = player_.mediaStatus();
    const bool loaded = status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
                        status == QMediaPlayer::BufferedMedia;
    if (player_.playbackState() == QMediaPlayer::PlayingState && loaded && new_frames)
        return;
    if (playing_) {
        // It played and went quiet without a word from the player.
        const QString told = QStringLiteral("The camera at %1 stopped sending pictures. Trying again every %2 s")
                                 .arg(shown())
                                 .arg(reconnect_period.count() / 1000.0);
        logger()->warn("{}", told.toStdString());
        set_message(told);
    }
    reload();
}

void VideoStreamer::on_frame()
{
    if (!enabled_)
        return;
    ++frames_;
    if (!playing_) {
        logger()->info("Camera stream {} plays", shown().toStdString());
        set_message(QString());
        set_playing(true);
    }
    emit frame_arrived();
}

void VideoStreamer::on_error(QMediaPlayer::Error error, const QString &text)
{
    if (!enabled_ || error == QMediaPlayer::NoError)
        return;
    set_playing(false);
    QString said = camera_address::redact(text.trimmed(), source_);
    while (said.endsWith(u'.'))
        said.chop(1);
    const QString told = QStringLiteral("The camera at %1 cannot be played: %2. Trying again every %3 s")
                             .arg(shown(), said)
                             .arg(reconnect_period.count() / 1000.0);
    if (told != message_)
        logger()->error("{}", told.toStdString());
    set_message(told);
}

void VideoStreamer::on_status(QMediaPlayer::MediaStatus status)
{
    if (!enabled_ || status != QMediaPlayer::EndOfMedia)
        return;
    const QString told = QStringLiteral("The camera stream at %1 ended. Loading it again").arg(shown());
    logger()->warn("{}", told.toStdString());
    set_message(told);
    // Not from inside the player's own signal.
    QMetaObject::invokeMethod(
        this, [this] {
            if (enabled_)
                reload();
        },
        Qt::QueuedConnection);
}

void VideoStreamer::set_message(const QString &message)
{
    if (message == message_)
        return;
    message_ = message;
    emit message_changed();
}

void VideoStreamer::set_playing(bool playing)
{
    if (playing == playing_)
        return;
    playing_ = playing;
    emit playing_changed();
}
