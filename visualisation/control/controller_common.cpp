/*
 * Drives the joints of a displayed arm and the controls drawn on them. ArmController makes one
 * JointController for each movable joint that does not mimic another, and finds it by joint name
 * or, through the product's map, by device id. Positions go down to the URDF joint and on to the
 * fitted end effector; arrow grabs go back up as control commands. Heartbeat packets feed the
 * indicator rings, whose range is either fixed or asked from the joint's board. Call remove_self
 * before the arm goes, since it takes off the heartbeat callbacks that hold the controller's
 * address.
 */
#include "visualisation/control/controller_common.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/device.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/arm_picking.h"
#include "visualisation/control/joint_arrows.h"
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/control/kinematic_controllers/localframe.h"
#include "visualisation/widgets/vis_widget.h"
#include "visualisation/scene3d/progress_ring.h"
#include "visualisation/scene3d/urdf_model.h"

#include <QCoro/QCoroTask>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <numbers>

namespace {

auto log() { return hc_logging::getLogger("visualisation.control.controller_common"); }
int pid(PacketID p) { return static_cast<int>(p); }
constexpr int RING_SEGMENTS = 360;

} // namespace

// Nothing is returned for an unknown name, while an entry with empty braces is a known type
// without a packet. change_joint_indicators treats both alike and hides the rings.
std::optional<JointIndicatorType> joint_indicator_type(const QString &name)
{
    // Each filled entry gives the packet to show, the fixed minimum and maximum, and the packet
    // that reports the limits. Where a limit packet is named, change_joint_indicators takes the
    // range from the board's reply instead of the two numbers.
    static const std::map<QString, JointIndicatorType> types{
        {"NONE", {}},
        {"Current", {pid(PacketID::CURRENT), 0, 100, pid(PacketID::CURRENT_LIMIT)}},
        {"Velocity", {pid(PacketID::VELOCITY), 0, 100, pid(PacketID::VELOCITY_LIMIT)}},
        {"Max Acceleration", {pid(PacketID::MAX_ACCELERATION), 0, 40, std::nullopt}},
        {"Torque", {pid(PacketID::TORQUE_OUTPUT), 0, 100, pid(PacketID::TORQUE_LIMIT)}},
        {"Power", {}},
        {"Openloop", {pid(PacketID::OPENLOOP), 0, 1.0, std::nullopt}},
        {"Pressure", {pid(PacketID::INTERNAL_PRESSURE), 0, 1.1, std::nullopt}},
        {"Temperature", {pid(PacketID::INTERNAL_TEMPERATURE), 0, 100, pid(PacketID::TEMPERATURE_PARAMETERS)}},
        {"Humidity", {pid(PacketID::INTERNAL_HUMIDITY), 0, 100, std::nullopt}},
        {"Velocity Demand Inner", {pid(PacketID::VELOCITY_DEMAND_INNER), 0, 100, pid(PacketID::VELOCITY_LIMIT_INNER)}},
        {"Position Demand Inner", {pid(PacketID::POSITION_DEMAND_INNER), 0, 2 * std::numbers::pi, std::nullopt}},
        {"Current Demand Direct", {pid(PacketID::CURRENT_DEMAND_DIRECT), 0, 100, pid(PacketID::CURRENT_LIMIT_FACTORY)}},
        {"Current Demand Feedforward", {}},
    };
    const auto it = types.find(name);
    if (it == types.end())
        return std::nullopt;
    return it->second;
}

// --- JointController -------------------------------------------------------------------------------

JointController::JointController(VisArm &model, const QString &joint_name, scene3d::UrdfJoint *urdf_joint,
                                 const arm_tables::JointRecord &joint_record)
    : name(joint_name), joint(urdf_joint), record(joint_record), model_(model),
      sliding_(urdf_joint->type == QLatin1String("prismatic"))
{
}

