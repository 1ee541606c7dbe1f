/*
 * Runs a serial master arm as a product: it owns the board objects, reads and writes their
 * settings over one connection, and keeps up the passthrough link to the paired slave arm's
 * connection. A new or regained connection starts gather_parameters(), which suspends the link
 * while the required settings are read. autoconfigure() and async_load_mapping() write settings to
 * the boards and save them to flash. These coroutines take turns through settings_lock_, and
 * stop_passthrough_ makes apply_slave_link() keep the link down meanwhile. The object can be
 * destroyed while they are suspended, so they test a weak pointer or a token before touching it
 * again.
 */
#include "products/master_arm/master_arm.h"

#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/devicemanager/masterarm_default_lookup_table.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/loadsave.h"
#include "hc_asyncio.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "products/product_zezuzovi.h"

#include <algorithm>

namespace {
auto log() { return getLogger("master_arm"); }

constexpr int ROTATE = int(DeviceType::ROTATE);
constexpr int JOYSTICK_WRIST = int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR);

// The two device types the first rotate joint may be given from a mapping file;
// async_load_mapping() ignores a stored wrist type that is neither.
bool is_wrist_type(int type) { return type == ROTATE || type == JOYSTICK_WRIST; }

// The wrist type a mapping file holds, written as a DeviceType member (or a bare number).
std::optional<int> wrist_type_of(const loadsave::Json &value)
{
    // The enum form is tried first because it is what save_mapping() writes; a plain integer is
    // accepted as well, and anything else counts as no wrist type.
    if (const auto member = loadsave::as_enum_member(value))
        return int(member->value);
    if (value.is_number_integer())
        return value.get<int>();
    return std::nullopt;
}

// Reads a JSON array of numbers, all or nothing: one entry that is not a number rejects the whole
// list, so a caller never gets a list with shifted channels. An empty array gives an empty list,
// which is why the caller still has to check the length.
template <typename T>
std::optional<std::vector<T>> list_of(const loadsave::Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<T> out;
    for (const auto &v : value) {
        if (!v.is_number())
            return std::nullopt;
        out.push_back(v.get<T>());
    }
    return out;
}

// Ensures a product class descriptor is registered (so the type lists can name the master arm)
// as soon as this module is part of the program.
const bool registered = (MasterArm::static_class(), true);
} // namespace

const ProductClass &MasterArm::static_class()
{
    // A function-local static is built on the first call, so the namespace-level initialiser above
    // can call this during program start without depending on the order of other statics in this
    // file.
    static const ProductClass c({
        .name = QStringLiteral("MasterArm"),
        .bases = {&HSProduct::static_class()},
        .display_name = QStringLiteral("MasterArm"),
        .product_code = {},
        .line_name = {},
        .bootloader_parity = {},
        .link_kind = LinkedProduct::Kind::MasterArm,
        .factory = [](const ProductClass::Ids &ids) -> std::unique_ptr<HSProduct> {
            return std::make_unique<MasterArm>(ids);
        },
    });
    (void)registered;
    return c;
}

// The two operations that make and undo the passthrough link. The table is handed out by non-const
// reference, so its entries can be replaced; link changes in this file go through it and not
// straight to the connection, and new code should do the same.
MasterArm::SlaveLinkOps &MasterArm::slave_link_ops()
{
    static SlaveLinkOps ops{
        [](CommConnection *master, CommConnection *slave) { master->create_master_arm_slave(slave); },
        [](CommConnection *master) { master->remove_master_arm_slave(); },
    };
    return ops;
}

