// The firmware update dialog on real products: which runners and boards a bundle, the link and
// the product give (and what is refused), a run from the dialog through the real connection
// server and firmware writer onto simulated boards, the run's rules, and a product that goes.
#include "hudpanels/update_modules/update_modal.h"

#include "hudpanels/panel_registry.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"
#include "hudpanels/update_modules/software_update_handler.h"
#include "hudpanels/update_modules/update_panels.h"

#include "fake_update_server.h"
#include "main_frame_screen.h"
#include "update_dialog_support.h"
#include "update_runner_fixture.h"
#include "zip_packages.h"
#include "zvstyle_v3/zvapplication.h"

#include <QDir>

namespace {

// join() is called with no separator, so nothing is put between the lines: a line ending has to be
// part of the line itself.
QByteArray hex_bytes(const HexImage &lines)
{
    return lines.join();
}

// One runner the dialog should make, with the whole set it should be given. The id lists are
// compared in order, so {1, 2, 3} and {3, 2, 1} differ.
struct Expected {
    QString runner;
    // board type -> (image member's file name, device ids)
    std::map<QString, std::pair<QString, QList<int>>> set;
};

// A home of its own: the caches, the update server's settings and the extraction folder are made there.
class UpdateModalTest : public GuiAppFirst, public ArmLinkHome, public UpdateRunnerTest {
protected:
    // A fatal failure or a skip in the base SetUp returns from that function alone, so it is asked
    // for here before the runner table is touched.
    void SetUp() override
    {
        UpdateRunnerTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The copy has to be taken before the loop below, which replaces the table's constructors
        // in place.
        original_ = update_runners::table();
        // Every runner made is recorded with the set it was given, then made as the station makes it.
        for (auto &[name, make] : update_runners::table()) {
            // The captures copy the name and the old constructor before the assignment replaces
            // it. The set is recorded before the real constructor runs, so a runner whose
            // constructor refuses is still found in made.
            make = [this, name = name, real = make](HSProduct &p, UpdateSet s) {
                made.push_back({name, s});
                return real(p, std::move(s));
            };
        }
        // Short periods keep the waits below inside their limits. A board line has 1000 ms, twenty
        // poll periods, before it counts as offline, so one late answer does not matter.
        UpdateModal::accessory_timeout_s = 0.2;
        UpdateProgressChild::POLL_PERIOD = 50ms;
        UpdateProgressChild::OFFLINE_AFTER = 1000ms;
        UpdateModal::PRODUCT_WATCH = 50ms;
    }
    void TearDown() override
    {
        // The wrapped constructors hold this fixture's pointer and the table outlives the fixture,
        // so the original table goes back first. The busy flag belongs to the application object
        // and would otherwise carry over into the next test.
        update_runners::table() = original_;
        ZVApplication::instance().set_bootloader_is_running(false);
        UpdateRunnerTest::TearDown();
    }
    // The zip into the download cache; its name.
    QString cache_bundle(const QString &name, const zip_packages::Members &members)
    {
        // A zip of the same name is removed before writing, so the bundle holds just the members
        // given here. What is returned is the bare name, which is what examine() takes, not the
        // path.
        const QString path = QDir(filepaths::folders().download_software).filePath(name);
        QFile::remove(path);
        zip_packages::write_zip(path, members);
        return name;
    }
    bool examine(UpdateModal &dialog, const QString &name) { return examine_bundle(dialog, name, LINK_TIMEOUT); }
    // The boards answer as running applications (device 12 among them), until a runner sends
    // them back to their bootloader.
    void boards_running(bool accessory)
    {
        // Boards 1, 2, 3 and 12 must already be on the bus, since the pointers are used unchecked.
        // With accessory false, device 12 is both kept in its bootloader and made silent, which is
        // how the cases model an arm whose accessory board does not answer.
        bus.link_board().in_bootloader = false;
        for (int id : {1, 2, 3})
            bus.bus_board(id)->in_bootloader = false;
        bus.bus_board(12)->in_bootloader = !accessory;
        bus.bus_board(12)->silent = !accessory;
    }

