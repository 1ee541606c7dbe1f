// The serial master arm's settings box against master-arm boards with a memory (a UDP device on
// 127.0.0.1) through the real connection-server child, with a slave arm on a second device: what
// each control writes to the base board, that the server forwards nothing from the master arm while
// a base write runs and forwards again afterwards (after a failure and a closed box too), that an
// emergency-stop hold outlives every write, autoconfigure, refresh and the change to USB HID on the
// boards, the update dialogs opened for the master arm with its boards in standby, and the live
// view of injected demands.
#include "hudpanels/modules/controller_setup_modules/controller_setup_masterarm.h"
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"

#include "HC_Core/commconnection_methods.h"
#include "HC_Core/connection_controller/ma_passthrough.h"
#include "HC_Core/devicemanager/masterarm_mapping_files.h"
#include "HC_Core/enums/device_type.h"
#include "HC_Core/enums/modes.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/zvl_packet_functions.h"
#include "built_arm_configurations.h"
#include "link_handle_fixture.h"
#include "master_arm_link_fixture.h"
#include "station_payload.h"
#include "products/master_arm/master_arm.h"
#include "products/product_classes.h"
#include "products/product_morvic.h"
#include "temp_home.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr int BASE = MABase::DEFAULT_ID;
constexpr int WRIST = 194;
constexpr int IDS = int(PacketID::HC_BASE_EXT_DEVICE_IDS);
constexpr int POS_SCALE = int(PacketID::HC_BASE_POSITION_SCALE);
constexpr int VEL_SCALE = int(PacketID::HC_BASE_VELOCITY_SCALE);
constexpr int OPTIONS = int(PacketID::HC_BASE_OPTIONS);
constexpr int SAVE = int(PacketID::SAVE);
constexpr int DEVICE_TYPE = int(PacketID::DEVICE_TYPE);
constexpr int OPERATING_MODE = int(PacketID::DEFAULT_OPERATING_MODE);
constexpr int ICMU = int(PacketID::ICMU_PARAMETERS);

class MasterArmBoxOnTheLink : public MasterArmOnTheLink {
protected:
    void SetUp() override
    {
        MasterArmSettingsBox::write_timeout = 0.3;
        MasterArmOnTheLink::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        box = std::make_unique<MasterArmSettingsBox>(master.get());
        box->set_shown(true);
        // Shown, the box reads the button functions first.
        ASSERT_TRUE(run_until([&] { return !box->busy(); }, 5s));
    }
    void TearDown() override
    {
        box.reset();
        MasterArmSettingsBox::write_timeout = 0.5;
        MasterArmOnTheLink::TearDown();
    }
    // Runs a box action; while its base frames arrive the master arm moves. Whether it ended ok,
    // and how many master frames reached the slave meanwhile.
    std::pair<bool, long> during_write(const std::function<void()> &action)
    {
        arm_device.received.clear();
        int base_frames = 0;
        master_device.on_frame = [&](const zvl_protocol::ParsedPacket &p) {
            if (p.device_id == BASE && (p.packet_id == IDS || p.packet_id == POS_SCALE || p.packet_id == VEL_SCALE ||
                                        p.packet_id == OPTIONS || p.packet_id == SAVE || p.packet_id == OPERATING_MODE ||
                                        p.packet_id == DEVICE_TYPE)) {
                ++base_frames;
                master_moves();
            }
        };
        bool ok = false;
        QObject::connect(box.get(), &MasterArmSettingsBox::write_done, box.get(), [&](bool r) { ok = r; },
                         Qt::SingleShotConnection);
        action();
        EXPECT_TRUE(run_until([&] { return !box->busy(); }, 20s));
        run_for(100ms);
        master_device.on_frame = nullptr;
        EXPECT_GT(base_frames, 0);
        const long leaked = std::count_if(arm_device.received.begin(), arm_device.received.end(), [](const auto &p) {
            return p.packet_id == int(PacketID::INDEXED_POSITION);
        });
        return {ok, leaked};
    }

    std::unique_ptr<MasterArmSettingsBox> box;
};

