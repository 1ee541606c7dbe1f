#pragma once
// For tests of the health displays (error summary, notices, health card): the real product
// classes without a link, a home folder of their own, arms and master arms made by the test, and
// hardware-status counters written as the boards' processing would leave them.
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "station_test_app.h"
#include "temp_home.h"

#include <initializer_list>
#include <memory>
#include <vector>

// A counter holding each flag `count` times, last seen at `when`.
inline HwStatusCounter counter_with(std::initializer_list<HardwareStatus> flags, DeviceClock::TimePoint when = {},
                                    int count = 1)
{
    HwStatusCounter c;
    for (HardwareStatus f : flags)
        c[f] = HwStatusEntry{count, when};
    return c;
}

class HealthProductsTest : public StationAppFirst, public ProductClassTest {
protected:
    void SetUp() override
    {
        // A home folder of its own before the product classes are in use.
        ProductTest::SetUp();
        home = std::make_unique<TempHome>();
        use_product_classes();
    }
    // What the test built on the products goes first (extend in fixtures).
    virtual void before_products_go() {}
    void destroy_products() override
    {
        before_products_go();
        for (auto &p : products)
            p->remove_self();
        products.clear();
        masters.clear();
        selection.reset();
    }
    // An arm of that class without its watchdogs (its boards' connected flags are the test's).
    ProductArm &arm(const char *cls = "ProductMorvic7")
    {
        ProductArm &a = make(cls, nullptr);
        a.stop_runtime_loops();
        return a;
    }
    MasterArm &master_arm()
    {
        masters.push_back(std::make_unique<MasterArm>());
        return *masters.back();
    }

    std::unique_ptr<TempHome> home;
    std::vector<std::unique_ptr<MasterArm>> masters;
};
