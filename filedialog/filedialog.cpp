/*
 * Shows file, folder and save dialogs built from small QML strings and hands the chosen paths back
 * to coroutines. A helper at the end of the file creates a dialog object in its own coroutine
 * frame and awaits show_dialog(), which builds the QML object, waits for closed() and then
 * publishes a result. Subclasses supply the QML source, the properties to set and the way to read
 * the choice. The engine and window must be set through set_host() first, or a dialog ends without
 * a result. Dialogs with an id also share a settings mapping from that id to the folder last used.
 */
#include "filedialog/filedialog.h"
#include "HC_Core/save_failures.h"

#include "HC_Core/loadsave.h"
#include "hc_logging.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <QDir>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

namespace filedialog {
namespace {

// The logger is fetched on the first call and kept, so nothing is fetched during static
// initialisation.
const auto &log()
{
    static const auto logger = getLogger("filedialog");
    return logger;
}

// QPointer turns null when the engine or window is destroyed, which is what make_dialog_object()
// tests before it uses them.
QPointer<QQmlEngine> g_engine;
QPointer<QQuickWindow> g_window;
// Holds plain, non-owning pointers. A dialog enters the list when shown and leaves it after its
// answer is handled or in its destructor, so no entry outlives its object.
QList<DialogBase *> g_open;

// The stored mapping, or an empty one. A file that holds no mapping is kept aside first, so
// the next store starts a sound file instead of failing on it for ever.
loadsave::Json stored_locations()
{
    const auto value = loadsave::get_settings_object(DIALOG_SAVE_FILE);
    if (!value)
        return loadsave::Json::object();
    if (value->is_object())
        return *value;
    try {
        // A failure here is only logged: the caller still gets an empty mapping and the dialog can
        // open.
        loadsave::keep_settings_file_aside(DIALOG_SAVE_FILE, "filedialog", "it holds no mapping of dialog ids to folders");
    } catch (const std::exception &e) {
        log()->error("Could not keep {} aside: {}", DIALOG_SAVE_FILE, e.what());
    }
    return loadsave::Json::object();
}

// Empty and non-local URLs are dropped, so a dialog with nothing usable selected gives an empty
// list, which show_dialog() treats like a cancel.
QStringList local_paths(const QVariant &urls)
{
    QStringList out;
    for (const QUrl &url : urls.value<QList<QUrl>>())
        if (!url.isEmpty() && url.isLocalFile())
            out.append(url.toLocalFile());
    return out;
}

// The opening brace is left unclosed on purpose: each caller appends its own properties and the
// final "}".
QString dialog_header(const QString &kind)
{
    return QStringLiteral("import QtQuick\nimport QtQuick.Dialogs\n%1 {\n    modality: Qt.NonModal\n").arg(kind);
}

} // namespace

void set_host(QQmlEngine *engine, QQuickWindow *window)
{
    g_engine = engine;
    g_window = window;
}

// An empty string means there is nothing usable to start in: no id, no entry, an entry that is not
// a string, or a folder that no longer exists. Callers then leave the dialog's own default.
QString start_folder(const std::optional<QString> &dialog_id)
{
    if (!dialog_id)
        return {};
    const loadsave::Json locations = stored_locations();
    const auto it = locations.find(dialog_id->toStdString());
    if (it == locations.end() || !it->is_string())
        return {};
    const QString folder = QString::fromStdString(it->get<std::string>());
    return QFileInfo(folder).isDir() ? folder : QString();
}

// Reads the whole mapping, changes one entry and writes it all back, so the folders of other
// dialog ids are kept.
void store_folder(const QString &dialog_id, const QString &folder)
{
    loadsave::Json locations = stored_locations();
    locations[dialog_id.toStdString()] = folder.toStdString();
    loadsave::save_settings_or_report(locations, DIALOG_SAVE_FILE, QStringLiteral("The folder last chosen in this dialog"));
}

// A group named "Images" with png and jpg becomes "Images (*.png *.jpg)". Extensions are therefore
// given without a dot.
QStringList name_filters(const FileGroups &groups)
{
    QStringList filters;
    for (const auto &group : groups) {
        QStringList patterns;
        for (const QString &ext : group.extensions)
            patterns.append(QStringLiteral("*.") + ext);
        filters.append(QStringLiteral("%1 (%2)").arg(group.name, patterns.join(u' ')));
    }
    // "*": "*.*" would hide the names without a dot.
    filters.append(QStringLiteral("All Files (*)"));
    return filters;
}

// ---- DialogBase ----

DialogBase::DialogBase(QString title, std::optional<QString> dialog_id, QObject *context)
    : title_(std::move(title)), context_(context), dialog_id_(std::move(dialog_id))
{
    // If the context goes away while the dialog is up, the wait ends as a cancel instead of
    // lasting on.
    if (context)
        connect(context, &QObject::destroyed, this, [this] { finish(false); });
}

DialogBase::~DialogBase()
{
    g_open.removeAll(this);
    if (dialog_)
        QMetaObject::invokeMethod(dialog_, "close");
}

QList<DialogBase *> DialogBase::open_dialogs()
{
    return g_open;
}

QObject *DialogBase::make_dialog_object(const QString &source, const QVariantMap &properties)
{
    if (!g_engine || !g_window) {
        log()->error("No window to show the dialog \"{}\" in", title_.toStdString());
        return nullptr;
    }
    QQmlComponent component(g_engine);
    component.setData(source.toUtf8(), QUrl(QStringLiteral("filedialog/dialog.qml")));
    QVariantMap initial = properties;
    initial.insert(QStringLiteral("parentWindow"), QVariant::fromValue<QObject *>(g_window.data()));
    initial.insert(QStringLiteral("title"), title_);
    QObject *made = component.createWithInitialProperties(initial);
    if (!made) {
        log()->error("Cannot make the dialog \"{}\": {}", title_.toStdString(), component.errorString().toStdString());
        return nullptr;
    }
    // Parenting ties the QML object's lifetime to this dialog if nothing deletes it earlier.
    made->setParent(this);
    return made;
}

// For a file such as /data/in/a.csv this gives /data/in. Paths must not be empty, which
// show_dialog() checks before calling.
QString DialogBase::folder_of(const QStringList &paths) const
{
    return QFileInfo(paths.first()).absolutePath();
}

void DialogBase::on_dialog_accepted()
{
    // The paths are copied now because finish() lets go of the QML object before show_dialog()
    // resumes.
    if (dialog_)
        accepted_paths_ = chosen(dialog_);
    finish(true);
}

void DialogBase::on_dialog_rejected()
{
    finish(false);
}

// Every way of ending goes through here, and only the first one counts: once dialog_ is cleared,
// later calls return at once.
void DialogBase::finish(bool accepted)
{
    if (!open_ || !dialog_)
        return;
    accepted_ = accepted;
    QObject *dialog = dialog_;
    // Clearing the pointer and disconnecting come before close, since closing can emit rejected()
    // and would otherwise report a second ending.
    dialog_ = nullptr;
    dialog->disconnect(this);
    if (!accepted)
        QMetaObject::invokeMethod(dialog, "close");
    // Deletion is deferred because this can run inside a signal the dialog itself is still
    // emitting.
    dialog->deleteLater();
    // Emitted last, as it wakes show_dialog(), which reads accepted_ and accepted_paths_.
    emit closed();
}

QCoro::Task<void> DialogBase::show_dialog()
{
    if (open_)
        co_return;
    // Cleared before the early exits below, so a dialog that could not be shown does not return an
    // earlier answer.
    result_.reset();
    accepted_ = false;
    accepted_paths_.clear();
    if (dialog_id_) {
        // Only one dialog per id may be open at a time; the second caller gets no result. Dialogs
        // without an id are not limited.
        for (DialogBase *other : std::as_const(g_open))
            if (other->dialog_id_ == dialog_id_) {
                log()->info("A dialog for {} is open already", dialog_id_->toStdString());
                co_return;
            }
    }
    QObject *dialog = make_dialog_object(source(), {});
    if (!dialog)
        co_return;
    dialog->setParent(this);
    configure(dialog);
    dialog_ = dialog;
    // The QML dialogs are types of the toolkit's private API: their signals are reached by name.
    QObject::connect(dialog, SIGNAL(accepted()), this, SLOT(on_dialog_accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), this, SLOT(on_dialog_rejected()));
    QObject::connect(dialog, &QObject::destroyed, this, [this] { finish(false); });
    if (g_window)
        QObject::connect(g_window.data(), &QObject::destroyed, this, [this] { finish(false); });

    // finish() ignores calls while open_ is false, so the flag must be set before the dialog is
    // asked to open.
    open_ = true;
    g_open.append(this);
    QMetaObject::invokeMethod(dialog, "open");
    emit opened();

    co_await qCoro(this, &DialogBase::closed);
    const QStringList paths = accepted_ ? accepted_paths_ : QStringList();
    bool keep = !paths.isEmpty();
    if (keep)
        keep = co_await confirm(paths);
    // The result and the remembered folder change only after confirm() agrees, so declining to
    // replace a file leaves the stored folder as it was.
    if (keep) {
        result_ = paths;
        if (dialog_id_)
            store_folder(*dialog_id_, folder_of(paths));
    }
    // Released before the pause, so another dialog with the same id can open while this coroutine
    // is still sleeping.
    open_ = false;
    g_open.removeAll(this);
    co_await QCoro::sleepFor(after_close_pause);
}

// ---- the three dialogs ----

FileSelectDialog::FileSelectDialog(QString title, std::optional<QString> dialog_id, FileGroups groups, bool multi,
                                   QObject *context)
    : DialogBase(std::move(title), std::move(dialog_id), context), groups_(std::move(groups)), multi_(multi)
{
}

QString FileSelectDialog::source() const
{
    return dialog_header(QStringLiteral("FileDialog")) + QStringLiteral("}\n");
}

void FileSelectDialog::configure(QObject *dialog)
{
    dialog->setProperty("nameFilters", name_filters(groups_));
    dialog->setProperty("fileMode", multi_ ? 1 : 0); // FileDialog.OpenFiles / OpenFile
    const QString folder = start_folder(dialog_id());
    if (!folder.isEmpty())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
}

QStringList FileSelectDialog::chosen(QObject *dialog) const
{
    return local_paths(dialog->property("selectedFiles"));
}

FolderSelectDialog::FolderSelectDialog(QString title, std::optional<QString> dialog_id, QObject *context)
    : DialogBase(std::move(title), std::move(dialog_id), context)
{
}

QString FolderSelectDialog::source() const
{
    return dialog_header(QStringLiteral("FolderDialog")) + QStringLiteral("}\n");
}

void FolderSelectDialog::configure(QObject *dialog)
{
    const QString folder = start_folder(dialog_id());
    if (!folder.isEmpty())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
}

QStringList FolderSelectDialog::chosen(QObject *dialog) const
{
    // The single URL is wrapped in a list so that local_paths() can apply the same filtering as
    // for files.
    return local_paths(QVariant::fromValue(QList<QUrl>{dialog->property("selectedFolder").toUrl()}));
}

// The choice is itself the folder to remember; the base version would store its parent, /data
// instead of /data/in.
QString FolderSelectDialog::folder_of(const QStringList &paths) const
{
    return paths.first();
}

SaveFileDialog::SaveFileDialog(QString title, std::optional<QString> dialog_id, FileGroups groups,
                               std::optional<QString> initial_file, QObject *context)
    : DialogBase(std::move(title), std::move(dialog_id), context), groups_(std::move(groups)),
      initial_file_(std::move(initial_file))
{
    // During the replace question dialog_ is already null and finish() does nothing, so the
    // question needs its own way to end when the context is destroyed.
    if (context)
        connect(context, &QObject::destroyed, this, [this] { answer(false); });
}

QString SaveFileDialog::source() const
{
    // Replacing is asked by confirm(), drawn like the dialog, instead of by the toolkit.
    return dialog_header(QStringLiteral("FileDialog")) +
           QStringLiteral("    fileMode: FileDialog.SaveFile\n    options: FileDialog.DontConfirmOverwrite\n}\n");
}

void SaveFileDialog::configure(QObject *dialog)
{
    dialog->setProperty("nameFilters", name_filters(groups_));
    QString folder = start_folder(dialog_id());
    if (!folder.isEmpty())
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(folder));
    // selectedFile takes a full URL, so the name needs a folder: the remembered one, else the
    // dialog's current one, else home. With /data remembered, notes.txt becomes /data/notes.txt.
    if (initial_file_) {
        if (folder.isEmpty())
            folder = dialog->property("currentFolder").toUrl().toLocalFile();
        if (folder.isEmpty())
            folder = QDir::homePath();
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(QDir(folder).filePath(*initial_file_)));
    }
}

