#include "hudpanels/station_services.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/linked_product.h"

void LinkedProductStopArm::set_controls_off()
{
    product_->set_controls_off();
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

MainScreenServices station_services()
{
    MainScreenServices services;
    services.arms = [] {
        std::vector<std::unique_ptr<EmergencyStopArm>> arms;
        for (LinkedProduct *product : LinkedProduct::instances())
            if (product->kind() == LinkedProduct::Kind::Arm)
                arms.push_back(std::make_unique<LinkedProductStopArm>(product));
        return arms;
    };
    services.stop_all_passthrough = [] { stop_every_passthrough(); };
    return services;
}
