// The camera overlay's roll, its filter, its corner handle and its settings; then the roll of a
// real arm whose link runs through the real connection server child to a bus of boards on
// 127.0.0.1 that answers the wrist's POSITION and the base's KM_END_POS.
#include "hudpanels/modules/camera_stream_layout.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/loadsave.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "hc_asyncio.h"
#include "hudpanels/modules/camera_stream.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "products/product_hl.h"
#include "rtsp_camera.h"
#include "temp_home.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <Eigen/Geometry>
#include <QFile>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
const int POSITION = int(PacketID::POSITION);
const int REQUEST = int(PacketID::REQUEST);
const int KM_END_POS = int(PacketID::KM_END_POS);

TEST(CameraRoll, FollowsTheWristAndTheEndEffectorOrientation)
{
    const struct {
        const char *name;
        std::array<double, 3> orientation; // yaw, pitch, roll as KM_END_POS sends them
        double wrist;
        double offset;
        double roll;
    } cases[] = {
        {"wrist cancels the offset", {0, 0, 0}, -1.5, 1.5, 0.0},
        {"wrist at zero leaves the offset", {0, 0, 0}, 0.0, 1.5, -1.5},
        {"yaw does not roll the picture", {0.7, 0, 0}, 0.2, 0.0, -0.2},
        {"the end effector's roll adds to the wrist", {0, 0, 0.4}, 0.1, 0.0, -0.5},
        {"a roll past pi comes back from the other side", {0, 0, 2.0}, 1.5, 0.0, -(3.5 - 2 * PI)},
        // At a pitch of +-pi/2 only the sum of roll and yaw is fixed: the roll takes all of it.
        {"pitch straight up", {0, PI / 2, 0}, 0.2, 0.0, -0.2},
        {"pitch straight down", {0, -PI / 2, 0}, -0.3, 0.0, 0.3},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(CameraStreamManager::compute_roll(c.orientation, c.wrist, c.offset), c.roll, 1e-9) << c.name;

    // A pitched, yawed end effector: the roll read back turns the camera's up onto the world's.
    const std::array<double, 3> e{0.5, 0.3, -0.2};
    const double roll = CameraStreamManager::compute_roll(e, 0.4, 0.1);
    using Eigen::AngleAxisd;
    using Eigen::Vector3d;
    const Eigen::Matrix3d r = (AngleAxisd(e[0], Vector3d::UnitZ()) * AngleAxisd(e[1], Vector3d::UnitY()) *
                               AngleAxisd(e[2] + 0.5 + roll, Vector3d::UnitX()))
                                  .toRotationMatrix();
    EXPECT_NEAR(r(2, 1), 0.0, 1e-9) << "turned back by the roll, the camera's y axis is level";
}

TEST(CameraRollFilter, EasesTheShortWayRoundAndWrapsAtTheNextPass)
{
    const struct {
        double f, t, next;
    } cases[] = {
        {0.0, 1.0, 0.8},
        {3.0, -3.0, 0.2 * 3.0 + 0.8 * (-3.0 + 2 * PI)},
        // The value left past pi is wrapped back into [-pi, pi) first.
        {0.2 * 3.0 + 0.8 * (-3.0 + 2 * PI), -3.0, 0.2 * (0.2 * 3.0 + 0.8 * (-3.0 + 2 * PI) - 2 * PI) + 0.8 * -3.0},
        {-3.0, 3.0, 0.2 * (-3.0 + 2 * PI) + 0.8 * 3.0},
        {7.0, 7.0, 7.0 - 2 * PI},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(CameraStreamLayout::filtered(c.f, c.t), c.next, 1e-12) << c.f << " towards " << c.t;
    EXPECT_NEAR(CameraStreamLayout::filtered(3.0, -3.0), 3.2265, 1e-4);
}

TEST(CameraOverlayResize, TheLeftEdgeFollowsTheHandleWithinTheBounds)
{
    using G = CameraStreamLayout::Geometry;
    const struct {
        const char *name;
        G now;
        double dx, window_height;
        G out;
    } cases[] = {
        {"50 px to the left", {400, 300}, -50, 1000, {450, 250}},
        {"50 px to the right", {400, 300}, 50, 1000, {350, 350}},
        {"never narrower than 200", {250, 300}, 100, 1000, {200, 300}},
        {"exactly 200 is a bound: the edge stays", {250, 300}, 50, 1000, {200, 300}},
        {"never wider than the window's height less 10", {480, 300}, -50, 500, {490, 300}},
        {"a window lower than the minimum keeps the minimum", {200, 300}, -50, 150, {200, 300}},
    };
    for (const auto &c : cases) {
        const G g = CameraStreamLayout::resized(c.now, c.dx, c.window_height);
        EXPECT_DOUBLE_EQ(g.width, c.out.width) << c.name;
        EXPECT_DOUBLE_EQ(g.x, c.out.x) << c.name;
    }
}

TEST(CameraAddress, TheLoginNeverShowsAndOnlyStreamsPlay)
{
    const QString with_login = QStringLiteral("rtsp://op:s3cr%40t@127.0.0.1:8554/cam");
    EXPECT_EQ(camera_address::without_login(with_login), QStringLiteral("rtsp://127.0.0.1:8554/cam"));
    EXPECT_EQ(camera_address::masked(with_login), QStringLiteral("rtsp://op:****@127.0.0.1:8554/cam"));
    // The masked form typed back keeps the password; a new password replaces it.
    EXPECT_EQ(camera_address::unmask(QStringLiteral("rtsp://op:****@127.0.0.1:9000/cam"), with_login),
              QStringLiteral("rtsp://op:s3cr%40t@127.0.0.1:9000/cam"));
    EXPECT_EQ(camera_address::unmask(QStringLiteral("rtsp://op:new@h/cam"), with_login), QStringLiteral("rtsp://op:new@h/cam"));

    const QString error = QStringLiteral("Could not open resource for reading and writing: rtsp://op:s3cr%40t@127.0.0.1:8554/cam "
                                         "(user op, password s3cr@t)");
    const QString redacted = camera_address::redact(error, with_login);
    EXPECT_FALSE(redacted.contains(QStringLiteral("s3cr"))) << redacted.toStdString();
    EXPECT_TRUE(redacted.contains(QStringLiteral("rtsp://127.0.0.1:8554/cam"))) << redacted.toStdString();

    const struct {
        const char *address;
        bool plays;
    } cases[] = {
        {"rtsp://192.168.2.10:554/stream=1", true},
        {"rtsps://cam.local/live", true},
        {"http://127.0.0.1:8080/video.mjpg", true},
        {"file:///etc/passwd", false},
        {"/dev/video0", false},
        {"gst-pipeline: videotestsrc ! autovideosink", false},
        {"concat:rtsp://a|rtsp://b", false},
        {"rtsp://", false},
        {"", false},
    };
    for (const auto &c : cases) {
        const auto checked = camera_address::check(QString::fromLatin1(c.address));
        EXPECT_EQ(checked.ok(), c.plays) << c.address << ": " << checked.error.toStdString();
    }
    const auto refused = camera_address::check(QStringLiteral("ftp://op:s3cr3t@host/x"));
    EXPECT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error.contains(QStringLiteral("s3cr3t"))) << refused.error.toStdString();
}

class CameraSettingsTest : public GuiAppFirst, public ::testing::Test {
protected:
    void write(const std::string &text)
    {
        ASSERT_TRUE(loadsave::get_settings_directory());
        std::ofstream(home.settings_folder() / CameraStreamLayout::SETTINGS_FILE) << text;
    }
    loadsave::Json saved() const { return *loadsave::get_settings_object(CameraStreamLayout::SETTINGS_FILE); }

    TempHome home;
};

TEST_F(CameraSettingsTest, EachKeyOverridesItsDefaultAndAWrongTypeKeepsIt)
{
    write(R"({"video_source": "rtsp://op:pw@127.0.0.1:7000/a", "offset": 90.0, "rotate_enabled": "yes",
              "product_name": 5, "disabled": false})");
    LogCapture log(getLogger("hudpanels.camera_stream"));
    CameraStreamLayout layout;
    layout.load_settings();
    EXPECT_EQ(layout.video_source(), QStringLiteral("rtsp://op:pw@127.0.0.1:7000/a"));
    EXPECT_NEAR(layout.csm()->offset(), PI / 2, 1e-12);
    EXPECT_EQ(layout.offset(), QStringLiteral("90.000"));
    EXPECT_FALSE(layout.rotate_enabled());
    EXPECT_EQ(layout.product_name(), CameraStreamLayout::NO_PRODUCT);
    EXPECT_TRUE(log.contains("rotate_enabled")) << "a wrong type is not reported";
    EXPECT_FALSE(log.contains("pw@")) << "the login reached the log";

    // Missing keys keep the defaults.
    write(R"({"disabled": true})");
    CameraStreamLayout second;
    second.load_settings();
    EXPECT_TRUE(second.disabled());
    EXPECT_EQ(second.video_source(), CameraStreamLayout::DEFAULT_VIDEO_SOURCE);
    EXPECT_NEAR(second.csm()->offset(), CameraStreamManager::DEFAULT_OFFSET, 1e-12);
}

