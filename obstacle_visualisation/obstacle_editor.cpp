/*
 * Turns the operator's add and remove requests into writes to the arm's base board, choosing the
 * slot from the values held there. Adding, and removing without a selection, first read the user
 * slots whose value is missing and then scan them; a failed read ends the request before anything
 * is written. Each operation returns the answer of the write it awaited. The display is told only
 * when a selected obstacle was cleared, and it is then taken out of "edit".
 */
#include "obstacle_visualisation/obstacle_editor.h"

#include "hc_logging.h"

#include <QPointer>

#include <algorithm>

namespace obstacle_visualisation {

namespace {

const auto &log()
{
    static const auto logger = getLogger("obstacle_visualisation.obstacle_editor");
    return logger;
}

// A slot counts as empty when its value is known and all its numbers are zero. An unread slot
// gives false, so an add passes over it instead of writing on top of something unknown.
bool empty_slot(const std::optional<FloatValues> &values)
{
    return values && std::all_of(values->begin(), values->end(), [](double v) { return v == 0; });
}

} // namespace

// In each box point1 is the lower corner on all three axes, the order the display needs to draw
// it. The first is a slab of 400 x 400 x 70 mm below z = 0, the others are 50 mm cubes standing on
// z = 0.
const std::array<ObstacleEditor::DefaultBox, 4> ObstacleEditor::DEFAULT_BOXES{{
    {{-200, -200, -100}, {200, 200, -30}},
    {{100, 100, 0}, {150, 150, 50}},
    {{-150, 100, 0}, {-100, 150, 50}},
    {{100, -150, 0}, {150, -100, 50}},
}};

// Upright cylinders, 100 mm tall with a radius of 50 mm, one at each corner of a 400 mm square
// around the origin. Here point1 is the upper end.
const std::array<ObstacleEditor::DefaultCylinder, 4> ObstacleEditor::DEFAULT_CYLINDERS{{
    {{200, 200, 100}, {200, 200, 0}, 50},
    {{-200, 200, 100}, {-200, 200, 0}, 50},
    {{200, -200, 100}, {200, -200, 0}, 50},
    {{-200, -200, 100}, {-200, -200, 0}, 50},
}};

ObstacleEditor::ObstacleEditor(ObstacleBase &base, ObstacleVisualisationManager &manager)
    : base_(base), manager_(manager)
{
}

// The member pointers let one loop serve boxes and cylinders. Slots are read one after another,
// and those with a known value cost no request.
QCoro::Task<bool> ObstacleEditor::update_slots(Slots ObstacleBase::*values, Getter get, const char *kind)
{
    // The device can go while a read is awaited. This guard is tested before base_ is used again,
    // so the loop ends without touching it.
    const QPointer<Device> alive(&base_.device());
    for (int i = ObstacleBase::FIRST_USER_SLOT; i < ObstacleBase::SLOT_COUNT; ++i) {
        if ((base_.*values)[size_t(i)].get())
            continue;
        auto reading = (base_.*get)(i);
        const auto read = co_await reading;
        if (!alive)
            co_return false;
        if (!read) {
            log()->warn("Could not get {} obstacle from index {}", kind, i);
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> ObstacleEditor::update_box_obstacles()
{
    auto update = update_slots(&ObstacleBase::box_obstacles, &ObstacleBase::get_box_obstacle, "box");
    const bool ok = co_await update;
    co_return ok;
}

QCoro::Task<bool> ObstacleEditor::update_cylinder_obstacles()
{
    auto update = update_slots(&ObstacleBase::cylinder_obstacles, &ObstacleBase::get_cylinder_obstacle, "cylinder");
    const bool ok = co_await update;
    co_return ok;
}

QCoro::Task<bool> ObstacleEditor::add_box_obstacle()
{
    auto update = update_box_obstacles();
    if (!co_await update)
        co_return false;
    // The default belongs to the slot, not to the order of adding: with slot 2 taken and slot 3
    // empty, slot 3 gets DEFAULT_BOXES[1].
    for (int i = ObstacleBase::FIRST_USER_SLOT; i < ObstacleBase::SLOT_COUNT; ++i) {
        if (!empty_slot(base_.box_obstacles[size_t(i)].get()))
            continue;
        const DefaultBox &d = DEFAULT_BOXES[size_t(i - ObstacleBase::FIRST_USER_SLOT)];
        const bool ok = co_await base_.set_box_obstacle(i, d.point1, d.point2);
        co_return ok;
    }
    // All four user slots are taken, so nothing is sent to the arm.
    co_return false;
}

QCoro::Task<bool> ObstacleEditor::add_cylinder_obstacle()
{
    auto update = update_cylinder_obstacles();
    if (!co_await update)
        co_return false;
    for (int i = ObstacleBase::FIRST_USER_SLOT; i < ObstacleBase::SLOT_COUNT; ++i) {
        if (!empty_slot(base_.cylinder_obstacles[size_t(i)].get()))
            continue;
        const DefaultCylinder &d = DEFAULT_CYLINDERS[size_t(i - ObstacleBase::FIRST_USER_SLOT)];
        const bool ok = co_await base_.set_cylinder_obstacle(i, d.point1, d.point2, d.radius);
        co_return ok;
    }
    co_return false;
}

QCoro::Task<bool> ObstacleEditor::remove_obstacle()
{
    // A selected obstacle is cleared by its index, so no slot has to be read first.
    if (const auto selected = manager_.get_selected_obstacle()) {
        const auto [kind, index] = *selected;
        // The obstacles' view may go (its arm removed, the view rebuilt) while the arm answers.
        const QPointer<ObstacleVisualisationManager> manager(&manager_);
        bool ok = false;
        if (kind == ObstacleVisualisationManager::BOX_OBSTACLE)
            ok = co_await base_.clear_box_obstacle(index);
        else
            ok = co_await base_.clear_cylinder_obstacle(index);
        // The arm's answer, not a success the arm never gave.
        if (manager)
            manager->set_mode(QStringLiteral("solid_edit"));
        co_return ok;
    }
    // Both kinds are read before either is searched, so a box that cannot be read also stops the
    // removal of a cylinder.
    auto boxes = update_box_obstacles();
    if (!co_await boxes)
        co_return false;
    auto cylinders = update_cylinder_obstacles();
    if (!co_await cylinders)
        co_return false;
    // One call clears one obstacle. With cylinders in slots 2 and 4 and a box in slot 3,
    // successive calls clear cylinder 4, cylinder 2 and then box 3, as long as the held values
    // follow each clear.
    for (int i = ObstacleBase::SLOT_COUNT - 1; i >= ObstacleBase::FIRST_USER_SLOT; --i)
        if (!empty_slot(base_.cylinder_obstacles[size_t(i)].get())) {
            const bool ok = co_await base_.clear_cylinder_obstacle(i);
            co_return ok;
        }
    for (int i = ObstacleBase::SLOT_COUNT - 1; i >= ObstacleBase::FIRST_USER_SLOT; --i)
        if (!empty_slot(base_.box_obstacles[size_t(i)].get())) {
            const bool ok = co_await base_.clear_box_obstacle(i);
            co_return ok;
        }
    log()->info("No obstacles to Remove");
    co_return false;
}

QCoro::Task<bool> ObstacleEditor::remove_all_box_obstacles()
{
    const bool ok = co_await base_.clear_box_obstacles(false);
    co_return ok;
}

QCoro::Task<bool> ObstacleEditor::remove_all_cylinder_obstacles()
{
    const bool ok = co_await base_.clear_cylinder_obstacles(false);
    co_return ok;
}

QCoro::Task<bool> ObstacleEditor::remove_all_obstacles()
{
    const bool ok = co_await base_.clear_all_obstacles(false);
    co_return ok;
}

} // namespace obstacle_visualisation
