// The mesh obstacle display: placement and display rules, and loads from the arm's on-board
// computer, played by openssh's server on 127.0.0.1.
#include "manager/mesh_visualisation_manager.h"

#include "HC_Core/enums/packets.h"
#include "HC_Core/update/onboard/onboard_computer_settings.h"
#include "hc_logging.h"
#include "log_capture.h"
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
#include <QRandomGenerator>

#include <cstring>
#include <functional>
#include <set>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// A binary STL of `count` triangles fanned around the origin.
QByteArray stl_bytes(int count, float size = 0.1f)
{
    QByteArray out(80, '\0');
    const auto put = [&](float v) { out.append(reinterpret_cast<const char *>(&v), 4); };
    const uint32_t n = uint32_t(count);
    out.append(reinterpret_cast<const char *>(&n), 4);
    for (int i = 0; i < count; ++i) {
        const float a = float(i) * 0.3f;
        for (float v : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, size * std::cos(a), size * std::sin(a), 0.f,
                        size * std::cos(a + 0.3f), size * std::sin(a + 0.3f), size})
            put(v);
        out.append(2, '\0');
    }
    return out;
}

QByteArray uid_of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).left(4);
}

void write_bytes(const std::filesystem::path &path, const QByteArray &bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
}

std::set<std::string> listing(const std::filesystem::path &folder)
{
    std::set<std::string> names;
    if (std::filesystem::exists(folder))
        for (const auto &e : std::filesystem::directory_iterator(folder))
            names.insert(e.path().filename().string());
    return names;
}

// A second-line arm with a compute board whose connection is UDP to 127.0.0.1 and whose boards
// answer from `answers`.
class MeshManagerTest : public ProductClassTest {
protected:
    TempHome home;
    std::map<std::pair<int, int>, PacketValue> answers;
    ProductMorvicArmKinematicsEngine *arm = nullptr;
    MeshVisualisationManager *manager = nullptr;

    void SetUp() override
    {
        ProductClassTest::SetUp();
        MeshVisualisationManager::settle_wait = 20ms;
        MeshVisualisationManager::install();
        arm = make_arm(*link);
        manager = dynamic_cast<MeshVisualisationManager *>(arm->mesh_vis_manager.get());
        ASSERT_NE(manager, nullptr);
    }
    void destroy_products() override
    {
        ProductClassTest::destroy_products();
        MeshVisualisationManager::uninstall();
        MeshVisualisationManager::settle_wait = 4000ms;
    }

    ProductMorvicArmKinematicsEngine *make_arm(RecordingConnection &connection)
    {
        products.push_back(ProductClass::find(QStringLiteral("ProductMorvic5"))->create());
        auto *made = dynamic_cast<ProductMorvicArmKinematicsEngine *>(products.back().get());
        connection.set_type(CommType::UDP);
        connection.socket_ip = QStringLiteral("127.0.0.1");
        connection.is_connected = true;
        connection.answer = [this](int device, int packet) -> std::optional<PacketValue> {
            const auto it = answers.find({device, packet});
            if (it == answers.end())
                return std::nullopt;
            return it->second;
        };
        made->set_connection(&connection);
        return made;
    }

    int compute_id() const { return arm->hm_base_zo2().device_id(); }
    int comms_id() const { return arm->hm_base_708().device_id(); }

    // The board's answers for an STL mesh with this identifier and these parameters. The board's
    // values are set as the arm last read them, so only the loads a test starts itself run.
    void board_holds(const QByteArray &uid, std::vector<float> params = {1, 100, 0, 50, 0, 0, 1.5707963f, 1, 1, 1},
                     std::vector<float> ip = {127, 0, 0, 1}, ProductMorvicArmKinematicsEngine *target = nullptr,
                     RecordingConnection *connection = nullptr)
    {
        target = target ? target : arm;
        connection = connection ? connection : link.get();
        const int comms = target->hm_base_708().device_id();
        const int compute = target->hm_base_zo2().device_id();
        answers[{comms, int(PacketID::ETH_IP_ADDRESS)}] = PacketValue::floats(PacketValue::FloatList(ip.begin(), ip.end()));
        PacketValue::IntList u;
        for (char c : uid)
            u.push_back(quint8(c));
        answers[{compute, int(PacketID::KM_MESH_OBSTACLE_UID_00)}] = PacketValue::ints(u);
        answers[{compute, int(PacketID::KM_MESH_OBSTACLE_00)}] =
            PacketValue::floats(PacketValue::FloatList(params.begin(), params.end()));
        auto &board = static_cast<VOZO2 &>(target->hm_base_zo2());
        const bool was = connection->is_connected;
        connection->is_connected = false;
        board.mesh_obstacles[0] = FloatValues(params.begin(), params.end());
        board.mesh_obstacle_uids[0] = uid;
        connection->is_connected = was;
    }

    std::filesystem::path cache() const { return home.settings_folder() / "mesh_obstacles"; }
};

