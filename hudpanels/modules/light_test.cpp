// The light's head-up panel on a light whose link runs through the real connection server child
// to a memory-board bus on 127.0.0.1: the bus answers OPENLOOP at 161 with the last level
// written, so what the panel shows is what the light took.
#include "hudpanels/modules/light.h"

#include "HC_Core/enums/packets.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "hudpanels/panel_section.h"
#include "products/product_hl.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <limits>

namespace {

const int OPENLOOP = int(PacketID::OPENLOOP);
const int REQUEST = int(PacketID::REQUEST);
const int LIGHT = HUDPanelLight::LIGHT_ID;

// Exact halves tell the rounding rule apart: 0.125 becomes 0.5 and gives 0, 0.375 becomes 1.5 and
// gives 2, 0.625 becomes 2.5 and gives 2, 0.875 becomes 3.5 and gives 4. The last two rows check
// that levels outside 0..1 are clamped before scaling.
TEST(LightSegments, RoundToTheNearestWithHalvesToEven)
{
    const struct {
        double level;
        int segments;
    } cases[] = {{0.0, 0}, {0.005, 0}, {0.125, 0}, {0.2, 1}, {0.375, 2}, {0.5, 2}, {0.625, 2},
                 {0.75, 3}, {0.875, 4}, {1.0, 4}, {1.7, 4}, {-0.4, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(HUDPanelLight::segments_for(c.level), c.segments) << "level " << c.level;
}

// Gives each test a light on a live link with its panel already placed in a section owned by the
// fixture. Tests set the level the bus will answer, or press a button, then run the event loop
// until the panel or the bus memory shows the result.
class LightPanelLinkTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so its outcome has
        // to be checked before the bus is used.
        if (HasFatalFailure() || IsSkipped())
            return;
        // The section and the maker must be in place before the light is made: the light gets its
        // panel from the maker, and place does nothing without a section.
        HUDPanelLight::set_section(&section);
        HUDPanelLight::install();
        bus.keeps_writes = true;
        set_level(0.0f);
        link = udp_handle(bus);
        light = &make<ProductHL>(link);
        ASSERT_TRUE(light);
        panel = dynamic_cast<HUDPanelLight *>(light->hud.get());
        ASSERT_TRUE(panel) << "the light was made without its panel";
    }
    void TearDown() override
    {
        // The section is a member of this fixture, so the main screen's pointer to it is cleared
        // before it is destroyed. That comes last, after the base teardown.
        HUDPanelLight::uninstall();
        ArmLinkTest::TearDown();
        HUDPanelLight::set_section(nullptr);
    }

    // Writes straight into the bus memory, as if the light had changed by itself; the panel learns
    // of it from a later poll.
    void set_level(float level) { bus.memory[{LIGHT, OPENLOOP}] = float_payload({level}); }
    std::optional<float> kept_level() const
    {
        const auto it = bus.memory.find({LIGHT, OPENLOOP});
        // Fewer than 4 bytes cannot hold a float, and the copy below would read past the payload.
        if (it == bus.memory.end() || it->second.size() < 4)
            return std::nullopt;
        float v = 0;
        std::memcpy(&v, it->second.constData(), 4);
        return v;
    }
    // The panel shows the light's level once a poll answered it.
    bool shows(int segments, bool powered)
    {
        // Both values must match at the same moment. The 10 s limit is only an upper bound, since
        // at 5 Hz an answer is due about every 200 ms.
        return run_until(
            [&] { return panel->light_monitor()->segment() == segments && panel->power_pressed() == powered; },
            std::chrono::seconds(10));
    }
    bool light_takes(float level)
    {
        // An empty optional never equals a level, so a missing entry keeps waiting. Exact
        // comparison works because the levels sent are multiples of 0.25, which a float holds
        // exactly.
        return run_until([&] { return kept_level() == level; }, std::chrono::seconds(10));
    }
    // Counts from the start of the test, so callers compare two readings instead of using the
    // number alone.
    std::size_t requests_for_light() const
    {
        std::size_t n = 0;
        for (const auto &p : bus.received)
            if (p.packet_id == REQUEST && p.device_id == LIGHT)
                ++n;
        return n;
    }

    PanelSection section{QStringLiteral("section_control")};
    UdpDevice bus;
    CommConnection *link = nullptr;
    ProductHL *light = nullptr;
    HUDPanelLight *panel = nullptr;
};

} // namespace

