// The setup modules on real arms whose boards are a memory-board bus on 127.0.0.1, reached through
// the real connection server child.
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "setup_module_fixture.h"
#include "devicemanager/devicemanager.h"
#include "hudpanels/modules/product_setup_modules/accessory_port_module.h"
#include "hudpanels/modules/product_setup_modules/device_id_modules.h"
#include "hudpanels/modules/product_setup_modules/ethernet_settings_modules.h"
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hudpanels/modules/product_setup_modules/module_swap.h"
#include "manager/morvic_accessory_port_manager.h"
#include "hudpanels/modules/control_panel.h"
#include "hudpanels/modules/product_setup_modules/endeffector_offset.h"
#include "hudpanels/modules/product_setup_modules/joint_limits_module.h"
#include "hudpanels/modules/product_setup_modules/mounting_configuration.h"
#include "hudpanels/modules/product_setup_modules/position_presets_module.h"
#include "hudpanels/modules/product_setup_modules/probe_settings_module.h"
#include "manager/mounting_position_manager.h"
#include "manager/tool_visualisation_manager.h"
#include "products/arm_display.h"
#include "products/devices/base_devices.h"
#include "products/product_morvic.h"
#include "visualisation/tool/tool_editor.h"
#include "visualisation/tool/tool_visualisation.h"

#include "temp_home.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// The packet ids are kept as plain ints because the bus keys its memory by pairs of board id and
// packet number, both ints, and received frames are compared the same way.
const int MODE = int(PacketID::MODE);
const int SAVE = int(PacketID::SAVE);
const int DEVICE_ID = int(PacketID::DEVICE_ID);
const int SOFTWARE_VERSION = int(PacketID::SOFTWARE_VERSION);
const int ETH_IP_ADDRESS = int(PacketID::ETH_IP_ADDRESS);
const int ETH_PORT = int(PacketID::ETH_PORT);
const int ETH_PARAMETERS = int(PacketID::ETH_PARAMETERS);
const int SOCKET_0 = int(PacketID::ETH_SOCKET_0_PARAMETERS);
const int SYSTEM_RESET = int(PacketID::SYSTEM_RESET);
// Modes are single bytes here so they compare directly with the list modes_sent() returns and with
// the first byte of a stored MODE payload.
const quint8 FACTORY = quint8(to_int(Mode::FACTORY));
const quint8 STANDBY = quint8(to_int(Mode::STANDBY));

// Puts short queries over the shared bus fixture. The sent queries look at the log of received
// frames and kept() looks at board memory, so a test can tell a value that was sent from one the
// board stored.
class SetupModulesTest : public SetupModuleBusTest {
protected:
    // Takes a reference so a test can hand over the arm that make() or arm_on_bus() returned. The
    // qualified call is needed: this template hides the base one of the same name.
    template <typename Module>
    Module &module_for(HSProduct &product)
    {
        return SetupModuleBusTest::module_for<Module>(&product);
    }
    // Searches every frame logged since bus.received was last cleared. A test that means only the
    // frames of its next step has to clear the log first.
    bool sent_to(int device_id, int packet_id) const
    {
        return std::any_of(bus.received.begin(), bus.received.end(),
                           [&](const auto &p) { return p.device_id == device_id && p.packet_id == packet_id; });
    }
    QByteArray kept(int device_id, int packet) const { return bus.kept(device_id, packet); }
    std::vector<quint8> modes_sent(int device_id) const { return bus.modes_sent(device_id); }
};

} // namespace

// ---- the module table ----

TEST_F(SetupModulesTest, TheTableListsTheModulesOfEachClassInRowOrder)
{
    // The lists are compared as QStringList, so a module in the wrong row fails just as a missing
    // one does.
    const struct {
        const char *class_name;
        QStringList expected;
    } cases[] = {
        {"ProductVelto5",
         {"VeltoFirmwareUpdateModule", "DeviceIDPrefixModule", "PositionPresetsModule", "ObstacleSetupModule",
          "MountingConfigurationModule", "JointLimitsModule", "VeltoJawSelectionModule"}},
        {"ProductMorvic7",
         {"MorvicFirmwareUpdateModule", "MeshObstacleSettingsModule", "AccessoryPortModule", "EthernetSettingsModule",
          "DeviceIDPrefixModule", "PositionPresetsModule", "EndeffectorOffsetModule", "ObstacleSetupModule",
          "MountingConfigurationModule", "JointLimitsModule", "MorvicJawSelectionModule"}},
        {"ProductZezuzovI3",
         {"MorvicFirmwareUpdateModule", "ModuleSwap", "PositionPresetsModule", "MountingConfigurationModule",
          "JointLimitsModule", "JawSelectionModule"}},
    };
    // Pins the size of the whole table, so a module type added or removed is noticed here even
    // when it applies to none of the three classes below.
    ASSERT_EQ(ExpandedBoxLayout::module_types().size(), 18u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.class_name);
        ProductArm &arm = make(c.class_name);
        EXPECT_EQ(ExpandedBoxLayout::applying_types(&arm, false), c.expected);
        // The modules built into the station appear among those, in the same order.
        ExpandedBoxLayout box(&arm);
        // What the box shows is compared with the expected list cut down to the shown names. An
        // expected name that was not built drops out, while an unexpected module, a wrong order or
        // a module shown twice makes the two lists differ.
        QStringList shown;
        for (ProductPanel *m : box.modules())
            shown << qobject_cast<ProductSetupModule *>(m)->module_name();
        QStringList built;
        for (const QString &name : c.expected)
            if (shown.contains(name))
                built << name;
        EXPECT_EQ(shown, built);
        // Two empty lists would compare equal above, so a box that built nothing has to be caught
        // separately.
        EXPECT_FALSE(shown.isEmpty());
    }
}

// The box is switched between two arms and the module pointers are compared, which shows that a
// module is kept and unbound, not destroyed and made again.
TEST_F(SetupModulesTest, AModuleThatStopsApplyingKeepsItsObjectWithoutAProduct)
{
    ProductArm &morvic = make("ProductMorvic7");
    ProductArm &velto = make("ProductVelto5");
    ExpandedBoxLayout box(&morvic);
    ProductSetupModule *ethernet = box.module(QStringLiteral("EthernetSettingsModule"));
    ASSERT_TRUE(ethernet);
    EXPECT_EQ(ethernet->product(), &morvic);
    // The Velto arm's list has DeviceIDPrefixModule but no EthernetSettingsModule, so one switch
    // covers both outcomes: the first follows to the new arm and the second is left with a null
    // product.
    box.set_product(&velto);
    EXPECT_EQ(box.module(QStringLiteral("EthernetSettingsModule")), ethernet);
    EXPECT_EQ(ethernet->product(), nullptr);
    EXPECT_EQ(box.module(QStringLiteral("DeviceIDPrefixModule"))->product(), &velto);
}

TEST_F(SetupModulesTest, FirmwareModulesSayWhatIsMissingAndOpenTheConfigurationUploadOnce)
{
    ProductArm &arm = make("ProductMorvic7");
    auto &m = module_for<MorvicFirmwareUpdateModule>(arm);
    // No maker is installed yet, so the module has no dialog to open and can only report that in
    // its status.
    m.open_config_upload();
    EXPECT_EQ(m.status_msg(), FirmwareUpdateModule::NO_CONFIG_UPLOAD);
    m.open_update_modal();
    EXPECT_EQ(m.status_msg(), FirmwareUpdateModule::NO_UPDATE_MODAL);

    // The module takes ownership of the dialog, so the test cannot count on reaching it later. It
    // records through pointers to the test's own locals instead.
    struct Recorded : update_dialogs::Dialog {
        std::vector<HSProduct *> *given;
        int *opened;
        void set_product(HSProduct *p) override { given->push_back(p); }
        void open() override { ++*opened; }
    };
    int made = 0, opened = 0;
    std::vector<HSProduct *> given;
    // Counting in the maker separates building from opening. Two requests must give one dialog
    // that is opened twice and is handed the arm each time, so made is 1, opened is 2 and given
    // holds the arm twice.
    update_dialogs::config_upload_maker() = [&](HSProduct *) {
        ++made;
        auto d = std::make_unique<Recorded>();
        d->given = &given;
        d->opened = &opened;
        return d;
    };
    m.open_config_upload();
    m.open_config_upload();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(given, (std::vector<HSProduct *>{&arm, &arm}));
    // The maker is shared by the whole process and refers to locals of this test. Left in place, a
    // later test opening the dialog would write through references to variables that no longer
    // exist.
    update_dialogs::config_upload_maker() = {};
}

// ---- device ids ----

