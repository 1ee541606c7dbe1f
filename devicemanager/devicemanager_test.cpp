// The saved connections and products: a save read back by a new process, the files' edge cases,
// what a load keeps when it cannot load something, and master-arm pairing rules.
#include "devicemanager/devicemanager.h"

#include "HC_Core/commconnection.h"
#include "HC_Core/connection_controller/connection_client.h"
#include "HC_Core/connection_manager.h"
#include "HC_Core/connections/pipe_connection.h"
#include "HC_Core/connection_controller/connection_server_process.h"
#include "link_test_support.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "HC_Core/sending_switch.h"
#include "built_arm_configurations.h"
#include "fake_hid.h"
#include "products/base_products.h"
#include "products/master_arm/master_arm.h"
#include "products/product_morvic.h"
#include "products/product_velto.h"
#include "pty_pair.h"
#include "qt_test_support.h"
#include "temp_home.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>

using Json = loadsave::Json;
using namespace std::chrono_literals;

namespace {

// The path this program was started with, set in main(), so that a test can start the same program
// again as its child.
std::string g_self;

// USB HID master arms on a stand-in device, without their threads.
void use_fake_hid()
{
    // One device shared by all HID master arms made in this process. The factory is process-wide
    // too, so calling this again simply puts the same kind of factory in place.
    static auto hid = std::make_shared<FakeHid>();
    DeviceManager::hid_master_arm_factory() = [](QObject *owner) {
        HIDMasterArm::Options options;
        options.backend = std::make_unique<FakeBackend>(hid);
        options.start_threads = false;
        return new HIDMasterArm(std::move(options), owner);
    };
}

// Everything a load made, gone again: HID arms, products (master arms first), connections but the
// fallback one.
void remove_everything()
{
    // Copies are walked here and below, because deleting an object can change the list it is
    // registered in.
    for (HIDMasterArm *h : std::vector<HIDMasterArm *>(HIDMasterArm::instances()))
        delete h;
    std::vector<HSProduct *> products(HSProduct::instances());
    // Putting the master arms in front lets them go before the arms they point to. The stable
    // partition leaves the order within both groups as it was.
    std::stable_partition(products.begin(), products.end(), [](HSProduct *p) { return dynamic_cast<MasterArm *>(p); });
    for (HSProduct *p : products) {
        // remove_self() does not free the object, so the delete has to follow.
        p->remove_self();
        delete p;
    }
    // The connections made here and by loads; simulated ones belong to their arms.
    for (CommConnection *c : std::vector<CommConnection *>(CommConnection::connections()))
        if (c != CommConnection::connections().front() && c->parent() == ConnectionManager::instance())
            delete c;
}

// What a process knows after loading: the two files' content as it would save them, and facts
// the files do not show.
Json loaded_state()
{
    // The type is noted apart from the file content because the file can hold a port name such as
    // "COM7" where the type would be expected. For the accessory port, -1 stands for no id.
    Json facts = Json::object();
    for (CommConnection *c : CommConnection::connections())
        facts["types"][c->name.toStdString()] = std::string(enum_name(c->type()).value_or("?"));
    for (auto *arm : ProductMorvicArm::static_class().instances_as<ProductMorvicArm>())
        facts["accessory_port"][arm->product_name().toStdString()] = arm->acc_port_dev_id.get().value_or(-1);
    return {{"connections", ConnectionManager::user_connections_settings()},
            {"devices", DeviceManager::user_devices_settings()},
            {"facts", facts}};
}

// The child: a new station process loading what the parent saved, printing what it has.
int run_reload(int argc, char **argv)
{
    // Follows the order of a real start: application, arm configurations, connection manager,
    // saved connections, then devices, which look up their connections by name. The HID factory
    // has to be replaced before the devices load, or they would go to the USB device.
    QCoreApplication app(argc, argv);
    use_built_arm_configurations();
    sending_switch::set_enabled(false);
    CommConnection::link_wait = 50ms;
    use_fake_hid();
    auto *manager = new ConnectionManager();
    ConnectionManager::load_user_default_connections();
    const auto result = DeviceManager::load_user_default_devices();
    // Taken after the load, which has already saved, so it shows the state that a further save
    // would write.
    Json out = loaded_state();
    out["result"] = result ? Json(*result) : Json();
    // dump() without an indent prints one line, beginning with the connections key. The parent
    // finds the line by that beginning and by the newline at its end.
    std::cout << out.dump() << std::endl;
    // The manager must still exist at this point, as the connections to delete are recognised by
    // having it as their parent.
    remove_everything();
    delete manager;
    return 0;
}

// Reads in binary so that two files can be compared byte by byte. A file that does not exist reads
// as an empty text.
std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Gives every test its own settings folder, a connection manager with its fallback connection, and
// no link to real devices. Tests put files in place, run a load or a save, and compare the live
// objects with the files. Whatever they create without a smart pointer is found through the
// instance lists and deleted afterwards.
class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application has to exist before the first Qt objects are made.
        qt_test_app();
        use_built_arm_configurations();
        sending_switch::uninstall();
        sending_switch::set_enabled(false);
        // The link wait is a global setting; the simulator fixture raises it again after this
        // set-up has run.
        CommConnection::link_wait = 50ms;
        use_fake_hid();
        manager = std::make_unique<ConnectionManager>();
        // The manager makes the fallback connection itself, so it stands at index 0 and loaded
        // connections begin at index 1.
        fallback = CommConnection::connections().front();
    }
    void TearDown() override
    {
        // Arms and connections go first, then pending events get a moment to run while the manager
        // is still there, and the manager goes last.
        remove_everything();
        run_for(5ms);
        // The fallback connection goes with the manager.
        manager.reset();
        // A test may have pointed the configuration path into its own temporary folder. The path
        // is global, so it is put back for the tests that follow.
        arm_configuration_file::set_path(built_arm_configurations());
        sending_switch::uninstall();
    }

    std::filesystem::path file(const char *name) const { return home.settings_folder() / name; }
    void write(const char *name, const Json &value) { loadsave::save_settings(value, name); }
    // A file without settings reads as a null value, which makes comparisons fail instead of
    // throwing.
    Json saved(const char *name) const { return loadsave::get_settings_object(name).value_or(Json()); }

    // The manager is the parent, which is how remove_everything() recognises the connections it
    // has to delete. Type NONE has no line to configure, so the configuration passed is ignored
    // for it.
    CommConnection *connection(const QString &name, CommType type, const ConnectionConfig &config = {})
    {
        auto *c = new CommConnection(manager.get());
        c->name = name;
        c->set_type(type);
        if (type != CommType::NONE)
            c->config_connection(config);
        return c;
    }
    // The connection is handed over by its name, as a load from the file does, so it must already
    // be registered under that name. Without ids the class keeps its own defaults. The pointer is
    // not owned by the caller; remove_everything() deletes the product.
    template <typename T>
    T *product(const QString &name, CommConnection *c, std::optional<std::vector<int>> ids = std::nullopt)
    {
        auto *p = new T(ids);
        p->load_settings({name, c ? std::optional(c->name) : std::nullopt, true, std::nullopt});
        return p;
    }
    // Has the keys a save writes for any product, so tests can remove or break one of them and
    // leave the rest valid. The connection defaults to the text "NONE", not to null.
    static Json product_map(const std::string &name, const std::string &type, std::vector<int> ids,
                            Json connection = "NONE")
    {
        return {{"name", name},         {"enabled", true},         {"device_type", type},
                {"connection", connection}, {"masterarm_pairing", ""}, {"heartbeat_packets", Json::array()},
                {"device_ids", ids},    {"end_effector", nullptr}, {"mapping", nullptr}};
    }
    // The pairing is passed as JSON because it can be an arm's name or null; the key has to exist
    // in both cases.
    static Json master_arm_map(const std::string &name, const std::string &connection, Json pairing)
    {
        return {{"name", name},           {"device_type", "MasterArm"}, {"connection", connection},
                {"masterarm_pairing", pairing}, {"mapping", "default"},       {"axis_b_use_rotate", false}};
    }
    // The same for a HID master arm, whose connection is null because it has none.
    static Json hid_map(const std::string &name, Json pairing)
    {
        return {{"name", name},         {"enabled", true},  {"device_type", "HIDMasterArm"}, {"connection", nullptr},
                {"masterarm_pairing", pairing}, {"mapping", "default"}, {"axis_b_use_rotate", false}};
    }
    // An entry without a name shows up as "?", so the positions in the result still match those in
    // the file.
    static std::vector<std::string> names_in(const Json &devices)
    {
        std::vector<std::string> out;
        for (const Json &d : devices)
            out.push_back(d.value("name", std::string("?")));
        return out;
    }
    // Returns a reference into the list it was given. When that list is a temporary, as in
    // entry(saved(...), ...), the result must be used within the same expression. If two entries
    // share the name, the first is returned.
    static const Json &entry(const Json &devices, const std::string &name)
    {
        for (const Json &d : devices)
            if (d.value("name", std::string()) == name)
                return d;
        // Static, so that the returned reference stays valid after the function ends.
        static const Json none;
        ADD_FAILURE() << "no saved entry " << name;
        return none;
    }

    // Declared first and therefore destroyed last, so the temporary folder outlives the manager
    // and anything that could still save into it.
    TempHome home;
    std::unique_ptr<ConnectionManager> manager;
    CommConnection *fallback = nullptr;
};

