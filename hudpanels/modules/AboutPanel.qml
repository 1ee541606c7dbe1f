// The about panel: name and version, the maker's notice and the offer of the LGPL sources.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVTransparentBox {
    id: root

    property QtObject controller: null

    objectName: "AboutPanel"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    orientation: "vertical"
    spacing: ZVStyle.INTER_V_LINE_BORDER
    width: ZVStyle.HUD_SECTION_3_WIDTH * 1.6
    implicitWidth: width

    Text {
        Layout.fillWidth: true
        text: root.controller ? root.controller.title : ""
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: root.controller ? root.controller.notice : ""
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: root.controller ? root.controller.offer : ""
        color: ZVStyle.LITE_TEXT_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        wrapMode: Text.Wrap
    }
    ExpandedLabelButton {
        objectName: "GetLicenseButton"
        text: "Licences"
        expanded_text: "Open the folder of the libraries' licences"
        onClicked: if (root.controller) root.controller.open_license(root.controller.license_folder())
    }
}
