/*
 * Turns the saved device list into live objects and the live objects back into the list. A load
 * builds the products first, then the serial master arms, then the HID ones, because pairing looks
 * up finished arms by name. Entries that end without an object become kept entries, which a save
 * weaves back in behind the nearest surviving object that preceded them. A depth counter shared by
 * loading and saving holds back the saves that restoring a product can trigger. Connections are
 * looked up by name, so they have to exist before a load starts.
 */
#include "devicemanager/devicemanager.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/hc_logging.h"
#include "HC_Core/qt_format.h"
#include "products/base_products.h"
#include "products/load_settings.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_morvic.h"
#include "products/product_type.h"
#include "products/product_velto.h"
#include "products/temporary_device_ids.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

// Counts the LoadingScope objects alive; save_user_settings() writes nothing while it is above
// zero. Being a count, it lets nested scopes end without opening the way for a save too early.
int &loading_depth()
{
    static int depth = 0;
    return depth;
}

using Json = loadsave::Json;

const auto &log()
{
    static const auto logger = getLogger("HC_Core.devicemanager");
    return logger;
}

// A saved entry that is left out of this load: it is skipped and kept as it stands.
class SkipEntry : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A product that could not be built or loaded: the whole load ends.
class LoadFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A saved entry that no live object stands for, and the objects loaded from the entries before it
// in the file (nearest first): it is written back after the nearest one still alive.
struct KeptEntry {
    Json map;
    std::vector<QPointer<QObject>> preceding;
};

// Filled when a load ends, emptied when the next one starts, and read by user_devices_settings().
// It outlives the load so that later saves can still write these entries back.
std::vector<KeptEntry> &kept_entries()
{
    static std::vector<KeptEntry> kept;
    return kept;
}

// Hands out a reference into the map, so the map must outlive its use. A key that is present with
// null passes; whether null is acceptable is up to the caller.
const Json &required(const Json &map, const char *key)
{
    if (!map.contains(key))
        throw SkipEntry(std::string("missing key \"") + key + "\"");
    return map.at(key);
}

// Null is refused here, unlike in required_name_or_null(): a device without a name or class cannot
// be rebuilt.
std::string required_text(const Json &map, const char *key)
{
    const Json &value = required(map, key);
    if (!value.is_string())
        throw SkipEntry(std::string("\"") + key + "\" is not a text: " + value.dump());
    return value.get<std::string>();
}