// --- Save, then a new process loads ---------------------------------------------------------------

TEST_F(DeviceManagerTest, ANewProcessRestoresTheSavedConnectionsAndProducts)
{
    // Lives until the end of the test, so the port name saved for the serial link still exists
    // when the child process loads it.
    PtyPair pty;
    CommConnection *udp = connection("Arm link", CommType::UDP, {"5000", "127.0.0.1"});
    // Set on one connection only, so that the comparison covers both values of the flag if the
    // others start with the opposite one.
    udp->set_half_duplex(false);
    CommConnection *tcp = connection("Tool link", CommType::TCP, {"6000", "127.0.0.1"});
    CommConnection *serial =
        connection("Serial link", CommType::SERIAL, {pty.port_name(), {}, 57600, 7, QStringLiteral("E"), 2});
    CommConnection *ftdi = connection("FTDI link", CommType::SERIAL_FTDI, {"COM7", {}, 9600, 8, QStringLiteral("O"), 1.5});
    connection("Master link", CommType::NONE);

    auto *velto = product<ProductVelto5>("Alpha", udp);
    velto->set_end_effector(EndEffectors::VELTO_PARALLEL_JAW);
    velto->mounting_position_manager->set_mounting_position({0.1, 0.2, 0.3, 0.0, 1.5, -1.5});
    auto *morvic = product<ProductMorvic7>("Beta", serial);
    // The first id 0x21 leads to the accessory port 0x20 + 12 = 0x2C, which the child has to work
    // out again because the products file does not show it.
    morvic->set_device_ids({0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29});
    morvic->apm->set_saved_forward_port("Tool link");
    auto *probe = product<ProductVelto5Probe>("Gamma", ftdi);
    // All three numbers differ from the 25, 100 and 25 that a load falls back to, so finding them
    // again proves that they were read.
    probe->probe_setup_manager->set_probe_settings(30, 120, 20);
    auto *master = new MasterArm();
    master->name = QStringLiteral("Master");
    master->set_connection(CommConnection::get_connection_with_name("Master link"));
    // The serial master arm takes Beta and the HID one takes Alpha, since an arm can have just one
    // of them.
    master->set_product(morvic);
    HIDMasterArm *hid = DeviceManager::hid_master_arm_factory()(nullptr);
    hid->set_name(QStringLiteral("Handheld"));
    hid->pair_by_name("Alpha", {velto});
    hid->masterarm_axis_b_rotate = true;
    (void)tcp;

    ASSERT_TRUE(DeviceManager::save_user_settings());
    // The reference for the child's report, taken right after the save so that both describe the
    // same moment.
    const Json before = loaded_state();
    const std::string devices_file = read_file(file(USER_DEVICES_FILENAME));

    // The FTDI line is stored under its port name, as older readers expect.
    const Json connections = saved(USER_CONNECTIONS_FILENAME);
    ASSERT_EQ(connections.size(), 5u);
    EXPECT_EQ(connections[3]["method"], "COM7");
    EXPECT_EQ(connections[3]["serial_type"], "SERIAL_FTDI");

    // The child shares no objects with this process, so whatever it reports must have come through
    // the files.
    QProcess child;
    child.start(QString::fromStdString(g_self), {"--reload"});
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
    const std::string out = child.readAllStandardOutput().toStdString();
    // Other output may come before the report, so its beginning is searched for instead of being
    // assumed at the start.
    const auto start = out.find("{\"connections\"");
    ASSERT_NE(start, std::string::npos) << out;
    // Parsing is told not to throw; broken text gives a discarded value, which the next check
    // reports together with the output.
    const Json after = Json::parse(out.substr(start, out.find('\n', start) - start), nullptr, false);
    ASSERT_FALSE(after.is_discarded()) << out;

    EXPECT_EQ(after["result"], LOAD_OK);
    EXPECT_EQ(after["connections"], before["connections"]);
    EXPECT_EQ(after["devices"], before["devices"]);
    EXPECT_EQ(after["facts"]["types"]["FTDI link"], "SERIAL_FTDI");
    EXPECT_EQ(after["facts"]["types"]["Serial link"], "SERIAL");
    EXPECT_EQ(after["facts"]["types"]["Arm link"], "UDP");
    EXPECT_EQ(after["facts"]["accessory_port"]["Beta"], 0x2C);
    // Loading rewrote the products file with what it had read.
    EXPECT_EQ(read_file(file(USER_DEVICES_FILENAME)), devices_file);

    // A reference into the child's report, which stays alive to the end of the test.
    const Json &beta = entry(after["devices"], "Beta");
    EXPECT_EQ(beta["apm_forward_port"], "Tool link");
    EXPECT_EQ(entry(after["devices"], "Gamma")["probe_settings"], Json::array({30.0, 120.0, 20.0}));
    EXPECT_EQ(entry(after["devices"], "Alpha")["vis_3d_origin"], Json::array({0.1, 0.2, 0.3, 0.0, 1.5, -1.5}));
    EXPECT_EQ(entry(after["devices"], "Alpha")["end_effector"], int(EndEffectors::VELTO_PARALLEL_JAW));
    EXPECT_EQ(entry(after["devices"], "Master")["masterarm_pairing"], "Beta");
    EXPECT_EQ(entry(after["devices"], "Handheld")["masterarm_pairing"], "Alpha");
    EXPECT_EQ(entry(after["devices"], "Handheld")["axis_b_use_rotate"], true);
}

