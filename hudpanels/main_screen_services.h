#pragma once
// What the main screen needs of parts of the station that live elsewhere (products, controllers,
// data loggers, the help panel, the simulator mode ...). The application fills in what exists;
// an empty hook means that part is not there, and the main screen does without it.
#include "HC_Core/enums/modes.h"
#include "HC_Core/hold_switch.h"

#include <QObject>

class DataLogging;
#include <QString>
#include <functional>
#include <memory>
#include <vector>

// A product as the menus list it.
struct ProductEntry {
    QObject *product = nullptr;
    QString name;
    // HS1_ACTUATOR, HS2_ACTUATOR, ALTERNATIVE ...
    QString product_type;
    // The product's class (ProductVelto5, ProductHN2, ProductHL, ProductMorvicHub ...).
    QString class_name;
};

// A hand controller as the controllers list shows it.
struct ControllerEntry {
    QObject *controller = nullptr;
    QString name;
    // "Master Arm" or "HID Master Arm".
    QString type;
};

// What the emergency stop needs of an arm.
class EmergencyStopArm {
public:
    virtual ~EmergencyStopArm() = default;
    // Ends every latched demand of the arm.
    virtual void set_controls_off() = 0;
    // MODE [mode] to every device (255) on the arm's connection, sent even while sending is
    // switched off (an update or a factory tool owns the link).
    virtual void send_mode_to_all(Mode mode) = 0;
    // Holds the arm's controls off until the hold is released.
    [[nodiscard]] virtual HoldSwitch::Hold hold_controls() = 0;
};

// The feedback monitor of the selected arm.
class FeedbackMonitor {
public:
    virtual ~FeedbackMonitor() = default;
    virtual void set_product(QObject *product) = 0;
    virtual void remove_instance() = 0;
    // Its controller and layout, shown in the monitor section.
    virtual QObject *controller() = 0;
    virtual QString layout() const = 0;
};

struct MainScreenServices {
#ifdef Q_OS_WIN
    bool windows = true;
#else
    bool windows = false;
#endif
    // --- devices list ---
    std::function<std::vector<ProductEntry>()> products;
    // Makes the default arm (a ProductVelto5) with that name; nothing when products cannot be made.
    std::function<QObject *(const QString &name)> make_default_arm;
    // --- controllers list ---
    // Every serial master arm, then every USB HID master arm.
    std::function<std::vector<ControllerEntry>()> controllers;
    std::function<ControllerEntry()> make_master_arm;
    // --- tools list and data-logging button ---
    // The first DataLogging object, or nothing.
    std::function<DataLogging *()> first_datalogger;
    std::function<bool()> any_logger_enabled;
    std::function<bool()> logging_now;
    std::function<void(bool)> set_logging_now;
    std::function<void()> save_all_dataloggers;
    // What the data-logging button says: "Logging" while the loggers write, "Record" while they
    // wait for a press, else a few words on why they do not; `fault` when they cannot write.
    struct LoggerBadge {
        QString text = QStringLiteral("Record");
        bool fault = false;
    };
    std::function<LoggerBadge()> logger_badge;
    // The operator saw a failure on the button: it may go.
    std::function<void()> clear_logger_failures;
    // --- emergency stop ---
    // Every ProductArm, in turn.
    std::function<std::vector<std::unique_ptr<EmergencyStopArm>>()> arms;
    // Stops every master-arm passthrough at once (engage). The master arms' own stop holds keep
    // the links away until they are released.
    std::function<void()> stop_all_passthrough;
    // A stop hold on every master arm, serial or USB HID, paired or not; each then waits for its
    // operator, so releasing the holds does not make it drive again on its own.
    std::function<std::vector<HoldSwitch::Hold>()> hold_master_arms;
    std::function<void()> disable_simulator_mode;
    // --- arm control panel: the arm control HUD button puts it on screen (true) or takes it away ---
    std::function<void(bool)> toggle_control_panel;
    // --- help side panel ---
    std::function<void()> open_status_tab;
    std::function<void(bool)> toggle_help_panel;
    // --- tours: starts the tour of that name (the guides, a new master arm's autoconnect); false
    // when there is no such tour ---
    std::function<bool(const QString &name)> start_tour;
    // --- feedback monitor: nothing for products that have none ---
    std::function<std::unique_ptr<FeedbackMonitor>(QObject *product)> make_monitor;
    std::function<bool(QObject *product)> is_arm;
};

// The one services object of a main screen, shared by every menu and list made from it: a hook
// that a later part fills in reaches all of them.
using SharedServices = std::shared_ptr<MainScreenServices>;
