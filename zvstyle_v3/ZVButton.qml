// Hover-aware push button: its outline and caption turn ORANGE while the pointer is over it and
// stay LIGHT_BLUE_GRAY otherwise, and always while it is disabled. Pressed or checked it is filled
// with pressed_color, and caption and outline turn WHITE so that they stay readable on the fill
// whether the pointer is over it or not. Hover comes from the button's own hover tracking, so
// nothing outside the button keeps a hold on it.
import QtQuick
import QtQuick.Templates as T
import zvstyle_v3

T.Button {
    id: control

    property color hover_color: enabled && hovered ? ZVStyle.ORANGE : ZVStyle.LIGHT_BLUE_GRAY
    property color background_color: ZVStyle.BUTTON_GRAY
    property color pressed_color: ZVStyle.ORANGE
    property color text_color: enabled ? ZVStyle.WHITE : ZVStyle.LIGHT_GRAY
    property real radius: ZVStyle.BUTTON_RADIUS
    readonly property bool filled: down || checked

    hoverEnabled: true
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: ZVStyle.TEXT_BORDER_PADDING
    horizontalPadding: 2 * ZVStyle.TEXT_BORDER_PADDING
    font.family: ZVStyle.DEFAULT_FONT
    font.pixelSize: ZVStyle.FONT_SIZE_P

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.filled ? ZVStyle.WHITE
                              : control.hovered && control.enabled ? control.hover_color : control.text_color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: ZVStyle.PANEL_WIDTH
        implicitHeight: ZVStyle.LINE_HEIGHT
        radius: control.radius
        color: control.filled ? control.pressed_color : control.background_color
        border.width: ZVStyle.INDICATOR_BORDER_WIDTH
        border.color: control.filled ? ZVStyle.WHITE : control.hover_color
    }
}
