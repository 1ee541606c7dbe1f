#pragma once
// The main screen's services wired to the station as it is: the emergency stop reaches every arm
// the device link knows (LinkedProduct) on its own connection, and stops every master-arm
// passthrough by removing each connection's slave link. Parts built later fill in the rest.
#include "hudpanels/main_screen_services.h"

class CommConnection;
class LinkedProduct;

// An arm as the emergency stop drives it: the product's controls, and MODE packets on its
// connection with the override flag (they go out even while sending is switched off).
class LinkedProductStopArm : public EmergencyStopArm {
public:
    explicit LinkedProductStopArm(LinkedProduct *product) : product_(product) {}
    void set_controls_off() override;
    void send_mode_to_all(Mode mode) override;
    // The serial master arm's force_stop is set by its own product once it exists; the link's
    // passthrough is stopped meanwhile by stop_every_passthrough.
    void set_master_arm_force_stop(bool) override {}

private:
    LinkedProduct *product_;
};

// MODE [mode] to every device on the connection, with the override flag.
void send_mode_to_all(CommConnection *connection, Mode mode);
// Every connection's master-arm slave link removed.
void stop_every_passthrough();

MainScreenServices station_services();
