// What the widget kit needs to know about the running application, without depending on it:
// the shell sets these while it runs, and the kit's widgets follow them through change signals.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <QStringList>

#include <functional>
#include <map>
#include <utility>

class ZVApplication;

// One owner's mark that a bootloader run owns a device (a firmware write, an erase): the
// application's bootloader_is_running is on while any mark remains, so one owner ending never
// clears another's. Move-only; released by release() or when destroyed.
class BootloaderRunningHold
{
public:
    BootloaderRunningHold() = default;
    BootloaderRunningHold(BootloaderRunningHold &&other) noexcept : id_(std::exchange(other.id_, 0)) {}
    BootloaderRunningHold &operator=(BootloaderRunningHold &&other) noexcept
    {
        if (this != &other) {
            release();
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    BootloaderRunningHold(const BootloaderRunningHold &) = delete;
    BootloaderRunningHold &operator=(const BootloaderRunningHold &) = delete;
    ~BootloaderRunningHold() { release(); }

    void release();
    bool holding() const { return id_ != 0; }

private:
    friend class ZVApplication;
    explicit BootloaderRunningHold(quint64 id) : id_(id) {}
    quint64 id_ = 0;
};

class ZVApplication : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool running READ is_running WRITE set_running NOTIFY running_changed)
    Q_PROPERTY(bool bootloader_is_running READ bootloader_is_running WRITE set_bootloader_is_running NOTIFY bootloader_is_running_changed)
    Q_PROPERTY(double dpi_scaling READ dpi_scaling WRITE set_dpi_scaling NOTIFY dpi_scaling_changed)
    Q_PROPERTY(QQuickItem *main_frame READ main_frame WRITE set_main_frame NOTIFY main_frame_changed)

public:
    static ZVApplication &instance();
    // The application while it runs, else nothing.
    static ZVApplication *running();

    bool is_running() const { return m_running; }
    void set_running(bool running);
    // On while the update dialog's own mark is set or any other owner holds a mark.
    bool bootloader_is_running() const { return m_bootloader_is_running || !m_bootloader_holds.empty(); }
    // The update dialog's own mark: setting it false clears nothing another owner holds.
    void set_bootloader_is_running(bool value);
    // A mark of its own for `holder` (the factory bootloader console, ...).
    [[nodiscard]] BootloaderRunningHold hold_bootloader_running(const QString &holder);
    QStringList bootloader_running_holders() const;
    double dpi_scaling() const { return m_dpi_scaling; }
    void set_dpi_scaling(double value);
    QQuickItem *main_frame() const { return m_main_frame; }
    void set_main_frame(QQuickItem *frame);
    // Shows the application's 3D view behind the main frame, or takes it away. The shell installs
    // how while its window exists; without it there is no view to show and this does nothing.
    void set_3d_view_switch(std::function<void(bool)> show) { m_show_3d_view = std::move(show); }
    void show_3d_view(bool on) const
    {
        if (m_show_3d_view)
            m_show_3d_view(on);
    }

signals:
    void running_changed();
    void bootloader_is_running_changed();
    void dpi_scaling_changed();
    void main_frame_changed();

private:
    friend class BootloaderRunningHold;
    using QObject::QObject;
    void release_bootloader_hold(quint64 id);
    bool m_running = false;
    bool m_bootloader_is_running = false;
    std::map<quint64, QString> m_bootloader_holds;
    quint64 m_next_hold = 1;
    double m_dpi_scaling = 1.25;
    QPointer<QQuickItem> m_main_frame;  // the frame may go before the application object
    std::function<void(bool)> m_show_3d_view;
};