TEST_F(SetupModulesTest, APrefixRenumbersEveryBoardAndTheAccessoryPortAndReachesTheBus)
{
    // The prefix is the upper four bits of a board id and the lower four stay with the board. With
    // prefix 2, board 1 becomes 2 × 16 + 1 = 33 and board 14 becomes 46. The accessory port is not
    // in device_ids and is checked on its own: 12 becomes 44.
    ProductArm &arm = arm_on_bus("ProductMorvic7");
    ASSERT_EQ(arm.device_ids, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 13, 14}));
    auto &m = module_for<DeviceIDPrefixModule>(arm);
    EXPECT_EQ(m.device_id_prefix(), QStringLiteral("0"));
    // Counts the signal, so that renumbering nine boards can be shown to cause a single reset and
    // not one for each board.
    int resets = 0;
    QObject::connect(&m, &ProductSetupModule::on_product_reset, [&] { ++resets; });

    ASSERT_TRUE(m.set_device_id_prefix(QStringLiteral("2")));
    EXPECT_EQ(arm.device_ids, (std::vector<int>{33, 34, 35, 36, 37, 38, 39, 45, 46}));
    EXPECT_EQ(dynamic_cast<ProductMorvicArm &>(arm).acc_port_dev_id.get(), 44);
    EXPECT_EQ(m.device_id_prefix(), QStringLiteral("2"));
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(resets, 1);
    // The arm now talks to its boards at their new ids, and they answer there.
    Device *first = arm.joints_list().front();
    // The Device objects hold ids of their own beside the arm's list. If only the list changed,
    // requests would still go to board 1.
    EXPECT_EQ(first->device_id(), 33);
    const auto answer = run_task(first->request(int(PacketID::POSITION), 1.0, 3));
    EXPECT_TRUE(answer.value && *answer.value);
    EXPECT_TRUE(sent_to(33, int(PacketID::REQUEST)));

    // Prefixes outside 0..15 (their ids leave the byte) and text change nothing.
    for (const char *bad : {"16", "-1", "2.5", "x", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m.set_device_id_prefix(QString::fromLatin1(bad)));
        EXPECT_EQ(arm.device_ids.front(), 33);
        EXPECT_TRUE(m.status_msg().contains(QStringLiteral("0 to 15")));
    }
    // Both counts are still those of the one good prefix, so none of the five bad texts led to a
    // save or a reset.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(resets, 1);

    // The ids are set on the arm directly, past the module, so the module has to work the prefix
    // out again on refresh. The first id, 0x35, has 3 in its upper four bits; the joints are out
    // of order to show that only those bits matter.
    arm.set_device_ids({0x35, 0x36, 0x37, 0x31, 0x32, 0x33, 0x34, 0x3D, 0x3E});
    m.refresh();
    EXPECT_EQ(m.device_id_prefix(), QStringLiteral("3"));
}

TEST_F(SetupModulesTest, ASingleIdIsSetAndARefusedIdListIsShownAndNotSaved)
{
    ProductArm &single = make("ProductVeltoSingleRotate");
    auto &m = module_for<SingleDeviceIDModule>(single);
    EXPECT_EQ(m.device_id(), QStringLiteral("1"));
    ASSERT_TRUE(m.set_device_id(QStringLiteral("5")));
    EXPECT_EQ(single.device_ids.front(), 5);
    EXPECT_EQ(saves, 1);
    // 255 still fits in a byte and is refused all the same, as are a negative number and a word.
    // After each one the id must still be the 5 set before.
    for (const char *bad : {"255", "-3", "five"}) {
        EXPECT_FALSE(m.set_device_id(QString::fromLatin1(bad)));
        EXPECT_EQ(single.device_ids.front(), 5);
    }
    EXPECT_EQ(saves, 1);

    // The second line's single rotate keeps its base board's id 13 after the joint's: 13 for the
    // joint too is refused by the product, and the card says so instead of saving.
    ProductArm &morvic = make("ProductMorvicSingleRotate");
    auto &mm = module_for<SingleDeviceIDModule>(morvic);
    // The whole list is copied, so a refusal that had already changed the joint's id before the
    // clash with 13 was found would show up.
    const std::vector<int> before = morvic.device_ids;
    EXPECT_FALSE(mm.set_device_id(QStringLiteral("13")));
    EXPECT_EQ(morvic.device_ids, before);
    EXPECT_TRUE(mm.status_msg().contains(QStringLiteral("refused"))) << mm.status_msg().toStdString();
    // The counter is shared by both arms of this test. It stays at 1 from the first arm's accepted
    // id, so the refused list saved nothing.
    EXPECT_EQ(saves, 1);
}

// ---- module swap ----

namespace {

// A joint board that takes a new id when told DEVICE_ID in factory mode: it answers only there
// from then on, keeping what it held.
void move_boards_on_device_id(UdpDevice &bus)
{
    // The handler sits on the bus for the rest of the test and looks at each frame passed to it.
    // Everything but a DEVICE_ID frame with a payload is left alone.
    bus.on_frame = [&bus](const zvl_protocol::ParsedPacket &p) {
        if (p.packet_id != DEVICE_ID || p.payload.isEmpty())
            return;
        // The mode is read from what the board holds. A board that was never put in a mode has no
        // entry and does not move, so a swap that skips factory mode leaves the board at its old
        // id.
        const auto mode = bus.memory.find({p.device_id, MODE});
        if (mode == bus.memory.end() || quint8(mode->second[0]) != FACTORY)
            return;
        const int to = quint8(p.payload[0]);
        // Without this return, a board told the id it already has would go on to have all its
        // packets silenced below and would vanish from the bus.
        if (to == p.device_id)
            return;
        // The entries are collected first and put back under the new id after the loop, so the
        // walk never meets an entry it has just added. erase() returns the next iterator because
        // the erased one can no longer be advanced.
        std::map<std::pair<int, int>, QByteArray> moved;
        for (auto it = bus.memory.begin(); it != bus.memory.end();) {
            if (it->first.first == p.device_id) {
                moved[{to, it->first.second}] = it->second;
                it = bus.memory.erase(it);
            } else {
                ++it;
            }
        }
        // Values the new id already held for the same packets are overwritten. Packets the moving
        // board does not have keep whatever was stored there.
        for (auto &[key, value] : moved)
            bus.memory[key] = value;
        // The save count travels with the board, so a save after the move continues the old count:
        // 7 at id 3 becomes 8 at id 2.
        bus.saves[to] = bus.saves[p.device_id];
        // All 256 packet numbers are silenced at the old id, so no request sent there afterwards
        // gets an answer.
        for (int packet = 0; packet < 256; ++packet)
            bus.silent.insert({p.device_id, packet});
    };
}

} // namespace

TEST_F(SetupModulesTest, ModuleSwapRefusesIdsOutsideTheArmAndWritesNothing)
{
    ProductArm &arm = arm_on_bus("ProductZezuzovI3");
    auto &m = module_for<ModuleSwap>(arm);
    // The ids 9, 5, 0 and the word x fail as the current id. With 3 the current id passes, and the
    // empty or foreign new id is what gets named.
    const struct {
        const char *current, *next, *status;
    } cases[] = {
        {"", "2", "Current ID invalid"}, {"3", "", "New ID invalid"}, {"9", "2", "Current ID invalid"},
        {"5", "2", "Current ID invalid"}, {"3", "5", "New ID invalid"}, {"0", "2", "Current ID invalid"},
        {"x", "2", "Current ID invalid"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + c.next);
        m.set_current_id(QString::fromLatin1(c.current));
        m.set_new_id(QString::fromLatin1(c.next));
        const auto ok = run_task(m.swap());
        // value_or(true) turns a task that ended without a result into a failure here. Otherwise a
        // swap that never finished would count as one that was refused.
        EXPECT_FALSE(ok.value.value_or(true));
        EXPECT_EQ(m.status_msg(), QString::fromLatin1(c.status));
    }
    // The log is searched over all seven refusals at once. Only the two packets that would change
    // a board are ruled out, so other traffic of the arm does not disturb the check.
    EXPECT_FALSE(std::any_of(bus.received.begin(), bus.received.end(), [](const auto &p) {
        return p.packet_id == DEVICE_ID || p.packet_id == MODE;
    })) << "a refused swap sent something";
    EXPECT_FALSE(arm.control_holds().held());

    // The product is dropped before valid-looking ids are set, so the status has to come from the
    // missing product and not from an empty id field.
    auto &unbound = module_for<ModuleSwap>(arm);
    unbound.set_product(nullptr);
    unbound.set_current_id(QStringLiteral("1"));
    unbound.set_new_id(QStringLiteral("2"));
    run_task(unbound.swap());
    EXPECT_EQ(unbound.status_msg(), ModuleSwap::NO_PRODUCT);
}

TEST_F(SetupModulesTest, ModuleSwapMovesTheBoardToItsNewIdSavesItThereAndEndsInStandby)
{
    ProductArm &arm = arm_on_bus("ProductZezuzovI3");
    move_boards_on_device_id(bus);
    // The exchanged module at position 2 still carries id 3; nothing answers at 2.
    bus.memory[{3, SAVE}] = UdpDevice::int_payload(7);
    // The SAVE payload and the save counter start at the same number, so what the board reports
    // and what the test counts agree before the swap begins.
    bus.saves[3] = 7;
    auto &m = module_for<ModuleSwap>(arm);
    m.timeout = 0.5;
    m.set_current_id(QStringLiteral("3"));
    m.set_new_id(QStringLiteral("2"));
    const auto ok = run_task(m.swap());
    EXPECT_TRUE(ok.value.value_or(false)) << m.status_msg().toStdString();
    EXPECT_EQ(m.status_msg(), ModuleSwap::APPLIED);
    // The count 7 moved from id 3 with the board, and one save at the new id makes it 8. A save
    // sent to the old id would leave it at 7.
    EXPECT_EQ(bus.saves[2], 8) << "the board was not saved at its new id";
    EXPECT_TRUE(kept(2, MODE).startsWith(char(STANDBY))) << "the board was left in another mode";
    // back() on an empty vector is undefined, so the test has to stop here if no mode was ever
    // sent to the new id.
    ASSERT_FALSE(modes_sent(2).empty());
    EXPECT_EQ(modes_sent(2).back(), STANDBY);
    EXPECT_FALSE(arm.control_holds().held());
}

