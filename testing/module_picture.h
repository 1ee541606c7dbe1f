#pragma once
// A setup module's (or any panel's) layout drawn alone under Xvfb with its controller, kept with the
// test's pictures. The layout must load without a warning. `before` runs once it is on screen.
#include "gui_test_app.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "qt_test_support.h"
#include "zvstyle_v3/qmltesting.h"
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

struct ModulePicture {
    QSize window{640, 420};
    int margin = 16;
    std::chrono::milliseconds settle{400};
};

// Any panel's layout file (relative to the build tree) drawn alone with `controller`.
inline void draw_layout_picture(QObject &controller, const QString &layout, const QString &file, ModulePicture how = {},
                                const std::function<void()> &before = {})
{
    auto engine = zvstyle_v3::qmltest::make_engine();
    QQuickWindow window;
    window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
    window.resize(how.window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(layout)));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> made(component.createWithInitialProperties({{"controller", QVariant::fromValue(&controller)}}));
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_TRUE(item);
    item->setParentItem(window.contentItem());
    item->setX(how.margin);
    item->setY(how.margin);
    item->setWidth(how.window.width() - 2 * how.margin);
    if (before)
        before();
    run_for(how.settle);
    EXPECT_TRUE(window.grabWindow().save(test_artifact(file)));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

inline void draw_module_picture(ProductSetupModule &module, const QString &file, ModulePicture how = {},
                                const std::function<void()> &before = {})
{
    draw_layout_picture(module, module.layout(), file, how, before);
}