// Moves the drawn joint and, when an end effector is known, the effector joint that this one
// pushes.
void JointController::set_position(double value)
{
    // A NaN or infinite value is dropped, so the joint stays at its last good position.
    if (!std::isfinite(value))
        return;
    position = value;
    joint->set_position(value);
    scene3d::UrdfModel *effector_model = model_.end_effector_model();
    if (!end_effector || !effector_model)
        return;
    // The effector's table entry turns the rod position into the name of the driven joint and its
    // angle. The effector model may lack that joint, in which case only the arm's own joint moves.
    const auto [driven, angle] = end_effector->set_push_rod(value);
    if (scene3d::UrdfJoint *driven_joint = effector_model->joint(driven))
        driven_joint->set_position(angle);
}

// Only a joint whose record says EFFECTOR depends on what is fitted. Its entry becomes null when
// nothing is fitted or the table has no match.
void JointController::update_end_effector()
{
    if (record.kind != arm_tables::ARROW::EFFECTOR)
        return;
    const auto fitted = model_.product.end_effector();
    end_effector = fitted ? arm_tables::effector_entry_for(*fitted) : nullptr;
    // The effector's entry decides the arrows' kind, place and scale, so visible arrows are built
    // anew rather than adjusted.
    if (arrows_enabled)
        show_joint_arrows();
    else
        destroy_arrows();
}

JointController::~JointController()
{
    // Arrows and ring are taken out of the scene here, before the members that own them are freed.
    destroy_arrows();
    if (ring_ && ring_->parent_object())
        ring_->parent_object()->remove_object(ring_.get());
}

scene3d::Object3D *JointController::parent_link() const { return model_.arm()->link(joint->parent); }

// Gives the joint's place in its parent link, read from the object that holds the moving part, or
// zero when there is none.
scene3d::Angles JointController::child_position() const
{
    scene3d::Object3D *origin = joint->motion() ? joint->motion()->parent_object() : nullptr;
    return origin ? origin->pos() : scene3d::Angles{0, 0, 0};
}

void JointController::show_joint_arrows()
{
    // Set before the early returns below, so a joint that has no effector yet remembers the wish
    // and update_end_effector builds its arrows once one is fitted.
    arrows_enabled = true;
    destroy_arrows();
    using arm_tables::ARROW;
    ARROW kind = record.kind;
    arm_tables::Vec3 position = record.arrow_position;
    arm_tables::Vec3 orientation = record.arrow_orientation;
    double scale = record.arrow_scale[0];
    // The joint's record only says to ask the effector, so kind, placement and scale are all
    // replaced by those of the fitted one.
    if (kind == ARROW::EFFECTOR) {
        if (!end_effector) {
            std::cout << "controller_common show_joint_arrows(): Error no end_effector_found" << std::endl;
            return;
        }
        kind = end_effector->kind;
        position = end_effector->arrow_position;
        orientation = end_effector->arrow_orientation;
        scale = end_effector->arrow_scale;
    }
    scene3d::Object3D *link = parent_link();
    // An effector entry may itself ask for no arrows. Leaving here, before any id is taken, means
    // there is nothing to give back.
    if (kind == ARROW::NONE || kind == ARROW::EFFECTOR || !link)
        return;
    const int first = arm_picking::take_id();
    const int second = arm_picking::take_id();
    arrow_ids_ = {first, second};
    // Directions of the first and second half.
    double first_direction = -1, second_direction = 1;
    if (kind == ARROW::REVOLUTE) {
        arrows_ = std::make_unique<RevoluteArrows>(first, second, true);
    } else if (kind == ARROW::PRISMATIC) {
        arrows_ = std::make_unique<PrismaticArrows>(first, second);
    } else {
        // Jaw arrows have the opposite sense: their first half commands +1 and their second -1,
        // where the other kinds use -1 and +1.
        arrows_ = std::make_unique<JawArrows>(first, second);
        first_direction = 1;
        second_direction = -1;
    }
    // Both widgets refer to the arrows, so they must be destroyed before them. destroy_arrows has
    // emptied the list, which makes these two entries 0 and 1.
    widgets_.push_back(std::make_unique<ArrowWidget>(*this, *arrows_, first_direction));
    widgets_.push_back(std::make_unique<ArrowWidget>(*this, *arrows_, second_direction));
    arm_picking::answer(first, widgets_[0].get());
    arm_picking::answer(second, widgets_[1].get());
    arrows_->set_color(record.color());
    arrows_->set_color_intensity(ArrowWidget::IDLE);
    arrows_->set_scale(scale, scale, scale);
    // Table offsets count from the joint's origin, except for jaws, which are placed in the parent
    // link directly. An origin at z = 0.1 with an offset of 0.02 puts the arrows at 0.12.
    if (kind != ARROW::JAW) {
        const auto at = child_position();
        for (int i = 0; i < 3; ++i)
            position[size_t(i)] += at[size_t(i)];
    }
    arrows_->set_position(position[0], position[1], position[2]);
    arrows_->set_rotation(orientation[0], orientation[1], orientation[2]);
    link->add(arrows_.get());
}