MasterArm::MasterArm(Ids ids) : HSProduct(static_class(), ids)
{
    // The list is positional: first the handle, last the base board, the rotate joints between. A
    // list of another length cannot be mapped onto the boards, so it is dropped as a whole in
    // favour of the defaults.
    std::vector<int> list = ids && ids->size() == DEFAULT_DEVICE_IDS.size() ? *ids : DEFAULT_DEVICE_IDS;
    if (ids && ids->size() != DEFAULT_DEVICE_IDS.size())
        log()->warn("A master arm has {} boards, not {}: using the default ids", DEFAULT_DEVICE_IDS.size(), ids->size());
    device_ids = list;

    auto end = std::make_unique<MAEnd>(nullptr, list[0]);
    ma_end = end.get();
    owned_.push_back(std::move(end));
    // Runs over the inner ids only. With eight ids i goes from 1 to 6, giving six joints; writing
    // the test as i + 1 < size avoids the unsigned wrap that size - 1 would have on an empty list.
    for (size_t i = 1; i + 1 < list.size(); ++i) {
        auto rotate = std::make_unique<MARotate>(nullptr, list[i]);
        ma_rotates.push_back(rotate.get());
        owned_.push_back(std::move(rotate));
    }
    auto base = std::make_unique<MABase>(nullptr, list.back());
    ma_base = base.get();
    owned_.push_back(std::move(base));
    // owned_ keeps the boards alive, while device_list, ma_end, ma_rotates and ma_base are plain
    // pointers into it and must not be used after it is gone.
    for (const auto &d : owned_) {
        device_list.push_back(d.get());
        d->set_connection(connection());
    }

    name = QStringLiteral("Master Arm %1").arg(instances().size() - 1);
    // The base board tells the operator's pause and resume by its mode.
    set_permanent_callback(ma_base->device_id(), int(PacketID::MODE), [this](int, int, const PacketValue &data) {
        // The mode is the first value of the packet; a packet without values is ignored, since
        // front() on an empty list is undefined.
        if (const auto values = data.to_doubles(); !values.empty())
            on_master_mode(int(values.front()));
    });
    // Runs as a task. As long as the settings have not been read, autoconfigure() returns at once
    // and the lasting effect is that mapping_name holds the default.
    load_mapping(DEFAULT_MAPPING);
    start_runtime_loops();
    arm_display::update_error_grid_products();
}

MasterArm::~MasterArm()
{
    // remove_self() may already have been called by hand; the test keeps the teardown from running
    // twice.
    if (!removed())
        remove_self();
}

std::map<int, Device *> MasterArm::device_dict() const
{
    std::map<int, Device *> out;
    for (Device *d : device_list)
        out[d->device_id()] = d;
    return out;
}

std::vector<int> MasterArm::device_ids_list() const
{
    std::vector<int> out;
    for (Device *d : device_list)
        out.push_back(d->device_id());
    return out;
}

bool MasterArm::connected() const { return connection() && connection()->connected(); }

// --- Connection ------------------------------------------------------------------------------

void MasterArm::set_connection(CommConnection *new_connection)
{
    // Moves the arm to another connection, or to none when given null. The old connection is
    // remembered first because connection() changes further down, and the callback, the
    // passthrough flag and the slave link all have to be taken off the old one.
    CommConnection *old = connection();
    if (new_connection == old) {
        log()->warn("Master Arm is already set to this connection");
        return;
    }
    for (Device *d : device_list)
        d->set_connection(new_connection);
    if (old) {
        // The token has a meaning only on the connection that issued it, so connected_on_ records
        // which one that was.
        if (connected_on_ == old)
            old->connected_callbacks.remove(connected_token_);
        old->is_passthrough = false;
        remove_slave_link(old);
    }
    connected_on_ = nullptr;
    HSProduct::set_connection(new_connection);
    if (new_connection) {
        // From here on a drop of this connection clears the settings and its return reads them
        // again, through on_connected_changed().
        connected_token_ = new_connection->connected_callbacks.add([this](bool on) { on_connected_changed(on); });
        connected_on_ = new_connection;
        new_connection->is_passthrough = true;
    }
    // The link comes back on the new connection unless the gathering that starts now suspends it.
    stop_passthrough_ = false;
    set_stop_passthrough(false);
    // If the new connection is not up yet, the gathering ends at once without reading; the
    // connected callback added above starts another when it comes up.
    get_master_arm_parameters();
}

void MasterArm::on_connected_changed(bool now_connected)
{
    // Values read before a drop may no longer match the boards, so they are forgotten and the next
    // gathering asks for them again.
    if (now_connected)
        get_master_arm_parameters();
    else
        clear_parameters();
}

// --- Pairing -----------------------------------------------------------------------------------

ProductArm *MasterArm::product() const
{
    // A pairing counts only when both sides agree: the weak pointer must still be alive and the
    // arm must name this master arm. An arm that has gone over to another master arm therefore
    // reads as null here, even while product_ still points to it.
    ProductArm *arm = product_.data();
    return arm && arm->paired_master_arm() == this ? arm : nullptr;
}

