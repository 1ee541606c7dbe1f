/*
 * Turns joint arrow presses, gizmo motion and preset buttons into demands on a robot arm, and
 * shows and writes the joints' current limits as percentages of their factory limits. The control
 * mode decides what a press means: changing it takes the arrows down, swaps slider box and side
 * panels, then puts arrows and model callbacks back. The arm models call back with a direction or
 * six Cartesian values, and held_arrows_, held_preset_ and driving_ remember what has to be ended
 * later. Whoever changes the product must therefore release and stop the old one before
 * set_product(). Limits are read through bindings and a poll, and written by coroutines that check
 * after waiting that panel and product still match.
 */
#include "hudpanels/modules/control_panel.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/enums/packets.h"
#include "global_settings.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hudpanels/panel_section.h"
#include "products/base_products.h"
#include "products/devices/base_devices.h"
#include "products/product_velto.h"
#include "products/selected_device_manager.h"
#include "visualisation/arms/vis_arm.h"
#include "visualisation/control/controller_common.h"
#include "visualisation/control/kinematic_controllers/base.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

// Points at the panel constructed last. A destructor clears it only while it still points at that
// same panel.
HUD3DArmControlPanel *HUD3DArmControlPanel::instance = nullptr;

namespace {

const auto &log()
{
    static const auto logger = getLogger("hudpanels.control_panel");
    return logger;
}

using Six = std::array<double, 6>;

// Both spellings mean that nothing is driven, but apply_mode_change() treats them differently:
// "None" leaves early, while "none" still renews the model callbacks.
bool means_no_control(const QString &mode)
{
    return mode == QLatin1String("none") || mode == QLatin1String("None");
}

// The modes in which joint arrows are shown. "kinematic", "global", "local" and "work" are left
// out because they do not address single joints.
bool is_joint_mode(const QString &mode)
{
    static const QStringList modes{QStringLiteral("position"), QStringLiteral("jog"), QStringLiteral("velocity"),
                                   QStringLiteral("openloop"), QStringLiteral("current")};
    return modes.contains(mode);
}

// A null product and a product without a connection both count as down, so callers may pass
// either.
bool link_up(const HSProduct *product)
{
    return product && product->connection() && product->connection()->connected();
}

ProductArm *as_arm(HSProduct *product)
{
    return qobject_cast<ProductArm *>(product);
}

// Gives nullptr for a null arm and for a visualisation that is not a VisArm, so callers need one
// check before they use the model.
VisArm *model_of(ProductArm *arm)
{
    return arm ? dynamic_cast<VisArm *>(arm->visualisation.get()) : nullptr;
}

bool is_grabber(const ProductArm &arm)
{
    return arm.in_group(MasterArmTarget::HS1_GRABBER) || arm.in_group(MasterArmTarget::HS2_GRABBER);
}

// The jaw: the first joint of an arm that carries an end effector or is a grabber.
Device *jaw_of(const ProductArm &arm)
{
    // front() on an empty list is undefined, so an arm without joints has to leave here.
    if (arm.joints_list().empty())
        return nullptr;
    return arm.end_effector() || is_grabber(arm) ? arm.joints_list().front() : nullptr;
}

// The hexadecimal id is padded to two digits, and only the digits are put in capitals: device id
// 10 becomes "0A" and then "0x0A".
QString board_name(const Device &device)
{
    return QStringLiteral("0x") + QString::number(device.device_id(), 16).rightJustified(2, QLatin1Char('0')).toUpper();
}

// The comparison is exact: a very small demand still counts as motion, while -0.0 counts as zero.
bool all_zero(const Six &values)
{
    return std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
}

// Work leaves the switch and is answered by the last return, which also gives every path a value.
int frame_packet(BaseKinematicController::Frame frame)
{
    switch (frame) {
    case BaseKinematicController::Frame::Global:
        return int(PacketID::KM_END_VEL);
    case BaseKinematicController::Frame::Local:
        return int(PacketID::KM_END_VEL_LOCAL);
    case BaseKinematicController::Frame::Work:
        break;
    }
    return int(PacketID::KM_END_VEL_WORK);
}

// An empty result means that the mode is not Cartesian, and ik_control_command_callback() then
// drops the input.
std::optional<int> frame_packet_of_mode(const QString &mode)
{
    if (mode == QLatin1String("global"))
        return int(PacketID::KM_END_VEL);
    if (mode == QLatin1String("local"))
        return int(PacketID::KM_END_VEL_LOCAL);
    if (mode == QLatin1String("work"))
        return int(PacketID::KM_END_VEL_WORK);
    return std::nullopt;
}

// Cartesian demands go to the kinematics base board.
std::optional<int> frame_device_id(HSProduct &product)
{
    if (ProductArm *arm = as_arm(&product); arm && arm->kinematics())
        return arm->kinematics()->get_kinematics_base_device_id();
    return product.get_base_device_id();
}

// Sends all six components in one packet, and sends nothing when the product names no base board.
void send_frame(HSProduct &product, int packet_id, const Six &values)
{
    const auto base = frame_device_id(product);
    if (!base)
        return;
    std::vector<std::optional<double>> six(values.begin(), values.end());
    product.set_kinematics_control_value(*base, packet_id, std::move(six));
}

// Reads a joint's limits in the background; the poll that asked only looks at the cache again.
// One read per board and kind at a time: a silent board is not asked again before it timed out.
using ReadsInFlight = std::set<std::pair<const Device *, bool>>;

// The device can be destroyed while the read is waiting, hence the QPointer. The set is shared so
// that it is still there for the final erase if the panel goes first.
QCoro::Task<> read_limits(QPointer<Device> device, bool factory, std::shared_ptr<ReadsInFlight> reading)
{
    // insert() reports false when the same board and kind are already being read, and the second
    // request ends there. Current and factory limits are separate entries, so both can be read at
    // once.
    if (!device || !reading->insert({device.data(), factory}).second)
        co_return;
    // The QPointer turns null if the device dies during the read, so the address is kept for
    // removing the entry. It serves as a key and is not dereferenced.
    const Device *key = device.data();
    if (Joint *joint = device->capability<Joint>()) {
        try {
            if (factory)
                co_await joint->get_factory_current_limits();
            else
                co_await joint->get_current_limits();
        } catch (const std::exception &e) {
            // A failed read is swallowed here so that the erase below still runs. Otherwise the
            // entry would stay in the set and this board would not be asked again.
            log()->warn("request_init_torque_limits(): reading the limits of a joint failed: {}", e.what());
        }
    }
    reading->erase({key, factory});
}

} // namespace

