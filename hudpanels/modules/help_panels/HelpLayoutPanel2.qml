// The help side panel: the help tab (the entry stack with the hover-help area first), the Status
// tab (error summary and notices) and the guides.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import help_panels

Item {
    id: root

    property QtObject controller: null

    objectName: "HelpLayoutPanel2"
    width: ZVStyle.HUD_SECTION_3_WIDTH
    height: parent ? parent.height : 700
    implicitWidth: width
    implicitHeight: height

    PinButton {
        id: pin
        anchors.right: parent.right
        anchors.top: parent.top
        z: 1
        section: root.controller ? root.controller.help_section : null
    }
    ZVTabbedPanel {
        id: tabs
        objectName: "help_tabs"
        anchors.fill: parent
        background_color: ZVStyle.HR_NAVY_90
        // The three captions share the row left of the pin button, which would hide the last.
        tab_width: Math.max(1, Math.floor((root.width - pin.width) / 3))
        onSelected_indexChanged: if (root.controller && root.controller.selected_index !== selected_index) root.controller.selected_index = selected_index
        function follow() {
            if (!root.controller)
                return
            if (selected_index !== root.controller.selected_index)
                selected_index = root.controller.selected_index
            if (tabs.tabs.length > 1)
                tabs.tabs[1].colour = root.controller.status_colour
        }
        Component.onCompleted: follow()
        Connections {
            target: root.controller
            function onTab_changed() { tabs.follow() }
        }

        ZVTabbedPanelItem {
            id: help_tab
            objectName: "help_tab"
            text: "Help"
            HelpLayoutPanel {
                Layout.fillWidth: true
                Layout.fillHeight: true
                controller: root.controller ? root.controller.help_layout : null
            }
        }
        ZVTabbedPanelItem {
            objectName: "status"
            text: "Status"
            ZVErrorSummaryGrid {
                Layout.fillWidth: true
                Layout.fillHeight: true
                controller: root.controller ? root.controller.error_grid : null
            }
            ZVNotificationPanel {
                Layout.fillWidth: true
                controller: root.controller ? root.controller.notifications : null
            }
            // The latest error with its help text (operators' mode).
            ErrorHelpDisplay {
                Layout.fillWidth: true
                Layout.preferredHeight: root.height * 0.3
                visible: controller !== null && !controller.factory_mode
                controller: root.controller ? root.controller.help_layout.error_display : null
            }
        }
        ZVTabbedPanelItem {
            objectName: "guides"
            text: "Guides"
            GuidesLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                controller: root.controller ? root.controller.guides : null
            }
        }
    }
}
