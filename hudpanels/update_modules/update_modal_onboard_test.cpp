// The update dialog of an arm with an on-board computer: a bundle updates the computer's software
// on openssh's server on 127.0.0.1 and then flashes the arm's boards through it (the base device
// on the memory-board bus plays the arm's batch flashing), and a computer whose host key is not
// known is asked about before anything runs.
#include "hudpanels/update_modules/update_modal.h"

#include "HC_Core/update/update_modules/morvic_update/update_morvic_708_703_udp.h"
#include "HC_Core/update/update_modules/morvic_update/update_morvic_zo2_udp.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"

#include "gui_test_app.h"
#include "main_frame_screen.h"
#include "update_dialog_support.h"
#include "onboard_arm_fixture.h"
#include "zip_packages.h"
#include "zvstyle_v3/zvapplication.h"

#include <QDir>

using namespace std::chrono_literals;

namespace {

// Bases are constructed left to right, so GuiAppFirst is complete before OnboardArmTest begins.
// Tests run a real dialog against the fixture's arm and server, and judge it by what reached them
// (uploads, batch operations, files in the server's home) as well as by the dialog's own state.
class OnboardDialogTest : public GuiAppFirst, public OnboardArmTest {
protected:
    void SetUp() override
    {
        OnboardArmTest::SetUp();
        // A fatal failure or skip in the base SetUp() returns only from that function, so without
        // this check the lines below would go on to use a server and arm that may not be ready.
        if (HasFatalFailure() || IsSkipped())
            return;
        // These are statics read by every dialog in the process, so they are set before a test
        // builds one. The product watch drops from 200 ms to 50 ms and the accessory check from
        // 0.3 s to 0.2 s.
        UpdateModal::layout_folder = QStringLiteral(HC_BUILD_ROOT);
        UpdateModal::accessory_timeout_s = 0.2;
        UpdateProgressChild::POLL_PERIOD = 50ms;
        UpdateModal::PRODUCT_WATCH = 50ms;
        // The same tag that cache_bundle() writes into image_requirement.txt; change both
        // together.
        server.set_docker_images({QStringLiteral("morvic/arm_software:2.1")});
        arm->name.set(QStringLiteral("Left arm"));
    }
    void TearDown() override
    {
        // The folder and the busy flag outlive the test object, so they are reset here, which also
        // happens when an ASSERT left the test early.
        UpdateModal::layout_folder.clear();
        ZVApplication::instance().set_bootloader_is_running(false);
        OnboardArmTest::TearDown();
    }
    QByteArray file_bytes(const QString &path)
    {
        // A file that can't be opened fails the test but doesn't stop it: the caller then gets
        // empty bytes.
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    // The second line's bundle: the boards' images and the computer's software with its image.
    QString cache_bundle()
    {
        // The archives nest: software.zip goes into the HS2_ZO2 zip, which goes into the bundle.
        // Each inner one is written to disk first because its finished bytes become a member of
        // the next.
        const QString software = QDir(images.path()).filePath(QStringLiteral("software.zip"));
        write_bundle_zip(software, {{"arm/app.py", "print('arm')\n"}});
        const QString zo2 = QDir(images.path()).filePath(QStringLiteral("HS2_ZO2_v3_0_0.zip"));
        // The script appends a line to install_ran in the home folder, which the first test looks
        // for as proof that it was executed. The image is only a text line followed by 65536
        // filler bytes.
        write_bundle_zip(zo2, {{"software.zip", file_bytes(software)},
                                      {"install_script.sh", "#!/bin/sh\necho installed >> \"$HOME/install_ran\"\n"},
                                      {"image_requirement.txt", "morvic/arm_software:2.1"},
                                      {"image.tar.gz", "image: morvic/arm_software:2.1\n" + QByteArray(64 * 1024, 'x')}});
        // Board images are stored under their bare file names, so they lie at the top level of the
        // bundle beside the computer's zip.
        const UpdateSet set = batch_set();
        zip_packages::Members members{{"HS2_ZO2_v3_0_0.zip", file_bytes(zo2)}};
        for (const auto &[type, entry] : set)
            members.emplace_back(QFileInfo(entry.first).fileName(), file_bytes(entry.first));
        const QString name = QStringLiteral("HM_Software_Update_v7.zip");
        const QString path = QDir(filepaths::folders().download_software).filePath(name);
        QDir().mkpath(filepaths::folders().download_software);
        // Clears a bundle left by an earlier test; when there is none, the failed removal is
        // ignored.
        QFile::remove(path);
        write_bundle_zip(path, members);
        // Only the name is returned, since the dialog chooses bundles by name from its list.
        return name;
    }
    bool examine(UpdateModal &dialog, const QString &name) { return examine_bundle(dialog, name, LINK_TIMEOUT); }
};

TEST_F(OnboardDialogTest, ABundleUpdatesTheComputerThenFlashesEveryBoardThroughIt)
{
    MainFrameScreen screen;
    // Declared before the dialog, so it is listening while the layout loads and is destroyed after
    // the dialog.
    zvstyle_v3::qmltest::WarningRecorder warnings;
    UpdateModal dialog(arm);
    dialog.open();
    ASSERT_TRUE(examine(dialog, cache_bundle()));
    // Must be an ASSERT: the two indexings below are unchecked. The order matters too, as the
    // computer's block has to come before the boards'.
    ASSERT_EQ(dialog.progress_layouts().size(), 2u) << dialog.status().text().toStdString();
    UpdateProgressLayout &computer = *dialog.progress_layouts()[0];
    UpdateProgressLayout &boards = *dialog.progress_layouts()[1];
    EXPECT_EQ(computer.runner().name(), QStringLiteral("Computer - UDP"));
    EXPECT_EQ(boards.runner().name(), QStringLiteral("Base & Joints - UDP"));
    EXPECT_EQ(boards.runner().update_device_id_list(), (QList<int>{13, 1, 2, 3, 4, 5, 6, 7, 12}));
    computer.toggle_show();
    boards.toggle_show();

    // Mid-run, while the joints are written: both blocks on screen.
    scripts[703] = all_done_in_steps(7);
    bool pictured = false;
    QObject::connect(&boards.runner(), &UpdateBase::status_msg_changed, [&](const QString &text) {
        // Status text changes many times in a run; the flag limits the picture and the bounds
        // check to the first message for device 4.
        if (pictured || !text.startsWith(QLatin1String("Uploading Firmware to device 0x04")))
            return;
        pictured = true;
        // The view's rectangle is in its own coordinates, so it is mapped to the scene before
        // being compared with the 1280x800 area.
        const QRectF inside = dialog.view()->mapRectToScene(dialog.view()->boundingRect());
        EXPECT_TRUE(QRectF(0, 0, 1280, 800).contains(inside)) << inside.width() << "x" << inside.height();
        screen.shot(QStringLiteral("update_dialog_onboard_mid_run.png"));
    });
    EXPECT_TRUE(wait_value(dialog.run())) << dialog.status().text().toStdString();
    // Without this, a status text that never matched would skip the bounds check above unnoticed.
    EXPECT_TRUE(pictured);
    EXPECT_TRUE(std::filesystem::exists(server.user_home() / "install_ran"));
    // Three files serve the nine listed devices, so an image is uploaded once and not once per
    // device.
    EXPECT_EQ(uploaded(), (QStringList{"HS2_703_v1_4_10.hex", "HS2_708_v1_2_3.hex", "HS2_711_v2_0_1.hex"}));
    EXPECT_EQ(operations.size(), 6u);
    for (const auto &block : dialog.progress_layouts())
        for (const UpdateProgressChild *line : block->board_lines())
            EXPECT_EQ(line->percentage(), 100) << block->runner().name().toStdString() << " " << line->device_id();
    screen.shot(QStringLiteral("update_dialog_onboard_done.png"));
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    // Closing is refused during a run, so success here also shows that the dialog has left its
    // running state.
    EXPECT_TRUE(dialog._close_panel());
    expect_sending_back();
}

TEST_F(OnboardDialogTest, AnUnknownHostKeyIsAskedBeforeAnythingRunsAndTrustedOnlyOnConfirmation)
{
    const auto known_hosts = home.settings_folder() / onboard::OnboardComputerSettings::KNOWN_HOSTS_FILE;
    // Removed before the run so that the server's key is unknown; the first test keeps the file
    // and is never asked.
    std::filesystem::remove(known_hosts);
    MainFrameScreen screen;
    zvstyle_v3::qmltest::WarningRecorder warnings;
    UpdateModal dialog(arm);
    dialog.open();
    ASSERT_TRUE(examine(dialog, cache_bundle()));
    ASSERT_EQ(dialog.progress_layouts().size(), 2u);

    // The run doesn't wait for the operator: it ends with false and leaves the question open, and
    // a later answer starts a new run.
    EXPECT_FALSE(wait_value(dialog.run()));
    ASSERT_TRUE(dialog.host_keys().asking());
    EXPECT_EQ(dialog.host_keys().fingerprint(), server.fingerprint());
    EXPECT_FALSE(ZVApplication::instance().bootloader_is_running());
    // Nothing ran: no upload, no batch, no image touched.
    EXPECT_TRUE(uploaded().isEmpty());
    EXPECT_TRUE(operations.empty());
    EXPECT_TRUE(server.docker_calls().isEmpty());
    // A missing and an empty file both count as nothing trusted. The existence test comes first
    // because file_size() throws on a missing path.
    EXPECT_FALSE(std::filesystem::exists(known_hosts) && std::filesystem::file_size(known_hosts) > 0);
    // The start stays disabled while the question is open, so it can't be bypassed by starting
    // again.
    EXPECT_TRUE(dialog.update_disabled());
    const QImage asked = screen.shot(QStringLiteral("update_dialog_onboard_host_key.png"));
    EXPECT_FALSE(asked.isNull());

    // Refused: nothing is trusted and the start is offered again.
    dialog.refuse_host_key();
    EXPECT_FALSE(dialog.host_keys().asking());
    EXPECT_FALSE(dialog.update_disabled());
    EXPECT_FALSE(std::filesystem::exists(known_hosts) && std::filesystem::file_size(known_hosts) > 0);

    // Asked again and confirmed: the key is added and the run goes through.
    EXPECT_FALSE(wait_value(dialog.run()));
    // Being asked a second time shows that a refusal is not remembered.
    ASSERT_TRUE(dialog.host_keys().asking());
    // Confirming both stores the key and runs again, so this result is that of the whole update.
    EXPECT_TRUE(wait_value(dialog.confirm_host_key())) << dialog.status().text().toStdString();
    EXPECT_TRUE(std::filesystem::file_size(known_hosts) > 0);
    // The count covers the whole test: six, as in a single full run, means the two unanswered
    // attempts added none.
    EXPECT_EQ(operations.size(), 6u);
    EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join(u'\n').toStdString();
    expect_sending_back();
}

} // namespace