// ---- The slider boxes ----

void VelocitySliderBox::set_velocity_value(double value)
{
    // Returning on an equal value ends the exchange between box and panel, where each setter
    // triggers the other.
    if (value == velocity_value_)
        return;
    velocity_value_ = value;
    emit velocity_value_changed();
}

void CurrentSliderBox::set_current_value(double value)
{
    if (value == current_value_)
        return;
    current_value_ = value;
    emit current_value_changed();
}

void PositionSliderBox::set_position_increment(double value)
{
    // Clamping comes before the comparison, so a request above the maximum is no change when the
    // box already stands at the maximum.
    value = std::clamp(value, 0.0, position_increment_max());
    if (value == position_increment_)
        return;
    position_increment_ = value;
    emit position_increment_changed();
}

void FactoryControlModes::set_control_mode(const QString &mode)
{
    if (mode == control_mode_)
        return;
    control_mode_ = mode;
    emit control_mode_changed();
}

void FactoryControlModes::set_velocity_value(double value)
{
    if (value == velocity_value_)
        return;
    velocity_value_ = value;
    emit velocity_value_changed();
}

void FactoryControlModes::set_current_value(double value)
{
    if (value == current_value_)
        return;
    current_value_ = value;
    emit current_value_changed();
}

// ---- The panel as the 3D view settings reach it ----

class HUD3DArmControlPanel::Link : public ArmControlLink {
public:
    // Holds a plain reference, which works because the panel owns the link and withdraws it from
    // ArmControlLink in its destructor.
    explicit Link(HUD3DArmControlPanel &panel) : panel_(panel) {}
    QString control_mode() const override { return panel_.control_mode(); }
    QString last_active_control_mode() const override { return panel_.last_active_control_mode(); }
    void externally_set_control_mode(const QString &mode) override { panel_.externally_set_control_mode(mode); }
    void create_arm_callbacks() override { panel_.create_arm_callbacks(); }

private:
    HUD3DArmControlPanel &panel_;
};

// ---- The panel ----

HUD3DArmControlPanel::HUD3DArmControlPanel(PanelSection *section, GlobalSettings *settings, QObject *parent)
    : OperatorPanel(parent), section_(section), settings_(settings), link_(std::make_unique<Link>(*this)),
      velocity_slider_(new VelocitySliderBox(this)), current_slider_(new CurrentSliderBox(this)),
      position_slider_(new PositionSliderBox(this)), factory_box_(new FactoryControlModes(this))
{
    checks_.fill(QStringLiteral("normal"));
    for (int i = 0; i < 4; ++i)
        names_[size_t(i)] = QStringLiteral("Preset %1").arg(i);

    // While a box is in the slider area its value is the panel's.
    connect(velocity_slider_, &VelocitySliderBox::velocity_value_changed, this, [this] {
        if (slider_box_ == QLatin1String("velocity"))
            set_velocity_value(velocity_slider_->velocity_value());
    });
    connect(current_slider_, &CurrentSliderBox::current_value_changed, this, [this] {
        if (slider_box_ == QLatin1String("current"))
            set_current_value(current_slider_->current_value());
    });
    connect(position_slider_, &PositionSliderBox::position_increment_changed, this, [this] {
        if (slider_box_ == QLatin1String("position"))
            set_position_increment(position_slider_->position_increment());
    });
    // This handler also hears the mode that the panel itself writes into the box. changing_mode_
    // and factory_box_shown_ tell such echoes from a choice made in the box.
    connect(factory_box_, &FactoryControlModes::control_mode_changed, this, &HUD3DArmControlPanel::on_factory_box_mode);
    connect(factory_box_, &FactoryControlModes::velocity_value_changed, this, [this] {
        if (factory_box_shown_)
            set_velocity_value(factory_box_->velocity_value());
    });
    connect(factory_box_, &FactoryControlModes::current_value_changed, this, [this] {
        if (factory_box_shown_)
            set_current_value(factory_box_->current_value());
    });

    // The timers are only configured here. They start in on_shown() and stop when the panel is
    // hidden.
    reference_timer_.setInterval(reference_poll_period);
    connect(&reference_timer_, &QTimer::timeout, this, &HUD3DArmControlPanel::request_init_torque_limits);
    factory_refresh_timer_.setInterval(factory_refresh_period);
    connect(&factory_refresh_timer_, &QTimer::timeout, this, &HUD3DArmControlPanel::refresh_factory_mode);

    // No stop is sent on this path. product_ is cleared before the signal, so listeners already
    // see a panel without a product, and names and sliders then return to their defaults.
    bound_.on_product_gone = [this] {
        // The product removed itself: its model took its arrows (and their stops) with it.
        held_arrows_.clear();
        held_preset_.reset();
        driving_ = false;
        product_ = nullptr;
        emit product_changed();
        refresh_names();
        set_torque_value(100);
        set_grip_value(100);
    };

    instance = this;
    ArmControlLink::set_current(link_.get());

    if (settings_) {
        settings_->load_factory_mode();
        // The setter ignores an unchanged value, so starting from false makes a stored true run
        // the whole switch, including showing the factory box. A stored false leaves everything as
        // it is.
        factory_mode_ = false;
        set_factory_mode(settings_->factory_mode());
        simulator_enabled_ = settings_->simulator_enabled();
        connect(settings_, &GlobalSettings::factory_modeChanged, this, &HUD3DArmControlPanel::set_factory_mode);
        connect(settings_, &GlobalSettings::simulator_enabledChanged, this, [this](bool on) {
            if (on == simulator_enabled_)
                return;
            simulator_enabled_ = on;
            emit simulator_enabled_changed();
        });
    }
    velocity_slider_->set_velocity_value(velocity_value_);
    if (SelectedDeviceManager *selection = SelectedDeviceManager::instance) {
        selection_ = selection;
        // The token is kept because the destructor needs it to unbind this callback, which
        // captures the panel.
        selection_token_ = selection->selected_device.bind([this, selection] { on_selected_device(selection->selected()); });
        set_product(selection->selected());
    }
}

