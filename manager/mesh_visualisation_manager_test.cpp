// The mesh obstacle display: placement and display rules, and loads from the arm's on-board
// computer, played by openssh's server on 127.0.0.1, with the arm's boards on a bus behind the real
// connection server.
#include "manager/mesh_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/protocols/zvl_packet_protocol.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "arm_link_fixture.h"
#include "hc_logging.h"
#include "log_capture.h"
#include "mesh_files.h"
#include "onboard_computer_stand_in.h"
#include "product_class_test_fixture.h"
#include "products/base_products.h"
#include "products/devices/board_devices.h"
#include "products/product_morvic.h"
#include "sshd_server.h"
#include "task_outcome.h"
#include "temp_home.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <cstring>
#include <functional>
#include <set>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// A folder that does not exist lists as empty, just like an empty one, so tests can look at the
// cache before a download has made it. The sorted set makes comparisons independent of the order
// the directory gives.
std::set<std::string> listing(const std::filesystem::path &folder)
{
    std::set<std::string> names;
    if (std::filesystem::exists(folder))
        for (const auto &e : std::filesystem::directory_iterator(folder))
            names.insert(e.path().filename().string());
    return names;
}

// A second-line arm on an in-process connection, for what needs no board: local files and the
// display rules.
class MeshManagerTest : public ProductClassTest {
protected:
    TempHome home;
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    MeshVisualisationManager *manager = nullptr;

    void SetUp() override
    {
        ProductClassTest::SetUp();
        // This is a static setting shared by every test in the process, so destroy_products() puts
        // the 4000 ms back.
        MeshVisualisationManager::settle_wait = 20ms;
        // The maker has to be in place before the arm is made, because the arm gets its mesh
        // manager from it. Installed later, the cast below would give null.
        MeshVisualisationManager::install();
        arm = &make<ProductMorvicArmKinematicsEngine>("ProductMorvic5", link.get());
        manager = dynamic_cast<MeshVisualisationManager *>(arm->mesh_vis_manager.get());
        ASSERT_NE(manager, nullptr);
    }
    void destroy_products() override
    {
        // The arm goes first, while the maker and the short wait still stand. Putting the wait
        // back earlier would let a manager that is still alive see 4000 ms.
        ProductClassTest::destroy_products();
        MeshVisualisationManager::uninstall();
        MeshVisualisationManager::settle_wait = 4000ms;
    }
};

// The mesh obstacle's values as a second-line arm's boards hold them: the computer's address on the
// communication board, the mesh's parameters and identifier on the compute board.
struct MeshBoard {
    QByteArray uid;
    // The first value is the kind: 1 is loaded over SFTP, 2 is an OBJ mesh and 0 is no mesh. Then
    // come three positions in millimetres, three rotations in radians and three scales. These
    // defaults put the mesh at (0.1, 0, 0.05) m, turned 90 degrees about the last axis.
    std::vector<float> params{1, 100, 0, 50, 0, 0, 1.5707963f, 1, 1, 1};
    std::vector<int> ip{127, 0, 0, 1};
};

// Second-line arms whose links run through the real connection server child to buses of boards
// on 127.0.0.1; the server on 127.0.0.1 plays their on-board computer.
class MeshLinkTest : public ArmLinkHome, public ArmLinkTest {
protected:
    void SetUp() override
    {
        MeshVisualisationManager::settle_wait = 20ms;
        // Installed before the base set-up and before any make_arm(), so an arm cannot be made
        // without this manager.
        MeshVisualisationManager::install();
        ArmLinkTest::SetUp();
    }
    void TearDown() override
    {
        ArmLinkTest::TearDown();
        MeshVisualisationManager::uninstall();
        MeshVisualisationManager::settle_wait = 4000ms;
    }

