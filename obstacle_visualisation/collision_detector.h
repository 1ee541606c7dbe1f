#pragma once
// Follows a kinematics arm's collision flag while enabled (and not paused): an obstacle the arm
// hits is shown as a wireframe, and a marker is put where the arm reports the collision. The first
// flag after each start is stale (it was latched before) and is ignored.
#include "obstacle_visualisation/obstacle_visualisation_manager.h"
#include "products/arm_display.h"
#include "visualisation/scene3d/mesh.h"

#include <QObject>
#include <QCoro/QCoroTask>

#include <memory>

class Device;
class PacketValue;
class ProductArm;

namespace obstacle_visualisation {

class CollisionDetector : public QObject, public arm_display::CollisionDetector {
    Q_OBJECT
public:
    static constexpr double MARKER_RADIUS = 0.0075;
    static constexpr double FLAG_FREQUENCY = 10.0;

    // `product` may be null (then no mesh obstacle's highlight is cleared).
    CollisionDetector(ProductArm *product, Device &kinematics_base, ObstacleVisualisationManager &manager,
                      SceneAccess scene);
    ~CollisionDetector() override;

    bool enabled() const { return enabled_; }
    bool paused() const { return paused_; }
    bool running() const { return heartbeat_token_ != 0; }
    void set_enabled(bool on) override;
    void set_paused(bool on);
    void remove_marker() override;

    scene3d::Mesh *marker() const { return marker_.get(); }
    bool marker_shown() const { return marker_->parentItem() && marker_->visible(); }

    // A KM_COLLISION_FLAG packet of the kinematics base.
    void on_collision_flag(const PacketValue &data);

private:
    void apply();
    void start();
    void stop();
    void request_coordinates();
    QCoro::Task<> coordinate_request(quint64 generation);

    ProductArm *product_;
    Device &base_;
    ObstacleVisualisationManager &manager_;
    SceneAccess scene_;
    std::unique_ptr<scene3d::Mesh> marker_;
    bool enabled_ = false;
    bool paused_ = false;
    bool skip_next_ = false;
    hc::CallbackToken heartbeat_token_ = 0;
    // A request answered after a newer one started, or after a stop, is dropped.
    quint64 request_generation_ = 0;
};

} // namespace obstacle_visualisation
