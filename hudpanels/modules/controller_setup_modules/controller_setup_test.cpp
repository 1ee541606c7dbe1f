// The master-arm card and the USB HID master arm's box on real arms, master arms and a fake HID
// device: the types offered, a type change that keeps the tab and the slave, pairing, naming, and
// the HID box's bars, upload with the axis-7 warning, signs and mappings. Every change reaches the
// user's devices file at once.
#include "hudpanels/modules/controller_setup_modules/controller_setup.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_hidmasterarm.h"
#include "hudpanels/modules/controller_setup_modules/controller_setup_panels.h"

#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "controller_arm_fixture.h"
#include "devicemanager/devicemanager.h"
#include "fake_hid.h"
#include "global_settings.h"
#include "hudpanels/settings_menus.h"
#include "hudpanels/station_services.h"
#include "products/master_arm/master_arm.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Json = loadsave::Json;

// Starts each test with two arms, Left and Right, and one unpaired master arm, but no menu until
// the test calls card(). The controllers are parented to owner, because that is where
// release_controller looks for them. A controller made with a null parent is out of its reach and
// has to be removed by whoever made it.
class MasterArmCardTest : public ControllerArmTest {
protected:
    void SetUp() override
    {
        ControllerArmTest::SetUp();
        register_controller_setup_panels();
        settings = std::make_unique<GlobalSettings>();
        owner = std::make_unique<QObject>();
        DeviceManager::set_owner(owner.get());
        // Each HID master arm made through this factory gets a fake device of its own and starts
        // no threads, so no background reading can change its state between a test's steps.
        DeviceManager::hid_master_arm_factory() = [](QObject *parent) {
            HIDMasterArm::Options o;
            o.backend = std::make_unique<FakeBackend>(std::make_shared<FakeHid>());
            o.start_threads = false;
            return new HIDMasterArm(std::move(o), parent);
        };
        left = make_arm("ProductVelto5", QStringLiteral("Left"));
        right = make_arm("ProductMorvic7", QStringLiteral("Right"));
        master = new MasterArm();
        master->setParent(owner.get());
    }
    void release_controller() override
    {
        // The menu goes first because its cards refer to the controllers. findChildren returns a
        // separate list, so the loops are not disturbed when remove_self changes the object tree,
        // and owner is destroyed only after both loops.
        menu.reset();
        for (HIDMasterArm *h : owner->findChildren<HIDMasterArm *>())
            h->remove_self();
        for (MasterArm *m : owner->findChildren<MasterArm *>())
            m->remove_self();
        owner.reset();
        DeviceManager::set_owner(nullptr);
    }
    void TearDown() override
    {
        // The settings object is dropped last, so it is still there while the base fixture tears
        // down.
        ControllerArmTest::TearDown();
        settings.reset();
    }
    // The controllers menu as the station makes it, and the card of the master arm's tab.
    ControllerSetup *card(bool windows)
    {
        auto services = std::make_shared<MainScreenServices>(station_services(owner.get()));
        // Must be set before the panel is built from these services; the cards' type lists depend
        // on it.
        services->windows = windows;
        // The new panel is built before the assignment destroys an earlier one, so both exist for
        // a moment unless the caller resets menu first. A card pointer from an earlier call must
        // not be used afterwards.
        menu = std::make_unique<ControllerTabPanel>(services);
        for (MenuItem *item : menu->controller_icons())
            if (auto *c = qobject_cast<ControllerSetup *>(item->target_widget()))
                return c;
        return nullptr;
    }
    QStringList tab_texts() const
    {
        QStringList out;
        for (MenuItem *item : menu->controller_icons())
            out << item->text();
        return out;
    }
    static std::optional<Json> devices_file() { return loadsave::get_settings_object(USER_DEVICES_FILENAME); }

    std::unique_ptr<GlobalSettings> settings;
    std::unique_ptr<QObject> owner;
    std::unique_ptr<ControllerTabPanel> menu;
    ProductArm *left = nullptr;
    ProductArm *right = nullptr;
    // Valid only until its controller is removed; after a type change the tests go through
    // instances() instead.
    MasterArm *master = nullptr;
};

