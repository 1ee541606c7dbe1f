#pragma once
// A window under Xvfb in which layout files are drawn with their controllers, for tests that keep
// pictures of them. Layouts are found in the build tree, which is laid out as the program's folder:
// the program finds them beside itself, never in the current folder, and so does the stage.
#include "gui_test_app.h"
#include "qt_test_support.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

// Where an item goes on the stage's window; a size of 0 leaves the item's own.
struct StagePlace {
    QPointF at{10, 10};
    qreal width = 0;
    qreal height = 0;
};

class LayoutStage {
public:
    // Long enough for the slowest layout drawn so far (images loaded, cards expanded) to be still.
    static constexpr std::chrono::milliseconds SETTLE{400};
    using Place = StagePlace;

    // The engine with the widget kit and the window, shown; false when the window never showed.
    // Types a layout uses are registered before.
    bool open(QSize size)
    {
        engine_ = zvstyle_v3::qmltest::make_engine();
        window_.setColor(zvstyle_v3::colors::BACKGROUND_COLOUR);
        window_.resize(size);
        window_.show();
        return QTest::qWaitForWindowExposed(&window_);
    }

    QQuickWindow &window() { return window_; }
    const QQuickWindow &window() const { return window_; }
    QQmlEngine &engine() { return *engine_; }

    // `layout` (a path below the program's folder) made with `controller` and put on the window;
    // nullptr, with the test failed, when it does not load.
    QQuickItem *place(const QString &layout, QObject *controller, Place where = {})
    {
        QQmlComponent component(engine_.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(layout)));
        if (!component.isReady()) {
            ADD_FAILURE() << layout.toStdString() << ": " << component.errorString().toStdString();
            return nullptr;
        }
        QQuickItem *item = put(std::unique_ptr<QObject>(component.createWithInitialProperties(
                                   {{QStringLiteral("controller"), QVariant::fromValue(controller)}})),
                               where);
        if (!item)
            ADD_FAILURE() << layout.toStdString() << " makes no item";
        return item;
    }

    // `made` put on the window and kept there until taken away; nullptr when it is no item.
    QQuickItem *put(std::unique_ptr<QObject> made, Place where = {})
    {
        auto *item = qobject_cast<QQuickItem *>(made.get());
        if (!item)
            return nullptr;
        items_.push_back(std::move(made));
        item->setParentItem(window_.contentItem());
        item->setPosition(where.at);
        if (where.width > 0)
            item->setWidth(where.width);
        if (where.height > 0)
            item->setHeight(where.height);
        return item;
    }

    static void settle(std::chrono::milliseconds how_long = SETTLE) { run_for(how_long); }

    // The window as it is once settled, kept as test_artifacts/<file>.
    QImage keep(const QString &file, std::chrono::milliseconds how_long = SETTLE)
    {
        settle(how_long);
        QImage shot = window_.grabWindow();
        EXPECT_TRUE(shot.save(test_artifact(file))) << file.toStdString();
        return shot;
    }

    // The item goes from the window, as a card the operator closes (deleted by the loop).
    void take_away(QQuickItem *item)
    {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->get() == item) {
                it->release()->deleteLater();
                items_.erase(it);
                break;
            }
        }
        run_for(std::chrono::milliseconds(20));
    }

    // Every placed item deleted now, while the controllers they show still live.
    void clear() { items_.clear(); }

private:
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow window_;
    std::vector<std::unique_ptr<QObject>> items_;
};

// One picture of `layout` drawn with `controller`: it must load, and nothing may warn from the load
// to the picture. `before` runs once the item is on the window (open a popup, press a key), `on_screen`
// looks at the picture before the item is taken away again.
inline void draw_on_stage(LayoutStage &stage, const QString &layout, QObject *controller, const QString &file,
                          LayoutStage::Place where = {}, const std::function<void()> &before = {},
                          const std::function<void(const QImage &)> &on_screen = {},
                          std::chrono::milliseconds settle = LayoutStage::SETTLE)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    QQuickItem *item = stage.place(layout, controller, where);
    ASSERT_TRUE(item);
    if (before)
        before();
    const QImage shot = stage.keep(file, settle);
    if (on_screen)
        on_screen(shot);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << file.toStdString() << ":\n"
                                               << warnings.warnings().join(u'\n').toStdString();
    stage.take_away(item);
}
