// The on-board computer's own software update against openssh's server on 127.0.0.1 with the
// computer's stand-in docker, for a real arm on the memory-board bus.
#include "HC_Core/update/update_modules/morvic_update/update_morvic_zo2_udp.h"

#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"
#include "onboard_arm_fixture.h"
#include "zip_packages.h"

#include <gtest/gtest.h>

#include <QDirIterator>

using namespace update_defines;
using Runner = UpdateMorvicZO2Udp;
using zip_packages::Members;

namespace {

TEST(ComputerTransferStatusTest, ProgressIsTheSpanShareAndTheTextCountsKiB)
{
    const morvic_update::TransferStatus s = morvic_update::transfer_status(512 * 1024, 2048 * 1024, 20, 50);
    // 512 of 2048 KiB is a quarter; a quarter of the 30 points between 20 and 50 is 7.5, which
    // gives 27.5.
    EXPECT_DOUBLE_EQ(s.percentage, 27.5);
    EXPECT_EQ(s.text, QStringLiteral("Transferred 512 KB of 2,048 KB"));
    // At the full size the percentage is exactly the upper bound, never beyond it.
    EXPECT_DOUBLE_EQ(morvic_update::transfer_status(2048 * 1024, 2048 * 1024, 20, 50).percentage, 50);
}

TEST(ComputerImageNameTest, OnlyPlainImageReferences)
{
    // Between them these use each kind of allowed character, including a registry port after a
    // colon and an underscore.
    for (const char *good : {"morvic/arm:1.4.2", "registry.local:5000/arm_sw:latest", "arm-sw"})
        EXPECT_TRUE(Runner::valid_image_name(QString::fromLatin1(good))) << good;
    // "-rm" and "--help" consist of allowed characters and fail only for their first one; the
    // empty name fails for its length, and the others each hold a character outside the set.
    for (const char *bad : {"", "-rm", "--help", "arm sw", "arm;touch x", "$(id)", "arm`id`", "arm'x", "a\nb", "arm|x"})
        EXPECT_FALSE(Runner::valid_image_name(QString::fromLatin1(bad))) << bad;
}

// Builds bundles member by member, runs the real runner on them and collects its messages and
// percentages. The tests then compare these with what is left in the server's home folder and with
// the docker calls it recorded.
class ComputerUpdateTest : public OnboardArmTest {
protected:
    static constexpr char IMAGE_NAME[] = "morvic/arm_software:2.1";