void MasterArm::set_product(ProductArm *new_product)
{
    // Changes the paired arm; null unpairs. The order matters: take the old link down, store the
    // new arm, release the old arm, pair the new one, and only then build the link.
    ProductArm *old = product();
    if (new_product == old) {
        log()->warn("Master Arm is already set to this product");
        return;
    }
    // Master and slave cannot share one connection, as the link joins two different ones. Such a
    // request is turned into an unpairing of the present arm, or does nothing when there is none.
    if (new_product && new_product->connection() == connection()) {
        log()->warn("Target Product has the same connection as the master_arm");
        new_product = nullptr;
        if (!old)
            return;
    }
    // When both arms sit on the same connection, the existing link already leads to the right
    // place and is left up through the change.
    const bool same_link = old && new_product && old->connection() == new_product->connection();
    if (same_link)
        log()->info("Product Connection is the same");
    else
        remove_slave_link(connection());

    // Stored first, so the release of the old arm below finds nothing more to undo here.
    product_ = new_product;
    // An arm follows one master arm: the arm left behind no longer names this one, and the new
    // arm's previous master arm (of either kind) is told it lost it.
    if (old)
        old->set_paired_master_arm(nullptr);
    // Has to come before apply_slave_link(): product() returns null until the arm names this
    // master arm, and no link would be made.
    if (new_product)
        new_product->set_paired_master_arm(this);
    if (!same_link)
        apply_slave_link();
}

void MasterArm::target_released(MasterArmTarget *target)
{
    // Compares product_ itself and not product(), which would already be null if the arm has
    // dropped its side of the pairing. A notice from an arm that is no longer the stored one is
    // ignored, so it cannot cut the link of its successor.
    if (!product_ || static_cast<MasterArmTarget *>(product_.data()) != target)
        return;
    product_ = nullptr;
    remove_slave_link(connection());
}

void MasterArm::remove_slave_link(CommConnection *master)
{
    if (master)
        slave_link_ops().remove(master);
}

void MasterArm::apply_slave_link()
{
    // Brings the link in line with the present state. While the passthrough is suspended or the
    // product is stopped, the link is removed. Otherwise it is created if both connections exist;
    // if one is missing nothing happens, so a caller that unpairs or switches arms must remove the
    // old link itself.
    CommConnection *master = connection();
    if (stop_passthrough_ || stopped()) {
        remove_slave_link(master);
        return;
    }
    ProductArm *arm = product();
    CommConnection *slave = arm ? arm->connection() : nullptr;
    if (master && slave)
        slave_link_ops().create(master, slave);
}

void MasterArm::refresh_slave_connection()
{
    // For a slave arm whose connection has changed: the old link is dropped first, because
    // apply_slave_link() leaves it standing when the arm has no connection now.
    remove_slave_link(connection());
    apply_slave_link();
}

void MasterArm::set_stop_passthrough(bool on)
{
    // The flag is one shared switch, not a counter: the last caller decides. Set it to true only
    // while holding settings_lock_, as the coroutines below do, so that their suspensions do not
    // overlap.
    stop_passthrough_ = on;
    apply_slave_link();
}

void MasterArm::wait_for_operator()
{
    // A second call during a hold changes nothing, so a pause the operator has already made is not
    // forgotten.
    if (operator_hold_.holding())
        return;
    // Cleared for each new hold: a pause from before it must not count as the operator's answer.
    operator_paused_ = false;
    operator_hold_ = hold_stop("waiting for its operator");
    log()->info("{} stays stopped until its operator pauses it and drives again", product_name().toStdString());
}

void MasterArm::on_master_mode(int mode)
{
    // Releases the hold on a sequence, not on a single mode. After wait_for_operator(), a driving
    // mode is ignored, a pause mode sets operator_paused_, and the next driving mode resumes. An
    // arm that was already driving when the hold began thus stays stopped until it has been paused
    // once.
    if (!operator_hold_.holding())
        return;
    if (MAPassthrough::is_pause_mode(mode))
        operator_paused_ = true;
    else if (operator_paused_)
        resume();
}

void MasterArm::resume()
{
    if (!operator_hold_.holding())
        return;
    operator_hold_.release();
    log()->info("{} resumed by its operator", product_name().toStdString());
}

// --- Parameters --------------------------------------------------------------------------------

bool MasterArm::received_all_parameters() const
{
    // The settings that autoconfigure() and save_mapping() need before they start. The joints'
    // icmu_direction and position_scale are left out, so a joint that does not report them blocks
    // neither. A setting added here must also be requested in gather_pass().
    return ma_base->default_pause_mode.has_value() && ma_base->pos_preset_device.has_value() &&
           ma_base->position_scale.has_value() && ma_base->velocity_scale.has_value() &&
           ma_base->external_device_ids.has_value() && ma_base->default_operating_mode.has_value() &&
           ma_rotates.front()->device_type.has_value() && ma_base->model_number.has_value();
}