TEST_F(CameraSettingsTest, SettingsThatAreNoObjectAreKeptAsideAndDefaultsStay)
{
    write("[1, 2, 3]");
    CameraStreamLayout layout;
    layout.load_settings();
    EXPECT_EQ(layout.video_source(), CameraStreamLayout::DEFAULT_VIDEO_SOURCE);
    EXPECT_FALSE(std::filesystem::exists(home.settings_folder() / CameraStreamLayout::SETTINGS_FILE));
    const auto kept = loadsave::take_kept_aside_files();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].name, CameraStreamLayout::SETTINGS_FILE);
}

TEST_F(CameraSettingsTest, TheOffsetTakesOnlyNumbersAndIsSavedInDegreesOwnerOnly)
{
    CameraStreamLayout layout;
    layout.set_video_source(QStringLiteral("rtsp://op:pw@127.0.0.1:7000/a"));
    layout.set_offset(QStringLiteral("30"));
    EXPECT_EQ(layout.offset(), QStringLiteral("30.000"));
    for (const char *text : {"abc", "", "nan", "inf", "1e999", "12abc"}) {
        layout.set_offset(QString::fromLatin1(text));
        EXPECT_EQ(layout.offset(), QStringLiteral("30.000")) << "'" << text << "' changed the offset";
    }
    const loadsave::Json s = saved();
    EXPECT_DOUBLE_EQ(s["offset"].get<double>(), 30.0);
    EXPECT_EQ(s["video_source"], "rtsp://op:pw@127.0.0.1:7000/a");
    for (const char *key : {"disabled", "video_source", "rotate_enabled", "product_name", "offset"})
        EXPECT_TRUE(s.contains(key)) << key;
    const auto perms = std::filesystem::status(home.settings_folder() / CameraStreamLayout::SETTINGS_FILE).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all), std::filesystem::perms::none)
        << "the file holding the camera's login is readable by others";

    // Read back, it is the same offset.
    CameraStreamLayout again;
    again.load_settings();
    EXPECT_EQ(again.offset(), QStringLiteral("30.000"));
}

