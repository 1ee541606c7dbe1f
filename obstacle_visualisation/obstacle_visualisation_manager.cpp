/*
 * Keeps one box and one cylinder object per slot in step with the values of the arm's base board
 * and passes display modes to them. A changed property calls the refresh of its kind, which checks
 * the numbers, turns millimetres into metres and hands them to the objects. State changes and
 * clicks come back from the objects as signals, and couple then adjusts the others so that one
 * obstacle at most stays in "edit".
 */
#include "obstacle_visualisation/obstacle_visualisation_manager.h"

#include "products/base_products.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/widgets/vis_widget.h"

#include <cmath>

namespace obstacle_visualisation {

namespace {

// Takes three values from position `first` on and turns them into metres: {100, 100, 0, 150, 150,
// 50} with first = 3 gives (0.15, 0.15, 0.05). A short list or a number that is not finite gives
// no point at all.
std::optional<Point> point_at(const FloatValues &values, size_t first)
{
    if (values.size() < first + 3)
        return std::nullopt;
    Point p;
    for (size_t i = 0; i < 3; ++i) {
        if (!std::isfinite(values[first + i]))
            return std::nullopt;
        p[i] = values[first + i] / 1000;
    }
    return p;
}

} // namespace

// The model is looked up again at each call, since it may appear, change or go after the obstacles
// were made. The guard makes both functions return null once the arm itself is gone.
SceneAccess scene_of(ProductArm &arm)
{
    const QPointer<ProductArm> guard(&arm);
    const auto model = [guard]() -> VisArm * {
        return guard ? dynamic_cast<VisArm *>(guard->visualisation.get()) : nullptr;
    };
    return {[model]() -> scene3d::Object3D * {
                VisArm *m = model();
                return m ? m->get_attachment_object() : nullptr;
            },
            [model]() -> ObjectLibrary * {
                VisArm *m = model();
                VisWidget *view = m ? m->view() : nullptr;
                return view ? view->object_dict() : nullptr;
            }};
}

ObstacleVisualisationManager::ObstacleVisualisationManager(ProductArm &arm, ObstacleBase &base)
    : ObstacleVisualisationManager(base, scene_of(arm))
{
}

ObstacleVisualisationManager::ObstacleVisualisationManager(ObstacleBase &base, SceneAccess scene) : base_(base)
{
    // The obstacles are children of this object, which deletes them; the vectors only point to
    // them. all_ holds the boxes first, then the cylinders.
    for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
        boxes_.push_back(new BoxObstacle(&base, i, scene, this));
        all_.push_back(boxes_.back());
    }
    for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
        cylinders_.push_back(new CylinderObstacle(&base, i, scene, this));
        all_.push_back(cylinders_.back());
    }
    for (Obstacle *o : all_) {
        connect(o, &Obstacle::state_changed, this, [this, o](const QString &state) { couple(o, state); });
        connect(o, &Obstacle::clicked, this, [this, o] { on_clicked(o); });
    }
    Device &device = base.device();
    for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
        const std::string box = "box_obstacle_" + std::to_string(i);
        // The callback holds a bare `this`, so the token is kept with its property name for the
        // destructor to unbind.
        bindings_.emplace_back(box, device.persistent_request_bind(box, [this] { refresh_boxes(); }));
        const std::string cylinder = "cylinder_obstacle_" + std::to_string(i);
        bindings_.emplace_back(cylinder, device.persistent_request_bind(cylinder, [this] { refresh_cylinders(); }));
    }
    // Values the base already held before the binding are drawn now, without waiting for the next
    // change.
    refresh_boxes();
    refresh_cylinders();
}

ObstacleVisualisationManager::~ObstacleVisualisationManager()
{
    // Unbinding comes first, so that no callback reaches the obstacles while they are being taken
    // down.
    for (const auto &[property, token] : bindings_)
        base_.device().persistent_request_unbind(property, token);
    // The objects go with this manager: none may be left hanging in the scene.
    for (Obstacle *o : all_)
        o->hide();
}

// Redoes all box slots when any one changes, so an obstacle is often handed the values it already
// has. A value that is missing or not six numbers long clears the points, so the earlier box does
// not stay on screen.
void ObstacleVisualisationManager::refresh_boxes()
{
    for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
        const auto &v = base_.box_obstacles[size_t(i)].get();
        if (!v || v->size() != 6) {
            boxes_[size_t(i)]->set_points(std::nullopt, std::nullopt);
            continue;
        }
        boxes_[size_t(i)]->set_points(point_at(*v, 0), point_at(*v, 3));
    }
}

void ObstacleVisualisationManager::refresh_cylinders()
{
    for (int i = 0; i < ObstacleBase::SLOT_COUNT; ++i) {
        const auto &v = base_.cylinder_obstacles[size_t(i)].get();
        // The radius is checked here because point_at looks only at the six coordinates. {200,
        // 200, 100, 200, 200, 0, 50} gives ends 0.1 m apart and a radius of 0.05 m.
        if (!v || v->size() != 7 || !std::isfinite((*v)[6])) {
            cylinders_[size_t(i)]->set_values(std::nullopt, std::nullopt, std::nullopt);
            continue;
        }
        cylinders_[size_t(i)]->set_values(point_at(*v, 0), point_at(*v, 3), (*v)[6] / 1000);
    }
}

void ObstacleVisualisationManager::set_mode(const QString &mode)
{
    // Each change of state also runs couple. With "solid_edit", the first obstacle that changes
    // takes the others along, and the rest of the loop finds them in that state already and merely
    // redraws them.
    for (Obstacle *o : all_)
        o->set_state(mode);
}

// Remembers the mode as well, so that reset_to_global_mode can return to it after a passing
// set_mode.
void ObstacleVisualisationManager::set_global_mode(const QString &mode)
{
    global_mode_ = mode;
    set_mode(mode);
}

void ObstacleVisualisationManager::hide_obstacles()
{
    for (Obstacle *o : all_)
        o->hide();
}

std::optional<std::pair<int, int>> ObstacleVisualisationManager::get_selected_obstacle() const
{
    for (BoxObstacle *b : boxes_)
        if (b->state() == QLatin1String("edit"))
            return std::pair{BOX_OBSTACLE, b->index()};
    for (CylinderObstacle *c : cylinders_)
        if (c->state() == QLatin1String("edit"))
            return std::pair{CYLINDER_OBSTACLE, c->index()};
    return std::nullopt;
}

// The others' set_state emits state_changed and lands here again. coupling_ turns those nested
// calls away, so only the obstacle that started the change decides the states.
void ObstacleVisualisationManager::couple(Obstacle *changed, const QString &state)
{
    if (coupling_)
        return;
    QString others;
    if (state == QLatin1String("edit"))
        others = QStringLiteral("wireframe");
    else if (state == QLatin1String("solid_edit"))
        others = QStringLiteral("solid_edit");
    else
        return;
    coupling_ = true;
    for (Obstacle *o : all_)
        if (o != changed)
            o->set_state(others);
    coupling_ = false;
}

// A click switches a user obstacle between "solid_edit" and "edit", and couple then moves the
// others. In the remaining states a click does nothing.
void ObstacleVisualisationManager::on_clicked(Obstacle *obstacle)
{
    if (!obstacle->user_slot())
        return;
    if (obstacle->state() == QLatin1String("solid_edit"))
        obstacle->set_state(QStringLiteral("edit"));
    else if (obstacle->state() == QLatin1String("edit"))
        obstacle->set_state(QStringLiteral("solid_edit"));
}

} // namespace obstacle_visualisation
