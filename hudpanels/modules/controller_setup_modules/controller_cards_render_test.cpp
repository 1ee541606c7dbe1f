// The controllers menu's cards drawn under the test display and kept as pictures in
// test_artifacts/: the gamepad card expanded with its twelve rows and four slots and its pad's
// picture lit where the pad is pressed, the 3D-mouse card lit where the puck is pushed, a serial
// master arm's box with rows showing live demands, and the USB HID master arm's box with its bars
// and the axis-7 warning. Each must draw without a QML warning.
#include "hudpanels/modules/controller_setup_modules/controller_setup_hidmasterarm.h"
#include "manager/interactive_tutorial_manager.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_masterarm.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_panels.h"
#include "hudpanels/modules/controller_setup_modules/gamepad_setup.h"
#include "hudpanels/modules/controller_setup_modules/spacemouse_setup.h"

#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "controller_arm_fixture.h"
#include "controllers/gamepad_maskedimage.h"
#include "controllers/spacemouse_maskedimage.h"
#include "controllers/spacemouse_v4.h"
#include "fake_gamepad_reader.h"
#include "fake_hid.h"
#include "fake_spacemouse_reader.h"
#include "layout_stage.h"
#include "masked_image_test_support.h"
#include "products/master_arm/master_arm.h"
#include "station_test_app.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <gtest/gtest.h>

#include <numbers>

namespace {

// Fixture for the card pictures. Bases are built in the order listed, so StationAppFirst is
// constructed before ControllerArmTest. Each test builds its controller and card, hands them to
// draw(), and uses draw()'s two callbacks: one to act on the live card, one to look at the pixels
// of the drawn window.
class ControllerCards : public StationAppFirst, public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        // The cards carry the tours' steps on their fields.
        tutorials::register_types();
        // The panels are registered before the stage opens, so they are known by the time a test
        // loads a card's layout.
        register_controller_setup_panels();
        // A fatal failure here keeps the test body from running, so the tests can rely on an open
        // stage.
        ASSERT_TRUE(stage.open(QSize(1500, 980)));
    }
    // The stage is emptied first, so the drawn items go while the front ends they show still
    // exist.
    void release_controller() override
    {
        stage.clear();
        gamepad.reset();
        spacemouse.reset();
    }
    // `on_screen` looks at the drawn window before the card goes.
    void draw(const char *layout, QObject *controller, const QString &picture,
              const std::function<void()> &after_load = {}, const std::function<void(const QImage &)> &on_screen = {})
    {
        draw_on_stage(stage, QString::fromLatin1(layout), controller, picture, {}, after_load, on_screen);
    }
    // Visible items of that name in the drawn tree.
    static int count_named(QQuickItem *item, const QString &name)
    {
        // isVisible() is also false for an item under a hidden parent, so a hidden branch is
        // walked but adds nothing to the count.
        int n = item->isVisible() && item->objectName() == name ? 1 : 0;
        for (QQuickItem *child : item->childItems())
            n += count_named(child, name);
        return n;
    }
    int count_named(const QString &name) const { return count_named(stage.window().contentItem(), name); }
    // The card's controller picture, as drawn.
    static QQuickItem *find_named(QQuickItem *item, const QString &name)
    {
        // Depth first, parent before children: the first match wins, and hidden items match too.
        // Callers that need a visible item must check that themselves.
        if (item->objectName() == name)
            return item;
        for (QQuickItem *child : item->childItems())
            if (QQuickItem *found = find_named(child, name))
                return found;
        return nullptr;
    }
    // Gives null when the picture is missing, hidden, of zero width or of another class than
    // Picture, so one null check in the caller covers all four. The width check also keeps the
    // scale in expect_lit() from being zero.
    template <class Picture>
    Picture *shown_picture() const
    {
        QQuickItem *item = find_named(stage.window().contentItem(), QStringLiteral("controller_picture"));
        return item && item->isVisible() && item->width() > 0 ? qobject_cast<Picture *>(item) : nullptr;
    }
    // Whether the layers are drawn on the card in these colours (the layer masks are 600 x 400).
    template <class Picture>
    void expect_lit(const QImage &shot, const QString &folder, const std::map<QString, QColor> &layers)
    {
        auto *shown = shown_picture<Picture>();
        ASSERT_TRUE(shown) << "the card shows no picture";
        // One factor serves both axes, which holds while the picture keeps the masks' 3:2 shape. A
        // picture 300 wide gives 0.5.
        const double scale = shown->width() / 600.0;
        for (const auto &[layer, colour] : layers) {
            const QPointF centre = layer_centre(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(folder), layer);
            // A negative x ends the whole helper, so the layers after this one go unchecked. The
            // assertion returns from this function only, and the calling test carries on.
            ASSERT_GE(centre.x(), 0) << layer.toStdString();
            // The centre of a lettered or numbered button is its letter or number: look beside it.
            const QPointF beside = layer.startsWith(QLatin1String("btn_"))      ? QPointF(11, 0)
                                   : layer.endsWith(QLatin1String("_button")) ? QPointF(0, -30)
                                                                                : QPointF(0, 0);
            // Mask pixels become item units, then scene units, then device pixels of the image.
            // With scale 0.5, a button centred at (200, 100) is sampled at (211, 100) in the mask
            // and (105.5, 50) in the item; a device pixel ratio of 2 then doubles the scene
            // position.
            const QPoint p = (shown->mapToScene((centre + beside) * scale) * stage.window().devicePixelRatio()).toPoint();
            EXPECT_TRUE(near_colour(shot.pixelColor(p), colour))
                << layer.toStdString() << " at " << p.x() << "," << p.y() << " is " << shot.pixelColor(p).name().toStdString();
        }
    }

    // Members are destroyed in reverse order, so without release_controller() the front ends would
    // go before the stage that shows them.
    LayoutStage stage;
    std::unique_ptr<GamepadV4> gamepad;
    std::unique_ptr<SpacemouseV4> spacemouse;
};

