#pragma once
// For tests of the diagnostic reports: real arms whose simulated boards answer through the real
// connection server (ArmLinkTest), a local tracker (FakeTracker), a sandboxed settings folder for
// the packet dumps, and bounds short enough that a silent board or a hanging tracker costs a test
// little. Include it only in tests built with the program (HC_HUD_PROGRAM).
#include "arm_link_fixture.h"
#include "asana_manager/asana_client.h"
#include "asana_manager/asana_manager.h"
#include "fake_tracker.h"
#include "hudpanels/modules/asana_report.h"
#include "temp_home.h"

#include <chrono>

class TrackerArmTest : public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        AsanaClient::call_timeout = std::chrono::seconds(2);
        AsanaManager::token_fetch_timeout = std::chrono::seconds(2);
        AsanaReport::dump_request_timeout = 0.2;
    }
    void TearDown() override
    {
        AsanaClient::call_timeout = std::chrono::seconds(30);
        AsanaManager::token_fetch_timeout = std::chrono::seconds(10);
        AsanaReport::dump_request_timeout = 0.4;
        ArmLinkTest::TearDown();
    }

    TempHome home;
    HttpResponder http;
    FakeTracker tracker{http};
};