HUD3DArmControlPanel::~HUD3DArmControlPanel()
{
    // Nothing the panel started may outlive it: held arrows are released while the panel still
    // answers them, a held preset is let go, and what the panel drove is stopped.
    hide_all_arrows();
    release_preset();
    if (driving_)
        stop_product(product_);
    for (HSProduct *p : ProductArm::instances())
        if (VisArm *model = model_of(as_arm(p))) {
            // Models can live longer than the panel, so their callbacks are replaced by empty
            // ones.
            model->set_control_command_callback({});
            model->set_global_ik_control_command_callback({});
            model->set_local_ik_control_command_callback({});
            model->set_work_ik_control_command_callback({});
        }
    if (selection_)
        selection_->selected_device.unbind(selection_token_);
    if (section_) {
        if (kinematic_panel_)
            section_->remove(kinematic_panel_->side_controller());
        if (work_frame_panel_)
            section_->remove(work_frame_panel_->side_controller());
        section_->remove(this);
    }
    // Another panel may have registered itself since, and its registration must stay. The same
    // holds for the control link below.
    if (instance == this)
        instance = nullptr;
    if (&ArmControlLink::current() == link_.get())
        ArmControlLink::set_current(nullptr);
}

QObject *HUD3DArmControlPanel::product_object() const
{
    return product_.data();
}

QString HUD3DArmControlPanel::product_name() const
{
    return product_ ? product_->product_name() : QString();
}

QStringList HUD3DArmControlPanel::kinematics_entries() const
{
    return {QStringLiteral("Global"), QStringLiteral("Work"), QStringLiteral("Local"), QStringLiteral("Position")};
}

// ---- Values ----

void HUD3DArmControlPanel::set_velocity_value(double value)
{
    // The value is a percentage that the send paths divide by 100, so 50 halves a demand and 0
    // suppresses it.
    value = std::clamp(value, 0.0, 100.0);
    if (value == velocity_value_)
        return;
    velocity_value_ = value;
    emit velocity_value_changed();
    // The box gets the clamped value back. With the panel at 50, a box value of 120 becomes 100
    // here, the box is set to 100, and its signal finds the panel already at 100 and ends.
    velocity_slider_->set_velocity_value(value);
}

void HUD3DArmControlPanel::set_current_value(double value)
{
    // This value is multiplied straight into the current demand, so NaN and infinity are rejected.
    // It has no range limit here, unlike velocity and position increment.
    if (!std::isfinite(value) || value == current_value_)
        return;
    current_value_ = value;
    emit current_value_changed();
}

void HUD3DArmControlPanel::set_position_increment(double value)
{
    value = std::clamp(value, 0.0, position_increment_max());
    if (value == position_increment_)
        return;
    position_increment_ = value;
    emit position_increment_changed();
}

void HUD3DArmControlPanel::set_note(const QString &note)
{
    if (note == note_)
        return;
    note_ = note;
    emit note_changed();
}

void HUD3DArmControlPanel::set_slider_box(const QString &box)
{
    if (box == slider_box_)
        return;
    slider_box_ = box;
    // A box placed in the slider area: the velocity box first takes the panel's gain.
    if (box == QLatin1String("velocity"))
        velocity_slider_->set_velocity_value(velocity_value_);
    emit slider_box_changed();
}

void HUD3DArmControlPanel::set_checks(std::optional<Check> down)
{
    // The whole set is rebuilt with at most one button down, so two modes cannot appear chosen
    // together. An empty argument puts every button up.
    std::array<QString, CHECK_COUNT> next;
    next.fill(QStringLiteral("normal"));
    if (down)
        next[*down] = QStringLiteral("down");
    if (next == checks_)
        return;
    checks_ = next;
    emit checks_changed();
}

// ---- Modes ----

void HUD3DArmControlPanel::set_control_mode(const QString &mode)
{
    // A call that arrives while a change is running is ignored, since the steps below set off
    // signals that can lead back here.
    if (mode == control_mode_ || changing_mode_)
        return;
    changing_mode_ = true;
    // Every arrow goes before the mode changes, so one that is held is released in the mode it
    // was pressed in.
    hide_all_arrows();
    control_mode_ = mode;
    apply_mode_change();
    // The flag drops before the signals go out, so a listener may itself choose another mode.
    changing_mode_ = false;
    emit control_mode_changed();
    emit link_->control_mode_changed(mode);
}

// Builds sliders, side panels and arrows for control_mode_ as it stands. on_shown() also calls it
// with the mode unchanged, so each step has to bear repeating.
void HUD3DArmControlPanel::apply_mode_change()
{
    const QString mode = control_mode_;
    // If this changes the box, its signal reaches on_factory_box_mode() at once. The caller must
    // have changing_mode_ raised so that the echo is dropped.
    factory_box_->set_control_mode(mode);
    if (kinematic_panel_)
        remove_side(kinematic_panel_.get());
    if (work_frame_panel_)
        work_frame_panel_->show_axis(mode);

    // "None" stops here, before callbacks are renewed. "none" runs on to the last branch, where
    // show_arm_controls() shows no arrows but still installs the callbacks.
    if (mode == QLatin1String("None")) {
        set_slider_box(QStringLiteral("velocity"));
        return;
    }
    // The last driving mode survives a switch to "none", so that users of the link can still ask
    // for it.
    if (mode != QLatin1String("none"))
        last_active_control_mode_ = mode;
    if (mode == QLatin1String("current")) {
        set_slider_box(QStringLiteral("current"));
        show_arm_controls();
    } else if (mode == QLatin1String("position") || mode == QLatin1String("jog")) {
        set_slider_box(QStringLiteral("position"));
        show_arm_controls();
    } else if (mode == QLatin1String("kinematic")) {
        set_slider_box(QStringLiteral("position"));
        // While the panel is off screen no side panel is placed. The mode is kept, and on_shown()
        // runs this branch again.
        if (shown())
            place_side(kinematic_side());
    } else if (mode == QLatin1String("work")) {
        set_slider_box(QStringLiteral("velocity"));
        if (shown() && (work_frame_panel_ || make_work_frame_panel)) {
            const bool fresh = !work_frame_panel_;
            place_side(work_frame_side());
            // A panel made just now has not seen the mode yet.
            if (fresh)
                work_frame_panel_->show_axis(mode);
        }
        // Work mode puts up no arrows through show_arm_controls(), so the callbacks have to be
        // installed separately.
        create_arm_callbacks();
    } else {
        set_slider_box(QStringLiteral("velocity"));
        show_arm_controls();
    }
}

// Sets the mode together with the button that stands for it, for callers outside as well as for
// the velocity and position buttons. "jog", for example, presses the position button. A mode with
// no button leaves them all up.
void HUD3DArmControlPanel::externally_set_control_mode(const QString &mode)
{
    if (mode == control_mode_)
        return;
    std::optional<Check> down;
    if (mode == QLatin1String("velocity"))
        down = VELOCITY_CHECK;
    else if (mode == QLatin1String("jog"))
        down = POSITION_CHECK;
    else if (mode == QLatin1String("current"))
        down = FACTORY_CURRENT_CHECK;
    else if (mode == QLatin1String("openloop"))
        down = FACTORY_OPENLOOP_CHECK;
    else if (mode == QLatin1String("work") || mode == QLatin1String("global") || mode == QLatin1String("local"))
        down = KINEMATICS_CHECK;
    // The buttons change first, so a listener to the mode signal already finds the matching one
    // down.
    set_checks(down);
    set_control_mode(mode);
}