// ---- a real arm on a bus ----

class CameraRollLinkTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        bus.keeps_writes = true;
        link = udp_handle(bus);
        arm = &make("ProductVelto5");
        arm->set_connection(link);
        arm->name.set(QStringLiteral("Camera arm"));
        ASSERT_GT(arm->device_ids.size(), 2u);
        ASSERT_TRUE(arm->kinematics());
        base = arm->kinematics()->get_kinematics_base_device_id();
    }
    void TearDown() override
    {
        layout.reset();
        ArmLinkTest::TearDown();
        EXPECT_EQ(hc_asyncio::exit_status(0), 0) << "a task failed and would have ended the station";
    }
    void set_pose(int wrist_id, float wrist, std::array<float, 3> orientation)
    {
        bus.memory[{wrist_id, POSITION}] = float_payload({wrist});
        bus.memory[{base, KM_END_POS}] = float_payload({100.f, 200.f, 300.f, orientation[0], orientation[1], orientation[2]});
    }
    bool rolls_to(double roll)
    {
        return run_until([&] { return std::abs(layout->rotation_angle() - roll) < 1e-5; }, std::chrono::seconds(10));
    }
    std::size_t requests(int device, int packet) const
    {
        std::size_t n = 0;
        for (const auto &p : bus.received)
            if (p.packet_id == REQUEST && p.device_id == device && p.payload.contains(char(packet)))
                ++n;
        return n;
    }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductArm *arm = nullptr;
    int base = 0;
    std::unique_ptr<CameraStreamLayout> layout = std::make_unique<CameraStreamLayout>();
};

