// Holding a product still: which holds each kind of product gets, that the paired master arm of
// either kind is held with its arm, and that giving the hold back never ends another owner's.
#include "products/product_hold.h"

#include "HC_Core/devicemanager/hidmasterarm.h"
#include "fake_hid.h"
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"

#include <gtest/gtest.h>

namespace {

// Adds a USB HID master arm on a fake backend to the product fixture, and room for a serial master
// arm that a test creates when it needs one.
class ProductHoldTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        ProductClassTest::SetUp();
        HIDMasterArm::Options o;
        o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
        // Without its threads the master arm does nothing in the background, so its stopped state
        // changes through the calls made here.
        o.start_threads = false;
        hid = std::make_unique<HIDMasterArm>(std::move(o));
    }
    void destroy_products() override
    {
        // The master arms go first because `hid` may still target one of the products destroyed
        // below.
        hid.reset();
        master.reset();
        ProductClassTest::destroy_products();
    }
    ProductArm &arm()
    {
        // The product stays owned by the fixture, so the reference is good until
        // destroy_products().
        return make("ProductMorvic7", nullptr);
    }

    std::unique_ptr<HIDMasterArm> hid;
    std::unique_ptr<MasterArm> master;
};

} // namespace

TEST_F(ProductHoldTest, AnArmIsHeldWithItsPairedMasterArmAndAMasterArmByItsStop)
{
    ProductArm &alone = arm();
    ProductArm &paired = arm();
    // Pairs the master arm with `paired` alone, which lets the checks on `alone` show that an
    // unrelated master arm stays free.
    hid->set_target_product(&paired);
    master = std::make_unique<MasterArm>();

    {
        // The inner scope ends all three holds through their destructors, without a call to
        // release().
        ProductHold a = hold_product_still(&alone, "upload");
        EXPECT_TRUE(a.holding());
        EXPECT_EQ(alone.control_holds().holders(), std::vector<std::string>{"upload"});
        EXPECT_FALSE(hid->stopped()) << "a master arm paired with another arm was held";

        ProductHold p = hold_product_still(&paired, "upload");
        EXPECT_EQ(paired.control_holds().holders(), std::vector<std::string>{"upload"});
        EXPECT_TRUE(hid->stopped()) << "the arm's master arm may still drive it";

        ProductHold m = hold_product_still(master.get(), "upload");
        EXPECT_TRUE(master->stopped());
    }
    EXPECT_FALSE(alone.control_holds().held());
    EXPECT_FALSE(paired.control_holds().held());
    EXPECT_FALSE(hid->stopped());
    EXPECT_FALSE(master->stopped());

    ProductHold none = hold_product_still(nullptr, "upload");
    EXPECT_FALSE(none.holding());
}

TEST_F(ProductHoldTest, GivingTheHoldBackLeavesAnEmergencyStopHeld)
{
    ProductArm &paired = arm();
    hid->set_target_product(&paired);
    // Taken before the upload's hold, under another holder name, so two owners overlap on both the
    // arm and its master arm.
    HoldSwitch::Hold estop_controls = paired.hold_controls("emergency stop");
    HoldSwitch::Hold estop_master = hid->hold_stop("emergency stop");

    ProductHold hold = hold_product_still(&paired, "upload");
    hold.release();
    hold.release(); // a second release is harmless
    EXPECT_FALSE(hold.holding());
    EXPECT_EQ(paired.control_holds().holders(), std::vector<std::string>{"emergency stop"});
    EXPECT_TRUE(hid->stopped());

    // A hold moved into another keeps holding; the one it replaces is given back.
    ProductHold first = hold_product_still(&paired, "first");
    // Three names now hold the controls: "emergency stop", "first" and "second".
    ProductHold second = hold_product_still(&paired, "second");
    first = std::move(second);
    EXPECT_EQ(paired.control_holds().holders(), (std::vector<std::string>{"emergency stop", "second"}));
    // `first` now carries the hold named "second", so this leaves the emergency stop as the last
    // holder.
    first.release();
    estop_controls.release();
    estop_master.release();
    EXPECT_FALSE(paired.control_holds().held());
    EXPECT_FALSE(hid->stopped());
}