// Checks the gamepad card from both ends: the item tree for its rows and slots, and the drawn
// pixels for a press fed in through the fake reader.
TEST_F(ControllerCards, GamepadCardExpandedWithTwelveRowsAndFourSlotsAndThePadsPicture)
{
    make_arm("ProductVelto5", QStringLiteral("Left"));
    auto reader = std::make_unique<FakeGamepadReader>();
    // The shared state is taken before the reader is moved into the front end. After the move
    // `reader` is null, and `pad` is the test's way to feed events.
    const auto pad = reader->state();
    pad->pads = {QStringLiteral("Pad")};
    gamepad = std::make_unique<GamepadV4>(std::move(reader), gamepad_tables::Platform::Linux);
    // The path has to be set before load_default_mappings(), which follows it. It points into the
    // build tree rather than beside the test's executable.
    gamepad->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults.json"));
    gamepad->load_default_mappings();
    GamepadSetup card;
    card.set_shown(true);
    card.set_expanded(true);
    // Starting from zero makes the final expectations fail if the callback never gets to count.
    int rows = 0, slot_count = 0;
    draw(
        GamepadSetup::LAYOUT, &card, QStringLiteral("gamepad_setup_expanded.png"),
        [&] {
            // Lets the event loop run before the rows are counted, so the card has time to fill in
            // its items.
            run_for(std::chrono::milliseconds(100));
            rows = count_named(QStringLiteral("demand_type"));
            slot_count = count_named(QStringLiteral("slot_list"));
            // The pad pressed: its picture on the card follows.
            pad->batches.push_back({key("BTN_SOUTH", 1), abs_event("ABS_X", -20000)});
            // Inside a lambda a failed ASSERT leaves only the lambda; the rest of the test still
            // runs.
            auto *picture = shown_picture<GamepadMaskedImage>();
            ASSERT_TRUE(picture) << "the gamepad card shows no picture";
            // The press arrives through the event loop, so the test waits up to five seconds for
            // it instead of assuming it is there at once.
            EXPECT_TRUE(run_until([&] { return picture->is_pressed(QStringLiteral("btn_south")); }, std::chrono::seconds(5)));
        },
        [&](const QImage &shot) {
            // Two layers must be lit and their opposites must stay white, so a picture lit all
            // over fails as well. ABS_X at -20000 lights the negative side only.
            expect_lit<GamepadMaskedImage>(shot, QStringLiteral("Graphics/gamepad/"),
                                           {{QStringLiteral("btn_south"), zvstyle_v3::colors::ORANGE},
                                            {QStringLiteral("abs_x_neg"), zvstyle_v3::colors::ORANGE},
                                            {QStringLiteral("btn_east"), zvstyle_v3::colors::WHITE},
                                            {QStringLiteral("abs_x_pos"), zvstyle_v3::colors::WHITE}});
            // The slot rows below the window's edge, drawn too.
            QQuickItem *drawn = find_named(stage.window().contentItem(), QStringLiteral("GamepadSetup"));
            ASSERT_TRUE(drawn);
            // Slides the card up until its bottom edge is 10 above the window's. With a window 980
            // high and a card 1400 high, y becomes -430 and the edge lands at 970. This must come
            // after expect_lit(), which maps points through the card's live position while the
            // image is already taken.
            drawn->setY(stage.window().height() - drawn->height() - 10);
            stage.keep(QStringLiteral("gamepad_setup_expanded_slots.png"));
        });
    EXPECT_EQ(rows, 12);
    EXPECT_EQ(slot_count, 4);
}