// Letting the button up means no control at all, not a return to the mode before it.
void HUD3DArmControlPanel::choose_velocity(bool down)
{
    if (down) {
        externally_set_control_mode(QStringLiteral("velocity"));
        return;
    }
    set_checks(std::nullopt);
    set_control_mode(QStringLiteral("none"));
}

void HUD3DArmControlPanel::choose_position(bool down)
{
    if (down) {
        externally_set_control_mode(QStringLiteral("jog"));
        return;
    }
    set_checks(std::nullopt);
    set_control_mode(QStringLiteral("none"));
}

// Pressing the button resumes the spinner entry chosen last. Letting it up also clears the work
// controls, unless a work axis is already set.
void HUD3DArmControlPanel::choose_kinematics(bool down)
{
    if (down) {
        update_from_kinematics_spinner(kinematics_text_);
        return;
    }
    set_checks(std::nullopt);
    set_control_mode(QStringLiteral("none"));
    remove_work_controls();
}

void HUD3DArmControlPanel::update_from_kinematics_spinner(const QString &text)
{
    // The entry "Position" selects the mode "kinematic", not the joint mode called "position".
    // Text outside these four entries changes nothing.
    static const std::map<QString, QString> modes{{QStringLiteral("Global"), QStringLiteral("global")},
                                                  {QStringLiteral("Work"), QStringLiteral("work")},
                                                  {QStringLiteral("Local"), QStringLiteral("local")},
                                                  {QStringLiteral("Position"), QStringLiteral("kinematic")}};
    const auto it = modes.find(text);
    if (it == modes.end())
        return;
    if (text != kinematics_text_) {
        kinematics_text_ = text;
        emit kinematics_text_changed();
    }
    set_checks(KINEMATICS_CHECK);
    set_control_mode(it->second);
    // Each valid choice puts the gain back to 50 percent, even when the same entry is chosen
    // again, so a high gain from joint control is not carried over.
    set_velocity_value(50);
    if (text != QLatin1String("Work"))
        remove_work_controls();
}

// Enters the same mode as the spinner's "Work" entry, but leaves all buttons up and keeps the
// present gain.
void HUD3DArmControlPanel::transition_to_work_controls()
{
    set_checks(std::nullopt);
    set_control_mode(QStringLiteral("work"));
}

void HUD3DArmControlPanel::remove_work_controls()
{
    // Once an axis is set, the work panel and its arrows stay when the operator moves to another
    // mode.
    if (!work_frame_panel_ || work_frame_panel_->axis_set())
        return;
    remove_side(work_frame_panel_.get());
    work_frame_panel_->remove_all_arrows();
}

void HUD3DArmControlPanel::on_factory_box_mode()
{
    // A hidden box must not steer the panel, and during a mode change the signal is only the
    // panel's own write coming back.
    if (!factory_box_shown_ || changing_mode_)
        return;
    const QString mode = factory_box_->control_mode();
    if (mode == control_mode_)
        return;
    // The box keeps its own gain, which is taken over before open loop begins so that the first
    // press already uses it.
    if (mode == QLatin1String("openloop"))
        set_velocity_value(factory_box_->velocity_value());
    set_checks(mode == QLatin1String("openloop") ? std::optional<Check>(FACTORY_OPENLOOP_CHECK)
               : mode == QLatin1String("current") ? std::optional<Check>(FACTORY_CURRENT_CHECK)
                                                  : std::nullopt);
    set_control_mode(mode);
}

// ---- Side panels ----

ControlPanelSide &HUD3DArmControlPanel::kinematic_side()
{
    // The side panel is made on first use and then kept. Without a maker function none is created,
    // and the empty side below is returned instead.
    if (!kinematic_panel_ && make_kinematic_panel)
        kinematic_panel_ = make_kinematic_panel();
    // Its controller is null, which place_side() ignores, so callers need no special case. It is
    // static because a reference to it leaves the function.
    static struct None : ControlPanelSide {
        OperatorPanel *side_controller() override { return nullptr; }
        QString side_layout() const override { return {}; }
    } none;
    return kinematic_panel_ ? *kinematic_panel_ : static_cast<ControlPanelSide &>(none);
}

WorkFrameSide &HUD3DArmControlPanel::work_frame_side()
{
    // Calling an empty maker would throw, so the caller first checks that a panel or a maker
    // exists, as apply_mode_change() does.
    if (!work_frame_panel_)
        work_frame_panel_ = make_work_frame_panel();
    return *work_frame_panel_;
}

void HUD3DArmControlPanel::place_side(ControlPanelSide &side)
{
    if (section_ && side.side_controller())
        section_->insert(SIDE_PANEL_INDEX, side.side_controller(), side.side_layout());
}

void HUD3DArmControlPanel::remove_side(ControlPanelSide *side)
{
    if (section_ && side && side->side_controller())
        section_->remove(side->side_controller());
}

// ---- Arrows and callbacks ----

void HUD3DArmControlPanel::hide_all_arrows()
{
    // Taking arrows down can run callbacks, so the loop works on a copy that a change to the list
    // of arms cannot invalidate.
    for (HSProduct *p : std::vector<HSProduct *>(ProductArm::instances())) {
        VisArm *model = model_of(as_arm(p));
        if (!model)
            continue;
        model->remove_joint_arrows();
        // The frame gizmos are only touched when the arm has a controller with frames.
        if (model->arm_controller() && model->arm_controller()->has_frames()) {
            model->show_global_ik_arrows(false);
            model->show_local_ik_arrows(false);
        }
    }
}

// Arrows appear on the selected arm alone, while callbacks go to every arm. With nothing selected
// the callbacks are still installed.
void HUD3DArmControlPanel::show_arm_controls()
{
    ProductArm *arm = selection_ ? as_arm(selection_->selected()) : nullptr;
    if (VisArm *model = model_of(arm)) {
        if (is_joint_mode(control_mode_))
            model->show_joint_arrows();
        else if (control_mode_ == QLatin1String("global"))
            model->show_global_ik_arrows(true);
        else if (control_mode_ == QLatin1String("local"))
            model->show_local_ik_arrows(true);
    }
    create_arm_callbacks();
}

