// The force-torque sensor panel: the arrow's angles and length (the (0, 0, -30) case among them),
// the colours, the device-id and frequency fields, polling that stops below 1 Hz and starts
// again, a tare only after a reading from this device on this connection (with the latest six
// values), readings that are not finite, the connection list without simulators, and the arrow
// in the main 3D view under Xvfb, kept as a picture.
#include "hudpanels/factory_modules/ft_sensor_panel.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/panel_registry.h"
#include "fake_packet_connection.h"
#include "gui_test_app.h"
#include "module_picture.h"
#include "vis_scene_fixture.h"
#include "visualisation/scene3d/mesh.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <limits>

namespace {

const int READING = int(PacketID::ATI_FT_READING);
const double NaN = std::numeric_limits<double>::quiet_NaN();

TEST(ForceArrow, PointsAlongTheForceWithALengthUpToItsFullForce)
{
    // The application object comes first so that it exists before any arrow is built.
    GuiAppFirst app;
    struct Case {
        double fx, fy, fz;
        double pitch, yaw, length;
    };
    // Length grows by 0.002 per unit of force and stops at 0.1: 30 gives 0.06, 10 gives 0.02, and
    // 100 gives 0.1 rather than 0.2. A positive pitch points down, so fz = -30 expects +90. The
    // zero row pins both angles to 0, where no direction exists.
    const Case cases[] = {
        {0, 0, -30, 90, 0, 0.06},
        {0, 0, 30, -90, 0, 0.06},
        {10, 0, 0, 0, 0, 0.02},
        {0, 10, 0, 0, 90, 0.02},
        {-100, 0, 0, 0, 180, 0.1},
        {0, 0, 0, 0, 0, 0},
    };
    ForceVector arrow;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << ", " << c.fy << ", " << c.fz);
        arrow.set_force(c.fx, c.fy, c.fz);
        EXPECT_NEAR(arrow.pitch_deg(), c.pitch, 1e-9);
        EXPECT_NEAR(arrow.yaw_deg(), c.yaw, 1e-9);
        EXPECT_NEAR(arrow.length(), c.length, 1e-12);
        EXPECT_NEAR(arrow.cone()->pos()[0], c.length, 1e-6) << "the cone at the tip";
        // The cylinder's position is its middle, so it sits at half the length and reaches from
        // the base to the cone.
        EXPECT_NEAR(arrow.cylinder()->pos()[0], c.length / 2, 1e-6);
    }
    // A valid force goes in first, so the check can tell "kept 0.06" from "reset to 0". One NaN
    // component is enough to have the whole force refused.
    arrow.set_force(0, 0, -30);
    arrow.set_force(NaN, 1, 1);
    EXPECT_NEAR(arrow.length(), 0.06, 1e-12) << "a force that is not finite changes nothing";
    // (0, 0, -30) turns the arrow's x axis straight down.
    const auto down = arrow.rot();
    Q_UNUSED(down);
    // Mapping the local x axis into the scene checks the real direction. The angle checks above
    // would still pass if pitch had the wrong sign in the scene.
    const QVector3D tip = arrow.mapDirectionToScene(QVector3D(1, 0, 0));
    EXPECT_NEAR(tip.z(), -1.0, 1e-5);
}

TEST(ForceColours, BlueAtZeroRedAtFullScaleSeventyPercentOpaque)
{
    // The hue falls linearly from 0.7 to 0 with the size of the value: 12.5 of 25 is half scale,
    // so 0.35. The sign does not count (-25 is as red as 25), and 40 of 25 stays at 0 instead of
    // going negative.
    for (const auto &[value, full, hue] : {std::tuple{0.0, 25.0, 0.7}, std::tuple{-25.0, 25.0, 0.0},
                                           std::tuple{12.5, 25.0, 0.35}, std::tuple{40.0, 25.0, 0.0},
                                           std::tuple{5.0, 5.0, 0.0}}) {
        const QColor c = FTSensorPanel::magnitude_colour(value, full);
        EXPECT_NEAR(c.hsvHueF(), hue, 0.01) << value;
        EXPECT_NEAR(c.alphaF(), 0.7, 0.01);
    }
}

