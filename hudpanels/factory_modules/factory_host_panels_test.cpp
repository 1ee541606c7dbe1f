// The factory host panels: the configuration panel's holds on every master arm (serial and USB
// HID) and on the editor, shown and hidden with and without the emergency stop; the configuration
// generator on workbooks written with libxlsxwriter: generation with and without a product line,
// generate-all before a parse, a fresh interface at every opening, hostile names that must not
// write outside the chosen folder; and both layouts, loaded without warnings, the generator kept
// as a picture after a parse.
#include "hudpanels/factory_modules/config_generator_panel.h"
#include "hudpanels/factory_modules/factory_modules.h"
#include "hudpanels/factory_modules/factoryconfig.h"

#include "HC_Core/connection_manager.h"
#include "HC_Core/devicemanager/hidmasterarm.h"
#include "arm_product_fixture.h"
#include "configui/configui.h"
#include "fake_hid.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/station_services.h"
#include "master_workbook.h"
#include "products/master_arm/master_arm.h"
#include "products/product_velto.h"
#include "testing/qmltesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using testing::HasSubstr;

namespace {

// One arm on a link, one serial and one USB HID master arm, and a single connection manager behind
// them, so that a hold can be watched on both kinds of master arm at once. The window and engine
// are made only when a test places a layout.
class HostPanels : public ArmProductTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the link and make() used below are not declared
        // here and come from it.
        ArmProductTest::SetUp();
        manager = std::make_unique<ConnectionManager>();
        arm = &make<ProductVelto5>();
        arm->set_connection(link.get());
        serial = std::make_unique<MasterArm>();
        hid = hand_run_hid_master_arm(manager.get());
        // A static of the class, so it also applies to the generator that a ConfigGeneratorPanel
        // builds for itself.
        ConfigGenerator::first_open_delay_ms = 0;
    }
    void TearDown() override
    {
        // Layouts go before the panels they are bound to, so no binding is left reading a deleted
        // controller. The master arms then go before the manager that the HID one was made on.
        items.clear();
        panels.clear();
        hid.reset();
        serial.reset();
        ArmProductTest::TearDown();
        manager.reset();
    }
    // The layout of `layout` in a 1280x800 window, its controller set.
    QQuickItem *place(const char *layout, QObject *controller)
    {
        // Engine and window are made on the first call and shared by later ones in the same test,
        // so a layout placed earlier stays in the window until items is cleared.
        if (!engine)
            engine = zvstyle_v3::qmltest::make_engine();
        if (!window) {
            window = std::make_unique<QQuickWindow>();
            window->resize(1280, 800);
            window->setColor(QColor(30, 40, 60));
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        // The layout path is relative to the working directory, so the tests have to be run from
        // the folder that contains hudpanels.
        QQmlComponent component(engine.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(QString::fromLatin1(layout))));
        EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
        auto *item = qobject_cast<QQuickItem *>(component.create());
        // Null when the component failed or its root is not a visual item; callers assert on the
        // result.
        if (!item)
            return nullptr;
        // This sets the visual parent only. The unique_ptr in items is what deletes the layout.
        item->setParentItem(window->contentItem());
        // The controller arrives after creation, so the layout's bindings are first evaluated
        // without one and must bear that without a warning.
        item->setProperty("controller", QVariant::fromValue(controller));
        items.emplace_back(item);
        return item;
    }

    std::unique_ptr<ConnectionManager> manager;
    ProductVelto5 *arm = nullptr;
    std::unique_ptr<MasterArm> serial;
    std::unique_ptr<HIDMasterArm> hid;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    // Panels before their layouts go.
    std::vector<std::unique_ptr<QObject>> panels;
    std::vector<std::unique_ptr<QQuickItem>> items;
};

// ---- The configuration panel ----