void HUD3DArmControlPanel::create_arm_callbacks()
{
    using Frame = BaseKinematicController::Frame;
    // The callbacks are stored in the models, so they hold a guarded pointer that reads null once
    // the panel is destroyed.
    const QPointer<HUD3DArmControlPanel> self(this);
    for (HSProduct *p : ProductArm::instances()) {
        VisArm *model = model_of(as_arm(p));
        if (!model)
            continue;
        model->set_control_command_callback([self](ProductArm &arm, int device_id, double direction) {
            if (self)
                self->control_command_callback(arm, device_id, direction);
        });
        // Each frame has its own callback, so zeros go out in the packet of the gizmo that was let
        // go. A local gizmo released when the mode is already "global" still sends
        // KM_END_VEL_LOCAL.
        for (Frame frame : {Frame::Global, Frame::Local, Frame::Work}) {
            VisArm::FrameCommandCallback callback = [self, frame](ProductArm &arm, const Six &input) {
                if (!self)
                    return;
                // A gizmo let go hands over zeros: they end that frame's demand whatever the
                // mode is by now.
                if (all_zero(input)) {
                    if (link_up(&arm))
                        send_frame(arm, frame_packet(frame), input);
                    return;
                }
                self->ik_control_command_callback(arm, input);
            };
            switch (frame) {
            case Frame::Global:
                model->set_global_ik_control_command_callback(std::move(callback));
                break;
            case Frame::Local:
                model->set_local_ik_control_command_callback(std::move(callback));
                break;
            case Frame::Work:
                model->set_work_ik_control_command_callback(std::move(callback));
                break;
            }
        }
    }
}

// Carries both the press and the release of a joint arrow: a direction of 0 is the release, and
// the sign of any other value gives the way to move.
void HUD3DArmControlPanel::control_command_callback(ProductArm &product, int device_id, double direction)
{
    // Pressing an arrow on another arm makes that arm the panel's product. The old one is stopped
    // first, because set_product() clears driving_ without sending anything.
    if (&product != product_.data()) {
        stop_product(product_);
        set_product(&product);
    }
    last_direction_ = direction;
    if (!link_up(&product))
        return;
    // An id that is not one of this arm's joints is dropped before anything is sent or recorded.
    const std::vector<int> joints = product.joint_device_ids();
    if (std::find(joints.begin(), joints.end(), device_id) == joints.end())
        return;

    // Two arms can carry boards with the same id, so the product is part of the key.
    const std::pair<const HSProduct *, int> key{&product, device_id};
    QString mode = control_mode_;
    if (direction == 0) {
        // A release ends what its press started, in the press's mode.
        const auto held = held_arrows_.find(key);
        // If an arrow pressed in velocity is released when the mode is already "jog", this picks
        // velocity again and sends 0 there. A release without a recorded press uses the present
        // mode.
        if (held != held_arrows_.end()) {
            mode = held->second.mode;
            held_arrows_.erase(held);
        }
    }

    if (mode == QLatin1String("velocity")) {
        // Only the first joint of a grabber gets a scale of its own. For other joints a direction
        // of 1 at 50 percent gives 1 * 1.0 * 50 / 100 = 0.5.
        double scale = 1.0;
        if (device_id == joints.front()) {
            if (product.in_group(MasterArmTarget::HS1_GRABBER))
                scale = HS1_JAW_SCALE;
            else if (product.in_group(MasterArmTarget::HS2_GRABBER))
                scale = HS2_JAW_SCALE;
        }
        product.set_velocity(device_id, direction * scale * velocity_value_ / 100.0);
    } else if (mode == QLatin1String("openloop")) {
        product.set_openloop(device_id, direction * velocity_value_ / 100.0);
    } else if (mode == QLatin1String("current")) {
        product.set_current(device_id, direction * current_value_);
    } else if (mode == QLatin1String("jog")) {
        // The step starts from the indexed position last latched for this joint, or from 0 if the
        // latched demand is of another kind. Successive presses therefore add up.
        double origin = 0;
        if (const auto latched = product.controls.find(device_id);
            latched != product.controls.end() && latched->second.packet_id == int(PacketID::INDEXED_POSITION) &&
            !latched->second.values.empty())
            origin = latched->second.values.front();
        // The increment is set in degrees and sent in radians: 1 degree is about 0.01745. On
        // release the direction is 0, so the origin is sent again without a further step.
        const double increment = position_increment_ * std::numbers::pi / 180.0;
        product.set_indexed_position(device_id, origin + direction * increment);
    } else {
        // In the remaining modes a joint arrow sends nothing, and leaving here also keeps it from
        // being recorded as held.
        return;
    }
    if (direction != 0) {
        // The mode is stored with the press so that the release can undo it in that same mode.
        // driving_ tells later code that this product needs a stop.
        held_arrows_[key] = HeldArrow{mode, 0};
        driving_ = true;
    }
}

// Scales a gizmo's six values by gain and sends them to the base board: the first three are
// translation, the last three rotation.
void HUD3DArmControlPanel::ik_control_command_callback(ProductArm &product, const Six &input)
{
    if (!link_up(&product))
        return;
    // Link and mode are checked before the product changes, so input that will be ignored does not
    // take the panel away from its present arm.
    const auto packet = frame_packet_of_mode(control_mode_);
    if (!packet)
        return;
    if (&product != product_.data()) {
        stop_product(product_);
        set_product(&product);
    }
    const double gain = velocity_value_ / 100.0;
    Six values{};
    for (size_t i = 0; i < 6; ++i)
        values[i] = gain * input[i];
    // For an inverted Velto arm the second and third translation values change sign. With input 1
    // and gain 50, the second becomes -0.5 * KINEMATICS_SCALAR. The first value and the rotations
    // keep their sign.
    const bool flip = product.inverted && dynamic_cast<ProductVeltoArm *>(&product);
    values[0] *= KINEMATICS_SCALAR;
    values[1] *= flip ? -KINEMATICS_SCALAR : KINEMATICS_SCALAR;
    values[2] *= flip ? -KINEMATICS_SCALAR : KINEMATICS_SCALAR;
    for (size_t i = 3; i < 6; ++i)
        values[i] *= KINEMATICS_ROT_SCALAR;
    send_frame(product, *packet, values);
    // Zeros do not clear driving_, because a joint may still be moving. stop_product() does that.
    if (!all_zero(values))
        driving_ = true;
}

