/*
 * Turns device packets into movement and changes of an arm's 3D model. The constructor loads the
 * model, hands it to the view, builds the joint controller and then registers callbacks on the
 * product, so replies find the objects they act on. POSITION replies turn joints, while link
 * transforms, mechanical versions and attachment properties adjust the geometry of two arm
 * classes. The removed_ flag gates most entry points, and remove_self withdraws the registrations
 * before it destroys the controller and models they point at. The functions at the end install the
 * makers that build these models for a given view.
 */
#include "visualisation/arms/vis_arm.h"

#include "HC_Core/enums/packets.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/selected_device_manager.h"
#include "visualisation/arms/arm_assets_folder.h"
#include "visualisation/arms/end_effectors.h"
#include "visualisation/arms/vis_arm_probe.h"
#include "visualisation/control/arm_picking.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/kinematic_controllers/globalframe.h"
#include "visualisation/control/kinematic_controllers/localframe.h"
#include "visualisation/widgets/vis_widget.h"

#include <Eigen/Geometry>

#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <numbers>

// One flag shared by all VisArm objects: a show or remove call on one arm changes it for every
// arm.
bool VisArm::control_arrows_active = false;

namespace {

// Degrees per radian, needed because Eigen returns radians while set_rotation takes degrees.
constexpr double DEG = 180.0 / std::numbers::pi;

auto log() { return hc_logging::getLogger("visualisation.arms.vis_arm"); }

int pid(PacketID p) { return static_cast<int>(p); }

QString configured_urdf(const nlohmann::json &section, const arm_tables::ArmEntry &entry)
{
    // The object test comes first because json's value() throws on anything but an object. An
    // empty "urdf" string counts as not given and falls back to the arm table's file.
    const std::string given = section.is_object() ? section.value("urdf", std::string()) : std::string();
    return given.empty() ? entry.urdf : QString::fromStdString(given);
}

QString configured_base(const nlohmann::json &section)
{
    // Only a missing key gives "base_link"; an empty base_name in the section is passed on as it
    // stands.
    return QString::fromStdString(section.is_object() ? section.value("base_name", std::string("base_link")) : "base_link");
}

arm_tables::Vec3 triple(const nlohmann::json &origin, const char *key)
{
    // Starts from zeros, so a missing key, a short array or a non-numeric element leaves zeros in
    // place. For example [0.1, "a"] gives {0.1, 0, 0}.
    arm_tables::Vec3 out{0, 0, 0};
    if (!origin.is_object() || !origin.contains(key) || !origin[key].is_array())
        return out;
    for (std::size_t i = 0; i < 3 && i < origin[key].size(); ++i)
        if (origin[key][i].is_number())
            out[i] = origin[key][i].get<double>();
    return out;
}

bool is_second_line_arm(const ProductArm &product, const char *name) { return product.product_class().name() == QLatin1String(name); }

// Which URDF joint's child each device's link transform places.
std::map<int, std::string> link_transform_joints(const ProductArm &product)
{
    // Keys are device ids and values are URDF joint names. A device without an entry still has its
    // transform recorded, but it moves nothing.
    if (is_second_line_arm(product, "ProductMorvic7"))
        return {{6, "morvic_f_base_joint"}, {5, "morvic_e_base_joint"}, {4, "morvic_d_base_joint"},
                {3, "morvic_c_base_joint"}, {2, "morvic_b_base_joint"}, {1, "morvic_a_base_joint"}};
    return {{4, "morvic_d_base_joint"}, {3, "morvic_c_base_joint"}, {2, "morvic_b_base_joint"}, {1, "morvic_a_base_joint"}};
}

} // namespace

