// The file dialogs under the test display, driven through their own QML objects: folders
// remembered per id, cancel and empty accepts, the replace question, one dialog per id, a caller
// that dies, and an event loop that keeps running while a dialog is open.
#include "filedialog/filedialog.h"

#include "HC_Core/loadsave.h"
#include "HC_Core/sending_switch.h"
#include "global_settings.h"
#include "gui_test_app.h"
#include "hudpanels/hcmainbackgroundwidget.h"
#include "hudpanels/hud_emergency_stop.h"
#include "hudpanels/hudpanels_qml.h"
#include "products/hs_control_product.h"
#include "recording_connection.h"
#include "qt_test_support.h"
#include "task_outcome.h"
#include "temp_home.h"
#include "testing/qmltesting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

using namespace filedialog;
using namespace std::chrono_literals;

namespace {

// Keeps a task's value once it ends, so the test can drive the dialog meanwhile.
template <typename T>
struct Running {
    // Value-initialised, so for the optional results used here a task that has not ended reads the
    // same as one that gave nothing. Look at done before trusting value.
    T value{};
    bool done = false;
};
// Awaits the task inside a coroutine of its own and hands the outcome to shared state. The pointer
// is taken by value, so the coroutine frame holds a share and may still write after a test has
// returned early on a failed assertion.
template <typename T>
QCoro::Task<void> keep(QCoro::Task<T> task, std::shared_ptr<Running<T>> into)
{
    into->value = co_await task;
    // Set after the value, so a test that polls done finds the value already in place.
    into->done = true;
}
template <typename T>
std::shared_ptr<Running<T>> start(QCoro::Task<T> task)
{
    auto running = std::make_shared<Running<T>>();
    // The returned task is dropped on purpose: a QCoro task starts running at once and carries on
    // detached, driven by the event loop.
    keep(std::move(task), running);
    return running;
}

// Gives each test a shown window and an engine as dialog host, plus two real folders: a holds
// one.xlsx and two.xlsx, b is empty. Tests start a dialog call with start(), reach the dialog
// through open_dialog(), act on it, then wait for done.
class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine_ = zvstyle_v3::qmltest::make_engine();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(1000, 700);
        window_->show();
        set_host(engine_.get(), window_.get());
        // Callers go on without a pause once a dialog has closed, which keeps the waits below
        // short.
        after_close_pause = 0ms;
        folder_a_ = QDir(dir_.path()).filePath(QStringLiteral("a"));
        folder_b_ = QDir(dir_.path()).filePath(QStringLiteral("b"));
        // The folders must really exist, because start_folder() gives back a stored folder only
        // while it is still one.
        QDir().mkpath(folder_a_);
        QDir().mkpath(folder_b_);
        touch(folder_a_ + QStringLiteral("/one.xlsx"));
        touch(folder_a_ + QStringLiteral("/two.xlsx"));
    }
    void TearDown() override
    {
        // The host is withdrawn before the window goes, so no dialog can be asked for on a dead
        // window. The engine outlives the window, as it is a member destroyed later.
        set_host(nullptr, nullptr);
        window_.reset();
    }
    static void touch(const QString &path)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }
    // The open dialog (waits for it).
    DialogBase *open_dialog()
    {
        // The list runs oldest first, so last() is the newest dialog. The wait also covers its QML
        // object, since callers use dialog() straight away.
        run_until([] { return !DialogBase::open_dialogs().isEmpty() && DialogBase::open_dialogs().last()->dialog(); });
        return DialogBase::open_dialogs().isEmpty() ? nullptr : DialogBase::open_dialogs().last();
    }
    // The toolkit's drawn dialog behind d (its popup in the window).
    QObject *drawn(DialogBase *d) const
    {
        // These are class names of the toolkit's own implementation. Matching them as text through
        // inherits() needs no private headers, but a renamed class would make this helper return
        // null.
        const char *type = d->inherits("filedialog::FolderSelectDialog") ? "QQuickFolderDialogImpl" : "QQuickFileDialogImpl";
        // Takes the first visible match, so a popup that is closed but not yet deleted is passed
        // over.
        for (QObject *c : window_->findChildren<QObject *>())
            if (c->inherits(type) && c->property("visible").toBool())
                return c;
        return nullptr;
    }
    // As an operator would: go to the folder, pick the entry, press the accept button.
    void choose(DialogBase *d, const QString &property, const QString &path)
    {
        QObject *popup = drawn(d);
        // A failed assertion leaves only this helper. The test itself goes on and then fails at
        // its wait for done.
        ASSERT_TRUE(popup);
        // The property name decides what is browsed: for a file ".../a/one.xlsx" the dialog goes
        // to ".../a" and selects the file there, while a chosen folder is opened itself.
        const bool folder = property == u"selectedFolder";
        popup->setProperty("currentFolder", QUrl::fromLocalFile(folder ? path : QFileInfo(path).absolutePath()));
        // The folder is set first and given time to load, so that its change cannot disturb the
        // selection made next.
        run_for(20ms);
        popup->setProperty(property.toUtf8().constData(), QUrl::fromLocalFile(path));
        run_for(20ms);
        QMetaObject::invokeMethod(popup, "accept");
    }
    // Turns the dialog's file URL into a plain path, so it compares directly with folder_a_ and
    // folder_b_.
    static QString current_folder(DialogBase *d) { return d->dialog()->property("currentFolder").toUrl().toLocalFile(); }

    // Declared first, so it is in place before the other members are built and is destroyed after
    // them.
    TempHome home_;
    QTemporaryDir dir_;
    QString folder_a_;
    QString folder_b_;
    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
};

