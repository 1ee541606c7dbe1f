/*
 * Drives a whole keyboard, from fake hook events through its mappings to the demand latched on an
 * arm. The fixture feeds the hook, drains the queue by hand and reads the result at once, so no
 * event loop is needed. The tests cover the ways a held key can end, the round trip of a user
 * mapping through the settings file, and loading defaults with no arm. Arms must be made before
 * load_default_mappings(), which looks for the first one at that moment.
 */
#include "controllers/hc_keyboard.h"

#include "controller_arm_fixture.h"
#include "fake_keyboard.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using Json = controller_base::Json;

class HCKeyboardTest : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        keyboard = make_keyboard();
    }
    // Each call points `hook` and `focus` at the fakes of the keyboard just made, so after a
    // second call key() would feed the new hook but drain the old keyboard.
    std::unique_ptr<HCKeyboard> make_keyboard()
    {
        auto fake_hook = std::make_unique<FakeKeyboardHook>();
        // Taken before the hook is moved into the keyboard; the shared state is what lets the test
        // send events afterwards.
        hook = fake_hook->state();
        auto fake_focus = std::make_unique<FakeKeyboardFocus>();
        // A plain pointer, since the keyboard's device side owns the focus source; it is good for
        // as long as that keyboard lives.
        focus = fake_focus.get();
        auto made = std::make_unique<HCKeyboard>(std::move(fake_hook), std::move(fake_focus));
        made->defaults_path = QDir(QStringLiteral(HC_BUILD_ROOT)).filePath(QStringLiteral("controllers/defaults_keyboard.json"));
        return made;
    }
    void release_controller() override { keyboard.reset(); }
    void key(int scan_code, const char *name, bool down)
    {
        hook_key(*hook, scan_code, QString::fromLatin1(name), down);
        // Applies the event now instead of waiting for the queued drain, which will later find the
        // queue empty.
        keyboard->keys()->drain();
    }
    std::shared_ptr<FakeKeyboardHook::State> hook;
    FakeKeyboardFocus *focus = nullptr;
    std::unique_ptr<HCKeyboard> keyboard;
};

TEST_F(HCKeyboardTest, TheDefaultMappingDrivesTheFirstArmAndNoKeyLeavesADemandBehind)
{
    ProductArm *arm = make_arm("ProductVelto5", QStringLiteral("Left"));
    make_arm("ProductMorvic7", QStringLiteral("Right"));
    keyboard->load_default_mappings();
    ASSERT_EQ(HCKeyboard::instance(), keyboard.get());
    const auto &defaults = keyboard->default_mappings();
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(keyboard->current_mapping(), defaults[0]);
    EXPECT_EQ(keyboard->current_edit_mapping(), defaults[0]);
    EXPECT_TRUE(defaults[0]->enabled());
    for (ControllerMapping *d : defaults)
        for (InputMapping *m : d->input_mappings())
            if (!m->demand_type_str().isEmpty())
                EXPECT_EQ(m->product(), arm);

    // Every way a held key goes away stops the joint it drove.
    struct Case {
        const char *what;
        std::function<void()> let_go;
    } cases[] = {
        {"the key is released", [&] { key(77, "right", false); }},
        {"the window loses the focus", [&] { focus->set_window(false); }},
        {"a text input takes the focus", [&] { focus->set_text(true); }},
        {"the mapping is switched off", [&] { keyboard->set_enabled(false); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        key(77, "right", true);
        // The press has to latch a real demand first, or the zero after letting go would prove
        // nothing.
        ASSERT_TRUE(latched(arm, 4));
        EXPECT_GT(*latched(arm, 4), 0.5);
        c.let_go();
        // With -1.0 as the fallback, a latch that has vanished fails as well: the arm must hold an
        // explicit demand of 0.
        EXPECT_EQ(latched(arm, 4).value_or(-1.0), 0.0);
        // Back as it was, with nothing held.
        key(77, "right", false);
        // The focus goes back to normal before the next case, because drain() drops events while a
        // text input has it or the window lacks it.
        focus->set_text(false);
        focus->set_window(true);
        keyboard->set_enabled(true);
        EXPECT_EQ(latched(arm, 4).value_or(-1.0), 0.0);
    }
    // The opposite key of the pair drives the other way.
    key(75, "left", true);
    EXPECT_LT(*latched(arm, 4), -0.5);
    key(75, "left", false);
    EXPECT_EQ(*latched(arm, 4), 0.0);
}

TEST_F(HCKeyboardTest, MappingsSurviveTheSettingsFileAndUserMappingsCanGo)
{
    make_arm("ProductVelto5", QStringLiteral("Left"));
    keyboard->load_default_mappings();
    // The "x" inside the JSON differs from the name passed on purpose: the lookup below expects
    // the argument to name the mapping.
    keyboard->save_new_mapping(QStringLiteral("mine"),
                               Json{{"name", "x"},
                                    {"input_mappings",
                                     Json::array({Json{{"demand_type_str", "velocity"},
                                                       {"device_str", "Left"},
                                                       {"axis_str", ""},
                                                       {"sign_1", 1.0},
                                                       {"sign_2", -1.0},
                                                       {"input_1", "-"},
                                                       {"input_2", "NUM 8"},
                                                       {"axis_index", 2}}})}},
                               std::nullopt);
    ControllerMapping *mine = keyboard->get_mapping_from_name(QStringLiteral("mine"));
    ASSERT_TRUE(mine);
    EXPECT_EQ(keyboard->current_mapping(), mine);
    EXPECT_TRUE(mine->enabled());
    EXPECT_FALSE(keyboard->default_mappings()[0]->enabled()) << "one mapping drives at a time";
    // Two keys are shown as "-", with scan codes 12 and 74; the saved text has to resolve to the
    // main-row one.
    EXPECT_EQ(mine->input_mapping(0)->input_1(), keyboard->keys()->button_for(12, QStringLiteral("-")));
    keyboard->save_to_file();
    const Json saved = keyboard->save();
    EXPECT_EQ(saved["mappings"].size(), 1u) << "defaults are never written";

    // A second keyboard has no user mappings of its own, so an equal save() means that "mine" came
    // back from the file.
    auto again = make_keyboard();
    again->load_default_mappings();
    again->load_from_file();
    EXPECT_EQ(again->save(), saved);

    again->delete_mapping(QStringLiteral("mine"));
    EXPECT_EQ(again->get_mapping_from_name(QStringLiteral("mine")), nullptr);
    // Deleting the current mapping leaves none current; no default steps in.
    EXPECT_EQ(again->current_mapping(), nullptr);
    again->delete_mapping(again->default_mappings()[0]->name());
    EXPECT_EQ(again->mappings().size(), 1u) << "a default mapping stays";
}

TEST_F(HCKeyboardTest, WithoutAnArmTheDefaultsLoadAndKeysDriveNothing)
{
    // With no arm the binding loop is skipped and the mappings keep their loaded product, so the
    // key press below must pass through without a target.
    keyboard->load_default_mappings();
    ASSERT_FALSE(keyboard->mappings().empty());
    key(77, "right", true);
    key(77, "right", false);
    EXPECT_TRUE(keyboard->keys()->connected());
}

} // namespace