// Every message Qt prints while it lives (the player's warnings among them).
class QtMessages {
public:
    QtMessages()
    {
        current() = this;
        previous() = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (current())
                current()->lines << text;
            if (previous())
                previous()(type, context, text);
        });
    }
    ~QtMessages()
    {
        current() = nullptr;
        qInstallMessageHandler(previous());
    }
    QStringList lines;

private:
    static QtMessages *&current()
    {
        static QtMessages *c = nullptr;
        return c;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler p = nullptr;
        return p;
    }
};

class CameraStreamTest : public GuiAppFirst, public ::testing::Test {
protected:
    static constexpr std::chrono::seconds STREAM_TIMEOUT{40};

    void SetUp() override
    {
        VideoStreamer::reconnect_period = std::chrono::milliseconds(2000);
        ASSERT_TRUE(camera.start()) << "the RTSP test server did not start";
    }
    void TearDown() override { VideoStreamer::reconnect_period = std::chrono::milliseconds(4000); }

    // No part of the password in our log or in anything Qt printed.
    void expect_no_login_anywhere(const QString &shown = {})
    {
        const QStringList parts{RtspCamera::PASSWORD, QStringLiteral("Zq7"), QStringLiteral("secret")};
        for (const auto &line : log.lines())
            for (const QString &part : parts)
                EXPECT_FALSE(QString::fromStdString(line.text).contains(part)) << "logged: " << line.text;
        for (const QString &line : messages.lines + QStringList{shown})
            for (const QString &part : parts)
                EXPECT_FALSE(line.contains(part)) << "printed: " << line.toStdString();
    }
    bool plays(const VideoStreamer &s, qint64 more_than)
    {
        return run_until([&] { return s.frames() > more_than && s.playing(); }, STREAM_TIMEOUT);
    }

    TempHome home;
    RtspCamera camera;
    LogCapture log{getLogger("hudpanels.camera_stream")};
    QtMessages messages;
};

} // namespace

TEST_F(CameraRollLinkTest, TheRollFollowsTheWristAndTheEndEffectorOfTheNamedArm)
{
    set_pose(arm->device_ids[1], -1.5f, {0.f, 0.f, 0.f});
    layout->set_product_from_name(QStringLiteral("Camera arm"));
    ASSERT_EQ(layout->csm()->product(), arm);
    layout->set_rotate_enabled(true);
    EXPECT_TRUE(rolls_to(0.0));
    set_pose(arm->device_ids[1], 0.1f, {0.f, 0.f, 0.4f});
    EXPECT_TRUE(rolls_to(CameraStreamManager::compute_roll({0, 0, float(0.4f)}, float(0.1f), 1.5)));
    // The picture eases towards it.
    EXPECT_TRUE(run_until([&] { return std::abs(layout->filtered_rotation_angle() - layout->rotation_angle()) < 1e-4; },
                          std::chrono::seconds(10)));

    // Switched off, the bus hears no more of it.
    layout->set_rotate_enabled(false);
    EXPECT_FALSE(layout->csm()->task_running());
    run_for(std::chrono::milliseconds(300));
    const std::size_t after = requests(base, KM_END_POS);
    run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(requests(base, KM_END_POS), after);
}

