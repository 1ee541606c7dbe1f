// An icon-tab list drawn from its menu model: one tab per item, in order, and the list's "New"
// button below them when it has one. The model decides what a press does.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import help_panels

ZVTabPanelWithArrow {
    id: root

    property QtObject menu: null
    // As tall as its tabs (and its "New" button) up to this; beyond it the list scrolls.
    property real max_height: 4 * ZVStyle.MENU_PANEL_HEIGHT_SMALL

    implicitHeight: Math.min(max_height, items_column.implicitHeight + 2 * ZVStyle.PANEL_BORDER
                             + (new_button.visible ? new_button.implicitHeight + ZVStyle.PANEL_SEPARATOR : 0))

    Repeater {
        model: root.menu ? root.menu.items : []
        delegate: ZVIconTabItem {
            id: tab
            required property QtObject modelData
            // Tutorials find a tab's drawing by its model.
            readonly property QtObject menu_item: modelData
            objectName: modelData.id
            text: modelData.text
            expanded_text: modelData.expanded_text
            source: modelData.image !== "" ? Qt.resolvedUrl("../" + modelData.image) : ""
            checked: modelData.down
            onCheckedChanged: if (modelData.down !== checked) modelData.down = checked
            // A press replaces the binding above: the model's own changes still come through.
            Connections {
                target: tab.modelData
                function onState_changed() { tab.checked = tab.modelData.down }
            }
            TutorialSteps { names: tab.modelData.tutorial_steps }
            HelpLayer.help_name: modelData.help_name !== "" ? modelData.help_name : modelData.text
            HelpLayer.help_text: modelData.help_text
        }
    }
    Connections {
        target: root.menu
        function onScroll_to_bottom() {
            const flick = root.scrolling_layout.contentItem
            flick.contentY = Math.max(0, flick.contentHeight - flick.height)
        }
    }
    // The "New" button sits below the scrolling list, not in it.
    Component.onCompleted: root.add_widget(new_button, 0)

    SquareIconButtonWithText {
        id: new_button
        objectName: "new_button"
        visible: root.menu !== null && root.menu.has_new_button
        Layout.alignment: Qt.AlignHCenter
        text: "New"
        source: root.menu && root.menu.has_new_button ? Qt.resolvedUrl("../" + root.menu.new_button_image) : ""
        expanded_text: root.menu ? root.menu.new_button_help_name : ""
        onReleased: root.menu.press_new()
        TutorialSteps { names: root.menu ? root.menu.new_button_tutorial_steps : [] }
        HelpLayer.help_name: root.menu ? root.menu.new_button_help_name : ""
        HelpLayer.help_text: root.menu ? root.menu.new_button_help_text : ""
    }
}
