#include "hudpanels/station_services.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/linked_product.h"
#include "hc_asyncio.h"
#include "products/base_products.h"
#include "simulator_mode_manager/simulator_mode_manager.h"

#include <algorithm>

void LinkedProductStopArm::set_controls_off()
{
    product_->set_controls_off();
}

void LinkedProductStopArm::set_master_arm_force_stop(bool on)
{
    if (auto *arm = dynamic_cast<ProductArm *>(product_); arm && arm->master_arm)
        arm->master_arm->set_force_stop(on);
}

void LinkedProductStopArm::send_mode_to_all(Mode mode)
{
    ::send_mode_to_all(product_->connection(), mode);
}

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

MainScreenServices station_services()
{
    MainScreenServices services;
    services.arms = [] {
        std::vector<std::unique_ptr<EmergencyStopArm>> arms;
        for (LinkedProduct *product : emergency_stop_targets())
            arms.push_back(std::make_unique<LinkedProductStopArm>(product));
        return arms;
    };
    services.is_arm = [](QObject *product) { return dynamic_cast<ProductArm *>(product) != nullptr; };
    services.stop_all_passthrough = [] { stop_every_passthrough(); };
    services.disable_simulator_mode = [] {
        if (SimulatorModeManager *manager = SimulatorModeManager::instance())
            hc_asyncio::create_task(manager->disable_simulator_mode(), "disable_simulator_mode");
    };
    services.any_logger_enabled = [] { return DataLogging::any_enabled(); };
    services.logging_now = [] { return DataLogging::logging_now(); };
    services.set_logging_now = [](bool on) { DataLogging::set_logging_now(on); };
    services.save_all_dataloggers = [] { DataLogging::save_all_dataloggers_to_json_file(); };
    return services;
}