VisArm::VisArm(ProductArm &arm_product, const nlohmann::json &section, VisWidget *view)
    : product(arm_product),
      entry(arm_tables::arm_entry_for(arm_product.product_class().name())),
      view_(view),
      loader_(arm_assets_folder::urdfs())
{
    const QString urdf = configured_urdf(section, entry);
    // Taken before loading because the loader needs the id for the model; the widget is tied to
    // the same id once it exists.
    color_id_ = arm_picking::take_id();
    auto loaded = loader_.load(urdf, color_id_, configured_base(section));
    if (loaded.model) {
        arm_ = std::move(loaded.model);
    } else {
        // The arm still works without its picture: the operator is told why it is missing.
        log()->error("{} shows no 3D model: {}", product.product_class().name().toStdString(), loaded.error.toStdString());
        // An empty model rather than null: the code below dereferences arm_ without a test, and
        // only remove_self resets it.
        arm_ = std::make_unique<scene3d::UrdfModel>();
    }
    arm_->setObjectName(product.product_class().name());
    arm_widget_ = std::make_unique<VisArmWidget>(*this);
    arm_picking::answer(color_id_, arm_widget_.get());
    if (view_)
        view_->add_arm_model(this);
    add_attachment_points(section);
    arm_controller_ = std::make_unique<ArmController>(*this, entry);
    // Each device's joint controller is found once: reading the arm's configuration, and finding
    // a joint by its name, cost more than turning the joint, at every reply of every joint.
    // Without a configured joint the reply looks its joint up.
    std::map<int, QString> joint_names;
    try {
        // If this throws, the map stays empty and every device falls back to the lookup by device
        // id at each reply.
        joint_names = product.DEVICE_ID_TO_JOINT();
    } catch (const std::exception &) {
    }
    for (int device_id : product.joint_device_ids()) {
        // operator[] adds an empty name for a device the configuration lacks, and that empty name
        // is what selects the lookup path.
        const QString &name = joint_names[device_id];
        JointController *controller = name.isEmpty() ? nullptr : arm_controller_->joint_controller(name);
        // The callback holds a raw JointController pointer, so it must be taken off the product
        // before arm_controller_ is destroyed; remove_self keeps that order.
        const auto token = product.add_heartbeat_callback(
            device_id, pid(PacketID::POSITION),
            [this, controller, by_device = name.isEmpty()](int d, int p, const PacketValue &v) {
                position_receive(d, p, v, controller, by_device);
            },
            POSITION_FREQUENCY);
        heartbeats_.push_back({device_id, pid(PacketID::POSITION), token});
    }
    if (is_second_line_arm(product, "ProductMorvic7") || is_second_line_arm(product, "ProductMorvic5"))
        set_up_link_models();
    if (SelectedDeviceManager *manager = SelectedDeviceManager::instance) {
        selection_manager_ = manager;
        // The token is needed to unbind later. Without a manager at construction, this model never
        // follows the selection.
        selection_token_ = manager->selected_device.bind([this] { on_selected_device(); });
    }
}

VisArm::~VisArm()
{
    remove_self();
}

void VisArm::add_attachment_points(const nlohmann::json &section)
{
    if (!section.is_object() || !section.contains("joints") || !section["joints"].is_array())
        return;
    for (const auto &joint_config : section["joints"]) {
        const QString name = QString::fromStdString(joint_config.value("name", std::string()));
        // A joint without an origin gets an empty object, which triple() turns into zero offset
        // and rotation.
        const nlohmann::json origin = joint_config.value("origin", nlohmann::json::object());
        const auto xyz = triple(origin, "xyz");
        const auto rpy = triple(origin, "rpy");
        scene3d::UrdfJoint *joint = arm_->joint(name);
        scene3d::Object3D *link = joint ? arm_->link(joint->parent) : nullptr;
        // Starts out under the arm itself and moves to the joint's parent link only when that link
        // is found.
        auto *point = new scene3d::Object3D(arm_.get());
        point->setObjectName(name + QStringLiteral("_attachment"));
        if (joint) {
            // The configured offset is added to the joint's own origin component by component, in
            // the parent link's axes: a joint at x 0.10 with an offset of 0.02 puts the point at
            // 0.12.
            point->set_position(joint->origin.xyz[0] + xyz[0], joint->origin.xyz[1] + xyz[1], joint->origin.xyz[2] + xyz[2]);
            point->set_rotation_rpy(rpy[0], rpy[1], rpy[2]);
        }
        if (link)
            link->add(point);
        // Stored even when the joint is unknown, so the list keeps one entry per configured joint,
        // in configuration order.
        attachment_points_.push_back(point);
    }
}

