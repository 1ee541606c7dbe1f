// The debug console: the captured log in its level colours above, the command console below. Enter
// runs the line; Up and Down step through the history. The field keeps the focus after a command.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "HCDebug"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: 620
    height: 620
    implicitWidth: width
    implicitHeight: height

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        font.bold: true
    }

    // Plain lines in their colours; only the lines in view are laid out (their items reused), and
    // the view follows the newest line unless the operator scrolled up.
    component LineList: ListView {
        id: list
        property bool follow: true
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}
        reuseItems: true
        delegate: Text {
            required property string display
            required property color colour
            width: ListView.view.width
            text: display
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: colour
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_P
        }
        onMovementEnded: follow = atYEnd
        onCountChanged: if (follow) Qt.callLater(list.positionViewAtEnd)
    }

    Caption { text: "Log" }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: 300
        color: "#0d1a2b"
        radius: 3
        LineList {
            objectName: "hc_output"
            anchors.fill: parent
            anchors.margins: 4
            model: root.controller ? root.controller.log_lines_model : null
        }
    }
    Caption { text: root.controller && root.controller.command_running ? "Console (running)" : "Console" }
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.preferredHeight: 200
        color: "#0d1a2b"
        radius: 3
        LineList {
            objectName: "command_output"
            anchors.fill: parent
            anchors.margins: 4
            model: root.controller ? root.controller.command_lines_model : null
        }
    }
    TextField {
        id: input
        objectName: "command_input"
        Layout.fillWidth: true
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        placeholderText: "product_list[0].name"
        selectByMouse: true
        onAccepted: {
            if (root.controller)
                root.controller.enter_command(text)
            text = ""
            forceActiveFocus()
        }
        Keys.onUpPressed: if (root.controller) text = root.controller.history_step(-1)
        Keys.onDownPressed: if (root.controller) text = root.controller.history_step(1)
    }
}