TEST_F(FileDialogTest, RemembersTheFolderOfEachIdAndForgetsDeletedOnes)
{
    const FileArgs args{QStringLiteral("Open Sequencer"), QStringLiteral("sequencer_file"), {{QStringLiteral("Excel File"), {QStringLiteral("xlsx")}}}};
    auto first = start(get_file_via_dialog(args));
    DialogBase *d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dialog()->property("title").toString(), QStringLiteral("Open Sequencer"));
    EXPECT_EQ(d->dialog()->property("nameFilters").toStringList(),
              (QStringList{QStringLiteral("Excel File (*.xlsx)"), QStringLiteral("All Files (*)")}));
    // Nothing is stored for this id yet, so start_folder() is empty and the dialog picks its own
    // place.
    EXPECT_NE(current_folder(d), folder_a_); // the dialog's own default
    choose(d, QStringLiteral("selectedFile"), folder_a_ + QStringLiteral("/one.xlsx"));
    ASSERT_TRUE(run_until([&] { return first->done; }));
    EXPECT_EQ(first->value, std::optional<QString>(folder_a_ + QStringLiteral("/one.xlsx")));

    auto second = start(get_file_via_dialog(args));
    d = open_dialog();
    ASSERT_TRUE(d);
    // The first accept stored the parent folder of one.xlsx under "sequencer_file", and the same
    // id now opens there.
    EXPECT_EQ(current_folder(d), folder_a_);
    QMetaObject::invokeMethod(d->dialog(), "reject");
    ASSERT_TRUE(run_until([&] { return second->done; }));
    EXPECT_FALSE(second->value);

    // Another id has its own memory; a deleted folder is forgotten.
    store_folder(QStringLiteral("other"), folder_b_);
    EXPECT_EQ(start_folder(QStringLiteral("other")), folder_b_);
    // Only the folder is removed, not its stored entry. start_folder() has to notice that the path
    // no longer names a folder.
    QDir(folder_b_).removeRecursively();
    EXPECT_EQ(start_folder(QStringLiteral("other")), QString());
    // Still the folder from the first accept: neither the cancelled second dialog nor the entry
    // for "other" has changed it.
    EXPECT_EQ(start_folder(QStringLiteral("sequencer_file")), folder_a_);
    EXPECT_EQ(start_folder(std::nullopt), QString());
}

