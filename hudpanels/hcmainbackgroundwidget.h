#pragma once
// The main screen's controller: the HUD button lists (settings, help, factory), the emergency
// stop, the data-logging button and the feedback monitor that follows the selected product. Its
// layout file HCMainBackgroundWidget.qml places them in the screen's sections.
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/hud_datalogger_enable_widget.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/main_screen_services.h"
#include "hudpanels/panel_section.h"
#include "HC_Core/async_tools.h"

#include <QObject>
#include <QPointer>
#include <memory>

class GlobalSettings;
class SelectedDeviceManager;

class HCMainBackgroundWidget : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *hud_settings READ hud_settings CONSTANT)
    Q_PROPERTY(QObject *hud_help READ hud_help CONSTANT)
    Q_PROPERTY(QObject *hud_control READ hud_control CONSTANT)
    Q_PROPERTY(QObject *hud_factory READ hud_factory CONSTANT)
    Q_PROPERTY(QObject *hud_emergencystop READ hud_emergencystop CONSTANT)
    Q_PROPERTY(QObject *hud_datalogger READ hud_datalogger CONSTANT)
    Q_PROPERTY(QObject *current_product READ current_product NOTIFY monitor_changed)
    Q_PROPERTY(QObject *monitor_panel READ monitor_controller NOTIFY monitor_changed)
    Q_PROPERTY(QString monitor_layout READ monitor_layout NOTIFY monitor_changed)
    Q_PROPERTY(bool factory_mode READ factory_mode NOTIFY factory_mode_changed)
    // Panels other parts put along the bottom (after the monitor) and into the right-hand side area.
    Q_PROPERTY(QObject *section_control READ section_control CONSTANT)
    Q_PROPERTY(QObject *section_3 READ section_3 CONSTANT)

public:
    HCMainBackgroundWidget(MainScreenServices services, GlobalSettings *settings,
                           std::unique_ptr<StopScheduler> scheduler = {}, QObject *parent = nullptr);
    ~HCMainBackgroundWidget() override;

    // The first background widget made (the application's main frame).
    static HCMainBackgroundWidget *instance();
    // Where panels of other parts go along the bottom: the section a test set in its place, else
    // the main frame's section_control (null without a main frame).
    static PanelSection *control_section();
    static void set_control_section(PanelSection *section);

    // The services every menu of this screen shares: a hook filled in here later reaches all.
    MainScreenServices &services() const { return *services_; }
    HUDButtonListSettings *hud_settings() const { return hud_settings_; }
    HUDButtonListHelp *hud_help() const { return hud_help_; }
    HUDButtonListControl *hud_control() const { return hud_control_; }
    HUDButtonListFactory *hud_factory() const { return hud_factory_; }
    HUDEmergencyStop *hud_emergencystop() const { return hud_emergencystop_; }
    HUDDataloggerEnableWidget *hud_datalogger() const { return hud_datalogger_; }
    bool factory_mode() const;
    PanelSection *section_control() const { return section_control_; }
    PanelSection *section_3() const { return section_3_; }

    // Start-up: the lists that load their widgets at once (the help list).
    void load_primary_list_widgets();

    // The monitor follows the manager's selected product from now on (and the current one at once).
    void follow(SelectedDeviceManager &manager);
    // The selected-device change: the monitor follows the product.
    void on_selected_device(QObject *product);
    QObject *current_product() const { return current_product_; }
    FeedbackMonitor *monitor() const { return monitor_.get(); }
    QObject *monitor_controller() const { return monitor_ ? monitor_->controller() : nullptr; }
    QString monitor_layout() const { return monitor_ ? monitor_->layout() : QString(); }

signals:
    void monitor_changed();
    void factory_mode_changed();

private:
    void create_monitor(QObject *product);

    SharedServices services_;
    QPointer<GlobalSettings> settings_;
    HUDButtonListSettings *hud_settings_;
    HUDButtonListHelp *hud_help_;
    HUDButtonListControl *hud_control_;
    HUDButtonListFactory *hud_factory_;
    HUDEmergencyStop *hud_emergencystop_;
    HUDDataloggerEnableWidget *hud_datalogger_;
    PanelSection *section_control_;
    PanelSection *section_3_;
    QList<HUDButtonList *> hud_preload_lists_;
    QPointer<QObject> current_product_;
    std::unique_ptr<FeedbackMonitor> monitor_;
    QPointer<SelectedDeviceManager> followed_;
    hc::CallbackToken follow_token_{};
};
