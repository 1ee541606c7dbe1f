#pragma once
// The station's run-time switches, shared by the whole GUI process as observable properties.
// Panels and managers read them and bind to their change signals; only a few places write them.
// Each persistent switch is saved by the part that owns its file; this class only loads two of
// them at start.
#include <QObject>

class GlobalSettings : public QObject {
    Q_OBJECT
    // The hidden factory mode: factory tab, factory-only controls and product types.
    Q_PROPERTY(bool factory_mode READ factory_mode WRITE set_factory_mode NOTIFY factory_modeChanged)
    // Global send switch: packets, heartbeats, control tasks and the connection manager's loop run
    // only while it is on (override sends and raw byte writes excepted). It reads the core's
    // sending switch, which these settings own: writing sets the run flag, and it reads false
    // while anyone holds sending off (sending_switch::hold).
    Q_PROPERTY(bool connections_enabled READ connections_enabled WRITE set_connections_enabled NOTIFY
                   connections_enabledChanged)
    // Every arm runs against a simulated connection.
    Q_PROPERTY(bool simulator_enabled READ simulator_enabled WRITE set_simulator_enabled NOTIFY
                   simulator_enabledChanged)
    // The 3D view is part of the window.
    Q_PROPERTY(bool visualisation_3D READ visualisation_3D WRITE set_visualisation_3D NOTIFY visualisation_3DChanged)
    // Obstacles are shown in the 3D view.
    Q_PROPERTY(bool obstacles READ obstacles WRITE set_obstacles NOTIFY obstaclesChanged)
    // Obstacle collisions are shown.
    Q_PROPERTY(bool obstacle_collisions READ obstacle_collisions WRITE set_obstacle_collisions NOTIFY
                   obstacle_collisionsChanged)
    // Help side panel switch.
    Q_PROPERTY(bool help_panel READ help_panel WRITE set_help_panel NOTIFY help_panelChanged)

public:
    // The one object; nullptr until it is made. A second construction throws std::runtime_error
    // "Only one instance of Global Settings is allowed" and leaves the first in place.
    static GlobalSettings *instance();

    explicit GlobalSettings(QObject *parent = nullptr);
    ~GlobalSettings() override;

    // Reads the two start-up switches from the settings folder:
    //  factory_mode: whether "default_factory_mode_setting.json" holds a truthy value (false when
    //    it is missing or unreadable);
    //  visualisation_3D: the boolean "vis_widget_enabled.json" holds (true when it is missing,
    //    unreadable or holds no boolean).
    void load();
    // Only the factory switch, from "default_factory_mode_setting.json", as load() reads it.
    void load_factory_mode();

    bool factory_mode() const { return factory_mode_; }
    bool connections_enabled() const;
    bool simulator_enabled() const { return simulator_enabled_; }
    bool visualisation_3D() const { return visualisation_3D_; }
    bool obstacles() const { return obstacles_; }
    bool obstacle_collisions() const { return obstacle_collisions_; }
    bool help_panel() const { return help_panel_; }

    void set_factory_mode(bool on);
    void set_connections_enabled(bool on);
    void set_simulator_enabled(bool on);
    void set_visualisation_3D(bool on);
    void set_obstacles(bool on);
    void set_obstacle_collisions(bool on);
    void set_help_panel(bool on);

signals:
    void factory_modeChanged(bool on);
    void connections_enabledChanged(bool on);
    void simulator_enabledChanged(bool on);
    void visualisation_3DChanged(bool on);
    void obstaclesChanged(bool on);
    void obstacle_collisionsChanged(bool on);
    void help_panelChanged(bool on);

private:
    void announce_connections_enabled();

    bool factory_mode_ = false;
    // The owner's run flag of the sending switch.
    bool connections_enabled_ = false;
    bool announced_connections_enabled_ = false;
    bool simulator_enabled_ = false;
    bool visualisation_3D_ = true;
    bool obstacles_ = true;
    bool obstacle_collisions_ = false;
    bool help_panel_ = true;
};
