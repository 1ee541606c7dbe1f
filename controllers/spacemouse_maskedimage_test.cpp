/*
 * Checks which layers of the 3D mouse picture light up, first with states given directly to
 * set_state(), then through a front end with a fake reader, where the painted colours are sampled
 * as well. The last steps cover a mouse that goes away, a picture taken out of the list, and the
 * list being empty once the pictures are destroyed.
 */
#include "controllers/spacemouse_maskedimage.h"

#include "controllers/spacemouse_v4.h"
#include "fake_spacemouse_reader.h"
#include "masked_image_test_support.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

namespace {

TEST(SpacemouseMaskedImage, ThePictureFollowsTheReadersRawAxesAndButtons)
{
    // Declared outside the inner scope, so it also records warnings raised while the picture is
    // torn down.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    {
        ShownPicture<SpacemouseMaskedImage> shown(SpacemouseMaskedImage::LAYOUT, QSize(600, 400));
        SpacemouseMaskedImage *picture = shown.picture;
        ASSERT_TRUE(picture);
        EXPECT_EQ(SpacemouseMaskedImage::instances().back(), picture);
        ASSERT_EQ(shown.layers.size(), 8);
        for (MaskedImageLayer *layer : shown.layers)
            EXPECT_EQ(layer->width(), 600) << layer->objectName().toStdString();
        // Not shown anywhere yet: not updated.
        SpacemouseMaskedImage loose;
        // The loose picture is in the list from its construction; only its missing parent item
        // makes set_state() pass over it.
        ASSERT_EQ(SpacemouseMaskedImage::instances().size(), 2u);

        // The names in `lit` are in alphabetical order because the lists are compared in order. In
        // the dead band case 0.1 equals LIT and so lights nothing, and the 0.9 rotations have no
        // layer.
        struct Case {
            const char *what;
            SpacemouseState state;
            QStringList lit;
        } cases[] = {
            {"at rest", {}, {}},
            {"within the dead band", {0.1, -0.1, 0.1, 0.9, 0.9, 0.9, {false, false}}, {}},
            {"pushed forward", {0, 0.5, 0, 0, 0, 0, {false, false}}, {"north"}},
            {"pulled back and left", {-0.2, -0.6, 0, 0, 0, 0, {false, false}}, {"south", "west"}},
            {"pushed right", {0.3, 0, 0, 0, 0, 0, {false, false}}, {"east"}},
            {"lifted, second button", {0, 0, 0.4, 0, 0, 0, {false, true}}, {"right_button", "up"}},
            {"pressed down, both buttons", {0, 0, -0.4, 0, 0, 0, {true, true, true}}, {"down", "left_button", "right_button"}},
            {"a short button list", {0, 0, 0, 0, 0, 0, {true}}, {"left_button"}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            // Nothing is reset between cases, so each also shows that the previous lights go out:
            // north is lit by the third case and must be dark in the fourth.
            SpacemouseMaskedImage::set_state(c.state);
            EXPECT_EQ(picture->pressed_layers(), c.lit);
            EXPECT_TRUE(loose.pressed_layers().isEmpty());
        }

        // Through the 3D mouse's own loop: pushing forward with the first button held lights
        // north and the left button; the mouse going away puts every light out.
        auto reader = std::make_unique<FakeSpacemouseReader>();
        // Taken before the reader moves into the front end, so the test can still change what it
        // reports.
        const auto mouse = reader->state();
        SpacemouseV4 front_end(std::move(reader));
        mouse->latest = {0, 0.7, 0, 0, 0, 0, {true, false}};
        front_end.device()->poll();
        EXPECT_EQ(picture->pressed_layers(), (QStringList{"left_button", "north"}));
        // Gives the scene time to be painted. The front end's queued start() runs here too, and
        // its passes read the same `latest`.
        QTest::qWait(50);
        const QImage shot = shown.window.grabWindow();
        EXPECT_TRUE(shot.save(test_artifact(QStringLiteral("spacemouse_maskedimage.png"))));
        // The grab may have more pixels than the item: a shot 1200 wide gives 2.0, and a centre at
        // x = 100 is then sampled at 200.
        const double scale = shot.width() / 600.0;
        for (const QString &layer : SpacemouseMaskedImage::layer_names()) {
            const QPointF at = layer_centre(QStringLiteral("Graphics/spacemouse/"), layer) * scale;
            ASSERT_GE(at.x(), 0) << layer.toStdString();
            // The centre of a button is its number: look above it.
            const QPoint p = (at + QPointF(0, layer.endsWith(QLatin1String("_button")) ? -30 * scale : 0)).toPoint();
            // North and the left button must be orange, the other six layers white.
            const QColor expected = picture->is_pressed(layer) ? zvstyle_v3::colors::ORANGE : zvstyle_v3::colors::WHITE;
            EXPECT_TRUE(near_colour(shot.pixelColor(p), expected))
                << layer.toStdString() << " at " << p.x() << "," << p.y() << " is " << shot.pixelColor(p).name().toStdString();
        }

        mouse->plugged = false;
        mouse->read_fails = true;
        // The failed read is noticed on this pass, even when the enumeration is not yet due. The
        // disconnection then sends a state at rest to the pictures.
        front_end.device()->poll();
        EXPECT_FALSE(front_end.device()->connected());
        EXPECT_TRUE(picture->pressed_layers().isEmpty());

        picture->remove_self();
        SpacemouseMaskedImage::set_state({0, 0.7, 0, 0, 0, 0, {true, false}});
        EXPECT_TRUE(picture->pressed_layers().isEmpty()) << "a removed picture follows the mouse no more";
    }
    // The shown picture was already removed by hand, so its destructor removes it a second time
    // without effect.
    EXPECT_TRUE(SpacemouseMaskedImage::instances().empty());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

} // namespace
