#include "zvstyle_v3/zvapplication.h"

ZVApplication &ZVApplication::instance()
{
    static ZVApplication app;
    return app;
}

ZVApplication *ZVApplication::running()
{
    return instance().m_running ? &instance() : nullptr;
}

void ZVApplication::set_running(bool running)
{
    if (m_running == running)
        return;
    m_running = running;
    emit running_changed();
}

void ZVApplication::set_bootloader_is_running(bool value)
{
    if (m_bootloader_is_running == value)
        return;
    m_bootloader_is_running = value;
    emit bootloader_is_running_changed();
}

void ZVApplication::set_dpi_scaling(double value)
{
    if (m_dpi_scaling == value)
        return;
    m_dpi_scaling = value;
    emit dpi_scaling_changed();
}

void ZVApplication::set_main_frame(QQuickItem *frame)
{
    if (m_main_frame == frame)
        return;
    m_main_frame = frame;
    emit main_frame_changed();
}
