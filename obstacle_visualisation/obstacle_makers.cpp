/*
 * Fills the factory functions that arm displays are built from, so that an arm whose base has the
 * obstacle capability gets a display, an editor and a collision detector. The display has to be
 * made first, because the other two are built on it. Where a needed part is absent, a factory
 * returns null.
 */
#include "obstacle_visualisation/obstacle_makers.h"

#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_editor.h"
#include "obstacle_visualisation/obstacle_visualisation_manager.h"
#include "products/base_products.h"

namespace obstacle_visualisation {

void install_makers()
{
    auto &m = arm_display::makers();
    m.obstacle_display = [](ProductArm &arm, Device &base) -> std::unique_ptr<arm_display::ObstacleDisplay> {
        ObstacleBase *obstacles = base.capability<ObstacleBase>();
        if (!obstacles)
            return nullptr;
        return std::make_unique<ObstacleVisualisationManager>(arm, *obstacles);
    };
    m.obstacle_editor = [](ProductArm &, Device &base,
                           arm_display::ObstacleDisplay &display) -> std::unique_ptr<arm_display::ObstacleEditor> {
        // The display arrives as its interface. One of another class, as another factory could
        // have made, fails the cast and gets no editor.
        auto *manager = dynamic_cast<ObstacleVisualisationManager *>(&display);
        ObstacleBase *obstacles = base.capability<ObstacleBase>();
        if (!manager || !obstacles)
            return nullptr;
        return std::make_unique<ObstacleEditor>(*obstacles, *manager);
    };
    m.collision_detector = [](ProductArm &arm, Device &base,
                              arm_display::ObstacleDisplay &display) -> std::unique_ptr<arm_display::CollisionDetector> {
        auto *manager = dynamic_cast<ObstacleVisualisationManager *>(&display);
        if (!manager)
            return nullptr;
        return std::make_unique<CollisionDetector>(&arm, base, *manager, scene_of(arm));
    };
}

// Empties the factories; objects already made belong to their holders and stay.
void uninstall_makers()
{
    auto &m = arm_display::makers();
    m.obstacle_display = nullptr;
    m.obstacle_editor = nullptr;
    m.collision_detector = nullptr;
}

} // namespace obstacle_visualisation