TEST_F(CameraRollLinkTest, ATimeOutOrAShortAnswerKeepsTheLastOrientation)
{
    set_pose(arm->device_ids[1], 0.0f, {0.f, 0.f, 0.3f});
    layout->set_product_from_name(QStringLiteral("Camera arm"));
    layout->set_rotate_enabled(true);
    const double roll = CameraStreamManager::compute_roll({0, 0, double(0.3f)}, 0.0, 1.5);
    ASSERT_TRUE(rolls_to(roll));

    LogCapture log(getLogger("hudpanels.camera_stream"));
    bus.silent.insert({base, KM_END_POS});
    EXPECT_TRUE(run_until([&] { return log.contains("Requesting KM_END_POS timed out"); }, std::chrono::seconds(10)));
    bus.silent.clear();
    bus.memory[{base, KM_END_POS}] = float_payload({1.f, 2.f, 3.f, 0.5f});
    EXPECT_TRUE(run_until([&] { return log.contains("has no orientation"); }, std::chrono::seconds(10)));
    EXPECT_NEAR(layout->rotation_angle(), roll, 1e-6);
    EXPECT_TRUE(layout->csm()->task_running());
}

TEST_F(CameraRollLinkTest, OnlyAnArmWithAWristIsFollowedAndARemovedArmEndsTheFollowing)
{
    layout->set_product_from_name(QStringLiteral("Camera arm"));
    layout->set_rotate_enabled(true);
    ASSERT_EQ(layout->csm()->product(), arm);

    // A two-board arm and a light are no camera mounts: the arm stays followed.
    ProductArm &grabber = make("ProductVelto2RotatingGrabber");
    grabber.name.set(QStringLiteral("Grabber"));
    make<HSProduct>("ProductHL", nullptr).name.set(QStringLiteral("Light"));
    for (const char *name : {"Grabber", "Light"}) {
        layout->set_product_from_name(QString::fromLatin1(name));
        EXPECT_EQ(layout->csm()->product(), arm) << name;
    }
    // A name no product has leaves no product.
    layout->set_product_from_name(QStringLiteral("Nobody"));
    EXPECT_EQ(layout->csm()->product(), nullptr);
    EXPECT_FALSE(layout->csm()->task_running());
    layout->set_product_from_name(QStringLiteral("Camera arm"));
    ASSERT_TRUE(run_until([&] { return requests(base, KM_END_POS) > 2; }, std::chrono::seconds(10)));

    // Removed while its request is under way: the following ends, the station goes on.
    bus.silent.insert({base, KM_END_POS});
    run_for(std::chrono::milliseconds(20));
    arm->remove_self();
    EXPECT_EQ(layout->csm()->product(), nullptr);
    EXPECT_FALSE(layout->csm()->task_running());
    run_for(std::chrono::milliseconds(300));
    const std::size_t after = requests(base, KM_END_POS);
    run_for(std::chrono::milliseconds(400));
    EXPECT_EQ(requests(base, KM_END_POS), after);
}

TEST_F(CameraRollLinkTest, AReidentifiedArmIsFollowedAtItsNewIdsAndALostLinkSkipsPasses)
{
    layout->set_product_from_name(QStringLiteral("Camera arm"));
    layout->set_rotate_enabled(true);
    std::vector<int> ids = arm->device_ids;
    for (int &id : ids)
        id += 20;
    arm->set_device_ids(ids);
    base = arm->kinematics()->get_kinematics_base_device_id();
    set_pose(arm->device_ids[1], 0.25f, {0.f, 0.f, 0.f});
    EXPECT_TRUE(rolls_to(CameraStreamManager::compute_roll({0, 0, 0}, double(0.25f), 1.5)));
    EXPECT_GT(requests(arm->device_ids[1], POSITION), 0u);

    // No connection: passes are skipped, the task waits for one.
    arm->set_connection(nullptr);
    run_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(layout->csm()->task_running());
    arm->set_connection(link);
    set_pose(arm->device_ids[1], 0.5f, {0.f, 0.f, 0.f});
    EXPECT_TRUE(rolls_to(CameraStreamManager::compute_roll({0, 0, 0}, 0.5, 1.5)));
}