TEST_F(MasterArmBoxOnTheLink, LettersWriteTheirIdsAndOnlyOfferedLettersAreWritten)
{
    const int saves_before = master_device.saves[BASE];
    auto [ok, leaked] = during_write([&] { box->set_device_letter(2, QStringLiteral("A")); }); // row c
    EXPECT_TRUE(ok) << box->error_text().toStdString();
    EXPECT_EQ(leaked, 0) << "the master arm drove the slave during a base write";
    EXPECT_EQ(board(BASE, IDS), (std::vector<double>{0, 193, 194, 193, 196, 197, 0, 202}));
    EXPECT_GT(master_device.saves[BASE], saves_before) << "the base was not factory-saved";
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s)) << "the passthrough did not come back";

    std::tie(ok, leaked) = during_write([&] { box->set_device_letter(6, QStringLiteral("None")); }); // row g
    EXPECT_TRUE(ok);
    EXPECT_EQ(board(BASE, IDS).at(7), 202);
    std::tie(ok, leaked) = during_write([&] { box->set_device_letter(0, QStringLiteral("None")); }); // row a
    EXPECT_EQ(board(BASE, IDS).at(1), 0);
    EXPECT_EQ(box->row(0)->external_device_id_str(), QStringLiteral("None"));
    EXPECT_EQ(box->row(6)->external_device_id_str(), QStringLiteral("None"));

    // Letters a row does not offer are refused with a note, and nothing is sent.
    const auto before = board(BASE, IDS);
    for (const char *bad : {"Z", "I", "", "AA", "a", "0"}) {
        box->set_device_letter(2, QString::fromLatin1(bad));
        EXPECT_FALSE(box->busy()) << bad;
        EXPECT_FALSE(box->note()->text().isEmpty()) << bad;
    }
    run_for(200ms);
    EXPECT_EQ(board(BASE, IDS), before);
    // The wrist row reaches further.
    std::tie(ok, leaked) = during_write([&] { box->set_device_letter(1, QStringLiteral("K")); });
    EXPECT_EQ(board(BASE, IDS).at(2), 192 + 11);
    EXPECT_EQ(box->row(1)->external_device_id_str(), QStringLiteral("K"));
}

TEST_F(MasterArmBoxOnTheLink, DirectionAndWristTypeWriteTheScalesOfTheSlavesLine)
{
    // Row a of a second-line slave: position 1 becomes -1 and the velocity -25.
    auto [ok, leaked] = during_write([&] { box->toggle_direction(0); });
    EXPECT_TRUE(ok) << box->error_text().toStdString();
    EXPECT_EQ(leaked, 0);
    EXPECT_EQ(board(BASE, POS_SCALE).at(1), -1.0);
    EXPECT_EQ(board(BASE, VEL_SCALE).at(1), -25.0);
    EXPECT_FALSE(box->row(0)->positive_direction());

    // The wrist's velocity -1 becomes -5 with the joystick type, and the wrist board learns its type.
    const int wrist_saves = master_device.saves[WRIST];
    std::tie(ok, leaked) = during_write([&] { box->set_wrist_type(QStringLiteral("JOYSTICK_X_PROXY_ESTIMATOR")); });
    EXPECT_TRUE(ok) << box->error_text().toStdString();
    EXPECT_EQ(board(BASE, VEL_SCALE).at(2), -5.0);
    EXPECT_EQ(board(WRIST, DEVICE_TYPE).at(0), int(DeviceType::JOYSTICK_X_PROXY_ESTIMATOR));
    EXPECT_GT(master_device.saves[WRIST], wrist_saves);
    EXPECT_EQ(box->row(1)->device_type(), QStringLiteral("JOYSTICK_X_PROXY_ESTIMATOR"));
    // Toggling the joystick wrist keeps its factor.
    std::tie(ok, leaked) = during_write([&] { box->toggle_direction(1); });
    EXPECT_EQ(board(BASE, POS_SCALE).at(2), -1.0);
    EXPECT_EQ(board(BASE, VEL_SCALE).at(2), -5.0);
    // A rotate row: factor 1.
    std::tie(ok, leaked) = during_write([&] { box->toggle_direction(4); });
    EXPECT_EQ(board(BASE, POS_SCALE).at(5), -1.0);
    EXPECT_EQ(board(BASE, VEL_SCALE).at(5), -1.0);
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));
}

