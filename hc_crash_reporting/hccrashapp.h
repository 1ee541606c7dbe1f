#pragma once
// The crash window: shown after the station's application stopped on an unhandled error, on the
// same event loop. It shows what went wrong and lets the operator close the program.
#include "HC_Core/async_tools.h"

#include <QObject>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QQmlEngine;
class QQuickWindow;

class HCCrashApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString subject READ subject CONSTANT)
    Q_PROPERTY(QString error_string READ error_string CONSTANT)
    Q_PROPERTY(QString report_status READ report_status NOTIFY report_status_changed)
    Q_PROPERTY(bool sending READ sending NOTIFY sending_changed)
public:
    static constexpr char TITLE[] = "Halcyra Control Error Report";
    // The layout file, relative to the program's folder.
    static constexpr char LAYOUT_FILE[] = "hc_crash_reporting/HCCrashApp.qml";
    // The pause between a sent report and the window closing, so the operator sees it went.
    static inline std::chrono::milliseconds close_after_report{100};

    HCCrashApp(QString subject, QString error_string, QString program_folder, QObject *parent = nullptr);
    ~HCCrashApp() override;

    QString subject() const { return subject_; }
    QString error_string() const { return error_string_; }

    // Builds and shows the window; false when it cannot be built (the error is logged).
    bool show();
    // Shows the window and runs the event loop until the operator closes it. Returns at once
    // when the window cannot be built.
    void run();
    QQuickWindow *window() const { return window_; }

    QString report_status() const { return report_status_; }
    bool sending() const { return sending_; }

    // The Report button: when both texts are there, sends the crash report (the window stays
    // responsive meanwhile) and closes shortly after it went. A report that was not sent says
    // why ("Report not sent: ...") and leaves Report and Close to the operator. A press while a
    // report is on its way does nothing.
    Q_INVOKABLE void attempt_to_report_error();
    // Wired to the window's close button and close request: closes at once (a report on its way
    // is abandoned).
    Q_INVOKABLE void do_not_report();

signals:
    void report_status_changed();
    void sending_changed();

private:
    QCoro::Task<> report();
    void set_status(const QString &status);
    void set_sending(bool sending);

    QString subject_;
    QString error_string_;
    QString program_folder_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow *window_ = nullptr;
    bool stopped_ = false;
    QString report_status_;
    bool sending_ = false;
    hc::CancellationToken cancel_;
};
