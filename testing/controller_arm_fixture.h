#pragma once
// For tests of a hand controller's front end on real arm classes: a sandboxed settings folder for
// the controller's files, arms on the test link whose joints allow 1.0 of velocity, and the
// velocity latched on a joint. A fixture makes its controller in SetUp and lets it go in
// release_controller, which runs before the products go.
#include "HC_Core/enums/packets.h"
#include "product_class_test_fixture.h"
#include "products/devices/base_devices.h"
#include "temp_home.h"

#include <memory>
#include <optional>

class ControllerArmTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        home = std::make_unique<TempHome>();
        ProductClassTest::SetUp();
    }
    virtual void release_controller() {}
    void destroy_products() override
    {
        release_controller();
        ProductClassTest::destroy_products();
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        home.reset();
    }
    ProductArm *make_arm(const char *cls, const QString &name)
    {
        auto *arm = &make(cls, nullptr);
        arm->name = name;
        arm->set_connection(link.get());
        for (Device *joint : arm->joints_list())
            joint->capability<Joint>()->velocity_limit_max = 1.0;
        return arm;
    }
    // The VELOCITY latched for joint `index`, or nothing when none is.
    static std::optional<double> latched(ProductArm *arm, int index)
    {
        const int id = arm->joints_list()[size_t(index)]->device_id();
        const auto it = arm->controls.find(id);
        if (it == arm->controls.end() || it->second.packet_id != int(PacketID::VELOCITY))
            return std::nullopt;
        return it->second.values.front();
    }

    std::unique_ptr<TempHome> home;
};
