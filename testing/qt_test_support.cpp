/*
 * Polls Qt's event loop from plain test code: both runners ensure the application exists, then
 * alternate short event passes with brief sleeps.
 */
#include "qt_test_support.h"

#include <QEventLoop>
#include <QThread>

QCoreApplication &qt_test_app()
{
    // Static because QCoreApplication keeps referring to argc and argv.
    static int argc = 1;
    static char name[] = "hc_test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                : new QCoreApplication(argc, argv);
    return *app;
}

bool run_until(const std::function<bool()> &pred, std::chrono::milliseconds timeout)
{
    qt_test_app();
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        // A last check lets a condition met just at the deadline count.
        if (deadline.hasExpired())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents() alone leaves deleteLater() objects alive here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
    return true;
}

void run_for(std::chrono::milliseconds duration)
{
    qt_test_app();
    QDeadlineTimer deadline(duration);
    // A zero duration processes no events.
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
}