void HUD3DArmControlPanel::stop_product(HSProduct *product)
{
    if (!product)
        return;
    // Entries of this product go before the zeros are sent, so a late release does not pick up an
    // old mode. Entries of other arms stay.
    std::erase_if(held_arrows_, [product](const auto &entry) { return entry.first.first == product; });
    if (product == product_)
        driving_ = false;
    ProductArm *arm = as_arm(product);
    if (!arm)
        return;
    // Every joint gets velocity 0, whatever mode it was driven in.
    for (int id : arm->joint_device_ids())
        arm->set_velocity(id, 0);
    // A Cartesian velocity the panel left latched on the base goes as well.
    if (const auto base = frame_device_id(*arm)) {
        // The zeros use the same packet as the latched demand, so they replace the velocity in the
        // frame it was given in. Any other latched packet is left alone.
        const auto latched = arm->controls.find(*base);
        if (latched != arm->controls.end() &&
            (latched->second.packet_id == int(PacketID::KM_END_VEL) ||
             latched->second.packet_id == int(PacketID::KM_END_VEL_LOCAL) ||
             latched->second.packet_id == int(PacketID::KM_END_VEL_WORK)))
            send_frame(*arm, latched->second.packet_id, Six{});
    }
}

// Ends a held preset, which zeroes the joints it moved. With no preset held, nothing is sent.
void HUD3DArmControlPanel::send_velocity_zero_to_all_joint()
{
    release_preset();
}

// ---- Presets ----

void HUD3DArmControlPanel::pos_preset_go(int index)
{
    // An earlier preset is let go first, so its hold on a master arm ends before a new one is
    // taken. This happens even if the new request is then turned down.
    release_preset();
    HSProduct *product = product_;
    if (!product || index < 0 || index > 3 || !link_up(product))
        return;
    HeldPreset held{product, {}};
    bool go = true;
    if (ProductArm *arm = as_arm(product)) {
        if (MasterArmLink *master = arm->paired_master_arm()) {
            const auto *hid = dynamic_cast<HIDMasterArm *>(master);
            // A master arm the operator is driving keeps the arm; any other is held stopped for as
            // long as the button is down (its own hold: the emergency stop's stays whatever happens).
            if (!(hid && hid->masterarm_is_active()))
                held.master_arm_hold = master->hold_stop("position preset");
            // The move starts only if the master arm really is stopped. One that the operator is
            // driving gets no hold here, so as long as it is not stopped the preset does not go.
            go = master->stopped();
        }
    }
    // Recorded even when the move does not start, so that release_preset() gives back the master
    // arm's hold in either case.
    held_preset_ = std::move(held);
    if (go) {
        product->goto_pos_preset(index);
        driving_ = true;
    }
}

void HUD3DArmControlPanel::release_preset()
{
    if (!held_preset_)
        return;
    // The record is taken out before anything is sent, so a second call during the release finds
    // nothing to do.
    HeldPreset held = std::move(*held_preset_);
    held_preset_.reset();
    // The arm stops before its master arm may drive it again.
    if (held.product) {
        // This reaches every controllable product, not just arms, since a preset can be sent to
        // any product.
        if (auto *control = qobject_cast<HSControlProduct *>(held.product.data()))
            for (int id : control->control_device_ids())
                control->set_velocity(id, 0);
        if (held.product == product_)
            driving_ = false;
    }
    held.master_arm_hold.release();
}

// ---- Product and selection ----

void HUD3DArmControlPanel::set_product(HSProduct *product)
{
    if (product == product_.data())
        return;
    product_ = product;
    bound_.set_product(product);
    // From here on nobody knows that the old product was moving, so callers have to stop it
    // beforehand.
    driving_ = false;
    emit product_changed();
    // Both sliders start at 100 and stay there until the new product's limits are known. The
    // refreshes at the end then use whatever has already been read.
    set_torque_value(100);
    set_grip_value(100);
    set_note({});
    bind_product(product);
    refresh_names();
    refresh_grip();
    refresh_torque();
}

void HUD3DArmControlPanel::on_selected_device(HSProduct *product)
{
    // When an arrow press has already made this arm the product, the selection that follows must
    // not stop it.
    if (product == product_.data())
        return;
    // The order matters: held arrows and preset are released while product_ is still the old
    // product, and only then does the new one take over.
    hide_all_arrows();
    release_preset();
    if (driving_)
        stop_product(product_);
    set_product(product);
    if (!means_no_control(control_mode_))
        show_arm_controls();
}

void HUD3DArmControlPanel::bind_product(HSProduct *product)
{
    ProductArm *arm = as_arm(product);
    if (!arm)
        return;
    if (Device *names = arm->pos_preset_name_device())
        for (int i = 0; i < 4; ++i)
            bound_.persistent_request_bind(*names, "pos_preset_name_" + std::to_string(i), [this] { refresh_names(); });
    // The jaw's minimum limits feed the grip slider, and the other joints feed the torque slider.
    // Each joint is bound to one of the two.
    Device *jaw = jaw_of(*arm);
    for (Device *joint : arm->joints_list()) {
        if (!joint->capability<Joint>())
            continue;
        if (joint == jaw) {
            bound_.persistent_request_bind(*joint, "factory_current_limit_min", [this] { refresh_grip(); });
            bound_.persistent_request_bind(*joint, "current_limit_min", [this] { refresh_grip(); });
        } else {
            bound_.persistent_request_bind(*joint, "factory_current_limit_max", [this] { refresh_torque(); });
            bound_.persistent_request_bind(*joint, "current_limit_min", [this] { refresh_torque(); });
        }
    }
}

// Starts from "Preset 0" to "Preset 3" and replaces those for which the board gave a name that is
// not empty. A product without names thus goes back to the defaults.
void HUD3DArmControlPanel::refresh_names()
{
    std::array<QString, 4> next;
    for (int i = 0; i < 4; ++i)
        next[size_t(i)] = QStringLiteral("Preset %1").arg(i);
    if (ProductArm *arm = as_arm(product_))
        if (Device *device = arm->pos_preset_name_device())
            if (auto *names = device->capability<PosPresetNameDevice>())
                for (size_t i = 0; i < 4; ++i)
                    if (const auto &name = names->pos_preset_names[i].get(); name && !name->isEmpty())
                        next[i] = *name;
    if (next == names_)
        return;
    names_ = next;
    emit pos_preset_names_changed();
}

void HUD3DArmControlPanel::set_torque_value(int value)
{
    if (value == torque_value_)
        return;
    torque_value_ = value;
    emit torque_value_changed();
}

void HUD3DArmControlPanel::set_grip_value(int value)
{
    if (value == grip_value_)
        return;
    grip_value_ = value;
    emit grip_value_changed();
}