// --- The connections file ---------------------------------------------------------------------------

TEST_F(DeviceManagerTest, SavedConnectionsLoadWithTheirTypeAndLineSettings)
{
    // The map is the saved entry, and the fields after it are what the loaded connection must
    // show.
    struct Case {
        const char *what;
        Json map;
        CommType type;
        QString port;
        int baud;
        int bytesize;
        QString parity;
        double stopbits;
        QString ip;
        int ip_port;
    };
    // Without a type and line settings this must load as SERIAL with 115200, 8, N and 1. The other
    // serial maps are copies of it with fields added or broken.
    const Json old_serial = {{"name", "old"}, {"method", "COM7"}, {"half_duplex", true}, {"ip_address", ""}, {"ip_port", 0}};
    Json ftdi = old_serial;
    ftdi.update(Json{{"serial_type", "SERIAL_FTDI"}, {"baud", 9600}, {"bytesize", 7}, {"parity", "E"}, {"stopbits", 2}});
    // Neither the parity "X" nor a text as baud rate can be used. Both must fall back to the
    // defaults without losing the connection itself.
    Json bad_parity = old_serial;
    bad_parity["parity"] = "X";
    bad_parity["baud"] = "fast";
    // A serial port that happens to be called like a type stays a serial port.
    Json port_named_udp = ftdi;
    port_named_udp["method"] = "UDP";
    const Json udp = {{"name", "udp"}, {"method", "UDP"}, {"half_duplex", false}, {"ip_address", "127.0.0.1"}, {"ip_port", 5000}};
    // A text where the port number belongs must give port 0 and still load as UDP.
    Json udp_no_port = udp;
    udp_no_port["ip_port"] = "";
    const Case cases[] = {
        {"file without the new fields", old_serial, CommType::SERIAL, "COM7", 115200, 8, "N", 1, "", 0},
        {"FTDI with line settings", ftdi, CommType::SERIAL_FTDI, "COM7", 9600, 7, "E", 2, "", 0},
        {"invalid line settings", bad_parity, CommType::SERIAL, "COM7", 115200, 8, "N", 1, "", 0},
        {"port named UDP", port_named_udp, CommType::SERIAL_FTDI, "UDP", 9600, 7, "E", 2, "", 0},
        {"UDP", udp, CommType::UDP, "", 115200, 8, "N", 1, "127.0.0.1", 5000},
        {"UDP without port", udp_no_port, CommType::UDP, "", 115200, 8, "N", 1, "127.0.0.1", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write(USER_CONNECTIONS_FILENAME, Json::array({c.map}));
        ConnectionManager::load_user_default_connections();
        // The fallback connection and the one from the file.
        ASSERT_EQ(CommConnection::connections().size(), 2u);
        const CommConnection *loaded = CommConnection::connections()[1];
        EXPECT_EQ(loaded->name, QString::fromStdString(c.map["name"].get<std::string>()));
        EXPECT_EQ(loaded->half_duplex(), c.map["half_duplex"].get<bool>());
        EXPECT_EQ(loaded->type(), c.type);
        EXPECT_EQ(loaded->serial_port, c.port);
        EXPECT_EQ(loaded->baudrate, c.baud);
        EXPECT_EQ(loaded->byte_size, c.bytesize);
        EXPECT_EQ(loaded->parity, c.parity);
        EXPECT_EQ(loaded->stop_bits, c.stopbits);
        EXPECT_EQ(loaded->socket_ip, c.ip);
        EXPECT_EQ(loaded->socket_port, c.ip_port);
        // Leaves just the fallback connection, so that index 1 is the loaded one again in the next
        // case.
        remove_everything();
    }
}

// The first entry has a name but no method. It still gives a connection under its name, so three
// are expected: the fallback, the broken one and the one after it.
TEST_F(DeviceManagerTest, ABrokenConnectionMapIsSkippedAndTheNextOneRead)
{
    write(USER_CONNECTIONS_FILENAME,
          Json::array({{{"name", "broken"}, {"half_duplex", true}},
                       {{"name", "fine"}, {"method", "NONE"}, {"half_duplex", false}, {"ip_address", ""}, {"ip_port", 0}}}));
    ConnectionManager::load_user_default_connections();
    ASSERT_EQ(CommConnection::connections().size(), 3u);
    EXPECT_EQ(CommConnection::connections()[1]->name, "broken");
    EXPECT_EQ(CommConnection::connections()[2]->name, "fine");
    EXPECT_FALSE(CommConnection::connections()[2]->half_duplex());
}

// Products bind to connections by name: a broken or repeated entry never takes a name another
// entry holds, the arm binds to the real link, and the rewritten files keep every name unique.
TEST_F(DeviceManagerTest, ABrokenOrRepeatedConnectionEntryNeverTakesAnotherEntrysName)
{
    const Json udp = {{"name", "Connection 1"}, {"method", "UDP"}, {"half_duplex", false},
                      {"ip_address", "127.0.0.1"}, {"ip_port", 5000}};
    const Json none2 = {{"name", "Connection 2"}, {"method", "NONE"}, {"half_duplex", true}, {"ip_address", ""}, {"ip_port", 0}};
    // The connections are written to the file together with one arm on "Connection 1", so a wrong
    // owner of that name would show as an arm on the wrong link.
    struct Case {
        const char *name;
        Json connections;
        std::vector<std::string> names; // after loading, in file order
    };
    // An entry without a usable name gets the first number no other entry holds, including entries
    // further down. In the first case only 1 is taken, so it becomes "Connection 2"; in the
    // second, 1 and 2 are taken, which leaves 3. In the last case the repeated "Connection 1" has
    // to move, and it also skips 2 because a later entry holds it.
    const Case cases[] = {
        {"a name that is no text", Json::array({{{"name", 42}, {"method", "UDP"}}, udp}), {"Connection 2", "Connection 1"}},
        {"no name at all", Json::array({{{"method", "NONE"}}, udp, none2}), {"Connection 3", "Connection 1", "Connection 2"}},
        {"not a map", Json::array({"Connection 1", udp}), {"Connection 2", "Connection 1"}},
        {"the same name twice", Json::array({udp, udp, none2}), {"Connection 1", "Connection 3", "Connection 2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write(USER_CONNECTIONS_FILENAME, c.connections);
        write(USER_DEVICES_FILENAME, Json::array({product_map("Arm", "ProductVelto5", {1, 2, 3, 4, 5}, "Connection 1")}));
        ConnectionManager::load_user_default_connections();
        ASSERT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);

        std::vector<std::string> names;
        // Starts at 1 to leave out the fallback connection, which is not in the file.
        for (size_t i = 1; i < CommConnection::connections().size(); ++i)
            names.push_back(CommConnection::connections()[i]->name.toStdString());
        EXPECT_EQ(names, c.names);
        // The arm is on the real UDP link, the first entry of that name.
        const CommConnection *link = CommConnection::get_connection_with_name("Connection 1");
        ASSERT_TRUE(link);
        // The type tells the real link apart: had the broken entry taken the name, this would not
        // be the UDP connection.
        EXPECT_EQ(link->type(), CommType::UDP);
        EXPECT_EQ(entry(saved(USER_DEVICES_FILENAME), "Arm")["connection"], "Connection 1");
        std::vector<std::string> saved_names;
        for (const Json &map : saved(USER_CONNECTIONS_FILENAME))
            saved_names.push_back(map.at("name").get<std::string>());
        EXPECT_EQ(saved_names, c.names);
        // Names have to be free again, or the next case would start with some of them in use.
        remove_everything();
    }
}

// --- Defaults ---------------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, MissingOrUndecodableFilesGiveTheDefaultsWrittenBack)
{
    // Missing, not JSON, and JSON that is no list.
    for (const char *content : {"", "{not json", "{\"name\": \"Connection 1\"}"}) {
        SCOPED_TRACE(content);
        // The empty text stands for a missing file. Removing a file that does not exist is no
        // error, so this also works on the first pass, when nothing has been saved yet.
        if (*content) {
            // Two of the three passes write unusable content into both files, which makes the four
            // files set aside that are counted at the end.
            std::ofstream(file(USER_CONNECTIONS_FILENAME)) << content;
            std::ofstream(file(USER_DEVICES_FILENAME)) << content;
        } else {
            std::filesystem::remove(file(USER_CONNECTIONS_FILENAME));
            std::filesystem::remove(file(USER_DEVICES_FILENAME));
        }
        ConnectionManager::load_user_default_connections();
        // An empty result, not LOAD_OK, tells the caller that the default arm was made because
        // there was nothing to load.
        EXPECT_EQ(DeviceManager::load_user_default_devices(), std::nullopt);

        ASSERT_EQ(CommConnection::connections().size(), 2u);
        const CommConnection *c = CommConnection::connections()[1];
        // The default name is built from the connection's running number, which keeps growing over
        // the passes, so it is not written out here.
        EXPECT_EQ(c->name, QStringLiteral("Connection %1").arg(c->uid));
        EXPECT_EQ(c->type(), CommType::NONE);
        EXPECT_TRUE(c->half_duplex());
        const Json devices = saved(USER_DEVICES_FILENAME);
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(devices[0]["name"], "Manipulator 0");
        EXPECT_EQ(devices[0]["device_type"], "ProductVelto5");
        // The default arm is given no connection name, and the save still writes the text "NONE"
        // instead of null.
        EXPECT_EQ(devices[0]["connection"], "NONE");
        EXPECT_EQ(saved(USER_CONNECTIONS_FILENAME)[0]["name"], c->name.toStdString());
        remove_everything();
    }
    // The files that could not be used were kept aside, not overwritten.
    EXPECT_EQ(loadsave::get_files_starting_with("unreadable_").size(), 4u);
}

TEST_F(DeviceManagerTest, SaveRemovesTheOldPresetsFile)
{
    write(USER_OLD_POS_PRESETS_FILENAME, Json::array());
    ASSERT_TRUE(DeviceManager::save_user_settings());
    EXPECT_FALSE(std::filesystem::exists(file(USER_OLD_POS_PRESETS_FILENAME)));
    // With the file already gone the removal is left out, and the save still succeeds.
    EXPECT_TRUE(DeviceManager::save_user_settings());
}

// --- What a load cannot load is kept ----------------------------------------------------------------

TEST_F(DeviceManagerTest, SkippedEntriesStayInTheirPlace)
{
    // A class this program does not know, with a key it does not know either. Comparing the whole
    // entry later shows that not even the extra key is lost.
    Json future = product_map("From a newer station", "ProductVelto9", {1, 2});
    future["hover_mode"] = true;
    // The three entries fail for different reasons: an unknown class, a missing key, and here
    // below an id of 300 where 254 is the highest. None of them may stop the load.
    Json no_ids = product_map("No ids", "ProductVelto5", {});
    no_ids.erase("device_ids");
    const Json bad_ids = product_map("Bad ids", "ProductVelto5", {1, 2, 300, 4, 5});
    const Json first = product_map("First", "ProductVelto5", {1, 2, 3, 4, 5});
    const Json second = product_map("Second", "ProductVelto3", {17, 18, 19, 20});
    // One skipped entry stands before the first arm and two stand between the arms, so both ways
    // of putting entries back are used: at the front and behind a living object.
    write(USER_DEVICES_FILENAME, Json::array({future, first, no_ids, bad_ids, second}));

    EXPECT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);
    ASSERT_EQ(HSProduct::instances().size(), 2u);
    EXPECT_EQ(names_in(saved(USER_DEVICES_FILENAME)),
              (std::vector<std::string>{"From a newer station", "First", "No ids", "Bad ids", "Second"}));
    EXPECT_EQ(saved(USER_DEVICES_FILENAME)[0], future);
    EXPECT_EQ(saved(USER_DEVICES_FILENAME)[2], no_ids);

    // The operator removes "First": what followed it moves up behind the entry before it.
    HSProduct *first_product = HSProduct::get_product_with_name("First");
    // Both entries behind "First" know no other predecessor. Once it is gone they join the front
    // group, after the unknown entry that was there already, and "Second" follows as the only
    // living product.
    first_product->remove_self();
    delete first_product;
    ASSERT_TRUE(DeviceManager::save_user_settings());
    EXPECT_EQ(names_in(saved(USER_DEVICES_FILENAME)),
              (std::vector<std::string>{"From a newer station", "No ids", "Bad ids", "Second"}));
}

TEST_F(DeviceManagerTest, AFailedLoadLeavesTheFilesAsTheyWere)
{
    // An installation without the model of one arm class cannot build that arm.
    const Json configurations = arm_configuration_file::load();
    // The copy lacks one class, so building that arm throws and the load ends with LoadFailure
    // instead of skipping an entry.
    Json missing_morvic5 = configurations;
    missing_morvic5.erase("ProductMorvic5");
    // Erasing a key that does not exist changes nothing, so this makes sure the failure is really
    // set up.
    ASSERT_NE(missing_morvic5, configurations);
    const auto config_path = home.home() / "arm_configurations.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the path is set.
    std::ofstream(config_path) << missing_morvic5.dump();
    arm_configuration_file::set_path(QString::fromStdString(config_path.string()));

    write(USER_CONNECTIONS_FILENAME, Json::array({{{"name", "Link"}, {"method", "NONE"}, {"half_duplex", true},
                                                    {"ip_address", ""}, {"ip_port", 0}}}));
    // A loads, B cannot be built, and C and the master arm behind it are never reached. Two arms
    // around the failing one show that the load stops there instead of going on.
    write(USER_DEVICES_FILENAME, Json::array({product_map("A", "ProductVelto5", {1, 2, 3, 4, 5}, "Link"),
                                              product_map("B", "ProductMorvic5", {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27}),
                                              product_map("C", "ProductVelto5", {17, 18, 19, 20, 21}),
                                              master_arm_map("Master", "NONE", "C")}));
    // Raw bytes are kept, as even a rewrite with equal content in another layout would count as a
    // change.
    const std::string devices_before = read_file(file(USER_DEVICES_FILENAME));
    const std::string connections_before = read_file(file(USER_CONNECTIONS_FILENAME));

    ConnectionManager::load_user_default_connections();
    EXPECT_EQ(DeviceManager::load_user_default_devices(), LOAD_ERROR);
    EXPECT_EQ(read_file(file(USER_DEVICES_FILENAME)), devices_before);
    EXPECT_EQ(read_file(file(USER_CONNECTIONS_FILENAME)), connections_before);
    // Only A was made. It stays alive after the failed load.
    ASSERT_EQ(HSProduct::instances().size(), 1u);

    // A later settings change saves what loaded and keeps what did not.
    ASSERT_TRUE(DeviceManager::save_user_settings());
    // B, C and the master arm were all kept with A as their nearest predecessor, so they follow it
    // in their old order.
    const Json devices = saved(USER_DEVICES_FILENAME);
    EXPECT_EQ(names_in(devices), (std::vector<std::string>{"A", "B", "C", "Master"}));
    EXPECT_EQ(devices[3], master_arm_map("Master", "NONE", "C"));
}

// --- Second-line arms ---------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, TheAccessoryPortSharesTheUpperBitsOfTheFirstId)
{
    // In the last case 0xF3 keeps 0xF0 and adds 12, giving 0xFC. Its four ids run up to 0xF6,
    // which is still within the allowed 254.
    const std::pair<int, int> cases[] = {{0x01, 0x0C}, {0x21, 0x2C}, {0xF3, 0xFC}};
    Json maps = Json::array();
    // Each arm is named after its first id in decimal, 33 for 0x21, and is looked up again by the
    // same number below.
    for (auto [first, expected] : cases)
        maps.push_back(product_map(std::to_string(first), "ProductMorvic3", {first, first + 1, first + 2, first + 3}));
    write(USER_DEVICES_FILENAME, maps);
    ASSERT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);
    for (auto [first, expected] : cases) {
        auto *arm = dynamic_cast<ProductMorvicArm *>(HSProduct::get_product_with_name(QString::number(first)));
        ASSERT_TRUE(arm) << first;
        EXPECT_EQ(arm->acc_port_dev_id.get(), expected) << first;
    }
}

