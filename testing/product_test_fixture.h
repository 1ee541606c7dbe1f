#pragma once
// A fixture for product tests: the Qt loop, sending enabled, the fallback connection "NONE", a
// recording connection for the product under test, and a virtual control clock, so a test runs
// control periods one by one without sleeping.
#include "HC_Core/sending_switch.h"
#include "qt_test_support.h"
#include "recording_connection.h"
#include "virtual_control_clock.h"

#include <gtest/gtest.h>

#include <memory>

class ProductTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        qt_test_app();
        sending_switch::install_plain(true);
        if (CommConnection::connections().empty()) {
            fallback = std::make_unique<CommConnection>();
            fallback->name = QStringLiteral("NONE");
        }
        link = std::make_unique<RecordingConnection>();
        link->name = QStringLiteral("test link");
        clock = std::make_unique<VirtualControlClock>();
    }
    void TearDown() override
    {
        // Products first: they hold the connections.
        destroy_products();
        VirtualControlClock::settle();
        clock.reset();
        link.reset();
        fallback.reset();
        sending_switch::uninstall();
    }
    virtual void destroy_products() {}

    // Sends recorded since the last call.
    std::vector<RecordingConnection::Sent> take_sent()
    {
        auto out = std::move(link->sent);
        link->sent.clear();
        return out;
    }
    static RecordingConnection::Sent control(int device, PacketID packet, std::vector<float> values)
    {
        return {device, int(packet), PacketValue::floats(std::move(values)), true};
    }
    static RecordingConnection::Sent plain(int device, PacketID packet, std::vector<float> values)
    {
        return {device, int(packet), PacketValue::floats(std::move(values)), false};
    }

    std::unique_ptr<CommConnection> fallback;
    std::unique_ptr<RecordingConnection> link;
    std::unique_ptr<VirtualControlClock> clock;
};

inline void PrintTo(const RecordingConnection::Sent &s, std::ostream *os)
{
    *os << (s.control ? "control " : "send ") << s.device_id << "/" << s.packet_id << " " << s.data.to_string();
}
