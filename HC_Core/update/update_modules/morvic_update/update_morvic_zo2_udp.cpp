/*
 * Installs new software on the arm's on-board computer from a local zip bundle. The constructor
 * takes the bundle's path and the computer's id from the update set; run_update then checks the
 * bundle locally, opens an SSH session and picks one of two installations by whether the bundle
 * holds an image. examine_bundle has to come first, because it fills has_image_, image_name_ and
 * copies_, which the later coroutines read. upload_checked and step add their own error and return
 * false, so a caller only has to stop; tidy merely warns.
 */
#include "HC_Core/update/update_modules/morvic_update/update_morvic_zo2_udp.h"

#include "HC_Core/loadsave.h"
#include "HC_Core/update/onboard/ssh_session.h"
#include "HC_Core/update/update_modules/morvic_update/onboard_steps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

using namespace update_defines;
using onboard::shell_quote;

namespace {

// The image requirement is a name: a longer file is no requirement.
constexpr qint64 MAX_REQUIREMENT_BYTES = 4096;

// A member name that leaves the folder it is extracted into.
bool escapes(const QString &name)
{
    // Absolute paths and drive prefixes: "/etc/x", "\x" and "C:x" are all refused, the last by the
    // colon at index 1.
    if (name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))
        || (name.size() > 1 && name[1] == QLatin1Char(':')))
        return true;
    // Split at both kinds of slash, so ".." counts only as a whole component: "a/../b" is refused
    // while "notes..txt" passes.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return name.split(separators).contains(QStringLiteral(".."));
}

// Copies a member of an open zip into `target`; empty on success, else why not.
QString extract(QuaZip &zip, const QString &member, const QString &target)
{
    if (!zip.setCurrentFile(member))
        return QStringLiteral("%1 is missing").arg(member);
    // Reads whichever member is current in `zip`, so setCurrentFile has to succeed first.
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read").arg(member);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("%1 cannot be written: %2").arg(target, out.errorString());
    QByteArray buf(256 * 1024, Qt::Uninitialized);
    while (true) {
        const qint64 n = in.read(buf.data(), buf.size());
        // Below zero is a read error, zero the end of the member; the two must not be mixed up, or
        // a broken member would pass as a short one.
        if (n < 0)
            return QStringLiteral("%1 cannot be read").arg(member);
        if (n == 0)
            break;
        if (out.write(buf.constData(), n) != n)
            return QStringLiteral("%1 cannot be written: %2").arg(target, out.errorString());
    }
    // The checksum of a member is compared when it is closed after being read to its end, so the
    // error code is asked for only after close().
    in.close();
    if (in.getZipError() != UNZ_OK)
        return QStringLiteral("%1 is damaged").arg(member);
    return {};
}

} // namespace

bool UpdateMorvicZO2Udp::valid_image_name(const QString &name)
{
    // The + asks for at least one character, so an empty name fails. The leading "-" needs its own
    // test because "-" is in the allowed set: "-rm" matches the pattern, yet docker would read it
    // as an option.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._/:-]+$"));
    return !name.startsWith(QLatin1Char('-')) && plain.match(name).hasMatch();
}

UpdateMorvicZO2Udp::UpdateMorvicZO2Udp(HSProduct &product, UpdateSet update_set, QObject *parent)
    : UpdateBase(product, std::move(update_set), parent)
{
    // The entry pairs the bundle's path with a list of device ids. Without a path the constructor
    // stops here, before the id list and the progress connection are set up.
    const auto entry = update_set_.find(HS2_ZO2_STR);
    if (entry == update_set_.end() || entry->second.first.isEmpty()) {
        refuse(QStringLiteral("Could not detect all update files. Please try another folder."));
        return;
    }
    // The first id of the list is used; with an empty list computer_id_ keeps the 14 of its
    // declaration.
    bundle_ = entry->second.first;
    if (!entry->second.second.isEmpty())
        computer_id_ = entry->second.second.front();
    // Comes after the id is settled, since the list is built from its present value.
    set_update_device_id_list({computer_id_});
    // The computer's own bar follows the runner.
    connect(this, &UpdateBase::status_percentage_changed, this,
            [this](double value) { emit on_child_status_percentage(computer_id_, value); });
}

// Dereferences copies_, so it may be called only after examine_bundle has made the folder and
// before run_update ends.
QString UpdateMorvicZO2Udp::local_copy(const QString &member) const
{
    return QDir(copies_->path()).filePath(member);
}

