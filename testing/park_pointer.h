#pragma once
// Tests drive the pointer with synthetic events, but the display's own pointer is still there:
// a window mapped under it gets the server's enter and motion events at the real position, late
// on a loaded machine, and they move or end the hover a test has just set up. The real pointer
// is put in the screen's far corner, outside every test window, as soon as the application exists.
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

inline void park_pointer_off_windows()
{
    if (QScreen *screen = QGuiApplication::primaryScreen())
        QCursor::setPos(screen, screen->geometry().bottomRight());
}