// --- Master arms --------------------------------------------------------------------------------------

TEST_F(DeviceManagerTest, AFileWithOnlyAMasterArmGetsTheDefaultArmToo)
{
    // No arm exists after this load, which is what makes it add the default one. The master arm
    // came from the file, so the result is LOAD_OK and not the empty one.
    write(USER_DEVICES_FILENAME, Json::array({master_arm_map("Master", "NONE", nullptr)}));
    EXPECT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);
    const Json devices = saved(USER_DEVICES_FILENAME);
    // Products are written before master arms, so the added arm comes first although it was made
    // last.
    EXPECT_EQ(names_in(devices), (std::vector<std::string>{"Manipulator 0", "Master"}));
    EXPECT_EQ(devices[0]["device_type"], "ProductVelto5");
    EXPECT_EQ(devices[1]["device_type"], "MasterArm");
}

// Covers the three ways in which two sides compete: two arms with one name, two serial master arms
// for one arm, and a serial and a HID master arm for one arm.
TEST_F(DeviceManagerTest, AnArmGetsOneMasterArmOfEitherKind)
{
    write(USER_CONNECTIONS_FILENAME,
          Json::array({{{"name", "Arms"}, {"method", "NONE"}, {"half_duplex", true}, {"ip_address", ""}, {"ip_port", 0}},
                       {{"name", "Masters"}, {"method", "NONE"}, {"half_duplex", true}, {"ip_address", ""}, {"ip_port", 0}}}));
    // Two arms share the name "Twin"; "Solo" is named by a serial and then by a HID master arm.
    write(USER_DEVICES_FILENAME, Json::array({product_map("Twin", "ProductVelto5", {1, 2, 3, 4, 5}, "Arms"),
                                              product_map("Twin", "ProductVelto3", {17, 18, 19, 20}, "Arms"),
                                              product_map("Solo", "ProductVelto5", {33, 34, 35, 36, 37}, "Arms"),
                                              master_arm_map("Serial 1", "Masters", "Solo"),
                                              master_arm_map("Serial 2", "Masters", "Solo"),
                                              hid_map("HID 1", "Twin"), hid_map("HID 2", "Solo")}));
    ConnectionManager::load_user_default_connections();
    ASSERT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);

    // The list follows the order of creation and so the order in the file: both arms named "Twin",
    // then "Solo". Names cannot tell the first two apart, so positions are used.
    const auto twins = ProductArm::static_class().instances_as<ProductArm>();
    ASSERT_EQ(twins.size(), 3u);
    ProductArm *solo = twins[2];
    const auto hids = HIDMasterArm::instances();
    ASSERT_EQ(hids.size(), 2u);
    // The HID master arm takes the first "Twin" only.
    EXPECT_EQ(hids[0]->target(), twins[0]);
    // One pairing takes one arm; the other arm of the same name stays free.
    EXPECT_EQ(twins[1]->paired_master_arm(), nullptr);
    // "Solo" went to the first serial master arm; neither the second nor the HID one gets it.
    const auto masters = MasterArm::instances();
    ASSERT_EQ(masters.size(), 2u);
    // Serial master arms are loaded in file order and before the HID ones, so "Serial 1" finds the
    // arm free and the two after it do not.
    EXPECT_EQ(masters[0]->product(), solo);
    EXPECT_EQ(masters[1]->product(), nullptr);
    EXPECT_EQ(hids[1]->target(), nullptr);
    EXPECT_EQ(solo->paired_master_arm(), masters[0]);

    const Json devices = saved(USER_DEVICES_FILENAME);
    EXPECT_EQ(entry(devices, "Serial 1")["masterarm_pairing"], "Solo");
    // An unpaired master arm is saved with null, not with the name it asked for.
    EXPECT_EQ(entry(devices, "Serial 2")["masterarm_pairing"], nullptr);
    EXPECT_EQ(entry(devices, "HID 1")["masterarm_pairing"], "Twin");
    EXPECT_EQ(entry(devices, "HID 2")["masterarm_pairing"], nullptr);
}

