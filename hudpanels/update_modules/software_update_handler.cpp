/*
 * Looks for a newer station release, downloads its installer, compares it with the published
 * SHA-256 and starts it, or opens it through the desktop off Windows. fetch_update_status fills a
 * Check that the dialog keeps in check_; downloading and running take their path and address from
 * there, so a check with result 1 has to come first. The start-up prompt runs the same check
 * through an unopened dialog. The objects may be destroyed while a coroutine waits, so their
 * coroutines hold a QPointer and test it after a co_await before touching members.
 */
#include "hudpanels/update_modules/software_update_handler.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/loadsave.h"
#include "asana_manager/maker_settings.h"
#include "asana_manager/web_request.h"
#include "constants.h"
#include "hc_asyncio.h"
#include "hc_logging.h"
#include "hc_navigator/hc_navigator.h"
#include "hudpanels/modules/help_panels/help_panel.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/update_modules/filehandler/filepaths.h"
#include "hudpanels/update_modules/release_version.h"
#include "zvstyle_v3/zvapplication.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>

namespace {

const auto &log()
{
    static const auto logger = getLogger("software_update_handler");
    return logger;
}

QString mb(qint64 bytes)
{
    // Decimal megabytes, rounded down by the integer division: 1999999 bytes give "1" and anything
    // below a million gives "0".
    return QString::number(bytes / 1000000);
}

} // namespace