void MasterArm::get_master_arm_parameters()
{
    ma_base->get_port_serial_number();
    // Replaces a gathering still under way: the old one sees its cancelled token after its current
    // wait and leaves, which frees settings_lock_ for the new one.
    gather_token_.cancel();
    gather_token_ = hc::CancellationToken();
    hc_asyncio::create_task(gather_parameters(gather_token_), "master arm parameters");
}

QCoro::Task<> MasterArm::gather_parameters(hc::CancellationToken token)
{
    // Waits for a running autoconfigure or mapping load to finish. The token is tested before
    // anything else below, since remove_self() cancels it and the object may be gone by then.
    auto guard = co_await settings_lock_.lock(token);
    // Nothing to read on a link that is down (the link's connected notice starts a new gathering).
    if (token.cancelled() || !guard.owns_lock() || !connected())
        co_return;
    log()->info("Retrieving Master Arm data");
    ma_base->get_port_serial_number();
    // Keeps the link down while requests and answers are on the line; it is given back at the end,
    // both on success and when the connection drops.
    set_stop_passthrough(true);
    while (true) {
        if (!connected())
            break;
        // Requests would get nowhere while sending is disabled, so the loop just waits and looks
        // again.
        if (!ma_base->sending_enabled()) {
            log()->info("Connection loop is not running, don't request stuff.");
            if (!co_await token.sleep(RETRY_PERIOD))
                co_return;
            continue;
        }
        const bool complete = co_await gather_pass();
        // Leaves without giving the link back: whoever cancelled has either started another
        // gathering or is removing the arm.
        if (token.cancelled())
            co_return;
        if (complete) {
            log()->info("Received master arm configuration");
            break;
        }
        log()->info("failed config");
        if (!co_await token.sleep(RETRY_PERIOD))
            co_return;
    }
    guard.unlock();
    set_stop_passthrough(false);
}

QCoro::Task<bool> MasterArm::gather_pass()
{
    // Each request can outlast the master arm, so this pointer is checked after every wait before
    // the next member is touched.
    const QPointer<MasterArm> self(this);
    // Stays true only if nothing required was missing at the start of the pass. With all values
    // unknown, the first pass requests them and returns false even if every answer arrives; the
    // second finds them present and returns true.
    bool complete = true;
    // Each request is made only while the value is missing; a value fetched in this pass is
    // confirmed by the next one.
    if (!ma_base->default_pause_mode.has_value() || !ma_base->pos_preset_device.has_value()) {
        complete = false;
        co_await ma_base->get_options();
        if (!self)
            co_return false;
    }
    if (!ma_base->velocity_scale.has_value()) {
        complete = false;
        co_await ma_base->get_velocity_scale();
        if (!self)
            co_return false;
    }
    if (!ma_base->position_scale.has_value()) {
        complete = false;
        co_await ma_base->get_position_scale();
        if (!self)
            co_return false;
    }
    if (!ma_base->external_device_ids.has_value()) {
        complete = false;
        co_await ma_base->get_external_device_ids();
        if (!self)
            co_return false;
    }
    if (!ma_base->default_operating_mode.has_value()) {
        complete = false;
        co_await ma_base->get_default_operating_mode();
        if (!self)
            co_return false;
    }
    if (!ma_rotates.front()->device_type.has_value()) {
        complete = false;
        co_await ma_rotates.front()->get_device_type();
        if (!self)
            co_return false;
    }
    if (!ma_base->model_number.has_value()) {
        complete = false;
        co_await ma_base->get_model_number();
        if (!self)
            co_return false;
    }
    // Joint values are requested whenever missing but do not clear the complete flag, so a silent
    // joint cannot keep the passthrough suspended for ever.
    for (size_t i = 0; i < ma_rotates.size(); ++i) {
        if (!ma_rotates[i]->icmu_direction.has_value()) {
            co_await ma_rotates[i]->get_icmu_direction();
            if (!self)
                co_return false;
        }
        if (!ma_rotates[i]->position_scale.has_value()) {
            co_await ma_rotates[i]->get_position_scale();
            if (!self)
                co_return false;
        }
    }
    co_return complete;
}

// --- Autoconfigure ----------------------------------------------------------------------------

