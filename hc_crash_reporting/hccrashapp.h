#pragma once
// The crash window: shown after the station's application stopped on an unhandled error, on the
// same event loop. It shows what went wrong and lets the operator close the program.
#include <QObject>
#include <QString>

#include <memory>

class QQmlEngine;
class QQuickWindow;

class HCCrashApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString subject READ subject CONSTANT)
    Q_PROPERTY(QString error_string READ error_string CONSTANT)
public:
    static constexpr char TITLE[] = "Halcyra Control Error Report";
    // The layout file, relative to the program's folder.
    static constexpr char LAYOUT_FILE[] = "hc_crash_reporting/HCCrashApp.qml";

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

    // Wired to the window's close button and close request.
    Q_INVOKABLE void do_not_report();

private:
    QString subject_;
    QString error_string_;
    QString program_folder_;
    std::unique_ptr<QQmlEngine> engine_;
    QQuickWindow *window_ = nullptr;
    bool stopped_ = false;
};
