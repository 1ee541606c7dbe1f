/*
 * Loads the real layout in a window, feeds it raw events and checks the result twice, by the names
 * of the pressed layers and by the pixels of a screenshot. It then checks that a release darkens a
 * part and that closing the picture takes it off the shared list.
 */
#include "controllers/gamepad_maskedimage.h"

#include "masked_image_test_support.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

namespace {

TEST(GamepadMaskedImage, TheLayoutLightsThePressedPartsInOrange)
{
    // Declared outside the inner scope so that it also records warnings raised while the picture
    // is torn down.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    {
        ShownPicture<GamepadMaskedImage> shown(GamepadMaskedImage::LAYOUT, QSize(600, 400));
        GamepadMaskedImage *picture = shown.picture;
        ASSERT_TRUE(picture);
        EXPECT_EQ(GamepadMaskedImage::instances().back(), picture);
        // Ten buttons, four D-pad sides, two triggers and two halves for each of four stick axes
        // make 24.
        EXPECT_EQ(shown.layers.size(), 24);
        for (MaskedImageLayer *layer : shown.layers)
            EXPECT_EQ(layer->width(), 600) << layer->objectName().toStdString() << " " << layer->source().toString().toStdString();

        // One event for each route: a button, a trigger above 50, a hat side and a stick beyond
        // -1000.
        GamepadMaskedImage::event_callback({QStringLiteral("BTN_SOUTH"), 1, GamepadEvent::EV_KEY});
        GamepadMaskedImage::event_callback({QStringLiteral("ABS_Z"), 200, GamepadEvent::EV_ABS});
        GamepadMaskedImage::event_callback({QStringLiteral("ABS_HAT0Y"), -1, GamepadEvent::EV_ABS});
        GamepadMaskedImage::event_callback({QStringLiteral("ABS_X"), -20000, GamepadEvent::EV_ABS});
        // The names are expected in alphabetical order, not in the order of the events.
        EXPECT_EQ(picture->pressed_layers(), (QStringList{"abs_x_neg", "abs_z", "btn_south", "dpad_up"}));
        // Gives the event loop time to draw the new colours before the grab.
        QTest::qWait(50);
        const QImage shot = shown.window.grabWindow();
        EXPECT_TRUE(shot.save(test_artifact(QStringLiteral("gamepad_maskedimage.png"))));

        // Each lit part is paired with a dark one of its kind, which shows that an event lights no
        // more than its own side.
        struct Case {
            const char *layer;
            QColor colour;
        } cases[] = {
            {"btn_south", zvstyle_v3::colors::ORANGE}, {"abs_z", zvstyle_v3::colors::ORANGE},
            {"dpad_up", zvstyle_v3::colors::ORANGE},   {"abs_x_neg", zvstyle_v3::colors::ORANGE},
            {"btn_east", zvstyle_v3::colors::WHITE},   {"abs_rz", zvstyle_v3::colors::WHITE},
            {"dpad_down", zvstyle_v3::colors::WHITE},  {"abs_x_pos", zvstyle_v3::colors::WHITE},
        };
        // The grab can have more pixels than the 600 units of the layout: at 1200 the scale is 2,
        // and the 11 unit offset becomes 22 pixels.
        const double scale = shot.width() / 600.0;
        for (const auto &c : cases) {
            const QPointF at = layer_centre(QStringLiteral("Graphics/gamepad/"), QString::fromLatin1(c.layer)) * scale;
            ASSERT_GE(at.x(), 0) << c.layer;
            // The centre of a lettered button is its letter: look beside it.
            const QPoint p = (at + QPointF(QString::fromLatin1(c.layer).startsWith(QLatin1String("btn_")) ? 11 * scale : 0, 0)).toPoint();
            EXPECT_TRUE(near_colour(shot.pixelColor(p), c.colour))
                << c.layer << " at " << p.x() << "," << p.y() << " is " << shot.pixelColor(p).name().toStdString();
        }

        GamepadMaskedImage::set_button(QStringLiteral("BTN_SOUTH"), 0);
        EXPECT_FALSE(picture->is_pressed(QStringLiteral("btn_south")));
    }
    // Leaving the scope destroyed the picture, whose destructor removed it.
    EXPECT_TRUE(GamepadMaskedImage::instances().empty());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

} // namespace
