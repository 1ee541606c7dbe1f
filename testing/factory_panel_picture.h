#pragma once
// A factory panel's layout drawn under Xvfb in a 1280x800 window with its controller, kept with
// the test's pictures: it must load and draw without a warning, and its item must fit the window.
#include "gui_test_app.h"
#include "qt_test_support.h"
#include "testing/qmltesting.h"

#include <QColor>
#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

inline void draw_factory_panel_picture(QObject *controller, const char *layout, const QString &file)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.resize(1280, 800);
    window.setColor(QColor(30, 40, 60));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QQmlComponent component(engine.get(),
                            QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).absoluteFilePath(QString::fromLatin1(layout))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}})));
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    run_for(std::chrono::milliseconds(500));
    EXPECT_LE(item->x() + item->width(), 1280);
    EXPECT_LE(item->y() + item->height(), 800);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(file)));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}
