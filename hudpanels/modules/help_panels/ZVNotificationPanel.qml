// Notices under the Status rows: a jaw that needs zeroing, with the zeroing run.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Column {
    id: root

    property QtObject controller: null

    objectName: "ZVNotificationPanel"
    spacing: ZVStyle.INTER_V_LINE_BORDER

    Repeater {
        model: root.controller ? root.controller.notices : []
        delegate: Rectangle {
            id: notice
            required property QtObject modelData
            objectName: "NotificationJawZero"
            width: root.width
            height: notice_column.implicitHeight + 2 * ZVStyle.PANEL_BORDER
            color: ZVStyle.HR_NAVY_60
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.WARNING_ORANGE
            ColumnLayout {
                id: notice_column
                anchors.fill: parent
                anchors.margins: ZVStyle.PANEL_BORDER
                Text {
                    Layout.fillWidth: true
                    text: "Jaw zero required"
                    color: ZVStyle.WARNING_ORANGE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    font.bold: true
                }
                Text {
                    Layout.fillWidth: true
                    text: notice.modelData.product_name
                    color: ZVStyle.WHITE
                    font.family: ZVStyle.DEFAULT_FONT
                    font.pixelSize: ZVStyle.FONT_SIZE_P
                    elide: Text.ElideRight
                }
                RowLayout {
                    ComboBox {
                        objectName: "zero_current"
                        model: notice.modelData.currents
                        currentIndex: Math.max(0, model.indexOf(notice.modelData.current_setting))
                        onActivated: (i) => notice.modelData.current_setting = model[i]
                    }
                    ZVButton {
                        objectName: "zero_jaws"
                        text: "Zero Jaws"
                        onClicked: notice.modelData.zero_jaws()
                    }
                }
            }
        }
    }
}