    std::map<QString, update_runners::Constructor> original_;
    // Runners in the order they were made, each with a copy of its set. A test that examines
    // several bundles has to clear it between them.
    std::vector<std::pair<QString, UpdateSet>> made;
    // The three images are made from different arguments, so a board that was given another
    // board's image shows up when its memory is read back.
    Image base = make_image(0x0802, 1);
    Image joint = make_image(0x0804, 2, 8);
    Image accessory = make_image(0x0806, 3, 4);
};

// An arm of three joints: the link board is device 13, the joints are 1 to 3 and the accessory
// board is 12.
class MorvicDialogTest : public UpdateModalTest {
protected:
    void SetUp() override
    {
        UpdateModalTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The ids are settled and the boards added before plug(), so the link comes up with the
        // bus complete.
        bus.link_board().device_id = 13;
        for (int id : {1, 2, 3, 12})
            bus.add_bus_board(id);
        plug();
    }
    // The board type is carried by the member's name: 708 for the base, 703 for the joints, 711
    // for the accessory. The tests that use this bundle expect those boards to receive these
    // images.
    zip_packages::Members second_line_bundle() const
    {
        return {{"HS2_708.hex", hex_bytes(base.lines)}, {"HS2_703.hex", hex_bytes(joint.lines)},
                {"HS2_711.hex", hex_bytes(accessory.lines)}};
    }
};

} // namespace

