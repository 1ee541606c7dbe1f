#pragma once
// With Qt's threaded render loop, every change to the scene makes the GUI thread wait until the
// render thread has finished the frame it is drawing before it may hand over the next one. With
// software GL a frame of the 3D view takes tens of milliseconds, and the arms' control passes,
// which run on the GUI thread, would wait with it. The pacer holds the window's update request
// while a frame is being drawn and passes it on once that frame is swapped, so the hand-over finds
// the render thread idle. Nothing is dropped: a held request is always passed on, at the latest
// after FALLBACK_MS should a frame never finish (a window hidden mid-frame).
#include <QObject>
#include <QTimer>

#include <atomic>

class QQuickWindow;

class FramePacer : public QObject {
    Q_OBJECT
public:
    static constexpr int FALLBACK_MS = 250;

    // One pacer per window; a second call for the same window does nothing. Returns the pacer.
    static FramePacer *install(QQuickWindow *window);

    // How many update requests were held until a frame ended, for the benchmark and tests.
    int held() const { return held_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FramePacer(QQuickWindow *window);
    void release();

    enum State : int { IDLE, DRAWING, DRAWING_HELD };
    QQuickWindow *window_;
    std::atomic<int> state_{IDLE};
    QTimer fallback_;
    int held_ = 0;
};