scene3d::Object3D *VisArm::get_attachment_object() const
{
    // The view's base is a plain node: its frame is offered as an object of its own.
    if (product.global_frame_objects && view_)
        return view_->global_objects();
    // Null after remove_self, which resets the model.
    return arm_.get();
}

QObject *VisArm::scene_object() const { return arm_.get(); }

VisWidget *VisArm::view() const { return view_.data(); }

// --- Joints ------------------------------------------------------------------------------------------

void VisArm::position_receive(int device_id, int packet_id, const PacketValue &data, JointController *controller,
                              bool by_device)
{
    if (removed_)
        return;
    // No usable value means the joint keeps its last position.
    const auto value = values_.take_first(device_id, packet_id, data);
    if (!value)
        return;
    // Three cases: a known controller is driven directly, an unconfigured device is looked up, and
    // a configured name that yielded no controller is ignored.
    if (controller)
        controller->set_device_position(*value);
    else if (by_device)
        set_joint_from_device_id(device_id, *value);
}

int VisArm::set_joint_from_device_id(int device_id, double value)
{
    const auto joints = product.DEVICE_ID_TO_JOINT();
    const auto it = joints.find(device_id);
    // 0 for a device without a configured joint, the same answer as for a joint the model lacks.
    return it == joints.end() ? 0 : set_joint_from_name(it->second, value);
}

int VisArm::set_joint_from_name(const QString &joint_name, double value)
{
    // The controller is tested first: remove_self resets it along with arm_, so this test also
    // keeps a null arm_ from being dereferenced.
    if (!arm_controller_ || !arm_->joint(joint_name))
        return 0;
    return arm_controller_->set_joint_position(joint_name, value) ? 1 : 0;
}

void VisArm::set_position(double x, double y, double z) { arm_->set_position(x, y, z); }

// The fourth argument is ignored; the three angles are degrees.
void VisArm::set_rotation(double x, double y, double z, double) { arm_->set_rotation(x, y, z); }

// --- End effector ------------------------------------------------------------------------------------

void VisArm::set_end_effector()
{
    if (removed_)
        return;
    // Done before the model lookup, so the controller is updated even when one of the returns
    // below leaves the arm without an effector model.
    if (arm_controller_)
        arm_controller_->update_end_effector();
    // The old model comes off the link it hangs on, whichever entry put it there.
    if (end_effector_) {
        // end_effector_link_ is a QPointer and turns null if the link is destroyed, in which case
        // there is nothing to detach from.
        if (end_effector_link_)
            end_effector_link_->remove_object(end_effector_.get());
        end_effector_.reset();
    }
    const auto fitted = product.end_effector();
    const arm_tables::EffectorEntry *ee = fitted ? arm_tables::effector_entry_for(*fitted) : nullptr;
    // By now the old model is gone, so no effector, or one without a table entry, leaves the arm
    // bare.
    if (!ee)
        return;
    scene3d::Object3D *link = arm_->link(ee->parent_link);
    if (!link) {
        log()->error("{} has no link {} for the end effector {}", product.product_class().name().toStdString(),
                     ee->parent_link.toStdString(), ee->name.toStdString());
        return;
    }
    auto loaded = loader_.load(ee->urdf);
    if (!loaded.model) {
        log()->error("The end effector {} shows no model: {}", ee->name.toStdString(), loaded.error.toStdString());
        return;
    }
    end_effector_ = std::move(loaded.model);
    end_effector_->setObjectName(ee->name);
    link->add(end_effector_.get());
    end_effector_link_ = link;
    // The new jaw opens as far as the jaw joint already stands.
    if (arm_controller_)
        for (const auto &[name, controller] : arm_controller_->joint_controllers())
            if (controller->end_effector)
                controller->set_position(controller->position);
}

