#include "hudpanels/modules/connection_setup.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/loadsave.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/settings_menus.h"
#include "link_handle_fixture.h"
#include "pty_pair.h"
#include "temp_home.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cstdio>

namespace {

using Json = loadsave::Json;

class ConnectionSetupTest : public LinkHandleTest {
protected:
    void SetUp() override
    {
        start(true);
        ASSERT_TRUE(client);
        client->instruction_timeout = std::chrono::seconds(20);
        hudpanels_modules::register_panels();
        ConnectionSetup::port_lister() = [this] {
            QList<SerialPortEntry> out;
            for (const QString &p : ports)
                out.push_back({p, p, {}, {}});
            return out;
        };
        ConnectionSetup::saver() = [this] {
            ++saves;
            return save_works && ConnectionSetup::saver_default()();
        };
        // Made before the connections, as the station's menu is: each connection gets its tab here.
        menu = std::make_unique<ConnectionsTabPanel>();
    }
    void TearDown() override
    {
        menu.reset();
        for (CommConnection *c : owned)
            delete c;
        owned.clear();
        ConnectionSetup::port_lister() = [] { return system_serial_ports(); };
        ConnectionSetup::saver() = ConnectionSetup::saver_default();
        LinkHandleTest::TearDown();
    }

    // A connection of the station (as the connection manager would own it) and its shown card.
    ConnectionSetup *card_for(CommConnection *connection, bool show = true)
    {
        auto *card = qobject_cast<ConnectionSetup *>(menu->create_connection_tab(connection));
        if (card && show)
            card->set_shown(true);
        return card;
    }
    CommConnection *station_connection(const QString &name, CommType type = CommType::NONE)
    {
        auto *c = new CommConnection;
        c->name = name;
        c->set_type(type);
        owned.push_back(c);
        return c;
    }
    static std::optional<Json> saved_connection(const QString &name)
    {
        const auto file = loadsave::get_settings_object(USER_CONNECTIONS_FILENAME);
        if (!file || !file->is_array())
            return std::nullopt;
        for (const Json &map : *file)
            if (map.value("name", std::string()) == name.toStdString())
                return map;
        return std::nullopt;
    }
    // The connection names a new process of this program rebuilds from the settings file.
    static QStringList connections_a_new_process_loads()
    {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--gtest_filter=ConnectionsFileChild.PrintsTheConnectionsAStartUpLoads")});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HC_LIST_SAVED_CONNECTIONS_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start();
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            ADD_FAILURE() << "the child failed: " << child.readAll().toStdString();
            return {};
        }
        QStringList names;
        for (const QString &line : QString::fromUtf8(child.readAll()).split(u'\n'))
            if (line.startsWith(QLatin1String("saved connection: ")))
                names << line.mid(18).trimmed();
        if (names.isEmpty())
            ADD_FAILURE() << "the child listed no connection";
        return names;
    }
    bool wait_configured(ConnectionSetup *card)
    {
        return run_until([&] { return !card->configuring(); }, std::chrono::seconds(20));
    }

    TempHome home;
    QStringList ports;
    int saves = 0;
    bool save_works = true;
    std::unique_ptr<ConnectionsTabPanel> menu;
    std::vector<CommConnection *> owned;
};

} // namespace

TEST_F(ConnectionSetupTest, ChoosingUdpOnASerialConnectionUsesTheCardDefaultsAndSavesIt)
{
    // Nothing leaves this machine: sending is off and no product is on the connection.
    sending_switch::install_plain(false);
    CommConnection *c = station_connection(QStringLiteral("Arm link"), CommType::SERIAL);
    c->serial_port = QStringLiteral("/dev/hc-no-such-port");
    ConnectionSetup *card = card_for(c);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->method(), QStringLiteral("/dev/hc-no-such-port"));

    card->set_connection_type(QStringLiteral("UDP"));
    EXPECT_EQ(c->type(), CommType::UDP);
    EXPECT_EQ(c->socket_ip, QStringLiteral("192.168.2.4"));
    EXPECT_EQ(c->socket_port, 6789);
    EXPECT_TRUE(card->is_udp_tcp());
    const auto saved = saved_connection(QStringLiteral("Arm link"));
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["method"], "UDP");
    EXPECT_EQ((*saved)["ip_address"], "192.168.2.4");
    EXPECT_EQ((*saved)["ip_port"], 6789);
    ASSERT_TRUE(wait_configured(card));
}