namespace station_update {

// The reference lets a caller replace how programs are started. The default starts them detached,
// so an installer outlives the station that launched it.
Launcher &launcher()
{
    static Launcher l = [](const QString &program, const QStringList &arguments) {
        return QProcess::startDetached(program, arguments);
    };
    return l;
}

// A run-time flag instead of conditional code at each use: both platforms' branches are compiled
// everywhere, and assigning to the reference switches between them.
bool &windows()
{
#ifdef Q_OS_WIN
    static bool on = true;
#else
    static bool on = false;
#endif
    return on;
}

// Empty until someone assigns it. Test it before calling, since calling an empty std::function
// throws.
std::function<void(int)> &quit()
{
    static std::function<void(int)> q;
    return q;
}

// When set, this replaces MakerSettings::load() as the source of the server address and login;
// when empty, the settings are loaded normally.
std::function<MakerSettings()> &settings_source()
{
    static std::function<MakerSettings()> s;
    return s;
}

namespace {

MakerSettings maker_settings()
{
    return settings_source() ? settings_source()() : MakerSettings::load();
}

QString station_folder()
{
    return QString::fromLatin1(constants::LITE_VERSION ? LITE_STATION_FOLDER : STATION_FOLDER);
}

web_request::Request request_to(const MakerSettings &s, const QString &path)
{
    web_request::Request r;
    r.url = web_request::join(s.update_server_url, path);
    r.headers = {{"Authorization", web_request::basic_authorization(s.update_user, s.update_password)}};
    r.timeout = CHECK_TIMEOUT;
    return r;
}

} // namespace

bool notifications_enabled()
{
    const auto value = loadsave::get_settings_object(SETTINGS_FILE);
    // Only a stored false turns the notifications off. A missing value, or one that is not a
    // boolean, counts as on.
    return !value || !value->is_boolean() || value->get<bool>();
}

void save_notifications_enabled(bool on)
{
    loadsave::save_settings_or_report(loadsave::Json(on), SETTINGS_FILE, QStringLiteral("The update notification setting"));
}

QCoro::Task<Check> fetch_update_status()
{
    // The result is assigned only when the check completes: 0 for nothing newer, 1 for an update.
    // Each failure path hands back the default value.
    Check check;
    try {
        const MakerSettings s = maker_settings();
        web_request::Request r = request_to(s, station_folder() + QStringLiteral("version.txt"));
        r.body_limit = 1024;
        const web_request::Reply reply = co_await web_request::send(r);
        if (!reply.answered()) {
            log()->warn("The update check failed: {}", reply.error.toStdString());
            co_return check;
        }
        if (reply.status != 200) {
            log()->warn("bad authentication. error code:{}", reply.status);
            co_return check;
        }
        const QString online = QString::fromUtf8(reply.body).trimmed();
        // The server's version goes first, so a positive order means the server is newer: "3.12.0"
        // online against an installed "3.11.20" gives 1.
        const auto order = release_version::compare(online, QString::fromLatin1(constants::VERSION_NUMBER));
        const auto name = release_version::installer_name(online, windows(), constants::LITE_VERSION);
        if (!order || !name) {
            log()->warn("The update server's version text is no release number");
            co_return check;
        }
        check.online_version = online;
        // Equal and older are treated alike, so a server that holds an older release never leads
        // to a downgrade being offered.
        if (*order <= 0) {
            check.result = 0;
            co_return check;
        }
        // The name comes from installer_name, not from the raw server text, so the path and the
        // address below are built only from a version that parsed.
        check.installer_name = *name;
        check.installer_path = QDir(filepaths::station_download_folder(windows())).filePath(*name);
        check.installer_url = web_request::join(s.update_server_url, station_folder() + *name).toString();
        check.result = 1;
    } catch (const std::exception &e) {
        log()->warn("The update check failed: {}", e.what());
        // The online version may already be filled in when something throws. Starting afresh keeps
        // a half-filled check from reaching the caller.
        check = Check{};
    }
    co_return check;
}

// Gives nothing when the file matches, otherwise a reason worded to follow a colon in the caller's
// message. The parameters are taken by value so that the coroutine owns them while it is
// suspended.
QCoro::Task<std::optional<QString>> verify_installer(QString path, QString url)
{
    const MakerSettings s = maker_settings();
    web_request::Request r;
    r.url = QUrl(url + QStringLiteral(".sha256"));
    r.headers = {{"Authorization", web_request::basic_authorization(s.update_user, s.update_password)}};
    r.timeout = CHECK_TIMEOUT;
    r.body_limit = 4096;
    const web_request::Reply reply = co_await web_request::send(r);
    if (!reply.answered() || reply.status != 200)
        co_return QStringLiteral("its published checksum could not be fetched");
    // "<64 hex digits>" optionally followed by the file name.
    static const QRegularExpression digest(QStringLiteral("^\\s*([0-9A-Fa-f]{64})\\b"));
    // The word boundary after the 64 digits rejects a longer run of hex digits instead of quietly
    // using its first 64.
    const QRegularExpressionMatch m = digest.match(QString::fromUtf8(reply.body));
    if (!m.hasMatch())
        co_return QStringLiteral("its published checksum is unreadable");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        co_return QStringLiteral("it cannot be read");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The file is hashed from the open device, so a large installer need not be held in memory as
    // a whole; false here means that reading failed.
    if (!hash.addData(&file))
        co_return QStringLiteral("it cannot be read");
    // toHex gives lower-case digits, so the published digest is lowered first; an upper-case one
    // would otherwise count as a difference.
    if (hash.result().toHex() != m.captured(1).toLower().toLatin1())
        co_return QStringLiteral("it differs from the installer the server published");
    co_return std::nullopt;
}

bool show_in_file_manager(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    QString program;
    QStringList arguments;
    if (windows()) {
        // Built from the Windows folder, so the program is not looked up by its bare name. The
        // slashes Qt uses are then turned into backslashes.
        program = QDir(qEnvironmentVariable("WINDIR")).filePath(QStringLiteral("explorer.exe"));
        program.replace(u'/', u'\\');
        QString native = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        native.replace(u'/', u'\\');
        // The switch and the path form one argument: "C:/a/b.exe" is passed as
        // "/select,C:\a\b.exe".
        arguments << QStringLiteral("/select,") + native;
    } else {
        program = QStringLiteral("xdg-open");
        arguments << QFileInfo(path).absoluteFilePath();
    }
    // The launcher can fail by throwing or by giving false. Both are logged and both end as false,
    // so the caller sees no exception derived from std::exception.
    bool ok = false;
    try {
        ok = launcher()(program, arguments);
    } catch (const std::exception &e) {
        log()->warn("Could not open link when clicked {}", e.what());
        return false;
    }
    if (!ok)
        log()->warn("Could not open link when clicked {} could not be started", program.toStdString());
    return ok;
}

} // namespace station_update

// --- SoftwareUpdateModal ---

SoftwareUpdateModal::SoftwareUpdateModal(QObject *parent) : QObject(parent)
{
    try {
        // Called for its effect of making the folder early. A failure is only logged, so the
        // dialog can still be constructed and opened.
        filepaths::station_download_folder(station_update::windows());
    } catch (const std::exception &e) {
        log()->warn("The download folder cannot be made: {}", e.what());
    }
}

