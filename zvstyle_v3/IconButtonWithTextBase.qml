// Common part of the captioned icon buttons: an icon face (icon_button) above a caption. The
// face shows the button's state: down while pressed, and for toggles while checked. A toggle
// with a group is released when another member of its group goes down.
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import zvstyle_v3

T.AbstractButton {
    id: control

    property bool round: false
    property color background_color: round ? ZVStyle.BUTTON_GRAY : ZVStyle.HR_NAVY_90
    property alias normal_color: control.background_color
    property color pressed_color: ZVStyle.ORANGE
    property url source
    property string group
    property string expanded_text
    property alias icon_button: face
    property color caption_color: control.down || control.checked ? ZVStyle.WHITE : ZVStyle.LITE_TEXT_GRAY
    // The full caption, popped out while the pointer is over a shortened one.
    readonly property PopOutLabel pop_out: PopOutLabel {
        owner: control
        text: control.expanded_text
        fit_text: true
        shown: control.hovered && control.expanded_text !== "" && caption.truncated
        anchor_point: Qt.point(0, control.height)
    }

    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    implicitWidth: Math.max(face.implicitWidth, caption.implicitWidth)
    implicitHeight: column.implicitHeight

    onGroupChanged: ZVToggleGroups.join(group, control)
    onCheckedChanged: if (checked) ZVToggleGroups.went_down(control)
    Component.onCompleted: if (group !== "") ZVToggleGroups.join(group, control)

    contentItem: ColumnLayout {
        id: column
        spacing: ZVStyle.TEXT_BORDER_PADDING

        IconFace {
            id: face
            Layout.alignment: Qt.AlignHCenter
            round: control.round
            down: control.down || control.checked
            hovered: control.hovered && control.enabled
            background_color: control.background_color
            pressed_color: control.pressed_color
            source: control.source
            text: control.source.toString() === "" ? "A" : ""
        }
        Text {
            id: caption
            Layout.fillWidth: true
            Layout.maximumWidth: Math.max(face.implicitWidth, control.width)
            visible: text !== ""
            text: control.text
            color: control.caption_color
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.scaled(12)
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
        }
    }
}
