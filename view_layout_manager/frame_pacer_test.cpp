// The pacer under the test display's threaded render loop: a frame the render thread is still
// drawing (held here on a semaphore) must not hold up the GUI thread, and the change made meanwhile
// is drawn once that frame is done.
#include "view_layout_manager/frame_pacer.h"
#include "gui_test_app.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Counts the window's expose events, seen before Qt draws for them.
struct ExposeCounter : QObject {
    explicit ExposeCounter(std::atomic<int> *count) : count_(count) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Expose)
            ++*count_;
        return false;
    }

private:
    std::atomic<int> *count_;
};

struct PacedWindow : GuiAppFirst {
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *rect = nullptr;
    FramePacer *pacer = nullptr;
    std::atomic<bool> hold_next{false};
    std::atomic<bool> in_held_frame{false};
    std::atomic<int> swaps{0};
    std::atomic<QThread *> render_thread{nullptr};
    std::atomic<int> exposes{0};
    QSemaphore gate;
    ExposeCounter expose_counter{&exposes};

    PacedWindow()
    {
        QQmlComponent component(&engine);
        component.setData(QByteArrayLiteral(R"(
import QtQuick
Window {
    width: 200; height: 200; visible: true
    Rectangle { objectName: "rect"; anchors.fill: parent; color: "red" }
}
)"),
                          QUrl());
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        if (!window)
            return;
        rect = window->findChild<QQuickItem *>(QStringLiteral("rect"));
        pacer = FramePacer::install(window.get());
        window->installEventFilter(&expose_counter);
        QObject::connect(
            window.get(), &QQuickWindow::beforeRendering, window.get(),
            [this] {
                render_thread = QThread::currentThread();
                if (hold_next.exchange(false)) {
                    in_held_frame = true;
                    gate.acquire();
                }
            },
            Qt::DirectConnection);
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [this] { ++swaps; }, Qt::DirectConnection);
    }
    // A check that failed early can leave a frame still to be held, or one held: the window's
    // render thread must not wait on the gate while the window is torn down.
    ~PacedWindow()
    {
        hold_next = false;
        gate.release(1000);
        // Gone while the gate still exists: its render thread is joined here.
        window.reset();
    }
};

TEST(FramePacer, OnePerWindow)
{
    PacedWindow paced;
    ASSERT_TRUE(paced.window) << "the test window was not made";
    EXPECT_EQ(FramePacer::install(paced.window.get()), paced.pacer);
    EXPECT_EQ(FramePacer::install(nullptr), nullptr);
}

// One try: a frame is held on the render thread while a change is made on the GUI thread.
struct HeldFrameTry {
    bool drawn = false;          // the change reached a held frame
    bool gui_was_held = false;   // the GUI thread waited for it (freed by the watchdog)
    bool exposed = false;        // the window system exposed the window meanwhile
    int held = 0;                // update requests the pacer held
    int swaps_before = 0;
};

HeldFrameTry hold_a_frame(PacedWindow &paced)
{
    HeldFrameTry result;
    const int exposes_before = paced.exposes;
    // Should the GUI thread wait for the held frame after all (at any point from the moment the
    // frame is held), this frees it, late enough to tell.
    std::atomic<bool> done{false};
    std::atomic<bool> freed_by_watchdog{false};
    paced.in_held_frame = false;
    std::thread watchdog([&] {
        while (!done && !paced.in_held_frame)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (int waited = 0; waited < 8000 && !done; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            freed_by_watchdog = true;
            paced.gate.release();
        }
    });
    const auto finish = [&] {
        done = true;
        watchdog.join();
        result.gui_was_held = freed_by_watchdog;
        result.exposed = paced.exposes != exposes_before;
        result.held = paced.pacer->held();
    };

    paced.hold_next = true;
    paced.rect->setProperty("color", QColor(Qt::green));
    if (!QTest::qWaitFor([&] { return paced.in_held_frame.load(); }, 20000)) {
        paced.hold_next = false;
        finish();
        return result;
    }
    result.drawn = true;
    result.swaps_before = paced.swaps;

    paced.rect->setProperty("color", QColor(Qt::blue));
    QElapsedTimer waited;
    waited.start();
    while (paced.pacer->held() == 0 && waited.elapsed() < 5000 && !freed_by_watchdog)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    finish();
    if (!result.gui_was_held)
        paced.gate.release();
    return result;
}

TEST(FramePacer, AFrameBeingDrawnDoesNotHoldTheGuiThreadAndTheChangeMadeMeanwhileIsDrawnAfterIt)
{
    PacedWindow paced;
    ASSERT_TRUE(paced.window && paced.rect);
    ASSERT_TRUE(QTest::qWaitFor([&] { return paced.swaps > 0; }, 20000)) << "the window never drew";
    if (paced.render_thread == QThread::currentThread())
        GTEST_SKIP() << "this display draws on the GUI thread: there is no render thread to wait for";

    // The window system may expose a new window again after its first frame, late on a loaded
    // machine. Qt draws an exposed window before the expose returns, so an expose during the held
    // frame holds the GUI thread whatever the pacer does: such a try says nothing and is made
    // again once the window has drawn since.
    HeldFrameTry tried;
    for (int attempt = 0; attempt < 3; ++attempt) {
        tried = hold_a_frame(paced);
        if (!(tried.gui_was_held && tried.exposed))
            break;
        const int swaps = paced.swaps;
        paced.window->requestUpdate();
        QTest::qWaitFor([&] { return paced.swaps > swaps; }, 20000);
        QTest::qWait(200);
    }
    ASSERT_TRUE(tried.drawn) << "the change was never drawn";
    EXPECT_FALSE(tried.gui_was_held) << "the GUI thread waited for the frame being drawn"
                                     << (tried.exposed ? " (the window was exposed meanwhile, on every try)" : "");
    EXPECT_GE(tried.held, 1) << "the change's update request was not held";
    // The held frame ends, then the blue one is drawn without anything else asking for it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paced.swaps >= tried.swaps_before + 2; }, 20000))
        << "no frame followed the held one";
}

} // namespace