TEST_F(SetupModulesTest, AFailedModuleSwapStillReturnsTheBoardToStandby)
{
    ProductArm &arm = arm_on_bus("ProductZezuzovI3");
    move_boards_on_device_id(bus);
    // The board moves but never confirms the id at its new place.
    bus.refused = {DEVICE_ID};
    // Silencing DEVICE_ID at the new id takes away the answer that would prove the move. The swap
    // then has to run into its timeout, which is set short below.
    bus.silent.insert({2, DEVICE_ID});
    auto &m = module_for<ModuleSwap>(arm);
    m.timeout = 0.3;
    m.set_current_id(QStringLiteral("3"));
    m.set_new_id(QStringLiteral("2"));
    const auto ok = run_task(m.swap());
    EXPECT_FALSE(ok.value.value_or(true));
    EXPECT_EQ(m.status_msg(), ModuleSwap::FAILED);
    // The modes are looked for at id 2 and not at 3, because the board has already moved when the
    // confirmation fails. Standby sent to the old id would reach nobody.
    ASSERT_FALSE(modes_sent(2).empty());
    EXPECT_EQ(modes_sent(2).back(), STANDBY);
    EXPECT_TRUE(kept(2, MODE).startsWith(char(STANDBY))) << "the board was left in another mode";
    EXPECT_FALSE(arm.control_holds().held());
}

// ---- Ethernet ----

namespace {

// A base comms board at `id` with software `version`, address 10.0.0.5/255.255.255.0 via
// 10.0.0.1, socket 0 on port 6666 (0x1A, 0x0A), storing the computer at 10.0.0.9:5000.
void ethernet_board(UdpDevice &bus, int id, std::vector<int> version)
{
    bus.memory[{id, SOFTWARE_VERSION}] = encoded(SOFTWARE_VERSION, PacketValue::ints(version));
    bus.memory[{id, ETH_IP_ADDRESS}] = encoded(ETH_IP_ADDRESS, PacketValue::ints({10, 0, 0, 9}));
    bus.memory[{id, ETH_PORT}] = encoded(ETH_PORT, PacketValue::floats({5000.0f}));
    // Of the 23 values, positions 6 to 9 hold the address, 10 to 13 the subnet and 14 to 17 the
    // gateway. The first six and the last five belong to no field of the module and must come back
    // unchanged after an apply.
    bus.memory[{id, ETH_PARAMETERS}] = encoded(
        ETH_PARAMETERS, PacketValue::ints({2, 4, 6, 8, 10, 12, 10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1, 8, 8, 8, 8, 0}));
    // The port is split over two bytes with the high one first: 0x1A is 26 and 0x0A is 10, so 26 ×
    // 256 + 10 = 6666.
    bus.memory[{id, SOCKET_0}] = encoded(SOCKET_0, PacketValue::ints({1, 0, 0x1A, 0x0A, 0, 0}));
    bus.memory[{id, SAVE}] = UdpDevice::int_payload(3);
    // Counter and SAVE payload both start at 3, which makes a save that the board counts visible
    // as 4.
    bus.saves[id] = 3;
}

} // namespace

