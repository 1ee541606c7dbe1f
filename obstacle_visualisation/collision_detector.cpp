/*
 * Turns the arm's collision flags into what the scene shows. Enabling without a pause registers a
 * heartbeat callback on the kinematics base, and each flag it delivers either highlights the
 * obstacle hit and asks for the collision's coordinates, or clears the display. The coordinates
 * arrive later in a coroutine that places the marker. A generation number ties these together: new
 * requests, stops and cleared collisions raise it, and an answer carrying an older number is
 * dropped.
 */
#include "obstacle_visualisation/collision_detector.h"

#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/device.h"
#include "products/product_morvic.h"
#include "visualisation/scene3d/mesh_data.h"

#include <QPointer>

#include <cmath>

namespace obstacle_visualisation {

namespace {

const auto &log()
{
    static const auto logger = getLogger("obstacle_visualisation.collision_detector");
    return logger;
}

constexpr int FIRST_BOX = int(PacketID::KM_BOX_OBSTACLE_00);
constexpr int FIRST_CYLINDER = int(PacketID::KM_CYLINDER_OBSTACLE_00);
// Mesh obstacles are reported by the low byte of their packet id.
constexpr int FIRST_MESH = int(PacketID::KM_MESH_OBSTACLE_00) & 0xFF;

} // namespace

// The marker is built without a parent, so it belongs to no scene until the first coordinates
// arrive.
CollisionDetector::CollisionDetector(ProductArm *product, Device &kinematics_base,
                                     ObstacleVisualisationManager &manager, SceneAccess scene)
    : product_(product), base_(kinematics_base), manager_(manager), scene_(std::move(scene))
{
    marker_ = std::make_unique<scene3d::Mesh>(scene3d::sphere_mesh(float(MARKER_RADIUS)),
                                              scene3d::Material::coloured(QColor::fromRgbF(1, 1, 0), 0.1));
}

CollisionDetector::~CollisionDetector()
{
    // The callback holds a plain `this`, so it has to be removed before the object goes.
    if (heartbeat_token_)
        base_.remove_heartbeat_callback(int(PacketID::KM_COLLISION_FLAG), heartbeat_token_);
    ++request_generation_;
    // The marker is owned here but may hang in the scene's tree, so it is taken out before it is
    // destroyed.
    marker_->setParentItem(nullptr);
}

void CollisionDetector::set_enabled(bool on)
{
    enabled_ = on;
    apply();
}

void CollisionDetector::set_paused(bool on)
{
    paused_ = on;
    apply();
}

void CollisionDetector::apply()
{
    if (enabled_ && !paused_)
        start();
    else
        stop();
}

void CollisionDetector::start()
{
    // Set even when the callback is already registered, so enabling again also drops the next
    // flag. The early return below keeps a second callback from being added.
    skip_next_ = true;
    if (heartbeat_token_)
        return;
    heartbeat_token_ = base_.add_heartbeat_callback(
        int(PacketID::KM_COLLISION_FLAG), [this](int, int, const PacketValue &data) { on_collision_flag(data); },
        FLAG_FREQUENCY);
}

void CollisionDetector::stop()
{
    if (heartbeat_token_) {
        base_.remove_heartbeat_callback(int(PacketID::KM_COLLISION_FLAG), heartbeat_token_);
        heartbeat_token_ = 0;
    }
    // Undoes the wireframe a collision may have set. Raising the number afterwards keeps a late
    // answer from showing the marker again.
    manager_.reset_to_global_mode();
    remove_marker();
    ++request_generation_;
}

void CollisionDetector::remove_marker()
{
    // It stays on the attachment object for the next collision.
    marker_->setVisible(false);
}

void CollisionDetector::on_collision_flag(const PacketValue &data)
{
    if (skip_next_) {
        skip_next_ = false;
        return;
    }
    const std::vector<double> values = data.to_doubles();
    log()->info("Received Collision Flag {}", data.to_string());
    // Checked before the casts below, because turning NaN or infinity into an int is undefined.
    if (values.size() != 3 || !std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); })) {
        log()->warn("A collision flag of [{}] is not three numbers: ignored", data.to_string());
        return;
    }
    const int type = int(values[0]);
    const int obstacle = int(values[2]);
    if (type == int(CollisionType::OBSTACLE_COLLISION)) {
        // `known` tells whether the obstacle's values are already held. If not they are read from
        // the base, while the wireframe is set and the coordinates are requested either way.
        const auto show = [this](Obstacle *o, bool known, auto read) {
            o->set_state(QStringLiteral("wireframe"));
            if (!known)
                read();
            request_coordinates();
        };
        if (obstacle >= FIRST_BOX && obstacle < FIRST_BOX + ObstacleBase::SLOT_COUNT) {
            // The id's distance from the first box is the index: FIRST_BOX + 2 is box 2. The range
            // check above keeps it inside the slots.
            const int i = obstacle - FIRST_BOX;
            ObstacleBase &base = manager_.obstacle_base();
            // The inner lambda captures nothing and takes its values as parameters, which a
            // coroutine copies into its own frame. Captures would be gone once the lambda object
            // is destroyed, while the read is still waiting.
            show(manager_.box_obstacles()[size_t(i)], base.box_obstacles[size_t(i)].has_value(),
                 [&base, i] { [](ObstacleBase *b, int index) -> QCoro::Task<> { co_await b->get_box_obstacle(index); }(&base, i); });
        } else if (obstacle >= FIRST_CYLINDER && obstacle < FIRST_CYLINDER + ObstacleBase::SLOT_COUNT) {
            const int i = obstacle - FIRST_CYLINDER;
            ObstacleBase &base = manager_.obstacle_base();
            show(manager_.cylinder_obstacles()[size_t(i)], base.cylinder_obstacles[size_t(i)].has_value(),
                 [&base, i] {
                     [](ObstacleBase *b, int index) -> QCoro::Task<> { co_await b->get_cylinder_obstacle(index); }(&base, i);
                 });
        } else if (obstacle >= FIRST_MESH && obstacle < FIRST_MESH + 4) {
            request_coordinates();
        }
        return;
    }
    // Any other collision type ends the display: wireframes, mesh highlight and marker go, and a
    // pending answer is made stale. A null product simply fails the cast.
    manager_.reset_to_global_mode();
    if (auto *line_2_or_3 = dynamic_cast<ProductMorvicArmKinematicsEngine *>(product_);
        line_2_or_3 && line_2_or_3->mesh_vis_manager)
        line_2_or_3->mesh_vis_manager->hide_mesh_collision();
    remove_marker();
    ++request_generation_;
}