TEST_F(LightPanelLinkTest, APlacedPanelStartsDarkAndFollowsTheLightsAnswers)
{
    // SECTION_INDEX is 2, but the section was empty, so the panel lands at 0.
    EXPECT_EQ(section.index_of(panel), 0);
    EXPECT_TRUE(panel->shown());
    set_level(0.375f);
    EXPECT_TRUE(shows(2, true));
    EXPECT_FLOAT_EQ(panel->ol_value(), 0.375);
    set_level(0.005f);
    EXPECT_TRUE(shows(0, false)) << "a level at or below 0.01 is off";
}

TEST_F(LightPanelLinkTest, TheButtonsSendTheNextLevelFromWhatTheLightAnswered)
{
    // The order of the rows matters, because one panel serves them all and remembers its last
    // non-zero level. The first row needs the initial 0.25, which the arrow presses in later rows
    // overwrite.
    const struct {
        const char *name;
        float light;
        double chosen_before; // last non-zero level chosen before the press (< 0: none)
        void (HUDPanelLight::*press)();
        float sent;
    } cases[] = {
        // First: no level has been chosen on this panel yet.
        {"power on, nothing chosen", 0.0f, -1, &HUDPanelLight::power_button_release, 0.25f},
        {"up from half", 0.5f, -1, &HUDPanelLight::up_arrow, 0.75f},
        {"down from half", 0.5f, -1, &HUDPanelLight::down_arrow, 0.25f},
        {"up at full", 1.0f, -1, &HUDPanelLight::up_arrow, 1.0f},
        {"down at off", 0.0f, -1, &HUDPanelLight::down_arrow, 0.0f},
        {"power on, 0.75 chosen", 0.0f, 0.75, &HUDPanelLight::power_button_release, 0.75f},
        {"power off from a quarter", 0.25f, -1, &HUDPanelLight::power_button_release, 0.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chosen_before > 0) {
            // The operator chose that level with the arrows from below it.
            set_level(float(c.chosen_before - HUDPanelLight::STEP));
            ASSERT_TRUE(shows(HUDPanelLight::segments_for(c.chosen_before - HUDPanelLight::STEP), true));
            panel->up_arrow();
            ASSERT_TRUE(light_takes(float(c.chosen_before)));
        }
        set_level(c.light);
        // The press is computed from ol_value_, so the panel has to have caught up with the light
        // first.
        ASSERT_TRUE(shows(HUDPanelLight::segments_for(c.light), c.light > HUDPanelLight::OFF_LEVEL));
        // A marker the press must overwrite.
        bus.memory[{LIGHT, OPENLOOP}] = float_payload({-5.0f});
        (panel->*c.press)();
        EXPECT_TRUE(light_takes(c.sent)) << "the light was sent " << kept_level().value_or(-99);
        // The display follows the light's answer to the new level.
        EXPECT_TRUE(shows(HUDPanelLight::segments_for(c.sent), c.sent > HUDPanelLight::OFF_LEVEL));
    }
}