// Stops at the first thing wrong, with one error that names it. The order matters: names first,
// then the image requirement, and only then is anything written to disk.
bool UpdateMorvicZO2Udp::examine_bundle()
{
    set_status_msg(QStringLiteral("Viewing Contents of ZO2 Software"));
    QuaZip zip(bundle_);
    if (!zip.open(QuaZip::mdUnzip)) {
        add_error(QStringLiteral("Unable to open ZO2 Software"));
        return false;
    }
    // Names are compared whole, so "sub/software.zip" is as unknown as a stranger's file, and one
    // unknown member refuses the whole bundle.
    static const QStringList known{SOFTWARE, INSTALL_SCRIPT, IMAGE_REQUIREMENT, IMAGE};
    const QStringList members = zip.getFileNameList();
    for (const QString &member : members)
        if (!known.contains(member)) {
            add_error(QStringLiteral("The ZO2 Software holds %1, which is none of %2: nothing was installed.")
                          .arg(member, known.join(QStringLiteral(", "))));
            return false;
        }
    // IMAGE is not in this list: its absence is no error but selects the installation without an
    // image.
    for (const QString &needed : {SOFTWARE, INSTALL_SCRIPT, IMAGE_REQUIREMENT})
        if (!members.contains(needed)) {
            add_error(QStringLiteral("The ZO2 Software holds no %1: nothing was installed.").arg(needed));
            return false;
        }
    has_image_ = members.contains(IMAGE);
    if (has_image_)
        set_status_msg(QStringLiteral("Found image in ZO2 Software"));

    // The image the software needs: a name of its own, never a command.
    QByteArray requirement;
    // If the member cannot be selected or opened, `requirement` stays empty and the check below
    // reports it.
    if (zip.setCurrentFile(IMAGE_REQUIREMENT)) {
        QuaZipFile in(&zip);
        if (in.open(QIODevice::ReadOnly)) {
            // One byte more than the limit is asked for, so an oversized file shows itself without
            // being read whole: 4096 bytes pass, while 4097 or more give a size of 4097 and are
            // refused.
            requirement = in.read(MAX_REQUIREMENT_BYTES + 1);
            in.close();
        }
    }
    if (requirement.isEmpty() || requirement.size() > MAX_REQUIREMENT_BYTES) {
        add_error(QStringLiteral("Unable to read image_requirement.txt from zip file"));
        return false;
    }
    // Trimmed before the check, as a line end after the name would otherwise count as part of it.
    // A file of blanks only becomes an empty name, which valid_image_name refuses.
    image_name_ = QString::fromUtf8(requirement).trimmed();
    if (!valid_image_name(image_name_)) {
        add_error(QStringLiteral("The required image name %1 is no plain container image name: nothing was installed.")
                      .arg(image_name_));
        return false;
    }

    // The local copies, in the settings folder for the length of the run.
    const auto folder = loadsave::get_settings_file_path("zo2_update_XXXXXX");
    // QTemporaryDir replaces the XXXXXX with characters of its own and deletes the folder with its
    // contents when destroyed, so resetting copies_ is all the cleaning up needed. Without a
    // settings path the pointer is null, which the next check catches.
    copies_ = folder ? std::make_unique<QTemporaryDir>(QString::fromStdString(folder->string())) : nullptr;
    if (!copies_ || !copies_->isValid()) {
        add_error(QStringLiteral("No folder for the local copies of the ZO2 Software"));
        return false;
    }
    // The image is not extracted, since the installation with an image uploads the bundle itself.
    // software.zip is needed locally in both cases, for the look inside it below.
    for (const QString &member : {SOFTWARE, INSTALL_SCRIPT})
        if (const QString error = extract(zip, member, local_copy(member)); !error.isEmpty()) {
            add_error(QStringLiteral("Unable to open ZO2 Software: ") + error);
            return false;
        }
    // The software is unzipped on the computer: none of its members may leave that folder.
    QuaZip software(local_copy(SOFTWARE));
    if (!software.open(QuaZip::mdUnzip)) {
        add_error(QStringLiteral("The software.zip of the ZO2 Software is no zip archive: nothing was installed."));
        return false;
    }
    // Only the list of names is read here; nothing of software.zip is unpacked on this machine.
    for (const QString &member : software.getFileNameList())
        if (escapes(member)) {
            add_error(QStringLiteral("The software.zip of the ZO2 Software holds %1, which leaves its folder: nothing "
                                     "was installed.")
                          .arg(member));
            return false;
        }
    return true;
}