TEST_F(MasterArmBoxOnTheLink, AFailedWriteOrStuckSaveSaysTheStepAndGivesThePassthroughBack)
{
    struct Case {
        int refused_packet;
        const char *step;
    };
    for (const Case c : {Case{IDS, "write"}, Case{SAVE, "save"}}) {
        master_device.refused = {c.refused_packet};
        auto [ok, leaked] = during_write([&] { box->set_device_letter(3, QStringLiteral("B")); });
        EXPECT_FALSE(ok);
        EXPECT_EQ(leaked, 0);
        EXPECT_NE(box->error_text().indexOf(QString::fromLatin1(c.step)), -1) << box->error_text().toStdString();
        EXPECT_FALSE(master->stopped());
        EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s)) << c.step;
    }
}

TEST_F(MasterArmBoxOnTheLink, AnEmergencyStopHoldOutlivesEveryWriteAndAClosedBoxGivesItsHoldBack)
{
    HoldSwitch::Hold estop = master->hold_stop("emergency stop");
    auto [ok, leaked] = during_write([&] { box->toggle_direction(3); });
    EXPECT_TRUE(ok);
    EXPECT_TRUE(master->stopped()) << "a write released the emergency stop's hold";
    EXPECT_FALSE(forwarded());
    estop.release();
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));

    // The box closes while its write waits for a board that does not answer.
    master_device.silent = {{BASE, IDS}};
    box->set_device_letter(4, QStringLiteral("C"));
    ASSERT_TRUE(box->busy());
    EXPECT_TRUE(master->stopped());
    box.reset();
    EXPECT_TRUE(run_until([&] { return !master->stopped(); }, 20s)) << "the closed box kept the passthrough stopped";
    master_device.silent.clear();
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));
}

TEST_F(MasterArmBoxOnTheLink, ButtonFunctionsAreReadAndWrittenInTheOptions)
{
    ASSERT_TRUE(run_until([&] { return box->button_b_function() == QStringLiteral("DEPLOY"); }, 5s));
    EXPECT_EQ(box->button_c_function(), QStringLiteral("STOW"));
    auto [ok, leaked] = during_write([&] { box->set_button_functions(QStringLiteral("POSDEMAND"), QStringLiteral("PAUSE")); });
    EXPECT_TRUE(ok);
    EXPECT_EQ(board(BASE, OPTIONS), (std::vector<double>{1, 1, 0, 15, 3, 3, 0, 0, 0, 0}));
    EXPECT_TRUE(run_until([&] { return box->button_b_function() == QStringLiteral("POSDEMAND"); }, 5s));
    EXPECT_EQ(box->button_c_function(), QStringLiteral("PAUSE"));
}

TEST_F(MasterArmBoxOnTheLink, InjectedDemandsShowInTheRowOfTheirChannel)
{
    const auto send = [&](int device, PacketID packet, std::initializer_list<float> values) {
        master_device.send(zvl_packet_functions::encode_zvl_packet(device, int(packet), float_payload(values)));
    };
    send(193, PacketID::VELOCITY, {12.0f});                       // row a
    send(194, PacketID::INDEXED_POSITION, {float(M_PI / 2)});     // row b
    send(195, PacketID::POSITION_VELOCITY_DEMAND, {0.5f, 1.0f}); // row c
    ASSERT_TRUE(run_until([&] { return box->row(2)->mode_str() == QStringLiteral("PV"); }, 5s));
    ASSERT_TRUE(run_until([&] { return box->row(0)->mode_str() == QStringLiteral("VEL"); }, 5s));
    EXPECT_EQ(box->row(0)->units(), QStringLiteral("mm"));
    EXPECT_DOUBLE_EQ(box->row(0)->control_value(), 12.0);
    EXPECT_EQ(box->row(0)->max_value(), 20.0); // the base's velocity scale of the end effector
    EXPECT_EQ(box->row(1)->mode_str(), QStringLiteral("IND"));
    EXPECT_NEAR(box->row(1)->control_value(), 90.0, 1e-3);
    EXPECT_EQ(box->row(1)->max_value(), 180.0);
    EXPECT_EQ(box->row(2)->postfix_str(), QStringLiteral("° 57°/s"));
    // Hidden, the box follows nothing.
    box->set_shown(false);
    send(196, PacketID::VELOCITY, {1.0f}); // row d
    run_for(300ms);
    EXPECT_EQ(box->row(3)->mode_str(), QStringLiteral("-"));
}