TEST_F(HostPanels, TheConfigurationPanelHoldsEveryMasterArmAndGivesBackOnlyWhatItTook)
{
    struct Case {
        const char *name;
        bool emergency_stop;
    };
    for (const Case c : {Case{"alone", false}, Case{"while the emergency stop holds", true}}) {
        SCOPED_TRACE(c.name);
        // Declared before the panel, so these holds outlive it. In the first case the vector stays
        // empty and clearing it later does nothing.
        std::vector<HoldSwitch::Hold> stop;
        if (c.emergency_stop)
            stop = hold_every_master_arm("emergency stop");

        FactoryConfigPanel panel;
        panel.set_shown(true);
        EXPECT_TRUE(serial->stopped());
        EXPECT_TRUE(hid->stopped());
        EXPECT_TRUE(panel.editor().shown());
        EXPECT_EQ(panel.editor().connection(), link.get());
        EXPECT_TRUE(ConfigUI::factory_config_is_open);

        panel.set_shown(false);
        EXPECT_FALSE(panel.editor().shown());
        EXPECT_FALSE(ConfigUI::factory_config_is_open);
        // Counted apart from stopped(), which under the emergency stop stays true and could not
        // show whether the panel had kept a hold of its own.
        EXPECT_EQ(panel.master_arm_holds(), 0u);
        // The stop's holds stay; without them the master arms drive again at once.
        EXPECT_EQ(serial->stopped(), c.emergency_stop);
        // Alone, both sides are false: the arm runs again. Under the stop both are true: hiding
        // the panel gave back its own hold and left the stop's in place.
        EXPECT_EQ(hid->stopped(), c.emergency_stop);
        // Tested only without the stop. With it, the second operand is false, so the line passes
        // whatever the serial arm reports.
        EXPECT_FALSE(serial->waiting_for_operator() && !c.emergency_stop);

        // Shown and hidden again: the same.
        panel.set_shown(true);
        // A second round shows that the holds can be taken again after being given back, and that
        // nothing is left over from the first.
        EXPECT_TRUE(serial->stopped() && hid->stopped());
        panel.set_shown(false);
        EXPECT_EQ(serial->stopped(), c.emergency_stop);
        stop.clear();
        // Once the stop's holds are gone the serial arm is resumed by hand, as its operator would
        // do. The HID arm is expected to run again without such a call.
        serial->resume();
        EXPECT_FALSE(serial->stopped());
        EXPECT_FALSE(hid->stopped());
    }
}

TEST_F(HostPanels, AnEditorAlreadyShownStaysShownAndAPanelTakenAwayWhileShownLetsGo)
{
    {
        FactoryConfigPanel panel;
        // The editor is shown on its own first, so the panel has to remember that it did not show
        // it and leave it alone when hidden.
        panel.editor().set_shown(true);
        panel.set_shown(true);
        panel.set_shown(false);
        EXPECT_TRUE(panel.editor().shown());
        panel.editor().set_shown(false);
    }
    {
        // On the heap so that it can be destroyed while still shown. No set_shown(false) comes
        // first, so the destructor alone has to give back the holds and clear the open flag.
        auto panel = std::make_unique<FactoryConfigPanel>();
        panel->set_shown(true);
        // Without this the checks after the reset would also pass for a panel that had never
        // stopped the arm.
        ASSERT_TRUE(serial->stopped());
        panel.reset();
        EXPECT_FALSE(serial->stopped());
        EXPECT_FALSE(hid->stopped());
        EXPECT_FALSE(ConfigUI::factory_config_is_open);
    }
}

// ---- The configuration generator ----

