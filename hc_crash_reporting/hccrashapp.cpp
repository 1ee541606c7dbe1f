#include "hc_crash_reporting/hccrashapp.h"

#include "hc_logging.h"
#include "zvstyle_v3/widgetkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QUrl>

HCCrashApp::HCCrashApp(QString subject, QString error_string, QString program_folder, QObject *parent)
    : QObject(parent), subject_(std::move(subject)), error_string_(std::move(error_string)),
      program_folder_(std::move(program_folder))
{
}

HCCrashApp::~HCCrashApp()
{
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
    QObject *made = component.createWithInitialProperties({{QStringLiteral("crash_app"), QVariant::fromValue<QObject *>(this)}});
    window_ = qobject_cast<QQuickWindow *>(made);
    if (!window_) {
        getLogger("hc_crash_reporting")->error("Cannot show the crash window: {}", component.errorString().toStdString());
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
    if (!stopped_)
        QCoreApplication::exec();
}

void HCCrashApp::do_not_report()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (window_)
        window_->hide();
    QCoreApplication::exit(0);
}
