// What the widget kit needs to know about the running application, without depending on it:
// the shell sets these while it runs, and the kit's widgets follow them through change signals.
#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <functional>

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
    bool bootloader_is_running() const { return m_bootloader_is_running; }
    void set_bootloader_is_running(bool value);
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
    using QObject::QObject;
    bool m_running = false;
    bool m_bootloader_is_running = false;
    double m_dpi_scaling = 1.25;
    QPointer<QQuickItem> m_main_frame;  // the frame may go before the application object
    std::function<void(bool)> m_show_3d_view;
};
