/*
 * Checks the settings object against real files in a temporary home, and its change signals
 * through Qt's property system. The load tests first put a switch in the state opposite to the
 * expected one, write a settings file, call load() and read the switch back, so a load that does
 * nothing fails. The remaining tests cover the defaults, the refusal of a second object and the
 * rule that a signal goes out on real changes alone.
 */
#include "global_settings.h"

#include "HC_Core/loadsave.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <fstream>

using loadsave::Json;

namespace {

class GlobalSettingsTest : public ::testing::Test {
protected:
    // Declared before settings, so it is constructed first and destroyed last; the settings object
    // lives entirely inside the temporary home.
    TempHome home;
    GlobalSettings settings;

    // Writes bytes as they are, so a test can store text that is not valid JSON. The folder is
    // created first because nothing may have been saved yet, and the temporary stream closes at
    // the end of its statement, before load() reads the file.
    void write_raw(const std::string &name, const std::string &bytes)
    {
        std::filesystem::create_directories(home.settings_folder());
        std::ofstream(home.settings_folder() / name, std::ios::binary) << bytes;
    }
};

TEST_F(GlobalSettingsTest, DefaultsWithoutSettingsFiles)
{
    EXPECT_EQ(GlobalSettings::instance(), &settings);
    settings.load();
    EXPECT_FALSE(settings.factory_mode());
    EXPECT_FALSE(settings.connections_enabled());
    EXPECT_FALSE(settings.simulator_enabled());
    EXPECT_TRUE(settings.visualisation_3D());
    EXPECT_TRUE(settings.obstacles());
    EXPECT_FALSE(settings.obstacle_collisions());
    EXPECT_TRUE(settings.help_panel());
}

TEST_F(GlobalSettingsTest, FactoryModeFollowsTheTruthOfTheStoredValue)
{
    // Truth goes by the kind of value: zero, null and empty containers or strings are off. The
    // string "false" is on because it is not empty, and an array holding 0 is on because it has an
    // element.
    const std::vector<std::pair<Json, bool>> cases = {
        {0, false},
        {false, false},
        {Json::array(), false},
        {Json::object(), false},
        {"", false},
        {nullptr, false},
        {0.0, false},
        {loadsave::make_tuple({}), false},
        {loadsave::make_enum_member("Mode", 0), false},
        {1, true},
        {-1, true},
        {true, true},
        {"false", true},
        {Json::array({0}), true},
        {Json{{"on", false}}, true},
        {0.5, true},
        {loadsave::make_tuple({0}), true},
        {loadsave::make_enum_member("Mode", 8), true},
    };
    for (const auto &[value, on] : cases) {
        SCOPED_TRACE(value.dump());
        settings.set_factory_mode(!on);
        loadsave::save_settings(value, "default_factory_mode_setting.json");
        settings.load();
        EXPECT_EQ(settings.factory_mode(), on);
    }

    settings.set_factory_mode(true);
    loadsave::delete_filename("default_factory_mode_setting.json");
    settings.load();
    EXPECT_FALSE(settings.factory_mode()) << "a missing file means off";

    settings.set_factory_mode(true);
    write_raw("default_factory_mode_setting.json", "tru");
    settings.load();
    EXPECT_FALSE(settings.factory_mode()) << "an unreadable file means off";
}

TEST_F(GlobalSettingsTest, ThreeDViewFollowsTheStoredBooleanOnly)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"false", false},
        {"true", true},
        {"0", true},
        {"\"false\"", true},
        {"null", true},
        {"[false]", true},
        {"{", true},
    };
    for (const auto &[text, on] : cases) {
        SCOPED_TRACE(text);
        // Starting from the opposite matters most for the rows that are no boolean: for "0" the
        // switch starts false, and load() has to put the default true back.
        settings.set_visualisation_3D(!on);
        write_raw("vis_widget_enabled.json", text);
        settings.load();
        EXPECT_EQ(settings.visualisation_3D(), on);
    }
}

TEST_F(GlobalSettingsTest, SecondInstanceIsRefusedAndTheFirstStays)
{
    try {
        // The constructor throws, so the destructor of this object never runs and cannot clear the
        // registered instance.
        GlobalSettings second;
        FAIL() << "a second instance was made";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Only one instance of Global Settings is allowed");
    }
    EXPECT_EQ(GlobalSettings::instance(), &settings);
}

TEST_F(GlobalSettingsTest, EverySwitchAnnouncesRealChangesOnly)
{
    for (const char *name : {"factory_mode", "connections_enabled", "simulator_enabled", "visualisation_3D", "obstacles",
                             "obstacle_collisions", "help_panel"}) {
        SCOPED_TRACE(name);
        // Through the property system, as QML bindings see it.
        const QMetaProperty property = settings.metaObject()->property(settings.metaObject()->indexOfProperty(name));
        ASSERT_TRUE(property.isValid());
        ASSERT_TRUE(property.hasNotifySignal());
        QSignalSpy spy(&settings, property.notifySignal());
        const bool initial = property.read(&settings).toBool();

        // Writing the current value must stay silent; the two writes after it flip the switch and
        // flip it back, giving exactly two signals, each carrying the new value.
        property.write(&settings, initial);
        EXPECT_EQ(spy.count(), 0) << "an unchanged value announced a change";
        property.write(&settings, !initial);
        property.write(&settings, initial);
        ASSERT_EQ(spy.count(), 2);
        EXPECT_EQ(spy.at(0).at(0).toBool(), !initial);
        EXPECT_EQ(spy.at(1).at(0).toBool(), initial);
    }
}

} // namespace
