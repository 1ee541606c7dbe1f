/*
 * Holds the process-wide state that widgets follow and emits a change signal only when the value
 * they read differs. The bootloader state combines one plain flag with a map of numbered holds, so
 * the code touching either compares the combined value, not its own part. A hold carries just its
 * id and hands it back to the singleton on release.
 */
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
    const bool before = bootloader_is_running();
    m_bootloader_is_running = value;
    if (bootloader_is_running() != before)
        emit bootloader_is_running_changed();
}

BootloaderRunningHold ZVApplication::hold_bootloader_running(const QString &holder)
{
    const bool before = bootloader_is_running();
    const quint64 id = m_next_hold++;
    m_bootloader_holds.emplace(id, holder);
    // Adding a hold can only switch the state on, so a second holder emits nothing.
    if (!before)
        emit bootloader_is_running_changed();
    return BootloaderRunningHold(id);
}

QStringList ZVApplication::bootloader_running_holders() const
{
    QStringList out;
    for (const auto &[id, holder] : m_bootloader_holds)
        out << holder;
    return out;
}

void ZVApplication::release_bootloader_hold(quint64 id)
{
    const bool before = bootloader_is_running();
    m_bootloader_holds.erase(id);
    if (bootloader_is_running() != before)
        emit bootloader_is_running_changed();
}

void BootloaderRunningHold::release()
{
    // The id is zeroed before the call, so a repeated release, or the destructor afterwards, finds
    // 0 and does nothing; real ids start at 1.
    if (const quint64 id = std::exchange(id_, 0))
        ZVApplication::instance().release_bootloader_hold(id);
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
