// The inspection arm's probe manager on a probe board with a memory: the probe's offset, length
// and diameter from DH sets 0 and 1 and the KM float parameters, read again until the board has
// answered, and a read task that ends with the product.
#include "manager/probe_setup_manager.h"

#include "HC_Core/enums/packets.h"
#include "products/devices/board_devices.h"
#include "products/product_velto.h"

#include "arm_product_fixture.h"
#include "board_memory_connection.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ProbeSetup : public ArmProductTest {
protected:
    void SetUp() override
    {
        ArmProductTest::SetUp();
        ProbeSetupManager::read_period = 5ms;
        ProbeSetupManager::install();
        arm = &make<ProductVelto5Probe>();
        psm = dynamic_cast<ProbeSetupManager *>(arm->probe_setup_manager.get());
        ASSERT_TRUE(psm) << "the installed maker was not used";
        probe_id = arm->joints_list().front()->device_id();
        arm->joints_list().front()->set_connection(&board);
    }
    void TearDown() override
    {
        ArmProductTest::TearDown();
        ProbeSetupManager::uninstall();
        ProbeSetupManager::read_period = 2000ms;
    }

    ProductVelto5Probe *arm = nullptr;
    ProbeSetupManager *psm = nullptr;
    BoardMemoryConnection board;
    int probe_id = 0;
};

TEST_F(ProbeSetup, TheSavedSettingsHoldUntilTheBoardAnswers)
{
    EXPECT_EQ(psm->probe_offset(), 25);
    psm->set_probe_settings(30, 110, 20);
    EXPECT_EQ(psm->probe_offset(), 30);
    EXPECT_EQ(psm->probe_length(), 110);
    EXPECT_EQ(psm->probe_diameter(), 20);
    psm->set_probe_settings(NAN, 1, 1);
    EXPECT_EQ(psm->probe_offset(), 30);
}

TEST_F(ProbeSetup, TheBoardsSetsGiveOffsetLengthAndDiameterAsTheyArrive)
{
    board.put(probe_id, int(PacketID::KM_DH_PARAMETERS_0), PacketValue::floats({44, 0, 0, 0, 0, 0}));
    // Only the DH set 0 is there: the length and diameter keep their values.
    ASSERT_TRUE(run_until([&] { return psm->probe_offset() == 44 - 14; }, 5s));
    EXPECT_EQ(psm->probe_length(), 100);
    EXPECT_EQ(psm->probe_diameter(), 25);
    board.put(probe_id, int(PacketID::KM_DH_PARAMETERS_1), PacketValue::floats({0, 120, 0, 0, 0, 0}));
    board.put(probe_id, int(PacketID::KM_FLOAT_PARAMETERS), PacketValue::floats({0, 0, 0, 0, 15, 0}));
    // The read task asks again for what is still missing.
    ASSERT_TRUE(run_until([&] { return psm->probe_length() == 120 && psm->probe_diameter() == 30; }, 10s));
    EXPECT_EQ(psm->probe_offset(), 30);
}

TEST_F(ProbeSetup, ANonFiniteBoardValueChangesNothing)
{
    board.put(probe_id, int(PacketID::KM_DH_PARAMETERS_1), PacketValue::floats({0, NAN, 0, 0, 0, 0}));
    auto &hv = dynamic_cast<HV703 &>(*arm->joints_list().front());
    run_task(hv.get_dh_parameters(1));
    EXPECT_EQ(psm->probe_length(), 100);
}

TEST_F(ProbeSetup, TheReadTaskEndsWithItsProduct)
{
    ASSERT_TRUE(psm->reading());
    arm->remove_self();
    ASSERT_TRUE(run_until([&] { return !psm->reading(); }, 5s));
    const size_t asked = board.requests.size();
    run_for(50ms);
    EXPECT_EQ(board.requests.size(), asked);
}

} // namespace