TEST_F(MasterArmBoxOnTheLink, MappingsAreSavedListedAndDeletedOnlyAsSerialMappingsByName)
{
    box->save_mapping(QStringLiteral("my default"));
    EXPECT_EQ(box->error_text(), master->last_mapping_error);
    EXPECT_FALSE(box->error_text().isEmpty());
    box->save_mapping(QStringLiteral("left hand"));
    EXPECT_TRUE(box->error_text().isEmpty()) << box->error_text().toStdString();
    EXPECT_TRUE(box->mapping_names().contains(QStringLiteral("left hand")));

    // A USB HID mapping of a name: the serial box never deletes it.
    const loadsave::Json hid = loadsave::Json::parse(R"({"external_device_ids": [0,193,194,195,196,197,0,0],
        "position_scale": [0,1,-1,1,1,1,-1,1], "default_operating_mode": null, "base_options": null})");
    ASSERT_EQ(masterarm_mapping_files::save(masterarm_mapping_files::Kind::Hid, "hid one", hid), "");
    const auto outside = home.settings_folder().parent_path() / "x";
    std::ofstream(outside) << "keep";
    for (const char *name : {"hid one", "../x", "default"}) {
        box->delete_mapping(QString::fromLatin1(name));
        EXPECT_TRUE(box->mapping_names().contains(QStringLiteral("left hand")));
    }
    EXPECT_TRUE(loadsave::get_settings_object("masterarm_mapping_hid_one.json").has_value());
    EXPECT_TRUE(std::filesystem::exists(outside));
    box->delete_mapping(QStringLiteral("left hand"));
    EXPECT_FALSE(box->mapping_names().contains(QStringLiteral("left hand")));
    EXPECT_TRUE(box->mapping_list_text().isEmpty());
}

TEST_F(MasterArmBoxOnTheLink, AutoconfigureWritesTheSlavesLineDefaultUnderTheHoldAndSaysWhenItFails)
{
    const int saves_before = master_device.saves[BASE];
    auto [ok, leaked] = during_write([&] { box->autoconfigure(); });
    EXPECT_TRUE(ok) << box->error_text().toStdString();
    EXPECT_EQ(leaked, 0) << "the master arm drove the slave while autoconfigure wrote its base";
    // The seven-function default of a second-line seven-function arm; the end effector's velocity
    // scaled by 25, the rotate wrist by 1.
    EXPECT_EQ(board(BASE, IDS), (std::vector<double>{0, 193, 194, 195, 196, 197, 198, 199}));
    EXPECT_EQ(board(BASE, POS_SCALE), (std::vector<double>{1, 1, 1, -1, 1, -1, 1, 1}));
    EXPECT_EQ(board(BASE, VEL_SCALE), (std::vector<double>{1, 25, 1, -1, 1, -1, 1, 1}));
    EXPECT_EQ(board(BASE, OPERATING_MODE), std::vector<double>{double(Mode::POSITION_VELOCITY_CONTROL)});
    const auto options = board(BASE, OPTIONS);
    ASSERT_EQ(options.size(), 10u);
    auto *kinematics = dynamic_cast<KinematicsEngine *>(slave.get());
    ASSERT_TRUE(kinematics);
    EXPECT_EQ(options[3], kinematics->get_kinematics_base_device_id()) << "position presets go to another board";
    EXPECT_EQ(options[4], int(Mode::POSITION_HOLD));
    EXPECT_EQ(options[5], 1) << "autoconfigure changed button B";
    EXPECT_EQ(options[6], 2) << "autoconfigure changed button C";
    EXPECT_GT(master_device.saves[BASE], saves_before) << "the base was not factory-saved";
    EXPECT_EQ(box->row(6)->external_device_id_str(), QStringLiteral("G"));
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s)) << "the passthrough did not come back";

    // A write the board refuses: the box says so and the link comes back; an emergency stop's hold
    // stays through it.
    put_list(VEL_SCALE, PacketValue::floats({1, 20, -1, 1, 1, 1, 1, 1}));
    master_device.refused = {VEL_SCALE};
    HoldSwitch::Hold estop = master->hold_stop("emergency stop");
    std::tie(ok, leaked) = during_write([&] { box->autoconfigure(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(leaked, 0);
    EXPECT_TRUE(box->error_text().startsWith(QStringLiteral("Autoconfigure failed"))) << box->error_text().toStdString();
    EXPECT_TRUE(master->stopped()) << "autoconfigure released the emergency stop's hold";
    EXPECT_FALSE(forwarded());
    estop.release();
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));

    // Without a slave there is nothing to configure for: nothing is sent.
    master_device.refused.clear();
    master->set_product(nullptr);
    master_device.received.clear();
    box->autoconfigure();
    EXPECT_FALSE(box->busy());
    EXPECT_FALSE(box->error_text().isEmpty());
    run_for(200ms);
    EXPECT_TRUE(master_device.received.empty());
}