std::optional<MasterArm::SlaveFacts> MasterArm::slave_facts() const
{
    // Works out what the base board must be told about the paired arm, chosen by product line. No
    // arm, or an arm of a line not listed here, gives nothing; a new line needs its own branch
    // with pause mode, operating mode and end effector factor.
    ProductArm *slave = product();
    if (!slave)
        return std::nullopt;
    SlaveFacts f;
    const ProductClass &cls = slave->product_class();
    if (cls.is_subclass_of(ProductVeltoArm::static_class())) {
        f.pause_mode = int(to_int(Mode::ZERO_VELOCITY));
        f.operating_mode = int(to_int(Mode::INDEXED_POSITION_CONTROL));
        f.end_effector_factor = FIRST_LINE_END_EFFECTOR_FACTOR;
    } else if (cls.is_subclass_of(ProductMorvicArm::static_class()) ||
               cls.is_subclass_of(ProductZezuzovI::static_class()) ||
               cls.is_subclass_of(ProductLineZezuzovI::static_class())) {
        f.pause_mode = int(to_int(Mode::POSITION_HOLD));
        f.operating_mode = int(to_int(Mode::POSITION_VELOCITY_CONTROL));
        f.end_effector_factor = OTHER_LINES_END_EFFECTOR_FACTOR;
    } else {
        return std::nullopt;
    }
    // An arm with kinematics names its own preset device. For the others the low four bits of the
    // base id are set: 33 (0x21) becomes 47 (0x2F), and an unknown base id counts as 0 and gives
    // 15.
    if (auto *kinematics = dynamic_cast<KinematicsEngine *>(slave))
        f.preset_device = kinematics->get_kinematics_base_device_id();
    else
        f.preset_device = slave->get_base_device_id().value_or(0) | 15;
    return f;
}

void MasterArm::do_autoconfigure()
{
    // A run already writing finishes its writes and gives the passthrough back itself; this one
    // waits for the settings lock. Letting the passthrough go here would let the master arm drive
    // the slave while the base it reads is being rewritten.
    if (autoconfigure_running_)
        autoconfigure_token_.cancel();
    // The fresh token makes the newest run the owner of autoconfigure_running_. If A is writing
    // when B is started, A's token is cancelled, so A leaves the flag set when it ends and B
    // clears it.
    autoconfigure_token_ = hc::CancellationToken();
    // The lambda captures nothing and takes its data as parameters: a coroutine copies parameters
    // into its own frame, whereas captures would die with this local lambda while the task is
    // still running.
    auto run = [](QPointer<MasterArm> self, hc::CancellationToken token) -> QCoro::Task<> {
        if (!self || token.cancelled())
            co_return;
        self->autoconfigure_running_ = true;
        co_await self->autoconfigure();
        if (self && !token.cancelled())
            self->autoconfigure_running_ = false;
    };
    hc_asyncio::create_task(run(this, autoconfigure_token_), "master arm autoconfigure");
}

std::optional<MasterArm::DefaultConfiguration> MasterArm::default_configuration() const
{
    // Computes the settings for the paired arm without writing anything. The three lists are
    // filled together or not at all, so testing external_device_ids is enough to know that the
    // scales are there too.
    const auto facts = slave_facts();
    if (!facts)
        return std::nullopt;
    DefaultConfiguration out;
    out.preset_device = facts->preset_device;
    out.pause_mode = facts->pause_mode;
    out.operating_mode = facts->operating_mode;
    auto [ids, scale] = MasterArmDefaultConfigurationLookUpTableHandler::get_masterarm_mapping(
        product()->product_class().name().toStdString(), ma_base->num_functions);
    // Entries 1 and 2 are changed below, so a shorter scale is refused. The preset device and
    // modes are still returned and can be written without a mapping.
    if (!ids || !scale || scale->size() < 3)
        return out;
    // A wrist type that is not known compares unequal here and gets the neutral factors of 1.
    const bool joystick_wrist = ma_rotates.front()->device_type.get() == JOYSTICK_WRIST;
    const double wrist_velocity = joystick_wrist ? JOYSTICK_WRIST_VELOCITY_FACTOR : 1.0;
    const double wrist_position = joystick_wrist ? JOYSTICK_WRIST_POSITION_FACTOR : 1.0;
    (*scale)[2] *= wrist_position;
    // Copied after the wrist position factor went in, so velocity entry 2 carries both wrist
    // factors. With a table value of 2, a position factor of 3 and a velocity factor of 4, the
    // position scale would be 6 and the velocity scale 24. The end effector factor touches only
    // the velocity of entry 1.
    std::vector<double> velocity = *scale;
    velocity[1] *= facts->end_effector_factor;
    velocity[2] *= wrist_velocity;
    out.external_device_ids = std::move(ids);
    out.position_scale = std::move(scale);
    out.velocity_scale = std::move(velocity);
    return out;
}

