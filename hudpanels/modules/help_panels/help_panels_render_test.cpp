// The side panel and the health card drawn under the test display and kept as pictures in
// test_artifacts/: hover help with its snapshot, the Status tab with OK, ERROR and NO COMS rows and
// a jaw notice, the factory error grid, and the health card with every module expanded. Each
// layout must draw without a QML warning.
#include "global_settings.h"
#include "hudpanels/hudpanels_qml.h"
#include "hudpanels/modules/about_panel.h"
#include "hudpanels/modules/health_panel.h"
#include "hudpanels/modules/health_panel_modules.h"
#include "hudpanels/modules/help_panels/error_notifications.h"
#include "hudpanels/modules/help_panels/error_summary_grid.h"
#include "hudpanels/modules/help_panels/help_layer.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/modules/help_panels/notification_panel.h"
#include "health_products_fixture.h"
#include "layout_stage.h"
#include "products/base_products.h"
#include "products/master_arm/ma_devices.h"
#include "products/master_arm/master_arm.h"
#include "qt_test_support.h"
#include "station_test_app.h"
#include "temp_home.h"
#include "board_memory_connection.h"
#include "HC_Core/enums/packets.h"
#include "testing/qmltesting.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Draws real layouts on a stage window and saves them as pictures, using the same products as the
// other help tests. The tests set up state first, then draw, then keep the picture and check that
// no QML warning was recorded.
class HelpPanelsRender : public HealthProductsTest {
protected:
    void SetUp() override
    {
        HealthProductsTest::SetUp();
        hudpanels::register_types();
        hudpanels_modules::register_panels();
        settings = std::make_unique<GlobalSettings>();
        // The types and panels are registered before the stage loads any layout. If the window
        // cannot open, the fatal failure leaves `side` null and the test body is not run.
        ASSERT_TRUE(stage.open(QSize(900, 1000)));
        side = HelpLayoutPanel2::get_instance();
    }
    // The drawn items are cleared first because they are bound to the panel objects that
    // shutdown() ends.
    void before_products_go() override
    {
        stage.clear();
        help_panels::shutdown();
        settings.reset();
    }
    // Adds an arm with a name that can be recognised in the picture. It hides the base class's
    // arm(), so that one has to be called with its class name.
    ProductArm &arm(const QString &name)
    {
        ProductArm &a = HealthProductsTest::arm();
        a.name = name;
        return a;
    }
    // Places the layout at (10, 10) and lets the stage settle before returning, so a picture can
    // be taken straight away. Callers check the result for null.
    QQuickItem *draw(const char *layout, QObject *controller, qreal width, qreal height)
    {
        QQuickItem *item = stage.place(QString::fromLatin1(layout), controller, {QPointF(10, 10), width, height});
        stage.settle();
        return item;
    }
    void keep(const QString &picture) { stage.keep(picture); }

    std::unique_ptr<GlobalSettings> settings;
    LayoutStage stage;
    HelpLayoutPanel2 *side = nullptr;
};

} // namespace

