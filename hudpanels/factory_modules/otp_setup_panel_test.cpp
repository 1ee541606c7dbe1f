// The identity panel drawn at the station's window size: the 16 blocks coloured by a check, and
// the confirmation with its MAC warning. The pictures are kept as test artifacts.
#include "hudpanels/factory_modules/otp_setup.h"

#include "gui_test_app.h"
#include "in_process_older_bootloader_link.h"
#include "manual_bootloader_clock.h"
#include "qt_test_support.h"
#include "simulated_bootloader.h"
#include "task_outcome.h"
#include "temp_home.h"
#include "testing/qmltesting.h"

#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using OlderLink = InProcessOlderBootloaderLink;

// GuiAppFirst stands first because bases are built in order and before the members, so whatever it
// sets up is in place before the QQuickWindow and the QML engine, which need an application
// object, are constructed.
class OtpPanelPictures : public GuiAppFirst, public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.add_event_source([this] { return link.next_arrival(); });
        panel = std::make_unique<OtpSetupPanel>(new OtpSetup(older, clock));
        engine = zvstyle_v3::qmltest::make_engine();
        window.resize(1280, 800);
        window.setColor(QColor(30, 40, 60));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir(QStringLiteral(HC_BUILD_ROOT))
                                                                      .absoluteFilePath(QString::fromLatin1(OtpSetupPanel::LAYOUT))));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        item.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(panel.get())}})));
        ASSERT_TRUE(item);
        item->setParentItem(window.contentItem());
        item->setPosition(QPointF(190, 90));
    }
    void TearDown() override
    {
        // The item goes before the panel, which is its controller property: the other way round,
        // live bindings would lose the object they read.
        item.reset();
        panel.reset();
    }
    void picture(const QString &name)
    {
        // Lets the event loop run so the scene can settle and render before the window is grabbed.
        run_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(window.grabWindow().save(test_artifact(name)));
    }

    TempHome home;
    SimulatedBootloaderBus bus;
    ManualBootloaderClock clock;
    InProcessBootloaderLink link{bus, clock};
    OlderLink older{link};
    std::unique_ptr<OtpSetupPanel> panel;
    // Declared before the engine, so it exists when the engine is built and the layout loads, and
    // it is destroyed after the engine.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    std::unique_ptr<QQmlEngine> engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> item;
};

TEST_F(OtpPanelPictures, BlocksColouredAndTheConfirmationWithItsMacWarning)
{
    // The lock bytes start at 0x200, one for each block, and 0x00 marks a used block. Block 6 is
    // marked along with 0 to 2 so that the expected choice, 3, is the first free block and not the
    // one after the last used.
    for (int b : {0, 1, 2, 6})
        bus.link_board().otp[0x200 + b] = 0x00;
    OtpSetup &setup = *panel->setup();
    ASSERT_TRUE(wait_value(setup.check_opt_blocks_task()));
    EXPECT_EQ(setup.block_index(), 3);
    const QVariantList colours = setup.block_colours();
    // Half red is a locked block, half green the free block the check selected.
    EXPECT_EQ(colours.at(0).value<QColor>(), QColor::fromRgbF(0.5, 0, 0, 1));
    EXPECT_EQ(colours.at(3).value<QColor>(), QColor::fromRgbF(0, 0.5, 0, 1));
    picture(QStringLiteral("otp_setup_blocks.png"));

    // MAC bytes and no register: the confirmation warns that nothing checks them.
    setup.set_mac_5(QStringLiteral("3"));
    setup.set_mac_6(QStringLiteral("17"));
    setup.open_otp_write_popup();
    ASSERT_TRUE(setup.popup());
    auto *warning = item->findChild<QQuickItem *>(QStringLiteral("otp_popup_warning"));
    ASSERT_TRUE(warning);
    run_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(warning->isVisible());
    EXPECT_TRUE(warning->property("text").toString().contains(QStringLiteral("NOT LINKED CONNECTED TO THE MAC REGISTRY")));
    picture(QStringLiteral("otp_setup_confirmation_mac_warning.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
}

} // namespace