QCoro::Task<std::optional<bool>> MasterArm::autoconfigure()
{
    // Result: true when everything was written and saved, false when there is no usable arm or a
    // write failed, and nothing when the settings are not read yet, the lookup table has no
    // mapping, or the master arm was destroyed meanwhile.
    if (!received_all_parameters())
        co_return std::nullopt;
    if (!product())
        co_return false;
    const auto expected = default_configuration();
    if (!expected) {
        log()->warn("Master arm: no default settings for the product line of {}",
                    product()->product_class().name().toStdString());
        co_return false;
    }

    const QPointer<MasterArm> self(this);
    auto guard = co_await settings_lock_.lock();
    if (!self)
        co_return std::nullopt;
    // Read after the lock is held, so it is not the suspension of another settings run; a failure
    // puts this value back, whereas success lets the passthrough go.
    const bool before = stop_passthrough_;
    set_stop_passthrough(true);
    const auto fail = [&](const char *message, bool as_debug) -> std::optional<bool> {
        if (as_debug)
            log()->debug("{}", message);
        else
            log()->info("{}", message);
        set_stop_passthrough(before);
        return false;
    };

    const auto preset =
        co_await ma_base->set_pos_preset_device_and_default_pause_mode(expected->preset_device, expected->pause_mode);
    if (!self)
        co_return std::nullopt;
    // Both an empty result (the write failed) and false (the options could not be read) end the
    // run here.
    if (!preset || !*preset)
        co_return fail("Could not set pos_preset", false);
    const bool mode_written = co_await ma_base->set_default_operating_mode(expected->operating_mode);
    if (!self)
        co_return std::nullopt;
    if (!mode_written)
        co_return fail("Could not set operating_mode", false);

    // Without a table mapping the preset device and modes have been written, but the run stops
    // before the flash save.
    if (!expected->external_device_ids) {
        set_stop_passthrough(before);
        co_return std::nullopt;
    }
    // self is tested before fail() is called, because fail() touches members and the object may
    // have gone during the write. The two scale writes below follow the same pattern.
    if (!co_await ma_base->set_external_device_ids(*expected->external_device_ids))
        co_return self ? fail("Could not set external_device_ids", true) : std::nullopt;
    if (!self)
        co_return std::nullopt;
    if (!co_await ma_base->set_position_scale(*expected->position_scale))
        co_return self ? fail("Could not set position scale", true) : std::nullopt;
    if (!self)
        co_return std::nullopt;
    const std::vector<double> velocity = *expected->velocity_scale;
    if (!co_await ma_base->set_velocity_scale(velocity))
        co_return self ? fail("Could not set velocity scale", true) : std::nullopt;
    if (!self)
        co_return std::nullopt;
    // Settings that are not in flash are lost at the next power cycle: say so.
    const bool saved = co_await ma_base->factory_save();
    if (!self)
        co_return std::nullopt;
    if (!saved)
        co_return fail("Could not save the master arm's settings", false);
    guard.unlock();
    set_stop_passthrough(false);
    co_return true;
}

// --- Mappings ----------------------------------------------------------------------------------

void MasterArm::load_mapping(const QString &name)
{
    // The token drops a load that has not begun. One that is already running does not look at it
    // and goes to its end; the newer load then waits for settings_lock_ and writes last.
    load_token_.cancel();
    load_token_ = hc::CancellationToken();
    auto run = [](QPointer<MasterArm> self, QString name, hc::CancellationToken token) -> QCoro::Task<> {
        if (!self || token.cancelled())
            co_return;
        co_await self->async_load_mapping(name);
    };
    hc_asyncio::create_task(run(this, name, load_token_), "master arm mapping load");
}

std::pair<QStringList, QStringList> MasterArm::get_current_mappings() const
{
    // The two lists run in parallel: async_load_mapping() looks a name up in the first and uses
    // that index in the second, so neither may be sorted or filtered alone.
    const auto listing = masterarm_mapping_files::list(masterarm_mapping_files::Kind::Serial);
    QStringList names;
    QStringList files;
    for (const auto &n : listing.display_names)
        names << QString::fromStdString(n);
    for (const auto &f : listing.file_names)
        files << QString::fromStdString(f);
    return {names, files};
}