TEST_F(MasterArmBoxOnTheLink, RefreshReadsTheBoardsAgainAndTheSlaveIsNotDrivenMeanwhile)
{
    ASSERT_EQ(box->row(0)->external_device_id_str(), QStringLiteral("A"));
    // The base board was set up elsewhere meanwhile.
    put_list(IDS, PacketValue::ints({0, 197, 194, 195, 196, 193, 0, 202}));
    put_list(VEL_SCALE, PacketValue::floats({1, 6, -1, 1, 1, 1, 1, 1}));
    // The encoder of row d's rotate counts the other way round (its direction flag is clear).
    for (int rotate = 194; rotate <= 199; ++rotate)
        master_device.memory[{rotate, ICMU}] = payload_of(rotate, ICMU, PacketValue::ints({rotate == 196 ? 0 : 1, 0}));
    arm_device.received.clear();
    master_device.received.clear();
    box->refresh();
    EXPECT_EQ(box->row(0)->external_device_id_str(), QStringLiteral("-")) << "the box shows what it no longer knows";

    // The master arm moves while its boards are read, until the new ids are shown.
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
        const bool asked = std::any_of(master_device.received.begin(), master_device.received.end(), [](const auto &p) {
            return p.device_id == BASE && p.packet_id == int(PacketID::REQUEST);
        });
        if (asked && box->row(0)->external_device_id_str() != QStringLiteral("E"))
            master_moves();
    });
    mover.start(50);
    ASSERT_TRUE(run_until([&] { return box->row(0)->external_device_id_str() == QStringLiteral("E"); }, 10s));
    mover.stop();
    EXPECT_EQ(box->row(4)->external_device_id_str(), QStringLiteral("A"));
    run_for(300ms);
    EXPECT_EQ(std::count_if(arm_device.received.begin(), arm_device.received.end(),
                            [](const auto &p) { return p.packet_id == int(PacketID::INDEXED_POSITION); }),
              0)
        << "the master arm drove the slave while its boards were read";
    EXPECT_TRUE(run_until([&] { return master->received_all_parameters() && !master->stop_passthrough(); }, 10s));
    EXPECT_EQ(master->ma_base->velocity_scale.get()->at(1), 6.0);
    EXPECT_FALSE(box->row(3)->positive_direction());
    EXPECT_TRUE(box->row(2)->positive_direction());
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s)) << "the passthrough did not come back after the refresh";

    // An emergency stop's hold outlives a refresh.
    HoldSwitch::Hold estop = master->hold_stop("emergency stop");
    box->refresh();
    EXPECT_TRUE(run_until([&] { return master->received_all_parameters() && !master->stop_passthrough(); }, 10s));
    EXPECT_TRUE(master->stopped());
    EXPECT_FALSE(forwarded());
    estop.release();
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));
}