void CollisionDetector::request_coordinates()
{
    coordinate_request(++request_generation_);
}

QCoro::Task<> CollisionDetector::coordinate_request(quint64 generation)
{
    // The detector may be destroyed during the wait, so `alive` is tested before any member is
    // touched, the generation included.
    const QPointer<QObject> alive(this);
    const auto reply = co_await base_.request(int(PacketID::KM_COLLISION_COORDS));
    if (!alive || generation != request_generation_)
        co_return;
    // A missing reply becomes an empty list, so it fails the size check and hides the marker just
    // as a malformed one does.
    const std::vector<double> xyz = reply ? reply->to_doubles() : std::vector<double>{};
    if (xyz.size() != 3 || !std::all_of(xyz.begin(), xyz.end(), [](double v) { return std::isfinite(v); })) {
        remove_marker();
        co_return;
    }
    scene3d::Object3D *on = scene_.attachment ? scene_.attachment() : nullptr;
    if (!on) {
        remove_marker();
        co_return;
    }
    // The attachment object is asked for each time and can change, so the marker is moved only
    // when its parent differs.
    if (marker_->parentItem() != on)
        on->add(marker_.get());
    // The reply is divided by 1000 for the scene, so 250 is placed at 0.25.
    marker_->set_position(xyz[0] / 1000, xyz[1] / 1000, xyz[2] / 1000);
    marker_->setVisible(true);
}

} // namespace obstacle_visualisation
