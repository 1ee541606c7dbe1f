#include "controllers/gamepad_maskedimage.h"

#include "zvstyle_v3/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}

// Where a layer's mask is drawn: the centre of its lit pixels, in layout coordinates.
QPointF centre_of(const QString &layer)
{
    const QImage mask(QStringLiteral("Graphics/gamepad/") + layer + QStringLiteral(".png"));
    double x = 0, y = 0;
    int n = 0;
    for (int j = 0; j < mask.height(); ++j)
        for (int i = 0; i < mask.width(); ++i)
            if (qAlpha(mask.pixel(i, j)) == 255) {
                x += i;
                y += j;
                ++n;
            }
    return n ? QPointF(x / n, y / n) : QPointF(-1, -1);
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}

TEST(GamepadMaskedImage, TheLayoutLightsThePressedPartsInOrange)
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    zvstyle_v3::qmltest::WarningRecorder warnings;
    GamepadMaskedImage::register_qml_types();
    QQuickWindow window;
    window.resize(600, 400);
    window.setColor(QColor(20, 30, 45));
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromLatin1(GamepadMaskedImage::LAYOUT))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    auto *picture = qobject_cast<GamepadMaskedImage *>(component.create());
    ASSERT_TRUE(picture);
    picture->setParentItem(window.contentItem());
    picture->setSize(QSizeF(600, 400));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(GamepadMaskedImage::instances().back(), picture);
    QList<GamepadMaskedImageLayer *> layers;
    for (QQuickItem *child : picture->childItems())
        if (auto *layer = qobject_cast<GamepadMaskedImageLayer *>(child))
            layers << layer;
    EXPECT_EQ(layers.size(), 24);
    for (GamepadMaskedImageLayer *layer : layers)
        EXPECT_EQ(layer->width(), 600) << layer->objectName().toStdString() << " " << layer->source().toString().toStdString();

    GamepadMaskedImage::event_callback({QStringLiteral("BTN_SOUTH"), 1, GamepadEvent::EV_KEY});
    GamepadMaskedImage::event_callback({QStringLiteral("ABS_Z"), 200, GamepadEvent::EV_ABS});
    GamepadMaskedImage::event_callback({QStringLiteral("ABS_HAT0Y"), -1, GamepadEvent::EV_ABS});
    GamepadMaskedImage::event_callback({QStringLiteral("ABS_X"), -20000, GamepadEvent::EV_ABS});
    EXPECT_EQ(picture->pressed_layers(), (QStringList{"abs_x_neg", "abs_z", "btn_south", "dpad_up"}));
    QTest::qWait(50);
    const QImage shot = window.grabWindow();
    EXPECT_TRUE(shot.save(artifact(QStringLiteral("gamepad_maskedimage.png"))));

    struct Case {
        const char *layer;
        QColor colour;
    } cases[] = {
        {"btn_south", zvstyle_v3::colors::ORANGE}, {"abs_z", zvstyle_v3::colors::ORANGE},
        {"dpad_up", zvstyle_v3::colors::ORANGE},   {"abs_x_neg", zvstyle_v3::colors::ORANGE},
        {"btn_east", zvstyle_v3::colors::WHITE},   {"abs_rz", zvstyle_v3::colors::WHITE},
        {"dpad_down", zvstyle_v3::colors::WHITE},  {"abs_x_pos", zvstyle_v3::colors::WHITE},
    };
    const double scale = shot.width() / 600.0;
    for (const auto &c : cases) {
        const QPointF at = centre_of(QString::fromLatin1(c.layer)) * scale;
        ASSERT_GE(at.x(), 0) << c.layer;
        // The centre of a lettered button is its letter: look beside it.
        const QPoint p = (at + QPointF(QString::fromLatin1(c.layer).startsWith(QLatin1String("btn_")) ? 11 * scale : 0, 0)).toPoint();
        EXPECT_TRUE(near(shot.pixelColor(p), c.colour))
            << c.layer << " at " << p.x() << "," << p.y() << " is " << shot.pixelColor(p).name().toStdString();
    }

    GamepadMaskedImage::set_button(QStringLiteral("BTN_SOUTH"), 0);
    EXPECT_FALSE(picture->is_pressed(QStringLiteral("btn_south")));
    delete picture;
    EXPECT_TRUE(GamepadMaskedImage::instances().empty());
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

} // namespace