// Shows the highest percentage found on any joint except the jaw. If no joint has all four limits
// yet, the slider keeps its value.
void HUD3DArmControlPanel::refresh_torque()
{
    ProductArm *arm = as_arm(product_);
    if (!arm)
        return;
    const Device *jaw = jaw_of(*arm);
    std::optional<int> largest;
    for (Device *device : arm->joints_list()) {
        const Joint *joint = device->capability<Joint>();
        if (!joint || device == jaw)
            continue;
        const auto cmax = joint->current_limit_max.get(), cmin = joint->current_limit_min.get();
        const auto fmax = joint->factory_current_limit_max.get(), fmin = joint->factory_current_limit_min.get();
        // A factory limit of 0 gives no percentage: such a joint does not count.
        if (!cmax || !cmin || !fmax || !fmin || *fmax == 0 || *fmin == 0)
            continue;
        // With a maximum of 800 against a factory 1000 this gives 80, and with -500 against -1000
        // the next line gives 50, so the joint counts as 80. Clamping before the conversion keeps
        // the result within int.
        const int over_max = int(std::clamp(100.0 * *cmax / *fmax, 0.0, 100.0));
        const int over_min = int(std::clamp(100.0 * *cmin / *fmin, 0.0, 100.0));
        largest = std::max(largest.value_or(0), std::max(over_max, over_min));
    }
    if (largest)
        set_torque_value(*largest);
}

// Grip is judged by the jaw's minimum limit alone: -300 against a factory limit of -400 shows 75.
void HUD3DArmControlPanel::refresh_grip()
{
    ProductArm *arm = as_arm(product_);
    const Device *jaw = arm ? jaw_of(*arm) : nullptr;
    const Joint *joint = jaw ? jaw->capability<Joint>() : nullptr;
    if (!joint)
        return;
    const auto cmin = joint->current_limit_min.get(), fmin = joint->factory_current_limit_min.get();
    if (!cmin || !fmin || *fmin == 0)
        return;
    set_grip_value(std::clamp(int(100.0 * *cmin / *fmin), 0, 100));
}

// ---- Limits ----

void HUD3DArmControlPanel::torque_release(double value)
{
    // The writes run as a task of their own, so letting go of the slider does not block the
    // interface while the boards answer.
    hc_asyncio::create_task(set_torque(value), "control_panel_set_torque");
}

void HUD3DArmControlPanel::grip_release(double value)
{
    hc_asyncio::create_task(set_grip(value), "control_panel_set_grip");
}

QCoro::Task<bool> HUD3DArmControlPanel::set_torque(double value)
{
    if (!std::isfinite(value))
        co_return false;
    value = std::clamp(value, 0.0, 100.0);
    // Every co_await lets other code run, in which panel, arm or board may be destroyed. Guarded
    // pointers make that visible afterwards.
    const QPointer<HUD3DArmControlPanel> self(this);
    const QPointer<ProductArm> arm(as_arm(product_));
    if (!arm)
        co_return false;
    // Numbers this request. If a second release comes while the first is waiting, the counter
    // reads 2, the first finds its own 1 outdated and leaves note and slider to the second.
    const int generation = ++*torque_generation_;
    // A share of the counter is held because it is read at the end before the panel is checked,
    // when the panel may already be gone.
    const std::shared_ptr<int> current = torque_generation_;
    const Device *jaw = jaw_of(*arm);
    std::vector<QPointer<Device>> targets;
    for (Device *device : arm->joints_list()) {
        const Joint *joint = device->capability<Joint>();
        if (!joint || device == jaw)
            continue;
        const auto fmax = joint->factory_current_limit_max.get(), fmin = joint->factory_current_limit_min.get();
        // Limits scaled from a factory limit of 0 would leave the joint without current.
        if (fmax && fmin && *fmax != 0 && *fmin != 0)
            targets.emplace_back(device);
    }
    QStringList refused;
    for (const QPointer<Device> &device : targets) {
        if (!device)
            continue;
        Joint *joint = device->capability<Joint>();
        const double fmax = *joint->factory_current_limit_max.get();
        const double fmin = *joint->factory_current_limit_min.get();
        // The joints are written one after another, both limits scaled alike: at 50 percent,
        // factory limits of 1000 and -1000 become 500 and -500.
        const bool ok = co_await joint->set_current_limits(fmax * value / 100.0, fmin * value / 100.0);
        if (!self)
            co_return false;
        // A board that vanished during the wait can no longer be named and is left out of the
        // note.
        if (!ok && device)
            refused << board_name(*device);
    }
    // If the panel now shows another product, its note and slider must not change. The caller
    // still learns how the writes went.
    if (*current != generation || !self || self->product_ != arm.data())
        co_return refused.isEmpty();
    self->set_note(refused.isEmpty() ? QString() : QStringLiteral("Torque limit refused by joint %1").arg(refused.join(QStringLiteral(", "))));
    self->refresh_torque();
    // The slider goes back to what the boards hold, also when that did not change.
    emit self->torque_value_changed();
    co_return refused.isEmpty();
}

QCoro::Task<bool> HUD3DArmControlPanel::set_grip(double value)
{
    if (!std::isfinite(value))
        co_return false;
    value = std::clamp(value, 0.0, 100.0);
    const QPointer<HUD3DArmControlPanel> self(this);
    const QPointer<ProductArm> arm(as_arm(product_));
    const QPointer<Device> jaw(arm ? jaw_of(*arm) : nullptr);
    Joint *joint = jaw ? jaw->capability<Joint>() : nullptr;
    if (!joint)
        co_return false;
    const auto fmin = joint->factory_current_limit_min.get();
    const auto cmin = joint->current_limit_min.get(), cmax = joint->current_limit_max.get();
    // The maximum is sent along with the minimum, so it has to be known too. A factory limit of 0
    // gives nothing to scale from.
    if (!fmin || !cmin || !cmax || *fmin == 0)
        co_return false;
    // The number is taken after all checks, so a request that is turned down does not make a
    // running one outdated.
    const int generation = ++*grip_generation_;
    const std::shared_ptr<int> current = grip_generation_;
    // Only the minimum is scaled, and the maximum goes back as it was: with a factory limit of
    // -400 and 75 percent, -300 is sent.
    const bool ok = co_await joint->set_current_limits(*cmax, *fmin * value / 100.0);
    if (!self || *current != generation || self->product_ != arm.data())
        co_return ok;
    // Success also clears the note that an earlier refusal left.
    self->set_note(ok || !jaw ? QString() : QStringLiteral("Grip limit refused by joint %1").arg(board_name(*jaw)));
    self->refresh_grip();
    emit self->grip_value_changed();
    co_return ok;
}

// ---- Factory mode ----

