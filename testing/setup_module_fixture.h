#pragma once
// A fixture for tests of the product card's setup modules on real arms whose boards are a
// memory-board bus on 127.0.0.1 (kept writes, flash-save counters), reached through the real
// connection server child, and of the modules' layout files drawn under Xvfb. Saving the user's
// devices is counted, not written. Include it only in tests built with the program.
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "hudpanels/modules/product_setup_modules/product_setup_module.h"
#include "link_test_support.h"
#include "module_picture.h"
#include "temp_home.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

inline QByteArray encoded(int packet_id, const PacketValue &value)
{
    return zvl_packet_values::encode_value(packet_id, value);
}

inline std::vector<float> floats_in(const QByteArray &payload)
{
    std::vector<float> out(size_t(payload.size()) / 4);
    std::memcpy(out.data(), payload.constData(), out.size() * 4);
    return out;
}

class SetupModuleBusTest : public GuiAppFirst, public ArmLinkTest {
protected:
    void SetUp() override
    {
        ArmLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ProductSetupModule::saver() = [this] {
            ++saves;
            return true;
        };
        bus.keeps_writes = true;
        link = udp_handle(bus);
    }
    void TearDown() override
    {
        modules.clear();
        ProductSetupModule::saver() = [] { return true; };
        ArmLinkTest::TearDown();
    }
    ProductArm &arm_on_bus(const char *class_name)
    {
        ProductArm &arm = make(class_name);
        arm.set_connection(link);
        return arm;
    }
    template <typename Module>
    Module &module_for(HSProduct *product)
    {
        modules.push_back(std::make_unique<Module>());
        auto &m = static_cast<Module &>(*modules.back());
        m.set_product(product);
        return m;
    }
    // The module's layout drawn alone under Xvfb and kept with the test's pictures; `before` runs
    // once it is on screen. It must load without a warning.
    void picture(ProductSetupModule &module, const QString &file, std::function<void()> before = {})
    {
        draw_module_picture(module, file, {}, before);
    }

    TempHome home;
    UdpDevice bus;
    CommConnection *link = nullptr;
    int saves = 0;
    std::vector<std::unique_ptr<ProductSetupModule>> modules;
};