TEST_F(FileDialogTest, CancelAndEmptyAcceptsGiveNothingAndStoreNothing)
{
    const FileArgs args{QStringLiteral("Open"), QStringLiteral("multi")};
    auto cancelled = start(get_files_via_dialog(args));
    QMetaObject::invokeMethod(open_dialog()->dialog(), "reject");
    ASSERT_TRUE(run_until([&] { return cancelled->done; }));
    EXPECT_FALSE(cancelled->value);

    auto empty = start(get_files_via_dialog(args));
    // Accepts the dialog object directly with no file selected. An accept without paths has to end
    // like a cancel.
    QMetaObject::invokeMethod(open_dialog()->dialog(), "accept");
    ASSERT_TRUE(run_until([&] { return empty->done; }));
    EXPECT_FALSE(empty->value);
    // Checked before the real choice below, which creates the file. Up to here neither the cancel
    // nor the empty accept may have written anything.
    EXPECT_FALSE(loadsave::get_settings_object(DIALOG_SAVE_FILE));

    auto chosen = start(get_files_via_dialog(args));
    DialogBase *d = open_dialog();
    // In Qt Quick Dialogs 1 is FileDialog.OpenFiles; OpenFile would be 0.
    EXPECT_EQ(d->dialog()->property("fileMode").toInt(), 1);
    choose(d, QStringLiteral("selectedFile"), folder_a_ + QStringLiteral("/two.xlsx"));
    ASSERT_TRUE(run_until([&] { return chosen->done; }));
    ASSERT_TRUE(chosen->value);
    EXPECT_EQ(*chosen->value, QStringList{folder_a_ + QStringLiteral("/two.xlsx")});
    const auto stored = loadsave::get_settings_object(DIALOG_SAVE_FILE);
    ASSERT_TRUE(stored);
    // Compares the whole file: one entry, with the id as key and the folder of two.xlsx as value,
    // not the file's path.
    EXPECT_EQ(*stored, (loadsave::Json{{"multi", folder_a_.toStdString()}}));
}

TEST_F(FileDialogTest, FolderDialogStoresTheFolderItself)
{
    auto chosen = start(get_folder_via_dialog({QStringLiteral("Pressure Test Output"), QStringLiteral("out")}));
    choose(open_dialog(), QStringLiteral("selectedFolder"), folder_b_);
    ASSERT_TRUE(run_until([&] { return chosen->done; }));
    EXPECT_EQ(chosen->value, std::optional<QString>(folder_b_));
    // The chosen folder itself is remembered, whereas for a file it is the folder around it. Going
    // by the file rule, this would give the parent of b.
    EXPECT_EQ(start_folder(QStringLiteral("out")), folder_b_);
}

