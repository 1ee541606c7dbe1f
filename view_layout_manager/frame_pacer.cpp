#include "view_layout_manager/frame_pacer.h"

#include <QEvent>
#include <QQuickWindow>

FramePacer *FramePacer::install(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    if (auto *existing = window->findChild<FramePacer *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    return new FramePacer(window);
}

FramePacer::FramePacer(QQuickWindow *window) : QObject(window), window_(window)
{
    fallback_.setSingleShot(true);
    fallback_.setInterval(FALLBACK_MS);
    connect(&fallback_, &QTimer::timeout, this, [this] {
        if (state_.exchange(IDLE) == DRAWING_HELD)
            window_->requestUpdate();
    });
    // Both signals come from the render thread (or the GUI thread's own loop, where nothing can
    // arrive in between and the pacer holds nothing).
    connect(
        window, &QQuickWindow::beforeRendering, this,
        [this] {
            int idle = IDLE;
            state_.compare_exchange_strong(idle, DRAWING);
        },
        Qt::DirectConnection);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            if (state_.exchange(IDLE) == DRAWING_HELD)
                QMetaObject::invokeMethod(this, &FramePacer::release, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    window->installEventFilter(this);
}

bool FramePacer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != window_ || event->type() != QEvent::UpdateRequest)
        return false;
    int drawing = DRAWING;
    if (state_.compare_exchange_strong(drawing, DRAWING_HELD)) {
        ++held_;
        fallback_.start();
        return true;
    }
    // Already held: the one request passed on after the frame covers this one too.
    return drawing == DRAWING_HELD;
}

void FramePacer::release()
{
    fallback_.stop();
    window_->requestUpdate();
}