// A text, or nothing for null.
std::optional<QString> required_name_or_null(const Json &map, const char *key)
{
    const Json &value = required(map, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw SkipEntry(std::string("\"") + key + "\" is not a name: " + value.dump());
    return QString::fromStdString(value.get<std::string>());
}

// One bad id refuses the whole list: {1, 2, 300, 4, 5} throws at 300, and the entry is skipped
// with its ids untouched. The range is tested on the wide integer before narrowing to int, and
// only after the type test, so that a text ends in SkipEntry too. An empty list passes.
std::vector<int> required_device_ids(const Json &map)
{
    const Json &value = required(map, "device_ids");
    if (!value.is_array())
        throw SkipEntry("\"device_ids\" is not a list: " + value.dump());
    std::vector<int> ids;
    for (const Json &id : value) {
        if (!id.is_number_integer() || id.get<long long>() < 0 || id.get<long long>() > 254)
            throw SkipEntry("\"device_ids\" holds " + id.dump() + ", not a device id (0 to 254)");
        ids.push_back(id.get<int>());
    }
    return ids;
}

// A whole number that is an EndEffectors member; anything else is none.
std::optional<int> saved_end_effector(const Json &map)
{
    // A missing key reads as null, so an absent, null or text value ends as none and does not cost
    // the entry.
    const Json value = map.value("end_effector", Json());
    if (!value.is_number_integer())
        return std::nullopt;
    if (const auto member = enum_from_int<EndEffectors>(value.get<long long>()))
        return to_int(*member);
    return std::nullopt;
}

// `size` numbers, or nothing.
std::optional<std::vector<double>> numbers(const Json &value, size_t size)
{
    // All or nothing: five numbers where six are wanted, or one text among them, give nothing, so
    // a caller that gets a list can copy it without checking its length again.
    if (!value.is_array() || value.size() != size)
        return std::nullopt;
    std::vector<double> out;
    for (const Json &v : value) {
        if (!v.is_number())
            return std::nullopt;
        out.push_back(v.get<double>());
    }
    return out;
}

QString mapping_of(const Json &map, const std::string &name)
{
    // A mapping that is missing or no text is no reason to skip a master arm, unlike its name or
    // pairing; it gets the default one with a warning.
    if (map.contains("mapping") && map.at("mapping").is_string())
        return QString::fromStdString(map.at("mapping").get<std::string>());
    log()->warn("load_user_default_devices(): {}: the \"mapping\" key does not exist, loading the default mapping",
                name);
    return MasterArm::DEFAULT_MAPPING;
}

// The arms of both lines a master arm may drive, second line first.
std::vector<ProductArm *> actuator_arms()
{
    std::vector<ProductArm *> arms;
    for (HSProduct *p : ProductType::get_instances_from_type({ProductType::HS2_ACTUATOR, ProductType::HS1_ACTUATOR}))
        if (auto *arm = dynamic_cast<ProductArm *>(p))
            arms.push_back(arm);
    return arms;
}

// An arm has one master arm, serial or USB HID.
bool has_master_arm(const ProductArm &arm) { return arm.paired_master_arm() != nullptr; }

void adopt(QObject *object)
{
    // Without a set owner and without an application object there is no parent, and the object
    // stays on its own.
    if (QObject *owner = DeviceManager::owner())
        object->setParent(owner);
}

// Builds one product in three stages: read and check the fields, create the object, then restore
// its settings. Checking first means that a broken field throws SkipEntry before any object
// exists. A null result stands for a class that is unknown or abstract. Once building has begun, a
// failure becomes LoadFailure and ends the load, except for refused arm ids, which skip just this
// entry.
HSProduct *load_product(const Json &map, const std::vector<const ProductClass *> &candidates)
{
    if (!map.is_object())
        throw SkipEntry("not a map");
    const QString type = QString::fromStdString(required_text(map, "device_type"));
    const ProductClass *cls = nullptr;
    for (const ProductClass *c : candidates)
        if (c->name() == type)
            cls = c;
    // Tested before the other fields are required, since an entry of an unknown class may be laid
    // out differently and should count as unknown, not as broken.
    if (!cls || cls->is_abstract())
        return nullptr;
    const QString name = QString::fromStdString(required_text(map, "name"));
    const std::optional<QString> connection = required_name_or_null(map, "connection");
    const Json &enabled = required(map, "enabled");
    if (!enabled.is_boolean())
        throw SkipEntry("\"enabled\" is not a flag: " + enabled.dump());
    const std::vector<int> ids = required_device_ids(map);

    // Arms are created without ids and receive them in a separate call. That keeps ids the arm
    // refuses, which skip one entry, apart from an arm that cannot be built, which ends the load.
    // Other classes take their ids while being built.
    const bool arm_class = cls->is_subclass_of(ProductArm::static_class());
    std::unique_ptr<HSProduct> product;
    try {
        product = arm_class ? cls->create() : cls->create(ids);
    } catch (const std::exception &e) {
        throw LoadFailure(type.toStdString() + " could not be built: " + e.what());
    }
    if (arm_class) {
        try {
            product->set_device_ids(ids);
        } catch (const std::invalid_argument &e) {
            // Called while the object is still whole; the unique_ptr deletes it when the exception
            // leaves the function.
            product->remove_self();
            throw SkipEntry(std::string("device ids refused: ") + e.what());
        }
    }
    try {
        // A class without load_settings() throws inside this block, so it ends as a LoadFailure
        // like any other error in restoring.
        auto *loadable = dynamic_cast<LoadableProduct *>(product.get());
        if (!loadable)
            throw std::logic_error(type.toStdString() + " has no load_settings");
        loadable->load_settings({name, connection, enabled.get<bool>(), saved_end_effector(map)});

        if (auto *arm = dynamic_cast<ProductArm *>(product.get())) {
            // A missing pose counts as six zeros and is applied; a pose of the wrong shape gives
            // nothing and leaves the arm's own pose alone.
            const auto origin = numbers(map.value("vis_3d_origin", Json::array({0, 0, 0, 0, 0, 0})), 6);
            if (origin && arm->mounting_position_manager) {
                arm_display::MountingPositionEditor::Pose pose{};
                std::copy(origin->begin(), origin->end(), pose.begin());
                arm->mounting_position_manager->set_mounting_position(pose);
            }
        }
        // A missing port is passed on as "NONE", the value product_settings() leaves out when
        // saving, so both directions agree. For the accessory port, a first id of 0x21 gives 0x20
        // from the mask, plus 12, so 0x2C; without ids it is left as it was.
        if (auto *morvic = dynamic_cast<ProductMorvicArm *>(product.get())) {
            const Json port = map.value("apm_forward_port", Json("NONE"));
            if (port.is_string() && morvic->apm)
                morvic->apm->set_saved_forward_port(QString::fromStdString(port.get<std::string>()));
            // The accessory port sits on the arm's bus: its id shares the upper four bits of the
            // arm's first id.
            if (!ids.empty())
                morvic->acc_port_dev_id = 12 + (ids.front() & 0xF0);
        }
        // The warning is for a value of the wrong shape only; a probe without a set-up manager
        // passes silently.
        if (auto *probe = dynamic_cast<ProductVelto5Probe *>(product.get())) {
            const auto settings = numbers(map.value("probe_settings", Json::array({25, 100, 25})), 3);
            if (settings && probe->probe_setup_manager)
                probe->probe_setup_manager->set_probe_settings((*settings)[0], (*settings)[1], (*settings)[2]);
            else if (!settings)
                log()->warn("load_user_default_devices(): {}: \"probe_settings\" are not three numbers, keeping the "
                            "defaults",
                            name);
        }
    } catch (const std::exception &e) {
        product->remove_self();
        throw LoadFailure(e.what());
    }
    // Ownership leaves the unique_ptr only once nothing can fail any more; from here the Qt
    // parent, if there is one, deletes the product.
    HSProduct *made = product.release();
    adopt(made);
    return made;
}

// The required fields are read before the object is made, so a skipped entry leaves no master arm
// behind. A connection or an arm that cannot be found is only logged: the master arm is still
// loaded, without it.
MasterArm *load_master_arm(const Json &map)
{
    if (!map.is_object())
        throw SkipEntry("not a map");
    const std::string name = required_text(map, "name");
    const std::optional<QString> connection_name = required_name_or_null(map, "connection");
    const std::optional<QString> pairing = required_name_or_null(map, "masterarm_pairing");
    const QString mapping = mapping_of(map, name);

    auto *master_arm = new MasterArm();
    adopt(master_arm);
    master_arm->name = QString::fromStdString(name);
    master_arm->load_mapping(mapping);
    if (connection_name) {
        if (CommConnection *c = CommConnection::get_connection_with_name(*connection_name))
            master_arm->set_connection(c);
        else
            log()->info("load_user_default_devices(): no connection named {} for master arm {}", *connection_name,
                        name);
    }
    if (pairing) {
        // The first free arm of that name wins. Whether an arm is free is asked anew for each
        // master arm, because those loaded before may have taken one. With two entries naming
        // "Solo", the second finds no free arm and stays unpaired.
        for (ProductArm *arm : actuator_arms()) {
            if (!has_master_arm(*arm) && arm->name.get() == *pairing) {
                master_arm->set_product(arm);
                break;
            }
        }
        if (!master_arm->product())
            log()->warn("load_user_default_devices(): master arm {} stays unpaired: no arm {} without a master arm",
                        name, *pairing);
    }
    return master_arm;
}

// The factory receives the owner directly, so adopt() is not needed here. No connection is read,
// and only arms without a master arm are offered for pairing, which keeps an arm a serial master
// arm already took out of reach.
HIDMasterArm *load_hid_master_arm(const Json &map)
{
    if (!map.is_object())
        throw SkipEntry("not a map");
    const std::string name = required_text(map, "name");
    const std::optional<QString> pairing = required_name_or_null(map, "masterarm_pairing");
    const QString mapping = mapping_of(map, name);

    HIDMasterArm *hid = DeviceManager::hid_master_arm_factory()(DeviceManager::owner());
    hid->set_name(QString::fromStdString(name));
    if (pairing) {
        std::vector<MasterArmTarget *> free_arms;
        for (ProductArm *arm : actuator_arms())
            if (!has_master_arm(*arm))
                free_arms.push_back(arm);
        if (!hid->pair_by_name(*pairing, free_arms))
            log()->warn("load_user_default_devices(): HID master arm {} stays unpaired: no arm {} without a master arm",
                        name, *pairing);
    }
    hid->load_mapping(mapping);
    // Anything but a real true counts as false, for example the text "yes".
    const Json rotate = map.value("axis_b_use_rotate", Json(false));
    hid->masterarm_axis_b_rotate = rotate.is_boolean() && rotate.get<bool>();
    return hid;
}

// Writes the keys load_product() reads back, and some it does not: the pairing and the mapping are
// restored from the master arm entries, so they are just fillers here.
Json product_settings(HSProduct &product)
{
    auto *arm = dynamic_cast<ProductArm *>(&product);
    CommConnection *connection = product.connection();
    // An arm in simulator mode is saved on the real connection it goes back to.
    if (arm && arm->simulator_enabled() && arm->old_connection())
        connection = arm->old_connection();

    Json map = Json::object();
    map["name"] = product.product_name().toStdString();
    map["enabled"] = true;
    map["device_type"] = product.product_class().name().toStdString();
    // Null is written when there is no connection. The key itself must be there, because an entry
    // without it would be skipped by the next load.
    map["connection"] = connection ? Json(connection->name.toStdString()) : Json();
    map["masterarm_pairing"] = "";
    Json heartbeat = Json::array();
    // Ids without a PacketID name drop out, but their group stays in the list even when it ends up
    // empty, so the other groups keep their positions.
    for (const auto &ids : product.heartbeat_packets) {
        Json names = Json::array();
        for (int id : ids)
            if (const auto name = enum_name(static_cast<PacketID>(id)))
                names.push_back(std::string(*name));
        heartbeat.push_back(std::move(names));
    }
    map["heartbeat_packets"] = std::move(heartbeat);
    // A product on ids a tool borrowed for a while is saved with its own.
    map["device_ids"] = temporary_device_ids::own_ids(&product).value_or(product.device_ids);
    map["end_effector"] = (arm && arm->end_effector()) ? Json(to_int(*arm->end_effector())) : Json();
    map["mapping"] = Json();
    if (arm) {
        // Without a position manager the pose stays six zeros, the same value a load assumes when
        // the key is missing.
        arm_display::MountingPositionEditor::Pose pose{};
        if (arm->mounting_position_manager)
            pose = arm->mounting_position_manager->mounting_position();
        map["vis_3d_origin"] = pose;
    }
    if (auto *morvic = dynamic_cast<ProductMorvicArm *>(&product); morvic && morvic->apm) {
        const QString port = morvic->apm->get_forward_port_name();
        if (port != QLatin1String("NONE"))
            map["apm_forward_port"] = port.toStdString();
    }
    // Offset, length, diameter: the load hands the three numbers to set_probe_settings() by
    // position, so this order has to stay.
    if (auto *probe = dynamic_cast<ProductVelto5Probe *>(&product); probe && probe->probe_setup_manager) {
        const auto &m = *probe->probe_setup_manager;
        map["probe_settings"] = {m.probe_offset(), m.probe_length(), m.probe_diameter()};
    }
    return map;
}

// Name, connection and pairing are required when loading, so they are always written, with null
// for a missing connection or arm. The pairing is stored as the arm's name and is looked up again
// by that name.
Json master_arm_settings(MasterArm &master_arm)
{
    Json map = Json::object();
    map["name"] = master_arm.product_name().toStdString();
    map["device_type"] = "MasterArm";
    map["connection"] = master_arm.connection() ? Json(master_arm.connection()->name.toStdString()) : Json();
    map["masterarm_pairing"] = master_arm.product() ? Json(master_arm.product()->product_name().toStdString()) : Json();
    map["mapping"] = master_arm.mapping_name.toStdString();
    map["axis_b_use_rotate"] = false;
    return map;
}

// The connection is written as null for a uniform entry; load_hid_master_arm() does not read it.
Json hid_master_arm_settings(HIDMasterArm &hid)
{
    Json map = Json::object();
    map["name"] = hid.name().toStdString();
    map["enabled"] = true;
    map["device_type"] = "HIDMasterArm";
    map["connection"] = Json();
    map["masterarm_pairing"] = hid.target() ? Json(hid.target()->product_name().toStdString()) : Json();
    map["mapping"] = hid.mapping_name.toStdString();
    map["axis_b_use_rotate"] = hid.masterarm_axis_b_rotate;
    return map;
}

} // namespace