    // Plain pointers that own nothing: the fixture keeps the product and the connection, so a copy
    // is cheap but is valid only while those live.
    struct Arm {
        ProductMorvicArmKinematicsEngine *product = nullptr;
        MeshVisualisationManager *manager = nullptr;
        CommConnection *link = nullptr;
    };
    // A ProductMorvic5 on its own UDP link to `bus`.
    Arm make_arm(UdpDevice &bus)
    {
        Arm made;
        made.link = udp_handle(bus);
        made.product = &make<ProductMorvicArmKinematicsEngine>("ProductMorvic5", made.link);
        made.manager = dynamic_cast<MeshVisualisationManager *>(made.product->mesh_vis_manager.get());
        // EXPECT rather than ASSERT, since ASSERT needs a function returning void. A test may
        // therefore go on with a null manager after this failure.
        EXPECT_NE(made.manager, nullptr) << "the installed maker was not used";
        return made;
    }
    // Writes the values straight into the bus's memory, in their encoded form and keyed by device
    // and packet. No frame is sent, so the arm learns of a change only when it next reads the
    // boards.
    static void holds(UdpDevice &bus, const Arm &arm, const MeshBoard &board)
    {
        const auto put = [&](int device, PacketID packet, const PacketValue &value) {
            bus.memory[{device, int(packet)}] = zvl_packet_values::encode_value(int(packet), value);
        };
        put(arm.product->hm_base_708().device_id(), PacketID::ETH_IP_ADDRESS,
            PacketValue::ints(PacketValue::IntList(board.ip.begin(), board.ip.end())));
        PacketValue::IntList uid;
        // Without the cast to quint8, a byte such as 0xff could become -1 where char is signed.
        // The identifier 0aff0012 has to go out as 10, 255, 0, 18.
        for (char c : board.uid)
            uid.push_back(quint8(c));
        const int compute = arm.product->hm_base_zo2().device_id();
        put(compute, PacketID::KM_MESH_OBSTACLE_UID_00, PacketValue::ints(uid));
        put(compute, PacketID::KM_MESH_OBSTACLE_00,
            PacketValue::floats(PacketValue::FloatList(board.params.begin(), board.params.end())));
    }
    // The loads the arm starts by itself (on its first reads of the board, on its selection) are
    // over, so the loads a test starts are its own.
    static void settle(const Arm &arm)
    {
        auto &board = static_cast<VOZO2 &>(arm.product->hm_base_zo2());
        // Idle means that the three values read from the compute board have arrived and no load
        // holds the manager's lock. The lock alone is not enough, since it is also free before the
        // first read has started a load.
        const auto idle = [&] {
            return board.mesh_obstacles[0].has_value() && board.mesh_obstacle_uids[0].has_value() &&
                   board.manipulator_system_config.has_value() && !arm.manager->update_lock();
        };
        // Asks for three quiet checks in a row, 100 ms apart, and starts the count again if one
        // finds a load running. One check could fall between a read and the load it starts. The
        // 100 ms is well above the 20 ms settle wait set for these tests.
        for (int quiet = 0; quiet < 3;) {
            // A failure here returns from settle() only; the calling test carries on unless it
            // checks for a fatal failure.
            ASSERT_TRUE(run_until(idle, 30s)) << "the arm's own loads did not end";
            run_for(100ms);
            quiet = idle() ? quiet + 1 : 0;
        }
    }

    std::filesystem::path cache() const { return home.settings_folder() / "mesh_obstacles"; }
};

TEST(MeshUidTest, IdentifiersAreEightUpperCaseHexDigits)
{
    // The rows cover leading zeros and letter case: 0x0a has to give "0A", and four zero bytes
    // still give eight digits. The text also becomes a file name in the cache, so a dropped zero
    // would change which file is found.
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray::fromHex("0aff0012"), QStringLiteral("0AFF0012")},
        {QByteArray::fromHex("00000000"), QStringLiteral("00000000")},
        {QByteArray::fromHex("deadbeef"), QStringLiteral("DEADBEEF")},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(MeshVisualisationManager::get_uid_str(bytes), text);
}

TEST_F(MeshManagerTest, LocalFilesAndTheTransparencyRules)
{
    const auto stl = home.home() / "local.stl";
    write_bytes(stl, stl_bytes(5));
    const auto obj = home.home() / "local.obj";
    write_bytes(obj, "v 0 0 0\n");
    // The loader returns an error text, and an empty one means success. Both refused files must
    // leave the manager with no mesh object.
    EXPECT_FALSE(manager->load_mesh_from_file(QString::fromStdString(obj.string())).isEmpty());
    EXPECT_EQ(manager->mesh_obstacle(), nullptr);
    const auto bad = home.home() / "bad.stl";
    // The right extension with unusable contents: a facet whose normal is not a number and which
    // is never finished.
    write_bytes(bad, "solid nothing\nfacet normal 0 0 nan\n");
    EXPECT_FALSE(manager->load_mesh_from_file(QString::fromStdString(bad.string())).isEmpty());
    EXPECT_EQ(manager->mesh_obstacle(), nullptr);

    ASSERT_TRUE(manager->load_mesh_from_file(QString::fromStdString(stl.string())).isEmpty());
    EXPECT_EQ(manager->get_triangle_count(), 5);

    struct Case {
        bool viewed, collision, edit;
        double transparency;
    };
    // Edit mode wins with 0.2, even when the mesh is also viewed. Without it, viewing or collision
    // display gives 0.4, and with all three off the mesh is almost invisible at 0.99.
    const Case cases[] = {
        {false, false, false, 0.99}, {true, false, false, 0.4}, {false, true, false, 0.4},
        {true, true, true, 0.2},     {false, false, true, 0.2},
    };
    for (const Case &c : cases) {
        // All three switches are set on each pass, so a row's result does not depend on what the
        // row before left on.
        c.viewed ? manager->view_mesh() : manager->hide_mesh();
        c.collision ? manager->view_mesh_collision() : manager->hide_mesh_collision();
        c.edit ? manager->enable_edit_mode() : manager->disable_edit_mode();
        EXPECT_DOUBLE_EQ(manager->mesh_obstacle()->transparency(), c.transparency)
            << c.viewed << c.collision << c.edit;
    }
    manager->disable_edit_mode();
    // Not finite or not positive: nothing moves.
    manager->set_vis_mesh_scale(2, 2, 2);
    // One bad part refuses the whole triple: the two good ones in (0, 1, 1) are not applied
    // either, and the scale stays at (2, 2, 2).
    manager->set_vis_mesh_scale(0, 1, 1);
    manager->set_vis_mesh_position(std::nan(""), 0, 0);
    EXPECT_EQ(manager->get_vis_mesh_scale(), (scene3d::Angles{2, 2, 2}));
    EXPECT_EQ(manager->get_vis_mesh_pos(), (scene3d::Angles{0, 0, 0}));
}

