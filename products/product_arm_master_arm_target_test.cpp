// Arms as the USB HID master arm sees them: their product-type groups, pairing by name, and an arm
// that is removed or destroyed leaving its master arm without a target.
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "fake_hid.h"
#include "product_class_test_fixture.h"

#include <gtest/gtest.h>

namespace {

using G = MasterArmTarget;

// Adds a master arm to the product fixture, built on a fake HID backend and with start_threads
// off, so tests drive it by direct calls.
class ProductArmMasterArmTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        ProductClassTest::SetUp();
        HIDMasterArm::Options o;
        o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
        o.start_threads = false;
        hid = std::make_unique<HIDMasterArm>(std::move(o));
    }
    void destroy_products() override
    {
        // The master arm goes first, while the arms it may still be paired with exist.
        hid.reset();
        ProductClassTest::destroy_products();
    }
    // Hides the base fixture's make() to add a name. The name goes to products.back(), so the base
    // call must have appended the new product; an empty name leaves the product's own one.
    template <typename T>
    T &make(const QString &name = {})
    {
        T &made = ProductClassTest::make<T>();
        if (!name.isEmpty())
            products.back()->name.set(name);
        return made;
    }

    std::unique_ptr<HIDMasterArm> hid;
};

// Groups are bit masks compared whole, so an extra group fails as surely as a missing one.
TEST_F(ProductArmMasterArmTest, GroupsFollowTheProductTypeLists)
{
    EXPECT_EQ(make<ProductVelto5>().product_groups(), G::HS1_ACTUATOR | G::HS1_GRABBER);
    EXPECT_EQ(make<ProductVelto5Probe>().product_groups(), G::HS1_ACTUATOR | G::HS1_PROBE);
    EXPECT_EQ(make<ProductVeltoGrabber>().product_groups(), G::HS1_ACTUATOR | G::HS1_GRABBER | G::HS2_GRABBER);
    EXPECT_EQ(make<ProductMorvic7>().product_groups(), G::HS2_ACTUATOR | G::HS2_GRABBER);
    EXPECT_EQ(make<ProductMorvicSingleRotate>().product_groups(), unsigned(G::HS2_ACTUATOR));
    auto &camera = make<ProductHN2>();
    EXPECT_EQ(camera.product_groups(), 0u);
    EXPECT_FALSE(camera.is_actuator());
    EXPECT_EQ(make<ProductMorvic7>().product_class_name(), "ProductMorvic7");
}

// Both arms match "left": the earlier one in the list is paired and the later one stays free.
TEST_F(ProductArmMasterArmTest, PairsWithOneArmOfARepeatedNameAndDrivesItsClassDefaults)
{
    auto &first = make<ProductMorvic7>("left");
    auto &second = make<ProductMorvic7>("left");
    std::vector<MasterArmTarget *> arms{&first, &second};
    EXPECT_EQ(hid->pair_by_name("left", arms), &first);
    EXPECT_EQ(first.paired_master_arm(), hid.get());
    EXPECT_EQ(second.paired_master_arm(), nullptr);
    EXPECT_EQ(hid->target_product(), static_cast<LinkedProduct *>(&first));
    EXPECT_EQ(hid->masterarm_control_packet, PacketID::POSITION_VELOCITY_DEMAND);
    EXPECT_EQ(hid->default_pause_mode, Mode::POSITION_HOLD);
}

// Covers both ways out: remove_self() on an arm that lives on, and plain destruction.
TEST_F(ProductArmMasterArmTest, RemovedOrDestroyedArmsLeaveTheMasterArm)
{
    auto &removed = make<ProductVelto5>("a");
    hid->set_target_product(&removed);
    removed.remove_self();
    EXPECT_EQ(hid->target(), nullptr);
    EXPECT_EQ(removed.paired_master_arm(), nullptr);

    hid->set_target_product(&make<ProductVelto3>("b"));
    // Arm "b" was made last, so this drops it without a remove_self() call.
    products.pop_back();
    EXPECT_EQ(hid->target(), nullptr);
    EXPECT_EQ(hid->target_product(), nullptr);
}

} // namespace