namespace {
// A QPointer empties itself when the owner is destroyed, so owner() then falls back to the
// application object by itself.
QPointer<QObject> &set_owner_object()
{
    static QPointer<QObject> owner;
    return owner;
}
} // namespace

QObject *DeviceManager::owner()
{
    return set_owner_object() ? set_owner_object().data() : QCoreApplication::instance();
}

void DeviceManager::set_owner(QObject *owner) { set_owner_object() = owner; }

// The function is returned by reference, so assigning to it changes how the whole process makes
// HID master arms from then on.
std::function<HIDMasterArm *(QObject *owner)> &DeviceManager::hid_master_arm_factory()
{
    static std::function<HIDMasterArm *(QObject *)> factory = [](QObject *owner) {
        return new HIDMasterArm(HIDMasterArm::Options{}, owner);
    };
    return factory;
}

// Registers the classes itself, as it can be called without a load before it. The cast is to a
// reference, so a class without load_settings() would throw instead of giving null.
HSProduct *DeviceManager::load_default_product()
{
    register_product_classes();
    std::unique_ptr<HSProduct> product = ProductVelto5::static_class().create();
    dynamic_cast<LoadableProduct &>(*product).load_settings({ProductArm::DEFAULT_NAME, std::nullopt, false, std::nullopt});
    HSProduct *made = product.release();
    adopt(made);
    return made;
}