TEST_F(MasterArmCardTest, TheUsbHidTypeIsOfferedOnlyOnWindowsInFactoryModeWhileNoneExists)
{
    struct Case {
        bool windows, factory, hid_exists, offered;
    };
    // The first row meets all three conditions, and each later row breaks exactly one: no Windows,
    // no factory mode, or a HID master arm already present. A failing row therefore points at the
    // condition that was ignored.
    const Case cases[] = {
        {true, true, false, true},   {false, true, false, false}, {true, false, false, false},
        {true, true, true, false},
    };
    for (const Case &c : cases) {
        settings->set_factory_mode(c.factory);
        std::unique_ptr<HIDMasterArm> other;
        // Made without a parent, so the fixture's release would not find it; the loop removes it
        // itself, after the menu is gone.
        if (c.hid_exists)
            other.reset(DeviceManager::hid_master_arm_factory()(nullptr));
        ControllerSetup *setup = card(c.windows);
        ASSERT_TRUE(setup);
        EXPECT_EQ(setup->controller_type_list().contains(ControllerSetup::HID_MASTER_ARM), c.offered)
            << c.windows << c.factory << c.hid_exists;
        EXPECT_TRUE(setup->controller_type_list().contains(ControllerSetup::MASTER_ARM));
        menu.reset();
        if (other)
            other->remove_self();
    }
}

TEST_F(MasterArmCardTest, ATypeChangeKeepsTheTabAndTheSlaveAndIsSaved)
{
    // Factory mode together with card(true) is what makes the HID type available to this card.
    settings->set_factory_mode(true);
    ControllerSetup *setup = card(true);
    ASSERT_TRUE(setup);
    // Right is chosen on purpose: an unpaired card displays the first arm, Left, so finding Right
    // after the change proves that the pairing was carried over and is not just the default
    // display.
    setup->choose_slave(QStringLiteral("Right"));
    ASSERT_EQ(master->product(), right);
    const int tabs = menu->controller_icons().size();
    // Opened here so that the later check for a closed card shows that the type change collapsed
    // it.
    setup->set_expanded(true);
    ASSERT_TRUE(setup->serial_box());

    setup->change_type(ControllerSetup::HID_MASTER_ARM);
    run_for(50ms);
    ASSERT_EQ(HIDMasterArm::instances().size(), 1u);
    HIDMasterArm *hid = HIDMasterArm::instances().front();
    EXPECT_TRUE(MasterArm::instances().empty());
    EXPECT_EQ(menu->controller_icons().size(), tabs) << "the tab went with the old controller";
    EXPECT_EQ(setup->controller(), hid);
    EXPECT_FALSE(setup->expanded());
    EXPECT_EQ(hid->target(), right);
    EXPECT_EQ(setup->target_name(), QStringLiteral("Right"));
    EXPECT_TRUE(tab_texts().contains(hid->name()));
    // Only one USB HID master arm: the card that has it still shows its type.
    EXPECT_TRUE(setup->controller_type_list().contains(ControllerSetup::HID_MASTER_ARM));
    const auto saved = devices_file();
    ASSERT_TRUE(saved);
    // The name is looked for anywhere in the file's text, so this check does not depend on the
    // file's structure.
    EXPECT_NE(saved->dump().find(hid->name().toStdString()), std::string::npos);

    setup->change_type(ControllerSetup::MASTER_ARM);
    run_for(50ms);
    EXPECT_TRUE(HIDMasterArm::instances().empty());
    ASSERT_EQ(MasterArm::instances().size(), 1u);
    // The slave has now survived both directions, from serial to HID and back to a new serial
    // master arm.
    EXPECT_EQ(MasterArm::instances().front()->product(), right);
    EXPECT_EQ(menu->controller_icons().size(), tabs);

    // Removing the card's controller takes its tab away.
    setup->remove_self();
    run_for(50ms);
    // A type change leaves the number of tabs alone, whereas removal lowers it by one.
    EXPECT_EQ(menu->controller_icons().size(), tabs - 1);
    EXPECT_TRUE(MasterArm::instances().empty());
}

