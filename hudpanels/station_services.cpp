/*
 * Fills a table of callbacks through which the main screen lists, makes, stops and logs the
 * station's devices. station_services() builds the table; its lambdas read the live instance lists
 * each time they are called, so the screen sees products made or removed later. Products made
 * through it pass through make_owned(), which parents them to the owner and then saves the device
 * list. For an emergency stop, the targets are gathered into one list without duplicates and
 * wrapped in adapters that borrow the products, while master arms are held through Hold objects
 * the caller has to keep.
 */
#include "hudpanels/station_services.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/linked_product.h"
#include "devicemanager/devicemanager.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"
#include "products/product_type.h"
#include "products/product_velto.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <QPointer>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace {

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = getLogger("hudpanels.station_services");
    return logger;
}

// What the menus made must survive a restart. A failed save is logged by the device manager;
// what was made stays.
void save_user_devices_after_menu_change()
{
    DeviceManager::save_user_settings();
}

// Builds a product for the menus and hands it to its owner; nothing (and the error in the log)
// when it cannot be built, so a broken installation never takes the screen down.
template <typename T, typename Make>
T *make_owned(QObject *owner, const char *what, Make make)
{
    // Until release() the unique_ptr owns the product, so a throw from make() leaves nothing
    // half-made behind.
    std::unique_ptr<T> made;
    try {
        made = make();
    } catch (const std::exception &e) {
        log()->error("Cannot make a new {}: {}", what, e.what());
        return nullptr;
    }
    // The parent is set before release(), so the product has an owner at each step. From then on
    // the returned pointer is only borrowed: deleting the owner deletes the product.
    made->setParent(owner);
    T *kept = made.release();
    // Saving comes last, when the product is complete and owned; the catch above does not cover
    // this call.
    save_user_devices_after_menu_change();
    return kept;
}

} // namespace

void LinkedProductStopArm::set_controls_off()
{
    product_->set_controls_off();
}

// The cast picks out products that have controls to hold; others get an empty Hold, so the caller
// need not tell them apart. The holder name is the same one the master arms get from the
// hold_master_arms service.
HoldSwitch::Hold LinkedProductStopArm::hold_controls()
{
    if (auto *controlled = dynamic_cast<HSControlProduct *>(product_))
        return controlled->hold_controls("emergency stop");
    return {};
}

// The leading :: is needed because this member hides the free function of the same name.
void LinkedProductStopArm::send_mode_to_all(Mode mode)
{
    ::send_mode_to_all(product_->connection(), mode);
}

// A null connection is accepted and sends nothing.
void send_mode_to_all(CommConnection *connection, Mode mode)
{
    constexpr int ALL_DEVICES = 255;
    if (connection)
        connection->send(ALL_DEVICES, static_cast<int>(PacketID::MODE), PacketValue::ints({static_cast<int>(mode)}),
                         false, false, /*override=*/true);
}

void stop_every_passthrough()
{
    for (CommConnection *connection : CommConnection::connections())
        connection->remove_master_arm_slave();
}

namespace {

// The holds last only as long as the returned objects, so dropping the vector lets the arms go
// again. The wait for an operator is separate state on the link and outlives the holds. With one
// serial and two USB HID arms the result has three holds, the serial one first.
std::vector<HoldSwitch::Hold> hold_master_arms(const std::string &holder, bool wait_for_operator)
{
    std::vector<MasterArmLink *> links;
    for (MasterArm *arm : MasterArm::instances())
        links.push_back(arm);
    for (HIDMasterArm *arm : HIDMasterArm::instances())
        links.push_back(arm);
    std::vector<HoldSwitch::Hold> holds;
    for (MasterArmLink *link : links) {
        holds.push_back(link->hold_stop(holder));
        if (wait_for_operator)
            link->wait_for_operator();
    }
    return holds;
}

} // namespace

std::vector<HoldSwitch::Hold> hold_every_master_arm(const std::string &holder)
{
    return hold_master_arms(holder, true);
}

std::vector<HoldSwitch::Hold> hold_every_master_arm_for_tool(const std::string &holder)
{
    return hold_master_arms(holder, false);
}

// Both lists are compared as LinkedProduct pointers, so a ProductArm that also reports Kind::Arm
// is found in the first part and not added twice.
std::vector<LinkedProduct *> emergency_stop_targets()
{
    std::vector<LinkedProduct *> out;
    for (HSProduct *arm : ProductArm::instances())
        out.push_back(arm);
    // Stopping one product too many is harmless; missing one is not.
    for (LinkedProduct *product : LinkedProduct::instances())
        if (product->kind() == LinkedProduct::Kind::Arm && std::find(out.begin(), out.end(), product) == out.end())
            out.push_back(product);
    return out;
}