// GuiAppFirst is the first base, so it is constructed before testing::Test and before the fake
// connection below, and destroyed after them.
class FTSensor : public GuiAppFirst, public testing::Test {
protected:
    void SetUp() override
    {
        // The lambda captures this, so each request sees the current values of reading and
        // answering_id, and a test can change them while polling runs. Other packets and other
        // devices get no reply value.
        sensor.answer = [this](const FakePacketConnection::Request &r) -> std::optional<RequestReply> {
            if (r.packet_id != READING || r.device_id != answering_id)
                return std::nullopt;
            return RequestReply{RequestStatus::Reply, PacketValue::floats(reading)};
        };
    }
    // A tare is sent under the same packet id as the reading request, but lands in sent rather
    // than requests. The search runs backwards, so the newest one is returned, or an empty vector
    // if there was none.
    std::vector<float> tares() const
    {
        for (auto it = sensor.sent.rbegin(); it != sensor.sent.rend(); ++it)
            if (it->packet_id == READING) {
                std::vector<float> out;
                for (double v : it->data.to_doubles())
                    out.push_back(float(v));
                return out;
            }
        return {};
    }

    FakePacketConnection sensor;
    // 13 is 0x0D, the id a new panel starts with, so the fake answers without the test setting an
    // id.
    int answering_id = 13;
    std::vector<float> reading{1, 2, -30, 0.1f, 0.2f, 0.3f};
};