// The link line of a UDP connection follows the station's own silence check: an arm that answers
// reads "Connected"; once it stops answering and the check's deadline passes, the line says so,
// and it reads "Connected" again when the arm answers again.
TEST_F(ConnectionSetupTest, TheLinkLineOfAUdpConnectionSaysWhenThePeerIsSilent)
{
    FakeClock fake;
    CommConnection::clock = [&] { return fake.now; };
    UdpDevice arm;
    CommConnection *c = station_connection(QStringLiteral("Arm link"), CommType::SERIAL);
    c->serial_port = QStringLiteral("/dev/hc-no-such-port");
    ConnectionSetup *card = card_for(c);
    ASSERT_TRUE(card);
    card->set_ip_port(QStringLiteral("127.0.0.1"), QString::number(arm.port()));
    card->set_connection_type(QStringLiteral("UDP"));
    ASSERT_TRUE(wait_configured(card));
    ASSERT_TRUE(run_until([&] { return c->connected(); }, std::chrono::seconds(10)));
    // A poll the arm answers, as an arm on the connection would have.
    c->add_heartbeat_callback(3, static_cast<int>(PacketID::POSITION), [](int, int, const PacketValue &) {}, 10.0);
    ASSERT_TRUE(run_until([&] { return c->buffered_bytes() > 0; }, std::chrono::seconds(5)));
    EXPECT_EQ(card->link_text(), QStringLiteral("Connected"));

    QSignalSpy changed(card, &ConnectionSetup::link_changed);
    arm.answer = false;
    run_for(std::chrono::milliseconds(300));
    fake.advance(1.0);
    c->udp_watchdog_step(fake.now);
    EXPECT_EQ(card->link_text(), QStringLiteral("Connected")) << "the deadline has not passed yet";
    fake.advance(5.0);
    c->udp_watchdog_step(fake.now);
    EXPECT_EQ(card->link_text(), ConnectionSetup::SILENT_TEXT);
    EXPECT_FALSE(changed.isEmpty()) << "the layout is told";
    // The watchdog's reset and its later looks keep the line as it is while nothing answers.
    fake.advance(3.0);
    c->udp_watchdog_step(fake.now);
    EXPECT_EQ(card->link_text(), ConnectionSetup::SILENT_TEXT);

    arm.answer = true;
    EXPECT_TRUE(run_until([&] { return card->link_text() == QLatin1String("Connected"); }, std::chrono::seconds(5)));
}

