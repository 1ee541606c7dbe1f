#pragma once
// The arm camera's video in a movable, resizable window over the main screen. The picture can be
// turned so that the horizon stays level while the wrist rolls: CameraStreamManager works the
// camera's roll out of the arm's end-effector orientation (KM_END_POS) and its wrist angle, and
// the overlay eases towards it thirty times a second.
//
// The stream address may carry the camera's login (rtsp://user:password@host/...). It is kept as
// the operator typed it, because the camera needs it, but it never reaches a log line or the
// screen: everything shown or logged goes through camera_address::without_login().
#include "HC_Core/async_tools.h"
#include "products/hs_product.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <optional>

#include <QMediaPlayer>
#include <QVideoSink>

class ProductArm;

namespace camera_address {

// Only these play: a camera address is never a file, a device or a pipeline description.
inline const QStringList STREAM_SCHEMES{QStringLiteral("rtsp"), QStringLiteral("rtsps"), QStringLiteral("rtspt"),
                                        QStringLiteral("http"), QStringLiteral("https")};
// What the settings panel shows in place of a password.
inline const QString PASSWORD_MASK = QStringLiteral("****");

// The address as a URL the player may open, or why it may not be opened (the reason names the
// address without its login).
struct Checked {
    QUrl url;
    QString error;
    bool ok() const { return error.isEmpty(); }
};
Checked check(const QString &address);

// The address without user name and password: what logs and messages name.
QString without_login(const QString &address);
// The address with the password replaced by PASSWORD_MASK (the user name stays): what the
// settings panel shows.
QString masked(const QString &address);
// What the operator typed into the panel: a masked password stands for the one `current` holds,
// so editing the host of a masked address keeps the login.
QString unmask(const QString &typed, const QString &current);
// `text` (a player's error, for one) with every form of the address's login taken out.
QString redact(QString text, const QString &address);

} // namespace camera_address

// The camera's roll from the arm it is mounted on.
class CameraStreamManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(double offset READ offset WRITE set_offset NOTIFY offset_changed)
    Q_PROPERTY(double camera_roll READ camera_roll NOTIFY camera_roll_changed)
public:
    static constexpr double DEFAULT_OFFSET = 1.5;
    // One pass of the request task: the wrist's POSITION and the base's KM_END_POS.
    static inline std::chrono::milliseconds request_period{50};
    static constexpr double KM_END_POS_TIMEOUT_S = 0.05;

    explicit CameraStreamManager(QObject *parent = nullptr);
    ~CameraStreamManager() override;

    double offset() const { return offset_; }
    void set_offset(double offset);
    double camera_roll() const { return camera_roll_; }

    bool enabled() const { return enabled_; }
    // On with a product, the request task runs; off ends it.
    void set_enabled(bool enabled);

    ProductArm *product() const;
    // Nothing drops the followed arm. An arm with more than two boards becomes the followed one;
    // anything else (no arm, or an arm of two boards or fewer) is ignored.
    void set_product(HSProduct *product);

    bool task_running() const { return task_running_; }
    const std::array<double, 3> &end_effector_orientation() const { return orientation_; }
    double wrist_angle() const { return wrist_angle_; }

    // Received: the wrist joint's POSITION and the base's KM_END_POS (x, y, z, yaw, pitch, roll).
    void on_wrist_position(const PacketValue &value);
    void on_end_position(const PacketValue &value);

    // R = Z(e3) * Y(e4) * X(e5) * X(wrist + offset), written back as Z(g) * Y(b) * X(a): the roll is -a.
    static double compute_roll(const std::array<double, 3> &orientation, double wrist, double offset);

signals:
    void offset_changed();
    void camera_roll_changed();
    void product_changed();

private:
    QCoro::Task<> request_loop(hc::CancellationToken token);
    void update_task();
    void update_roll();
    void drop_product();

    double offset_ = DEFAULT_OFFSET;
    double camera_roll_ = 0.0;
    bool enabled_ = false;
    QPointer<ProductArm> product_;
    std::optional<HSProduct::CallbackId> wrist_callback_;
    std::array<double, 3> orientation_{0.0, 0.0, 0.0};
    double wrist_angle_ = 0.0;
    bool task_running_ = false;
    hc::CancellationToken task_token_;
    hc::CallbackToken removal_listener_ = 0;
};

// The player of the camera's stream. While enabled it looks every reconnect_period whether
// pictures still come, and loads the stream again when they do not; a stream that ends is loaded
// again at once. What went wrong is told in `message`, without the login.
class VideoStreamer : public QObject {
    Q_OBJECT
    // Where the pictures are drawn (a VideoOutput); without one they go to a sink of its own.
    Q_PROPERTY(QObject *video_output READ video_output WRITE set_video_output NOTIFY video_output_changed)
    Q_PROPERTY(QString message READ message NOTIFY message_changed)
    Q_PROPERTY(bool playing READ playing NOTIFY playing_changed)
public:
    static inline std::chrono::milliseconds reconnect_period{4000};

    explicit VideoStreamer(QObject *parent = nullptr);
    ~VideoStreamer() override;

    // The stream's address, login included.
    void set_source(const QString &address);
    QString source() const { return source_; }
    bool enabled() const { return enabled_; }
    // Off stops the player and its checks: nothing is received any more.
    void set_enabled(bool enabled);

    QObject *video_output() const { return output_; }
    void set_video_output(QObject *output);

    QString message() const { return message_; }
    // Pictures came since the stream was last loaded.
    bool playing() const { return playing_; }
    // Pictures received while enabled.
    qint64 frames() const { return frames_; }
    // Loads of the stream (the first included).
    int loads() const { return loads_; }
    const QMediaPlayer &player() const { return player_; }

