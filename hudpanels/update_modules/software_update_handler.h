#pragma once
// The station's own update: the check for a newer version (at start-up through the help panel's
// prompt, and in the dialog of the Tools item "Update"), the download of the installer into the
// download folder, and its start.
//
// The version text from the server is read in memory and goes through the release-number parser:
// only a parsed version makes an installer name. The check and the size query are bounded, so a
// silent server never holds the start-up task or the dialog. The installer is downloaded under a
// temporary name and checked against the server's "<installer name>.sha256" before it is offered
// and again before it is started; it starts as a process of its own (never through a shell), and
// the station then ends with code 1 through its normal shutdown.
#include "HC_Core/async_tools.h"
#include "hudpanels/update_modules/dialog_view.h"
#include "hudpanels/modules/panel_base/operator_panel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

struct MakerSettings;

namespace station_update {

inline constexpr char SETTINGS_FILE[] = "software_update_settings.json";
inline constexpr char STATION_FOLDER[] = "/software_updates/HC_Software/";
inline constexpr char LITE_STATION_FOLDER[] = "/software_updates/HC_LITE_Software/";
// The bound of the version check and of the size query.
inline std::chrono::milliseconds CHECK_TIMEOUT{10000};
// The installer download: no byte for this long, or longer than the total, ends it.
inline std::chrono::milliseconds DOWNLOAD_IDLE_TIMEOUT{30000};
inline std::chrono::milliseconds DOWNLOAD_TIMEOUT{300000};
inline constexpr qint64 DOWNLOAD_CHUNK = 1048576;

// Starts a program with its arguments as a process of its own (never through a shell); false
// when it could not be started. Tests put a recorder in.
using Launcher = std::function<bool(const QString &program, const QStringList &arguments)>;
Launcher &launcher();
// Whether the station runs as on Windows (the run-time platform value of the main screen).
bool &windows();
// Ends the station with this exit code through its normal shutdown; installed by the shell.
std::function<void(int)> &quit();
// The server's address and login; empty: MakerSettings::load().
std::function<MakerSettings()> &settings_source();

// Whether start-up offers station updates: the settings file's boolean, true when missing.
bool notifications_enabled();
void save_notifications_enabled(bool on);

// What the check found.
struct Check {
    int result = -1; // 1 newer version, 0 up to date, -1 error
    QString online_version;
    QString installer_name;
    QString installer_path;
    QString installer_url;
};
QCoro::Task<Check> fetch_update_status();

// Why the file is not the installer the server published (its "<name>.sha256" missing, unreadable
// or different), or nothing when it is.
QCoro::Task<std::optional<QString>> verify_installer(QString path, QString url);

// Shows the file in the desktop's file manager (Windows: explorer.exe /select,; Linux: xdg-open);
// false, with the warning "Could not open link when clicked <error>", when it failed.
bool show_in_file_manager(const QString &path);

} // namespace station_update