TEST_F(CameraStreamTest, PlaysTheLocalStreamAndPlaysAgainAfterTheServerRestarts)
{
    VideoStreamer streamer;
    streamer.set_source(camera.url());
    streamer.set_enabled(true);
    ASSERT_TRUE(plays(streamer, 5)) << streamer.message().toStdString();
    EXPECT_EQ(streamer.message(), QString());

    // The camera goes away: the operator is told, and the stream is tried again and again.
    const int port = camera.port();
    camera.stop();
    EXPECT_TRUE(run_until([&] { return !streamer.playing() && !streamer.message().isEmpty(); }, STREAM_TIMEOUT));
    EXPECT_TRUE(streamer.message().contains(QStringLiteral("127.0.0.1:%1").arg(port))) << streamer.message().toStdString();
    const int loads = streamer.loads();
    EXPECT_TRUE(run_until([&] { return streamer.loads() >= loads + 2; }, STREAM_TIMEOUT)) << "a lost stream is not retried";

    // Back on the same address, it plays again by itself.
    ASSERT_TRUE(camera.start(port));
    EXPECT_TRUE(plays(streamer, streamer.frames() + 5)) << streamer.message().toStdString();
    EXPECT_EQ(streamer.message(), QString());

    // Switched off, nothing is received any more.
    streamer.set_enabled(false);
    EXPECT_EQ(streamer.player().source(), QUrl());
    EXPECT_EQ(streamer.player().playbackState(), QMediaPlayer::StoppedState);
    run_for(std::chrono::milliseconds(300));
    const qint64 frames = streamer.frames();
    run_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(streamer.frames(), frames);
    expect_no_login_anywhere();
}