TEST_F(SetupModulesTest, EthernetFieldsAreCheckedByNameAndNothingIsSentForABadOne)
{
    ProductArm &arm = make("ProductMorvic7");
    auto &m = module_for<EthernetSettingsModule>(arm);
    // The order of the fields is computer address, computer port, base address, subnet, gateway
    // and base port. The bad cases each change one value of this good set, so a refusal can only
    // come from that value.
    const EthernetSettingsBase::Fields good{"10.0.0.9", "5000", "10.0.0.5", "255.255.255.0", "10.0.0.1", "6666"};
    EXPECT_EQ(m.validate(good), QString());
    const struct {
        const char *name;
        EthernetSettingsBase::Fields fields;
        // A word the message must contain, so that the operator is told which field to correct and
        // not merely that something is wrong.
        const char *names;
    } cases[] = {
        {"base port 1023", {"10.0.0.9", "5000", "10.0.0.5", "255.255.255.0", "10.0.0.1", "1023"}, "base port"},
        {"base port 65536", {"10.0.0.9", "5000", "10.0.0.5", "255.255.255.0", "10.0.0.1", "65536"}, "base port"},
        {"computer port 1023", {"10.0.0.9", "1023", "10.0.0.5", "255.255.255.0", "10.0.0.1", "6666"}, "computer port"},
        {"three parts", {"10.0.0.9", "5000", "10.0.5", "255.255.255.0", "10.0.0.1", "6666"}, "base address"},
        {"part above 255", {"10.0.0.9", "5000", "10.0.0.5", "255.255.256.0", "10.0.0.1", "6666"}, "subnet"},
        {"gateway text", {"10.0.0.9", "5000", "10.0.0.5", "255.255.255.0", "gateway", "6666"}, "gateway"},
        {"computer is the base", {"10.0.0.5", "5000", "10.0.0.5", "255.255.255.0", "10.0.0.1", "6666"}, "differ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(m.validate(c.fields).contains(QString::fromLatin1(c.names))) << m.validate(c.fields).toStdString();
        // validate() alone proves little if the apply goes ahead anyway, so the same bad fields
        // are applied as well. The log is checked once after the loop and has to be empty for all
        // the cases together.
        const auto applied = run_task(m.apply_fields(c.fields));
        EXPECT_FALSE(applied.value.value_or(true));
    }
    EXPECT_TRUE(bus.received.empty()) << "a refused apply sent something";

    // The three-function arm's module has no computer fields: they are not checked.
    ProductArm &three = make("ProductMorvic3");
    auto &m708 = module_for<EthernetSettings708Module>(three);
    EXPECT_EQ(m708.validate({"", "", "10.0.0.5", "255.255.255.0", "10.0.0.1", "6666"}), QString());
}

TEST_F(SetupModulesTest, EthernetValuesAreReadFromTheBoardAndAnApplyIsSavedAsItsSoftwareNeeds)
{
    const struct {
        const char *name;
        const char *class_name;
        std::vector<int> version;
        // Says which way of saving is expected: software 0.3.3 is saved through factory mode and
        // confirms it, 0.3.4 takes a plain save. The two versions sit on either side of the
        // change.
        bool factory_save;
    } cases[] = {
        {"kinematics arm, software 0.3.3", "ProductMorvic7", {0, 3, 3}, true},
        {"kinematics arm, software 0.3.4", "ProductMorvic7", {0, 3, 4}, false},
        {"three-function arm, software 0.3.3", "ProductMorvic3", {0, 3, 3}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three cases use board 13 on one bus, so frames and values of the previous case must
        // go before the new board is filled in.
        bus.received.clear();
        bus.memory.clear();
        // The values are stored before the arm is connected, so a reading made at any time after
        // that finds them.
        ethernet_board(bus, 13, c.version);
        ProductArm &arm = arm_on_bus(c.class_name);
        const bool kinematics = std::string(c.class_name) == "ProductMorvic7";
        // The two modules are different classes with a common base. Casting one branch gives the
        // conditional expression its type, and the other pointer then converts to it.
        EthernetSettingsBase *m = kinematics ? static_cast<EthernetSettingsBase *>(&module_for<EthernetSettingsModule>(arm))
                                             : &module_for<EthernetSettings708Module>(arm);
        ASSERT_TRUE(run_task(m->read()).value.has_value());
        EXPECT_EQ(m->base_ip_str(), QStringLiteral("10.0.0.5"));
        EXPECT_EQ(m->subnet_str(), QStringLiteral("255.255.255.0"));
        EXPECT_EQ(m->gateway_str(), QStringLiteral("10.0.0.1"));
        EXPECT_EQ(m->base_port_str(), QStringLiteral("6666"));
        if (kinematics) {
            EXPECT_EQ(m->compute_ip_str(), QStringLiteral("10.0.0.9"));
            EXPECT_EQ(m->compute_port_str(), QStringLiteral("5000"));
            EXPECT_TRUE(m->details_received());
        }

        // The same six fields go to both kinds of arm. The first two matter only to the
        // seven-function arm, as the other module has no computer fields.
        const auto ok = run_task(m->apply_fields({"10.0.0.19", "5001", "10.0.0.15", "255.255.0.0", "10.0.0.2", "7000"}));
        ASSERT_TRUE(ok.value.value_or(false)) << m->status_msg().toStdString();
        // Three values differ from the stored ones: the address ends in 15 instead of 5, the third
        // subnet part is 0 instead of 255 and the gateway ends in 2 instead of 1. The rest must be
        // written back exactly as read.
        EXPECT_EQ(kept(13, ETH_PARAMETERS),
                  encoded(ETH_PARAMETERS, PacketValue::ints({2, 4, 6, 8, 10, 12, 10, 0, 0, 15, 255, 255, 0, 0, 10, 0, 0,
                                                             2, 8, 8, 8, 8, 0})));
        // 7000 is 0x1B58, which is 27 × 256 + 88, so the two port bytes change and the other
        // socket values stay.
        EXPECT_EQ(kept(13, SOCKET_0), encoded(SOCKET_0, PacketValue::ints({1, 0, 0x1B, 0x58, 0, 0})));
        EXPECT_EQ(m->base_port_str(), QStringLiteral("7000"));
        if (kinematics)
            EXPECT_EQ(m->compute_ip_str(), QStringLiteral("10.0.0.19"));
        // The factory-mode save moves the count from 3 to 4. After the plain save it is still 3,
        // so there is nothing by which the module could call it confirmed.
        EXPECT_EQ(bus.saves[13], c.factory_save ? 4 : 3);
        // "saved" only where the board confirmed it; the plain save of newer boards is only sent.
        EXPECT_EQ(m->status_msg().startsWith(QStringLiteral("Network settings saved.")), c.factory_save)
            << m->status_msg().toStdString();
        if (!c.factory_save)
            EXPECT_TRUE(m->status_msg().contains(QStringLiteral("does not confirm"))) << m->status_msg().toStdString();
        EXPECT_EQ(!modes_sent(13).empty(), c.factory_save) << "a factory mode was asked for where none belongs";
        EXPECT_TRUE(sent_to(13, SAVE));
        // The reset goes to board 14, not to board 13 that holds the network settings, and only
        // the seven-function arm is expected to send it.
        EXPECT_EQ(sent_to(14, SYSTEM_RESET), kinematics);
        // The arm is taken away before the next case connects another one that also uses board 13.
        // The short run lets events still waiting be handled first.
        products.back()->remove_self();
        run_for(std::chrono::milliseconds(50));
    }
}

TEST_F(SetupModulesTest, AnEthernetWriteTheBoardDoesNotConfirmIsNamedAndNothingIsSaved)
{
    ethernet_board(bus, 13, {0, 3, 4});
    // Only the packet with address, subnet and gateway is refused. The socket packet would still
    // be accepted, so the old port found there at the end shows that the apply stopped at the
    // first failure.
    bus.refused = {ETH_PARAMETERS};
    ProductArm &arm = arm_on_bus("ProductMorvic3");
    auto &m = module_for<EthernetSettings708Module>(arm);
    const auto ok = run_task(m.apply_fields({"", "", "10.0.0.15", "255.255.0.0", "10.0.0.2", "7000"}));
    EXPECT_FALSE(ok.value.value_or(true));
    EXPECT_TRUE(m.status_msg().contains(QStringLiteral("base address, subnet and gateway"))) << m.status_msg().toStdString();
    EXPECT_FALSE(sent_to(13, SAVE));
    EXPECT_EQ(kept(13, SOCKET_0), encoded(SOCKET_0, PacketValue::ints({1, 0, 0x1A, 0x0A, 0, 0})));
}

// ---- accessory port ----

TEST_F(SetupModulesTest, TheAccessoryPortIsPolledUntilItAnswersAndTakesAVoltage)
{
    const int POWER_SUPPLY = int(PacketID::POWER_SUPPLY_PARAMETERS);
    // The arm gets the station's own accessory-port manager.
    MorvicAccessoryPortManager::install();
    // The manager has to be installed only while the arm is being built. The arm keeps the one it
    // got, as the cast after the uninstall checks.
    ProductArm &arm = arm_on_bus("ProductMorvic7");
    MorvicAccessoryPortManager::uninstall();
    ASSERT_TRUE(dynamic_cast<MorvicAccessoryPortManager *>(dynamic_cast<ProductMorvicArm &>(arm).apm.get()));
    auto &prefix = module_for<DeviceIDPrefixModule>(arm);
    ASSERT_TRUE(prefix.set_device_id_prefix(QStringLiteral("2")));
    // The port at 12 + 2 × 16 is silent until it is switched on.
    bus.silent.insert({44, POWER_SUPPLY});
    // The value is stored although the port is silent, so lifting the silence later is enough for
    // the next request to be answered.
    bus.memory[{44, POWER_SUPPLY}] = encoded(POWER_SUPPLY, PacketValue::floats({12.0f}));
    auto &m = module_for<AccessoryPortModule>(arm);
    m.timeout = 0.3;
    EXPECT_EQ(m.get_acc_port_id(), 44);
    // Gives the module time to ask and get no answer. The checks after it describe a port that was
    // asked in vain, not one that was never asked.
    run_for(800ms);
    EXPECT_FALSE(m.accessory_port_detected());
    EXPECT_EQ(m.output_voltage_str(), QStringLiteral("-"));
    EXPECT_TRUE(m.polling()) << "a silent port is not asked again";
    EXPECT_TRUE(sent_to(44, int(PacketID::REQUEST)));

    bus.silent.erase({44, POWER_SUPPLY});
    // Nothing refreshes the module between lifting the silence and this wait, so detection can
    // only come from the module asking again by itself.
    ASSERT_TRUE(run_until([&] { return m.accessory_port_detected(); }, 15s)) << "the port was not asked again";
    EXPECT_EQ(m.output_voltage_str(), QStringLiteral("12.0"));
    EXPECT_FALSE(m.polling());

    // Voltages outside the port's supply range, and texts that are no number, are refused with
    // the range named, and nothing is written.
    for (const char *bad : {"-1", "nan", "inf", "twelve", "", "48.1", "230"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(m.apply_voltage(QString::fromLatin1(bad)));
        EXPECT_TRUE(m.status_msg().contains(QStringLiteral("from 0 to 48 V"))) << m.status_msg().toStdString();
    }
    // Polls travel as REQUEST frames, so a frame with the POWER_SUPPLY id itself can only be a
    // write.
    EXPECT_FALSE(std::any_of(bus.received.begin(), bus.received.end(),
                             [&](const auto &p) { return p.device_id == 44 && p.packet_id == POWER_SUPPLY; }));
    ASSERT_TRUE(m.apply_voltage(QStringLiteral("24.5")));
    // apply_voltage() returns before the shown value has followed, so the test waits for it. 24.5
    // is exact in a float, which lets the stored bytes be compared directly.
    ASSERT_TRUE(run_until([&] { return m.output_voltage_str() == QStringLiteral("24.5"); }, 10s));
    EXPECT_EQ(kept(44, POWER_SUPPLY), encoded(POWER_SUPPLY, PacketValue::floats({24.5f})));

    // The forward port goes to the arm's accessory-port manager.
    m.set_forward_port(QStringLiteral("COM3"));
    EXPECT_EQ(m.forward_port_name(), QStringLiteral("COM3"));
    EXPECT_EQ(dynamic_cast<ProductMorvicArm &>(arm).apm->get_forward_port_name(), QStringLiteral("COM3"));
    // A name that is not accepted leaves the earlier choice in place instead of clearing it.
    // Clearing is done with NONE, which is a choice of its own.
    m.set_forward_port(QStringLiteral("Nowhere"));
    EXPECT_EQ(m.forward_port_name(), QStringLiteral("COM3"));
    m.set_forward_port(QStringLiteral("NONE"));
    EXPECT_EQ(m.forward_port_name(), QStringLiteral("NONE"));

    // Without a product nothing is polled.
    bus.silent.insert({44, POWER_SUPPLY});
    m.refresh();
    m.set_product(nullptr);
    EXPECT_FALSE(m.polling());
}

TEST_F(SetupModulesTest, APrefixAndAForwardPortAreInTheDevicesFileAStartUpReads)
{
    // Here the module's save really writes the user's settings, so what is checked below is the
    // file content and not a count.
    ProductSetupModule::saver() = [] { return DeviceManager::save_user_settings(); };
    MorvicAccessoryPortManager::install();
    ProductArm &arm = arm_on_bus("ProductMorvic7");
    MorvicAccessoryPortManager::uninstall();
    // The name is how the arm's entry is found again in the file, so it has to be set before the
    // changes that save.
    arm.name.set(QStringLiteral("Saved arm"));
    ASSERT_TRUE(module_for<DeviceIDPrefixModule>(arm).set_device_id_prefix(QStringLiteral("2")));
    module_for<AccessoryPortModule>(arm).set_forward_port(QStringLiteral("COM3"));
    const auto file = loadsave::get_settings_object(USER_DEVICES_FILENAME);
    ASSERT_TRUE(file && file->is_array());
    // Without this flag a file that lacks the arm would pass, since the comparisons inside the
    // loop would never run.
    bool found = false;
    for (const auto &map : *file) {
        if (map.value("name", std::string()) != "Saved arm")
            continue;
        found = true;
        EXPECT_EQ(map.at("device_ids").get<std::vector<int>>(), (std::vector<int>{33, 34, 35, 36, 37, 38, 39, 45, 46}));
        EXPECT_EQ(map.value("apm_forward_port", std::string()), "COM3");
    }
    EXPECT_TRUE(found) << file->dump();
}

// ---- joint limits, presets, mounting and probe ----

namespace {

// The name slots have consecutive packet ids, so slot n is reached as POS_PRESET_NAME_0 + n.
const int POS_PRESET_NAME_0 = int(PacketID::POS_PRESET_NAME_0);
const int KM_MOUNT_POS_ROT = int(PacketID::KM_MOUNT_POS_ROT);
const int DH_0 = int(PacketID::KM_DH_PARAMETERS_0);
const int DH_1 = int(PacketID::KM_DH_PARAMETERS_1);
const int KM_FLOAT_PARAMETERS = int(PacketID::KM_FLOAT_PARAMETERS);

// Six good pose texts spoiled in each way an operator's text is no finite number, and cut short.
struct SpoiledTexts {
    const char *name;
    QStringList texts;
};
// Each set spoils one field and leaves the other five good, at positions 1 to 4. A check that
// looks only at the first field would let them through. The last set is good text throughout but
// has three entries instead of six.
std::vector<SpoiledTexts> spoiled(const QStringList &good)
{
    std::vector<SpoiledTexts> out;
    const struct {
        const char *name;
        int field;
        const char *text;
    } spoils[] = {{"text", 1, "abc"}, {"not a number", 2, "nan"}, {"infinite", 3, "inf"}, {"minus infinite", 3, "-inf"},
                  {"empty", 4, ""}};
    for (const auto &s : spoils) {
        QStringList texts = good;
        texts[s.field] = QString::fromLatin1(s.text);
        out.push_back({s.name, texts});
    }
    out.push_back({"too few", good.mid(0, 3)});
    return out;
}

// The joint-limit bars of every arm made while it is installed, as counts of what was asked.
struct LimitBars : arm_display::JointLimitDisplay {
    // The counters belong to the fixture because the arm owns the bars. The counts stay readable
    // whatever the arm does with its bars.
    int *shows;
    int *hides;
    void show_joint_limits() override { ++*shows; }
    void hide_joint_limits() override { ++*hides; }
};

// Adds what the arm modules need before an arm is made: the mounting manager, counting limit bars
// and a short capture feedback. TearDown() puts each of them back, because they are shared by the
// whole process.
class ArmModulesTest : public SetupModuleBusTest {
protected:
    void SetUp() override
    {
        SetupModuleBusTest::SetUp();
        // A fatal failure or a skip in the base SetUp() only returns from that function, so it has
        // to be asked for here before anything is built on it.
        if (HasFatalFailure() || IsSkipped())
            return;
        MountingPositionManager::install(nullptr);
        // Each arm made takes the next slot: the first arm counts in shows[0] and hides[0], the
        // second in shows[1] and hides[1]. The arrays have 16 places, which limits the number of
        // arms in one test.
        arm_display::makers().joint_limits = [this](ProductArm &, const nlohmann::json &) {
            auto bars = std::make_unique<LimitBars>();
            bars->shows = &shows[bar_count];
            bars->hides = &hides[bar_count];
            ++bar_count;
            return bars;
        };
        PositionPresetsModule::capture_feedback = 50ms;
    }
    void TearDown() override
    {
        // The modules go first, while the arms and managers they work on are still there.
        modules.clear();
        MountingPositionManager::uninstall();
        // The maker captured this fixture, which is destroyed after the test. An arm made later
        // would otherwise count in an object that is gone.
        arm_display::makers().joint_limits = {};
        PositionPresetsModule::capture_feedback = 500ms;
        SetupModuleBusTest::TearDown();
    }

    int shows[16] = {};
    int hides[16] = {};
    int bar_count = 0;
};

// ---- joint limits ----

TEST_F(ArmModulesTest, TheJointLimitSwitchShowsTheBarsOfItsArmOnly)
{
    // The order in which the two arms are made decides their counters: the Velto arm is 0 and the
    // Morvic arm is 1.
    ProductArm &first = make("ProductVelto5");
    ProductArm &second = make("ProductMorvic7");
    ASSERT_EQ(bar_count, 2);
    auto &m = module_for<JointLimitsModule>(&first);
    m.set_show_limits(true);
    EXPECT_TRUE(m.show_limits());
    EXPECT_EQ(shows[0], 1);

    // Another product hides the first arm's bars and leaves the switch off.
    const int hidden = hides[0];
    m.set_product(&second);
    EXPECT_EQ(hides[0], hidden + 1);
    EXPECT_FALSE(m.show_limits());
    EXPECT_EQ(shows[1], 0);

    m.set_show_limits(true);
    EXPECT_EQ(shows[1], 1);
    // A refresh switches the limits off as well. The hide count is only required to be at least 1,
    // since earlier steps may also have hidden the bars.
    m.refresh();
    EXPECT_FALSE(m.show_limits());
    EXPECT_GE(hides[1], 1);
    // Without a product the switch stays off.
    m.set_product(nullptr);
    m.set_show_limits(true);
    EXPECT_FALSE(m.show_limits());
}

// ---- presets ----

TEST_F(ArmModulesTest, PresetNamesAreShownSelectedRenamedAndSaved)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    Device *names_board = arm.pos_preset_name_device();
    ASSERT_TRUE(names_board);
    const int id = names_board->device_id();
    // A name is eight character codes filled up with zeros. Slot 1 is all zeros and slot 3 never
    // answers, and both are shown as "-", so the list does not tell an empty name from an unread
    // one.
    bus.memory[{id, POS_PRESET_NAME_0}] = encoded(POS_PRESET_NAME_0, PacketValue::ints({'S', 't', 'o', 'w', 0, 0, 0, 0}));
    bus.memory[{id, POS_PRESET_NAME_0 + 1}] = encoded(POS_PRESET_NAME_0, PacketValue::ints({0, 0, 0, 0, 0, 0, 0, 0}));
    bus.memory[{id, POS_PRESET_NAME_0 + 2}] = encoded(POS_PRESET_NAME_0, PacketValue::ints({'D', 'e', 'p', 'l', 'o', 'y', 0, 0}));
    bus.silent.insert({id, POS_PRESET_NAME_0 + 3});
    auto &m = module_for<PositionPresetsModule>(&arm);
    // Slot 2 is waited for because slot 3 will never answer.
    ASSERT_TRUE(run_until([&] { return m.position_preset_names().at(2) == QStringLiteral("Deploy"); }, 10s));
    EXPECT_EQ(m.position_preset_names(), (QStringList{"Stow", "-", "Deploy", "-"}));
    EXPECT_EQ(m.preset_entries(), (QStringList{"0. Stow", "1. -", "2. Deploy", "3. -"}));
    EXPECT_EQ(m.selected_entry(), QStringLiteral("0. Stow"));

    // The choices build on each other. After preset 2 is chosen, a word, a number beyond the list
    // and an empty text must leave it at 2; only another real entry moves it.
    const struct {
        const char *entry;
        int selected;
    } choices[] = {{"2. Deploy", 2}, {"x", 2}, {"7. far", 2}, {"", 2}, {"1. -", 1}};
    for (const auto &c : choices) {
        SCOPED_TRACE(c.entry);
        m.choose_entry(QString::fromLatin1(c.entry));
        EXPECT_EQ(m.selected_index(), c.selected);
    }

    bus.received.clear();
    ASSERT_TRUE(run_task(m.rename_preset(QStringLiteral("Inspect"))).value.value_or(false)) << m.status_msg().toStdString();
    // "Inspect" has seven letters, so one zero fills the eighth place. It goes to slot 1, which
    // was the last valid choice.
    EXPECT_EQ(bus.kept(id, POS_PRESET_NAME_0 + 1), encoded(POS_PRESET_NAME_0, PacketValue::ints({'I', 'n', 's', 'p', 'e', 'c', 't', 0})));
    EXPECT_EQ(m.position_preset_names().at(1), QStringLiteral("Inspect"));
    // The log was cleared before the rename, so a SAVE found now belongs to it. It is waited for,
    // because the frame can reach the board after the task has returned.
    ASSERT_TRUE(run_until([&] {
        return std::any_of(bus.received.begin(), bus.received.end(),
                           [&](const auto &p) { return p.device_id == id && p.packet_id == SAVE; });
    }, 5s)) << "the board was not told to save the name";

    // A refresh selects preset 0 again.
    m.refresh();
    EXPECT_EQ(m.selected_index(), 0);
}

TEST_F(ArmModulesTest, ACaptureTheArmDoesNotConfirmShowsFailedAndTheButtonComesBack)
{
    ProductArm &arm = arm_on_bus("ProductVelto3");
    // Nothing answers the preset slots: no capture can be confirmed.
    bus.silent.insert({UdpDevice::ANY_BOARD, int(PacketID::POS_PRESET_SET_0)});
    auto &m = module_for<PositionPresetsModule>(&arm);
    // values_changed is also sent for other values, so a text is noted only when it differs from
    // the last one. What remains is the sequence the operator sees on the button.
    QStringList texts;
    QObject::connect(&m, &PositionPresetsModule::values_changed, [&] {
        if (texts.isEmpty() || texts.back() != m.capture_text())
            texts << m.capture_text();
    });
    // Starts as false, so the check also fails if "Capturing" was never shown at all.
    bool disabled_while_capturing = false;
    QObject::connect(&m, &PositionPresetsModule::values_changed, [&] {
        if (m.capture_text() == QStringLiteral("Capturing"))
            disabled_while_capturing = !m.capture_enabled();
    });
    const auto ok = run_task(m.capture_preset());
    EXPECT_FALSE(ok.value.value_or(true));
    // The last three texts are cut out below, so there have to be three. Only these are compared,
    // as signals before the capture may have noted the resting text already.
    ASSERT_GE(texts.size(), 3);
    EXPECT_EQ(texts.mid(texts.size() - 3), (QStringList{"Capturing", "Failed", "Capture"}));
    EXPECT_TRUE(disabled_while_capturing);
    EXPECT_TRUE(m.capture_enabled());
    EXPECT_EQ(m.capture_text(), QStringLiteral("Capture"));
}

// ---- mounting ----

TEST_F(ArmModulesTest, AMountingPoseIsAppliedInMillimetresAndDegreesAndBadTextIsNeverWritten)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    auto *manager = dynamic_cast<MountingPositionManager *>(arm.mounting_position_manager.get());
    ASSERT_TRUE(manager);
    const int board = arm.mounting_position_device()->device_id();
    bus.memory[{board, KM_MOUNT_POS_ROT}] = encoded(KM_MOUNT_POS_ROT, PacketValue::floats({0, 0, 0, 0, 0, 0}));
    auto &m = module_for<MountingConfigurationModule>(&arm);
    // The board's pose is read first, so no answer of it can arrive after the pose applied below.
    m.refresh();
    MountingBase *mounting = arm.mounting_position_device()->capability<MountingBase>();
    ASSERT_TRUE(run_until([&] { return mounting->km_mount_pos_rot.has_value(); }, 10s));
    // The pose may have been there from an earlier reading, so the wait above can end at once. The
    // extra time lets the answer to this refresh come in too.
    run_for(100ms);

    // The operator types millimetres and degrees while the manager keeps metres and radians: 100
    // becomes 0.1, 90 becomes about 1.5708 and -45 about -0.7854. The texts afterwards must be the
    // typed ones, so converting back must not add decimals.
    ASSERT_TRUE(m.apply({"100", "-50", "250", "90", "0", "-45"}));
    const auto pose = manager->mounting_position();
    EXPECT_DOUBLE_EQ(pose[0], 0.1);
    EXPECT_DOUBLE_EQ(pose[1], -0.05);
    EXPECT_DOUBLE_EQ(pose[2], 0.25);
    EXPECT_NEAR(pose[3], 1.5707963, 1e-7);
    EXPECT_DOUBLE_EQ(pose[4], 0.0);
    EXPECT_NEAR(pose[5], -0.7853982, 1e-7);
    EXPECT_EQ(m.pose_texts(), (QStringList{"100", "-50", "250", "90", "0", "-45"}));
    // The board gets millimetres and radians.
    ASSERT_TRUE(run_until([&] { return floats_in(bus.kept(board, KM_MOUNT_POS_ROT)).at(0) == 100.0f; }, 10s));
    const auto written = floats_in(bus.kept(board, KM_MOUNT_POS_ROT));
    ASSERT_EQ(written.size(), 6u);
    EXPECT_FLOAT_EQ(written[0], 100.0f);
    EXPECT_FLOAT_EQ(written[2], 250.0f);

    // One bad field refuses the whole pose. The other five are good texts, and none of them may
    // reach the manager or change what is shown.
    for (const auto &c : spoiled({"100", "-50", "250", "90", "0", "-45"})) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(m.apply(c.texts));
        EXPECT_EQ(manager->mounting_position(), pose);
        EXPECT_EQ(m.pose_texts(), (QStringList{"100", "-50", "250", "90", "0", "-45"}));
    }

    // The edit switch follows the manager and ends with the product.
    m.set_edit(true);
    EXPECT_TRUE(manager->edit());
    EXPECT_TRUE(m.edit());
    // The edit is still on when the module is given another arm, so the module has to end it on
    // the old arm's manager before it lets that arm go.
    ProductArm &other = arm_on_bus("ProductVelto3");
    m.set_product(&other);
    EXPECT_FALSE(manager->edit()) << "the old arm's drag axis stayed on";
    EXPECT_FALSE(m.edit());
}

// ---- probe ----

TEST_F(ArmModulesTest, ProbeSettingsAreShownFromTheProbeLinkAndWrittenAsAbsoluteValues)
{
    ProductArm &arm = arm_on_bus("ProductVelto5Probe");
    const int probe = arm.joints_list().front()->device_id();
    // The shown values are derived from the link: the first value of DH_0 less 14 is the offset,
    // 39 - 14 = 25. The second value of DH_1 is the length, 120, and the fifth value of
    // KM_FLOAT_PARAMETERS is half the diameter, 12.5 × 2 = 25.
    bus.memory[{probe, DH_0}] = encoded(DH_0, PacketValue::floats({39.0f, 0, 0, 0, -3.0f, 3.0f}));
    bus.memory[{probe, DH_1}] = encoded(DH_1, PacketValue::floats({0, 120.0f, 0, 0, -3.0f, 3.0f}));
    bus.memory[{probe, KM_FLOAT_PARAMETERS}] = encoded(KM_FLOAT_PARAMETERS, PacketValue::floats({1, 2, 3, 4, 12.5f, 6}));
    bus.memory[{probe, SAVE}] = UdpDevice::int_payload(2);
    bus.saves[probe] = 2;
    auto &m = module_for<ProbeSettingsModule>(&arm);
    m.refresh();
    ASSERT_TRUE(run_until([&] { return m.probe_diameter() != QStringLiteral("-"); }, 10s));
    EXPECT_EQ(m.probe_offset(), QStringLiteral("25.0"));
    EXPECT_EQ(m.probe_length(), QStringLiteral("120.0"));
    EXPECT_EQ(m.probe_diameter(), QStringLiteral("25.0"));

    // An offset of -20 puts the probe's d at |-20 + 14|; a length that is no number is skipped.
    const auto ok = run_task(m.apply_texts(QStringLiteral("-20"), QStringLiteral("long"), QStringLiteral("-30")));
    EXPECT_TRUE(ok.value.value_or(false)) << m.status_msg().toStdString();
    EXPECT_FLOAT_EQ(floats_in(bus.kept(probe, DH_0)).at(0), 6.0f);
    EXPECT_FLOAT_EQ(floats_in(bus.kept(probe, DH_1)).at(1), 120.0f);
    EXPECT_FLOAT_EQ(floats_in(bus.kept(probe, KM_FLOAT_PARAMETERS)).at(4), 15.0f);
    EXPECT_EQ(bus.saves[probe], 3) << "the probe link was not flash-saved";
    EXPECT_EQ(saves, 1) << "the user's devices were not saved";
    ASSERT_FALSE(bus.modes_sent(probe).empty());
    EXPECT_EQ(bus.modes_sent(probe).back(), STANDBY);
    // The sign is lost in the absolute value: a stored 6 reads back as 6 - 14 = -8, not as the -20
    // that was typed. The operator sees what the link holds.
    ASSERT_TRUE(run_until([&] { return m.probe_offset() == QStringLiteral("-8.0"); }, 10s)) << m.probe_offset().toStdString();
    EXPECT_EQ(m.probe_diameter(), QStringLiteral("30.0"));

    // Nothing numeric: nothing is written, only the save.
    bus.received.clear();
    run_task(m.apply_texts(QStringLiteral("nan"), QString(), QStringLiteral("inf")));
    EXPECT_FALSE(std::any_of(bus.received.begin(), bus.received.end(), [&](const auto &p) {
        return p.device_id == probe && (p.packet_id == DH_0 || p.packet_id == DH_1 || p.packet_id == KM_FLOAT_PARAMETERS);
    }));

    // A write the board refuses is not made permanent: no flash save, no devices file, and the
    // status names what was refused.
    bus.refused.insert(DH_1);
    // The applies before this one have already moved both counters, so the refusal is measured
    // against their present values and not against fixed numbers.
    const int flash_saves = bus.saves[probe];
    const int device_saves = saves;
    const auto refused = run_task(m.apply_texts(QStringLiteral("30"), QStringLiteral("150"), QString()));
    EXPECT_FALSE(refused.value.value_or(true));
    EXPECT_EQ(bus.saves[probe], flash_saves) << "the probe was flash-saved after a refused write";
    EXPECT_EQ(saves, device_saves);
    EXPECT_TRUE(m.status_msg().contains(QStringLiteral("refused the length"))) << m.status_msg().toStdString();
    bus.refused.clear();
}

// ---- tool offset ----

const int EE_OFFSET = int(PacketID::LINK_END_EFFECTOR_OFFSET);
// The four stored offsets have consecutive packet ids, so preset n is at EE_PRESET_0 + n.
const int EE_PRESET_0 = int(PacketID::LINK_END_EFFECTOR_OFFSET_PRESET_0);
const int EE_GO = int(PacketID::LINK_END_EFFECTOR_OFFSET_GO);
const int EE_CAPTURE = int(PacketID::LINK_END_EFFECTOR_OFFSET_CAPTURE);

// A seven-function arm whose first joint keeps its tool offset and four stored offsets on the bus
// and acts on the load and capture commands as the board does; its tool marker is the real one.
class ToolOffsetModuleTest : public ArmModulesTest {
protected:
    void SetUp() override
    {
        ArmModulesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The manager is installed before any arm is made, so that the arm of each test gets the
        // real marker.
        ToolVisualisationManager::install(nullptr);
        bus.on_frame = [this](const zvl_protocol::ParsedPacket &p) {
            if (p.payload.isEmpty() || (p.packet_id != EE_GO && p.packet_id != EE_CAPTURE))
                return;
            // The first payload byte is the preset number. For Preset 1 a load copies EE_PRESET_0
            // + 1 over the offset and a capture copies the offset the other way. Other frames are
            // left to the bus.
            const int preset = EE_PRESET_0 + quint8(p.payload[0]);
            if (p.packet_id == EE_GO)
                bus.memory[{p.device_id, EE_OFFSET}] = bus.memory[{p.device_id, preset}];
            else
                bus.memory[{p.device_id, preset}] = bus.memory[{p.device_id, EE_OFFSET}];
        };
    }
    void TearDown() override
    {
        // The modules are released before the marker manager is uninstalled, and the frame handler
        // is emptied because it refers to this fixture. The base clears the modules again and
        // finds none left.
        modules.clear();
        bus.on_frame = {};
        ToolVisualisationManager::uninstall();
        ArmModulesTest::TearDown();
    }
    ProductMorvicArmKinematicsEngine &offset_arm(const std::vector<float> &offset,
                                                 const std::array<std::vector<float>, 4> &presets)
    {
        auto &arm = dynamic_cast<ProductMorvicArmKinematicsEngine &>(arm_on_bus("ProductMorvic7"));
        // store() uses this id as its key, so it has to be set before the offset and the presets
        // go in. That is also why they are stored after the arm exists.
        joint = arm.joints_list().front()->device_id();
        store(EE_OFFSET, offset);
        for (int i = 0; i < 4; ++i)
            store(EE_PRESET_0 + i, presets[size_t(i)]);
        return arm;
    }
    void store(int packet, const std::vector<float> &values)
    {
        bus.memory[{joint, packet}] = encoded(packet, PacketValue::floats(PacketValue::FloatList(values.begin(), values.end())));
    }
    int frames_of(int packet) const
    {
        return int(std::count_if(bus.received.begin(), bus.received.end(),
                                 [&](const auto &p) { return p.device_id == joint && p.packet_id == packet; }));
    }
    // Searches from the newest frame backwards and returns an empty payload if the joint was sent
    // no such packet since the log was cleared.
    QByteArray last_payload_of(int packet) const
    {
        for (auto it = bus.received.rbegin(); it != bus.received.rend(); ++it)
            if (it->device_id == joint && it->packet_id == packet)
                return it->payload;
        return {};
    }
    EndeffectorOffsetModule &shown_module(HSProduct &arm)
    {
        auto &m = module_for<EndeffectorOffsetModule>(&arm);
        // The module compares the offset with the stored presets to name one and to make its
        // buttons flash. All four presets and the offset therefore have to be read before a test
        // judges any of that.
        EXPECT_TRUE(run_until([&] {
            auto *ee = dynamic_cast<ProductArm &>(arm).endeffector_offset_device()->capability<EndEffector>();
            return m.x_pos_str() != QStringLiteral("-") &&
                   std::all_of(ee->end_effector_offset_presets.begin(), ee->end_effector_offset_presets.end(),
                               [](const auto &p) { return p.has_value(); });
        }, 10s)) << "the offset and its presets were never read";
        return m;
    }

    int joint = 0;
    // A stored offset far from those the tests use, so a slot holding it never matches the current
    // offset by accident.
    const std::vector<float> far{500, 500, 500, 0, 0, 0};
};

TEST_F(ToolOffsetModuleTest, TheOffsetIsShownWrittenSavedAndReadBackAndBadTextIsNeverWritten)
{
    // Roll 90 degrees as the board keeps it: a rotation vector about x.
    auto &arm = offset_arm({10, -20, 30, 1.5707964f, 0, 0}, {far, far, far, far});
    auto &m = shown_module(arm);
    EXPECT_EQ(m.offset_texts(), (QStringList{"10", "-20", "30", "90", "0", "0"}));
    EXPECT_EQ(m.selector_text(), QStringLiteral("-"));

    ASSERT_TRUE(run_task(m.apply_texts({"15", "25", "-35", "0", "0", "90"})).value.value_or(false))
        << m.status_msg().toStdString();
    // The typed angles are roll, pitch and yaw, but the board keeps a rotation vector. With yaw
    // alone the two agree, so 90 degrees appears as about 1.5708 in the last place.
    const auto kept = floats_in(bus.kept(joint, EE_OFFSET));
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_FLOAT_EQ(kept[0], 15.0f);
    EXPECT_FLOAT_EQ(kept[1], 25.0f);
    EXPECT_FLOAT_EQ(kept[2], -35.0f);
    EXPECT_NEAR(kept[3], 0.0, 1e-6);
    EXPECT_NEAR(kept[4], 0.0, 1e-6);
    EXPECT_NEAR(kept[5], 1.5707963, 1e-6) << "yaw 90 is a rotation vector about z";
    EXPECT_EQ(m.offset_texts(), (QStringList{"15", "25", "-35", "0", "0", "90"}));
    ASSERT_TRUE(run_until([&] { return frames_of(SAVE) == 1; }, 5s)) << "the joint was not told to save";
    EXPECT_EQ(last_payload_of(SAVE), encoded(SAVE, PacketValue::ints({0})));

    for (const auto &c : spoiled({"15", "25", "-35", "0", "0", "90"})) {
        SCOPED_TRACE(c.name);
        bus.received.clear();
        EXPECT_FALSE(run_task(m.apply_texts(c.texts)).value.value_or(true));
        EXPECT_EQ(m.offset_texts(), (QStringList{"15", "25", "-35", "0", "0", "90"}));
        // A frame sent by mistake needs time to reach the bus. Counting at once could find none
        // and pass wrongly.
        run_for(50ms);
        EXPECT_EQ(frames_of(EE_OFFSET), 0) << "a bad text reached the arm";
        EXPECT_EQ(frames_of(SAVE), 0);
    }

    // A write the board does not keep is not saved, and the texts come back to the board's offset.
    bus.refused.insert(EE_OFFSET);
    bus.received.clear();
    EXPECT_FALSE(run_task(m.apply_texts({"1", "2", "3", "0", "0", "0"})).value.value_or(true));
    EXPECT_FALSE(m.status_msg().isEmpty());
    EXPECT_EQ(frames_of(SAVE), 0);
    // The typed 1 must not stay on display. The module reads the board again, and 15 is the offset
    // of the last write that was kept.
    ASSERT_TRUE(run_until([&] { return m.x_pos_str() == QStringLiteral("15"); }, 10s)) << m.x_pos_str().toStdString();
}

TEST_F(ToolOffsetModuleTest, AStoredOffsetWithinAThousandthNamesThePresetSelector)
{
    auto &arm = offset_arm({10, 20, 30, 0.1f, 0.2f, 0.3f}, {far, far, far, far});
    auto &m = shown_module(arm);
    EndEffector *ee = arm.endeffector_offset_device()->capability<EndEffector>();
    // The tolerance is 0.001 in either direction: a difference of 0.0005 still counts as the same
    // offset and 0.002 does not.
    const struct {
        float delta;
        const char *named;
    } cases[] = {{0.0005f, "Preset 2"}, {0.002f, "-"}, {-0.0005f, "Preset 2"}, {-0.002f, "-"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        const float d = c.delta;
        store(EE_PRESET_0 + 2, {10 + d, 20 + d, 30 + d, 0.1f + d, 0.2f + d, 0.3f + d});
        // Changing bus memory does not change the arm's own copy, which the module compares with.
        // The preset is read again first; the outer optional says that the task gave a result, the
        // inner one that it holds a value.
        ASSERT_TRUE(run_task(ee->get_end_effector_offset_preset(2)).value.value_or(std::nullopt).has_value());
        // The module shown again, with nothing chosen.
        m.set_product(nullptr);
        m.set_product(&arm);
        EXPECT_EQ(m.selector_text(), QString::fromLatin1(c.named));
        EXPECT_FALSE(m.load_flashing());
        EXPECT_FALSE(m.save_flashing());
    }
}

TEST_F(ToolOffsetModuleTest, LoadAndCaptureSendTheSelectedPresetAndTheButtonsFlashWhileTheyDiffer)
{
    const std::vector<float> offset{10, 20, 30, 0, 0, 0};
    const std::vector<float> second{40, 50, 60, 0, 0, 1.5707964f};
    // Preset 2 holds the current offset and Preset 1 a different one, so the module starts on
    // Preset 2 by comparison and the test can move between a match and a mismatch.
    auto &arm = offset_arm(offset, {far, second, offset, far});
    auto &m = shown_module(arm);
    EXPECT_EQ(m.selector_text(), QStringLiteral("Preset 2"));

    // Choosing a preset that differs asks for a load.
    m.choose_preset(QStringLiteral("Preset 1"));
    EXPECT_EQ(m.selected_preset(), 1);
    EXPECT_TRUE(m.load_flashing());
    EXPECT_FALSE(m.save_flashing());
    m.choose_preset(QStringLiteral("Preset 2"));
    EXPECT_FALSE(m.load_flashing());
    m.choose_preset(QStringLiteral("Preset 1"));

    bus.received.clear();
    // The bus handler copies Preset 1 over the offset when the command arrives. The new texts can
    // only appear if the module reads the offset again after sending it.
    ASSERT_TRUE(run_task(m.go_to_preset()).value.value_or(false)) << m.status_msg().toStdString();
    EXPECT_EQ(frames_of(EE_GO), 1);
    EXPECT_EQ(last_payload_of(EE_GO), encoded(EE_GO, PacketValue::ints({1})));
    EXPECT_EQ(m.offset_texts(), (QStringList{"40", "50", "60", "0", "0", "90"})) << "the offset was not read again";
    EXPECT_FALSE(m.load_flashing());
    EXPECT_FALSE(m.save_flashing());

    // An offset written since then differs from the chosen preset: capturing it there is asked for.
    ASSERT_TRUE(run_task(m.apply_texts({"41", "50", "60", "0", "0", "90"})).value.value_or(false));
    EXPECT_TRUE(m.save_flashing());
    bus.received.clear();
    ASSERT_TRUE(run_task(m.capture_offset()).value.value_or(false)) << m.status_msg().toStdString();
    EXPECT_EQ(frames_of(EE_CAPTURE), 1);
    EXPECT_EQ(last_payload_of(EE_CAPTURE), encoded(EE_CAPTURE, PacketValue::ints({1})));
    EXPECT_FLOAT_EQ(floats_in(bus.kept(joint, EE_PRESET_0 + 1)).at(0), 41.0f);
    EXPECT_FALSE(m.save_flashing()) << "the captured preset was not read again";

    // Opening the selector with nothing chosen finds the preset that holds the offset exactly.
    m.choose_preset(QStringLiteral("-"));
    EXPECT_EQ(m.selected_preset(), -1);
    // After the capture Preset 1 holds x = 41 like the offset, while Preset 2 still has the old
    // 10, 20, 30. Only Preset 1 can be found.
    m.refresh_preset_list();
    EXPECT_EQ(m.selector_text(), QStringLiteral("Preset 1"));

    // Without a chosen preset neither command is sent.
    m.choose_preset(QStringLiteral("Preset 9"));
    bus.received.clear();
    EXPECT_FALSE(run_task(m.go_to_preset()).value.value_or(true));
    EXPECT_FALSE(run_task(m.capture_offset()).value.value_or(true));
    run_for(50ms);
    EXPECT_EQ(frames_of(EE_GO) + frames_of(EE_CAPTURE), 0);
    EXPECT_FALSE(m.status_msg().isEmpty());
}

TEST_F(ToolOffsetModuleTest, EditShowsTheToolGizmoAndTakesTheControlPanelOutOfFrameDriving)
{
    auto &arm = offset_arm({10, 20, 30, 0, 0, 0}, {far, far, far, far});
    auto *marker = dynamic_cast<ToolVisualisationManager *>(arm.tool_visualisation_manager.get());
    ASSERT_TRUE(marker);
    auto &m = module_for<EndeffectorOffsetModule>(&arm);
    // The panel makes itself the shared instance when constructed. The module is given no pointer
    // to it, so that instance is how it can reach the panel.
    HUD3DArmControlPanel panel(nullptr, nullptr);
    ASSERT_EQ(HUD3DArmControlPanel::instance, &panel);

    // The modes work, global and kinematic drive the arm in a frame, and starting an edit sets
    // them to none. The modes velocity and jog are left as they are.
    const struct {
        const char *mode;
        const char *after;
    } cases[] = {{"work", "none"}, {"global", "none"}, {"kinematic", "none"}, {"velocity", "velocity"}, {"jog", "jog"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        panel.externally_set_control_mode(QString::fromLatin1(c.mode));
        // Confirms that the mode was really taken. If the panel had ignored it and stayed on none,
        // the first three cases would pass without the edit doing anything.
        ASSERT_EQ(panel.control_mode(), QString::fromLatin1(c.mode));
        m.set_edit(true);
        EXPECT_TRUE(m.edit());
        EXPECT_EQ(marker->mode(), QStringLiteral("edit"));
        EXPECT_TRUE(marker->editor().shown());
        // While editing, the gizmo takes the place of the tool's axes, so the two must not be
        // shown together.
        EXPECT_FALSE(marker->tool().has_triad());
        EXPECT_EQ(panel.control_mode(), QString::fromLatin1(c.after));
        m.set_edit(false);
        EXPECT_FALSE(m.edit());
        EXPECT_EQ(marker->mode(), ToolVisualisationManager::global_mode());
        EXPECT_FALSE(marker->editor().shown());
    }

    // Hiding the module or showing another product ends the edit on this arm.
    m.set_shown(true);
    m.set_edit(true);
    m.set_shown(false);
    EXPECT_FALSE(m.edit());
    EXPECT_FALSE(marker->editor().shown()) << "the gizmo stayed after the module was hidden";
    m.set_shown(true);
    m.set_edit(true);
    ProductArm &other = arm_on_bus("ProductZezuzovI5");
    // marker still belongs to the first arm. The edit has to be ended there, not on the arm the
    // module now shows.
    m.set_product(&other);
    EXPECT_FALSE(marker->editor().shown()) << "the old arm's gizmo stayed on";
    EXPECT_FALSE(m.edit());
}

TEST_F(ToolOffsetModuleTest, TheToolOffsetModuleIsDrawn)
{
    // Preset 1 differs from the current offset, so choosing it makes the load button flash and the
    // picture includes that state.
    auto &arm = offset_arm({12, -4, 85, 0, 0, 1.5707964f}, {far, std::vector<float>{0, 0, 120, 0, 0, 0}, far, far});
    auto &m = shown_module(arm);
    m.choose_preset(QStringLiteral("Preset 1"));
    ASSERT_TRUE(m.load_flashing());
    picture(m, QStringLiteral("arm_module_endeffector_offset.png"));
}

// ---- pictures ----

TEST_F(ArmModulesTest, EachArmModuleIsDrawn)
{
    ProductArm &arm = arm_on_bus("ProductVelto5");
    auto &limits = module_for<JointLimitsModule>(&arm);
    // Switched on before the picture is taken, so that the module is drawn with its switch set.
    limits.set_show_limits(true);
    picture(limits, QStringLiteral("arm_module_joint_limits.png"));

    const int id = arm.pos_preset_name_device()->device_id();
    bus.memory[{id, POS_PRESET_NAME_0}] = encoded(POS_PRESET_NAME_0, PacketValue::ints({'S', 't', 'o', 'w', 0, 0, 0, 0}));
    auto &presets = module_for<PositionPresetsModule>(&arm);
    // The name arrives some time after the module is made. Without the wait the picture could be
    // taken with "-" in its place.
    ASSERT_TRUE(run_until([&] { return presets.position_preset_names().front() == QStringLiteral("Stow"); }, 10s));
    picture(presets, QStringLiteral("arm_module_position_presets.png"));

    auto &mounting = module_for<MountingConfigurationModule>(&arm);
    mounting.apply({"100", "-50", "250", "90", "0", "-45"});
    picture(mounting, QStringLiteral("arm_module_mounting.png"));

    // The probe module is drawn for a second arm that has a probe link, filled with the values
    // from the probe test: offset 25, length 120 and diameter 25.
    ProductArm &probe_arm = arm_on_bus("ProductVelto5Probe");
    const int probe = probe_arm.joints_list().front()->device_id();
    bus.memory[{probe, DH_0}] = encoded(DH_0, PacketValue::floats({39.0f, 0, 0, 0, -3.0f, 3.0f}));
    bus.memory[{probe, DH_1}] = encoded(DH_1, PacketValue::floats({0, 120.0f, 0, 0, -3.0f, 3.0f}));
    bus.memory[{probe, KM_FLOAT_PARAMETERS}] = encoded(KM_FLOAT_PARAMETERS, PacketValue::floats({1, 2, 3, 4, 12.5f, 6}));
    auto &probe_module = module_for<ProbeSettingsModule>(&probe_arm);
    probe_module.refresh();
    // The diameter shows "-" until it has been read, so waiting for it keeps an unread module out
    // of the picture.
    ASSERT_TRUE(run_until([&] { return probe_module.probe_diameter() != QStringLiteral("-"); }, 10s));
    picture(probe_module, QStringLiteral("arm_module_probe.png"));
}

} // namespace