// --- Link models of the second line's 7- and 5-function arms -----------------------------------------

void VisArm::set_up_link_models()
{
    link_joints_ = link_transform_joints(product);
    for (int device_id : product.joint_device_ids()) {
        const int packet = pid(PacketID::LINK_TRANSFORM);
        // This callback does nothing: the heartbeat only makes the device send the packet. The
        // permanent callback below handles the reply and stays registered after the poll is
        // dropped.
        one_shot_polls_[{device_id, packet}] =
            product.add_heartbeat_callback(device_id, packet, [](int, int, const PacketValue &) {}, LINK_FREQUENCY);
        permanent_.push_back({device_id, packet, product.set_permanent_callback(device_id, packet, [this](int d, int p, const PacketValue &v) {
                                  link_transform_receive(d, p, v);
                              })});
    }
    // Sorted so that an index means rank by device id, whatever order the product lists them in.
    // With ids 1 to 7, ids[1] is device 2 and ids[3] is device 4.
    std::vector<int> ids = product.joint_device_ids();
    std::sort(ids.begin(), ids.end());
    std::vector<int> versioned;
    if (ids.size() > 1)
        versioned.push_back(ids[1]);
    // Only the 7-function arm has a second board whose version matters; mechanical_version_receive
    // tests the same two ranks, so both places must change together.
    if (is_second_line_arm(product, "ProductMorvic7") && ids.size() > 3)
        versioned.push_back(ids[3]);
    for (int device_id : versioned) {
        const int packet = pid(PacketID::MECHANICAL_VERSION);
        one_shot_polls_[{device_id, packet}] = product.add_heartbeat_callback(device_id, packet, [](int, int, const PacketValue &) {}, LINK_FREQUENCY);
        permanent_.push_back({device_id, packet, product.set_permanent_callback(device_id, packet, [this](int d, int p, const PacketValue &v) {
                                  mechanical_version_receive(d, p, v);
                              })});
    }
    // The link attachment follows the second joint board's attachment slot and mechanical version.
    const auto &joints = product.joints_list();
    if (joints.size() > 1 && joints[1]) {
        Device *board = joints[1];
        for (const char *property : {"link_attachment_0", "mechanical_version"}) {
            // Both properties lead to the same update because either can arrive first; the update
            // waits until it has both.
            const auto token = board->persistent_request_bind(property, [this] { update_link_attachment(); });
            persistent_binds_.push_back({board, {property, token}});
        }
    }
}

void VisArm::drop_heartbeat(int device_id, int packet_id)
{
    // Finding nothing is normal: later replies still reach the permanent callbacks after the poll
    // has ended.
    const auto it = one_shot_polls_.find({device_id, packet_id});
    if (it == one_shot_polls_.end())
        return;
    product.remove_heartbeat_callback(device_id, packet_id, it->second);
    one_shot_polls_.erase(it);
}

scene3d::Object3D *VisArm::joint_child(const QString &joint_name) const
{
    scene3d::UrdfJoint *joint = arm_->joint(joint_name);
    // Null for an unknown joint or one without a motion node, so callers must test the result.
    return joint && joint->motion() ? joint->motion()->parent_object() : nullptr;
}