SoftwareUpdateModal::~SoftwareUpdateModal()
{
    // Tells a running download to stop. Its coroutine may resume later, and then finds its
    // QPointer empty.
    download_.cancel();
}

QString SoftwareUpdateModal::current_version() const
{
    return QString::fromLatin1(constants::VERSION_NUMBER);
}

void SoftwareUpdateModal::set_message(const QString &message, const QString &path)
{
    // Message and path are replaced together, so a path never stays behind beside a message it
    // does not belong to.
    message_ = message;
    path_text_ = path;
    emit changed();
}

QCoro::Task<int> SoftwareUpdateModal::_fetch_update_status()
{
    QPointer<SoftwareUpdateModal> self(this);
    const station_update::Check check = co_await station_update::fetch_update_status();
    if (!self)
        co_return check.result;
    // Stored only while the dialog lives. The result returned is read from the local copy, which
    // stays valid even when the dialog is gone.
    check_ = check;
    emit changed();
    co_return check.result;
}

void SoftwareUpdateModal::open()
{
    open_ = true;
    // The view is shown before the check starts, so the "Checking for updates..." text has
    // somewhere to appear.
    view_.show(this, layout_folder, QString::fromLatin1(LAYOUT));
    hc_asyncio::create_task(on_open(), "software_update_check");
}

QCoro::Task<> SoftwareUpdateModal::on_open()
{
    QPointer<SoftwareUpdateModal> self(this);
    set_message(QStringLiteral("Checking for updates..."));
    const int result = co_await _fetch_update_status();
    if (!self)
        co_return;
    if (result == 1) {
        web_request::Request r;
        const MakerSettings s = station_update::settings_source() ? station_update::settings_source()() : MakerSettings::load();
        r.url = QUrl(check_.installer_url);
        r.headers = {{"Authorization", web_request::basic_authorization(s.update_user, s.update_password)}};
        r.timeout = station_update::CHECK_TIMEOUT;
        // The length serves only the message. If it cannot be had, the text shows an unknown size
        // and the download is enabled all the same.
        const web_request::LengthReply length = co_await web_request::fetch_length(r);
        if (!self)
            co_return;
        QString size = QStringLiteral("UNKNOWN");
        if (length.answered() && length.status == 200) {
            bool ok = false;
            const qint64 bytes = length.header.trimmed().toLongLong(&ok);
            // A header of "52428800" shows as 52 MB.
            size = ok ? mb(bytes) : QStringLiteral("Unknown");
        }
        download_enabled_ = true;
        set_message(QStringLiteral("A new version of Halcyra Control is available (%1 MB).").arg(size));
    } else if (result == 0) {
        download_enabled_ = false;
        set_message(QStringLiteral("Halcyra Control is up-to-date."));
    } else {
        download_enabled_ = false;
        set_message(QStringLiteral("An error occurred during the update check."));
    }
    notify_ = station_update::notifications_enabled();
    // A complete installer is the only one ever under its name: downloads rename it only once whole.
    if (result == 1 && QFileInfo(check_.installer_path).isFile()) {
        // This overrides the message about the new version. download_enabled_ stays true, so the
        // installer can still be fetched again. The file found here has not been hashed yet;
        // installer_button does that before starting it.
        set_message(QStringLiteral("Latest installer file already exists at:"), check_.installer_path);
        run_button_ = station_update::windows() ? QStringLiteral("installer") : QStringLiteral("folder");
        run_enabled_ = true;
    }
    // The flags set after the last message need their own signal. checked comes last, when the
    // whole state is settled.
    emit changed();
    emit checked();
}

void SoftwareUpdateModal::set_notify(bool on)
{
    // The signal is sent only on a real change, but the setting is saved on every call.
    if (notify_ != on) {
        notify_ = on;
        emit changed();
    }
    station_update::save_notifications_enabled(on);
}