// Reads the file, builds the objects in two passes, sets aside what stayed unloaded, makes sure
// there is an arm, and saves. Objects already alive are not removed. The result tells three
// endings apart: nothing when the default arm was made instead, LOAD_ERROR when nothing was
// written, and LOAD_OK otherwise, also when some entries were skipped.
std::optional<int> DeviceManager::load_user_default_devices()
{
    // Entries left from an earlier load would be written next to those of this one.
    kept_entries().clear();
    register_product_classes();
    MasterArm::static_class();

    std::optional<Json> saved;
    const auto listing = loadsave::get_list_of_settings_files();
    if (std::find(listing.begin(), listing.end(), USER_DEVICES_FILENAME) != listing.end()) {
        try {
            saved = loadsave::get_settings_object(USER_DEVICES_FILENAME);
            if (saved && !saved->is_array()) {
                // The content is moved aside before the save further down writes a new file under
                // the same name; the reset then leads into the default branch.
                loadsave::keep_settings_file_aside(USER_DEVICES_FILENAME, "load_user_default_devices",
                                                   "it holds no list of devices");
                saved.reset();
            }
        } catch (const std::exception &e) {
            // Returning here, without a default arm and without a save, leaves the file's content
            // as it is.
            log()->error("load_user_default_devices(): cannot read {}: {}", USER_DEVICES_FILENAME, e.what());
            return LOAD_ERROR;
        }
    }
    if (!saved) {
        load_default_product();
        loadsave::describe_replacement(USER_DEVICES_FILENAME, "one arm, " + ProductArm::DEFAULT_NAME.toStdString() +
                                                                  ", without a connection");
        save_user_settings();
        return std::nullopt;
    }

    const auto candidates = ProductType::get_class_definitions(
        {ProductType::HS1_ACTUATOR, ProductType::HS2_ACTUATOR, ProductType::CONTROL_PASSTHROUGH, ProductType::ALTERNATIVE});
    const Json &maps = *saved;
    // What each entry became; entries left without an object are kept as they are.
    std::vector<QPointer<QObject>> made(maps.size());
    // Walks the entries in file order and remembers the objects passed so far, nearest first. For
    // unknown, First, broken, broken, Second, the unknown entry gets no predecessor and both
    // broken ones get First. It is called once per load, either after a failure or at the end.
    const auto keep_unloaded = [&] {
        std::vector<QPointer<QObject>> before;
        for (size_t i = 0; i < maps.size(); ++i) {
            if (made[i]) {
                before.insert(before.begin(), made[i]);
                continue;
            }
            kept_entries().push_back({maps[i], before});
        }
    };
    // Gives an empty text for entries that are no map or have no proper type. Those fall through
    // to load_product(), which refuses them with a reason for the log.
    const auto device_type = [](const Json &map) {
        return map.is_object() && map.contains("device_type") && map.at("device_type").is_string()
                   ? map.at("device_type").get<std::string>()
                   : std::string();
    };

    // What the products restore from the file (a saved pose, a forward port) would save a
    // half-loaded list and lose the entries not reached yet: no save while they load.
    struct LoadingScope {
        // Counting in constructor and destructor brings the depth back down when load_product()
        // throws as well.
        LoadingScope() { ++loading_depth(); }
        ~LoadingScope() { --loading_depth(); }
    };
    for (size_t i = 0; i < maps.size(); ++i) {
        const std::string type = device_type(maps[i]);
        // Left for the second pass, so a master arm finds its arm even when it stands before it in
        // the file.
        if (type == "MasterArm" || type == "HIDMasterArm")
            continue;
        try {
            const LoadingScope loading;
            made[i] = load_product(maps[i], candidates);
            // The slot stays empty, which is what makes keep_unloaded() pick this entry up.
            if (!made[i])
                log()->info("load_user_default_devices(): {} is not a product this station knows, kept as saved",
                            type);
        } catch (const SkipEntry &e) {
            log()->warn("key error when loading device, skipping this device ({})", e.what());
        } catch (const LoadFailure &e) {
            log()->error("Attribute error when attempting to load device settings: {}", e.what());
            // Nothing is written now; the entries not loaded stay for the next save.
            keep_unloaded();
            return LOAD_ERROR;
        }
    }
    // Serial master arms go first, so when both kinds name the same arm the serial one gets it.
    // Within one kind the file order decides.
    for (const char *kind : {"MasterArm", "HIDMasterArm"}) {
        for (size_t i = 0; i < maps.size(); ++i) {
            if (device_type(maps[i]) != kind)
                continue;
            try {
                // Compared as a std::string, since comparing two char pointers would compare
                // addresses.
                if (kind == std::string("MasterArm"))
                    made[i] = load_master_arm(maps[i]);
                else
                    made[i] = load_hid_master_arm(maps[i]);
            } catch (const std::exception &e) {
                // No error in a master arm ends the load, in contrast to products; its entry is
                // kept like other skipped ones.
                log()->warn("load_user_default_devices(): {} skipped: {}", kind, e.what());
            }
        }
    }
    keep_unloaded();
    // Arms that were alive before the load count too. When the file's arms were all skipped, the
    // default arm is added and their entries are still kept.
    if (ProductType::get_instances_from_type({ProductType::HS1_ACTUATOR, ProductType::HS2_ACTUATOR}).empty())
        load_default_product();
    save_user_settings();
    return LOAD_OK;
}

