// The Tools menu's camera card on an overlay that is not drawn (so no stream is opened): each
// change reaches the overlay and the settings file at once, and the password never shows.
#include "hudpanels/modules/camera_stream.h"

#include "HC_Core/loadsave.h"
#include "gui_test_app.h"
#include "hudpanels/modules/camera_stream_layout.h"
#include "hudpanels/panel_registry.h"
#include "products/product_classes.h"
#include "products/product_class.h"
#include "products/hs_product.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

class CameraCardTest : public GuiAppFirst, public ::testing::Test {
protected:
    loadsave::Json saved() const
    {
        return loadsave::get_settings_object(CameraStreamLayout::SETTINGS_FILE).value_or(loadsave::Json::object());
    }

    TempHome home;
    CameraStreamLayout overlay;
    CameraStreamPanel card{&overlay};
};

} // namespace

TEST_F(CameraCardTest, EachChangeIsAppliedAndSavedAtOnce)
{
    const struct {
        const char *name;
        std::function<void(CameraStreamPanel &)> change;
        std::function<bool(const CameraStreamLayout &)> applied;
        const char *key;
        loadsave::Json stored;
    } cases[] = {
        {"switched off", [](CameraStreamPanel &c) { c.set_overlay_enabled(false); },
         [](const CameraStreamLayout &o) { return o.disabled(); }, "disabled", true},
        {"switched on", [](CameraStreamPanel &c) { c.set_overlay_enabled(true); },
         [](const CameraStreamLayout &o) { return !o.disabled(); }, "disabled", false},
        {"roll on", [](CameraStreamPanel &c) { c.set_rotate_enabled(true); },
         [](const CameraStreamLayout &o) { return o.rotate_enabled(); }, "rotate_enabled", true},
        {"offset", [](CameraStreamPanel &c) { c.set_offset(QStringLiteral("-12.5")); },
         [](const CameraStreamLayout &o) { return o.offset() == QStringLiteral("-12.500"); }, "offset", -12.5},
        {"address", [](CameraStreamPanel &c) { c.set_video_source(QStringLiteral("rtsp://127.0.0.1:8554/x")); },
         [](const CameraStreamLayout &o) { return o.video_source() == QStringLiteral("rtsp://127.0.0.1:8554/x"); },
         "video_source", "rtsp://127.0.0.1:8554/x"},
        {"no arm", [](CameraStreamPanel &c) { c.set_product(QStringLiteral("Nobody")); },
         [](const CameraStreamLayout &o) { return o.product_name() == QStringLiteral("Nobody") && !o.csm()->product(); },
         "product_name", "Nobody"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change(card);
        EXPECT_TRUE(c.applied(overlay));
        EXPECT_EQ(saved()[c.key], c.stored);
    }
    // Text that is no number leaves the offset and the file as they were.
    card.set_offset(QStringLiteral("abc"));
    EXPECT_EQ(card.offset(), QStringLiteral("-12.500"));
    EXPECT_EQ(saved()["offset"], -12.5);
}

TEST_F(CameraCardTest, ThePasswordIsMaskedAndTypingTheMaskBackKeepsIt)
{
    card.set_video_source(QStringLiteral("rtsp://op:Pw-77-secret@127.0.0.1:8554/cam"));
    EXPECT_EQ(card.video_source(), QStringLiteral("rtsp://op:****@127.0.0.1:8554/cam"));
    EXPECT_EQ(overlay.shown_source(), QStringLiteral("rtsp://127.0.0.1:8554/cam"));
    // The operator changes the port of what the card shows.
    card.set_video_source(QStringLiteral("rtsp://op:****@127.0.0.1:9554/cam"));
    EXPECT_EQ(overlay.video_source(), QStringLiteral("rtsp://op:Pw-77-secret@127.0.0.1:9554/cam"));
    EXPECT_EQ(saved()["video_source"], "rtsp://op:Pw-77-secret@127.0.0.1:9554/cam") << "the camera needs its login";
    // A new password replaces the old one.
    card.set_video_source(QStringLiteral("rtsp://op:other@127.0.0.1:9554/cam"));
    EXPECT_EQ(overlay.video_source(), QStringLiteral("rtsp://op:other@127.0.0.1:9554/cam"));
}

TEST_F(CameraCardTest, TheArmsOfferedAreTheStationsProductsAndTheCardNeedsAnOverlay)
{
    register_product_classes();
    std::unique_ptr<HSProduct> light = ProductClass::find(QStringLiteral("ProductHL"))->create();
    light->name.set(QStringLiteral("Deck light"));
    card.refresh_products();
    EXPECT_EQ(card.product_names().front(), CameraStreamLayout::NO_PRODUCT);
    EXPECT_TRUE(card.product_names().contains(QStringLiteral("Deck light")));
    // A light is no camera mount: the name is kept, nothing is followed.
    card.set_product(QStringLiteral("Deck light"));
    EXPECT_EQ(card.product_name(), QStringLiteral("Deck light"));
    EXPECT_EQ(overlay.csm()->product(), nullptr);
    light->remove_self();
    light.reset();
    card.refresh_products();
    EXPECT_FALSE(card.product_names().contains(QStringLiteral("Deck light")));

    // The menu's card works on the station's overlay; without one there is no card.
    CameraStreamLayout *station_overlay = nullptr;
    hudpanels_modules::register_camera_stream_panel([&] { return station_overlay; });
    EXPECT_FALSE(panel_registry::make_panel(QStringLiteral("CameraStreamPanel")).object);
    station_overlay = &overlay;
    const MenuPanel made = panel_registry::make_panel(QStringLiteral("CameraStreamPanel"));
    ASSERT_TRUE(made.object);
    EXPECT_EQ(made.layout, CameraStreamPanel::LAYOUT);
    delete made.object;
    panel_registry::unregister_panel(QStringLiteral("CameraStreamPanel"));
}