void JointController::remove_joint_arrows()
{
    arrows_enabled = false;
    destroy_arrows();
}

// Safe to call with no arrows shown; each step then finds nothing to do.
void JointController::destroy_arrows()
{
    // The picker forgets the ids first, so nothing reaches a handler that is going.
    for (int id : arrow_ids_)
        arm_picking::release(id);
    arrow_ids_.clear();
    // A held arrow stops its joint as its handler goes.
    widgets_.clear();
    // The arrows go last because the widgets refer to them, and they leave their link before being
    // freed.
    if (arrows_) {
        if (auto *holder = arrows_->parent_object())
            holder->remove_object(arrows_.get());
        arrows_.reset();
    }
}

// Translates the joint's name into a device id and sends the direction as a control command, where
// 0 stops the joint. A name the product does not map sends nothing and prints the known ids.
void JointController::command_joint(double direction)
{
    const auto ids = model_.product.JOINT_TO_DEVICE_ID();
    const auto it = ids.find(name);
    if (it == ids.end()) {
        std::cout << "controller_common command_joint(): " << name.toStdString() << " {";
        for (const auto &[joint_name, id] : ids)
            std::cout << " " << joint_name.toStdString() << ": " << id;
        std::cout << " }" << std::endl;
        return;
    }
    model_.control_command(it->second, direction);
}

void JointController::stop_joint() { command_joint(0.0); }

void JointController::toggle_joint_indicator(bool on, bool absolute)
{
    joint_indicator_absolute = absolute;
    joint_indicator_enabled = on;
    scene3d::Object3D *link = parent_link();
    if (!on || !link) {
        // Hiding only detaches the ring. It is kept, so showing it again needs no new mesh and the
        // last value stays on it.
        if (ring_ && ring_->parent_object())
            ring_->parent_object()->remove_object(ring_.get());
        return;
    }
    if (!ring_) {
        const auto &s = record.indicator_scale;
        // The first number sizes the ring and the third sets its height through the z scale: 0.05
        // and 0.01 give a scale of 0.2.
        ring_ = std::make_unique<scene3d::ProgressRing>(s[0], RING_SEGMENTS, scene3d::Angles{1, 1, s[2] / s[0]});
        const auto at = child_position();
        const auto p = record.indicator_position();
        ring_->set_position(p[0] + at[0], p[1] + at[1], p[2] + at[2]);
        ring_->set_rotation(record.indicator_orientation());
        ring_->set_value(0);
    }
    // Adding only when the ring is not already on the link keeps repeated calls from inserting it
    // twice.
    if (ring_->parent_object() != link)
        link->add(ring_.get());
}

void JointController::set_joint_indicator_value(double value)
{
    if (!ring_ || !std::isfinite(value))
        return;
    const double span = joint_indicator_max - joint_indicator_min;
    // Maps the value onto the range as a percentage: 10 in a range of 0 to 40 gives 25. An empty
    // or infinite range gives 0 instead of a division that has no usable result.
    double percent = span != 0 && std::isfinite(span) ? (value - joint_indicator_min) / span * 100.0 : 0.0;
    if (!std::isfinite(percent))
        percent = 0.0;
    // A value of -10 in a range of 0 to 40 gives -25, shown as 25 in absolute mode. Nothing here
    // limits the result to 100.
    if (joint_indicator_absolute)
        percent = std::abs(percent);
    ring_->set_rotation(record.indicator_orientation());
    ring_->set_value(percent);
}