// A folder chosen with the pointer in the folder dialog can still be read: its name stands out from
// the row's tint (it was white on light blue).
TEST_F(FileDialogTest, TheChosenRowOfTheFolderDialogCanBeRead)
{
    // Makes the dialog open in the temporary folder, so that "a" is one of the rows it lists.
    store_folder(QStringLiteral("rows"), dir_.path());
    auto chosen = start(get_folder_via_dialog({QStringLiteral("Select Folder"), QStringLiteral("rows")}));
    DialogBase *d = open_dialog();
    ASSERT_TRUE(d);
    QQuickItem *row = nullptr;
    const auto find_row = [&] {
        // Walks the visual tree through childItems(), because a list's rows need not be QObject
        // children of the window. It is a std::function so that the lambda can call itself.
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (item->inherits("QQuickFileDialogDelegate") && item->isVisible()
                && item->property("fileName").toString() == QLatin1String("a"))
                row = item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window_->contentItem());
        return row != nullptr;
    };
    // Rows appear only once the folder has been read, so the search is repeated until one turns
    // up.
    ASSERT_TRUE(run_until(find_row));
    // Lets the layout settle before the row's position is taken; a row that moved afterwards would
    // be missed by the click.
    run_for(50ms);
    const QRectF rect = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, rect.center().toPoint());
    ASSERT_TRUE(run_until([&] { return row->property("highlighted").toBool(); }));
    run_for(50ms);
    const QImage shot = window_->grabWindow();
    EXPECT_TRUE(shot.save(test_artifact(QStringLiteral("folder_dialog_chosen_row.png"))));

    // Sums the differences of the three channels, from 0 to 765. White against a light blue of
    // (200, 220, 255) gives 55 + 35 + 0 = 90, well under the 250 asked for below; black against it
    // gives 675.
    const auto distance = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
    };
    // The grabbed image is in device pixels while the row is measured in scene units. With a ratio
    // of 2, scene point (10, 20) is pixel (20, 40).
    const qreal ratio = shot.devicePixelRatio();
    const auto at = [&](qreal x, qreal y) { return shot.pixelColor(QPointF(QPointF(x, y) * ratio).toPoint()); };
    // Sampled near the right edge at mid height, away from the icon and name at the left, so it is
    // the bare tint.
    const QColor tint = at(rect.right() - 4, rect.center().y());
    int name = 0;
    // Covers the first 80 units of the row, where the icon and the start of the name lie, and
    // leaves out 2 units at top and bottom so that edges do not count as text.
    for (qreal y = rect.top() + 2; y < rect.bottom() - 2; ++y)
        for (qreal x = rect.left(); x < rect.left() + 80; ++x)
            name += distance(at(x, y), tint) > 250 ? 1 : 0;
    EXPECT_GT(name, 15) << "pixels of the row's icon and name well apart from its tint " << tint.name().toStdString();

    // Closes the dialog so that its task ends while the fixture's window and engine still exist.
    QMetaObject::invokeMethod(d->dialog(), "reject");
    ASSERT_TRUE(run_until([&] { return chosen->done; }));
}

TEST_F(FileDialogTest, SaveAsksBeforeReplacingAndAddsTheExtension)
{
    const SaveArgs args{QStringLiteral("Save"), QStringLiteral("save"), {{QStringLiteral("Excel File"), {QStringLiteral("xlsx")}}},
                        QStringLiteral("New_Sequencer")};
    // A new name: no question; the extension is added.
    auto fresh = start(save_file_via_dialog(args));
    DialogBase *d = open_dialog();
    // The proposed name is shown as given, without an extension. The extension is added only to
    // the accepted path.
    EXPECT_TRUE(d->dialog()->property("selectedFile").toUrl().toLocalFile().endsWith(QStringLiteral("/New_Sequencer")));
    choose(d, QStringLiteral("selectedFile"), folder_a_ + QStringLiteral("/fresh"));
    ASSERT_TRUE(run_until([&] { return fresh->done; }));
    // "fresh" has no extension, so it gets "xlsx", the first extension of the first group. No
    // fresh.xlsx exists, so the task ends without a question.
    EXPECT_EQ(fresh->value, std::optional<QString>(folder_a_ + QStringLiteral("/fresh.xlsx")));

    // An existing file: the question comes; "No" gives nothing, "Yes" the file.
    for (const bool replace : {false, true}) {
        auto existing = start(save_file_via_dialog(args));
        auto *save = qobject_cast<SaveFileDialog *>(open_dialog());
        ASSERT_TRUE(save);
        // The folder was stored by the accept of "fresh". It still holds in the second pass, as
        // the refused choice of the first pass stores nothing.
        EXPECT_EQ(current_folder(save), folder_a_);
        choose(save, QStringLiteral("selectedFile"), folder_a_ + QStringLiteral("/one.xlsx"));
        // Accepting the save dialog does not end the call here: confirm() waits for the answer, so
        // the question must be found and answered first.
        ASSERT_TRUE(run_until([&] { return save->confirmation() != nullptr; }));
        EXPECT_TRUE(save->confirmation()->property("text").toString().contains(QStringLiteral("one.xlsx")));
        QMetaObject::invokeMethod(save->confirmation(), replace ? "accept" : "reject");
        ASSERT_TRUE(run_until([&] { return existing->done; }));
        EXPECT_EQ(existing->value.has_value(), replace);
    }
}