QCoro::Task<bool> UpdateMorvicZO2Udp::run_update(HoldSwitch::Hold &)
{
    // The local copies go with the run, however it ends.
    const struct Tidy {
        UpdateMorvicZO2Udp *self;
        // Declared ahead of the first co_return, so it runs at each of them. When examine_bundle
        // ended before making the folder, copies_ is null and the reset does nothing.
        ~Tidy() { self->copies_.reset(); }
    } tidy_copies{this};
    if (!usable())
        co_return false;
    if (!examine_bundle())
        co_return false;
    const QString host = morvic_update::computer_host(product());
    if (host.isEmpty()) {
        add_error(QStringLiteral("The ZO2 is reached only through a UDP connection."));
        co_return false;
    }

    set_status_msg(QStringLiteral("Establishing SSH Connection."));
    set_status_percentage(5);
    auto opening = morvic_update::open_computer(this, host);
    const morvic_update::OpenedComputer opened = co_await opening;
    if (!opened.session) {
        add_error(QStringLiteral("Unable to establish ssh connection to %1. %2").arg(host, opened.error));
        co_return false;
    }
    // `opened` owns the session; this pointer and the references passed on are good only while it
    // lives in this coroutine.
    onboard::OnboardComputerSession *session = opened.session.get();
    set_status_msg(QStringLiteral("SSH Connection Established"));
    set_status_percentage(10);

    // Stays false when check_image fails, so that path too reaches the close below instead of
    // returning early.
    bool installed = false;
    if (!has_image_) {
        set_status_percentage(15);
        if (co_await check_image(*session)) {
            set_status_percentage(20);
            installed = co_await install_software(*session);
        }
    } else {
        set_status_percentage(20);
        installed = co_await install_software_and_image(*session);
    }
    // Closed before the result is looked at, so a failed installation ends its session as well.
    auto closing = session->close();
    co_await closing;
    if (!installed)
        co_return false;
    // A fixed wait of eight pauses of 1.0, counted down from 8 to 1; the computer is not asked
    // whether it is back.
    for (int n = 8; n >= 1; --n) {
        set_status_msg(QStringLiteral("Waiting for zo2 to come back online [%1]secs").arg(n));
        co_await pause(1.0);
    }
    set_status_percentage(100);
    set_status_msg(QStringLiteral("Successfully updated ZO2"));
    co_return true;
}

QCoro::Task<bool> UpdateMorvicZO2Udp::check_image(onboard::OnboardComputerSession &session)
{
    set_status_msg(QStringLiteral("Checking ZO2 Image"));
    // The "|| echo -1" turns a failing inspect into a command that succeeds with one line of
    // output. So a failed command means that the question could not be put, and a line of output
    // means that the image was not found. The "--" ends docker's options before the name.
    auto asking = session.run_command(
        QStringLiteral("docker image inspect -- %1 >/dev/null 2>&1 || echo -1").arg(shell_quote(image_name_)));
    const onboard::CommandResult answer = co_await asking;
    if (!answer.succeeded()) {
        add_error(QStringLiteral("Unable to check the image on the ZO2 (%1)").arg(answer.failure()));
        co_return false;
    }
    if (!answer.lines.isEmpty()) {
        add_error(QStringLiteral("Image Version: %1 not found. You require the Software and Image installation")
                      .arg(image_name_));
        co_return false;
    }
    set_status_msg(QStringLiteral("Found Image on ZO2"));
    co_return true;
}

// The strings are taken by value: a coroutine keeps its own copies across suspensions, whereas
// references could outlive temporaries such as HOME + SOFTWARE.
QCoro::Task<bool> UpdateMorvicZO2Udp::upload_checked(onboard::OnboardComputerSession &session, QString local,
                                                     QString remote, double from, double to)
{
    // The callback holds a QPointer, which turns null when the runner is destroyed, so a late
    // progress call returns instead of touching a dead object.
    const QPointer<UpdateMorvicZO2Udp> self(this);
    onboard::Progress progress;
    // With equal bounds the callback stays empty and the bar does not move; the small install
    // script is sent that way, with 0 and 0.
    if (to > from)
        progress = [self, from, to](qint64 done, qint64 total) {
            if (!self)
                return;
            const morvic_update::TransferStatus s = morvic_update::transfer_status(done, total, from, to);
            self->set_status_percentage(s.percentage);
            self->set_status_msg(s.text);
        };
    // A file cut short is never installed.
    auto uploading = morvic_update::upload_whole(session, local, remote, progress);
    const onboard::SessionResult sent = co_await uploading;
    if (!sent.ok()) {
        add_error(QStringLiteral("Unable to upload %1 to the ZO2: %2").arg(QFileInfo(local).fileName(), sent.error));
        co_return false;
    }
    // Puts the bar at the end of its span whatever the last progress call reported.
    if (to > from)
        set_status_percentage(to);
    co_return true;
}

QCoro::Task<bool> UpdateMorvicZO2Udp::step(onboard::OnboardComputerSession &session, QString command,
                                           QString step_name)
{
    // `step_name` opens the error text, as in "The install script failed on the ZO2 (exit status
    // 1)", so callers word it as the start of a sentence.
    auto running = morvic_update::run_remote(*this, session, command);
    const onboard::CommandResult r = co_await running;
    if (r.succeeded())
        co_return true;
    add_error(QStringLiteral("%1 failed on the ZO2 (%2)").arg(step_name, r.failure()));
    co_return false;
}

