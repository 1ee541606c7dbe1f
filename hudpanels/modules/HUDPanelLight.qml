// The light's head-up panel: power, brightness up and down, and the gauge of what the light
// answers.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "HUDPanelLight"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "horizontal"
    spacing: ZVStyle.INTER_H_LINE_BORDER

    ColumnLayout {
        spacing: ZVStyle.INTER_V_LINE_BORDER
        Text {
            Layout.alignment: Qt.AlignHCenter
            text: root.controller ? root.controller.product_name : ""
            color: ZVStyle.WHITE
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
        }
        RoundIconButton {
            id: power_button
            objectName: "power_button"
            Layout.alignment: Qt.AlignHCenter
            text: ""
            // The colour follows the light's answers, not the press.
            allow_color_change_on_state: false
            background_color: root.controller && root.controller.power_pressed ? ZVStyle.ORANGE : ZVStyle.BUTTON_GRAY
            onReleased: if (root.controller) root.controller.power_button_release()

            // The power sign: an open ring with a bar through its gap.
            Canvas {
                anchors.centerIn: parent
                width: parent.width * 0.5
                height: width
                onPaint: {
                    const ctx = getContext("2d");
                    ctx.reset();
                    ctx.strokeStyle = "white";
                    ctx.lineWidth = width * 0.12;
                    ctx.lineCap = "round";
                    const c = width / 2, r = width * 0.38;
                    ctx.beginPath();
                    ctx.arc(c, c + width * 0.05, r, -Math.PI / 2 + 0.6, 3 * Math.PI / 2 - 0.6);
                    ctx.stroke();
                    ctx.beginPath();
                    ctx.moveTo(c, width * 0.05);
                    ctx.lineTo(c, c);
                    ctx.stroke();
                }
            }
        }
    }
    ColumnLayout {
        spacing: ZVStyle.INTER_V_LINE_BORDER
        ArrowButton {
            objectName: "up_arrow"
            direction: "up"
            onClicked: if (root.controller) root.controller.up_arrow()
        }
        ArrowButton {
            objectName: "down_arrow"
            direction: "down"
            onClicked: if (root.controller) root.controller.down_arrow()
        }
    }
    LightMonitor {
        objectName: "light_monitor"
        Layout.alignment: Qt.AlignVCenter
        segment: root.controller && root.controller.light_monitor ? root.controller.light_monitor.segment : 0
    }
}
