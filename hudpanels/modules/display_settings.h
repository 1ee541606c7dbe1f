#pragma once
// The Display menu's "General" page. Here: its feedback switch, which puts the movable monitor
// panel over the main screen and points it at the selected arm while it is on; switched off, the
// panel and every callback of its graphs go.
#include "HC_Core/async_tools.h"
#include "hudpanels/modules/monitor_panel.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <memory>

class HSProduct;

class DisplaySettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool feedback_enabled READ feedback_enabled WRITE set_feedback_enabled NOTIFY feedback_enabled_changed)
    Q_PROPERTY(QObject *monitor_panel READ monitor_panel_object NOTIFY monitor_panel_changed)
public:
    static inline const QString LAYOUT = QStringLiteral("hudpanels/modules/DisplaySettings.qml");
    // Where the layout files are: the program's folder when empty (tests give the build's).
    static inline QString layout_folder;

    // One for the station: a second construction throws std::runtime_error ending "This Class has
    // already been initialised!".
    explicit DisplaySettings(QObject *parent = nullptr);
    ~DisplaySettings() override;
    // The one that exists, made when missing.
    static DisplaySettings *get_instance();
    static bool is_initialised();

    bool feedback_enabled() const { return feedback_enabled_; }
    void set_feedback_enabled(bool on);
    MonitorPanel *monitor_panel() const { return monitor_panel_.get(); }
    QObject *monitor_panel_object() const { return monitor_panel_.get(); }
    // The arm the page acts on: the selected one, or the last arm selected.
    HSProduct *current_arm() const { return current_arm_.data(); }

    // The selection changed: an arm becomes the current one and the monitor panel, while
    // feedback is on, follows it; nothing selected leaves the panel without callbacks; another
    // kind of product (a light, a master arm) changes nothing.
    void on_selected_device(HSProduct *product);

signals:
    void feedback_enabled_changed();
    void monitor_panel_changed();

private:
    void show_monitor_panel();
    void remove_monitor_panel();

    bool feedback_enabled_ = false;
    QPointer<HSProduct> current_arm_;
    std::unique_ptr<MonitorPanel> monitor_panel_;
    // The panel drawn over the main frame, when there is one on screen.
    QPointer<QQuickItem> monitor_item_;
    hc::CallbackToken selection_token_ = 0;
};

namespace hudpanels_modules {
// The Display menu's "General" item makes the page through get_instance.
void register_display_settings();
} // namespace hudpanels_modules