QStringList SaveFileDialog::chosen(QObject *dialog) const
{
    QStringList paths = local_paths(QVariant::fromValue(QList<QUrl>{dialog->property("selectedFile").toUrl()}));
    // A name without a suffix gets the first extension of the first group: with csv first,
    // "report" becomes "report.csv" while "report.txt" stays. This happens before confirm(), so
    // the existence check sees the final name.
    if (!paths.isEmpty() && !groups_.empty() && !groups_.front().extensions.isEmpty() &&
        QFileInfo(paths.first()).suffix().isEmpty())
        paths.first() += u'.' + groups_.front().extensions.first();
    return paths;
}

QCoro::Task<bool> SaveFileDialog::confirm(const QStringList &paths)
{
    const QFileInfo target(paths.first());
    if (!target.exists())
        co_return true;
    QObject *question = make_dialog_object(
        dialog_header(QStringLiteral("MessageDialog")) +
            QStringLiteral("    buttons: MessageDialog.Yes | MessageDialog.No\n}\n"),
        {{QStringLiteral("text"), QStringLiteral("\"%1\" already exists.").arg(target.fileName())},
         {QStringLiteral("informativeText"), QStringLiteral("Do you want to replace it?")}});
    // If the question cannot be shown, the answer is no, so an existing file is not replaced
    // unasked.
    if (!question)
        co_return false;
    QPointer<SaveFileDialog> self(this);
    confirmation_ = question;
    QObject::connect(question, SIGNAL(accepted()), this, SLOT(on_replace()));
    QObject::connect(question, SIGNAL(rejected()), this, SLOT(on_keep()));
    QMetaObject::invokeMethod(question, "open");
    const bool replace = co_await qCoro(this, &SaveFileDialog::confirmation_answered);
    co_return replace && self;
}

