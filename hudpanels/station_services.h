#pragma once
// The main screen's services wired to the station as it is: the emergency stop reaches every
// ProductArm (and every other product the device link treats as an arm) on its own connection,
// stops every master-arm passthrough by removing each connection's slave link and holds every
// master arm of either kind stopped; in simulator mode it ends simulator mode instead; the feedback monitor is for arms. The devices and
// controllers lists show the live products and master arms, and their "New" buttons make them.
// Parts built later fill in the rest.
#include "hudpanels/main_screen_services.h"

#include <string>

class CommConnection;
class HSProduct;
class LinkedProduct;

// An arm as the emergency stop drives it: the product's controls, and MODE packets on its
// connection with the override flag (they go out even while sending is switched off).
class LinkedProductStopArm : public EmergencyStopArm {
public:
    explicit LinkedProductStopArm(LinkedProduct *product) : product_(product) {}
    void set_controls_off() override;
    void send_mode_to_all(Mode mode) override;
    // Nothing for a product without a control task.
    HoldSwitch::Hold hold_controls() override;

private:
    LinkedProduct *product_;
};

// MODE [mode] to every device on the connection, with the override flag.
void send_mode_to_all(CommConnection *connection, Mode mode);
// Every connection's master-arm slave link removed.
void stop_every_passthrough();
// A stop hold by `holder` on every master arm, serial then USB HID; each then waits for its
// operator.
std::vector<HoldSwitch::Hold> hold_every_master_arm(const std::string &holder);
// The same for a tool that takes the link for a while: the master arms resume by themselves once
// no hold remains, without waiting for their operators.
std::vector<HoldSwitch::Hold> hold_every_master_arm_for_tool(const std::string &holder);

// What the emergency stop drives: every ProductArm, then every other product of the arm kind,
// each once.
std::vector<LinkedProduct *> emergency_stop_targets();

// The name of a product's type as the menus tell products apart: the first of HS1_ACTUATOR,
// HS2_ACTUATOR, ALTERNATIVE and CONTROL_PASSTHROUGH whose classes the product is one of (a
// subclass counts), or "" for none.
QString product_type_name(const HSProduct &product);

// Every live product in creation order, with its type and class names.
std::vector<ProductEntry> product_entries();
// Every serial master arm, then every USB HID master arm, each in creation order.
std::vector<ControllerEntry> controller_entries();

// Products and master arms made from the menus belong to `product_owner` (a QObject parent, so
// whoever removes one may delete it sooner). Without an owner the menus make none.
MainScreenServices station_services(QObject *product_owner = nullptr);