class Generator : public HostPanels {
protected:
    void SetUp() override
    {
        // gen is a member, so it is built before this runs and destroyed after TearDown. It is
        // opened here directly, with no wrapper panel around it.
        HostPanels::SetUp();
        ASSERT_TRUE(dir.isValid());
        workbook = dir.filePath(QStringLiteral("master.xlsx"));
        out = dir.filePath(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        gen.open();
    }
    void parse(const master_workbook::Workbook &w)
    {
        // Each call overwrites the same workbook and then hands over its path as the file dialog
        // would.
        w.write(workbook);
        gen.local_file_chosen(workbook);
    }
    // Every file below the temporary folder, relative to it.
    QStringList written() const
    {
        QStringList files;
        QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(dir.path()).relativeFilePath(it.next());
        // The workbook is the tests' own input. What remains is what the generator wrote, anywhere
        // in the temporary folder and not just below out, so a file that lands beside out shows up
        // too.
        files.removeAll(QStringLiteral("master.xlsx"));
        // The directory iterator promises no order; sorting makes the list comparable with a
        // literal one.
        files.sort();
        return files;
    }

    QTemporaryDir dir;
    QString workbook;
    QString out;
    ConfigGenerator gen;
};

TEST_F(Generator, OneConfigurationGoesIntoItsFolderWithOrWithoutAProductLine)
{
    // A product line other than None adds one folder level: out/P1_M1_E1/A.json becomes
    // out/Morvic/P1_M1_E1/A.json.
    struct Case {
        const char *line;
        QStringList files;
    };
    const Case cases[] = {
        {"None", {"out/P1_M1_E1/A.json", "out/P1_M1_E1/B.json", "out/P1_M1_E1/C.json", "out/P1_M1_E1/x13.json"}},
        {"Morvic",
         {"out/Morvic/P1_M1_E1/A.json", "out/Morvic/P1_M1_E1/B.json", "out/Morvic/P1_M1_E1/C.json",
          "out/Morvic/P1_M1_E1/x13.json"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Removes the previous case's files and out itself. It is not made again here, so the
        // generator has to create the whole path.
        QDir(out).removeRecursively();
        gen.select_product_line(QString::fromLatin1(c.line));
        parse(master_workbook::product_workbook());
        EXPECT_EQ(gen.products(), (QStringList{"None", "P1", "P2"}));
        EXPECT_EQ(gen.electrical_versions(), (QStringList{"None", "E1", "E2"}));
        // The folder name joins product, mechanical and electrical version in that order, whatever
        // the order of selection: P1, E1 and M1 give P1_M1_E1.
        gen.select_product(QStringLiteral("P1"));
        gen.select_electrical_version(QStringLiteral("E1"));
        gen.select_mechanical_version(QStringLiteral("M1"));
        // The flag chooses between the selected configuration (false) and every combination
        // (true).
        gen.save_folder_chosen(out, false);
        EXPECT_EQ(written(), c.files);
        EXPECT_EQ(gen.last_folder(), out);
    }
    EXPECT_THAT(gen.text().toStdString(), HasSubstr("Configuration generated for P1-J-Wrist\n[b]>[/b] "))
        << "the generator's lines arrive with the prompt as markup";
}

TEST_F(Generator, GenerateAllBeforeAParseOnlySaysSoAndAfterOneWritesEveryCombination)
{
    // No workbook has been parsed yet, so the request has to end in a message and leave the disk
    // untouched.
    gen.save_folder_chosen(out, true);
    gen.transfer_console();
    EXPECT_THAT(gen.text().toStdString(), HasSubstr("Configuration file must be parsed first!"));
    EXPECT_TRUE(written().isEmpty());

    parse(master_workbook::product_workbook());
    gen.save_folder_chosen(out, true);
    const QStringList files = written();
    // Two products, two electrical versions and one mechanical version make four combinations.
    // Here they are nested folders, product first, unlike the joined name of a single
    // configuration: out/P1/E2/M1/A.json.
    for (const char *combination : {"P1/E1/M1", "P1/E2/M1", "P2/E1/M1", "P2/E2/M1"})
        EXPECT_TRUE(files.contains(QStringLiteral("out/%1/A.json").arg(QLatin1String(combination))))
            << combination << "\n" << files.join(u'\n').toStdString();
    for (const QString &f : files)
        EXPECT_TRUE(f.startsWith(QStringLiteral("out/"))) << f.toStdString();
}

TEST_F(Generator, AHostileWorkbookWritesNothingOutsideItsFolder)
{
    // Among these, "../x" climbs out of a folder, "a/b" adds a level and ".." is the parent
    // itself.
    for (const char *name : {"../x", "a/b", "..", ""}) {
        SCOPED_TRACE(name);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        master_workbook::Workbook w = master_workbook::product_workbook();
        // Only the second product and one second subclass get the name. The first product, P1,
        // stays good, so the run still has something to write.
        w.products[1].code = name;
        w.classes[1].subclasses[1].name = master_workbook::text(name);
        parse(w);
        gen.save_folder_chosen(out, true);
        gen.transfer_console();
        const QStringList files = written();
        // Stricter than staying inside out: the badly named product may not leave a file anywhere,
        // so P1's folder is the only one allowed.
        for (const QString &f : files)
            EXPECT_TRUE(f.startsWith(QStringLiteral("out/P1/"))) << f.toStdString();
        // The good product is still written.
        EXPECT_TRUE(files.contains(QStringLiteral("out/P1/E1/M1/A.json"))) << files.join(u'\n').toStdString();
        // From out, "../x" would resolve to this very path. written() lists files only, while this
        // also catches an empty folder.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("x")))) << "nothing beside the chosen folder";
    }
}

TEST_F(Generator, CancelledDialogsSaySoAndEveryOpeningGetsAFreshInterface)
{
    // An empty optional is what a cancelled dialog hands over.
    gen.local_file_chosen(std::nullopt);
    gen.save_folder_chosen(std::nullopt, false);
    EXPECT_THAT(gen.text().toStdString(), HasSubstr("File select was canceled\n[b]>[/b] Folder select was canceled"));

    // Through the dialogs as the buttons run them.
    master_workbook::product_workbook().write(workbook);
    // Replaces the real dialog, so the button's whole path runs: the coroutine asks for a file,
    // gets the workbook and parses it.
    gen.choose_file = [this](filedialog::FileArgs args) -> QCoro::Task<std::optional<QString>> {
        EXPECT_EQ(args.title, "Select a configuration file");
        co_return QString(workbook); // a copy: the chosen path is handed over
    };
    gen.get_local_file_dialog();
    // Lets the event loop run before the result is read.
    QTest::qWait(1);
    EXPECT_EQ(gen.products(), (QStringList{"None", "P1", "P2"}));

    ConfigGeneratorPanel panel;
    ConfigGenerator *modal = panel.generator();
    ASSERT_TRUE(modal);
    // No layout is placed in this test, so the modal is told by hand that its layout is there.
    modal->on_layout();
    panel.set_shown(true);
    // The first opening may need the event loop, hence a wait with a limit. The second one below
    // is asserted straight after set_shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return modal->is_open(); }, 10000));
    const auto *first = modal->interface();
    modal->local_file_chosen(workbook);
    modal->select_product(QStringLiteral("P1"));
    // None, P1 and P2: there is state to lose, so the reset checked below means something.
    ASSERT_EQ(modal->products().size(), 3);

    panel.set_shown(false);
    EXPECT_FALSE(modal->is_open());
    // The lists, the selection and the console are already back at their start while the modal is
    // closed, not just at the next opening.
    EXPECT_EQ(modal->products(), QStringList{"None"});
    EXPECT_EQ(modal->product(), "None");
    EXPECT_THAT(modal->text().toStdString(), HasSubstr("Generate configurations and select the output folder"));

    panel.set_shown(true);
    ASSERT_TRUE(modal->is_open());
    EXPECT_TRUE(modal->interface()->config_file_path().isEmpty());
    EXPECT_EQ(modal->interface()->parser(), nullptr);
    EXPECT_EQ(modal->products(), QStringList{"None"});
    Q_UNUSED(first);
}

TEST_F(Generator, LayoutsLoadWithoutWarningsAndTheGeneratorAfterAParseIsKept)
{
    // Any earlier entry is dropped, so the panel made from this name further down must come from
    // register_panels.
    panel_registry::unregister_panel(QStringLiteral("ConfigGeneratorPanel"));
    hudpanels_factory_modules::register_panels(QDir::currentPath());
    // Created before the first layout, so that warnings from loading are counted as well.
    zvstyle_v3::qmltest::WarningRecorder warnings;

    const MenuPanel config = panel_registry::make_panel(QStringLiteral("FactoryConfigPanel"));
    ASSERT_TRUE(config.object);
    // The registry returns a plain pointer; the test takes ownership of it.
    panels.emplace_back(config.object);
    ASSERT_TRUE(place(FactoryConfigPanel::LAYOUT, config.object));
    static_cast<FactoryConfigPanel *>(config.object)->set_shown(true);
    QTest::qWait(20);
    static_cast<FactoryConfigPanel *>(config.object)->set_shown(false);
    // The first layout leaves the shared window before the generator is placed, so it cannot
    // appear in the picture.
    items.clear();

    const MenuPanel made = panel_registry::make_panel(QStringLiteral("ConfigGeneratorPanel"));
    ASSERT_TRUE(made.object);
    panels.emplace_back(made.object);
    auto *wrapper = qobject_cast<ConfigGeneratorPanel *>(made.object);
    ASSERT_TRUE(wrapper);
    // Shown before its layout exists, the reverse of the previous test. The modal has to open in
    // this order as well.
    wrapper->set_shown(true);
    ASSERT_TRUE(place(ConfigGeneratorPanel::LAYOUT, wrapper));
    ConfigGenerator *modal = wrapper->generator();
    ASSERT_TRUE(QTest::qWaitFor([&] { return modal->is_open(); }, 10000));
    master_workbook::product_workbook().write(workbook);
    modal->select_product_line(QStringLiteral("Morvic"));
    modal->local_file_chosen(workbook);
    modal->select_product(QStringLiteral("P1"));
    modal->select_electrical_version(QStringLiteral("E2"));
    modal->select_mechanical_version(QStringLiteral("M1"));
    modal->save_folder_chosen(out, false);
    // About 100 ms of event loop, so that late bindings and drawing have run before the warnings
    // are read and the picture is taken.
    for (int i = 0; i < 10; ++i)
        QTest::qWait(10);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    // The picture is saved for a person to look at. The test fails if it cannot be written but
    // compares nothing in it.
    EXPECT_TRUE(window->grabWindow().save(test_artifact(QStringLiteral("config_generator_after_parse.png"))));
    wrapper->set_shown(false);
}

} // namespace