void VisArm::link_transform_receive(int device_id, int packet_id, const PacketValue &data)
{
    // Six numbers are required, three for position and three for rotation. Anything less returns
    // before the poll is dropped, so the device is asked again.
    const auto values = values_.take(device_id, packet_id, data, 6);
    if (!values)
        return;
    drop_heartbeat(device_id, packet_id);
    // Only the first transform counts; later ones still arrive through the permanent callback and
    // must not move the link again.
    if (received_link_parameters_.count(device_id))
        return;
    received_link_parameters_[device_id] = *values;
    const auto joint = link_joints_.find(device_id);
    if (joint == link_joints_.end())
        return;
    scene3d::Object3D *child = joint_child(QString::fromStdString(joint->second));
    if (!child)
        return;
    const auto &v = *values;
    // Divided by 1000 to go from millimetres to the scene's metres: 250 becomes 0.25.
    child->set_position(v[0] / 1000, v[1] / 1000, v[2] / 1000);
    const Eigen::Vector3d rotation_vector(v[3], v[4], v[5]);
    // The vector's direction is the rotation axis and its length the angle in radians. A zero
    // vector has no axis, and normalising it would divide by zero, hence the identity.
    const double angle = rotation_vector.norm();
    const Eigen::Matrix3d r = angle > 0 ? Eigen::AngleAxisd(angle, rotation_vector / angle).toRotationMatrix()
                                        : Eigen::Matrix3d::Identity();
    // Extrinsic z, then y, then x: R = Rx·Ry·Rz, the layer's own order of angles.
    const Eigen::Vector3d xyz = r.eulerAngles(0, 1, 2);
    // For example, a rotation vector of (0, 0, π/2) comes out as angles (0, 0, π/2) and is set as
    // (0, 0, 90).
    child->set_rotation(xyz[0] * DEG, xyz[1] * DEG, xyz[2] * DEG);
}

void VisArm::mechanical_version_receive(int device_id, int packet_id, const PacketValue &data)
{
    const auto values = values_.take(device_id, packet_id, data, 3);
    if (!values)
        return;
    drop_heartbeat(device_id, packet_id);
    const std::array<int, 3> version{int((*values)[0]), int((*values)[1]), int((*values)[2])};
    // Arrays compare element by element from the left, so 0.0.7 and 0.1.0 both stop here while
    // 0.0.6 goes on to the rotations below.
    if (version >= std::array<int, 3>{0, 0, 7})
        return;
    std::vector<int> ids = product.joint_device_ids();
    std::sort(ids.begin(), ids.end());
    // Accepts null, since the link and joint lookups below can fail on a model without those
    // parts.
    const auto set_rotation_of = [](scene3d::Object3D *object, double z) {
        if (object)
            object->set_rotation(0, 0, z);
    };
    if (is_second_line_arm(product, "ProductMorvic7")) {
        if (ids.size() > 3 && device_id == ids[3]) {
            set_rotation_of(arm_->link(QStringLiteral("morvic_1026_1_joint_link")), 0);
            set_rotation_of(joint_child(QStringLiteral("morvic_1026_1_end_joint")), 0);
        }
        if (ids.size() > 1 && device_id == ids[1])
            set_rotation_of(joint_child(QStringLiteral("morvic_1023_1_end_joint")), 0);
    } else if (ids.size() > 1 && device_id == ids[1]) {
        // A quarter turn: the layer's angles are degrees.
        set_rotation_of(joint_child(QStringLiteral("morvic_1023_1_end_joint")), -90);
    }
}