void HUD3DArmControlPanel::set_factory_mode(bool on)
{
    if (on == factory_mode_)
        return;
    factory_mode_ = on;
    emit factory_mode_changed();
    if (on) {
        // The box learns the mode while it still counts as hidden, so its signal is not taken for
        // an operator's choice.
        factory_box_->set_control_mode(control_mode_);
        factory_box_shown_ = true;
        emit factory_box_shown_changed();
        return;
    }
    factory_box_shown_ = false;
    emit factory_box_shown_changed();
    // The rest concerns only the two modes that end with factory mode. Any other mode goes on
    // undisturbed.
    const QString mode = control_mode_;
    if (mode != QLatin1String("openloop") && mode != QLatin1String("current"))
        return;
    // Out of factory mode its modes end: 0 to every joint in that mode, then velocity.
    hide_all_arrows();
    // The zeros go out in the mode that is ending, before the change to velocity.
    if (ProductArm *arm = as_arm(product_); arm && link_up(arm))
        for (int id : arm->joint_device_ids()) {
            if (mode == QLatin1String("openloop"))
                arm->set_openloop(id, 0);
            else
                arm->set_current(id, 0);
        }
    driving_ = false;
    externally_set_control_mode(QStringLiteral("velocity"));
}

// Catches up when the settings say factory mode and the panel does not. It only switches the mode
// on; switching off comes through the settings signal.
void HUD3DArmControlPanel::refresh_factory_mode()
{
    if (!shown()) {
        factory_refresh_timer_.stop();
        return;
    }
    if (settings_ && settings_->factory_mode() && !factory_mode_)
        set_factory_mode(true);
}

// ---- On screen ----

void HUD3DArmControlPanel::open_panel()
{
    if (section_)
        section_->insert(SECTION_INDEX, this, LAYOUT);
}

void HUD3DArmControlPanel::close_panel()
{
    // Arrows and preset are released before the panel leaves the section, so that closing it
    // leaves no button held.
    hide_all_arrows();
    release_preset();
    if (section_)
        section_->remove(this);
}

void HUD3DArmControlPanel::on_shown()
{
    create_arm_callbacks();
    if (!initialised_) {
        initialised_ = true;
        emit initialised_changed();
    }
    reference_timer_.setInterval(reference_poll_period);
    reference_timer_.start();
    factory_refresh_timer_.setInterval(factory_refresh_period);
    factory_refresh_timer_.start();
    // Back on screen in a driving mode: its arrows and side panel come back too.
    if (!means_no_control(control_mode_)) {
        // The flag is raised by hand because this call does not come through set_control_mode(),
        // and the factory box would otherwise be heard as a new choice.
        changing_mode_ = true;
        apply_mode_change();
        changing_mode_ = false;
    }
}

// Takes everything off the screen but keeps control_mode_, from which on_shown() rebuilds arrows
// and side panels.
void HUD3DArmControlPanel::on_hidden()
{
    reference_timer_.stop();
    factory_refresh_timer_.stop();
    hide_all_arrows();
    release_preset();
    if (kinematic_panel_)
        remove_side(kinematic_panel_.get());
    if (work_frame_panel_)
        remove_side(work_frame_panel_.get());
}

// ---- Reference poll ----

void HUD3DArmControlPanel::request_init_torque_limits()
{
    // -1 means that a reference is not known yet. Once both are known, or the panel is hidden, the
    // poll ends itself.
    if (!shown() || (initial_grip_reference_ != -1 && initial_torque_reference_ != -1)) {
        reference_timer_.stop();
        return;
    }
    // Another tool configures the boards: this pass waits for the next.
    if (ConnectionManager *manager = ConnectionManager::instance(); manager && manager->pause_autoconfig())
        return;
    grip_reference_pass();
    torque_reference_pass();
}

void HUD3DArmControlPanel::grip_reference_pass()
{
    if (initial_grip_reference_ != -1)
        return;
    std::vector<ProductArm *> grabbers;
    for (HSProduct *p : ProductArm::instances())
        if (ProductArm *arm = as_arm(p); arm && is_grabber(*arm))
            grabbers.push_back(arm);
    // Without a grabber there is no jaw to ask, so the reference is settled at 100 and no longer
    // keeps the poll alive.
    if (grabbers.empty()) {
        initial_grip_reference_ = 100;
        return;
    }
    for (ProductArm *arm : grabbers) {
        // Arms that cannot answer are passed over. The first that can decides this pass, even if
        // its limits are not complete yet.
        if (!link_up(arm) || arm->joints_list().empty())
            continue;
        Device *jaw = arm->joints_list().front();
        const Joint *joint = jaw->capability<Joint>();
        if (!joint)
            return;
        const auto current = joint->current_limit_min.get(), factory = joint->factory_current_limit_min.get();
        // Starts a read without waiting for it. The values are picked up by a later poll, and
        // until then the reference stays -1.
        if (!current)
            read_limits(jaw, false, reads_in_flight_);
        if (!factory)
            read_limits(jaw, true, reads_in_flight_);
        // A current limit of -300 against a factory limit of -400 gives 0.75 and so 75. With a
        // factory limit of 0 the reference stays open.
        if (current && factory && *factory != 0)
            initial_grip_reference_ = int(std::abs(*current / *factory) * 100.0);
        return;
    }
}

void HUD3DArmControlPanel::torque_reference_pass()
{
    if (initial_torque_reference_ != -1)
        return;
    for (HSProduct *p : ProductArm::instances()) {
        ProductArm *arm = as_arm(p);
        if (!arm || !link_up(arm))
            continue;
        const auto &joints = arm->joints_list();
        // Searches from the end of the list, so the last joint that is connected gets asked.
        const auto heard = std::find_if(joints.rbegin(), joints.rend(),
                                        [](const Device *d) { return d->connected.get().value_or(false); });
        if (heard == joints.rend())
            continue;
        Device *device = *heard;
        // A grabber's first joint is its jaw, whose limits belong to grip, so the arm is skipped
        // if no later joint is connected.
        if (is_grabber(*arm) && device == joints.front())
            continue;
        const Joint *joint = device->capability<Joint>();
        if (!joint)
            continue;
        const auto current = joint->current_limit_max.get(), factory = joint->factory_current_limit_max.get();
        if (!current)
            read_limits(device, false, reads_in_flight_);
        if (!factory)
            read_limits(device, true, reads_in_flight_);
        // The reference is the torque percentage showing at this moment. The two limits are only
        // checked for having arrived, not used in the number.
        if (current && factory)
            initial_torque_reference_ = torque_value_;
        return;
    }
}