// The same two-sided check for the 3D mouse, whose fake reader holds one current state instead of
// a queue of event batches.
TEST_F(ControllerCards, SpacemouseCardShowsWhereThePuckIsPushed)
{
    make_arm("ProductVelto5", QStringLiteral("Left"));
    auto reader = std::make_unique<FakeSpacemouseReader>();
    const auto mouse = reader->state();
    spacemouse = std::make_unique<SpacemouseV4>(std::move(reader));
    spacemouse->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults_spacemouse.json"));
    spacemouse->load_default_mappings();
    SpacemouseSetup card;
    card.set_shown(true);
    card.set_expanded(true);
    draw(
        SpacemouseSetup::LAYOUT, &card, QStringLiteral("spacemouse_setup_expanded.png"),
        [&] {
            run_for(std::chrono::milliseconds(100));
            EXPECT_EQ(count_named(QStringLiteral("demand_type")), 12);
            auto *picture = shown_picture<SpacemouseMaskedImage>();
            ASSERT_TRUE(picture) << "the 3D-mouse card shows no picture";
            // The mouse's own polling reads the pushed puck.
            mouse->latest = SpacemouseState{.y = 0.6, .buttons = {true, false}};
            // A y of 0.6 counts as a push to the north. The state stays in `latest` until
            // overwritten, so it is still held when the picture is taken.
            EXPECT_TRUE(run_until([&] { return picture->is_pressed(QStringLiteral("north")); }, std::chrono::seconds(5)));
        },
        [&](const QImage &shot) {
            // The first button flag is the left button and the second the right, so {true, false}
            // lights the left one only.
            expect_lit<SpacemouseMaskedImage>(shot, QStringLiteral("Graphics/spacemouse/"),
                                              {{QStringLiteral("north"), zvstyle_v3::colors::ORANGE},
                                               {QStringLiteral("left_button"), zvstyle_v3::colors::ORANGE},
                                               {QStringLiteral("south"), zvstyle_v3::colors::WHITE},
                                               {QStringLiteral("right_button"), zvstyle_v3::colors::WHITE}});
        });
    // Puts the puck back to rest and releases the button, since the pushed state would otherwise
    // remain for later polls.
    mouse->latest = {};
}

// Fills a serial master arm's settings by hand and feeds its rows demands directly, with no
// connection involved.
TEST_F(ControllerCards, MasterArmBoxWithLiveDemands)
{
    MasterArm master;
    MABase &b = *master.ma_base;
    // This list and the two scale lists run in parallel, eight entries each; ids 0 stand at
    // indexes 0 and 6.
    b.external_device_ids = std::vector<int>{0, 193, 194, 195, 196, 197, 0, 202};
    b.position_scale = std::vector<double>{1, 1, -1, 1, 1, 1, 1, 1};
    b.velocity_scale = std::vector<double>{1, 25, -1, 1, 1, 1, 1, 1};
    b.button_b_fn = 1;
    b.button_c_fn = 2;
    master.ma_rotates.front()->device_type = int(DeviceType::ROTATE);
    // The box is declared after the arm it points to, so it is destroyed before the arm.
    MasterArmSettingsBox box(&master);
    // The rows are refreshed from the settings above before row() is used to reach them.
    box.refresh_rows();
    // The five demands cover four packet kinds, with and without the optional values, so the
    // picture shows each kind of row text. The next one, pi / 4, is 45 degrees in radians.
    box.row(0)->on_demand(int(PacketID::VELOCITY), 12.5, std::nullopt, 25.0);
    box.row(1)->on_demand(int(PacketID::INDEXED_POSITION), std::numbers::pi / 4, std::nullopt, std::nullopt);
    box.row(2)->on_demand(int(PacketID::POSITION_VELOCITY_DEMAND), -0.6, 0.9, std::nullopt);
    box.row(3)->on_demand(int(PacketID::RELATIVE_POSITION), 1.2, std::nullopt, std::nullopt);
    box.row(4)->on_demand(int(PacketID::VELOCITY), 0.3, std::nullopt, std::nullopt);
    draw(MasterArmSettingsBox::LAYOUT, &box, QStringLiteral("masterarm_settings_box.png"));
    master.remove_self();
}

// Draws the HID box in its warning state, reached by the same choose and upload calls that an
// operator's actions stand for.
TEST_F(ControllerCards, HidBoxWithBarsAndTheAxisSevenWarning)
{
    auto hid = hand_run_hid_master_arm();
    ProductArm *arm = make_arm("ProductMorvic7", QStringLiteral("Right"));
    // The target arm is set before the box is built, so the box starts with a paired arm.
    hid->set_target_product(arm);
    HIDMasterArmSettingsBox box(hid.get());
    box.set_shown(true);
    // The choice is passed as hexadecimal text; 0xc2 is 194.
    box.choose(0, QStringLiteral("0xc2"));
    box.upload(); // axis 7 is None: the warning opens
    // Stops here if the warning did not open, so no picture without it is kept.
    ASSERT_TRUE(box.axis7_warning_open());
    draw(HIDMasterArmSettingsBox::LAYOUT, &box, QStringLiteral("hidmasterarm_settings_box.png"));
    // The box is hidden before its master arm is removed, while the arm it points to is still in
    // place.
    box.set_shown(false);
    hid->remove_self();
}

} // namespace
