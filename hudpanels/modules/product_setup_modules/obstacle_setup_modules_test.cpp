// The obstacle and mesh obstacle modules on a second-line arm whose boards are a memory-board bus
// on 127.0.0.1 behind the real connection server child; openssh's server on 127.0.0.1 plays the
// arm's on-board computer.
#include "hudpanels/modules/product_setup_modules/expanded_box_layout.h"
#include "hudpanels/modules/product_setup_modules/mesh_obstacle_settings_module.h"
#include "hudpanels/modules/product_setup_modules/obstacle_setup_module.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "arm_link_fixture.h"
#include "gui_test_app.h"
#include "mesh_files.h"
#include "module_picture.h"
#include "onboard_computer_stand_in.h"
#include "obstacle_visualisation/collision_detector.h"
#include "obstacle_visualisation/obstacle_makers.h"
#include "products/devices/board_devices.h"
#include "products/product_morvic.h"
#include "sshd_server.h"
#include "task_outcome.h"
#include "testing/qmltesting.h"
#include "zvstyle_v3/zvstyle.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

using namespace std::chrono_literals;
using obstacle_visualisation::ObstacleConfigurationManager;

namespace {

// The tests reach slot i as BOX_00 + i or CYLINDER_00 + i for i from 0 to 5, so the six
// identifiers of each kind must stay consecutive in the enum. The operator's slots are 2 to 5,
// which makes packet BOX_00 + 3 user box 1.
const int BOX_00 = int(PacketID::KM_BOX_OBSTACLE_00);
const int CYLINDER_00 = int(PacketID::KM_CYLINDER_OBSTACLE_00);
const int MESH_00 = int(PacketID::KM_MESH_OBSTACLE_00);
const int MESH_UID_00 = int(PacketID::KM_MESH_OBSTACLE_UID_00);
const int SAVE = int(PacketID::SAVE);

PacketValue floats(const std::vector<float> &v) { return PacketValue::floats(PacketValue::FloatList(v.begin(), v.end())); }

QByteArray encoded(int packet, const PacketValue &value) { return zvl_packet_values::encode_value(packet, value); }

// A float packet's payload: little-endian 32-bit floats.
std::vector<float> decoded_floats(const QByteArray &payload)
{
    // The division drops a trailing part of fewer than four bytes, so a 26-byte payload still
    // gives six floats. The bytes are copied with memcpy because the payload need not be aligned
    // for float access, and they keep their order, which suits a little-endian host.
    std::vector<float> out(size_t(payload.size() / 4));
    std::memcpy(out.data(), payload.constData(), out.size() * 4);
    return out;
}

// An unopenable file and an empty one both come back as empty bytes. Comparisons against non-empty
// content therefore fail as ordinary expectations instead of stopping the test.
QByteArray read_bytes(const std::filesystem::path &path)
{
    QFile f(QString::fromStdString(path.string()));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString text_of(const std::filesystem::path &path) { return QString::fromStdString(path.string()); }

// The user slots the arm starts with: two boxes and one cylinder, the rest empty.
const std::vector<std::vector<float>> START_BOXES{
    {0, 0, 0, 0, 0, 0},      {0, 0, 0, 0, 0, 0},          {-200, -200, -100, 200, 200, -30},
    {100, 100, 0, 150.5f, 150, 50}, {0, 0, 0, 0, 0, 0},  {0, 0, 0, 0, 0, 0}};
// Index 3 holds the only cylinder. Its 10.1 has no exact float form, which is what lets the export
// test tell a short decimal from the expanded one, while 42.5 is exact.
const std::vector<std::vector<float>> START_CYLINDERS{
    {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0},
    {10.1f, 20, 300, 10.1f, 20, 0, 42.5f}, {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};

// Shared ground for the tests of both modules: an arm on a simulated bus whose memory the tests
// fill and read directly, so each check compares what a module says with what the boards hold.
// Base classes are constructed in the order listed, so GuiAppFirst comes before the arm link
// parts. A test gets its module from obstacles() or mesh(), which return only after waiting for
// the arm's first values.
class ObstacleModulesTest : public GuiAppFirst, public ArmLinkHome, public ArmLinkTest {
protected:
    // The order matters: the waits are shortened and the makers installed before the arm exists,
    // and the bus is filled before it may answer. An early return leaves the later pointers null,
    // which TearDown has to cope with.
    void SetUp() override
    {
        // These durations are static and so shared by every test in the process, which is why
        // TearDown sets them back. Short values keep the tests quick, but an outcome status then
        // lasts only about 30 ms once events run.
        ObstacleSetupModule::status_time = 30ms;
        MeshObstacleSettingsModule::outcome_time = 30ms;
        MeshObstacleSettingsModule::note_time = 30ms;
        MeshObstacleSettingsModule::open_delay = 10ms;
        MeshObstacleSettingsModule::mkdir_pause = 10ms;
        MeshVisualisationManager::settle_wait = 20ms;
        obstacle_visualisation::install_makers();
        MeshVisualisationManager::install();
        ArmLinkTest::SetUp();
        // A fatal failure or a skip inside the base SetUp only returns from that function. Without
        // this check the set-up would carry on with a link that was never made.
        if (HasFatalFailure() || IsSkipped())
            return;
        configurations = std::make_unique<ObstacleConfigurationManager>();
        // Accepted writes land in bus.memory, where kept_floats(), kept_uid() and user_slots()
        // look for them. The checks on what reached a board depend on this.
        bus.keeps_writes = true;
        link = udp_handle(bus);
        // The boards answer once they hold their values, so the arm's first reads find them.
        bus.answer = false;
        arm = &make<ProductMorvicArmKinematicsEngine>("ProductMorvic5", link);
        ASSERT_TRUE(arm);
        compute = arm->hm_base_zo2().device_id();
        put(arm->hm_base_708().device_id(), PacketID::ETH_IP_ADDRESS, PacketValue::ints({127, 0, 0, 1}));
        for (int i = 0; i < 6; ++i) {
            bus.memory[{compute, BOX_00 + i}] = encoded(BOX_00 + i, floats(START_BOXES[size_t(i)]));
            bus.memory[{compute, CYLINDER_00 + i}] = encoded(CYLINDER_00 + i, floats(START_CYLINDERS[size_t(i)]));
        }
        hold_mesh(QByteArray::fromHex("00000000"), {0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
        bus.answer = true;
    }
    void TearDown() override
    {
        // The modules go before the link is torn down because they were given the arm and act on
        // its collision display when they let go. GoogleTest runs TearDown even after a failed or
        // skipped SetUp, and resetting a null unique_ptr does nothing.
        obstacle_module.reset();
        mesh_module.reset();
        ArmLinkTest::TearDown();
        configurations.reset();
        obstacle_visualisation::uninstall_makers();
        MeshVisualisationManager::uninstall();
        // The value repeats the default in the class declaration, so the two have to be changed
        // together.
        ObstacleSetupModule::status_time = 2000ms;
        MeshObstacleSettingsModule::outcome_time = 4000ms;
        MeshObstacleSettingsModule::note_time = 2000ms;
        MeshObstacleSettingsModule::open_delay = 500ms;
        MeshObstacleSettingsModule::mkdir_pause = 1000ms;
        MeshVisualisationManager::settle_wait = 4000ms;
    }

    // The value goes straight into the bus's memory in its encoded form, replacing what was there.
    // No packet is sent, so neither bus.refused nor the type of the link affects it.
    void put(int device, PacketID packet, const PacketValue &value) { bus.memory[{device, int(packet)}] = encoded(int(packet), value); }
    // The ten parameters are a state number, the position in millimetres (1 to 3), a rotation
    // vector (4 to 6) and the scale per axis (7 to 9). State 0 means not enabled, 1 an STL mesh
    // and 2 an OBJ mesh, which loading reports as not supported. Shorter lists are accepted too,
    // so that a test can hold unreadable parameters.
    void hold_mesh(const QByteArray &uid, const std::vector<float> &params)
    {
        PacketValue::IntList bytes;
        // The cast keeps bytes above 127 positive where char is signed. The identifier 0aff0012
        // becomes 10, 255, 0, 18; without the cast the second value could be -1.
        for (char c : uid)
            bytes.push_back(quint8(c));
        put(compute, PacketID::KM_MESH_OBSTACLE_UID_00, PacketValue::ints(bytes));
        put(compute, PacketID::KM_MESH_OBSTACLE_00, floats(params));
    }
    std::vector<float> kept_floats(int packet) const
    {
        // A packet the board does not hold gives an empty list, so indexing the result needs a
        // value known to be there.
        const auto it = bus.memory.find({compute, packet});
        return it == bus.memory.end() ? std::vector<float>{} : decoded_floats(it->second);
    }
    QByteArray kept_uid() const
    {
        // An integer list travels one byte per value.
        const auto it = bus.memory.find({compute, MESH_UID_00});
        return it == bus.memory.end() ? QByteArray() : it->second;
    }
    // The user slots as the boards keep them.
    std::vector<QByteArray> user_slots() const
    {
        // The result is four boxes, then four cylinders, as raw payloads, so comparing two
        // snapshots is exact to the bit. A slot absent from the memory makes at() throw, which
        // fails the test instead of passing as an empty slot.
        std::vector<QByteArray> out;
        for (int i = 2; i < 6; ++i)
            out.push_back(bus.memory.at({compute, BOX_00 + i}));
        for (int i = 2; i < 6; ++i)
            out.push_back(bus.memory.at({compute, CYLINDER_00 + i}));
        return out;
    }
    obstacle_visualisation::CollisionDetector *detector() const
    {
        // The cast gives null when the arm has no detector or one of another type. The tests
        // dereference the result directly, so they rely on install_makers() having run before the
        // arm was made.
        return dynamic_cast<obstacle_visualisation::CollisionDetector *>(arm->collision_detector.get());
    }
    MeshVisualisationManager *display() const { return dynamic_cast<MeshVisualisationManager *>(arm->mesh_vis_manager.get()); }

    // The module is created, given the arm and told to read it again, then awaited until
    // arm_configuration() has a value, which needs all eight user slots known. The wait is an
    // EXPECT because the ASSERT macros need a function returning void. A second call replaces the
    // module and ends the earlier reference.
    ObstacleSetupModule &obstacles()
    {
        obstacle_module = std::make_unique<ObstacleSetupModule>();
        obstacle_module->set_product(arm);
        obstacle_module->refresh();
        EXPECT_TRUE(run_until([&] { return obstacle_module->arm_configuration().has_value(); }, 20s));
        return *obstacle_module;
    }
    // The module on the arm, its own load from the arm and the display's over.
    MeshObstacleSettingsModule &mesh()
    {
        mesh_module = std::make_unique<MeshObstacleSettingsModule>();
        mesh_module->set_product(arm);
        settle();
        return *mesh_module;
    }
    // Waits until the board's mesh values are known, the display is not locked and the mesh
    // module, if there is one, is not busy. One idle moment is not enough, because another load
    // may start just after one ends.
    void settle()
    {
        auto &board = static_cast<VOZO2 &>(arm->hm_base_zo2());
        const auto idle = [&] {
            return board.mesh_obstacles[0].has_value() && board.mesh_obstacle_uids[0].has_value() &&
                   !display()->update_lock() && (!mesh_module || !mesh_module->busy());
        };
        // Three idle checks in a row are needed, each after a further 100 ms of running events,
        // and one busy check sets the count back to 0. Idle, idle, busy therefore starts over, and
        // the shortest possible wait is about 300 ms.
        for (int quiet = 0; quiet < 3;) {
            ASSERT_TRUE(run_until(idle, 30s)) << "the arm's own loads did not end";
            run_for(100ms);
            quiet = idle() ? quiet + 1 : 0;
        }
    }
    // Every status the module showed from now on.
    std::shared_ptr<QStringList> statuses(ProductSetupModule &module)
    {
        // The list is shared between the caller and the connection, so it stays valid whichever
        // ends first. It catches statuses that come and go while a task is awaited, which reading
        // status_msg() afterwards would miss. The module is also the connection's context, so the
        // captured pointer is not used after the module is gone.
        auto seen = std::make_shared<QStringList>();
        QObject::connect(&module, &ProductSetupModule::status_changed, &module,
                         [seen, m = &module] { seen->append(m->status_msg()); });
        return seen;
    }
    // The module's layout file drawn under Xvfb, in a narrower window than the other modules'.
    void picture(ProductSetupModule &module, const QString &file)
    {
        draw_module_picture(module, file, {QSize(360, 560), 15, std::chrono::milliseconds(300)});
    }

    UdpDevice bus;
    // Both link and arm are borrowed: the fixture never deletes them, and it must not use them
    // after the base TearDown.
    CommConnection *link = nullptr;
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    int compute = 0;
    std::unique_ptr<ObstacleConfigurationManager> configurations;
    std::unique_ptr<ObstacleSetupModule> obstacle_module;
    std::unique_ptr<MeshObstacleSettingsModule> mesh_module;
};

// ---- named obstacle configurations ----

TEST_F(ObstacleModulesTest, ConfigurationsAreSavedUnderCheckedNamesAndLoadedOntoTheArm)
{
    ObstacleSetupModule &m = obstacles();
    EXPECT_TRUE(detector()->paused());
    // The text ends in a space, and the comparison is exact, so the space counts.
    EXPECT_EQ(m.status_msg(), QStringLiteral("Successfully retrieved all obstacles. "));
    EXPECT_EQ(m.loaded_configuration(), ObstacleSetupModule::NO_CONFIGURATION);
    const std::vector<QByteArray> start = user_slots();

    // The rows mark the edges of the name check. The alphabet row has 21 characters, one over
    // MAX_NAME_LENGTH, while the name with outer spaces has exactly 20 once trimmed, so trimming
    // comes before measuring. "Not Connected" has only 13 characters and is refused because the
    // module uses that text itself. "NONE" passes as a name but cannot be saved over, hence its
    // different message.
    const struct {
        QString name;
        QString status;
    } saves[] = {
        {QString(), QStringLiteral("Unable to Save configuration. Invalid Name")},
        {QStringLiteral("   "), QStringLiteral("Unable to Save configuration. Invalid Name")},
        {QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("Unable to Save configuration. Invalid Name")},
        {QStringLiteral("No Configuration Loaded"), QStringLiteral("Unable to Save configuration. Invalid Name")},
        {QStringLiteral("Not Connected"), QStringLiteral("Unable to Save configuration. Invalid Name")},
        {QStringLiteral("NONE"), QStringLiteral("Unable to save NONE")},
        {QStringLiteral(" twenty characters 01 "), QStringLiteral("Successfully Saved twenty characters 01")},
        {QStringLiteral("cell A"), QStringLiteral("Successfully Saved cell A")},
    };
    for (const auto &c : saves) {
        SCOPED_TRACE(c.name.toStdString());
        m.set_name(c.name);
        // Saving is not a coroutine, so the status can be read at once. The timer that would bring
        // back the normal status fires only when events run, and none run between these two lines.
        m.save_configuration();
        EXPECT_EQ(m.status_msg(), c.status);
    }
    EXPECT_EQ(configurations->get_obstacle_configuration_names(),
              (QStringList{"NONE", "twenty characters 01", "cell A"}));
    // The typed name matches the arm: shown as loaded, nothing to save.
    EXPECT_EQ(m.loaded_configuration(), QStringLiteral("cell A"));
    // Enabled and flashing are separate: a match with the arm stops the flashing but leaves the
    // button usable. With NONE loaded it is disabled, as checked further down.
    EXPECT_TRUE(m.save_button_enabled());
    EXPECT_FALSE(m.save_button_flashing());
    // The status returns after its while.
    EXPECT_TRUE(run_until([&] { return m.status_msg() == QStringLiteral("Successfully retrieved all obstacles. "); }));

    // The empty set goes onto the arm's user slots only.
    ASSERT_EQ(wait_value(m.load_configuration(QStringLiteral("NONE"))), true);
    for (int i = 2; i < 6; ++i) {
        EXPECT_EQ(kept_floats(BOX_00 + i), std::vector<float>(6, 0.f)) << i;
        EXPECT_EQ(kept_floats(CYLINDER_00 + i), std::vector<float>(7, 0.f)) << i;
    }
    // The loaded name is awaited apart from the load's own result, so the test does not demand
    // that it has already changed when the task ends.
    EXPECT_TRUE(run_until([&] { return m.loaded_configuration() == QStringLiteral("NONE"); }));
    EXPECT_EQ(m.name(), QStringLiteral("NONE"));
    EXPECT_FALSE(m.save_button_enabled());

    ASSERT_EQ(wait_value(m.load_configuration(QStringLiteral("cell A"))), true);
    // The comparison is on bytes, so 10.1 and 150.5 have to survive being stored and written back
    // without changing a single bit.
    EXPECT_EQ(user_slots(), start);
    EXPECT_TRUE(run_until([&] { return m.loaded_configuration() == QStringLiteral("cell A"); }));

    EXPECT_EQ(wait_value(m.load_configuration(QStringLiteral("not stored"))), false);
    EXPECT_EQ(m.status_msg(), QStringLiteral("Unable to Load configuration not stored"));
    EXPECT_EQ(user_slots(), start);

    // A changed arm no longer matches the typed name: the save button asks for a save.
    ASSERT_TRUE(wait_value(dynamic_cast<VOZO2 &>(arm->hm_base_zo2()).obstacles.set_box_obstacle(4, {1, 2, 3}, {4, 5, 6})));
    // Slot 4 was empty in "cell A", so the box written there makes the arm differ from the name
    // still in the field. The write went through the board and not through the module, which has
    // to notice the change by itself.
    EXPECT_TRUE(run_until([&] { return m.save_button_flashing(); }));
    EXPECT_TRUE(m.remove_configuration(QStringLiteral("cell A")));
    // The second removal fails because the name is no longer stored, so removing is not a silent
    // success for unknown names.
    EXPECT_FALSE(m.remove_configuration(QStringLiteral("cell A")));
    EXPECT_FALSE(m.obstacle_configurations_list().contains(QStringLiteral("cell A")));

    // Letting go of the arm resumes its collision display.
    m.set_product(nullptr);
    EXPECT_FALSE(detector()->paused());
}

TEST_F(ObstacleModulesTest, ASlotTheBoardRefusesIsNamedAndTheOthersAreStillWritten)
{
    ObstacleSetupModule &m = obstacles();
    // Slot 3 is refused for both kinds. Messages count from the first user slot, so 3 - 2 gives
    // the obstacle 1 named in the status below.
    bus.refused = {BOX_00 + 3, CYLINDER_00 + 3};
    EXPECT_EQ(wait_value(m.load_configuration(QStringLiteral("NONE"))), false);
    // Both failures stand in one status, box first, each on its own line. The load therefore goes
    // on after the refused box instead of stopping there.
    EXPECT_EQ(m.status_msg(), QStringLiteral("Failed to add box obstacle 1\nFailed to add cylinder obstacle 1"));
    EXPECT_EQ(kept_floats(BOX_00 + 2), std::vector<float>(6, 0.f));
    EXPECT_EQ(kept_floats(BOX_00 + 3), START_BOXES[3]);
    EXPECT_EQ(kept_floats(CYLINDER_00 + 3), START_CYLINDERS[3]);
}

TEST_F(ObstacleModulesTest, AnExportedConfigurationImportedAgainLoadsIdenticalSlots)
{
    ObstacleSetupModule &m = obstacles();
    const std::vector<QByteArray> start = user_slots();
    m.set_name(QStringLiteral("cell"));
    ASSERT_TRUE(m.save_configuration());
    // The file's base name matters: an import names the configuration after it, so cell.json
    // collides with the stored "cell" and has to be given a new name.
    const auto file = home.home() / "exports" / "cell.json";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(m.export_to(text_of(file)));
    EXPECT_EQ(m.status_msg(), QStringLiteral("Successfully Saved Configuration cell"));
    // Written as the board keeps the numbers, not as their float expansions.
    EXPECT_NE(read_bytes(file).indexOf("10.1,"), -1) << read_bytes(file).toStdString();

    // The slots are emptied and checked to differ first. Otherwise the later comparison with the
    // start would also hold for an import that wrote nothing.
    ASSERT_TRUE(wait_value(m.load_configuration(QStringLiteral("NONE"))));
    ASSERT_NE(user_slots(), start);
    ASSERT_TRUE(wait_value(m.import_files({text_of(file)})));
    EXPECT_EQ(user_slots(), start);
    EXPECT_TRUE(run_until([&] { return m.loaded_configuration() == QStringLiteral("cell(1)"); }));
    // The same file again, and then once more: each time a name of its own.
    ASSERT_TRUE(wait_value(m.import_files({text_of(file)})));
    // The first import finds "cell" taken and becomes "cell(1)". The second finds both taken, and
    // "(2)" is appended to the name already extended, giving "cell(1)(2)" and not "cell(2)".
    EXPECT_EQ(configurations->get_obstacle_configuration_names(), (QStringList{"NONE", "cell", "cell(1)", "cell(1)(2)"}));
    EXPECT_EQ(m.name(), QStringLiteral("cell(1)(2)"));
}

TEST_F(ObstacleModulesTest, AnImportStopsAtTheFirstFileThatIsNoConfiguration)
{
    ObstacleSetupModule &m = obstacles();
    const std::vector<QByteArray> start = user_slots();
    // Eight lists: four boxes of six numbers, then four cylinders of seven. The values differ from
    // the arm's starting slots, so loading this by mistake would show in user_slots().
    const std::string good = "[[0,0,0,1,1,1],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
                             "[0,0,0,0,0,1,5],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0]]";
    // Each row breaks one rule: the number of lists, the length of a list, the type of a value,
    // its range (1e999 is beyond a double), the outer type, the syntax and the size. The last is
    // valid JSON even with its trailing spaces, so only the size limit can refuse it.
    const struct {
        const char *name;
        std::string content;
    } bad[] = {
        {"seven", "[[0,0,0,1,1,1],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
                  "[0,0,0,0,0,1,5],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0]]"},
        {"short box", "[[0,0,0,1,1],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
                      "[0,0,0,0,0,1,5],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0]]"},
        {"text", "[[0,0,0,1,1,\"1\"],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
                 "[0,0,0,0,0,1,5],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0]]"},
        {"infinite", "[[0,0,0,1,1,1e999],[0,0,0,0,0,0],[0,0,0,0,0,0],[0,0,0,0,0,0],"
                     "[0,0,0,0,0,1,5],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0],[0,0,0,0,0,0,0]]"},
        {"object", "{\"boxes\": []}"},
        {"broken", "[[0,0,0,"},
        // A good configuration padded past 1 MiB.
        {"large", good + std::string(1024 * 1024, ' ')},
    };
    const auto folder = home.home() / "imports";
    std::filesystem::create_directories(folder);
    for (const auto &c : bad) {
        SCOPED_TRACE(c.name);
        const auto first = folder / "first.json";
        const auto wrong = folder / (std::string(c.name) + ".json");
        const auto last = folder / "last.json";
        // The faulty file stands between two good ones, which shows both that the earlier one
        // stays stored and that the later one is never reached.
        write_bytes(first, QByteArray::fromStdString(good));
        write_bytes(wrong, QByteArray::fromStdString(c.content));
        write_bytes(last, QByteArray::fromStdString(good));
        const QStringList before = configurations->get_obstacle_configuration_names();
        EXPECT_FALSE(wait_value(m.import_files({text_of(first), text_of(wrong), text_of(last)})));
        EXPECT_EQ(m.status_msg(), QStringLiteral("Could not load configuration %1").arg(QLatin1String(c.name)));
        // The file before it is stored, none after it, and the arm is not touched.
        const QStringList after = configurations->get_obstacle_configuration_names();
        EXPECT_EQ(after.size(), before.size() + 1);
        // Only the start of the name is compared because every round stores first.json again:
        // "first", then "first(1)", then "first(1)(2)" and so on.
        EXPECT_TRUE(after.last().startsWith(QStringLiteral("first")));
        EXPECT_EQ(user_slots(), start);
    }
    // Nothing chosen: nothing happens.
    EXPECT_FALSE(wait_value(m.import_files({})));
}

// ---- the mesh obstacle ----

// With the arm's on-board computer: the server runs with a known key, the station's login set.
class MeshModuleTest : public ObstacleModulesTest {
protected:
    // The base set-up comes first, and its failure or skip has to be passed on here. Where no ssh
    // server can be run the tests are skipped, not failed. The mesh file is written last, once
    // everything it is used with is in place.
    void SetUp() override
    {
        ObstacleModulesTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = serve_as_onboard_computer(server, home.settings_folder());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        write_bytes(local, mesh_file);
    }
    std::filesystem::path known_hosts() const { return home.settings_folder() / "known_hosts"; }
    // The name on the computer is fixed and does not follow the local file, so "cell mesh.stl"
    // also ends up as mesh_obstacle_00.stl and each upload replaces the one before.
    std::filesystem::path remote() const { return server.user_home() / "mesh_obstacles" / "mesh_obstacle_00.stl"; }
    // Cached files are named after the identifier computed from their content, so the same bytes
    // always lead to the same path and a changed mesh gets another one.
    std::filesystem::path cached(const QByteArray &bytes) const
    {
        return home.settings_folder() / "mesh_obstacles" /
               (MeshVisualisationManager::get_uid_str(uid_of(bytes)).toStdString() + ".stl");
    }

    SshdServer server;
    QByteArray mesh_file = stl_bytes(24);
    // The initialiser uses home, which comes from a base class and is therefore already
    // constructed. The file itself is only written in SetUp.
    std::filesystem::path local = home.home() / "cell mesh.stl";
};

TEST_F(MeshModuleTest, AMeshAppliedToTheArmAndLoadedBackIsTheSameFileAndPose)
{
    MeshObstacleSettingsModule &m = mesh();
    EXPECT_TRUE(detector()->paused());
    ASSERT_TRUE(wait_value(m.open_mesh_file(text_of(local))));
    EXPECT_EQ(m.mesh_status_string(), QStringLiteral("Loaded Mesh: cell mesh.stl"));
    EXPECT_EQ(m.num_triangles(), 24);
    EXPECT_TRUE(m.mesh_view_enabled());
    m.set_position(0, QStringLiteral("120"));
    m.set_position(2, QStringLiteral("-35.5"));
    m.set_position(1, QStringLiteral("twelve")); // ignored
    m.set_rotation(2, QStringLiteral("90"));
    m.set_rotation(0, QStringLiteral("30"));
    // Index 3 sets all three scales, and index 1 then changes y alone, which gives 2, 0.5, 2. In
    // the opposite order the common value would overwrite the 0.5.
    m.set_scale(3, QStringLiteral("2"));
    m.set_scale(1, QStringLiteral("0.5"));
    EXPECT_TRUE(m.apply_flashing());
    EXPECT_DOUBLE_EQ(m.pos_y(), 0.0);
    // The module takes millimetres and the display works in metres, so 120 becomes 0.12.
    EXPECT_NEAR(display()->position()[0], 0.12, 1e-9);

    const auto seen = statuses(m);
    ASSERT_TRUE(wait_value(m.apply_to_arm()));
    EXPECT_TRUE(seen->contains(QStringLiteral("Uploading Mesh to Arm")));
    EXPECT_TRUE(seen->contains(QStringLiteral("Successfully Applied Mesh to Arm")));
    EXPECT_FALSE(m.apply_flashing());
    // The file on the computer, the pose, scale and identifier on the compute board, saved.
    EXPECT_EQ(read_bytes(remote()), mesh_file);
    const std::vector<float> params = kept_floats(MESH_00);
    ASSERT_EQ(params.size(), 10u);
    EXPECT_EQ(params[0], 1.f);
    EXPECT_NEAR(params[1], 120, 1e-3);
    EXPECT_NEAR(params[3], -35.5, 1e-3);
    // The board keeps the rotation as a rotation vector, whose parts are not the entered angles
    // once two axes are turned. It is converted back to roll, pitch and yaw before comparing with
    // 30 and 90.
    const scene3d::Angles rpy =
        MeshVisualisationManager::rpy_from_rotation_vector({params[4], params[5], params[6]});
    EXPECT_NEAR(rpy[0], 30, 1e-3);
    EXPECT_NEAR(rpy[2], 90, 1e-3);
    EXPECT_EQ((std::vector<float>{params[7], params[8], params[9]}), (std::vector<float>{2, 0.5f, 2}));
    EXPECT_EQ(kept_uid(), uid_of(mesh_file));
    // The save is a command and not a stored value, so it is looked for among the received
    // packets. It has to go to the compute board, since that one holds the mesh values.
    EXPECT_TRUE(std::any_of(bus.received.begin(), bus.received.end(),
                            [&](const auto &p) { return p.device_id == compute && p.packet_id == SAVE; }));
    EXPECT_EQ(read_bytes(cached(mesh_file)), mesh_file);

    // Cleared here, then loaded back from the arm.
    m.clear_mesh();
    EXPECT_EQ(m.num_triangles(), -1);
    EXPECT_DOUBLE_EQ(m.pos_x(), 0.0);
    // With the cached copy gone, the load has to fetch the file from the computer. Otherwise it
    // could be satisfied locally and the download would go untested.
    std::filesystem::remove(cached(mesh_file));
    ASSERT_TRUE(wait_value(m.load_from_arm()));
    EXPECT_EQ(m.loaded_mesh_file_path(), text_of(cached(mesh_file)));
    EXPECT_EQ(read_bytes(cached(mesh_file)), mesh_file);
    EXPECT_EQ(m.num_triangles(), 24);
    EXPECT_NEAR(m.pos_x(), 120, 1e-3);
    EXPECT_NEAR(m.pos_z(), -35.5, 1e-3);
    EXPECT_NEAR(m.rot_r(), 30, 1e-3);
    EXPECT_NEAR(m.rot_y(), 90, 1e-3);
    EXPECT_NEAR(m.s_y(), 0.5, 1e-6);
    EXPECT_FALSE(m.apply_flashing());
    // Only the cached file: no temporary one is left.
    size_t files = 0;
    for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator(cached(mesh_file).parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
    picture(m, QStringLiteral("mesh_obstacle_module_loaded.png"));
}

TEST_F(MeshModuleTest, EveryFailedStepOfAnApplyIsSaidAndFails)
{
    MeshObstacleSettingsModule &m = mesh();
    ASSERT_TRUE(wait_value(m.open_mesh_file(text_of(local))));
    // The uploaded field says whether the file should be on the computer afterwards, which shows
    // how far an apply got before it failed.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool result;
        QString status;
        bool uploaded;
    };
    const QString mesh_uid_hex = QString::fromLatin1(uid_of(mesh_file).toHex());
    // The refused writes leave the file uploaded, so the upload comes before the board writes.
    // Over a serial link the outcome depends on the identifier the arm holds: another mesh would
    // need an upload and fails, while the same mesh needs none and only the parameters are
    // written.
    const Case cases[] = {
        {"identifier write refused", [&] { bus.refused = {MESH_UID_00}; }, false,
         QStringLiteral("Unable to write the mesh identifier to the arm"), true},
        {"parameter write refused", [&] { bus.refused = {MESH_00}; }, false,
         QStringLiteral("Unable to write the mesh parameters to the arm"), true},
        {"serial link, another mesh on the arm", [&] { link->set_type(CommType::SERIAL); }, false,
         QStringLiteral("Unable to Connect to ZO2. Connect Via ZO2"), false},
        {"serial link, this mesh on the arm",
         [&] {
             link->set_type(CommType::SERIAL);
             hold_mesh(uid_of(mesh_file), {1, 0, 0, 0, 0, 0, 0, 1, 1, 1});
         },
         true, QStringLiteral("Successfully Applied Mesh to Arm"), false},
        {"computer stores another address",
         [&] { put(arm->hm_base_708().device_id(), PacketID::ETH_IP_ADDRESS, PacketValue::ints({10, 0, 0, 9})); }, false,
         QStringLiteral("Unable to Connect to ZO2. Connect Via ZO2"), false},
        {"wrong password",
         [&] {
             onboard::OnboardComputerSettings s = onboard::OnboardComputerSettings::load();
             s.password = QStringLiteral("wrong");
             s.save();
         },
         false, QStringLiteral("Unable to establish ssh connection to 127.0.0.1"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The file and the arm's mesh are reset before arrange() runs, in that order, so that a
        // case can put its own mesh on the arm and a file found later must come from this round.
        std::filesystem::remove(remote());
        hold_mesh(QByteArray::fromHex("00000000"), {0, 0, 0, 0, 0, 0, 0, 1, 1, 1});
        c.arrange();
        const auto seen = statuses(m);
        EXPECT_EQ(wait_value(m.apply_to_arm()), c.result);
        // The outcome is searched for in the record because apply_to_arm() returns only after its
        // display time has passed, when the module's own status is already back.
        EXPECT_TRUE(seen->contains(c.status)) << seen->join(QStringLiteral(" | ")).toStdString();
        // The outcome stays its while, then the module's own status returns.
        EXPECT_NE(m.status_msg(), c.status);
        EXPECT_FALSE(display()->update_lock());
        EXPECT_EQ(std::filesystem::exists(remote()), c.uploaded);
        if (c.result)
            EXPECT_EQ(kept_floats(MESH_00)[0], 1.f);
        // Everything a case may have changed is put back, whichever case it was: refusals, link
        // type, address and password. A leftover would make the next case fail for the wrong
        // reason.
        bus.refused.clear();
        link->set_type(CommType::UDP);
        put(arm->hm_base_708().device_id(), PacketID::ETH_IP_ADDRESS, PacketValue::ints({127, 0, 0, 1}));
        onboard::OnboardComputerSettings s = onboard::OnboardComputerSettings::load();
        s.password = server.password();
        s.save();
    }

    // A cleared mesh takes the arm's mesh away with the reset pose, and says so as a failure.
    hold_mesh(uid_of(mesh_file), {1, 5, 5, 5, 0, 0, 0, 2, 2, 2});
    // Applying with no mesh returns false even though the board is written: the state goes to 0,
    // the position and rotation to zero and each scale to 1. A caller cannot take false to mean
    // that the arm is unchanged.
    m.clear_mesh();
    EXPECT_FALSE(wait_value(m.apply_to_arm()));
    EXPECT_EQ(kept_floats(MESH_00), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
    bus.refused = {MESH_00};
    // The mesh can be put back while MESH_00 is refused, because hold_mesh() fills the memory
    // directly. Only the module's own write meets the refusal.
    hold_mesh(uid_of(mesh_file), {1, 5, 5, 5, 0, 0, 0, 2, 2, 2});
    const auto seen = statuses(m);
    EXPECT_FALSE(wait_value(m.apply_to_arm()));
    EXPECT_TRUE(seen->contains(QStringLiteral("Unable to remove the mesh from the arm")));
}

TEST_F(MeshModuleTest, AnUnknownHostKeyIsTrustedOnlyOnConfirmationAndAChangedOneIsRefused)
{
    MeshObstacleSettingsModule &m = mesh();
    ASSERT_TRUE(wait_value(m.open_mesh_file(text_of(local))));

    // A changed key: refused, nothing asked, nothing written over.
    server.write_known_hosts(known_hosts(), true);
    // The stored keys are kept for comparison, to show that a refused key leaves the file as it
    // was, byte for byte.
    const QByteArray changed_hosts = read_bytes(known_hosts());
    EXPECT_FALSE(wait_value(m.apply_to_arm()));
    EXPECT_FALSE(m.host_key_question());
    EXPECT_EQ(read_bytes(known_hosts()), changed_hosts);
    EXPECT_FALSE(std::filesystem::exists(remote()));
    EXPECT_EQ(kept_uid(), QByteArray::fromHex("00000000"));

    // An unknown key: its fingerprint is shown and nothing happens until the operator answers.
    std::filesystem::remove(known_hosts());
    // The apply ends with false while the question is open; it does not wait for the answer. The
    // operator's confirmation starts a new one.
    EXPECT_FALSE(wait_value(m.apply_to_arm()));
    EXPECT_TRUE(m.host_key_question());
    EXPECT_EQ(m.host_key_fingerprint(), server.fingerprint());
    EXPECT_TRUE(m.status_msg().contains(server.fingerprint()));
    EXPECT_FALSE(std::filesystem::exists(remote()));
    EXPECT_FALSE(std::filesystem::exists(known_hosts()) && read_bytes(known_hosts()).contains("ssh-"));
    // Refusing only withdraws the question and is not remembered, so the next apply asks again.
    m.refuse_host_key();
    EXPECT_FALSE(m.host_key_question());
    EXPECT_FALSE(wait_value(m.apply_to_arm()));
    ASSERT_TRUE(m.host_key_question());
    // Confirmed: trusted, and the apply runs again.
    EXPECT_TRUE(wait_value(m.confirm_host_key()));
    // confirm_host_key() returned the result of the repeated apply, so the file and the identifier
    // are already in place here.
    EXPECT_FALSE(m.host_key_question());
    EXPECT_EQ(read_bytes(remote()), mesh_file);
    EXPECT_EQ(kept_uid(), uid_of(mesh_file));
}

TEST_F(MeshModuleTest, ALoadWhoseFileIsNotTheOneTheArmNamesIsSaidAndNotCached)
{
    MeshObstacleSettingsModule &m = mesh();
    // The file is put on the computer directly, while the arm names a different identifier, so the
    // two disagree. The status has to give both, the arm's in upper case: 0aff0012 is shown as
    // 0AFF0012.
    write_bytes(remote(), mesh_file);
    hold_mesh(QByteArray::fromHex("0aff0012"), {1, 0, 0, 0, 0, 0, 0, 1, 1, 1});
    const auto seen = statuses(m);
    EXPECT_FALSE(wait_value(m.load_from_arm()));
    const QString own = MeshVisualisationManager::get_uid_str(uid_of(mesh_file));
    EXPECT_TRUE(std::any_of(seen->begin(), seen->end(),
                            [&](const QString &s) { return s.contains(own) && s.contains(QStringLiteral("0AFF0012")); }))
        << seen->join(QStringLiteral(" | ")).toStdString();
    // A file that does not match is not kept even under its own identifier, so the cache gains
    // nothing from a failed load.
    EXPECT_FALSE(std::filesystem::exists(cached(mesh_file)));
    EXPECT_TRUE(m.loaded_mesh_file_path().isEmpty());

    // What the arm's values say when there is nothing to fetch.
    const struct {
        std::vector<float> params;
        QString status;
    } quiet[] = {
        {{0, 0, 0, 0, 0, 0, 0, 1, 1, 1}, QStringLiteral("Mesh on arm not enabled")},
        {{2, 0, 0, 0, 0, 0, 0, 1, 1, 1}, QStringLiteral("OBJ Mesh on arm not supported")},
        {{1, 0, 0}, QStringLiteral("Cannot read parameters from arm")},
    };
    // The identifier matches the file on the computer in each row, so the parameters alone decide
    // the outcome: state 0, state 2, or three numbers where ten are needed. The display lock has
    // to be released on these early exits too.
    for (const auto &c : quiet) {
        SCOPED_TRACE(c.status.toStdString());
        hold_mesh(uid_of(mesh_file), c.params);
        const auto shown = statuses(m);
        EXPECT_FALSE(wait_value(m.load_from_arm()));
        EXPECT_TRUE(shown->contains(c.status));
        EXPECT_FALSE(display()->update_lock());
    }
}

// This test uses the plain fixture because opening a file needs no on-board computer, so it also
// runs where no ssh server can be started.
TEST_F(ObstacleModulesTest, ChosenMeshFilesThatCannotBeShownSayWhy)
{
    MeshObstacleSettingsModule &m = mesh();
    const auto broken = home.home() / "broken.stl";
    write_bytes(broken, "solid nothing\nfacet normal 0 0 nan\n");
    const auto good = home.home() / "good.stl";
    write_bytes(good, stl_bytes(3));
    // A good mesh is opened first so that there is something to lose: each failed choice below has
    // to drop it, which the empty path shows.
    ASSERT_TRUE(wait_value(m.open_mesh_file(text_of(good))));

    // An empty status marks the rows where the message comes from the file reader. Its wording is
    // not fixed here, only that it is there and is not the loading text.
    const struct {
        const char *name;
        std::optional<QString> path;
        QString status;
    } cases[] = {
        {"nothing chosen", std::nullopt, QStringLiteral("No File Selected")},
        {"missing file", text_of(home.home() / "gone.stl"), QString()},
        {"broken file", text_of(broken), QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(wait_value(m.open_mesh_file(c.path)));
        EXPECT_TRUE(m.loaded_mesh_file_path().isEmpty());
        EXPECT_TRUE(m.apply_flashing());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(m.status_msg(), c.status);
        } else {
            // The reader's own words, not a loaded mesh.
            EXPECT_FALSE(m.status_msg().isEmpty());
            EXPECT_FALSE(m.status_msg().startsWith(QStringLiteral("Loading")));
            EXPECT_EQ(m.mesh_status_string(), MeshObstacleSettingsModule::NO_MESH_LOADED);
            EXPECT_EQ(m.num_triangles(), -1);
        }
    }
}

TEST_F(ObstacleModulesTest, BothModulesAreDrawnAndShownForTheirArms)
{
    // The layout creates the modules itself, and they are looked up by class name. qobject_cast
    // gives null if the name leads to another type, which the two ASSERTs catch before anything is
    // used.
    ExpandedBoxLayout box(arm);
    auto *obstacle = qobject_cast<ObstacleSetupModule *>(box.module(QStringLiteral("ObstacleSetupModule")));
    auto *mesh_settings = qobject_cast<MeshObstacleSettingsModule *>(box.module(QStringLiteral("MeshObstacleSettingsModule")));
    ASSERT_TRUE(obstacle);
    ASSERT_TRUE(mesh_settings);
    ASSERT_TRUE(run_until([&] { return obstacle->arm_configuration().has_value(); }, 20s));
    obstacle->set_name(QStringLiteral("cell A"));
    ASSERT_TRUE(obstacle->save_configuration());
    // The mesh module reads the arm by itself once shown, so the pictures wait until it is no
    // longer busy and do not catch a half-finished state.
    ASSERT_TRUE(run_until([&] { return !mesh_settings->busy(); }, 20s));
    picture(*obstacle, QStringLiteral("obstacle_setup_module.png"));
    picture(*mesh_settings, QStringLiteral("mesh_obstacle_module.png"));
    box.set_product(nullptr);
    // Both modules had the same arm, so the display may run again only once each has let go. One
    // that kept its hold would leave the detector paused.
    EXPECT_FALSE(detector()->paused());
}

} // namespace
