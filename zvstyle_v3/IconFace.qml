// How an icon button looks: a rounded square (or a circle) in its state colour with an image,
// or a short text when it has no image.
import QtQuick
import zvstyle_v3

Rectangle {
    id: face

    property bool round: false
    property bool down: false
    property bool hovered: false
    property color background_color: ZVStyle.BUTTON_GRAY
    property color pressed_color: ZVStyle.ORANGE
    property bool allow_color_change_on_state: true
    property url source
    property real image_rotation: 0
    property string text

    implicitWidth: round ? ZVStyle.ROUND_BUTTON_SIZE : ZVStyle.ICON_SIZE
    implicitHeight: implicitWidth
    radius: round ? width / 2 : ZVStyle.ICON_BUTTON_RADIUS
    color: allow_color_change_on_state && down ? pressed_color : background_color
    border.width: hovered && !down ? ZVStyle.BORDER_WIDTH : 0
    border.color: ZVStyle.LIGHT_BLUE_GRAY

    Image {
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height) * ZVStyle.ICON_IMAGE_SIZE / ZVStyle.ICON_SIZE
        height: width
        source: face.source
        visible: face.source.toString() !== ""
        fillMode: Image.PreserveAspectFit
        rotation: face.image_rotation
        smooth: true
        mipmap: true
    }
    Text {
        anchors.centerIn: parent
        visible: face.source.toString() === ""
        text: face.text
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: Math.max(1, Math.round(parent.height * 0.45))
        font.bold: true
    }
}