class MeshBoardTest : public MeshLinkTest {
protected:
    void SetUp() override
    {
        MeshLinkTest::SetUp();
        // A fatal failure or a skip in the base set-up returns only from that function, so it has
        // to be checked here before the arm is made.
        if (HasFatalFailure() || IsSkipped())
            return;
        arm = make_arm(bus);
        settle(arm);
    }
    UdpDevice bus;
    Arm arm;
};

TEST_F(MeshBoardTest, BoardsWithoutAnSftpMeshDownloadNothing)
{
    const auto stl = home.home() / "shown.stl";
    write_bytes(stl, stl_bytes(3));
    // `result` is what the load returns and `mesh_kept` whether the mesh shown before is still
    // there afterwards. A null `log` means the row expects no particular message.
    struct Case {
        const char *name;
        std::vector<float> params;
        CommType type;
        std::vector<int> ip;
        bool result;
        bool mesh_kept;
        const char *log;
    };
    // Kinds 2 and 0 are successes without a download, and only kind 0 takes the shown mesh away.
    // The other rows are refusals: they return false, give a reason in the log and leave the mesh
    // alone.
    const Case cases[] = {
        {"OBJ mesh", {2, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {127, 0, 0, 1}, true, true, nullptr},
        {"no mesh", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, CommType::UDP, {127, 0, 0, 1}, true, false, nullptr},
        // Only the kind the manager checks changes: the frames still travel.
        {"serial link", {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::SERIAL, {127, 0, 0, 1}, false, true,
         "Invalid Connection Type"},
        {"other address", {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {10, 0, 0, 9}, false, true,
         "Ensure you are connected via the ZO2 IP"},
        {"zero scale", {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, CommType::UDP, {127, 0, 0, 1}, false, true, "place no mesh"},
        {"not finite", {1, NAN, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {127, 0, 0, 1}, false, true,
         "place no mesh"},
        {"too few values", {1, 0, 0, 0, 0, 0, 0, 1, 1}, CommType::UDP, {127, 0, 0, 1}, false, true, "place no mesh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Loaded again for each row, because the "no mesh" row removes it and the rows after that
        // expect a mesh to be kept.
        ASSERT_TRUE(arm.manager->load_mesh_from_file(QString::fromStdString(stl.string())).isEmpty());
        holds(bus, arm, {QByteArray::fromHex("01020304"), c.params, c.ip});
        arm.link->set_type(c.type);
        // A new capture for each row, so the "place no mesh" message of one row cannot satisfy the
        // next row that looks for the same text.
        LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
        const bool result = wait_value(arm.manager->load_mesh_from_arm());
        // Put back before the next row, which would otherwise be refused for its connection type
        // instead of its own cause.
        arm.link->set_type(CommType::UDP);
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(arm.manager->update_lock());
        EXPECT_EQ(arm.manager->mesh_obstacle() != nullptr, c.mesh_kept);
        if (c.log)
            EXPECT_TRUE(logs.contains(c.log));
        EXPECT_TRUE(listing(cache()).empty());
    }
    // The board answering nothing: false, and the lock is free again.
    bus.answer = false;
    // This comes after the table because the bus stays silent from here on, and every row needs
    // its answers.
    EXPECT_FALSE(wait_value(arm.manager->load_mesh_from_arm()));
    EXPECT_FALSE(arm.manager->update_lock());
}

// --- Against the real server -------------------------------------------------------------------

class MeshDownloadTest : public MeshLinkTest {
protected:
    SshdServer server;
    QByteArray mesh = stl_bytes(12);
    UdpDevice bus;

    void SetUp() override
    {
        MeshLinkTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // A machine that cannot run the server skips these tests instead of failing them.
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = serve_as_onboard_computer(server, home.settings_folder());
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        put_remote(mesh);
    }
    // The remote name is the same for every mesh, so each call replaces the file before it. The
    // identifier on the boards is separate and has to be changed through holds() if the two are to
    // agree.
    void put_remote(const QByteArray &bytes)
    {
        write_bytes(server.user_home() / "mesh_obstacles" / "mesh_obstacle_00.stl", bytes);
    }
    std::filesystem::path cached(const QByteArray &bytes) const
    {
        // The cache names a file after the digest of its contents, so bytes whose digest is
        // 0aff0012 are kept as 0AFF0012.stl.
        return cache() / (MeshVisualisationManager::get_uid_str(uid_of(bytes)).toStdString() + ".stl");
    }
    // An arm whose boards hold this mesh, with its own loads over.
    Arm settled_arm(UdpDevice &on, const QByteArray &bytes)
    {
        // Silent while the arm is made, so its first reads cannot find boards that do not hold the
        // mesh yet. After the answers are switched on, settle() waits for the load those reads
        // start.
        on.answer = false;
        Arm made = make_arm(on);
        holds(on, made, {uid_of(bytes)});
        on.answer = true;
        settle(made);
        return made;
    }
};

TEST_F(MeshDownloadTest, TheArmShowsTheMeshItsBoardsReportCachedByDigestAndPlaced)
{
    // The boards answer only once they hold the mesh: the arm's first reads of them start the load.
    bus.answer = false;
    const Arm arm = make_arm(bus);
    holds(bus, arm, {uid_of(mesh)});
    bus.answer = true;
    // The test never asks for a load: the mesh has to appear from the arm's own reads alone.
    ASSERT_TRUE(run_until([&] { return arm.manager->mesh_obstacle() != nullptr; }, 60s));
    // Waits for any further load to end, since a temporary file in the cache would upset the exact
    // listing checked below.
    settle(arm);
    MeshVisualisationManager *manager = arm.manager;
    EXPECT_EQ(manager->get_triangle_count(), 12);
    EXPECT_TRUE(manager->view_mesh_enabled());
    // 0.4 is the value for a mesh that is viewed but not being edited.
    EXPECT_DOUBLE_EQ(manager->mesh_obstacle()->transparency(), 0.4);
    EXPECT_EQ(listing(cache()), (std::set<std::string>{cached(mesh).filename().string()}));
    const auto pos = *manager->get_vis_mesh_pos();
    // The board's 100, 0 and 50 are millimetres, so the display has 0.1, 0 and 0.05 metres. The
    // tolerance allows for the values having travelled as floats.
    EXPECT_NEAR(pos[0], 0.1, 1e-6);
    EXPECT_NEAR(pos[1], 0.0, 1e-6);
    EXPECT_NEAR(pos[2], 0.05, 1e-6);
    const auto rpy = *manager->get_vis_mesh_rpy();
    EXPECT_NEAR(rpy[0], 0, 1e-4);
    EXPECT_NEAR(rpy[1], 0, 1e-4);
    // The board holds 1.5707963 radians, and the display gives degrees.
    EXPECT_NEAR(rpy[2], 90, 1e-4);
    EXPECT_EQ(manager->mesh_obstacle_file_path(), QString::fromStdString(cached(mesh).string()));
}

TEST_F(MeshDownloadTest, ADigestOtherThanTheArmsIsAWarningNamingBoth)
{
    const Arm arm = settled_arm(bus, mesh);
    // Only the identifier on the board changes; the file on the server is still the old one, so
    // its digest no longer matches.
    holds(bus, arm, {QByteArray::fromHex("0aff0012")});
    LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
    // A mismatch does not fail the load; it only adds the warning.
    ASSERT_TRUE(wait_value(arm.manager->load_mesh_from_arm()));
    const std::string own = MeshVisualisationManager::get_uid_str(uid_of(mesh)).toStdString();
    bool named = false;
    // Both identifiers must stand in the same warning. Two warnings naming one each would not
    // pass.
    for (const auto &w : logs.warnings())
        named |= w.find(own) != std::string::npos && w.find("0AFF0012") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(MeshDownloadTest, AFailedLoadLeavesMeshCacheAndLockAsTheyWere)
{
    // A mesh already shown from an earlier load.
    const Arm arm = settled_arm(bus, mesh);
    MeshVisualisationManager *manager = arm.manager;
    // Kept as an address, so the check below shows that the very same object is still displayed
    // and not an equal one loaded again.
    MeshObstacleObject *shown = manager->mesh_obstacle();
    ASSERT_NE(shown, nullptr);
    const auto cache_before = listing(cache());

    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool kill_mid_transfer = false;
    };
    const auto known_hosts = home.settings_folder() / "known_hosts";
    // Big enough that the transfer is still running when the test sees the first bytes arrive.
    const QByteArray big = stl_bytes(1'500'000);
    // The killed server has to stay the last row, because nothing starts it again for a row after
    // it.
    const Case cases[] = {
        {"wrong password",
         [&] {
             onboard::OnboardComputerSettings s = onboard::OnboardComputerSettings::load();
             s.password = QStringLiteral("wrong");
             s.save();
         }},
        {"unknown host key", [&] { std::filesystem::remove(known_hosts); }},
        {"changed host key", [&] { server.write_known_hosts(known_hosts, true); }},
        {"server killed mid-transfer",
         [&] {
             put_remote(big);
             // The boards get the digest of the new file too, so the broken transfer is the only
             // thing wrong in this row.
             holds(bus, arm, {uid_of(big)});
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
        // The task is kept and awaited further down, so the server can be killed while the load is
        // under way.
        auto task = manager->load_mesh_from_arm();
        if (c.kill_mid_transfer) {
            // Killed once the temporary file has bytes in it.
            ASSERT_TRUE(run_until(
                [&] {
                    // A rfind() that may only match at position 0 is a "starts with" test. The
                    // size check matters because a file that has been created but is empty does
                    // not show that the transfer has begun.
                    for (const auto &name : listing(cache()))
                        if (name.rfind("temp_mesh_", 0) == 0 && std::filesystem::file_size(cache() / name) > 0)
                            return true;
                    return false;
                },
                60s));
            server.kill();
        }
        EXPECT_FALSE(wait_value(std::move(task)));
        EXPECT_FALSE(manager->update_lock());
        EXPECT_EQ(manager->mesh_obstacle(), shown);
        // An equal listing shows two things: the earlier mesh file is still there, and the
        // temporary file of the failed load is gone.
        EXPECT_EQ(listing(cache()), cache_before);
        EXPECT_FALSE(logs.contains(server.password().toStdString()));
        // Restore a good set-up for the next case.
        onboard::OnboardComputerSettings s = onboard::OnboardComputerSettings::load();
        // Undoes whichever of the first three rows has just run: the password in the settings and
        // the known host key.
        s.password = server.password();
        s.save();
        server.write_known_hosts(known_hosts);
    }
}

TEST_F(MeshDownloadTest, TwoArmsLoadingAtOnceKeepTheirFilesApart)
{
    UdpDevice second_bus;
    const QByteArray big = stl_bytes(200'000);
    put_remote(big);
    // Each arm finishes its own first load before the other is made, so the only overlap is the
    // one the test creates.
    const Arm first = settled_arm(bus, big);
    const Arm second = settled_arm(second_bus, big);
    // Both arms share this folder and the same digest, hence the same final name. Emptying it
    // makes the two loads start with nothing cached.
    std::filesystem::remove_all(cache());
    // Both loads are started before either is awaited, which is what makes them overlap.
    auto one = first.manager->load_mesh_from_arm();
    auto other = second.manager->load_mesh_from_arm();
    EXPECT_TRUE(wait_value(std::move(one)));
    EXPECT_TRUE(wait_value(std::move(other)));
    EXPECT_EQ(first.manager->get_triangle_count(), 200'000);
    EXPECT_EQ(second.manager->get_triangle_count(), 200'000);
    EXPECT_EQ(listing(cache()), (std::set<std::string>{cached(big).filename().string()}));
    QFile f(QString::fromStdString(cached(big).string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comparing every byte would reveal two transfers mixed into one file, which the name and the
    // triangle count might not.
    EXPECT_EQ(f.readAll(), big);
}

TEST_F(MeshDownloadTest, AnArmRemovedDuringTheLoadDropsTheResult)
{
    const Arm arm = settled_arm(bus, mesh);
    auto task = arm.manager->load_mesh_from_arm();
    arm.product->remove_self();
    // From here on the pointers in `arm` must not be used. Only the task is left to tell the
    // outcome, and it has to end with false instead of hanging.
    products.clear();
    EXPECT_FALSE(wait_value(std::move(task)));
}

} // namespace