TEST_F(CameraStreamTest, AStreamThatCannotPlayIsToldWithoutTheLogin)
{
    const struct {
        const char *name;
        QString address;
        const char *told;
        bool retried;
    } cases[] = {
        {"wrong password", camera.url(RtspCamera::USER, QStringLiteral("Zq7-wrong-secret")), "cannot be played", true},
        {"nobody listening", QStringLiteral("rtsp://%1:%2@127.0.0.1:1/camera").arg(RtspCamera::USER, QStringLiteral("Zq7secret")),
         "cannot be played", true},
        {"no stream address", QStringLiteral("file:///tmp/clip.mp4"), "is not a stream address", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        VideoStreamer streamer;
        streamer.set_source(c.address);
        streamer.set_enabled(true);
        EXPECT_TRUE(run_until([&] { return streamer.message().contains(QLatin1String(c.told)); }, STREAM_TIMEOUT))
            << streamer.message().toStdString();
        if (c.retried)
            EXPECT_TRUE(run_until([&] { return streamer.loads() >= 2; }, STREAM_TIMEOUT));
        else
            EXPECT_EQ(streamer.loads(), 0) << "an address that is no stream was opened";
        EXPECT_EQ(streamer.frames(), 0);
        expect_no_login_anywhere(streamer.message());
    }
}

TEST_F(CameraStreamTest, TheOverlayDrawsTheStreamTurnedByTheRollAndClosingItStopsTheStream)
{
    loadsave::Json settings = loadsave::Json::object();
    settings["video_source"] = camera.url().toStdString();
    settings["rotate_enabled"] = true;
    settings["offset"] = 0.0;
    loadsave::save_settings(settings, CameraStreamLayout::SETTINGS_FILE);

    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1400, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    CameraStreamLayout layout;
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(CameraStreamLayout::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    auto *overlay = qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&layout)}}));
    ASSERT_TRUE(overlay);
    std::unique_ptr<QQuickItem> owned(overlay);
    layout.set_layout(overlay, window.contentItem());
    EXPECT_EQ(overlay->parentItem(), window.contentItem());
    EXPECT_TRUE(layout.rotate_enabled());
    VideoStreamer *streamer = layout.video_streamer();
    ASSERT_TRUE(plays(*streamer, 5)) << streamer->message().toStdString();

    // The wrist rolls the camera: the picture turns back by it.
    layout.csm()->on_wrist_position(PacketValue::floats({-0.9f}));
    const double roll = CameraStreamManager::compute_roll({0, 0, 0}, double(-0.9f), 0.0);
    EXPECT_TRUE(run_until([&] { return std::abs(layout.filtered_rotation_angle() - roll) < 1e-3; }, std::chrono::seconds(10)));
    QQuickItem *output = overlay->findChild<QQuickItem *>(QStringLiteral("video_output"));
    ASSERT_TRUE(output);
    EXPECT_NEAR(output->rotation(), roll * 180 / PI, 0.1);

    // The Tools card beside it names the stream with its password masked.
    CameraStreamPanel card(&layout);
    QQmlComponent card_component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(CameraStreamPanel::LAYOUT)));
    std::unique_ptr<QQuickItem> card_item(qobject_cast<QQuickItem *>(
        card_component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&card)}})));
    ASSERT_TRUE(card_item) << card_component.errorString().toStdString();
    card_item->setParentItem(window.contentItem());
    card_item->setPosition({560, 140});
    QQuickItem *field = card_item->findChild<QQuickItem *>(QStringLiteral("source_field"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->property("text").toString(), camera_address::masked(camera.url()));
    EXPECT_FALSE(field->property("text").toString().contains(RtspCamera::PASSWORD));

    // Drawn: the test picture's colour bars fill the overlay.
    const qint64 frames = streamer->frames();
    ASSERT_TRUE(run_until([&] { return streamer->frames() > frames + 10; }, STREAM_TIMEOUT));
    run_for(std::chrono::milliseconds(300));
    const QImage shot = window.grabWindow();
    EXPECT_TRUE(shot.save(test_artifact(QStringLiteral("camera_overlay_roll.png"))));
    const QRectF area = overlay->mapRectToScene(QRectF(0, 0, overlay->width(), overlay->height()));
    int coloured = 0, seen = 0;
    for (int y = int(area.top()) + 20; y < int(area.bottom()) - 20; y += 4)
        for (int x = int(area.left()) + 20; x < int(area.right()) - 20; x += 4) {
            const QColor c = shot.pixelColor(x, y);
            ++seen;
            if (c.hsvSaturationF() > 0.5 && c.valueF() > 0.5)
                ++coloured;
        }
    EXPECT_GT(coloured, seen / 4) << "the overlay shows no picture (" << coloured << " of " << seen << " points coloured)";

    // The operator drags the overlay by the picture...
    const QPointF origin = overlay->position();
    const QPoint middle = overlay->mapToScene(QPointF(overlay->width() / 2, overlay->height() / 2)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, {}, middle);
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(&window, middle + QPoint(10 * step, 5 * step));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, middle + QPoint(40, 20));
    EXPECT_EQ(overlay->position(), origin + QPointF(40, 20));
    // ... and resizes it by the corner handle: 50 px to the left widens it by 50, the right edge stays.
    QQuickItem *handle = overlay->findChild<QQuickItem *>(QStringLiteral("resize_widget"));
    ASSERT_TRUE(handle);
    const double width = overlay->width(), right = overlay->x() + overlay->width();
    const QPoint corner = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, {}, corner);
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(&window, corner - QPoint(10 * step, 0));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, corner - QPoint(50, 0));
    EXPECT_DOUBLE_EQ(overlay->width(), width + 50);
    EXPECT_DOUBLE_EQ(overlay->x() + overlay->width(), right);
    EXPECT_DOUBLE_EQ(overlay->y(), origin.y() + 20) << "resizing moved the overlay";

    // Closed: off the screen and nothing more is received.
    layout.set_disabled(true);
    EXPECT_EQ(overlay->parentItem(), nullptr);
    EXPECT_FALSE(layout.rotate_enabled());
    EXPECT_EQ(streamer->player().source(), QUrl());
    run_for(std::chrono::milliseconds(300));
    const qint64 closed_at = streamer->frames();
    run_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(streamer->frames(), closed_at);
    // Opened again, it plays again.
    layout.set_disabled(false);
    EXPECT_EQ(overlay->parentItem(), window.contentItem());
    EXPECT_TRUE(plays(*streamer, closed_at + 5));
    expect_no_login_anywhere();
}