void VisArm::update_link_attachment()
{
    const auto &joints = product.joints_list();
    // The attachment belongs to the second entry of joints_list, which is not necessarily the
    // second lowest device id.
    if (removed_ || joints.size() < 2 || !joints[1])
        return;
    Device *board = joints[1];
    // Read through the board's named properties: every board of the line that has the slot has them.
    const auto *slot = dynamic_cast<const Observable<FloatValues> *>(board->property("link_attachment_0"));
    const auto *version_value = dynamic_cast<const Observable<IntValues> *>(board->property("mechanical_version"));
    // The cast gives null both for a missing property and for one of another value type.
    if (!slot || !version_value)
        return;
    const auto &attachment = slot->get();
    const auto &version = version_value->get();
    // Until both values are known nothing changes, and an attachment already shown stays.
    if (!attachment || !version)
        return;
    // Whatever was fitted before comes off: a change replaces it, a number without model removes it.
    if (attachment_) {
        if (auto *holder = attachment_->parent_object())
            holder->remove_object(attachment_.get());
        attachment_.reset();
    }
    // Tested after the removal, so an empty slot, a short version or a non-finite number leaves no
    // attachment. The finite test also guards the conversion below, since turning NaN or infinity
    // into an int is undefined.
    if (attachment->empty() || version->size() < 3 || !std::isfinite((*attachment)[0]))
        return;
    const int model_number = int((*attachment)[0]);
    // Number 1070 picks its file by version: 0.0.9 and below use the first, 0.0.10 and above the
    // mk2 one. Number 1069 uses the mk2 file whatever the version.
    const std::array<int, 3> v{(*version)[0], (*version)[1], (*version)[2]};
    QString file;
    if (model_number == 1070)
        file = v <= std::array<int, 3>{0, 0, 9} ? QStringLiteral("morvic_description/urdf/HS2_1070.urdf")
                                                : QStringLiteral("zvl_morvic_description_mk2/urdf/HS2_1070.urdf");
    else if (model_number == 1069)
        file = QStringLiteral("zvl_morvic_description_mk2/urdf/HS2_1070.urdf");
    scene3d::Object3D *link = arm_->link(QStringLiteral("morvic_1023_1_end_link"));
    if (file.isEmpty() || !link)
        return;
    // Loaded with the arm's own pick id, the one arm_widget_ answers for.
    auto loaded = loader_.load(file, color_id_);
    if (!loaded.model) {
        log()->error("The link attachment shows no model: {}", loaded.error.toStdString());
        return;
    }
    attachment_ = std::move(loaded.model);
    link->add(attachment_.get());
}

// --- Selection, callbacks, indicators ---------------------------------------------------------------

void VisArm::on_selected_device()
{
    // The stored QPointer is null once the manager is destroyed, and the cast then gives null too.
    auto *manager = qobject_cast<SelectedDeviceManager *>(selection_manager_.data());
    if (!manager || removed_)
        return;
    if (manager->selected() == &product) {
        arm_->lighten_temporarily(SELECTION_LIGHTEN);
        QTimer::singleShot(SELECTION_FLASH_MS, this, [this] { arm_->reset_material(); });
    } else {
        // Selecting something else ends a running flash at once instead of waiting for the timer.
        arm_->reset_material();
    }
}

void VisArm::show_global_ik_arrows(bool on)
{
    // Switching on is refused once removal has begun, but switching off still passes while
    // remove_self runs, when removed_ is set and the controller still exists.
    if (arm_controller_ && (!removed_ || !on))
        arm_controller_->global_frame().toggle_arrows(on);
}

void VisArm::show_local_ik_arrows(bool on)
{
    if (arm_controller_ && (!removed_ || !on))
        arm_controller_->local_frame().toggle_arrows(on);
}

void VisArm::control_command(int device_id, double direction)
{
    // An installed callback takes the command over completely; the printed line is only the
    // fallback.
    if (control_command_callback_) {
        control_command_callback_(product, device_id, direction);
        return;
    }
    std::printf("vis_arm control_command_callback(): Velocity: device: 0x%02X direction: %.2f\n", device_id, direction);
    std::fflush(stdout);
}

void VisArm::change_joint_indicators(const QString &type, bool absolute)
{
    if (arm_controller_ && !removed_)
        arm_controller_->change_joint_indicators(type, absolute);
}

void VisArm::show_joint_arrows()
{
    // Set even when this arm is removed and shows nothing itself, because the flag speaks for all
    // arms.
    control_arrows_active = true;
    if (arm_controller_ && !removed_)
        arm_controller_->show_joint_arrows();
}