QCoro::Task<> UpdateMorvicZO2Udp::tidy(onboard::OnboardComputerSession &session, QString command)
{
    auto running = morvic_update::run_remote(*this, session, command);
    const onboard::CommandResult r = co_await running;
    // Nothing is returned, so a caller cannot stop on this failure and the run can still end true.
    if (!r.succeeded())
        add_warning(QStringLiteral("\"%1\" failed on the ZO2 (%2)").arg(command, r.failure()));
}

QCoro::Task<bool> UpdateMorvicZO2Udp::install_software(onboard::OnboardComputerSession &session)
{
    if (!co_await upload_checked(session, local_copy(INSTALL_SCRIPT), HOME + INSTALL_SCRIPT, 0, 0))
        co_return false;
    if (!co_await upload_checked(session, local_copy(SOFTWARE), HOME + SOFTWARE, 20, 50))
        co_return false;
    // Not needed once uploaded, as the remaining steps work on the computer's files alone; the
    // folder itself goes at the end of the run.
    QFile::remove(local_copy(INSTALL_SCRIPT));
    QFile::remove(local_copy(SOFTWARE));
    // Uploads name files under HOME, but commands use bare names, so commands have to start in
    // that same folder.
    const QString script = shell_quote(INSTALL_SCRIPT);
    // Running it as "./" needs the execute permission, which the upload is not relied on to set.
    if (!co_await step(session, QStringLiteral("chmod +x %1").arg(script), QStringLiteral("Making the install script executable")))
        co_return false;
    if (!co_await step(session, QStringLiteral("./%1").arg(script), QStringLiteral("The install script")))
        co_return false;
    // software.zip is neither unpacked nor removed on this path; it stays beside the script in the
    // home folder.
    co_await tidy(session, QStringLiteral("rm -f %1").arg(script));
    co_return true;
}

QCoro::Task<bool> UpdateMorvicZO2Udp::install_software_and_image(onboard::OnboardComputerSession &session)
{
    // The bundle goes up as one file under a fixed name, whatever it is called locally.
    if (!co_await upload_checked(session, bundle_, HOME + BUNDLE_ON_COMPUTER, 20, 50))
        co_return false;
    const QString bundle = shell_quote(BUNDLE_ON_COMPUTER);
    const QString software = shell_quote(SOFTWARE);
    const QString script = shell_quote(INSTALL_SCRIPT);
    const QString image = shell_quote(IMAGE);
    // The requirement was already read locally, so the unzip command below deletes it together
    // with the bundle. Its "&&" keeps both when unzipping fails, and "-o" overwrites leftovers of
    // an earlier run without a question nobody could answer.
    const QString requirement = shell_quote(IMAGE_REQUIREMENT);
    // The members named: nothing else of the bundle is extracted.
    if (!co_await step(session,
                       QStringLiteral("unzip -o %1 %2 %3 %4 %5 && rm -f %4 %1").arg(bundle, software, script, requirement, image),
                       QStringLiteral("Unzipping the ZO2 Software")))
        co_return false;
    set_status_percentage(55);
    // "mkdir -p" accepts a folder left from an earlier run. The cd holds for this command only,
    // hence "../" here and bare names again in the later steps.
    if (!co_await step(session, QStringLiteral("mkdir -p .temp_software && cd .temp_software && unzip -o ../%1").arg(software),
                       QStringLiteral("Unzipping software.zip")))
        co_return false;
    set_status_percentage(57);
    // The old image may be absent: its removal failing stops nothing.
    co_await tidy(session, QStringLiteral("docker image rm -- %1").arg(shell_quote(image_name_)));
    set_status_percentage(60);
    // Has to follow the removal: removing by name after the load would hit an image just loaded
    // under that name.
    if (!co_await step(session, QStringLiteral("docker load < %1").arg(image), QStringLiteral("Loading the image")))
        co_return false;
    set_status_percentage(80);
    // docker keeps its own copy once loaded, so the archive can go before the install script runs.
    co_await tidy(session, QStringLiteral("rm -f %1").arg(image));
    set_status_percentage(85);
    if (!co_await step(session, QStringLiteral("chmod +x %1").arg(script), QStringLiteral("Making the install script executable")))
        co_return false;
    if (!co_await step(session, QStringLiteral("./%1").arg(script), QStringLiteral("The install script")))
        co_return false;
    set_status_percentage(90);
    co_await tidy(session, QStringLiteral("rm -f %1").arg(script));
    co_return true;
}
