// The crash window: what went wrong, and a way out.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import zvstyle_v3

Window {
    id: window

    required property QtObject crash_app

    width: ZVStyle.scaled(900)
    height: ZVStyle.scaled(600)
    color: ZVStyle.BACKGROUND_COLOUR
    onClosing: (close) => window.crash_app.do_not_report()

    HCCrashReport {
        anchors.fill: parent
        subject: window.crash_app.subject
        error_string: window.crash_app.error_string
        report_status: window.crash_app.report_status
        sending: window.crash_app.sending
        onReport_requested: window.crash_app.attempt_to_report_error()
        onClose_requested: window.crash_app.do_not_report()
    }
}