void SoftwareUpdateModal::download_update()
{
    if (check_.result != 1 || check_.installer_path.isEmpty())
        return;
    // The earlier download is cancelled through the token it was given. The new one needs a fresh
    // token, since a cancelled one would end it as well.
    download_.cancel();
    download_ = hc::CancellationToken();
    set_message(QStringLiteral("Downloading..."));
    download_enabled_ = false;
    run_enabled_ = false;
    progress_shown_ = true;
    progress_value_ = 0;
    emit changed();
    hc_asyncio::create_task(download_task(download_), "software_update_download");
}

QCoro::Task<> SoftwareUpdateModal::download_task(hc::CancellationToken token)
{
    QPointer<SoftwareUpdateModal> self(this);
    downloading_ = true;
    const MakerSettings s = station_update::settings_source() ? station_update::settings_source()() : MakerSettings::load();
    web_request::Request r;
    r.url = QUrl(check_.installer_url);
    r.headers = {{"Authorization", web_request::basic_authorization(s.update_user, s.update_password)}};
    web_request::DownloadOptions options;
    options.chunk = station_update::DOWNLOAD_CHUNK;
    options.idle_timeout = station_update::DOWNLOAD_IDLE_TIMEOUT;
    options.total_timeout = station_update::DOWNLOAD_TIMEOUT;
    // Copied before the wait: check_ may be replaced while the bytes arrive, and the file that is
    // verified or deleted must be the one that was downloaded.
    const QString path = check_.installer_path;
    const QString url = check_.installer_url;
    // Named, not a temporary of the co_await expression (which this compiler may destroy twice).
    web_request::DownloadProgress progress = [self](qint64 received, qint64 total) {
        // Progress can be reported after the dialog is gone, so the callback holds a QPointer and
        // not a bare this.
        if (!self)
            return;
        // Both numbers are stored before set_message emits the change, so a view that reads them
        // then gets a matching pair.
        self->progress_max_ = double(total);
        self->progress_value_ = double(received);
        self->set_message(QStringLiteral("Downloading... %1/%2 MB").arg(mb(received), mb(total)));
    };
    const web_request::DownloadReply got = co_await web_request::download(r, path, options, progress, token);
    // A cancelled task leaves the flags alone, because by now they belong to close() or to the
    // newer download that cancelled it.
    if (!self || token.cancelled())
        co_return;
    std::optional<QString> refused;
    if (got.ok())
        refused = co_await station_update::verify_installer(path, url);
    // Verification waits on the network too, so the dialog has to be tested a second time.
    if (!self)
        co_return;
    downloading_ = false;
    progress_shown_ = false;
    if (!got.ok()) {
        // Enabled again so that the user can retry; the refused case below does the same.
        download_enabled_ = true;
        set_message(got.timed_out ? QStringLiteral("Download timed out.") : QStringLiteral("Failed to download update."));
    } else if (refused) {
        // An installer that is not the published one is never kept where it would be offered.
        QFile::remove(path);
        download_enabled_ = true;
        set_message(QStringLiteral("The downloaded installer was deleted: %1.").arg(*refused));
    } else {
        download_shown_ = false;
        run_button_ = station_update::windows() ? QStringLiteral("installer") : QStringLiteral("folder");
        run_enabled_ = true;
        set_message(QStringLiteral("Successfully downloaded to:"), path);
    }
    emit changed();
    emit download_finished();
}

void SoftwareUpdateModal::run_installer()
{
    if (station_update::windows())
        hc_asyncio::create_task(installer_button(), "software_update_installer");
    else
        show_folder_button();
}

QCoro::Task<bool> SoftwareUpdateModal::installer_button()
{
    QPointer<SoftwareUpdateModal> self(this);
    // The installer ends the station: never while a bootloader run owns a device.
    if (ZVApplication::instance().bootloader_is_running()) {
        set_message(QStringLiteral("The installer cannot start while a firmware update is running."));
        co_return false;
    }
    const QString path = check_.installer_path;
    // Disabled during the wait so that a second press of the button does not start a second
    // verification.
    run_enabled_ = false;
    emit changed();
    // Verified here even after a download that passed: the file may have been on disk since an
    // earlier session, or have changed since then.
    const std::optional<QString> refused = co_await station_update::verify_installer(path, check_.installer_url);
    if (!self)
        co_return false;
    // Restored before the outcome is looked at, so every refusal below leaves the button usable
    // for another try.
    run_enabled_ = true;
    if (refused) {
        set_message(QStringLiteral("The installer was not started: %1.").arg(*refused), path);
        co_return false;
    }
    // Asked again because a firmware update may have begun while the checksum was being fetched.
    // Nothing is awaited between this test and the launch.
    if (ZVApplication::instance().bootloader_is_running()) {
        set_message(QStringLiteral("The installer cannot start while a firmware update is running."));
        co_return false;
    }
    if (!station_update::launcher()(path, {})) {
        set_message(QStringLiteral("The installer could not be started."), path);
        co_return false;
    }
    log()->info("The installer started; the station ends");
    // Reached only after a successful launch; a failed one returns above and leaves the station
    // running.
    if (station_update::quit())
        station_update::quit()(1);
    co_return true;
}