TEST_F(FTSensor, ATareNeedsAReadingFromThisDeviceOnThisConnectionAndSendsTheLatestSix)
{
    FTSensorPanel panel(nullptr);
    FTSensorManager &m = panel.manager();
    m.set_frequency(0.5); // no polling: readings come by hand here
    m.set_connection(&sensor);
    EXPECT_FALSE(panel.tare()) << "no reading yet";
    EXPECT_TRUE(sensor.sent.empty());

    // Two different readings are taken so that the tare below can only match if it carries the
    // second one.
    ASSERT_TRUE(m.take_reading({1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(m.take_reading({1.5, 2.5, -3.5, 0.25, 0.5, 0.75}));
    EXPECT_FALSE(m.take_reading({1, NaN, 3, 4, 5, 6})) << "not finite: ignored";
    EXPECT_FALSE(m.take_reading({1, 2, 3})) << "too short: ignored";
    EXPECT_EQ(panel.force_texts(), (QStringList{"1.50", "2.50", "-3.50"}));
    // atan2(2.5, 1.5) is about 59.04 degrees, so the arrow also still shows the second reading
    // after the two refused ones.
    EXPECT_NEAR(panel.visualiser().arrow().yaw_deg(), std::atan2(2.5, 1.5) * 180 / M_PI, 1e-9);
    EXPECT_TRUE(panel.tare());
    // These values are exact in binary, so comparing floats for equality is sound here.
    EXPECT_EQ(tares(), (std::vector<float>{1.5f, 2.5f, -3.5f, 0.25f, 0.5f, 0.75f}));
    EXPECT_EQ(sensor.sent.back().device_id, 13);

    // Another device, or another connection: the reading is forgotten.
    const std::size_t sent = sensor.sent.size();
    ASSERT_TRUE(panel.set_device_id_text(QStringLiteral("0x0E")));
    EXPECT_FALSE(panel.tare());
    // This gives the new device a reading to lose. Without it, the refusal after the connection
    // change would only repeat the one caused by the new id.
    ASSERT_TRUE(m.take_reading({1, 1, 1, 1, 1, 1}));
    FakePacketConnection other;
    m.set_connection(&other);
    EXPECT_FALSE(panel.tare());
    EXPECT_EQ(sensor.sent.size(), sent);
    EXPECT_TRUE(other.sent.empty());
}

TEST_F(FTSensor, DeviceIdAndFrequencyTextsThatCannotBeUsedKeepTheOldValue)
{
    FTSensorPanel panel(nullptr);
    EXPECT_EQ(panel.device_id_text(), "0x0D");
    struct Case {
        const char *text;
        bool taken;
        const char *shown;
    };
    // The order of the rows matters: a refused text must show what the last accepted one left,
    // here 0xFF. Cutting down to one byte would turn 256 into 0x00 and 597 into 0x55. For -1 it
    // would give 0xFF again, so only the return value reveals that mistake.
    for (const Case c : {Case{"20", true, "0x14"}, Case{"0xff", true, "0xFF"}, Case{"256", false, "0xFF"},
                         Case{"0x100", false, "0xFF"}, Case{"597", false, "0xFF"}, Case{"-1", false, "0xFF"},
                         Case{"twelve", false, "0xFF"}, Case{"0", true, "0x00"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(panel.set_device_id_text(QString::fromLatin1(c.text)), c.taken);
        EXPECT_EQ(panel.device_id_text(), c.shown);
    }
    EXPECT_EQ(panel.frequency_text(), "10.00");
    EXPECT_FALSE(panel.set_frequency_text(QStringLiteral("fast")));
    EXPECT_EQ(panel.frequency_text(), "10.00");
    EXPECT_TRUE(panel.set_frequency_text(QStringLiteral("2")));
    EXPECT_EQ(panel.frequency_text(), "2.00");
}

TEST_F(FTSensor, PollingFollowsTheSensorStopsBelowOneHertzAndStartsAgain)
{
    FTSensorPanel panel(nullptr);
    FTSensorManager &m = panel.manager();
    m.set_frequency(50);
    m.set_connection(&sensor);
    ASSERT_TRUE(m.polling());
    // This runs the event loop until a reply has been taken; the 10 s is an upper limit, not a
    // delay.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.has_reading(); }, 10000));
    // The force is sqrt(905), about 30.08, which gives a length of about 0.0602.
    EXPECT_NEAR(panel.visualiser().arrow().length(), 0.1 * std::sqrt(1 + 4 + 900.0) / 50, 1e-6);
    // At 50 Hz one period is 0.02 s, below the 0.4 s limit. At 2 Hz, further down, the period is
    // 0.5 s, so the limit applies.
    EXPECT_DOUBLE_EQ(sensor.requests.back().timeout, 1.0 / 50) << "min(0.4 s, one period)";

    m.set_frequency(0.5);
    EXPECT_FALSE(m.polling());
    // A rate below 1 is stored as 0, not as the number given.
    EXPECT_EQ(m.frequency(), 0.0);
    const std::size_t asked = sensor.requests.size();
    QTest::qWait(60);
    // One more request is allowed, for one already on its way when polling stopped. Polling that
    // went on at 50 Hz would have room for about three in 60 ms.
    EXPECT_LE(sensor.requests.size(), asked + 1);

    reading = {0, 0, -30, 0, 0, 0};
    m.set_frequency(2);
    ASSERT_TRUE(m.polling());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.force()[2] == -30.0; }, 10000)) << m.force()[2];
    EXPECT_DOUBLE_EQ(sensor.requests.back().timeout, 0.4);

    // Hidden: the connection is dropped, polling ends and the arrow goes.
    panel.toggle_force_vector(true);
    panel.set_shown(true);
    panel.set_shown(false);
    EXPECT_EQ(m.connection(), nullptr);
    EXPECT_FALSE(panel.arrow_shown());
}

TEST_F(FTSensor, TheToolsItemFindsThePanelByItsClassName)
{
    hudpanels_factory_modules::register_panels(QDir::currentPath());
    const MenuPanel made = panel_registry::make_panel(QStringLiteral("FTSensorPanel"));
    // make_panel hands over a bare pointer, so the test takes ownership and deletes the panel even
    // if a check fails.
    std::unique_ptr<QObject> owned(made.object);
    EXPECT_TRUE(qobject_cast<FTSensorPanel *>(made.object));
    EXPECT_EQ(made.layout, QString::fromLatin1(FTSensorPanel::LAYOUT));
}

TEST_F(FTSensor, TheConnectionListNeverShowsSimulators)
{
    // Constructing a connection is enough for the panel to list it. Both are declared before the
    // panel and so outlive it.
    CommConnection plain;
    plain.name = QStringLiteral("Arm link");
    CommConnection simulated;
    simulated.name = QStringLiteral("Simulator");
    simulated.set_type(CommType::SIMULATOR);
    FTSensorPanel panel(nullptr);
    EXPECT_TRUE(panel.connection_names().contains("Arm link"));
    EXPECT_FALSE(panel.connection_names().contains("Simulator"));
    // Being absent from the list is not enough: choosing the simulator by name must also leave the
    // panel without a connection.
    panel.set_connection(QStringLiteral("Simulator"));
    EXPECT_EQ(panel.manager().connection(), nullptr);
}

TEST_F(FTSensor, PictureOfThePanelWithAReading)
{
    FTSensorPanel panel(nullptr);
    // With polling off, the fake's own values cannot replace the reading below before the picture
    // is taken.
    panel.manager().set_frequency(0.5);
    panel.manager().set_connection(&sensor);
    ASSERT_TRUE(panel.manager().take_reading({3.0, -12.5, 27.0, 0.5, -2.5, 6.0}));
    draw_layout_picture(panel, QString::fromLatin1(FTSensorPanel::LAYOUT), QStringLiteral("ft_sensor_panel.png"),
                        {QSize(1280, 800), 16, std::chrono::milliseconds(300)});
}

// The arrow in the main 3D view: its base under the view's base, 0.025 m up; the arrow hangs
// under it while shown, moved there from wherever it was.
TEST(FTSensorLook, TheArrowFollowsTheSensorInTheMainView)
{
    VisSceneFixture scene;
    // The model could otherwise cover the arrow or add red pixels of its own to the count below.
    if (scene.model)
        scene.model->setVisible(false);
    ViewportWidget *view = scene.add_viewport(QStringLiteral("look"), QRectF(0, 0, 1000, 700));
    view->orbit()->set_smooth(false);
    FTSensorPanel panel;
    FTSensorVisualiser &vis = panel.visualiser();
    EXPECT_EQ(vis.base().parentItem(), scene.main_view->base());
    EXPECT_NEAR(vis.base().pos()[2], 0.025, 1e-9);

    // The arrow starts under a foreign parent, so the toggle has to move it and not merely make it
    // visible.
    scene3d::Object3D elsewhere;
    elsewhere.add(&vis.arrow());
    panel.toggle_force_vector(true);
    EXPECT_TRUE(panel.arrow_shown());
    EXPECT_EQ(vis.arrow().parentItem(), &vis.base());

    // The force is about 43.9, so the arrow is about 0.088 long, still short of its 0.1 limit.
    ASSERT_TRUE(panel.manager().take_reading({30, 20, -25, 0, 0, 0}));
    view->orbit()->set_view({0.35, -0.6, 0.35, QVector3D(0.02f, 0.01f, 0.0f)});
    ASSERT_TRUE(scene.draw());
    ASSERT_TRUE(scene.draw());
    const QImage image = scene.window.grabWindow();
    image.save(test_artifact(QStringLiteral("ft_sensor_arrow.png")));
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The condition adds 1 or 0. Needing green and blue to be low keeps white and grey
            // pixels out of the count.
            red += c.red() > 120 && c.green() < 80 && c.blue() < 80;
        }
    EXPECT_GT(red, 100) << "the red arrow is drawn";
    panel.toggle_force_vector(false);
    // Hiding takes the arrow out of the scene altogether, so it has no parent afterwards.
    EXPECT_EQ(vis.arrow().parentItem(), nullptr);
}

} // namespace