// --- ArmController ---------------------------------------------------------------------------------

ArmController::ArmController(VisArm &model, const arm_tables::ArmEntry &entry) : model_(model)
{
    for (const auto &[name, joint] : model.arm()->joint_dict) {
        const bool movable = joint->type == QLatin1String("revolute") || joint->type == QLatin1String("prismatic");
        // A mimic joint follows another joint, so it gets no controller, arrows or ring of its
        // own.
        if (!movable || joint->mimic)
            continue;
        const arm_tables::JointRecord &record = entry.joint(name);
        // The controller must be in the map before the next line, which finds it by name to set
        // the starting position.
        joints_.emplace(name, std::make_unique<JointController>(model, name, joint.get(), record));
        set_joint_position(name, record.initial);
    }
    // Runs once all the controllers exist, so the one that works the effector is among them.
    update_end_effector();
}

ArmController::~ArmController() = default;

GlobalFrame &ArmController::global_frame()
{
    // Made on first use and kept. Whether a view exists at that moment decides if the frame gets
    // an object dictionary or null.
    if (!global_frame_) {
        VisWidget *view = model_.view();
        global_frame_ = std::make_unique<GlobalFrame>(model_.get_attachment_object(), model_.product, &model_,
                                                      view ? view->object_dict() : nullptr);
    }
    return *global_frame_;
}

LocalFrame &ArmController::local_frame()
{
    // Made on first use under the same terms as the global frame.
    if (!local_frame_) {
        VisWidget *view = model_.view();
        local_frame_ = std::make_unique<LocalFrame>(model_.get_attachment_object(), model_.product, &model_,
                                                    view ? view->object_dict() : nullptr);
    }
    return *local_frame_;
}

bool ArmController::set_joint_position(const QString &joint_name, double value)
{
    // False tells the caller that no controller has this name, as for fixed and mimic joints.
    JointController *controller = joint_controller(joint_name);
    if (!controller)
        return false;
    controller->set_device_position(value);
    return true;
}

void ArmController::update_end_effector()
{
    for (auto &[name, controller] : joints_)
        controller->update_end_effector();
}

void ArmController::remove_self()
{
    // "NONE" has no packet, so this removes the heartbeat callbacks, hides the rings and makes
    // range replies still under way count for nothing.
    change_joint_indicators(QStringLiteral("NONE"), false);
    remove_joint_arrows();
    // A gizmo held while the arm goes stops it.
    if (global_frame_)
        global_frame_->toggle_arrows(false);
    // Tests the pointer instead of calling local_frame, which would create a frame only to hide
    // it.
    if (local_frame_)
        local_frame_->toggle_arrows(false);
}

void ArmController::show_joint_arrows()
{
    for (auto &[name, controller] : joints_)
        controller->show_joint_arrows();
}

void ArmController::remove_joint_arrows()
{
    for (auto &[name, controller] : joints_)
        controller->remove_joint_arrows();
}

// Sends a zero command to each device the product maps to a joint, whether or not it has a
// controller here.
void ArmController::stop_arm()
{
    for (const auto &[device_id, name] : model_.product.DEVICE_ID_TO_JOINT())
        model_.control_command(device_id, 0.0);
}

// Null when the device has no joint or its joint has no controller; callers must check.
JointController *ArmController::controller_of_device(int device_id) const
{
    const auto joints = model_.product.DEVICE_ID_TO_JOINT();
    const auto it = joints.find(device_id);
    return it == joints.end() ? nullptr : joint_controller(it->second);
}

void ArmController::indicator_receive(int device_id, int packet_id, const PacketValue &data)
{
    // Without a chosen packet the comparison is against -1, so ordinary packets are ignored.
    if (packet_id != indicator_packet_.value_or(-1))
        return;
    // No value may come out of the data, and then the ring keeps what it shows.
    const auto value = model_.device_values().take_first(device_id, packet_id, data);
    if (JointController *controller = value ? controller_of_device(device_id) : nullptr)
        controller->set_joint_indicator_value(*value);
}