TEST(MeshUidTest, IdentifiersAreEightUpperCaseHexDigits)
{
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
    EXPECT_FALSE(manager->load_mesh_from_file(QString::fromStdString(obj.string())).isEmpty());
    EXPECT_EQ(manager->mesh_obstacle(), nullptr);
    const auto bad = home.home() / "bad.stl";
    write_bytes(bad, "solid nothing\nfacet normal 0 0 nan\n");
    EXPECT_FALSE(manager->load_mesh_from_file(QString::fromStdString(bad.string())).isEmpty());
    EXPECT_EQ(manager->mesh_obstacle(), nullptr);

    ASSERT_TRUE(manager->load_mesh_from_file(QString::fromStdString(stl.string())).isEmpty());
    EXPECT_EQ(manager->get_triangle_count(), 5);

    struct Case {
        bool viewed, collision, edit;
        double transparency;
    };
    const Case cases[] = {
        {false, false, false, 0.99}, {true, false, false, 0.4}, {false, true, false, 0.4},
        {true, true, true, 0.2},     {false, false, true, 0.2},
    };
    for (const Case &c : cases) {
        c.viewed ? manager->view_mesh() : manager->hide_mesh();
        c.collision ? manager->view_mesh_collision() : manager->hide_mesh_collision();
        c.edit ? manager->enable_edit_mode() : manager->disable_edit_mode();
        EXPECT_DOUBLE_EQ(manager->mesh_obstacle()->transparency(), c.transparency)
            << c.viewed << c.collision << c.edit;
    }
    manager->disable_edit_mode();
    // Not finite or not positive: nothing moves.
    manager->set_vis_mesh_scale(2, 2, 2);
    manager->set_vis_mesh_scale(0, 1, 1);
    manager->set_vis_mesh_position(std::nan(""), 0, 0);
    EXPECT_EQ(manager->get_vis_mesh_scale(), (scene3d::Angles{2, 2, 2}));
    EXPECT_EQ(manager->get_vis_mesh_pos(), (scene3d::Angles{0, 0, 0}));
}

