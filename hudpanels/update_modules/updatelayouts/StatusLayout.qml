// The update dialog's status box: the history in the station's markup, flashing while the
// operator must act. Its controller is a StatusLayout.
import QtQuick
import QtQuick.Controls
import zvstyle_v3

Rectangle {
    id: root

    property QtObject status

    color: status ? status.status_box_color : ZVStyle.HR_LIGHT_NAVY
    radius: ZVStyle.BUTTON_RADIUS
    implicitHeight: ZVStyle.scaled(200)

    ScrollLabel {
        id: label
        objectName: "status_text"
        anchors.fill: parent
        anchors.margins: ZVStyle.TEXT_BORDER_PADDING
        markup: true
        text: root.status ? root.status.text : ""
        // The newest line stays in sight.
        onTextChanged: Qt.callLater(function() {
            if (label.contentItem && label.contentItem.contentHeight > label.height)
                label.contentItem.contentY = label.contentItem.contentHeight - label.height
        })
    }
}