bool SoftwareUpdateModal::show_folder_button()
{
    const QString path = check_.installer_path;
    if (!QFileInfo::exists(path))
        return false;
    return station_update::launcher()(QStringLiteral("xdg-open"), {QFileInfo(path).absoluteFilePath()});
}

bool SoftwareUpdateModal::show_path()
{
    // Works on the path shown with the current message. With an empty path the existence test
    // fails and the result is false.
    return station_update::show_in_file_manager(path_text_);
}

void SoftwareUpdateModal::close()
{
    // Cancelled first, so that a download still under way does not set the flags and messages of a
    // closed dialog when it resumes.
    download_.cancel();
    downloading_ = false;
    open_ = false;
    if (HCNavigator *navigator = HCNavigator::instance())
        navigator->change_update_button_state(QStringLiteral("normal"));
    view_.retire();
    // Emitted last, so listeners find the dialog already marked closed and its view retired.
    emit closed();
}

// --- SoftwareUpdatePrompt ---

SoftwareUpdatePrompt::~SoftwareUpdatePrompt()
{
    // The help panel stack was given this object's pointer, so the entry has to go before the
    // object does.
    if (HelpLayoutPanel *stack = HelpLayoutPanel::instance())
        stack->remove_layout(this);
}

QCoro::Task<> SoftwareUpdatePrompt::async_add_to_hp()
{
    QPointer<SoftwareUpdatePrompt> self(this);
    try {
        co_await QCoro::sleepFor(START_PAUSE);
        // Tested after the pause, so a prompt shown in the meantime, or notifications switched
        // off, still stops the check.
        if (!self || shown_ || !station_update::notifications_enabled())
            co_return;
        // Never opened: it lives in the coroutine only to run the check and hold its result, and
        // is destroyed when the coroutine ends.
        SoftwareUpdateModal check;
        const int result = co_await check._fetch_update_status();
        if (!self || result != 1)
            co_return;
        // Set before the layout is added, so the version is there as soon as the layout reads it.
        version_ = check.check().online_version;
        if (HelpLayoutPanel *stack = HelpLayoutPanel::get_instance())
            stack->add_layout(this, QString::fromLatin1(LAYOUT));
        shown_ = true;
        emit shown_changed();
    } catch (const std::exception &e) {
        // A failed start-up check is only logged. No message bothers the user, and shown_ stays
        // false unless the failure came after it was set.
        log()->warn("The start-up update check failed: {}", e.what());
    } catch (...) {
        log()->warn("The start-up update check failed");
    }
}

void SoftwareUpdatePrompt::hide()
{
    // The layout is removed whatever shown_ says, while the signal is sent only when the state
    // really changes. Repeated calls are therefore harmless.
    if (HelpLayoutPanel *stack = HelpLayoutPanel::instance())
        stack->remove_layout(this);
    if (shown_) {
        shown_ = false;
        emit shown_changed();
    }
}

void SoftwareUpdatePrompt::open_update_modal()
{
    hide();
    // Replacing the pointer destroys any earlier dialog, and its destructor cancels a download it
    // still had running.
    dialog_ = std::make_unique<SoftwareUpdateModal>();
    dialog_->open();
}

void SoftwareUpdatePrompt::on_later()
{
    hide();
}

// --- SoftwareUpdateButton ---

SoftwareUpdateButton::~SoftwareUpdateButton() = default;

void SoftwareUpdateButton::on_shown()
{
    // A new dialog for each showing, so no message, progress or check result carries over from the
    // last one.
    dialog_ = std::make_unique<SoftwareUpdateModal>();
    dialog_->open();
}