bool MasterArm::save_mapping(const QString &name)
{
    // Emptied first because an empty text afterwards means the checks passed; it also stays empty
    // after a successful save.
    last_mapping_error.clear();
    if (name.trimmed().isEmpty() || name.contains(DEFAULT_MAPPING, Qt::CaseInsensitive))
        last_mapping_error = QStringLiteral("Choose a name for the mapping that is not empty and does not contain \"default\".");
    else if (!received_all_parameters())
        last_mapping_error = QStringLiteral("The master arm's settings have not been read yet: nothing saved.");
    if (!last_mapping_error.isEmpty()) {
        log()->warn("{}", last_mapping_error.toStdString());
        return false;
    }
    loadsave::Json content = loadsave::Json::object();
    // The dereferences here rely on received_all_parameters() having been true above. The velocity
    // scale is not stored, since loading derives it from the position scale.
    content["external_device_ids"] = *ma_base->external_device_ids.get();
    content["position_scale"] = *ma_base->position_scale.get();
    content["wrist_type"] = loadsave::make_enum_member("DeviceType", *ma_rotates.front()->device_type.get());
    const std::string error =
        masterarm_mapping_files::save(masterarm_mapping_files::Kind::Serial, name.toStdString(), content);
    if (!error.empty()) {
        last_mapping_error = QStringLiteral("Mapping not saved: %1").arg(QString::fromStdString(error));
        log()->warn("{}", last_mapping_error.toStdString());
        return false;
    }
    mapping_name = name;
    return true;
}

QCoro::Task<std::optional<bool>> MasterArm::async_load_mapping(QString name)
{
    // Set before the name is looked up, then corrected to the default below if no such mapping
    // exists. It therefore shows the mapping last asked for, even if writing it fails later.
    mapping_name = name;
    const auto [names, files] = get_current_mappings();
    const qsizetype index = names.indexOf(name);
    if (name != DEFAULT_MAPPING && index < 0) {
        log()->info("Could not find mapping, using default");
        name = mapping_name = DEFAULT_MAPPING;
    }
    if (name == DEFAULT_MAPPING) {
        auto r = co_await autoconfigure();
        co_return r;
    }
    const auto content = loadsave::get_settings_object(files[index].toStdString());
    if (!content || !content->is_object())
        co_return false;
    const auto ids = content->contains("external_device_ids") ? list_of<int>((*content)["external_device_ids"]) : std::nullopt;
    const auto scale = content->contains("position_scale") ? list_of<double>((*content)["position_scale"]) : std::nullopt;
    if (!ids || !scale) {
        log()->warn("save file is not correct");
        co_return false;
    }
    // The base board has eight channels, and a list of any other length is refused before anything
    // is written. This also guarantees that entries 1 and 2 exist for the factors below.
    if (ids->size() != size_t(MABase::CHANNELS) || scale->size() != size_t(MABase::CHANNELS)) {
        log()->warn("save_file not correct");
        co_return false;
    }
    std::optional<int> wrist;
    if (content->contains("wrist_type"))
        if (const auto w = wrist_type_of((*content)["wrist_type"]); w && is_wrist_type(*w))
            wrist = w;
    // Without a usable type in the file the joint's present type is taken. If that is unknown too,
    // wrist stays empty and the wrist writes are skipped.
    if (!wrist)
        wrist = ma_rotates.front()->device_type.get();
    // Only velocity factors are applied: the file holds the position scale as the base board had
    // it, so a wrist position factor put in by autoconfigure() is already part of it.
    std::vector<double> velocity = *scale;
    if (wrist == JOYSTICK_WRIST)
        velocity[2] *= JOYSTICK_WRIST_VELOCITY_FACTOR;

    const QPointer<MasterArm> self(this);
    auto guard = co_await settings_lock_.lock();
    if (!self)
        co_return std::nullopt;
    set_stop_passthrough(true);
    // Stops at the first write that fails: nothing half-written is flash-saved.
    const auto written = [&]() -> QCoro::Task<std::optional<QString>> {
        // The inner coroutine returns nothing when all went well, otherwise the name of the failed
        // step. An empty text stands for a destroyed master arm, which the caller recognises by
        // testing self first. Without a known paired arm, the modes are left alone and entry 1
        // gets no end effector factor.
        if (const auto facts = slave_facts()) {
            velocity[1] *= facts->end_effector_factor;
            const auto preset =
                co_await ma_base->set_pos_preset_device_and_default_pause_mode(facts->preset_device, facts->pause_mode);
            if (!self)
                co_return QString();
            if (!preset || !*preset)
                co_return QStringLiteral("preset device and pause mode");
            if (!co_await ma_base->set_default_operating_mode(facts->operating_mode))
                co_return QStringLiteral("operating mode");
            if (!self)
                co_return QString();
        }
        if (!co_await ma_base->set_position_scale(*scale))
            co_return QStringLiteral("position scale");
        if (!self)
            co_return QString();
        if (!co_await ma_base->set_velocity_scale(velocity))
            co_return QStringLiteral("velocity scale");
        if (!self)
            co_return QString();
        if (!co_await ma_base->set_external_device_ids(*ids))
            co_return QStringLiteral("external device ids");
        if (!self)
            co_return QString();
        if (wrist) {
            if (!co_await ma_rotates.front()->set_device_type(*wrist))
                co_return QStringLiteral("wrist type");
            if (!self)
                co_return QString();
            // The wrist type lives on the joint's own board, so it needs a flash save separate
            // from the base board's.
            if (!co_await ma_rotates.front()->factory_save())
                co_return QStringLiteral("wrist flash save");
            if (!self)
                co_return QString();
        }
        if (!co_await ma_base->factory_save())
            co_return QStringLiteral("base flash save");
        co_return std::nullopt;
    };
    const auto failed = co_await written();
    if (!self)
        co_return std::nullopt;
    if (failed)
        log()->warn("Could not load the master arm mapping {}: writing the {} failed", name.toStdString(),
                    failed->toStdString());
    guard.unlock();
    // The link is given back after a failed load too, unlike autoconfigure(), which restores the
    // earlier state.
    set_stop_passthrough(false);
    co_return !failed;
}

