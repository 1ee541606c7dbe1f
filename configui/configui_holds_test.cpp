// While the editor is shown, every master arm whose arm is on the editor's connection is held
// stopped: also one paired while it is shown; another connection moves the holds; hiding the
// editor gives them back, never another owner's hold.
#include "configui/configui.h"

#include "HC_Core/devicemanager/master_arm_target.h"
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

struct FakeMasterArm : MasterArmLink {
    HoldSwitch holds;
    void target_released(MasterArmTarget *) override {}
    HoldSwitch::Hold hold_stop(std::string holder) override { return holds.take(std::move(holder)); }
    bool stopped() const override { return holds.held(); }
    void wait_for_operator() override {}
};

class EditorHolds : public ProductClassTest {
protected:
    ProductArm *make_arm(CommConnection *connection)
    {
        return &make("ProductVelto5", connection);
    }
    void destroy_products() override
    {
        editor.reset();
        for (auto &p : products)
            if (auto *arm = dynamic_cast<ProductArm *>(p.get()))
                arm->set_paired_master_arm(nullptr);
        ProductClassTest::destroy_products();
    }

    TempHome home;
    std::unique_ptr<ConfigUI> editor;
    // Members, not locals of a test: tear-down unpairs the arms, which tells each master arm.
    FakeMasterArm here, there, later;
};

TEST_F(EditorHolds, MasterArmsOfArmsOnTheConnectionAreHeldWhileTheEditorIsShown)
{
    RecordingConnection other;
    other.name = QStringLiteral("other");
    ProductArm *arm_here = make_arm(link.get());
    ProductArm *arm_there = make_arm(&other);
    ProductArm *arm_later = make_arm(link.get());
    arm_here->set_paired_master_arm(&here);
    arm_there->set_paired_master_arm(&there);
    // The emergency stop's own hold stays whatever the editor does.
    HoldSwitch::Hold stop = here.hold_stop("emergency stop");

    editor = std::make_unique<ConfigUI>();
    editor->set_connection(link.get());
    EXPECT_FALSE(there.stopped());
    editor->set_shown(true);
    EXPECT_EQ(here.holds.holders(), (std::vector<std::string>{"emergency stop", "configuration editor"}));
    EXPECT_FALSE(there.stopped());

    // Paired while shown: held at once.
    arm_later->set_paired_master_arm(&later);
    EXPECT_TRUE(later.stopped());

    // Another connection moves the holds.
    editor->set_connection(&other);
    EXPECT_TRUE(there.stopped());
    EXPECT_FALSE(later.stopped());
    EXPECT_EQ(here.holds.holders(), std::vector<std::string>{"emergency stop"});
    editor->set_connection(link.get());
    EXPECT_TRUE(later.stopped());
    EXPECT_FALSE(there.stopped());

    // Hidden: every hold of the editor goes, the stop's stays.
    editor->set_shown(false);
    EXPECT_FALSE(later.stopped());
    EXPECT_EQ(here.holds.holders(), std::vector<std::string>{"emergency stop"});
    // Not shown: a new pairing is not held.
    arm_there->set_connection(link.get());
    arm_there->set_paired_master_arm(&there);
    EXPECT_FALSE(there.stopped());
    stop.release();
}

} // namespace
