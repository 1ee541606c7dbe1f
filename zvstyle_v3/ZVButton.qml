// Hover-aware push button: its outline and caption turn ORANGE while the pointer is over it and
// stay LIGHT_BLUE_GRAY otherwise, and always while it is disabled. Hover comes from the button's
// own hover tracking, so nothing outside the button keeps a hold on it.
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
        color: control.hovered && control.enabled ? control.hover_color : control.text_color
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        implicitWidth: ZVStyle.PANEL_WIDTH
        implicitHeight: ZVStyle.LINE_HEIGHT
        radius: control.radius
        color: control.down || control.checked ? control.pressed_color : control.background_color
        border.width: ZVStyle.INDICATOR_BORDER_WIDTH
        border.color: control.hover_color
    }
}
