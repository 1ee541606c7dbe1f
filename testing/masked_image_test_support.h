#pragma once
// For tests of a controller picture (MaskedImage): its layout file loaded as the program loads it
// and shown in a real window, and where on a screenshot one of its layers is drawn.
#include "controllers/masked_image.h"
#include "gui_test_app.h"
#include "testing/qmltesting.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// A picture's layout, made and shown at the size of its drawing.
template <class Picture>
struct ShownPicture {
    std::unique_ptr<QQmlEngine> engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    Picture *picture = nullptr;
    QList<MaskedImageLayer *> layers;

    // Fails the test (and leaves `picture` null) when the layout does not load.
    ShownPicture(const char *layout, QSize size)
    {
        Picture::register_qml_types();
        window.resize(size);
        window.setColor(QColor(20, 30, 45));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromLatin1(layout))));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        picture = qobject_cast<Picture *>(component.create());
        if (!picture)
            return;
        picture->setParentItem(window.contentItem());
        picture->setSize(QSizeF(size));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (QQuickItem *child : picture->childItems())
            if (auto *layer = qobject_cast<MaskedImageLayer *>(child))
                layers << layer;
    }
    ~ShownPicture() { delete picture; }
};

// Where a layer's mask (folder/<layer>.png beside the program) is drawn: the centre of its
// opaque pixels, in drawing coordinates; (-1, -1) when it has none.
inline QPointF layer_centre(const QString &folder, const QString &layer)
{
    const QImage mask(folder + layer + QStringLiteral(".png"));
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

inline bool near_colour(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 && std::abs(a.blue() - b.blue()) < 12;
}