QString product_type_name(const HSProduct &product)
{
    // The order of this table decides the answer: a product whose class fits both HS1_ACTUATOR and
    // ALTERNATIVE is reported as HS1_ACTUATOR, since the first match returns.
    static const std::pair<const char *, ProductClassList> types[] = {
        {"HS1_ACTUATOR", ProductType::HS1_ACTUATOR},
        {"HS2_ACTUATOR", ProductType::HS2_ACTUATOR},
        {"ALTERNATIVE", ProductType::ALTERNATIVE},
        {"CONTROL_PASSTHROUGH", ProductType::CONTROL_PASSTHROUGH},
    };
    for (const auto &[name, list] : types)
        for (const ProductClass *cls : ProductType::get_class_definitions({list}))
            if (product.product_class().is_subclass_of(*cls))
                return QString::fromLatin1(name);
    return {};
}

// Names are copied when the list is built, so after a rename it must be fetched again. The product
// pointers are borrowed.
std::vector<ProductEntry> product_entries()
{
    std::vector<ProductEntry> out;
    for (HSProduct *product : HSProduct::instances())
        out.push_back({product, product->product_name(), product_type_name(*product), product->product_class().name()});
    return out;
}

std::vector<ControllerEntry> controller_entries()
{
    std::vector<ControllerEntry> out;
    for (MasterArm *arm : MasterArm::instances())
        out.push_back({arm, arm->product_name(), QStringLiteral("Master Arm")});
    for (HIDMasterArm *arm : HIDMasterArm::instances())
        out.push_back({arm, arm->name(), QStringLiteral("HID Master Arm")});
    return out;
}

MainScreenServices station_services(QObject *product_owner)
{
    MainScreenServices services;
    services.products = [] { return product_entries(); };
    services.controllers = [] { return controller_entries(); };
    if (product_owner) {
        // The lambdas may outlive the owner. QPointer becomes null when the owner is destroyed,
        // and the two makers then return nothing instead of creating a product with no parent.
        QPointer<QObject> owner(product_owner);
        services.make_default_arm = [owner](const QString &name) -> QObject * {
            if (!owner)
                return nullptr;
            return make_owned<ProductVelto5>(owner, "device", [&] {
                auto arm = std::make_unique<ProductVelto5>();
                // Settings are loaded inside the callable so that an exception here is caught and
                // logged by make_owned(), and the unfinished arm is destroyed. Capturing by
                // reference is fine because make_owned() runs the callable before it returns.
                arm->load_settings({.loaded_name = name});
                return arm;
            });
        };
        services.make_master_arm = [owner]() -> ControllerEntry {
            if (!owner)
                return {};
            MasterArm *arm = make_owned<MasterArm>(owner, "master arm", [] { return std::make_unique<MasterArm>(); });
            // A failed build is already logged; the empty entry tells the menu so, and the name is
            // not read through a null pointer.
            if (!arm)
                return {};
            return {arm, arm->product_name(), QStringLiteral("Master Arm")};
        };
    }
    // New adapters are made on each call from the targets of that moment. They hold plain
    // pointers, so they should be used at once and not kept past the life of a product.
    services.arms = [] {
        std::vector<std::unique_ptr<EmergencyStopArm>> arms;
        for (LinkedProduct *product : emergency_stop_targets())
            arms.push_back(std::make_unique<LinkedProductStopArm>(product));
        return arms;
    };
    services.is_arm = [](QObject *product) { return dynamic_cast<ProductArm *>(product) != nullptr; };
    services.stop_all_passthrough = [] { stop_every_passthrough(); };
    services.hold_master_arms = [] { return hold_every_master_arm("emergency stop"); };
    // Ending simulator mode is a coroutine started as a task, so this returns without waiting for
    // its result. Without a manager there is nothing to end.
    services.disable_simulator_mode = [] {
        if (SimulatorModeManager *manager = SimulatorModeManager::instance())
            hc_asyncio::create_task(manager->disable_simulator_mode(), "disable_simulator_mode");
    };
    services.first_datalogger = []() -> DataLogging * {
        const auto &loggers = DataLogging::instances();
        // front() on an empty list is undefined, hence the check; callers get null when there is
        // no logger.
        return loggers.empty() ? nullptr : loggers.front();
    };
    services.any_logger_enabled = [] { return DataLogging::any_enabled(); };
    services.logging_now = [] { return DataLogging::logging_now(); };
    services.set_logging_now = [](bool on) { DataLogging::set_logging_now(on); };
    services.save_all_dataloggers = [] { DataLogging::save_all_dataloggers_to_json_file(); };
    services.logger_badge = [] {
        // Status is read once so that the text and the fault flag describe the same moment. An
        // empty status badge leaves the text at its default, and the fault flag is set for Failed
        // and NothingToLog alike.
        const DataLogging::Status status = DataLogging::overall_status();
        MainScreenServices::LoggerBadge badge;
        if (!status.badge.isEmpty())
            badge.text = status.badge;
        badge.fault = status.state == DataLogging::State::Failed || status.state == DataLogging::State::NothingToLog;
        return badge;
    };
    services.clear_logger_failures = [] { DataLogging::clear_failures(); };
    return services;
}