class SoftwareUpdateModal : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString current_version READ current_version CONSTANT)
    Q_PROPERTY(QString online_version READ online_version NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString path_text READ path_text NOTIFY changed)
    Q_PROPERTY(bool download_shown READ download_shown NOTIFY changed)
    Q_PROPERTY(bool download_enabled READ download_enabled NOTIFY changed)
    Q_PROPERTY(QString run_button READ run_button NOTIFY changed)
    Q_PROPERTY(bool run_enabled READ run_enabled NOTIFY changed)
    Q_PROPERTY(bool progress_shown READ progress_shown NOTIFY changed)
    Q_PROPERTY(double progress_value READ progress_value NOTIFY changed)
    Q_PROPERTY(double progress_max READ progress_max NOTIFY changed)
    Q_PROPERTY(bool notify READ notify WRITE set_notify NOTIFY changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/SoftwareUpdateModal.qml";
    static inline QString layout_folder;

    explicit SoftwareUpdateModal(QObject *parent = nullptr);
    ~SoftwareUpdateModal() override;

    // The version check as the dialog and the start-up prompt run it: 1, 0 or -1.
    QCoro::Task<int> _fetch_update_status();
    // Draws the dialog in the main window and runs the check.
    void open();
    QCoro::Task<> on_open();

    QString current_version() const;
    QString online_version() const { return check_.online_version.isEmpty() ? QStringLiteral("Unknown") : check_.online_version; }
    QString message() const { return message_; }
    QString path_text() const { return path_text_; }
    bool download_shown() const { return download_shown_; }
    bool download_enabled() const { return download_enabled_; }
    // "", "installer" (InstallerButton, Windows) or "folder" (ShowFolderButton).
    QString run_button() const { return run_button_; }
    bool run_enabled() const { return run_enabled_; }
    bool progress_shown() const { return progress_shown_; }
    double progress_value() const { return progress_value_; }
    double progress_max() const { return progress_max_; }
    bool notify() const { return notify_; }
    void set_notify(bool on);
    const station_update::Check &check() const { return check_; }
    bool downloading() const { return downloading_; }
    bool is_open() const { return open_; }
    QQuickItem *view() const { return view_.item(); }

    Q_INVOKABLE void download_update();
    QCoro::Task<> download_task(hc::CancellationToken token);
    // The run button: InstallerButton on Windows, ShowFolderButton elsewhere.
    Q_INVOKABLE void run_installer();
    QCoro::Task<bool> installer_button();
    Q_INVOKABLE bool show_folder_button();
    // The path label's click.
    Q_INVOKABLE bool show_path();
    Q_INVOKABLE void close();

signals:
    void changed();
    void closed();
    void checked();
    void download_finished();

private:
    void set_message(const QString &message, const QString &path = {});

    station_update::Check check_;
    QString message_;
    QString path_text_;
    bool download_shown_ = true;
    bool download_enabled_ = false;
    QString run_button_;
    bool run_enabled_ = false;
    bool progress_shown_ = false;
    double progress_value_ = 0;
    double progress_max_ = 0;
    bool notify_ = true;
    bool downloading_ = false;
    bool open_ = false;
    hc::CancellationToken download_;
    // Last: the drawing goes before the rest of the dialog its bindings read.
    DialogView view_;
};

// The prompt in the help panel's stack offering a newer station version.
class SoftwareUpdatePrompt : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString version READ version NOTIFY shown_changed)
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/SoftwareUpdatePrompt.qml";
    static inline std::chrono::milliseconds START_PAUSE{200};

    using QObject::QObject;
    ~SoftwareUpdatePrompt() override;

    // The start-up check: after a short pause, when the settings allow it and the prompt is not
    // shown yet, a fresh check; a newer version puts the prompt into the help panel. Never
    // throws: a failing task there would end the station.
    QCoro::Task<> async_add_to_hp();
    bool shown() const { return shown_; }
    QString version() const { return version_; }
    SoftwareUpdateModal *dialog() const { return dialog_.get(); }

    Q_INVOKABLE void open_update_modal();
    Q_INVOKABLE void on_later();

signals:
    void shown_changed();

private:
    void hide();
    bool shown_ = false;
    QString version_;
    std::unique_ptr<SoftwareUpdateModal> dialog_;
};

// The Tools item "Update": shown, it opens a new station update dialog; the dialog's closing puts
// the item back up.
class SoftwareUpdateButton : public OperatorPanel {
    Q_OBJECT
public:
    static constexpr char LAYOUT[] = "hudpanels/update_modules/SoftwareUpdateButton.qml";
    using OperatorPanel::OperatorPanel;
    ~SoftwareUpdateButton() override;
    SoftwareUpdateModal *dialog() const { return dialog_.get(); }

protected:
    void on_shown() override;

private:
    std::unique_ptr<SoftwareUpdateModal> dialog_;
};