TEST_F(DeviceManagerTest, ASerialMasterArmLeavesAnArmDrivenByAHidMasterArm)
{
    // An arm already driven by a USB HID master arm when the saved master arms are loaded.
    CommConnection *arms = connection("Arms", CommType::NONE);
    connection("Masters", CommType::NONE);
    // Made outside the load and not listed in the file. The load leaves it alive, so it can be a
    // candidate for the saved master arm.
    auto *arm = product<ProductVelto5>("Driven", arms);
    HIDMasterArm *hid = DeviceManager::hid_master_arm_factory()(nullptr);
    // The pairing must be in place before the load, or the serial master arm would be free to take
    // the arm.
    ASSERT_EQ(hid->pair_by_name("Driven", {arm}), arm);

    // The file names no arm at all. No default arm is added, because the one made above already
    // counts.
    write(USER_DEVICES_FILENAME, Json::array({master_arm_map("Serial", "Masters", "Driven")}));
    ASSERT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);
    ASSERT_EQ(MasterArm::instances().size(), 1u);
    EXPECT_EQ(MasterArm::instances().front()->product(), nullptr);
    // The HID master arm keeps the arm; the later one neither replaces it nor shares it.
    EXPECT_EQ(arm->paired_master_arm(), hid);
}

TEST_F(DeviceManagerTest, AMasterArmMapWithoutMappingLoadsTheDefaultMapping)
{
    Json map = master_arm_map("Master", "NONE", nullptr);
    // The mapping is the one key of a master arm that may be missing. Without the pairing or the
    // name the entry would be skipped.
    map.erase("mapping");
    Json hid = hid_map("HID", nullptr);
    hid.erase("mapping");
    // A text where a flag belongs must not cost the entry and must read as false.
    hid["axis_b_use_rotate"] = "yes";
    write(USER_DEVICES_FILENAME, Json::array({product_map("A", "ProductVelto5", {1, 2, 3, 4, 5}), map, hid}));
    ASSERT_EQ(DeviceManager::load_user_default_devices(), LOAD_OK);
    const Json devices = saved(USER_DEVICES_FILENAME);
    EXPECT_EQ(entry(devices, "Master")["mapping"], "default");
    EXPECT_EQ(entry(devices, "HID")["mapping"], "default");
    EXPECT_EQ(entry(devices, "HID")["axis_b_use_rotate"], false);
}