TEST_F(HelpPanelsRender, StatusTabWithRowsAndAJawNotice)
{
    // Created before anything is drawn, so that warnings raised while the layout loads are
    // recorded too.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    ProductArm &ok = arm(QStringLiteral("Morvic OK"));
    ProductArm &broken = arm(QStringLiteral("Morvic ERROR"));
    arm(QStringLiteral("Morvic NO COMS"));
    for (Device *d : ok.device_list())
        d->connected = true;
    for (Device *d : broken.device_list())
        d->connected = true;
    // Added without connecting its boards, so like the third arm it has none answering.
    masters.push_back(std::make_unique<MasterArm>());
    run_for(std::chrono::milliseconds(50));
    // Brings the rows up to date before the picture, rather than relying on the 50 ms having been
    // enough.
    ZVErrorSummaryGrid::instance()->update_product_list();
    // The reports carry the time of the device's own clock, so they count as recent and the jaw
    // notice is not dropped as stale.
    DeviceClock::TimePoint now = broken.joints_list()[0]->clock.now();
    broken.joints_list()[2]->processed_hw_status_counter = HwStatusCounter{{HardwareStatus::ENCODER_FAULT, {3, now}}};
    broken.joints_list()[0]->processed_hw_status_counter = HwStatusCounter{{HardwareStatus::JAW_ZERO_REQUIRED, {1, now}}};
    ZVNotificationPanel::instance()->update_notifications(&broken, broken.joints_list()[0]->device_id(),
                                                          HardwareStatus::JAW_ZERO_REQUIRED, 20);
    HelpLayoutPanel::instance()->error_display()->report(&broken, broken.joints_list()[2]->device_id(),
                                                         HardwareStatus::ENCODER_FAULT, 17);
    side->toggle(true);
    side->set_selected_index(HelpLayoutPanel2::STATUS_TAB);
    QQuickItem *panel = draw(HelpLayoutPanel2::LAYOUT, side, 380, 900);
    ASSERT_TRUE(panel);
    keep(QStringLiteral("help_status_tab.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();

    // The pin shows its picture, follows a click and, after the click, the section's own state.
    auto *pin = panel->findChild<QQuickItem *>(QStringLiteral("PinButton"));
    ASSERT_TRUE(pin);
    // The image is found by its class name, since QQuickImage is not a public C++ class. Hidden
    // images are passed over, as only the visible one shows the pin's present state.
    QObject *picture = nullptr;
    for (QObject *o : pin->findChildren<QObject *>())
        if (QByteArray(o->metaObject()->className()) == "QQuickImage" && o->property("visible").toBool())
            picture = o;
    ASSERT_TRUE(picture) << "the pin has no picture";
    // Loading may finish later, so the test waits until the status is no longer 2 and only then
    // requires 1. A picture that cannot be loaded also ends the wait and fails in the next check.
    ASSERT_TRUE(run_until([&] { return picture->property("status").toInt() != 2 /* Loading */; }, std::chrono::seconds(10)));
    EXPECT_EQ(picture->property("status").toInt(), 1 /* Ready */) << picture->property("source").toString().toStdString();
    HelpSection *section = HelpSection::instance();
    ASSERT_FALSE(section->pin_state());
    // mouseClick() takes window coordinates, so the centre of the pin is mapped from the item to
    // the scene.
    QTest::mouseClick(&stage.window(), Qt::LeftButton, {}, pin->mapToScene(QPointF(pin->width() / 2, pin->height() / 2)).toPoint());
    ASSERT_TRUE(run_until([&] { return section->pin_state(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(pin->property("checked").toBool());
    keep(QStringLiteral("help_status_tab_pinned.png"));
    // The state is changed from C++ after a click on purpose. If the click had assigned `checked`
    // in QML, the binding would be gone and the button would no longer follow the section.
    section->set_pin_state(false);
    EXPECT_FALSE(pin->property("checked").toBool());
}

// Draws the hover help for a marked button first, then switches to factory mode and fills the
// error grid on the same panel.
TEST_F(HelpPanelsRender, HoverHelpThenTheFactoryGrid)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    ProductArm &a = arm(QStringLiteral("Morvic 7 (factory)"));
    side->toggle(true);
    side->set_selected_index(HelpLayoutPanel2::HELP_TAB);
    ASSERT_TRUE(draw(HelpLayoutPanel2::LAYOUT, side, 380, 900));
    // A marked item beside the panel, rested on.
    QQmlComponent marked(&stage.engine());
    marked.setData("import QtQuick\nimport zvstyle_v3\nimport help_panels\n"
                   "ZVButton { text: \"Ports\"; width: 160; height: 60\n"
                   "  HelpLayer.help_name: \"Ports\"\n"
                   "  HelpLayer.help_text: \"[b]Show/Hide[/b] the connections and set up a new one.\" }\n",
                   QUrl(QStringLiteral("file:///marked.qml")));
    // The stage takes over the created object. At (500, 60) with a size of 160 by 60 the button
    // covers x 500 to 660 and y 60 to 120, so (560, 90) is inside it. The panel ends at x 390 and
    // does not overlap it.
    QQuickItem *button = stage.put(std::unique_ptr<QObject>(marked.create()), {QPointF(500, 60)});
    ASSERT_TRUE(button) << marked.errorString().toStdString();
    run_for(std::chrono::milliseconds(100));
    HelpSection *section = HelpSection::instance();
    section->on_mouse_pos(&stage.window(), QPointF(560, 90));
    ASSERT_TRUE(run_until([&] { return section->help_name() == QStringLiteral("Ports"); }, std::chrono::seconds(10)));
    EXPECT_TRUE(section->show_icon());
    keep(QStringLiteral("help_hover.png"));

    settings->set_factory_mode(true);
    ErrorHelpDisplay *display = HelpLayoutPanel::instance()->error_display();
    // Three joints get different faults with 150, 7 and 1 reports, so the grid is drawn with
    // counts of three digits, one digit and a single report.
    for (int i = 0; i < 150; ++i)
        display->report(&a, a.joints_list()[1]->device_id(), HardwareStatus::ENCODER_FAULT, 17);
    for (int i = 0; i < 7; ++i)
        display->report(&a, a.joints_list()[3]->device_id(), HardwareStatus::COMS_CRC_ERROR, 3);
    display->report(&a, a.joints_list()[0]->device_id(), HardwareStatus::MOTOR_DRIVER_FAULT, 2);
    display->load_error_panel();
    keep(QStringLiteral("help_factory_grid.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    settings->set_factory_mode(false);
}

TEST_F(HelpPanelsRender, HealthPanelWithEveryModuleExpanded)
{
    zvstyle_v3::qmltest::WarningRecorder warnings;
    ProductArm &a = arm(QStringLiteral("Morvic 7"));
    for (Device *d : a.device_list())
        d->connected = true;
    // One silent board among connected ones, so the card shows both conditions.
    a.device_list().back()->connected = false;
    DeviceClock::TimePoint now = a.joints_list()[0]->clock.now();
    a.joints_list()[1]->processed_hw_status_counter = HwStatusCounter{{HardwareStatus::ENCODER_FAULT, {4, now}}};
    // Two flags on one joint, so that several entries for the same device are drawn as well.
    a.joints_list()[2]->processed_hw_status_counter =
        HwStatusCounter{{HardwareStatus::MOTOR_DRIVER_OVER_TEMP, {2, now}}, {HardwareStatus::JOINT_SERVICE_DUE, {1, now}}};
    // The joints answer their odometers, so the service module shows.
    BoardMemoryConnection board;
    // The first reading is 1200 and each further joint gets 100 more, so the joints show different
    // values beside the fixed 1500.
    double total = 1200;
    for (Device *j : a.joints_list()) {
        board.put(j->device_id(), int(PacketID::JOINT_ODOMETER), PacketValue::floats({float(total), 1500.0f}));
        // Each joint now points to a local object, so the connections are removed again at the
        // end, before `board` is destroyed.
        j->set_connection(&board);
        total += 100;
    }
    HealthPanel panel;
    SelectedDeviceManager::instance->set_selected_device(&a);
    panel.set_shown(true);
    // The cast is unchecked and relies on each active module being a HealthModule. The hardware
    // module holds error entries of its own, which have to be expanded separately.
    for (ProductPanel *m : panel.module_layout()->active()) {
        auto *module = static_cast<HealthModule *>(m);
        module->set_expanded(true);
        if (auto *hardware = dynamic_cast<HardwareStatusModule *>(module))
            for (QObject *e : hardware->error_objects())
                static_cast<HealthModule *>(e)->set_expanded(true);
    }
    auto *service = dynamic_cast<HealthModule *>(panel.module_layout()->module(QStringLiteral("joint_service")));
    ASSERT_TRUE(service);
    // The service module shows its content only once the odometer answers have arrived, so drawing
    // waits for that.
    ASSERT_TRUE(run_until([&] { return service->content_visible(); }, std::chrono::seconds(5)));
    // The card starts at y 10 and is 1380 high, ending at 1390, so the window is made 1400 high to
    // fit it.
    stage.window().resize(900, 1400);
    ASSERT_TRUE(draw(HealthPanel::LAYOUT, &panel, 860, 1380));
    keep(QStringLiteral("health_panel_expanded.png"));
    // `panel` is a local of this test, so the items drawn from it are cleared while it still
    // exists.
    stage.clear();
    for (Device *j : a.joints_list())
        j->set_connection(nullptr);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}