void VisArm::remove_joint_arrows()
{
    control_arrows_active = false;
    // Unlike showing, removing does not test removed_, so arrows can still be taken down during
    // removal.
    if (arm_controller_)
        arm_controller_->remove_joint_arrows();
}

// --- Removal -----------------------------------------------------------------------------------------

void VisArm::remove_self()
{
    // Makes a second call harmless, which matters because the destructor calls this after an
    // explicit removal too.
    if (removed_)
        return;
    // Set before anything is undone, so callbacks and requests that arrive during the teardown
    // return early.
    removed_ = true;
    // Runs while the model, the view and the product registrations still exist.
    if (arm_controller_)
        arm_controller_->remove_self();
    for (const auto &r : heartbeats_)
        product.remove_heartbeat_callback(r.device_id, r.packet_id, r.token);
    heartbeats_.clear();
    for (const auto &[key, token] : one_shot_polls_)
        product.remove_heartbeat_callback(key.first, key.second, token);
    one_shot_polls_.clear();
    for (const auto &r : permanent_)
        product.remove_permanent_callback(r.device_id, r.packet_id, r.token);
    permanent_.clear();
    // A board may already be destroyed; its QPointer is then null and there is nothing to unbind.
    for (const auto &[board, bind] : persistent_binds_)
        if (auto *device = qobject_cast<Device *>(board.data()))
            device->persistent_request_unbind(bind.first, bind.second);
    persistent_binds_.clear();
    if (auto *manager = qobject_cast<SelectedDeviceManager *>(selection_manager_.data())) {
        // Unbound before the selection is cleared, so clearing it does not call back into this
        // half-removed model.
        manager->selected_device.unbind(selection_token_);
        if (manager->selected() == &product)
            manager->set_selected_device(nullptr);
    }
    selection_manager_.clear();
    arm_picking::release(color_id_);
    if (view_)
        view_->remove_arm_model(this);
    // Destroyed only now that the heartbeats holding its joint controllers are gone. The end
    // effector and attachment follow before arm_, because they hang on its links.
    arm_controller_.reset();
    end_effector_.reset();
    attachment_.reset();
    // These are plain pointers without ownership, dropped before the model they were created under
    // is destroyed.
    attachment_points_.clear();
    if (arm_)
        arm_->setParentItem(nullptr);
    arm_.reset();
}

void VisArmWidget::on_touch_down(const picking::PickEvent &)
{
    if (model_.removed())
        return;
    if (SelectedDeviceManager *manager = SelectedDeviceManager::instance)
        manager->set_selected_device(&model_.product);
    // Toggles the model in the view: touching the selected model passes null. The product stays
    // the selected device either way.
    if (VisWidget *view = model_.view())
        view->set_selected_arm(model_.selected() ? nullptr : &model_);
}

// --- The maker ---------------------------------------------------------------------------------------

namespace vis_arms {

void install_arm_models(VisWidget *view)
{
    // The makers can outlive the view. The QPointer then reads null, so new models are built
    // without a view and a selection request does nothing.
    QPointer<VisWidget> target(view);
    arm_display::makers().arm_model = [target](ProductArm &arm, const nlohmann::json &section,
                                               bool probe) -> std::unique_ptr<arm_display::ArmModel> {
        if (probe)
            return std::make_unique<VisArmProbe>(arm, section, target.data());
        return std::make_unique<VisArm>(arm, section, target.data());
    };
    arm_display::makers().select_in_main_view = [target](arm_display::ArmModel *model) {
        if (target)
            target->set_selected_arm(model);
    };
}

void uninstall_arm_models()
{
    // Clears both makers, since install sets them as a pair; models already built are not touched.
    arm_display::makers().arm_model = nullptr;
    arm_display::makers().select_in_main_view = nullptr;
}

} // namespace vis_arms
