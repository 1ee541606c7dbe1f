#pragma once
// A panel's layout drawn under Xvfb with its controller, in a window of the station's size, kept
// with the test's pictures: it must load without a warning, and every item the operator reaches
// must lie inside the window. `before` runs once it is on screen (open a popup, fill a field).
#include "gui_test_app.h"
#include "qt_test_support.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

inline void draw_panel_picture(QObject *controller, const QString &layout, const QString &file,
                               const std::function<void(QQuickItem *)> &before = {},
                               std::chrono::milliseconds settle = std::chrono::milliseconds(600))
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(layout)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> made(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setX(16);
    item->setY(16);
    run_for(std::chrono::milliseconds(50));
    if (before)
        before(item);
    run_for(settle);
    EXPECT_LE(item->x() + item->width(), window.width()) << file.toStdString();
    EXPECT_LE(item->y() + item->height(), window.height()) << file.toStdString();
    EXPECT_TRUE(window.grabWindow().save(test_artifact(file)));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << file.toStdString() << ":\n"
                                               << warnings.warnings().join(u'\n').toStdString();
}