    // The install script records its run in the home folder and ends with `exit_code`.
    static QByteArray install_script(int exit_code = 0)
    {
        // The marker is written before the exit, so a script ending with 1 leaves it too. The
        // echoed lines let a test see the script's output among the status messages.
        return QStringLiteral("#!/bin/sh\necho \"installing arm software\"\necho ran >> \"$HOME/install_ran\"\n"
                              "echo second line\nexit %1\n")
            .arg(exit_code)
            .toUtf8();
    }
    QByteArray software_zip(const Members &members = {{"arm/app.py", "print('arm')\n"}, {"arm/config.json", "{}"}})
    {
        // The counter gives each zip a path of its own, so a test can build several without
        // overwriting one; bundle() shares it.
        const QString path = QDir(images.path()).filePath(QStringLiteral("software_%1.zip").arg(++made_));
        write_bundle_zip(path, members);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    Members bundle_members(bool with_image, int exit_code = 0, const QByteArray &name = IMAGE_NAME)
    {
        // software.zip has to stay first: tests reach its content through index 0, to compare it
        // or to replace it.
        Members m{{"software.zip", software_zip()}, {"install_script.sh", install_script(exit_code)},
                  {"image_requirement.txt", name}};
        // No real image archive, just a line with the name and 300 KiB of filler, which is enough
        // for the docker of the test server.
        if (with_image)
            m.emplace_back("image.tar.gz", QByteArray("image: ") + name + "\n" + QByteArray(300 * 1024, 'x'));
        return m;
    }
    QString bundle(const Members &members)
    {
        const QString path = QDir(images.path()).filePath(QStringLiteral("HS2_ZO2_v3_0_0_%1.zip").arg(++made_));
        write_bundle_zip(path, members);
        return path;
    }
    std::unique_ptr<Runner> runner(const QString &bundle_path)
    {
        UpdateSet set;
        // The id is the same 14 that the runner would fall back on, so these tests do not tell the
        // two apart.
        set[HS2_ZO2_STR] = {bundle_path, {14}};
        auto r = std::make_unique<Runner>(*arm, set);
        // The lambdas write into the fixture, so the runner must not outlive it. The lists are not
        // emptied here: a test with several runners sees the messages of all of them unless it
        // clears them.
        QObject::connect(r.get(), &UpdateBase::status_msg_changed, [this](const QString &t) { messages << t; });
        QObject::connect(r.get(), &UpdateBase::status_percentage_changed, [this](double p) { percentages << p; });
        QObject::connect(r.get(), &UpdateBase::on_child_status_percentage, [this](int id, double p) {
            child_ids.insert(id);
            child_last = p;
        });
        return r;
    }
    QStringList home_files() const
    {
        QStringList out;
        // Hidden is needed to find files below ".temp_software", whose name starts with a dot.
        QDirIterator it(QString::fromStdString(server.user_home().string()), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            out << QDir(QString::fromStdString(server.user_home().string())).relativeFilePath(it.next());
        // The iterator promises no order, so the list is sorted before it is compared with a fixed
        // one.
        out.sort();
        return out;
    }
    // No local copy stays in the settings folder.
    void expect_no_local_copies() const
    {
        // Has to match the folder name template in examine_bundle; with another prefix there, this
        // check would pass without looking at anything.
        const QStringList left = QDir(QString::fromStdString(home.settings_folder().string()))
                                     .entryList({QStringLiteral("zo2_update_*")}, QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    }
    // Tells that the script was started, not that it succeeded.
    bool installed() const { return std::filesystem::exists(server.user_home() / "install_ran"); }
    static QString last_error(const UpdateBase &r)
    {
        // The runner stops at its first failure, so the last error is the one that ended the run;
        // without errors the text is empty.
        return r.status_errors().isEmpty() ? QString() : r.status_errors().back();
    }

    int made_ = 0;
    QStringList messages;
    QList<double> percentages;
    std::set<int> child_ids;
    // A value that no progress report has, so a child bar that never moved is told from one at 0.
    double child_last = -1;
};

TEST_F(ComputerUpdateTest, WithoutAnImageAMissingImageFailsBeforeAnyUpload)
{
    // No image was given to the server, so the inspect finds none and check_image ends the run.
    auto r = runner(bundle(bundle_members(false)));
    EXPECT_FALSE(run(*r));
    EXPECT_EQ(last_error(*r),
              QStringLiteral("Image Version: morvic/arm_software:2.1 not found. You require the Software and Image "
                             "installation"));
    EXPECT_TRUE(home_files().isEmpty()) << home_files().join(' ').toStdString();
    // The inspect is the only docker call, and the name arrives without the quotes that the shell
    // took off.
    EXPECT_EQ(server.docker_calls(), QStringList{QStringLiteral("image inspect -- morvic/arm_software:2.1")});
    expect_no_local_copies();
    expect_sending_back();
}

TEST_F(ComputerUpdateTest, WithoutAnImageTheSoftwareIsInstalledForTheImageThere)
{
    // The required image is there already, so check_image passes and only the script and
    // software.zip go up.
    server.set_docker_images({QString::fromLatin1(IMAGE_NAME)});
    const Members members = bundle_members(false);
    auto r = runner(bundle(members));
    EXPECT_TRUE(run(*r)) << r->status_errors().join('\n').toStdString();
    EXPECT_TRUE(installed());
    // The script ran and was removed; the software stays for it.
    EXPECT_EQ(home_files(), (QStringList{"install_ran", "software.zip"}));
    QFile uploaded(QString::fromStdString((server.user_home() / "software.zip").string()));
    ASSERT_TRUE(uploaded.open(QIODevice::ReadOnly));
    // Compared byte for byte with the member that went into the bundle, which covers both the
    // local extraction and the upload.
    EXPECT_EQ(uploaded.readAll(), members[0].second);
    for (const char *text : {"Checking ZO2 Image", "Found Image on ZO2", "installing arm software", "second line",
                             "Waiting for zo2 to come back online [8]secs", "Successfully updated ZO2"})
        EXPECT_TRUE(messages.contains(QString::fromLatin1(text))) << text;
    // 50 is the end of the software's upload span; the script's upload, with equal bounds, adds no
    // percentage of its own.
    EXPECT_TRUE(percentages.contains(50));
    EXPECT_EQ(r->status_percentage(), 100);
    // The runner's own bar and the child's follow each other, so both have to end at 100 under id
    // 14.
    EXPECT_EQ(child_ids, std::set<int>{14});
    EXPECT_EQ(child_last, 100);
    expect_no_local_copies();
    expect_sending_back();
}

TEST_F(ComputerUpdateTest, WithAnImageTheBundleGoesUpOnceAndTheImageIsReplaced)
{
    // The second image shows that the removal goes by name and leaves others alone.
    server.set_docker_images({QString::fromLatin1(IMAGE_NAME), QStringLiteral("other:1")});
    const QString path = bundle(bundle_members(true));
    auto r = runner(path);
    EXPECT_TRUE(run(*r)) << r->status_errors().join('\n').toStdString() << "\n" << messages.join('\n').toStdString();
    EXPECT_TRUE(installed());
    EXPECT_TRUE(messages.contains(QStringLiteral("Found image in ZO2 Software")));
    // One upload, of the bundle's size, up to 50 %.
    const QString total = QLocale(QLocale::English).toString(QFileInfo(path).size() / 1024);
    EXPECT_TRUE(messages.contains(QStringLiteral("Transferred %1 KB of %1 KB").arg(total))) << total.toStdString();
    // The fixed marks after the upload, in the order the steps set them, and the final 100.
    for (const double p : {50.0, 55.0, 57.0, 60.0, 80.0, 85.0, 90.0, 100.0})
        EXPECT_TRUE(percentages.contains(p)) << p;
    // No inspect here: an image that comes with the bundle is not looked for first. The removal
    // has to stand before the load.
    EXPECT_EQ(server.docker_calls(),
              (QStringList{"image rm -- morvic/arm_software:2.1", "load"}));
    // The order shows the replacement: the old entry is gone from the front and the loaded one is
    // added at the end.
    EXPECT_EQ(server.docker_images(), (QStringList{"other:1", "morvic/arm_software:2.1"}));
    // Only the named members were unzipped and what the steps remove is gone.
    EXPECT_EQ(home_files(), (QStringList{".temp_software/arm/app.py", ".temp_software/arm/config.json", "install_ran",
                                         "software.zip"}));
    EXPECT_EQ(child_ids, std::set<int>{14});
    expect_sending_back();
}

TEST_F(ComputerUpdateTest, AFailingStepEndsTheRunNamingItAndItsStatus)
{
    // `docker_fails` is the docker subcommand made to fail, with "" for none; a null `error` means
    // that the run must end without errors.
    struct Case {
        const char *name;
        bool with_image;
        int script_exit;
        const char *docker_fails;
        const char *error;
        bool ok;
    };
    const Case cases[] = {
        {"install script without image", false, 1, "", "The install script failed on the ZO2 (exit status 1)", false},
        {"install script with image", true, 1, "", "The install script failed on the ZO2 (exit status 1)", false},
        {"image load", true, 0, "load", "Loading the image failed on the ZO2 (exit status 1)", false},
        // The old image may be absent: its removal failing is only a warning.
        {"old image removal", true, 0, "rm", nullptr, true},
    };
    // The cases share one server, so later ones also run over files that earlier ones left, such
    // as software.zip and ".temp_software". The unzip and mkdir options have to cope with that.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(server.user_home() / "install_ran");
        // Set anew for each case, as a run with an image removes and loads images on the server.
        server.set_docker_images({QString::fromLatin1(IMAGE_NAME)});
        server.fail_docker(QString::fromLatin1(c.docker_fails));
        // Without this, a success message from one case would be found again in the next.
        messages.clear();
        auto r = runner(bundle(bundle_members(c.with_image, c.script_exit)));
        EXPECT_EQ(run(*r), c.ok) << r->status_errors().join('\n').toStdString();
        if (c.error)
            EXPECT_EQ(last_error(*r), QString::fromLatin1(c.error));
        else
            EXPECT_TRUE(r->status_errors().isEmpty()) << r->status_errors().join('\n').toStdString();
        EXPECT_EQ(messages.contains(QStringLiteral("Successfully updated ZO2")), c.ok);
        expect_no_local_copies();
        expect_sending_back();
    }
    // Takes the failure setting back, so that nothing after the loop runs with a failing docker.
    server.fail_docker(QString());
}

TEST_F(ComputerUpdateTest, ABundleUnfitToInstallTouchesNothing)
{
    // Most cases take this valid bundle and spoil one thing, so the refusal can come only from
    // that. The lambdas are called on the spot and change a copy.
    const Members good = bundle_members(true);
    const struct {
        const char *name;
        Members members;
        const char *error_part;
    } cases[] = {
        {"an unknown member", [&] { Members m = good; m.emplace_back("evil.sh", "rm -rf ~"); return m; }(), "evil.sh"},
        {"a member in a folder", [&] { Members m = good; m.emplace_back("sub/software.zip", "x"); return m; }(),
         "sub/software.zip"},
        {"no install script", zip_packages::without(good, "install_script.sh"), "install_script.sh"},
        {"software leaving its folder", [&] {
             Members m = good;
             m[0].second = software_zip({{"../escape.txt", "x"}});
             return m;
         }(), "../escape.txt"},
        {"software with an absolute member", [&] {
             Members m = good;
             m[0].second = software_zip({{"/etc/evil", "x"}});
             return m;
         }(), "/etc/evil"},
        {"an image name that is a command", bundle_members(true, 0, "x; touch /home/morvic/pwned"), "x; touch"},
        {"an image name like an option", bundle_members(false, 0, "--force"), "--force"},
        {"no image name", bundle_members(false, 0, ""), "image_requirement.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = runner(bundle(c.members));
        EXPECT_FALSE(run(*r));
        // The error has to name the offender, not just refuse. An empty requirement gives the text
        // about reading image_requirement.txt, as there is no name to show.
        EXPECT_TRUE(last_error(*r).contains(QString::fromLatin1(c.error_part))) << last_error(*r).toStdString();
        // An empty home folder and no docker calls prove that the refusal came before any upload
        // or command.
        EXPECT_TRUE(home_files().isEmpty()) << home_files().join(' ').toStdString();
        EXPECT_TRUE(server.docker_calls().isEmpty());
        expect_no_local_copies();
    }
    // The path is not empty, so the constructor accepts it and the failure comes only when
    // examine_bundle opens the zip.
    auto r = runner(QDir(images.path()).filePath(QStringLiteral("not_there.zip")));
    EXPECT_FALSE(run(*r));
    EXPECT_EQ(last_error(*r), QStringLiteral("Unable to open ZO2 Software"));
}

// A bundle that arrived short is never unzipped: the old image stays.
TEST_F(ComputerUpdateTest, AnUploadThatArrivedShortInstallsNothing)
{
    server.set_docker_images({QString::fromLatin1(IMAGE_NAME)});
    // Bytes written through this link vanish, so the upload itself can go through while the size
    // found afterwards is 0. That is the difference upload_checked has to notice.
    std::filesystem::create_symlink("/dev/null", server.user_home() / "software_with_image.zip");
    auto r = runner(bundle(bundle_members(true)));
    EXPECT_FALSE(run(*r));
    EXPECT_TRUE(last_error(*r).contains(QLatin1String("/home/morvic/software_with_image.zip has 0 of")))
        << last_error(*r).toStdString();
    // The removal of the old image comes after the upload, so with no docker call made the image
    // is still there.
    EXPECT_TRUE(server.docker_calls().isEmpty());
    EXPECT_EQ(server.docker_images(), QStringList{QString::fromLatin1(IMAGE_NAME)});
    EXPECT_FALSE(installed());
}

TEST_F(ComputerUpdateTest, AComputerWhoseKeyIsNotKnownGetsNothing)
{
    // Without the known hosts file the server's key matches no entry, and the connection must be
    // refused rather than the key accepted.
    std::filesystem::remove(home.settings_folder() / onboard::OnboardComputerSettings::KNOWN_HOSTS_FILE);
    server.set_docker_images({QString::fromLatin1(IMAGE_NAME)});
    auto r = runner(bundle(bundle_members(true)));
    EXPECT_FALSE(run(*r));
    EXPECT_TRUE(last_error(*r).startsWith(QLatin1String("Unable to establish ssh connection to 127.0.0.1.")));
    // The error carries the key's fingerprint, so a user can compare it with the computer's.
    EXPECT_TRUE(last_error(*r).contains(server.fingerprint())) << last_error(*r).toStdString();
    EXPECT_TRUE(home_files().isEmpty());
    EXPECT_TRUE(server.docker_calls().isEmpty());
    // The bundle is valid, so local copies were made before the connection failed; this covers
    // their removal on that path.
    expect_no_local_copies();
}

} // namespace