// --- Simulator mode -------------------------------------------------------------------------------

class DeviceManagerSimulatorTest : public DeviceManagerTest {
protected:
    // Starts a real server process and connects a client to it, which simulator mode needs. The
    // base set-up runs first, because it would otherwise set the link wait back to 50 ms.
    void SetUp() override
    {
        DeviceManagerTest::SetUp();
        CommConnection::link_wait = 5s;
        QString error;
        server = hc_hud::ConnectionServerProcess::start(QStringLiteral(HC_HUD_PROGRAM), &error);
        // When this fails, the test body is skipped but TearDown() still runs, so that function
        // cannot assume that a server exists.
        ASSERT_TRUE(server) << error.toStdString();
        // The server hands over its end of the instruction pipe, and the client then owns that
        // connection.
        client = std::make_unique<ConnectionClient>(std::make_unique<PipeConnection>(server->take_instruction_pipe()), [] {});
        // The connection comes up in its own time, so events are run for up to ten seconds until
        // it does.
        ASSERT_TRUE(run_until([&] { return client->instruction_connection()->connected(); }, 10s));
    }
    void TearDown() override
    {
        // Arms and connections are removed while the client is still there, and a short run of
        // events follows so that what they left pending can finish.
        DeviceManagerTest::TearDown();
        run_for(20ms);
        // The client goes first and the server gets up to five seconds to end by itself before its
        // object is destroyed.
        client.reset();
        if (server)
            run_until([&] { return !server->running(); }, 5s);
        server.reset();
    }

