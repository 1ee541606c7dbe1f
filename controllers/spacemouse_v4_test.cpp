/*
 * Feeds a SpacemouseV4 from a fake reader whose state the tests edit, with arms made by the base
 * fixture. The first poll in the set-up opens the device; from then on a test step writes a puck
 * state and polls once, and the checks look at the mapping that was chosen or at the value latched
 * for one joint.
 */
#include "controllers/spacemouse_v4.h"

#include "controller_arm_fixture.h"
#include "fake_spacemouse_reader.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

class SpacemouseV4Test : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        auto reader = std::make_unique<FakeSpacemouseReader>();
        // The state is shared with the reader and has to be fetched before the reader is moved
        // into the controller.
        mouse = reader->state();
        spacemouse = std::make_unique<SpacemouseV4>(std::move(reader));
        spacemouse->defaults_path =
            QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults_spacemouse.json"));
        spacemouse->device()->poll(); // the mouse is open
    }
    void release_controller() override { spacemouse.reset(); }
    void state(SpacemouseState s)
    {
        mouse->latest = s;
        spacemouse->device()->poll();
    }

    std::shared_ptr<FakeSpacemouseReader::State> mouse;
    std::unique_ptr<SpacemouseV4> spacemouse;
};

TEST_F(SpacemouseV4Test, TheFirstArmDecidesTheStartingEntry)
{
    struct Case {
        std::vector<const char *> classes; // made in this order
        int current;                       // -1: none
    } cases[] = {
        {{}, -1},
        {{"ProductVelto5", "ProductMorvic7"}, 0},
        {{"ProductMorvic7", "ProductVelto5"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.classes.empty() ? "no arm" : c.classes.front());
        // The choice depends on which arm was made first, so the arms of the previous case must be
        // gone.
        products.clear();
        for (const char *cls : c.classes)
            make_arm(cls, QString::fromLatin1(cls));
        spacemouse->load_default_mappings();
        const auto &defaults = spacemouse->default_mappings();
        ASSERT_EQ(defaults.size(), 2u);
        // In the last case the Morvic arm comes first, so entry 1 is expected although a Velto arm
        // exists too.
        ControllerMapping *expected = c.current < 0 ? nullptr : defaults[size_t(c.current)];
        EXPECT_EQ(spacemouse->current_mapping(), expected);
        EXPECT_EQ(spacemouse->current_edit_mapping(), expected);
        for (ControllerMapping *d : defaults)
            EXPECT_EQ(d->enabled(), d == expected);
    }
}

TEST_F(SpacemouseV4Test, ThePuckDrivesTheFirstLineArmAndLettingGoOrUnpluggingStopsIt)
{
    ProductArm *velto = make_arm("ProductVelto5", QStringLiteral("Left"));
    make_arm("ProductMorvic7", QStringLiteral("Right"));
    spacemouse->load_default_mappings();
    ASSERT_EQ(spacemouse->current_mapping(), spacemouse->default_mappings()[0]);

    // Pushed right: "Y" negative, which the default drives the base joint with.
    state({.x = 0.8});
    ASSERT_TRUE(latched(velto, 4));
    EXPECT_LT(*latched(velto, 4), -0.5);
    state({});
    // The fallback of -1.0 makes a missing value fail as well: stopping has to send an explicit 0.
    EXPECT_EQ(latched(velto, 4).value_or(-1.0), 0.0);

    // The arm must be moving again, or the zero after the failed read would prove nothing.
    state({.x = 0.8});
    EXPECT_LT(*latched(velto, 4), -0.5);
    mouse->read_fails = true;
    spacemouse->device()->poll();
    EXPECT_FALSE(spacemouse->device()->connected());
    EXPECT_EQ(latched(velto, 4).value_or(-1.0), 0.0);
}

} // namespace