// --- Product interface -------------------------------------------------------------------------

std::vector<int> MasterArm::get_active_device_ids() const
{
    std::vector<int> out;
    // The max() keeps a negative count from becoming a huge unsigned number. With ids 192, 194 to
    // 199, 206 and num_functions 5, the result is 193, 194, 195, 196, 197.
    const size_t n = std::min(device_ids.size(), size_t(std::max(0, ma_base->num_functions)));
    for (size_t i = 0; i < n; ++i) {
        int id = device_ids[i];
        if (id == 192 || id == 208)
            ++id; // the handle is reported as the first joint
        out.push_back(id);
    }
    return out;
}

std::optional<int> MasterArm::get_base_device_id() const { return ma_base->device_id(); }

std::vector<std::optional<int>> MasterArm::check_device_types()
{
    // A fixed answer that does not ask the boards: one linear device followed by seven rotate
    // ones.
    return {int(DeviceType::LINEAR), ROTATE, ROTATE, ROTATE, ROTATE, ROTATE, ROTATE, ROTATE};
}

void MasterArm::set_new_heartbeat_array(const std::vector<int> &packets)
{
    // Replaces the packet list of each existing entry; no entry is added and nothing is sent from
    // here.
    for (auto &entry : default_heartbeat_packets)
        entry = packets;
}

HSProduct::CallbackId MasterArm::add_heartbeat_callback(int device_id, int packet_id, Callback callback, double)
{
    // The last argument is ignored: the callback is registered as a permanent one, and
    // remove_heartbeat_callback() must take it off the same way.
    return set_permanent_callback(device_id, packet_id, std::move(callback));
}

void MasterArm::remove_heartbeat_callback(int device_id, int packet_id, CallbackId id)
{
    remove_permanent_callback(device_id, packet_id, id);
}

void MasterArm::clear_parameters()
{
    for (Device *d : device_list)
        d->clear_parameters();
}

void MasterArm::start_runtime_loops()
{
    for (Device *d : device_list)
        d->start_runtime_loop();
}

void MasterArm::stop_runtime_loops()
{
    for (Device *d : device_list)
        d->stop_runtime_loop();
}

void MasterArm::remove_self()
{
    if (removed())
        return;
    // Cancelled before anything is taken apart, so that the gathering stops at its next token
    // check and tasks not yet begun never start.
    gather_token_.cancel();
    load_token_.cancel();
    autoconfigure_token_.cancel();
    operator_hold_.release();
    // Forgotten first: the link is removed once, below.
    ProductArm *arm = product();
    product_ = nullptr;
    if (arm)
        arm->set_paired_master_arm(nullptr);
    CommConnection *old = connection();
    remove_slave_link(old);
    if (old && connected_on_ == old)
        old->connected_callbacks.remove(connected_token_);
    connected_on_ = nullptr;
    // The loops are stopped while the boards still have their connection, and only then are the
    // boards detached.
    stop_runtime_loops();
    for (Device *d : device_list)
        d->set_connection(nullptr);
    HSProduct::remove_self();
    arm_display::update_error_grid_products();
}