TEST_F(FileDialogTest, OneDialogPerIdAndADyingCallerClosesIt)
{
    // Held by pointer so that the caller can be destroyed while its dialog is still open.
    auto context = std::make_unique<QObject>();
    auto first = start(get_file_via_dialog({QStringLiteral("Open"), QStringLiteral("same"), {}, context.get()}));
    ASSERT_TRUE(open_dialog());
    // Same id while the first dialog is open: the call ends by itself with nothing, and the list
    // must still hold just the first dialog.
    auto second = start(get_file_via_dialog({QStringLiteral("Open"), QStringLiteral("same")}));
    ASSERT_TRUE(run_until([&] { return second->done; }));
    EXPECT_FALSE(second->value);
    EXPECT_EQ(DialogBase::open_dialogs().size(), 1);

    // Destroying the context is the only thing that closes the first dialog here. Its awaiting
    // task must still complete, with no value, rather than hang.
    context.reset();
    ASSERT_TRUE(run_until([&] { return first->done; }));
    EXPECT_FALSE(first->value);
    EXPECT_TRUE(DialogBase::open_dialogs().isEmpty());
}

TEST_F(FileDialogTest, TheEventLoopRunsWhileADialogIsOpen)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    auto open = start(get_file_via_dialog({QStringLiteral("Open"), QStringLiteral("loop")}));
    ASSERT_TRUE(open_dialog());
    EXPECT_FALSE(open_dialog()->dialog()->property("modality").toInt()); // Qt::NonModal
    // Counted from the moment the dialog is open, so ticks from before it cannot satisfy the
    // check. Five more at 5 ms each need at least some 25 ms of running event loop.
    const int before = ticks;
    EXPECT_TRUE(run_until([&] { return ticks >= before + 5; }));
    QMetaObject::invokeMethod(open_dialog()->dialog(), "reject");
    ASSERT_TRUE(run_until([&] { return open->done; }));
}

class Driven : public HSControlProduct {
public:
    static const ProductClass &static_class()
    {
        // Built once on first use and kept for the whole run, so the reference handed to the base
        // constructor stays valid.
        static const ProductClass c({.name = QStringLiteral("DialogTestProduct"), .bases = {&HSControlProduct::static_class()}});
        return c;
    }
    Driven() : HSControlProduct(static_class(), std::vector<int>{1}) {}
};