// Lists kept entries without a living predecessor first, then the products, the master arms and
// the HID master arms, with the remaining kept entries right behind their predecessor. The map is
// keyed by address just for lookups within this call; the order of the output comes from the
// instance lists.
loadsave::Json DeviceManager::user_devices_settings()
{
    // Kept entries go after the nearest object still alive that preceded them in the file.
    std::vector<Json> front;
    std::map<const QObject *, std::vector<Json>> after;
    for (const KeptEntry &k : kept_entries()) {
        const auto anchor =
            std::find_if(k.preceding.begin(), k.preceding.end(), [](const QPointer<QObject> &p) { return !p.isNull(); });
        if (anchor == k.preceding.end())
            front.push_back(k.map);
        else
            after[anchor->data()].push_back(k.map);
    }
    Json list = Json::array();
    for (Json &map : front)
        list.push_back(std::move(map));
    // Entries kept behind the same object come out in file order, because they were collected in
    // that order.
    const auto add = [&](QObject *object, Json map) {
        list.push_back(std::move(map));
        if (auto it = after.find(object); it != after.end())
            for (Json &k : it->second)
                list.push_back(std::move(k));
    };
    // A MasterArm is a product too and would be listed twice without this test.
    for (HSProduct *p : HSProduct::instances())
        if (!dynamic_cast<MasterArm *>(p))
            add(p, product_settings(*p));
    for (MasterArm *m : MasterArm::instances())
        add(m, master_arm_settings(*m));
    for (HIDMasterArm *h : HIDMasterArm::instances())
        add(h, hid_master_arm_settings(*h));
    return list;
}

