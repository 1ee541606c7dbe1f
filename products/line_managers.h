#pragma once
// The helpers an arm of a product line creates beside its boards: the jaw and accessory-port
// managers of the second and third lines, the probe setup of the inspection arm, the tool marker
// and the mesh obstacle display of the arms with a compute board, and the light's head-up panel.
// The product model reaches them only through these interfaces; until the panels and the 3D view
// install their makers a product gets null helpers that do nothing, so products work (and are
// tested) without a screen.
#include "HC_Core/async_tools.h"
#include "HC_Core/commconnection.h"
#include "HC_Core/devicemanager/end_effectors.h"

#include <QPointer>
#include <QString>
#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class Device;
class HSProduct;
class ProductArm;

namespace line_managers {

// Follows the jaw fitted to a second- or third-line arm (MorvicJawManager).
class JawManager {
public:
    // (maximum, minimum) position limits in millimetres.
    using Limits = std::optional<std::pair<double, double>>;
    virtual ~JawManager() = default;
    // The operator's choice of jaw: its default limits and model number go to the jaw.
    virtual void set_end_effector(EndEffectors type) { (void)type; }
    // The same, awaited: nothing once every step was confirmed by the jaw, else the step that
    // failed, in words ("the jaw's position limits"). A cancelled choice stops before its next
    // step and gives CANCELLED.
    static inline const QString CANCELLED = QStringLiteral("cancelled");
    virtual QCoro::Task<std::optional<QString>> write_end_effector(EndEffectors type, hc::CancellationToken cancel)
    {
        (void)cancel;
        set_end_effector(type);
        co_return std::nullopt;
    }
    // Writes the type's default limits to the jaw, then calls `recheck` (the jaw module looks again
    // whether the jaw's limits are the defaults).
    virtual void set_default_limits(EndEffectors type, std::function<void()> recheck)
    {
        (void)type, (void)recheck;
    }
    // The type's default limits on the fitted jaw (none when it has none or the jaw is unknown).
    virtual QCoro::Task<Limits> get_jaw_limits(EndEffectors type)
    {
        (void)type;
        co_return std::nullopt;
    }
};

// Follows the accessory port of a second- or third-line arm (MorvicAccessoryPortManager).
class AccessoryPortManager {
public:
    virtual ~AccessoryPortManager() = default;
    // The connection whose raw bytes pass to and from the arm's accessory port (null: none).
    virtual void set_forward_port(CommConnection *connection) { forward_port_ = connection; }
    virtual CommConnection *forward_port() const { return forward_port_; }
    // The connection of that name, if there is one, becomes the forward port (saved settings).
    virtual void set_saved_forward_port(const QString &name)
    {
        if (CommConnection *c = CommConnection::get_connection_with_name(name))
            set_forward_port(c);
    }
    // The forward port's name, or "NONE" without one.
    virtual QString get_forward_port_name() const
    {
        return forward_port_ ? forward_port_->name : QStringLiteral("NONE");
    }

private:
    QPointer<CommConnection> forward_port_;
};

// The inspection arm's probe dimensions in millimetres, on joint 0 (ProbeSetupManager).
class ProbeSetupManager {
public:
    virtual ~ProbeSetupManager() = default;
    virtual double probe_offset() const { return offset_; }
    virtual double probe_length() const { return length_; }
    virtual double probe_diameter() const { return diameter_; }
    // The saved settings' values (offset, length, diameter).
    virtual void set_probe_settings(double offset, double length, double diameter)
    {
        offset_ = offset;
        length_ = length;
        diameter_ = diameter;
    }

private:
    double offset_ = 25;
    double length_ = 100;
    double diameter_ = 25;
};

// The tool marker at the end-effector offset of joint 0 (ToolVisualisationManager).
class ToolVisualisationManager {
public:
    virtual ~ToolVisualisationManager() = default;
};

// The mesh obstacle of an arm's compute board (MeshVisualisationManager).
class MeshVisualisationManager {
public:
    virtual ~MeshVisualisationManager() = default;
    // Reads the board's mesh obstacle again and shows it.
    virtual void on_mesh_obstacle_parameters() {}
    virtual void hide() {}
    // The arm no longer collides with the mesh: its collision highlight goes.
    virtual void hide_mesh_collision() {}
};

// The light's head-up panel (HUDPanelLight); one per light product.
class LightPanel {
public:
    virtual ~LightPanel() = default;
    // Takes the panel off the screen (its product is being removed).
    virtual void remove() {}
};

// Makers installed by the panels and the 3D view; an empty maker gives the null helper.
struct Makers {
    std::function<std::unique_ptr<JawManager>(ProductArm &arm)> jaw_manager;
    std::function<std::unique_ptr<AccessoryPortManager>(ProductArm &arm)> accessory_port_manager;
    std::function<std::unique_ptr<ProbeSetupManager>(ProductArm &arm, Device &joint)> probe_setup_manager;
    std::function<std::unique_ptr<ToolVisualisationManager>(ProductArm &arm, Device &joint)> tool_visualisation_manager;
    std::function<std::unique_ptr<MeshVisualisationManager>(ProductArm &arm, Device &compute_board)> mesh_vis_manager;
    // HUDPanelLight.get_or_create_instance_from_product
    std::function<std::unique_ptr<LightPanel>(HSProduct &light)> light_panel;
};

inline Makers &makers()
{
    static Makers m;
    return m;
}

// The installed maker's helper, or the null one.
template <typename T, typename Maker, typename... Args>
std::unique_ptr<T> make(const Maker &maker, Args &...args)
{
    std::unique_ptr<T> made = maker ? maker(args...) : nullptr;
    return made ? std::move(made) : std::make_unique<T>();
}

} // namespace line_managers