    // Declared before the client and so destroyed after it, the same order TearDown() uses.
    std::unique_ptr<hc_hud::ConnectionServerProcess> server;
    std::unique_ptr<ConnectionClient> client;
};

TEST_F(DeviceManagerSimulatorTest, ASimulatedArmIsSavedOnItsRealConnection)
{
    CommConnection *real = connection("Real link", CommType::NONE);
    auto *arm = product<ProductVelto5>("Simulated arm", real);
    // The switch to the simulator is a task that has to run to its end. A missing result counts as
    // a failure, like false.
    ASSERT_TRUE(run_task(arm->enable_simulator_mode()).value.value_or(false));
    ASSERT_TRUE(arm->simulator_enabled());
    // Makes sure the arm has left its real connection. Otherwise the saved name would be right
    // even if the save ignored simulator mode.
    ASSERT_NE(arm->connection(), real);

    ASSERT_TRUE(DeviceManager::save_user_settings());
    EXPECT_EQ(entry(saved(USER_DEVICES_FILENAME), "Simulated arm")["connection"], "Real link");
    // The simulated connection itself is not saved.
    const Json connections = saved(USER_CONNECTIONS_FILENAME);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0]["name"], "Real link");

    // Switching back returns the arm to the connection that was saved, which shows that the saved
    // name was the right one.
    run_task(arm->disable_simulator_mode());
    EXPECT_EQ(arm->connection(), real);
}

} // namespace

// Serves as test runner and as child process. The child is recognised before the test framework
// sees the arguments, so it runs no tests and prints only its own report and log.
int main(int argc, char **argv)
{
    // Stored before anything else, because the restore test needs it to start the child.
    g_self = argv[0];
    if (argc == 2 && std::string(argv[1]) == "--reload")
        return run_reload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
