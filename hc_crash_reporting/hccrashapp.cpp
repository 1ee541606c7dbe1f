/*
 * Shows a crash in a window of its own and sends it to the tracker on request. run() shows the
 * window and enters the event loop; the Report button starts report(), a coroutine that waits for
 * the outcome while the loop goes on. A success schedules do_not_report(), the same path the close
 * button takes, which cancels, hides the window and leaves the loop.
 */
#include "hc_crash_reporting/hccrashapp.h"

#include "asana_manager/maker_settings.h"
#include "hc_crash_reporting/asana_report_crash.h"
#include "hc_logging.h"
#include "zvstyle_v3/widgetkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

HCCrashApp::HCCrashApp(QString subject, QString error_string, QString program_folder, QObject *parent)
    : QObject(parent), subject_(std::move(subject)), error_string_(std::move(error_string)),
      program_folder_(std::move(program_folder))
{
}

HCCrashApp::~HCCrashApp()
{
    // Cancelled first, so a report still waiting gives up. The window is deleted here because the
    // engine it was created with is a member and is destroyed only after this body.
    cancel_.cancel();
    delete window_;
}

bool HCCrashApp::show()
{
    if (window_)
        return true;
    // Its own engine: nothing of the stopped application's screen is reused.
    engine_ = std::make_unique<QQmlEngine>();
    zvstyle_v3::install(*engine_, program_folder_);
    QQmlComponent component(engine_.get(), QUrl::fromLocalFile(QDir(program_folder_).filePath(QString::fromLatin1(LAYOUT_FILE))));
    // Passed as an initial property, so bindings in the layout can use crash_app while the window
    // is being created.
    QObject *made = component.createWithInitialProperties({{QStringLiteral("crash_app"), QVariant::fromValue<QObject *>(this)}});
    window_ = qobject_cast<QQuickWindow *>(made);
    if (!window_) {
        getLogger("hc_crash_reporting")->error("Cannot show the crash window: {}", component.errorString().toStdString());
        // The layout may have produced an object that is not a window; when nothing was made this
        // deletes null, which does nothing.
        delete made;
        return false;
    }
    window_->setTitle(QString::fromLatin1(TITLE));
    // The report has one size; the window keeps it whatever the desktop does.
    const QSize size = window_->size();
    window_->setMinimumSize(size);
    window_->setMaximumSize(size);
    window_->show();
    return true;
}

void HCCrashApp::run()
{
    if (!show())
        return;
    // Closing before the loop starts has already called exit(), which has no effect on a later
    // exec(); entering the loop then would wait with no window left to close.
    if (!stopped_)
        QCoreApplication::exec();
}

void HCCrashApp::attempt_to_report_error()
{
    if (sending_ || stopped_ || subject_.isEmpty() || error_string_.isEmpty())
        return;
    set_sending(true);
    set_status(QStringLiteral("Sending report..."));
    report();
}

QCoro::Task<> HCCrashApp::report()
{
    // The window object may be destroyed during the wait. The guarded pointer and the local token
    // copy can both be examined afterwards without touching a member.
    const QPointer<HCCrashApp> self(this);
    const hc::CancellationToken cancel = cancel_;
    AsanaReportCrash crash_report(subject_, error_string_);
    const AsanaReportCrash::Outcome outcome = co_await crash_report.send(MakerSettings::load(), cancel);
    if (!self || cancel.cancelled())
        co_return;
    if (!outcome.sent) {
        set_status(QStringLiteral("Report not sent: ") + outcome.error);
        set_sending(false);
        co_return;
    }
    set_status(QStringLiteral("Report sent"));
    // sending_ stays true here, so a press during the pause cannot send a second report. With this
    // object as the timer's context, the call is dropped if the object is destroyed first.
    QTimer::singleShot(close_after_report, this, [this] { do_not_report(); });
}

void HCCrashApp::set_status(const QString &status)
{
    if (status == report_status_)
        return;
    report_status_ = status;
    emit report_status_changed();
}

void HCCrashApp::set_sending(bool sending)
{
    if (sending == sending_)
        return;
    sending_ = sending;
    emit sending_changed();
}

void HCCrashApp::do_not_report()
{
    if (stopped_)
        return;
    // Set before the rest, so a second call, such as the timer firing after the operator has
    // closed the window, returns at once.
    stopped_ = true;
    cancel_.cancel();
    if (window_)
        window_->hide();
    QCoreApplication::exit(0);
}