// Each case examines one bundle for a fresh product and compares two things: the runners that were
// constructed, as recorded by the wrapped table, and what the dialog then shows the operator.
TEST_F(MorvicDialogTest, ExaminationGivesTheRunnersAndBoardsOfBundleLinkAndProduct)
{
    // An empty error means the bundle must be offered. An empty expected list means no runner may
    // even be constructed. The two are independent: in the missing image case a runner is made
    // with its set and then refuses, so both are filled.
    struct Case {
        const char *what;
        const char *product;
        CommType link;
        const char *bundle;
        zip_packages::Members members;
        bool accessory_answers;
        std::vector<Expected> expected;
        QString error;
    };
    const zip_packages::Members second = second_line_bundle();
    // In the first case the bundle holds three images but device 12 is silent, so the set has two
    // entries: 708 for {13} and 703 for {1, 2, 3}. The second case differs in that device 12
    // answers, which adds 711 for {12}. The refused link types expect no runner at all.
    const std::vector<Case> cases{
        {"second line, device 12 silent", "ProductMorvic3", CommType::SERIAL, "HM_Software_Update_v1.zip", second, false,
         {{"UpdateMorvic708703Serial", {{HS2_708_STR, {"HS2_708.hex", {13}}}, {HS2_703_STR, {"HS2_703.hex", {1, 2, 3}}}}}}},
        {"second line, device 12 answers", "ProductMorvic3", CommType::SERIAL, "HM_Software_Update_v2.zip", second, true,
         {{"UpdateMorvic708703Serial",
           {{HS2_708_STR, {"HS2_708.hex", {13}}}, {HS2_703_STR, {"HS2_703.hex", {1, 2, 3}}}, {HS2_711_STR, {"HS2_711.hex", {12}}}}}}},
        // "703" in the bundle's own folder name matched every member before; the base image goes
        // to the base and the joint image to the joints.
        {"a folder named 703", "ProductMorvic3", CommType::SERIAL, "HM_Software_Update_703.zip", second, false,
         {{"UpdateMorvic708703Serial", {{HS2_708_STR, {"HS2_708.hex", {13}}}, {HS2_703_STR, {"HS2_703.hex", {1, 2, 3}}}}}}},
        // A first-line image in a second-line bundle is not a second-line joint image.
        {"first-line image beside", "ProductMorvic3", CommType::SERIAL, "HM_Software_Update_v3.zip",
         {{"HS1_703.hex", hex_bytes(joint.lines)}, {"HS2_708.hex", hex_bytes(base.lines)}, {"HS2_703.hex", hex_bytes(joint.lines)}},
         false,
         {{"UpdateMorvic708703Serial", {{HS2_708_STR, {"HS2_708.hex", {13}}}, {HS2_703_STR, {"HS2_703.hex", {1, 2, 3}}}}}}},
        // Both master-arm 705 images carry the code "705": each goes to its own board by its full
        // type in the name, whatever their order, and every id is listed once.
        {"master arm", "MasterArm", CommType::SERIAL, "MA_Software_Update_v3.zip",
         {{"HC_705_Rev2_0_EndEff.hex", hex_bytes(accessory.lines)}, {"HC_703.hex", hex_bytes(joint.lines)},
          {"HC_705_Rev2_0_BASE.hex", hex_bytes(base.lines)}, {"HC_703_copy.hex", hex_bytes(joint.lines)}},
         false,
         {{"UpdateMasterArm705Serial",
           {{HC_705_BASE_STR, {"HC_705_Rev2_0_BASE.hex", {206}}},
            {HC_703_STR, {"HC_703.hex", {194, 195, 196, 197, 198, 199}}},
            {HC_705_END_STR, {"HC_705_Rev2_0_EndEff.hex", {192}}}}}}},
        {"master arm on TCP", "MasterArm", CommType::TCP, "MA_Software_Update_v1.zip",
         {{"HC_705_Rev2_0_BASE.hex", hex_bytes(base.lines)}}, false, {}, "Connections of type TCP are not supported."},
        {"master arm on the simulator", "MasterArm", CommType::SIMULATOR, "MA_Software_Update_v2.zip",
         {{"HC_705_Rev2_0_BASE.hex", hex_bytes(base.lines)}}, false, {}, "Connections of type SIMULATOR are not supported."},
        // The base board's image is missing: the runner's constructor refuses, nothing is offered.
        {"missing image", "ProductMorvic3", CommType::SERIAL, "HM_Software_Update_v4.zip",
         {{"HS2_703.hex", hex_bytes(joint.lines)}}, false,
         {{"UpdateMorvic708703Serial", {{HS2_703_STR, {"HS2_703.hex", {1, 2, 3}}}}}},
         "Could not detect all update files. Please try another folder."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The record is shared by the cases; without this the count below would include the
        // runners of the case before.
        made.clear();
        boards_running(c.accessory_answers);
        HSProduct &product = make_product(QString::fromLatin1(c.product));
        // The link's type is changed after the product is made and put back once the examination
        // is over, because the same link serves the next case.
        com3->set_type(c.link);
        UpdateModal dialog(&product);
        dialog.open();
        ASSERT_TRUE(examine(dialog, cache_bundle(QString::fromLatin1(c.bundle), c.members)));
        com3->set_type(CommType::SERIAL);

        // This must be fatal: the loop below uses the index of made to reach into c.expected.
        ASSERT_EQ(made.size(), c.expected.size());
        for (std::size_t i = 0; i < made.size(); ++i) {
            EXPECT_EQ(made[i].first, c.expected[i].runner);
            std::map<QString, std::pair<QString, QList<int>>> got;
            // The images are extracted to a folder whose path the table cannot know, so the path
            // is cut down to the file name before comparing.
            for (const auto &[type, entry] : made[i].second)
                got[type] = {QFileInfo(entry.first).fileName(), entry.second};
            // Comparing whole maps also catches a board type too many, such as a 711 entry for a
            // silent device 12.
            EXPECT_EQ(got, c.expected[i].set);
        }
        // The verbose history keeps full messages, whereas the short text may cut one before the
        // words looked for.
        const QString errors = dialog.status().verbose_history();
        if (c.error.isEmpty()) {
            EXPECT_FALSE(errors.contains(QStringLiteral("Error:"))) << errors.toStdString();
            EXPECT_EQ(dialog.progress_layouts().size(), c.expected.size());
            EXPECT_FALSE(dialog.update_disabled());
            EXPECT_TRUE(dialog.status().text().contains(QStringLiteral("to begin upload")));
        } else {
            EXPECT_TRUE(errors.contains(c.error)) << errors.toStdString();
            EXPECT_TRUE(dialog.progress_layouts().empty());
            EXPECT_TRUE(dialog.update_disabled());
        }
        // Refresh has to be available after a refusal as well as after a success, so that the
        // operator can choose another bundle.
        EXPECT_FALSE(dialog.refresh_disable());
        // The product goes at the end of its case, so the next one starts with a product and a
        // dialog of its own.
        product.remove_self();
    }
}

// The whole path in one run: list, download, examination, writing, and the memory of the simulated
// boards read back at the end.
TEST_F(MorvicDialogTest, ABundleFromTheServerFlashesTheArmFromTheDialog)
{
    HttpResponder http;
    FakeUpdateServer server(http);
    // The settings are saved before the dialog is made, so that its download goes to the local
    // server.
    server.maker_settings().save();
    // The list also names a master-arm bundle, so the choice checked below shows that the dialog
    // picks by the product's kind.
    server.set_list("MA_Software_Update_v2.zip HM_Software_Update_v5.zip");
    // This zip is built outside the download cache; the dialog can reach its content through the
    // server alone.
    const QString bundle_path = QDir(folder.path()).filePath("bundle.zip");
    zip_packages::write_zip(bundle_path, second_line_bundle());
    QFile bundle(bundle_path);
    ASSERT_TRUE(bundle.open(QIODevice::ReadOnly));
    server.put_bundle("HM_Software_Update_v5.zip", bundle.readAll());

    boards_running(true);
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateModal dialog(&arm);
    dialog.open();
    bool examined = false;
    // Connected before download() is called, so the signal cannot come too early to be seen. The
    // test never asks for an examination itself: the download has to lead to it.
    QObject::connect(&dialog, &UpdateModal::examined, [&] { examined = true; });
    dialog.download();
    ASSERT_TRUE(run_until([&] { return examined; }, LINK_TIMEOUT)) << dialog.status().verbose_history().toStdString();
    EXPECT_EQ(dialog.choice(), QStringLiteral("HM_Software_Update_v5.zip"));
    EXPECT_TRUE(dialog.firmware_list().contains(QStringLiteral("HM_Software_Update_v5.zip")));
    ASSERT_EQ(dialog.progress_layouts().size(), 1u);
    UpdateProgressLayout &block = *dialog.progress_layouts().front();
    // The order matters here: the link board 13 comes first, then the joints, then the accessory
    // board.
    EXPECT_EQ(block.runner().update_device_id_list(), (QList<int>{13, 1, 2, 3, 12}));
    // The boards answer their version while the dialog waits.
    ASSERT_TRUE(run_until([&] { return block.board_lines().front()->online(); }, LINK_TIMEOUT));

    // Every change of the flag is recorded. {true, false} at the end therefore means the station
    // became busy once and was released once, with no flicker between.
    std::vector<bool> busy;
    QObject scope; // the application object outlives this test: the connection must not
    QObject::connect(&ZVApplication::instance(), &ZVApplication::bootloader_is_running_changed, &scope,
                     [&] { busy.push_back(ZVApplication::instance().bootloader_is_running()); });
    // No operator is present to act on the runner's request, so the test answers it by having the
    // bus forget its partial command. The same is done once by hand before the run starts.
    QObject::connect(&block.runner(), &UpdateBase::on_start_intervention_request, [this] { bus.forget_partial_command(); });
    bus.forget_partial_command();
    // While the runner writes, no board line asks its board for anything.
    auto polls = [&] {
        int n = 0;
        for (UpdateProgressChild *line : block.board_lines())
            n += line->polls_sent();
        return n;
    };
    // Being optional, it tells "no progress was reported" from "no polls had been sent": zero is a
    // valid count.
    std::optional<int> polls_at_first_write;
    int polls_at_last_write = 0;
    // The first progress report fixes the baseline and each later one overwrites the last count.
    // If 7 polls had been sent at the first report, 7 must still be the count at the final one.
    // The same moments are used to check that the dialog refuses to close.
    QObject::connect(&block.runner(), &UpdateBase::on_child_status_percentage, [&](int, double) {
        if (!polls_at_first_write)
            polls_at_first_write = polls();
        polls_at_last_write = polls();
        EXPECT_FALSE(dialog._close_panel());
    });
    // An error thrown by the run is kept apart from a result of false, so the two fail with
    // different checks.
    const auto outcome = wait_outcome(dialog.run());
    ASSERT_FALSE(outcome.error);
    EXPECT_TRUE(outcome.value.value_or(false)) << dialog.status().verbose_history().toStdString();
    // Checked after the run has returned, so a flag left set would show as a lone true.
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    ASSERT_TRUE(polls_at_first_write);
    EXPECT_EQ(polls_at_last_write, *polls_at_first_write);
    for (UpdateProgressChild *line : block.board_lines())
        EXPECT_EQ(line->percentage(), 100.0) << line->device_text().toStdString();
    // 100 percent is just what the runner reports. These reads compare the boards' memory with the
    // image, starting at the image's own address.
    EXPECT_EQ(bus.link_board().read(base.start, base.bytes.size()), base.bytes);
    for (int id : {1, 2, 3})
        EXPECT_EQ(bus.bus_board(id)->read(joint.start, joint.bytes.size()), joint.bytes) << id;
    EXPECT_EQ(bus.bus_board(12)->read(accessory.start, accessory.bytes.size()), accessory.bytes);
    EXPECT_TRUE(dialog.update_disabled()); // a new choice is needed for a new run
    EXPECT_FALSE(dialog.bootloader_status());
    EXPECT_TRUE(dialog._close_panel());
    for (UpdateProgressChild *line : block.board_lines())
        EXPECT_FALSE(line->polling());
    // With the run over and polling stopped, the link must be free for its other users again.
    expect_link_given_back();
}

TEST_F(MorvicDialogTest, ACancelledDownloadAndAClearedCacheLeaveNothingChosen)
{
    HttpResponder http;
    FakeUpdateServer server(http);
    server.maker_settings().save();
    server.set_list("HM_Software_Update_v6.zip");
    // Requests for anything but the bundle return nullopt and are not answered by this handler, so
    // the list can still be fetched normally.
    http.handle([](const HttpResponder::Request &r) -> std::optional<HttpResponder::Response> {
        if (!r.path().endsWith(QLatin1String("HM_Software_Update_v6.zip")))
            return std::nullopt;
        // 40000 bytes in pieces of 1000 make 40 pieces; at 50 ms each the transfer takes about two
        // seconds, which leaves time to cancel it midway.
        HttpResponder::Response slow{200, QByteArray(40000, 'z'), "application/zip"};
        slow.piece = 1000;
        slow.piece_delay = 50ms;
        return slow;
    });
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateModal dialog(&arm);
    dialog.open();
    dialog.download();
    ASSERT_TRUE(run_until([&] { return dialog.status().text().contains(QStringLiteral("Downloading")); }, 5000ms));
    EXPECT_FALSE(dialog._close_panel()); // not while downloading
    dialog.cancel_download();
    // The download counts as ended as soon as cancel_download() returns, while the message may
    // arrive later and is waited for.
    EXPECT_FALSE(dialog.downloading());
    ASSERT_TRUE(run_until([&] { return dialog.status().text().contains(QStringLiteral("Download canceled.")); }, 2000ms))
        << dialog.status().verbose_history().toStdString() << "|" << dialog.status().text().toStdString();
    // Hidden files are listed too, so a partial download kept under a dot name would also fail the
    // check.
    const QDir cache(filepaths::folders().download_software);
    EXPECT_TRUE(cache.entryList(QDir::Files | QDir::Hidden).isEmpty()) << cache.entryList(QDir::Files | QDir::Hidden).join(' ').toStdString();

    // Clearing an empty dialog would prove little, so a bundle is examined first to give it a
    // choice and a runner to lose.
    ASSERT_TRUE(examine(dialog, cache_bundle("HM_Software_Update_v1.zip", second_line_bundle())));
    ASSERT_FALSE(dialog.progress_layouts().empty());
    dialog.clear_cached_updates();
    EXPECT_EQ(dialog.choice(), UpdateModal::NONE);
    EXPECT_EQ(dialog.firmware_list(), QStringList{UpdateModal::NONE});
    EXPECT_TRUE(dialog.progress_layouts().empty());
    EXPECT_TRUE(dialog.update_disabled());
    EXPECT_TRUE(cache.entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(dialog._close_panel());
}

TEST_F(MorvicDialogTest, TheSetupCardTheMasterArmBoxAndTheToolsItemGetTheUpdatePanels)
{
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    // The maker starts out empty, so what the lines below call can only have come from
    // register_makers(). This also depends on other tests putting it back to empty.
    ASSERT_FALSE(update_dialogs::update_modal_maker());
    update_panels::register_makers();
    // Each press makes a new dialog for the product it is given.
    auto first = update_dialogs::update_modal_maker()(&arm);
    auto second = update_dialogs::update_modal_maker()(&arm);
    // The maker returns the general Dialog type; the cast proves which dialog it made and gives
    // access to its product and kind.
    auto *dialog = dynamic_cast<UpdateModal *>(first.get());
    ASSERT_TRUE(dialog);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(dialog->product(), &arm);
    EXPECT_EQ(dialog->kind(), SoftwareTypes::HM_SOFTWARE_UPDATE);
    // The Tools item "Update": shown, it opens the station's update dialog.
    station_update::settings_source() = [] {
        // The source is replaced before the panel is made, so the check goes to a loopback address
        // and ends in an error the test can predict.
        MakerSettings s = MakerSettings::built_in();
        s.update_server_url = QStringLiteral("http://127.0.0.1:9"); // nobody answers there
        return s;
    };
    const MenuPanel panel = panel_registry::make_panel(QStringLiteral("SoftwareUpdateButton"));
    auto *button = qobject_cast<SoftwareUpdateButton *>(panel.object);
    ASSERT_TRUE(button);
    button->set_shown(true);
    ASSERT_TRUE(button->dialog());
    EXPECT_TRUE(button->dialog()->is_open());
    // The check runs in the background. Its message begins with "Checking" until an outcome is
    // known, and the outcome is read only after that.
    ASSERT_TRUE(run_until([&] { return !button->dialog()->message().startsWith(QStringLiteral("Checking")); }, 5000ms));
    EXPECT_EQ(button->dialog()->message(), QStringLiteral("An error occurred during the update check."));
    button->dialog()->close();
    EXPECT_FALSE(button->dialog()->is_open());
    // The registry hands over a plain pointer and the test deletes it. The dialog is closed first
    // because it is reached through the button.
    delete button;
    // These are global, so they are emptied again for the tests that follow.
    station_update::settings_source() = {};
    update_dialogs::update_modal_maker() = {};
    panel_registry::unregister_panel(QStringLiteral("SoftwareUpdateButton"));
}

namespace {

// A runner whose run is scripted: it records whether the station was marked busy and whether the
// dialog let itself be closed while it ran.
class ScriptedRunner : public UpdateBase {
public:
    // The dialog pointer and the log are held by reference, so both variables must outlive any
    // run. The base class gets an empty set, so device id 1 is given by hand.
    ScriptedRunner(HSProduct &product, QString name, bool result, UpdateModal *&dialog, QStringList &log)
        : UpdateBase(product, {}), name_(std::move(name)), result_(result), dialog_(dialog), log_(log)
    {
        set_update_device_id_list({1});
    }
    QString name() const override { return name_; }

protected:
    // It awaits nothing, so the whole script runs in one go and leaves the link's hold untouched.
    QCoro::Task<bool> run_update(HoldSwitch::Hold &) override
    {
        // The bools are written as 1 and 0, giving for example "first busy=1 closed=0". The call
        // to _close_panel() is a real attempt to close the dialog in mid-run.
        log_ << QStringLiteral("%1 busy=%2 closed=%3")
                    .arg(name_)
                    .arg(ZVApplication::instance().bootloader_is_running())
                    .arg(dialog_->_close_panel());
        co_return result_;
    }

private:
    QString name_;
    bool result_;
    UpdateModal *&dialog_;
    QStringList &log_;
};

} // namespace

// Two scripted runners take the place of real ones, so no board is written and the result depends
// on the dialog's own rules.
TEST_F(MorvicDialogTest, AFirstRunnerThatFailsStopsTheRun)
{
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    auto dialog = std::make_unique<UpdateModal>(&arm);
    // The runners keep a reference to this variable, so it is a named local rather than a
    // temporary from get().
    UpdateModal *raw = dialog.get();
    dialog->open();
    QStringList log;
    ASSERT_TRUE(dialog->add_runner(std::make_unique<ScriptedRunner>(arm, "first", false, raw, log), true, true));
    ASSERT_TRUE(dialog->add_runner(std::make_unique<ScriptedRunner>(arm, "second", true, raw, log), true, true));
    // Runners added by hand bypass the bundle's examination, so its closing step is called here;
    // the start is expected to be enabled after it.
    dialog->finish_examination();
    ASSERT_FALSE(dialog->update_disabled());
    EXPECT_FALSE(wait_value(dialog->run()));
    // The second runner never ran; the station was busy for the first, and the dialog stayed.
    EXPECT_EQ(log, QStringList{QStringLiteral("first busy=1 closed=0")});
    EXPECT_FALSE(ZVApplication::instance().bootloader_is_running());
    EXPECT_TRUE(dialog->update_disabled());
    EXPECT_TRUE(dialog->is_open());
    EXPECT_TRUE(dialog->_close_panel());
}

TEST_F(MorvicDialogTest, AProductRemovedWhileTheDialogIsReadyClosesIt)
{
    boards_running(false);
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic3"));
    UpdateModal dialog(&arm);
    dialog.open();
    ASSERT_TRUE(examine(dialog, cache_bundle("HM_Software_Update_v1.zip", second_line_bundle())));
    ASSERT_EQ(dialog.progress_layouts().size(), 1u);
    // Taken before the product goes, while the block still exists. The pointers must not be used
    // after the removal, when the layouts are gone.
    const auto lines = dialog.progress_layouts().front()->board_lines();
    // The removal has to hit a dialog that is already talking to the boards, so at least one poll
    // is awaited first.
    ASSERT_TRUE(run_until([&] { return lines.front()->polls_sent() > 0; }, LINK_TIMEOUT));
    bool closed = false;
    QObject::connect(&dialog, &UpdateModal::closed, [&] { closed = true; });

    // Nobody tells the dialog directly; it has 2000 ms to notice, forty of the 50 ms watch periods
    // set in SetUp.
    arm.remove_self();
    ASSERT_TRUE(run_until([&] { return closed; }, 2000ms));
    EXPECT_FALSE(dialog.is_open());
    EXPECT_TRUE(dialog.progress_layouts().empty());
    EXPECT_TRUE(dialog.update_disabled());
    // The start refuses a product that went.
    EXPECT_FALSE(wait_value(dialog.run()));
}

namespace {

// The second-line arm of seven joints with its accessory board, for the pictures.
class MorvicSevenLookTest : public UpdateModalTest {
protected:
    void SetUp() override
    {
        UpdateModalTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        // The layouts are taken from the build tree for the pictures; TearDown empties the folder
        // again because it is a static shared with other tests.
        UpdateModal::layout_folder = QStringLiteral(HC_BUILD_ROOT);
        bus.link_board().device_id = 13;
        for (int id : {1, 2, 3, 4, 5, 6, 7, 12})
            bus.add_bus_board(id);
        plug();
        bus.link_board().in_bootloader = false;
        // All boards, the accessory included, start as running applications, so the set gets all
        // nine ids.
        for (int id : {1, 2, 3, 4, 5, 6, 7, 12})
            bus.bus_board(id)->in_bootloader = false;
    }
    void TearDown() override
    {
        UpdateModal::layout_folder.clear();
        UpdateModalTest::TearDown();
    }
};

} // namespace

TEST_F(MorvicSevenLookTest, TheDialogWaitingExaminedRunningAndInDetail)
{
    MainFrameScreen screen;
    HSProduct &arm = make_product(QStringLiteral("ProductMorvic7"));
    arm.name.set(QStringLiteral("Left arm"));
    // Made before the dialog, so that warnings raised while its view loads are recorded as well.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    UpdateModal dialog(&arm);
    dialog.open();
    ASSERT_TRUE(dialog.view());
    screen.shot(QStringLiteral("update_dialog_waiting.png"));

    const QString name = cache_bundle("HM_Software_Update_v5.zip",
                                      {{"HS2_708.hex", hex_bytes(base.lines)}, {"HS2_703.hex", hex_bytes(joint.lines)},
                                       {"HS2_711.hex", hex_bytes(accessory.lines)}});
    ASSERT_TRUE(examine(dialog, name));
    ASSERT_EQ(dialog.progress_layouts().size(), 1u);
    UpdateProgressLayout &block = *dialog.progress_layouts().front();
    EXPECT_EQ(block.runner().update_device_id_list(), (QList<int>{13, 1, 2, 3, 4, 5, 6, 7, 12}));
    // The block is unfolded before the size check, so the dialog is measured with its board lines
    // showing.
    block.toggle_show();
    // The last line is device 12, so the picture waits for the board at the end of the list.
    ASSERT_TRUE(run_until([&] { return block.board_lines().back()->online(); }, LINK_TIMEOUT));
    // Every line the operator reaches lies inside the window.
    const QRectF inside = dialog.view()->mapRectToScene(dialog.view()->boundingRect());
    EXPECT_TRUE(QRectF(0, 0, 1280, 800).contains(inside)) << inside.x() << "," << inside.y() << " " << inside.width()
                                                          << "x" << inside.height();
    screen.shot(QStringLiteral("update_dialog_examined.png"));

    // Board 2 misses its selection: the run ends with a red error.
    bus.bus_board(2)->ignore_command = SELECT;
    bus.bus_board(2)->ignore_times = 1;
    bool pictured = false;
    // A request can come more than once. The bus is answered each time, but the picture is taken
    // at the first.
    QObject::connect(&block.runner(), &UpdateBase::on_start_intervention_request, [&] {
        bus.forget_partial_command();
        if (pictured)
            return;
        pictured = true;
        // The flash is on while the operator must act: its second step raises the red.
        QTimer::singleShot(StatusLayout::FLASH_STEP_MS + 150, [&] {
            EXPECT_TRUE(dialog.status().intervention_required());
            screen.shot(QStringLiteral("update_dialog_intervention.png"));
        });
    });
    bus.forget_partial_command();
    EXPECT_FALSE(wait_value(dialog.run()));
    // Without this the run could fail before any request, and the checks inside the timer would be
    // skipped unnoticed.
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(dialog.status().text().contains(QStringLiteral("[color=ff0000]Error: ")));
    screen.shot(QStringLiteral("update_dialog_error.png"));
    // The same error is pictured again with the full history in place of the shortened text.
    dialog.toggle_details();
    screen.shot(QStringLiteral("update_dialog_verbose.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    EXPECT_TRUE(dialog._close_panel());
    expect_link_given_back();
}
