#pragma once
// A 1280x800 window whose root item stands in for the station's main frame (ZVApplication's
// main_frame), for dialogs that draw themselves into it; pictures go to test_artifacts/. Make the
// GUI application first (GuiAppFirst).
#include "gui_test_app.h"
#include "qt_test_support.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvapplication.h"
#include "zvstyle_v3/zvstyle.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

class MainFrameScreen {
public:
    MainFrameScreen()
    {
        engine = zvstyle_v3::qmltest::make_engine();
        window.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window.resize(1280, 800);
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nItem {}\n", QUrl());
        frame.reset(qobject_cast<QQuickItem *>(component.create()));
        frame->setParentItem(window.contentItem());
        frame->setSize(QSizeF(1280, 800));
        ZVApplication::instance().set_main_frame(frame.get());
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    ~MainFrameScreen() { ZVApplication::instance().set_main_frame(nullptr); }

    // The window as it is drawn now, kept as test_artifacts/<name>.
    QImage shot(const QString &name)
    {
        run_for(std::chrono::milliseconds(300));
        QImage image = window.grabWindow();
        EXPECT_TRUE(image.save(test_artifact(name)));
        return image;
    }

    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> frame;
};