TEST_F(FileDialogTest, OverTheMainScreenTheControlTaskSendsAndTheEmergencyStopEngages)
{
    // The main screen as the station draws it.
    hudpanels::register_types();
    // The constructor of the settings installs a sending switch of its own, so the plain one
    // further down is installed after it.
    GlobalSettings settings;
    MainScreenServices services;
    HCMainBackgroundWidget screen(services, &settings);
    window_->resize(1280, 800);
    // Resolved against the working directory, so the test has to run from the folder that contains
    // hudpanels.
    QQmlComponent component(engine_.get(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                               QStringLiteral("hudpanels/HCMainBackgroundWidget.qml"))));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // The controller is passed as an initial property so that it is there when the bindings are
    // first evaluated. The cast gives null, caught below, if the root is not an item.
    std::unique_ptr<QQuickItem> main(qobject_cast<QQuickItem *>(
        component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue<QObject *>(&screen)}})));
    ASSERT_TRUE(main);
    // This sets the visual parent only; the unique_ptr remains the owner and must let go before
    // the window does.
    main->setParentItem(window_->contentItem());
    main->setSize(window_->size());

    // An arm whose latched velocity the control task keeps sending.
    sending_switch::install_plain(true);
    std::unique_ptr<CommConnection> fallback;
    if (CommConnection::connections().empty())
        fallback = std::make_unique<CommConnection>();
    // Declared before the arm, which keeps its address, so it is still there when the arm is taken
    // down.
    RecordingConnection link;
    auto arm = std::make_unique<Driven>();
    arm->set_connection(&link);
    // Set once only. Every message counted later has to come from the control task repeating it.
    arm->set_velocity(1, 0.2);

    auto open = start(get_file_via_dialog({QStringLiteral("Open Sequencer"), QStringLiteral("estop"),
                                           {{QStringLiteral("Excel File"), {QStringLiteral("xlsx")}}}}));
    ASSERT_TRUE(open_dialog());
    run_for(200ms);
    // Forgets what was sent while the dialog was opening, so the five messages awaited next were
    // sent with it open.
    link.sent.clear();
    EXPECT_TRUE(run_until([&] { return link.sent.size() >= 5; }));

    auto *button = main->findChild<QQuickItem *>(QStringLiteral("estop_button"));
    ASSERT_TRUE(button);
    ASSERT_TRUE(button->isVisible());
    QDir().mkpath(QStringLiteral("test_artifacts"));
    EXPECT_TRUE(window_->grabWindow().save(QStringLiteral("test_artifacts/file_dialog_over_main_screen.png")));
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // The click goes to the window at the button's scene position, not to the button itself, so it
    // takes the same route as an operator's press with the dialog drawn on top.
    QTest::mouseClick(window_.get(), Qt::LeftButton, {}, centre);
    EXPECT_TRUE(run_until([&] { return screen.hud_emergencystop()->estop_enabled(); }));
    screen.hud_emergencystop()->disable_estop();

    // The press may already have closed the dialog, so it is rejected only if it is still open.
    // Either way the task must end.
    if (!DialogBase::open_dialogs().isEmpty())
        QMetaObject::invokeMethod(open_dialog()->dialog(), "reject");
    ASSERT_TRUE(run_until([&] { return open->done; }));
    // Taken down in order: the QML item before the controller it is bound to, the arm while its
    // connection still exists, and the sending switch last.
    main.reset();
    arm->remove_self();
    arm.reset();
    sending_switch::uninstall();
}

TEST_F(FileDialogTest, ASettingsFileHoldingNoMappingIsKeptAside)
{
    // Valid JSON, but a list instead of the {id: folder} mapping the dialogs expect.
    loadsave::save_settings(loadsave::Json::array({1, 2}), DIALOG_SAVE_FILE);
    EXPECT_EQ(start_folder(QStringLiteral("x")), QString());
    EXPECT_FALSE(loadsave::get_settings_object(DIALOG_SAVE_FILE));
    // The unusable file was set aside under a new name, not deleted. There is exactly one such
    // file although the settings were asked for twice.
    EXPECT_EQ(loadsave::get_files_starting_with("unreadable_").size(), 1u);
    // With the bad file out of the way, storing starts a new mapping and works as usual.
    store_folder(QStringLiteral("x"), folder_a_);
    EXPECT_EQ(start_folder(QStringLiteral("x")), folder_a_);
}

TEST_F(FileDialogTest, NoHostNoDialog)
{
    // Takes back the host that SetUp() installed. The call must then complete on its own, since no
    // dialog will ever close.
    set_host(nullptr, nullptr);
    auto task = start(get_file_via_dialog());
    ASSERT_TRUE(run_until([&] { return task->done; }));
    EXPECT_FALSE(task->value);
}

// A plain TEST without the fixture: name_filters() only builds text and needs neither window nor
// engine.
TEST(FileDialogFilters, AllFilesMatchesNamesWithoutADot)
{
    // The pattern is "*" because "*.*" asks for a dot and would hide a file called "README".
    EXPECT_EQ(name_filters({}), QStringList{QStringLiteral("All Files (*)")});
    EXPECT_EQ(name_filters({{QStringLiteral("Images"), {QStringLiteral("png"), QStringLiteral("jpg")}}}),
              (QStringList{QStringLiteral("Images (*.png *.jpg)"), QStringLiteral("All Files (*)")}));
}

} // namespace