TEST_F(ConnectionSetupTest, APortTheListerOffersIsOpenedByTheServerAndSurvivesARestart)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ports = {pty.port_name()};
    CommConnection *c = station_connection(QStringLiteral("Bench arm"));
    ConnectionSetup *card = card_for(c);
    card->refresh_methods();
    EXPECT_EQ(card->methods(), (QStringList{pty.port_name(), "UDP", "TCP", "NONE"}));

    QSignalSpy configured(card, &ConnectionSetup::configured);
    card->set_connection_type(pty.port_name());
    ASSERT_TRUE(run_until([&] { return !configured.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(configured.first().first().toBool()) << card->error_text().toStdString();
    EXPECT_TRUE(run_until([&] { return c->connected(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(card->error_text().isEmpty());
    card->set_duplex(true);
    EXPECT_FALSE(c->half_duplex());

    EXPECT_EQ(card->link_text(), QStringLiteral("Connected"));

    // A new start reads the file: the connection comes back as it was set up. The old process's
    // link goes first, as it would with the process.
    menu.reset();
    ASSERT_FALSE(run_task(c->remove_connection()).error);
    delete c;
    owned.clear();
    ConnectionManager::load_user_default_connections();
    CommConnection *back = CommConnection::get_connection_with_name(QStringLiteral("Bench arm"));
    ASSERT_TRUE(back);
    owned.push_back(back);
    EXPECT_EQ(back->type(), CommType::SERIAL);
    EXPECT_EQ(back->serial_port, pty.port_name());
    EXPECT_FALSE(back->half_duplex());
    EXPECT_TRUE(run_until([&] { return back->connected(); }, std::chrono::seconds(20)));
}

TEST_F(ConnectionSetupTest, ASettingTheServerRefusesAndAPortThatIsNotThereAreSaidOnTheCard)
{
    PtyPair pty;
    ports = {pty.port_name(), QStringLiteral("/dev/hc-no-such-port")};
    // A line setting no port takes (a broken saved file): the server refuses the configuration.
    CommConnection *c = station_connection(QStringLiteral("Broken"));
    c->baudrate = 0;
    ConnectionSetup *card = card_for(c);
    QSignalSpy configured(card, &ConnectionSetup::configured);
    card->set_connection_type(pty.port_name());
    ASSERT_TRUE(run_until([&] { return !configured.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(configured.first().first().toBool());
    EXPECT_TRUE(card->error_text().contains(pty.port_name())) << card->error_text().toStdString();
    EXPECT_TRUE(card->error_text().contains(QStringLiteral("refused"))) << card->error_text().toStdString();
    EXPECT_EQ(card->link_text(), QStringLiteral("Not connected"));

    // A port that is not there: the server takes it and keeps trying; the card says the link is down.
    c->baudrate = 115200;
    configured.clear();
    card->set_connection_type(QStringLiteral("/dev/hc-no-such-port"));
    ASSERT_TRUE(run_until([&] { return !configured.isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(card->error_text().isEmpty()) << card->error_text().toStdString();
    EXPECT_EQ(card->link_text(), QStringLiteral("Not connected"));
    // The choice is kept: the operator may plug the adapter in.
    EXPECT_EQ(c->serial_port, QStringLiteral("/dev/hc-no-such-port"));
}

TEST_F(ConnectionSetupTest, BadAddressesPortsAndNamesAreRefusedAndTheConnectionKeepsItsSettings)
{
    sending_switch::install_plain(false);
    CommConnection *other = station_connection(QStringLiteral("Taken"));
    (void)other;
    CommConnection *c = station_connection(QStringLiteral("Mine"), CommType::TCP);
    c->socket_ip = QStringLiteral("10.0.0.2");
    c->socket_port = 4000;
    ConnectionSetup *card = card_for(c);
    ASSERT_EQ(card->socket_port(), QStringLiteral("4000"));

    const struct {
        const char *ip, *port;
    } refused[] = {{"10.0.0.3", "0"}, {"10.0.0.3", "65536"}, {"10.0.0.3", "-5"}, {"10.0.0.3", "12ab"},
                   {"10.0.0.3", ""},  {"10.0.3", "4001"},    {"10.0.0.300", "4001"}, {"host", "4001"}};
    for (const auto &r : refused) {
        SCOPED_TRACE(std::string(r.ip) + " : " + r.port);
        card->set_ip_port(QString::fromLatin1(r.ip), QString::fromLatin1(r.port));
        EXPECT_EQ(c->socket_ip, QStringLiteral("10.0.0.2"));
        EXPECT_EQ(c->socket_port, 4000);
        EXPECT_EQ(card->socket_port(), QStringLiteral("4000"));
        EXPECT_FALSE(card->note()->text().isEmpty());
    }
    EXPECT_EQ(saves, 0);

    for (const char *name : {"", "   ", "Taken"}) {
        card->set_connection_name(QString::fromLatin1(name));
        EXPECT_EQ(c->name, QStringLiteral("Mine")) << name;
    }
    EXPECT_EQ(saves, 0);
    card->set_connection_name(QStringLiteral("Mine 2"));
    EXPECT_EQ(c->name, QStringLiteral("Mine 2"));
    EXPECT_EQ(menu->items().back()->text(), QStringLiteral("Mine 2"));
    EXPECT_EQ(saves, 1);

    card->set_ip_port(QStringLiteral("127.0.0.1"), QStringLiteral("4100"));
    EXPECT_EQ(c->socket_port, 4100);
    EXPECT_EQ(c->socket_ip, QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(wait_configured(card));
}

TEST_F(ConnectionSetupTest, AFailedSaveIsSaidAndACardNotYetShownChangesNothing)
{
    sending_switch::install_plain(false);
    CommConnection *c = station_connection(QStringLiteral("Quiet"));
    ConnectionSetup *card = card_for(c, false);
    card->set_connection_name(QStringLiteral("Early"));
    card->set_duplex(true);
    EXPECT_EQ(c->name, QStringLiteral("Quiet"));
    EXPECT_TRUE(c->half_duplex());

    card->set_shown(true);
    save_works = false;
    card->set_duplex(true);
    EXPECT_FALSE(c->half_duplex());
    EXPECT_FALSE(card->error_text().isEmpty());
}

TEST_F(ConnectionSetupTest, AnFtdiConnectionShowsItsPort)
{
    CommConnection *c = station_connection(QStringLiteral("Adapter"), CommType::SERIAL_FTDI);
    c->serial_port = QStringLiteral("ttyUSB3");
    EXPECT_EQ(card_for(c)->method(), QStringLiteral("ttyUSB3"));
}

TEST_F(ConnectionSetupTest, RemovingAConnectionMovesItsProductsToTheFallbackAndDropsItFromTheFile)
{
    sending_switch::install_plain(false);
    CommConnection *keep = station_connection(QStringLiteral("Keep"));
    CommConnection *c = station_connection(QStringLiteral("Going"));
    FakeProduct product(c);
    ConnectionSetup *card = card_for(c);
    card_for(keep);
    card->set_duplex(true);
    ASSERT_TRUE(saved_connection(QStringLiteral("Going")));
    ASSERT_EQ(menu->items().size(), 2);

    QPointer<CommConnection> going(c);
    card->remove_connection();
    EXPECT_EQ(menu->items().size(), 1);
    ASSERT_TRUE(run_until([&] { return !going; }, std::chrono::seconds(20)));
    owned.erase(std::find(owned.begin(), owned.end(), c));
    EXPECT_EQ(product.connection(), fallback.get());
    EXPECT_FALSE(saved_connection(QStringLiteral("Going")));
    EXPECT_TRUE(saved_connection(QStringLiteral("Keep")));

    // A new process rebuilds the connections from the file as a start-up does: only "Keep" is back.
    const QStringList names = connections_a_new_process_loads();
    EXPECT_TRUE(names.contains(QStringLiteral("Keep"))) << names.join(u',').toStdString();
    EXPECT_FALSE(names.contains(QStringLiteral("Going"))) << names.join(u',').toStdString();
}

// Runs in the child that connections_a_new_process_loads starts: the start-up load of the
// connections, with nothing sent (no sending switch owner), and their names printed.
TEST(ConnectionsFileChild, PrintsTheConnectionsAStartUpLoads)
{
    if (!qEnvironmentVariableIsSet("HC_LIST_SAVED_CONNECTIONS_CHILD"))
        GTEST_SKIP() << "runs only in the child of the removal test";
    qt_test_app();
    ConnectionManager::load_user_default_connections();
    for (const CommConnection *c : CommConnection::connections())
        std::printf("saved connection: %s\n", c->name.toUtf8().constData());
    std::fflush(stdout);
}
