#pragma once
// A fixture for tests of real arm classes against the real connection server child: the server,
// the product classes with the build tree's arm configurations, global settings that own the
// sending switch, a linked connection "COM3", and the arms the test made on it (removed first at
// the end). Include it only in tests built with the program (HC_HUD_PROGRAM).
#include "built_arm_configurations.h"
#include "global_settings.h"
#include "link_handle_fixture.h"
#include "made_products.h"
#include "products/arm_simulation.h"
#include "products/base_products.h"
#include "products/product_classes.h"
#include "products/selected_device_manager.h"
#include "temp_home.h"

#include <chrono>
#include <memory>
#include <vector>

// A base to put before ArmLinkTest: the application first, whose loop serves the sockets made
// later, then a home folder for the settings the fixture makes.
struct ArmLinkHome {
    ArmLinkHome() { qt_test_app(); }
    TempHome home;
};

class ArmLinkTest : public LinkHandleTest, public MadeProducts {
protected:
    // Generous: the machine running the tests may be busy. Waits end as soon as their condition
    // holds, so these cost nothing when all goes well.
    static constexpr std::chrono::seconds LINK_TIMEOUT{20}; // the server making a link, a switch completing

    void SetUp() override
    {
        start(true);
        ASSERT_TRUE(client);
        client->instruction_timeout = LINK_TIMEOUT;
        ArmSimulation::link_ready_timeout = std::chrono::duration_cast<std::chrono::milliseconds>(LINK_TIMEOUT);
        use_built_arm_configurations();
        register_product_classes();
        if (!SelectedDeviceManager::instance)
            selection = std::make_unique<SelectedDeviceManager>();
        settings = std::make_unique<GlobalSettings>();
        settings->set_connections_enabled(true); // the settings own the sending switch
        com3 = new_handle();
        com3->name = QStringLiteral("COM3");
        ASSERT_TRUE(run_task(com3->wait_for_link()).value.value_or(nullptr)) << "COM3 got no server link";
    }
    void TearDown() override
    {
        for (auto &p : products)
            p->remove_self();
        run_for(std::chrono::milliseconds(50));
        products.clear();
        selection.reset();
        settings.reset();
        ArmSimulation::link_ready_timeout = std::chrono::milliseconds(5000);
        LinkHandleTest::TearDown();
    }

    using MadeProducts::make;
    // An arm of that class on COM3.
    ProductArm &make(QAnyStringView class_name) { return MadeProducts::make(class_name, com3); }
    // A board's position as its heartbeats reported it.
    static std::optional<double> position_of(Device *d)
    {
        const ObservableBase *p = d->property("position");
        if (!p || !p->has_value())
            return std::nullopt;
        return p->variant().toDouble();
    }

    std::unique_ptr<SelectedDeviceManager> selection;
    std::unique_ptr<GlobalSettings> settings;
    CommConnection *com3 = nullptr;
};
