// How the 3D view looks under Xvfb: layouts 1, 2 and 4 and a custom camera, with a test model at
// the centre of the scene. Every viewport shows the faint ground grid, and the model's colour is
// where its centre projects. The pictures are kept in build/test_artifacts/.
#include "view_layout_manager/view_layout_manager.h"

#include "temp_home.h"
#include "vis_scene_fixture.h"
#include "zvstyle_v3/zvstyle.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QQuickWindow>
#include <QTest>

#include <cmath>

namespace {

// White at 0.3 opacity over the background: the grid's lines.
QColor grid_colour()
{
    const QColor bg = zvstyle_v3::colors::BACKGROUND_COLOUR;
    auto mix = [](int c) { return int(std::lround(0.3 * 255 + 0.7 * c)); };
    return QColor(mix(bg.red()), mix(bg.green()), mix(bg.blue()));
}

bool close_to(QColor a, QColor b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class ViewLayoutLook : public GuiAppFirst, public ::testing::Test {
protected:
    TempHome home;
    std::unique_ptr<QQmlEngine> engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    std::unique_ptr<ViewLayoutManager> manager;
    QPointer<QQuick3DNode> model;

    void SetUp() override
    {
        window.resize(1280, 720);
        manager = std::make_unique<ViewLayoutManager>(VisContext{engine.get(), QDir::currentPath()}, window.contentItem());
        manager->setSize(QSizeF(1280, 720));
        model = qobject_cast<QQuick3DNode *>(make_qml_object(*engine, QByteArray(
            "import QtQuick3D\n"
            "Model { source: \"#Cube\"; position: Qt.vector3d(0, 0, 0.1); scale: Qt.vector3d(0.002, 0.002, 0.002);"
            " materials: DefaultMaterial { lighting: DefaultMaterial.NoLighting; diffuseColor: \"")
            + TEST_MODEL_COLOUR.name().toLatin1() + "\" } }\n"));
        ASSERT_TRUE(model);
        model->setParent(manager->main_vis_widget());
        model->setParentItem(manager->main_vis_widget()->base());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override { manager.reset(); }

    // The picture once every camera stands still.
    QImage picture(const QString &name)
    {
        for (int n = 1; n <= 4; ++n)
            if (ViewportWidget *v = manager->viewport(n))
                v->orbit()->settle();
        // Two frames: the first lays the viewports out, the second draws them at their size.
        for (int frame = 0; frame < 2; ++frame) {
            QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
            window.update();
            swapped.wait(10000);
        }
        QImage image = window.grabWindow();
        image.save(test_artifact(name));
        return image;
    }

    // Checks one shown viewport of the picture.
    void check_viewport(const QImage &image, ViewportWidget *view)
    {
        SCOPED_TRACE(view->name().toStdString());
        const QRectF area(view->mapToScene(QPointF(0, 0)), view->size());
        ASSERT_GT(area.width(), 10);
        // Seen from above, single grid lines show in the grid's colour; seen edge-on (the side
        // presets) the lines merge into one lighter line.
        const QColor bg = zvstyle_v3::colors::BACKGROUND_COLOUR;
        int grid = 0, lighter = 0;
        for (int y = int(area.top()); y < int(area.bottom()); ++y)
            for (int x = int(area.left()); x < int(area.right()); ++x) {
                const QColor c = image.pixelColor(x, y);
                grid += close_to(c, grid_colour(), 12) ? 1 : 0;
                lighter += c.red() > bg.red() + 40 && c.green() > bg.green() + 40 && c.blue() > bg.blue() + 30 &&
                                   !close_to(c, TEST_MODEL_COLOUR, 40)
                               ? 1
                               : 0;
            }
        EXPECT_GT(lighter, 50) << "no grid in " << view->name().toStdString();
        if (view->current_view_type() == QLatin1String("Default") || view->current_view_type() == QLatin1String("Top"))
            EXPECT_GT(grid, 200) << "no grid line of the grid's colour in " << view->name().toStdString();

        auto *renderer = qobject_cast<QQuick3DViewport *>(view->renderer());
        const QVector3D at = renderer->mapFrom3DScene(model->scenePosition());
        const QPoint centre = renderer->mapToScene(QPointF(at.x(), at.y())).toPoint();
        ASSERT_TRUE(area.contains(centre));
        EXPECT_TRUE(close_to(image.pixelColor(centre), TEST_MODEL_COLOUR, 12))
            << image.pixelColor(centre).name().toStdString() << " at " << centre.x() << "," << centre.y();
    }
};

TEST_F(ViewLayoutLook, LayoutsOneTwoAndFourAndACustomCamera)
{
    QImage image = picture(QStringLiteral("view_layout_1.png"));
    check_viewport(image, manager->viewport(1));

    manager->layout_2();
    image = picture(QStringLiteral("view_layout_2.png"));
    for (int n : {1, 2})
        check_viewport(image, manager->viewport(n));

    manager->layout_4();
    image = picture(QStringLiteral("view_layout_4.png"));
    for (int n : {1, 2, 3, 4})
        check_viewport(image, manager->viewport(n));

    // A custom camera on viewport 3: closer, from lower down and turned.
    ViewportWidget *v3 = manager->viewport(3);
    v3->orbit()->set_view({0.9, 2.2, 0.25, QVector3D(0, 0, 0.05f)});
    manager->set_custom_view_type(v3);
    image = picture(QStringLiteral("view_layout_custom.png"));
    check_viewport(image, v3);
    EXPECT_EQ(v3->current_view_type(), "Custom");
}

} // namespace
