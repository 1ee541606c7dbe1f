// The factory sequencer panel: made through the panel registry, its layout (and the sequencer's)
// loads without warnings, the read-back text is cleared when it is placed and taken away, and the
// panel with a workbook loaded for a five-joint arm is kept as a picture in test_artifacts/.
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/factory_modules/sequencer.h"

#include "hc_asyncio.h"
#include "hudpanels/hud_button_lists.h"
#include "hudpanels/panel_registry.h"
#include "product_class_test_fixture.h"
#include "products/product_classes.h"
#include "xlsx/xlsx_writer.h"
#include "testing/qmltesting.h"

#include <QDir>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Gives the absolute path of a picture in test_artifacts, below the working directory. The folder
// is made first because saving an image does not create missing folders; mkpath also succeeds when
// it is already there.
QString artifact(const QString &name)
{
    QDir().mkpath(QStringLiteral("test_artifacts"));
    return QDir(QStringLiteral("test_artifacts")).absoluteFilePath(name);
}

class SequencerPanelTest : public ProductClassTest {
protected:
    void SetUp() override
    {
        engine = zvstyle_v3::qmltest::make_engine();
        ProductClassTest::SetUp();
        hudpanels_factory_modules::register_panels(QDir::currentPath());
        window = std::make_unique<QQuickWindow>();
        window->resize(900, 700);
        window->setColor(QColor(30, 40, 60));
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // Takes things down from the outside in: the layout item, then the panel it is bound to, then
    // the products. In the other order live bindings would read a controller that is already gone.
    void destroy_products() override
    {
        // Null is fine here, and a test that deletes the item itself must set it to null, as the
        // clearing test does, or it would be deleted twice.
        delete item;
        item = nullptr;
        panel.reset();
        ProductClassTest::destroy_products();
    }
    void TearDown() override
    {
        ProductClassTest::TearDown();
        // The window goes only after the base class has finished its teardown. Unregistering the
        // panel last lets the next test's SetUp register it afresh.
        window.reset();
        panel_registry::unregister_panel(QStringLiteral("SequencerPanel"));
    }
    // Loads the panel's layout and shows it in the window with the given controller. The caller
    // owns the returned item: setParentItem sets only the visual parent, so the tests keep it in
    // `item` for teardown to delete.
    QQuickItem *place(QObject *controller)
    {
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                                  QString::fromLatin1(SequencerPanel::LAYOUT))));
        // Only an EXPECT, so a layout that fails to compile reports its QML errors here and the
        // caller's own check on the null item then stops the test.
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        auto *made = qobject_cast<QQuickItem *>(component.create());
        if (!made)
            return nullptr;
        made->setParentItem(window->contentItem());
        // The controller arrives after creation, so the layout's bindings are first evaluated
        // without one and must cope with that without warnings.
        made->setProperty("controller", QVariant::fromValue(controller));
        return made;
    }

    // Members are destroyed in reverse order, so the engine declared first outlives the window and
    // the objects made with it.
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    std::unique_ptr<QObject> panel;
    QQuickItem *item = nullptr;
};

TEST_F(SequencerPanelTest, TheFactoryItemMakesItAndItsLayoutsLoadWithoutWarnings)
{
    // Goes the way of the factory tab: find the entry by its id, then make the panel from the
    // class name in that entry. A mismatch between the entry and the registered name fails here.
    const auto &entries = HUDFactoryTabPanel::entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [](const auto &e) { return QLatin1String(e.id) == "sequencer"; });
    ASSERT_NE(entry, entries.end());
    const MenuPanel made = panel_registry::make_panel(QString::fromLatin1(entry->panel_class));
    ASSERT_TRUE(made.object);
    // Ownership is taken before the remaining checks, so a failed ASSERT further down does not
    // leak the panel.
    panel.reset(made.object);
    EXPECT_EQ(made.layout, QString::fromLatin1(SequencerPanel::LAYOUT));
    auto *sequencer_panel = qobject_cast<SequencerPanel *>(made.object);
    ASSERT_TRUE(sequencer_panel);

    // The recorder must exist before the layout is loaded, or warnings raised during loading would
    // be missed.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    item = place(sequencer_panel);
    ASSERT_TRUE(item);
    // Five turns of the event loop, at least 25 ms in all, let delayed bindings and queued calls
    // run before the warnings are counted.
    for (int i = 0; i < 5; ++i)
        QTest::qWait(5);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
}

TEST_F(SequencerPanelTest, PlacingAndRemovingClearTheReadBackText)
{
    panel = std::make_unique<SequencerPanel>(QDir::currentPath());
    auto &sequencer = static_cast<SequencerPanel *>(panel.get())->sequencer();
    hc_asyncio::create_task(sequencer.get_position_task()); // no arm: leaves its first line
    // The text must be there first, otherwise finding it empty after placing would prove nothing.
    // The same holds for the second round below.
    ASSERT_FALSE(sequencer.print_positions().isEmpty());
    item = place(panel.get());
    EXPECT_TRUE(sequencer.print_positions().isEmpty());

    hc_asyncio::create_task(sequencer.get_position_task());
    ASSERT_FALSE(sequencer.print_positions().isEmpty());
    // Deleting the item stands for taking the panel off the screen; the controller lives on, so
    // its text can still be read.
    delete item;
    item = nullptr;
    EXPECT_TRUE(sequencer.print_positions().isEmpty());
}

TEST_F(SequencerPanelTest, PictureWithAWorkbookForAFiveJointArm)
{
    // The first arm class with five joints.
    for (const char *name : {"ProductVelto5", "ProductMorvic5", "ProductZezuzovI5", "ProductVelto3", "ProductMorvic7"}) {
        // Candidates are made one at a time and judged by their number of active devices, not by
        // the digit in their name. The first with five is kept in `products`; the others are
        // removed again.
        auto arm = ProductClass::find(QString::fromLatin1(name))->create();
        if (arm->get_active_device_ids().size() == 5) {
            products.push_back(std::move(arm));
            break;
        }
        arm->remove_self();
    }
    ASSERT_FALSE(products.empty()) << "no five-joint arm class";
    products.back()->name = QStringLiteral("Manipulator 0");
    panel = std::make_unique<SequencerPanel>(QDir::currentPath());
    auto &sequencer = static_cast<SequencerPanel *>(panel.get())->sequencer();

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Pressure_Test.xlsx"));
    // The test works on a copy in a temporary folder, so the workbook template in the source tree
    // is not the file that gets loaded.
    ASSERT_TRUE(QFile::copy(QDir::current().filePath(QString::fromLatin1(sequencer::Sequencer::TEMPLATE)), file));
    ASSERT_TRUE(sequencer.file_path_handler(file));

    zvstyle_v3::qmltest::WarningRecorder warnings;
    item = place(panel.get()); // chooses the first arm
    ASSERT_TRUE(item);
    EXPECT_EQ(sequencer.product(), products.back().get());
    // The sequencer may hold more rows than the arm has joints, so only the enabled ones are
    // counted: one for each of the five devices.
    int enabled = 0;
    for (const auto *row : sequencer.device_rows())
        enabled += row->enabled() ? 1 : 0;
    EXPECT_EQ(enabled, 5);
    sequencer.set_run_time(60.0);
    // Ten waits of 10 ms give the layout time to settle and draw before the warnings are checked
    // and the window is grabbed.
    for (int i = 0; i < 10; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(window->grabWindow().save(artifact(QStringLiteral("sequencer_panel.png"))));
}

} // namespace
