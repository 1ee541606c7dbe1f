#pragma once
// A fixture for the arm control panel's side panels: real arms with their real 3D models in the
// main view of a real scene (drawn under Xvfb when a test shows it), a control section of their
// own, the recording link of the product tests and its virtual control clock. make_arm() gives an
// arm on the link (connected) whose model is in the view; select() makes it the view's selected arm.
#include "arm_scene_fixture.h"
#include "HC_Core/enums/packets.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/modules/control_panel_extensions/arm_side_panel.h"
#include "hudpanels/panel_section.h"
#include "products/base_products.h"

#include <memory>

class SidePanelTest : public ArmSceneTest {
protected:
    void SetUp() override
    {
        ArmSceneTest::SetUp();
        HCMainBackgroundWidget::set_control_section(&section);
        ArmSidePanel::set_view(scene->main_view);
        link->is_connected = true;
    }
    void TearDown() override
    {
        drop_panels();
        HCMainBackgroundWidget::set_control_section(nullptr);
        ArmSidePanel::set_view(nullptr);
        ArmSceneTest::TearDown();
    }
    // The panels of the test go before the arms and the scene.
    virtual void drop_panels() {}

    template <typename T>
    T &make_arm()
    {
        T &arm = make<T>();
        arm.set_connection(link.get());
        return arm;
    }
    VisArm &model_of(ProductArm &arm) { return dynamic_cast<VisArm &>(*arm.visualisation); }
    void select(ProductArm *arm) { scene->main_view->set_selected_arm(arm ? arm->visualisation.get() : nullptr); }
    static int base_of(ProductArm &arm) { return *arm.get_base_device_id(); }
    // The base board reports its end-effector pose (x, y, z mm, yaw, pitch, roll rad).
    void report_pose(ProductArm &arm, std::vector<float> pose)
    {
        link->deliver(base_of(arm), int(PacketID::KM_END_POS), PacketValue::floats(std::move(pose)));
    }
    // What the link sent of one packet since the last take_sent().
    std::vector<RecordingConnection::Sent> sent_of(PacketID packet)
    {
        std::vector<RecordingConnection::Sent> out;
        for (auto &s : take_sent())
            if (s.packet_id == int(packet))
                out.push_back(s);
        return out;
    }

    PanelSection section{QStringLiteral("section_control")};
};