TEST_F(MasterArmCardTest, SlavesNameAndPortFollowTheCardAndReachTheDevicesFile)
{
    ControllerSetup *setup = card(false);
    ASSERT_TRUE(setup);
    // Not paired: the first arm is shown, not paired.
    EXPECT_EQ(setup->target_name(), QStringLiteral("Left"));
    EXPECT_EQ(master->product(), nullptr);
    EXPECT_EQ(setup->slave_names(), (QStringList{QStringLiteral("NONE"), QStringLiteral("Left"), QStringLiteral("Right")}));

    setup->choose_slave(QStringLiteral("Left"));
    EXPECT_EQ(master->product(), left);
    setup->choose_slave(QStringLiteral("Right"));
    EXPECT_EQ(master->product(), right);
    // Choosing another slave has to clear the old arm's end of the pairing too, not only the
    // master's pointer.
    EXPECT_EQ(left->paired_master_arm(), nullptr);
    setup->choose_slave(QStringLiteral("NONE"));
    EXPECT_EQ(master->product(), nullptr);

    // An arm another master arm drives is neither listed nor taken.
    auto *other = new MasterArm();
    other->setParent(owner.get());
    // The master was unpaired just before this, so a null product after the attempt to choose Left
    // means that the choice was refused and the other pairing was left as it was.
    other->set_product(left);
    EXPECT_FALSE(setup->slave_names().contains(QStringLiteral("Left")));
    setup->choose_slave(QStringLiteral("Left"));
    EXPECT_EQ(other->product(), left);
    EXPECT_EQ(master->product(), nullptr);

    setup->set_name(QStringLiteral("Bench master"));
    EXPECT_EQ(master->product_name(), QStringLiteral("Bench master"));
    EXPECT_TRUE(tab_texts().contains(QStringLiteral("Bench master")));
    const auto saved = devices_file();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->dump().find("Bench master"), std::string::npos);
    // A name of blanks only is ignored and the previous one stays.
    setup->set_name(QStringLiteral("  "));
    EXPECT_EQ(master->product_name(), QStringLiteral("Bench master"));

    EXPECT_EQ(setup->port_name(), QStringLiteral("NONE"));
    EXPECT_FALSE(setup->port_names().isEmpty());
}

// Tests the settings box directly on a HID master arm, without a menu or card. The device has no
// parent, so this fixture owns and removes it.
class HidBoxTest : public MasterArmCardTest {
protected:
    void SetUp() override
    {
        MasterArmCardTest::SetUp();
        hid.reset(DeviceManager::hid_master_arm_factory()(nullptr));
        box = std::make_unique<HIDMasterArmSettingsBox>(hid.get());
        box->set_shown(true);
    }
    void release_controller() override
    {
        // The box holds a plain pointer to the device, so it goes first. The base release comes
        // last because it destroys what the base SetUp made.
        box.reset();
        if (hid)
            hid->remove_self();
        hid.reset();
        MasterArmCardTest::release_controller();
    }
    std::unique_ptr<HIDMasterArm> hid;
    std::unique_ptr<HIDMasterArmSettingsBox> box;
};

TEST_F(HidBoxTest, BarsOfferTheSlavesBoardsAndAnAxisSevenOfNoneAsksFirst)
{
    // The box stays disabled until the device has a slave to take boards from.
    EXPECT_FALSE(box->box_enabled());
    hid->set_target_product(left);
    box->refresh_bars();
    ASSERT_TRUE(box->box_enabled());
    const QStringList choices = box->bar(0)->choices();
    EXPECT_EQ(choices.mid(0, 3), (QStringList{QStringLiteral("None"), QStringLiteral("0xca"), QStringLiteral("0xc1")}));
    // Bars count from zero, so bar 0 is axis 1 and bar 6 is axis 7, which starts at None and
    // therefore triggers the warning further down.
    EXPECT_EQ(box->bar(0)->current_text(), QStringLiteral("0xc1"));
    EXPECT_EQ(box->bar(6)->current_text(), QStringLiteral("None"));

    box->choose(0, QStringLiteral("0xc3"));
    EXPECT_TRUE(box->upload_blinking());
    // A text that is not among the choices is dropped, and the bar keeps 0xc2.
    box->choose(1, QStringLiteral("bogus"));
    EXPECT_EQ(box->bar(1)->chosen_text(), QStringLiteral("0xc2"));

    // Axis 7 left at None: the warning first; cancelling writes nothing.
    const auto before = hid->target_ext_device_ids;
    box->upload();
    EXPECT_TRUE(box->axis7_warning_open());
    box->confirm_axis7(false);
    EXPECT_EQ(hid->target_ext_device_ids, before);
    EXPECT_TRUE(hid->use_default_settings);
    box->upload();
    box->confirm_axis7(true);
    // Bar n lands in element n + 1, and element 0 stays 0. Bar 0 was changed to 0xc3, so elements
    // 1 and 3 now hold the same board, which is accepted. Bar 6 at None gives 0 in element 7.
    EXPECT_EQ(hid->target_ext_device_ids, (std::vector<int>{0, 0xc3, 0xc2, 0xc3, 0xc4, 0xc5, 0, 0}));
    EXPECT_FALSE(hid->use_default_settings);
    EXPECT_EQ(box->mapping_list_text(), QStringLiteral("custom"));
    EXPECT_TRUE(box->save_blinking());
    EXPECT_FALSE(box->upload_blinking());
    // Another value on axis 7 uploads at once, in any letter case of None elsewhere.
    box->choose(6, QStringLiteral("0xca"));
    box->choose(5, QStringLiteral("NONE"));
    box->upload();
    EXPECT_FALSE(box->axis7_warning_open());
    EXPECT_EQ(hid->target_ext_device_ids.at(7), 0xca);
    EXPECT_EQ(hid->target_ext_device_ids.at(6), 0);

    // Signs edit the bar's own element.
    const double third = hid->target_position_scale.at(2);
    box->toggle_sign(1);
    // Bar 1 maps to element 2, as with the board ids. A scale of 1 becomes -1, and the second
    // toggle brings back exactly 1.
    EXPECT_EQ(hid->target_position_scale.at(2), third >= 0 ? -std::abs(third) : std::abs(third));
    box->toggle_sign(1);
    EXPECT_EQ(hid->target_position_scale.at(2), third);
}