TEST_F(MeshManagerTest, BoardsWithoutAnSftpMeshDownloadNothing)
{
    const auto stl = home.home() / "shown.stl";
    write_bytes(stl, stl_bytes(3));
    struct Case {
        const char *name;
        std::vector<float> params;
        CommType type;
        std::vector<float> ip;
        bool result;
        bool mesh_kept;
        const char *log;
    };
    const Case cases[] = {
        {"OBJ mesh", {2, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {127, 0, 0, 1}, true, true, nullptr},
        {"no mesh", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, CommType::UDP, {127, 0, 0, 1}, true, false, nullptr},
        {"serial link", {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::SERIAL, {127, 0, 0, 1}, false, true,
         "Invalid Connection Type"},
        {"other address", {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {10, 0, 0, 9}, false, true,
         "Ensure you are connected via the ZO2 IP"},
        {"zero scale", {1, 0, 0, 0, 0, 0, 0, 0, 1, 1}, CommType::UDP, {127, 0, 0, 1}, false, true, "place no mesh"},
        {"not finite", {1, NAN, 0, 0, 0, 0, 0, 1, 1, 1}, CommType::UDP, {127, 0, 0, 1}, false, true,
         "place no mesh"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(manager->load_mesh_from_file(QString::fromStdString(stl.string())).isEmpty());
        link->set_type(c.type);
        board_holds(QByteArray::fromHex("01020304"), c.params, c.ip);
        LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
        const bool result = wait_value(manager->load_mesh_from_arm());
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(manager->update_lock());
        EXPECT_EQ(manager->mesh_obstacle() != nullptr, c.mesh_kept);
        if (c.log)
            EXPECT_TRUE(logs.contains(c.log));
        EXPECT_TRUE(listing(cache()).empty());
    }
    // The board's values missing: false at once.
    answers.clear();
    EXPECT_FALSE(wait_value(manager->load_mesh_from_arm()));
    EXPECT_FALSE(manager->update_lock());
}

// --- Against the real server -------------------------------------------------------------------

class MeshDownloadTest : public MeshManagerTest {
protected:
    SshdServer server;
    QByteArray mesh = stl_bytes(12);

    void SetUp() override
    {
        MeshManagerTest::SetUp();
        if (const QString why = SshdServer::unavailable_reason(); !why.isEmpty())
            GTEST_SKIP() << "Skipped: " << why.toStdString();
        const QString error = server.start();
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        onboard::OnboardComputerSettings settings;
        settings.port = server.port();
        settings.password = server.password();
        settings.save();
        server.write_known_hosts(home.settings_folder() / "known_hosts");
        put_remote(mesh);
    }
    void put_remote(const QByteArray &bytes)
    {
        write_bytes(server.user_home() / "mesh_obstacles" / "mesh_obstacle_00.stl", bytes);
    }
    std::filesystem::path cached(const QByteArray &bytes) const
    {
        return cache() / (MeshVisualisationManager::get_uid_str(uid_of(bytes)).toStdString() + ".stl");
    }
};

TEST_F(MeshDownloadTest, ADownloadIsCachedByDigestPlacedAndShown)
{
    board_holds(uid_of(mesh));
    ASSERT_TRUE(wait_value(manager->load_mesh_from_arm()));
    EXPECT_FALSE(manager->update_lock());
    ASSERT_NE(manager->mesh_obstacle(), nullptr);
    EXPECT_EQ(manager->get_triangle_count(), 12);
    EXPECT_TRUE(manager->view_mesh_enabled());
    EXPECT_DOUBLE_EQ(manager->mesh_obstacle()->transparency(), 0.4);
    EXPECT_EQ(listing(cache()), (std::set<std::string>{cached(mesh).filename().string()}));
    const auto pos = *manager->get_vis_mesh_pos();
    EXPECT_NEAR(pos[0], 0.1, 1e-6);
    EXPECT_NEAR(pos[1], 0.0, 1e-6);
    EXPECT_NEAR(pos[2], 0.05, 1e-6);
    const auto rpy = *manager->get_vis_mesh_rpy();
    EXPECT_NEAR(rpy[0], 0, 1e-4);
    EXPECT_NEAR(rpy[1], 0, 1e-4);
    EXPECT_NEAR(rpy[2], 90, 1e-4);
    EXPECT_EQ(manager->mesh_obstacle_file_path(), QString::fromStdString(cached(mesh).string()));
}

TEST_F(MeshDownloadTest, ADigestOtherThanTheArmsIsAWarningNamingBoth)
{
    board_holds(QByteArray::fromHex("0aff0012"));
    LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
    ASSERT_TRUE(wait_value(manager->load_mesh_from_arm()));
    const std::string own = MeshVisualisationManager::get_uid_str(uid_of(mesh)).toStdString();
    bool named = false;
    for (const auto &w : logs.warnings())
        named |= w.find(own) != std::string::npos && w.find("0AFF0012") != std::string::npos;
    EXPECT_TRUE(named);
}

TEST_F(MeshDownloadTest, AFailedLoadLeavesMeshCacheAndLockAsTheyWere)
{
    // A mesh already shown from an earlier load.
    board_holds(uid_of(mesh));
    ASSERT_TRUE(wait_value(manager->load_mesh_from_arm()));
    MeshObstacleObject *shown = manager->mesh_obstacle();
    const auto cache_before = listing(cache());

    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool kill_mid_transfer = false;
    };
    const auto known_hosts = home.settings_folder() / "known_hosts";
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
             put_remote(stl_bytes(1'500'000));
             board_holds(uid_of(stl_bytes(1'500'000)));
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        LogCapture logs(getLogger("manager.mesh_visualisation_manager"));
        auto task = manager->load_mesh_from_arm();
        if (c.kill_mid_transfer) {
            // Killed once the temporary file has bytes in it.
            ASSERT_TRUE(run_until(
                [&] {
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
        EXPECT_EQ(listing(cache()), cache_before);
        EXPECT_FALSE(logs.contains(server.password().toStdString()));
        // Restore a good set-up for the next case.
        onboard::OnboardComputerSettings s = onboard::OnboardComputerSettings::load();
        s.password = server.password();
        s.save();
        server.write_known_hosts(known_hosts);
    }
}

TEST_F(MeshDownloadTest, TwoArmsLoadingAtOnceKeepTheirFilesApart)
{
    RecordingConnection second_link;
    second_link.name = QStringLiteral("second link");
    ProductMorvicArmKinematicsEngine *second = make_arm(second_link);
    auto *second_manager = dynamic_cast<MeshVisualisationManager *>(second->mesh_vis_manager.get());
    ASSERT_NE(second_manager, nullptr);
    const QByteArray big = stl_bytes(200'000);
    put_remote(big);
    board_holds(uid_of(big));
    board_holds(uid_of(big), {1, 100, 0, 50, 0, 0, 1.5707963f, 1, 1, 1}, {127, 0, 0, 1}, second, &second_link);
    auto first = manager->load_mesh_from_arm();
    auto other = second_manager->load_mesh_from_arm();
    EXPECT_TRUE(wait_value(std::move(first)));
    EXPECT_TRUE(wait_value(std::move(other)));
    EXPECT_EQ(manager->get_triangle_count(), 200'000);
    EXPECT_EQ(second_manager->get_triangle_count(), 200'000);
    EXPECT_EQ(listing(cache()), (std::set<std::string>{cached(big).filename().string()}));
    QFile f(QString::fromStdString(cached(big).string()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), big);
    second->remove_self();
}

TEST_F(MeshDownloadTest, AnArmRemovedDuringTheLoadDropsTheResult)
{
    board_holds(uid_of(mesh));
    auto task = manager->load_mesh_from_arm();
    arm->remove_self();
    products.clear();
    manager = nullptr;
    EXPECT_FALSE(wait_value(std::move(task)));
}

} // namespace