    // One reconnection check (the timer's work).
    void check();

signals:
    void video_output_changed();
    void message_changed();
    void playing_changed();
    void frame_arrived();

private:
    void reload();
    void stop_player();
    void watch_sink(QVideoSink *sink);
    void on_frame();
    void on_error(QMediaPlayer::Error error, const QString &text);
    void on_status(QMediaPlayer::MediaStatus status);
    void set_message(const QString &message);
    void set_playing(bool playing);
    QString shown() const;

    QMediaPlayer player_;
    QVideoSink own_sink_;
    QPointer<QObject> output_;
    QMetaObject::Connection sink_connection_;
    QMetaObject::Connection output_gone_;
    QTimer check_timer_;
    QString source_;
    bool enabled_ = false;
    bool playing_ = false;
    qint64 frames_ = 0;
    qint64 frames_at_check_ = 0;
    int loads_ = 0;
    std::chrono::steady_clock::time_point loaded_at_;
    QString message_;
};

// The overlay: its settings, the roll it turns the picture by, and its place on the main screen.
class CameraStreamLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString video_source READ video_source WRITE set_video_source NOTIFY video_source_changed)
    // The address as the screen may show it (no login).
    Q_PROPERTY(QString shown_source READ shown_source NOTIFY video_source_changed)
    Q_PROPERTY(QString product_name READ product_name NOTIFY product_name_changed)
    Q_PROPERTY(bool rotate_enabled READ rotate_enabled WRITE set_rotate_enabled NOTIFY rotate_enabled_changed)
    Q_PROPERTY(double rotation_angle READ rotation_angle NOTIFY rotation_angle_changed)
    // The eased roll the picture is turned by (radians).
    Q_PROPERTY(double _rotation_angle READ filtered_rotation_angle NOTIFY filtered_rotation_angle_changed)
    Q_PROPERTY(bool disabled READ disabled WRITE set_disabled NOTIFY disabled_changed)
    Q_PROPERTY(QString offset READ offset WRITE set_offset NOTIFY offset_changed)
    Q_PROPERTY(QObject *csm READ csm_object CONSTANT)
    Q_PROPERTY(QObject *video_streamer READ video_streamer_object CONSTANT)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/CameraStreamLayout.qml");
    static inline const char SETTINGS_FILE[] = "camera_stream_settings.json";
    // The camera on the arm's private network (its login, when it needs one, is part of the address).
    static inline const QString DEFAULT_VIDEO_SOURCE = QStringLiteral("rtsp://192.168.2.10:554/stream=1");
    static inline const QString NO_PRODUCT = QStringLiteral("NONE");
    static inline std::chrono::milliseconds filter_period{33};
    static constexpr double MIN_WIDTH = 200.0;
    // The overlay is never wider than the window is high, less this.
    static constexpr double HEIGHT_MARGIN = 10.0;

    explicit CameraStreamLayout(QObject *parent = nullptr);
    ~CameraStreamLayout() override;

    // The drawn overlay and the root it is shown on; the settings load now.
    void set_layout(QQuickItem *overlay, QQuickItem *root);
    QQuickItem *overlay() const { return overlay_; }

    QString video_source() const { return video_source_; }
    void set_video_source(const QString &source);
    QString shown_source() const;
    QString product_name() const { return product_name_; }
    bool rotate_enabled() const { return rotate_enabled_; }
    void set_rotate_enabled(bool enabled);
    double rotation_angle() const { return rotation_angle_; }
    double filtered_rotation_angle() const { return filtered_rotation_angle_; }
    bool disabled() const { return disabled_; }
    void set_disabled(bool disabled);
    CameraStreamManager *csm() const { return csm_; }
    QObject *csm_object() const { return csm_; }
    VideoStreamer *video_streamer() const { return video_streamer_; }
    QObject *video_streamer_object() const { return video_streamer_; }

    // The offset in degrees, three decimals. Text that is no finite number changes nothing;
    // a number is taken and the settings are saved.
    QString offset() const;
    void set_offset(const QString &degrees);

    // The first product of that name is followed (none when there is none); the name is kept.
    Q_INVOKABLE void set_product_from_name(const QString &name);

    void load_settings();
    void save_settings() const;

    // One pass of the roll's low-pass filter.
    void filter_step();
    // The filter's arithmetic: wrap both into [-pi, pi), go the short way round, ease 80 % of the way.
    static double filtered(double filtered, double target);

    // The corner handle moved by dx: the left edge follows it, the right edge stays.
    struct Geometry {
        double width;
        double x;
    };
    static Geometry resized(Geometry now, double dx, double window_height);
    Q_INVOKABLE void resize_by(double dx);

signals:
    void video_source_changed();
    void product_name_changed();
    void rotate_enabled_changed();
    void rotation_angle_changed();
    void filtered_rotation_angle_changed();
    void disabled_changed();
    void offset_changed();

private:
    void set_rotation_angle(double angle);
    void show_on_root(bool shown);

    CameraStreamManager *csm_;
    VideoStreamer *video_streamer_;
    QString video_source_ = DEFAULT_VIDEO_SOURCE;
    QString product_name_ = NO_PRODUCT;
    bool rotate_enabled_ = false;
    bool disabled_ = false;
    double rotation_angle_ = 0.0;
    double filtered_rotation_angle_ = 0.0;
    QTimer filter_timer_;
    QPointer<QQuickItem> overlay_;
    QPointer<QQuickItem> root_;
};