TEST_F(HidBoxTest, MappingsSaveShowRefusalsAndDeleteOnlyTheirOwnKind)
{
    hid->set_target_product(left);
    box->set_name_text(QStringLiteral("../escape"));
    box->save_mapping();
    // The box shows the device's own refusal text; the successful save further down has to clear
    // it.
    EXPECT_EQ(box->error_text(), hid->last_mapping_error);
    EXPECT_FALSE(box->error_text().isEmpty());
    box->toggle_sign(0);
    box->set_name_text(QStringLiteral("hand one"));
    box->save_mapping();
    EXPECT_TRUE(box->error_text().isEmpty()) << box->error_text().toStdString();
    EXPECT_TRUE(box->mapping_names().contains(QStringLiteral("hand one")));
    EXPECT_FALSE(box->save_blinking());

    // A serial mapping file is not the HID box's to delete; neither is "default".
    const Json serial = Json::parse(R"({"external_device_ids": [0,193,194,195,196,197,198,199],
        "position_scale": [1,1,1,1,1,1,1,1], "wrist_type": 0})");
    // The ids 193 to 199 are 0xc1 to 0xc7, after the same leading 0 that the HID mapping uses.
    ASSERT_EQ(masterarm_mapping_files::save(masterarm_mapping_files::Kind::Serial, "bench", serial), "");
    box->delete_mapping(QStringLiteral("bench"));
    EXPECT_TRUE(loadsave::get_settings_object("masterarm_mapping_bench.json").has_value());
    box->delete_mapping(QStringLiteral("default"));
    EXPECT_TRUE(box->mapping_names().contains(QStringLiteral("default")));

    // This mapping is the one in use, so deleting it also puts the device back on the default
    // settings.
    box->delete_mapping(QStringLiteral("hand one"));
    EXPECT_FALSE(box->mapping_names().contains(QStringLiteral("hand one")));
    EXPECT_TRUE(hid->use_default_settings);
    EXPECT_EQ(box->mapping_list_text(), QStringLiteral("default"));

    box->set_axis_b_rotate(true);
    EXPECT_TRUE(hid->masterarm_axis_b_rotate);
    box->set_axis_b_rotate(false);
    EXPECT_FALSE(box->axis_b_rotate());
}

TEST_F(HidBoxTest, ADevicesFileThatCannotBeSavedIsShown)
{
    hid->set_target_product(left);
    // The saver is shared by all boxes, so the original is kept and put back at the end. The
    // replacement refers to the local disk_ok and must not outlive this test. The loop uses EXPECT
    // rather than ASSERT, so a failed check still reaches the restore.
    const auto saver = HIDMasterArmSettingsBox::saver();
    bool disk_ok = true;
    HIDMasterArmSettingsBox::saver() = [&] { return disk_ok; };
    const struct {
        const char *what;
        std::function<void()> act;
    } changes[] = {
        {"axis b rotation", [&] { box->set_axis_b_rotate(true); }},
        {"a mapping chosen", [&] { box->choose_mapping(QStringLiteral("default")); }},
        {"a mapping saved",
         [&] {
             box->toggle_sign(0);
             box->set_name_text(QStringLiteral("hand two"));
             box->save_mapping();
         }},
    };
    for (const auto &c : changes) {
        disk_ok = true;
        // With saving working again, choosing the default mapping clears the message left by the
        // previous change, so each change has to produce its own error.
        box->choose_mapping(QStringLiteral("default"));
        EXPECT_TRUE(box->error_text().isEmpty()) << c.what;
        disk_ok = false;
        c.act();
        EXPECT_TRUE(box->error_text().contains(QStringLiteral("could not be saved"))) << c.what;
    }
    HIDMasterArmSettingsBox::saver() = saver;
}

} // namespace
