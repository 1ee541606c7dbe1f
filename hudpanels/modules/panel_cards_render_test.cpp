// The connection and data-logger cards drawn under the test display, kept as pictures in
// test_artifacts/: a serial card, a UDP card with its address fields and a refused port, and the
// logger card with its slots and an error.
#include "HC_Core/commconnection.h"
#include "HC_Core/datalogger.h"
#include "HC_Core/enums/packets.h"
#include "HC_Core/sending_switch.h"
#include "layout_stage.h"
#include "station_test_app.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/connection_setup.h"
#include "hudpanels/modules/datalogger_setup.h"
#include "hudpanels/settings_menus.h"
#include "manager/interactive_tutorial_manager.h"
#include "temp_home.h"

#include <gtest/gtest.h>

namespace {

// StationAppFirst is the first base, so it is constructed before the test base and before the
// members below, which can then rely on it.
class PanelCards : public StationAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        sending_switch::install_plain(false);
        hudpanels_modules::register_panels();
        tutorials::register_types();
        // A fixed port replaces the machine's real list, so the picture does not depend on what is
        // plugged in. Its name matches the serial_port set in the serial test.
        ConnectionSetup::port_lister() = [] {
            return QList<SerialPortEntry>{{QStringLiteral("ttyUSB0"), QStringLiteral("/dev/ttyUSB0"), {}, {}}};
        };
        // Reports success without saving anything, so a card's edits stay inside the test.
        ConnectionSetup::saver() = [] { return true; };
        // This connection exists besides the two that the card test makes, yet that test expects
        // two menu items, so the one named "NONE" must get no card.
        fallback = std::make_unique<CommConnection>();
        fallback->name = QStringLiteral("NONE");
        ASSERT_TRUE(stage.open(QSize(700, 760)));
    }
    void TearDown() override
    {
        stage.clear();
        // The hooks are shared by the whole program, not owned by this fixture; left replaced,
        // they would carry over into later tests.
        ConnectionSetup::port_lister() = [] { return system_serial_ports(); };
        ConnectionSetup::saver() = ConnectionSetup::saver_default();
        sending_switch::uninstall();
    }
    void draw(const char *layout, QObject *controller, const QString &picture)
    {
        draw_on_stage(stage, QString::fromLatin1(layout), controller, picture);
    }

    // Declared first, so it is in place before the connection and the stage are made and goes
    // after both.
    TempHome home;
    std::unique_ptr<CommConnection> fallback;
    LayoutStage stage;
};

} // namespace

TEST_F(PanelCards, SerialAndUdpConnectionCards)
{
    CommConnection serial, udp;
    serial.name = QStringLiteral("Arm link");
    serial.set_type(CommType::SERIAL);
    serial.serial_port = QStringLiteral("ttyUSB0");
    udp.name = QStringLiteral("Morvic 7");
    udp.set_type(CommType::UDP);
    udp.socket_ip = QStringLiteral("192.168.2.4");
    udp.socket_port = 6789;
    // The menu makes a card for every connection there is.
    ConnectionsTabPanel menu;
    // Stops the test here on a wrong count, before the items are taken by index.
    ASSERT_EQ(menu.items().size(), 2);
    auto *serial_card = qobject_cast<ConnectionSetup *>(menu.items()[0]->target_widget());
    auto *udp_card = qobject_cast<ConnectionSetup *>(menu.items()[1]->target_widget());
    // The cast gives null when an item's target is another kind of object, so a wrong type ends
    // the test before it is used.
    ASSERT_TRUE(serial_card && udp_card);
    serial_card->set_shown(true);
    udp_card->set_shown(true);
    draw(ConnectionSetup::LAYOUT, serial_card, QStringLiteral("connection_setup_serial.png"));
    // 70000 is above the highest port, 65535, so the card refuses it. The address is the one
    // already set, which leaves the port as the sole reason for the refusal in the picture.
    udp_card->set_ip_port(QStringLiteral("192.168.2.4"), QStringLiteral("70000"));
    draw(ConnectionSetup::LAYOUT, udp_card, QStringLiteral("connection_setup_udp.png"));
    // The refused text must not reach the connection, which keeps the port it had before.
    EXPECT_EQ(udp.socket_port, 6789);
}

TEST_F(PanelCards, DataLoggerCard)
{
    DataLogging logger;
    logger.folder_path = QStringLiteral("/home/operator/logs/");
    logger.file_name = QStringLiteral("bench_run.csv");
    // One packet is switched on and one off, so the picture shows a slot in each state.
    logger.packet_ids = {{int(PacketID::POSITION), true}, {int(PacketID::CURRENT), false}};
    DataloggerSetup card(&logger);
    card.set_shown(true);
    card.load_values();
    card.toggle_logger(true); // no products: refused with its reason
    draw(DataloggerSetup::LAYOUT, &card, QStringLiteral("datalogger_setup.png"));
    // Read after drawing; the refusal was raised before it, so the picture is made with the error
    // already set.
    EXPECT_EQ(card.error_text(), QStringLiteral("Error: No products selected"));
}