TEST_F(LightPanelLinkTest, AnswersOutsideZeroToOneLightAtMostFourSegmentsAndNoNumberIsIgnored)
{
    set_level(1.7f);
    EXPECT_TRUE(shows(4, true));
    // The answer is stored clamped, so a later down_arrow steps from full and not from 1.7.
    EXPECT_FLOAT_EQ(panel->ol_value(), 1.0);
    set_level(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(shows(4, true));
    set_level(-3.0f);
    EXPECT_TRUE(shows(0, false));
    set_level(0.5f);
    ASSERT_TRUE(shows(2, true));
    set_level(std::numeric_limits<float>::quiet_NaN());
    // A NaN answer leaves no visible trace to wait for, so the test waits for three more requests
    // to give such answers time to arrive.
    const std::size_t before = requests_for_light();
    ASSERT_TRUE(run_until([&] { return requests_for_light() >= before + 3; }, std::chrono::seconds(10)));
    EXPECT_EQ(panel->light_monitor()->segment(), 2) << "an answer without a number changed the gauge";
    EXPECT_FLOAT_EQ(panel->ol_value(), 0.5);
    // Up still steps from the last real level.
    panel->up_arrow();
    // 0.5 is 2 segments, so up sends 3 * 0.25.
    EXPECT_TRUE(light_takes(0.75f));
}

TEST_F(LightPanelLinkTest, WithoutAConnectionNothingIsSent)
{
    light->set_connection(nullptr);
    // Only packets received after this point count, since the link was in use before it was taken
    // away.
    const std::size_t before = bus.received.size();
    panel->power_button_release();
    panel->up_arrow();
    run_for(std::chrono::milliseconds(300));
    // Polls carry the REQUEST packet id, so an OPENLOOP packet here could only be a written level.
    for (std::size_t i = before; i < bus.received.size(); ++i)
        EXPECT_NE(bus.received[i].packet_id, OPENLOOP);
}

TEST_F(LightPanelLinkTest, RemovingTheLightTakesThePanelAwayAndTheBusHearsNoMoreRequestsFor161)
{
    ASSERT_TRUE(run_until([&] { return requests_for_light() > 0; }, std::chrono::seconds(10)));
    // The removal destroys the panel, so panel dangles afterwards and only this weak pointer may
    // be asked.
    QPointer<HUDPanelLight> gone(panel);
    light->remove_self();
    EXPECT_FALSE(gone) << "the panel outlived its product's removal";
    EXPECT_TRUE(section.panels().isEmpty());
    EXPECT_TRUE(HUDPanelLight::instances().empty());
    // What was on its way may still arrive; then nothing more.
    run_for(std::chrono::milliseconds(400));
    const std::size_t after = requests_for_light();
    // At 5 Hz a poll left running would add about seven requests in this time.
    run_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(requests_for_light(), after) << "161 is still polled after the light went";
}

TEST_F(LightPanelLinkTest, LightsMadeBeforeThePanelsGetThemAtStartUp)
{
    // With the maker withdrawn, the new light stands for one made before install. The fixture's
    // own light keeps its panel.
    HUDPanelLight::uninstall();
    auto *early = &make<ProductHL>();
    ASSERT_TRUE(early);
    EXPECT_FALSE(dynamic_cast<HUDPanelLight *>(early->hud.get()));
    // Goes over every live light, but the fixture's light already has a panel and gets no second
    // one, hence two instances in total below.
    HUDPanelLight::init_all_instances();
    auto *made = dynamic_cast<HUDPanelLight *>(early->hud.get());
    ASSERT_TRUE(made);
    EXPECT_EQ(HUDPanelLight::get_or_create_instance_from_product(*early), made) << "a second panel for one light";
    EXPECT_EQ(HUDPanelLight::instances().size(), 2u);
    // Index 2 of a section holding one panel is its end.
    EXPECT_EQ(section.panels().size(), 2);
    EXPECT_EQ(section.panels().back(), made);
}

TEST_F(LightPanelLinkTest, TheGaugeIsDrawnAtZeroTwoAndFourSegments)
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(260, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Recording starts before the component is loaded, so warnings from loading count in the final
    // check as well as those from drawing.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    // LAYOUT is a relative path, so the test must run from the directory that holds hudpanels.
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(HUDPanelLight::LAYOUT)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // Declared after the engine, window and component, so the item is destroyed before them.
    std::unique_ptr<QObject> root(component.createWithInitialProperties({{"controller", QVariant::fromValue<QObject *>(panel)}}));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setPosition({10, 10});
    for (const auto &[level, segments] : {std::pair{0.0f, 0}, std::pair{0.5f, 2}, std::pair{1.0f, 4}}) {
        set_level(level);
        ASSERT_TRUE(shows(segments, segments > 0));
        // The controller's values change before the scene is redrawn, so the window gets time to
        // draw before it is grabbed.
        run_for(std::chrono::milliseconds(150));
        int lit = 0;
        // Walks the whole item tree, because the segments may be nested at any depth. A
        // std::function lets the lambda call itself.
        std::function<void(QQuickItem *)> count = [&](QQuickItem *at) {
            if (at->objectName().startsWith(QStringLiteral("segment_")) && at->property("lit").toBool())
                ++lit;
            for (QQuickItem *child : at->childItems())
                count(child);
        };
        count(item);
        EXPECT_EQ(lit, segments);
        const QString name = QStringLiteral("light_panel_%1_segments.png").arg(segments);
        EXPECT_TRUE(window.grabWindow().save(test_artifact(name)));
    }
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}