// Works like finish(): the pointer is cleared and the signals cut before close, so one question
// yields one answer. Without a pending question it does nothing.
void SaveFileDialog::answer(bool replace)
{
    if (!confirmation_)
        return;
    QObject *question = confirmation_;
    confirmation_ = nullptr;
    question->disconnect(this);
    QMetaObject::invokeMethod(question, "close");
    question->deleteLater();
    emit confirmation_answered(replace);
}

// ---- the calls every panel makes ----

QCoro::Task<std::optional<QString>> get_file_via_dialog(FileArgs args)
{
    FileSelectDialog dialog(args.title, args.dialog_id, args.extensions, false, args.context);
    co_await dialog.show_dialog();
    // An empty result covers a cancel, a refused duplicate id and a dialog that could not be made.
    // When set, it holds at least one path, so first() is valid.
    if (!dialog.result())
        co_return std::nullopt;
    co_return dialog.result()->first();
}

QCoro::Task<std::optional<QStringList>> get_files_via_dialog(FileArgs args)
{
    FileSelectDialog dialog(args.title, args.dialog_id, args.extensions, true, args.context);
    co_await dialog.show_dialog();
    // Passed on as it is: no value on cancel, otherwise a list with at least one path.
    co_return dialog.result();
}

QCoro::Task<std::optional<QString>> get_folder_via_dialog(FolderArgs args)
{
    FolderSelectDialog dialog(args.title, args.dialog_id, args.context);
    co_await dialog.show_dialog();
    if (!dialog.result())
        co_return std::nullopt;
    co_return dialog.result()->first();
}

QCoro::Task<std::optional<QString>> save_file_via_dialog(SaveArgs args)
{
    SaveFileDialog dialog(args.title, args.dialog_id, args.extensions, args.initial_file, args.context);
    co_await dialog.show_dialog();
    if (!dialog.result())
        co_return std::nullopt;
    co_return dialog.result()->first();
}

} // namespace filedialog