// A call made while a product is being restored reports success without writing; the save at the
// end of the load covers it.
bool DeviceManager::save_user_settings()
{
    if (loading_depth() > 0)
        return true; // the file already holds what is being loaded
    bool ok = true;
    // The two files are tried independently: a failure with the first is remembered in the result
    // and does not keep the second from being written.
    const auto write = [&](const Json &value, const char *file) {
        try {
            loadsave::save_settings(value, file);
        } catch (const std::exception &e) {
            ok = false;
            log()->error("save_user_settings(): {} could not be written, it keeps its previous content: {}", file,
                         e.what());
        }
    };
    write(user_devices_settings(), USER_DEVICES_FILENAME);
    write(ConnectionManager::user_connections_settings(), USER_CONNECTIONS_FILENAME);
    // Failing to remove the old file is a warning only and does not turn the result into false,
    // since both current files may be written correctly.
    try {
        const auto old = loadsave::get_settings_file_path(USER_OLD_POS_PRESETS_FILENAME);
        if (old && std::filesystem::exists(*old))
            loadsave::delete_filename(USER_OLD_POS_PRESETS_FILENAME);
    } catch (const std::exception &e) {
        log()->warn("save_user_settings(): {} could not be removed: {}", USER_OLD_POS_PRESETS_FILENAME, e.what());
    }
    return ok;
}