TEST_F(MasterArmBoxOnTheLink, ChangeToHidWritesTheBasesDeviceTypeAloneUnderTheHold)
{
    auto [ok, leaked] = during_write([&] {
        box->change_to_hid();
        // Nothing else is written to the base while it changes what it is.
        box->set_device_letter(2, QStringLiteral("B"));
        EXPECT_NE(box->note()->text().indexOf(QStringLiteral("change to USB HID")), -1) << box->note()->text().toStdString();
    });
    EXPECT_TRUE(ok) << box->error_text().toStdString();
    EXPECT_EQ(leaked, 0) << "the master arm drove the slave while its base changed to USB HID";
    EXPECT_EQ(board(BASE, DEVICE_TYPE), std::vector<double>{8});
    EXPECT_EQ(board(BASE, IDS).at(3), 195) << "a letter was written during the change";
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));

    // A board that does not take it: said, and the link is back.
    master_device.memory.erase({BASE, DEVICE_TYPE});
    master_device.refused = {DEVICE_TYPE};
    std::tie(ok, leaked) = during_write([&] { box->change_to_hid(); });
    EXPECT_FALSE(ok);
    EXPECT_EQ(leaked, 0);
    EXPECT_TRUE(box->error_text().startsWith(QStringLiteral("Change to USB HID failed"))) << box->error_text().toStdString();
    EXPECT_FALSE(master->stopped());
    EXPECT_TRUE(run_until([&] { return forwarded(); }, 5s));
}

TEST_F(MasterArmBoxOnTheLink, UpdateAndUploadPutEveryBoardInStandbyThenOpenTheirDialogForTheMasterArm)
{
    const auto standby_sent_to = [&] {
        std::set<int> ids;
        for (const auto &p : master_device.received)
            if (p.packet_id == int(PacketID::MODE) && !p.payload.isEmpty() && p.payload.at(0) == char(Mode::STANDBY))
                ids.insert(p.device_id);
        return ids;
    };
    // A station without the dialogs says so and sends nothing.
    master_device.received.clear();
    box->firmware_update();
    EXPECT_EQ(box->note()->text(), FirmwareUpdateModule::NO_UPDATE_MODAL);
    box->config_upload();
    EXPECT_EQ(box->note()->text(), FirmwareUpdateModule::NO_CONFIG_UPLOAD);
    run_for(200ms);
    EXPECT_TRUE(standby_sent_to().empty());

    struct Recorded : update_dialogs::Dialog {
        std::vector<HSProduct *> *given;
        int *opened;
        void set_product(HSProduct *p) override { given->push_back(p); }
        void open() override { ++*opened; }
    };
    std::vector<HSProduct *> made_for, given;
    int opened = 0;
    const auto maker = [&](HSProduct *p) -> std::unique_ptr<update_dialogs::Dialog> {
        made_for.push_back(p);
        auto d = std::make_unique<Recorded>();
        d->given = &given;
        d->opened = &opened;
        return d;
    };
    update_dialogs::config_upload_maker() = maker;
    update_dialogs::update_modal_maker() = maker;
    box->config_upload();
    box->config_upload();
    EXPECT_EQ(made_for, (std::vector<HSProduct *>{master.get()})) << "the upload dialog is made once";
    EXPECT_EQ(given, (std::vector<HSProduct *>{master.get(), master.get()}));
    box->firmware_update();
    EXPECT_EQ(made_for, (std::vector<HSProduct *>{master.get(), master.get()}));
    EXPECT_EQ(opened, 3);
    EXPECT_TRUE(box->update_dialog());
    const auto ids = master->device_ids_list();
    EXPECT_TRUE(run_until([&] { return standby_sent_to() == std::set<int>(ids.begin(), ids.end()); }, 5s))
        << "not every board of the master arm was put into standby";
    update_dialogs::config_upload_maker() = {};
    update_dialogs::update_modal_maker() = {};
}

} // namespace
