#pragma once
// The station's file dialogs: open a file (or several), choose a folder, save a file. Each
// remembers, per dialog id, the folder last used, so it opens where the operator left off.
//
// A dialog never stops the event loop: it is awaited, while packets, control tasks and frames go
// on. It is drawn in the station's main window (set_host), whose emergency-stop touch area sees
// every press before the dialog does, and it is never modal, so the emergency stop always
// engages. At most one dialog per id is open; asking again for an open id brings nothing.
#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <optional>
#include <vector>

class QQmlEngine;
class QQuickWindow;

namespace filedialog {

// The settings file of remembered folders: {dialog id: folder}.
inline constexpr char DIALOG_SAVE_FILE[] = "dialog_locations.json";
// The pause after a dialog closes before its caller goes on.
inline std::chrono::milliseconds after_close_pause{10};

// A file group of the dialog's filter list: ("Excel File", {"xlsx"}).
struct FileGroup {
    QString name;
    QStringList extensions; // without dot
};
using FileGroups = std::vector<FileGroup>;

// Where dialogs are drawn: the main window and the engine that built it. Without a host no
// dialog opens (every call gives nothing and logs why).
void set_host(QQmlEngine *engine, QQuickWindow *window);

struct FileArgs {
    QString title = QStringLiteral("Open File");
    std::optional<QString> dialog_id;
    FileGroups extensions;
    // A caller that can die while the dialog is open names itself: its death closes the dialog.
    QObject *context = nullptr;
};
struct FolderArgs {
    QString title = QStringLiteral("Open Folder");
    std::optional<QString> dialog_id;
    QObject *context = nullptr;
};
struct SaveArgs {
    QString title = QStringLiteral("Save File");
    std::optional<QString> dialog_id;
    FileGroups extensions;
    std::optional<QString> initial_file;
    QObject *context = nullptr;
};

// The chosen file; nothing when cancelled or nothing was chosen.
QCoro::Task<std::optional<QString>> get_file_via_dialog(FileArgs args = {});
// The chosen files (several allowed); nothing when cancelled or none was chosen.
QCoro::Task<std::optional<QStringList>> get_files_via_dialog(FileArgs args = {});
QCoro::Task<std::optional<QString>> get_folder_via_dialog(FolderArgs args = {});
// The file to write. Choosing an existing file asks whether to replace it; "No" gives nothing.
// With file groups, a name typed without an extension gets the first group's first extension.
QCoro::Task<std::optional<QString>> save_file_via_dialog(SaveArgs args = {});

// The folder stored for the id when it is still a folder; empty otherwise (the dialog's default).
QString start_folder(const std::optional<QString> &dialog_id);
// Stores the folder under the id (read, set, write back). Failures are logged, never thrown.
void store_folder(const QString &dialog_id, const QString &folder);
// The filter list a dialog shows: the groups, then "All Files" (every name, dotted or not).
QStringList name_filters(const FileGroups &groups);

// One dialog. show_dialog() opens it and completes when it closes; result() then holds the
// chosen paths (nothing until accepted, nothing after cancel).
class DialogBase : public QObject {
    Q_OBJECT
public:
    ~DialogBase() override;
    QCoro::Task<void> show_dialog();
    const std::optional<QStringList> &result() const { return result_; }
    // The QML dialog while it is open (tests drive it through its own properties and methods).
    QObject *dialog() const { return dialog_; }
    std::optional<QString> dialog_id() const { return dialog_id_; }
    bool is_open() const { return open_; }

    // Every dialog now open, oldest first.
    static QList<DialogBase *> open_dialogs();

signals:
    void opened();
    void closed();

protected:
    DialogBase(QString title, std::optional<QString> dialog_id, QObject *context);
    // The QML text of the dialog.
    virtual QString source() const = 0;
    virtual void configure(QObject *dialog) = 0;
    // The paths the accepted dialog holds.
    virtual QStringList chosen(QObject *dialog) const = 0;
    // The folder to remember for an accepted choice.
    virtual QString folder_of(const QStringList &paths) const;
    // After an accept: may refuse the choice (nothing is then stored or given).
    virtual QCoro::Task<bool> confirm(const QStringList &) { co_return true; }

    // A QML object of the toolkit's dialogs, drawn in the host window; null (logged) without one.
    QObject *make_dialog_object(const QString &source, const QVariantMap &properties);

    QString title_;
    QPointer<QObject> context_;

private slots:
    void on_dialog_accepted();
    void on_dialog_rejected();

private:
    void finish(bool accepted);

    std::optional<QString> dialog_id_;
    QPointer<QObject> dialog_;
    std::optional<QStringList> result_;
    bool open_ = false;
    bool accepted_ = false;
    QStringList accepted_paths_;
};

class FileSelectDialog : public DialogBase {
    Q_OBJECT
public:
    FileSelectDialog(QString title, std::optional<QString> dialog_id, FileGroups groups, bool multi,
                     QObject *context = nullptr);

protected:
    QString source() const override;
    void configure(QObject *dialog) override;
    QStringList chosen(QObject *dialog) const override;

private:
    FileGroups groups_;
    bool multi_;
};

class FolderSelectDialog : public DialogBase {
    Q_OBJECT
public:
    FolderSelectDialog(QString title, std::optional<QString> dialog_id, QObject *context = nullptr);

protected:
    QString source() const override;
    void configure(QObject *dialog) override;
    QStringList chosen(QObject *dialog) const override;
    QString folder_of(const QStringList &paths) const override;
};

class SaveFileDialog : public DialogBase {
    Q_OBJECT
public:
    SaveFileDialog(QString title, std::optional<QString> dialog_id, FileGroups groups,
                   std::optional<QString> initial_file, QObject *context = nullptr);
    // The replace question while it is open (tests answer it through its own accept / reject).
    QObject *confirmation() const { return confirmation_; }

signals:
    void confirmation_answered(bool replace);

private slots:
    void on_replace() { answer(true); }
    void on_keep() { answer(false); }

protected:
    QString source() const override;
    void configure(QObject *dialog) override;
    QStringList chosen(QObject *dialog) const override;
    QCoro::Task<bool> confirm(const QStringList &paths) override;

private:
    void answer(bool replace);

    FileGroups groups_;
    std::optional<QString> initial_file_;
    QPointer<QObject> confirmation_;
};

} // namespace filedialog