namespace {

// Asks a joint board for the packet that gives its ring's range; the reply sets it unless the
// indicator type changed (or the arm went) meanwhile.
QCoro::Task<> read_indicator_range(QPointer<Device> board, int packet, std::weak_ptr<int> generation, int expected,
                                   ArmController *arm, QString joint_name, DeviceValues *values)
{
    // The arm may be gone when this resumes. `arm` and `values` are plain pointers, so they may be
    // used only after the generation check: the arm holds the lasting reference to that counter,
    // and the weak pointer expires with it.
    const std::optional<PacketValue> reply = co_await board->request(packet);
    const auto alive = generation.lock();
    if (!alive || *alive != expected || !board || !reply)
        co_return;
    const auto range = values->take(board->device_id(), packet, *reply, 2);
    JointController *controller = range ? arm->joint_controller(joint_name) : nullptr;
    if (!controller)
        co_return;
    // Temperature replies carry the maximum first and the minimum second.
    if (packet == int(PacketID::TEMPERATURE_PARAMETERS)) {
        controller->joint_indicator_min = (*range)[1];
        controller->joint_indicator_max = (*range)[0];
    } else {
        // Other limits become a range from zero to the larger size, so a reply of -30 and 25 gives
        // 0 to 30.
        controller->joint_indicator_min = 0.0;
        controller->joint_indicator_max = std::max(std::abs((*range)[0]), std::abs((*range)[1]));
    }
}

} // namespace

void ArmController::change_joint_indicators(const QString &type_name, bool absolute)
{
    joint_indicators_type_str = type_name;
    const std::optional<JointIndicatorType> type = joint_indicator_type(type_name);
    const std::optional<int> packet = type ? type->packet : std::nullopt;
    // A new type: replies of the old one's range reads count no more.
    limit_generation_ = std::make_shared<int>(*limit_generation_ + 1);
    ProductArm &product = model_.product;
    // Callbacks must be removed under the packet they were added for, so this comes before
    // indicator_packet_ changes.
    for (const auto &[device_id, token] : indicator_heartbeats_)
        product.remove_heartbeat_callback(device_id, indicator_packet_.value_or(0), token);
    indicator_heartbeats_.clear();
    indicator_packet_ = packet;
    if (packet) {
        for (int device_id : product.get_active_device_ids()) {
            // Each token is kept with its device, as both are needed to remove the callback later.
            // The callback captures this controller and must not outlive it.
            indicator_heartbeats_.emplace_back(
                device_id, product.add_heartbeat_callback(device_id, *packet, [this](int d, int p, const PacketValue &v) {
                    indicator_receive(d, p, v);
                }));
        }
        const auto boards = product.joint_dict();
        for (int device_id : product.get_active_device_ids()) {
            JointController *controller = controller_of_device(device_id);
            if (!controller)
                continue;
            // Types without a limit packet have their range at once; for the others it follows
            // when the board answers.
            if (!type->limit_packet) {
                controller->joint_indicator_min = type->minimum;
                controller->joint_indicator_max = type->maximum;
            } else if (const auto board = boards.find(device_id); board != boards.end() && board->second) {
                // The task is not awaited: a QCoro task starts at once and runs on after its
                // handle is dropped. Until the reply comes, the ring uses the range it had before.
                QCoro::Task<> task = read_indicator_range(board->second, *type->limit_packet, limit_generation_,
                                                          *limit_generation_, this, controller->name, &model_.device_values());
                (void)task;
            }
        }
    }
    // Comes after the ranges and covers the joints without an active device too. With no packet
    // this hides the rings.
    for (auto &[name, controller] : joints_)
        controller->toggle_joint_indicator(packet.has_value(), absolute);
}

JointController *ArmController::joint_controller(const QString &joint_name) const
{
    const auto it = joints_.find(joint_name);
    return it == joints_.end() ? nullptr : it->second.get();
}
