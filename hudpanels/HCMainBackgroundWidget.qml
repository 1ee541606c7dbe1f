// The station's main background and its screen areas: the HUD button column (section_0), the
// settings and factory menus beside it (section_1), the menus' panels (section_2), the help side
// panel (section_3), the lower area with the monitor and the data-logging button
// (section_control) and the emergency stop. Everything follows the controller.
// The frame itself is see-through and takes no press: the window's background colour, or the 3D
// view behind it, shows wherever no panel is, and gets the presses that no panel takes.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject settings_list: controller ? controller.hud_settings : null
    readonly property QtObject help_list: controller ? controller.hud_help : null
    readonly property QtObject control_list: controller ? controller.hud_control : null
    readonly property QtObject factory_list: controller ? controller.hud_factory : null
    readonly property QtObject settings_panel: settings_list ? settings_list.settings_panel : null
    property alias section_0: section_0
    property alias section_1: section_1
    property alias section_2: section_2
    property alias section_3: section_3
    property alias section_control: section_control
    property alias monitor_section: monitor_section
    property alias comms_panel: comms_panel
    property alias hud_emergencystop: estop

    objectName: "HCMainBackgroundWidget"

    component HudToggle: HUDButtonList {
        id: hud
        property QtObject list: null
        property string image
        hud_button.checkable: false
        hud_button.checked: list !== null && list.button_state === "down"
        hud_button.source: Qt.resolvedUrl("../" + image)
        hud_button.onClicked: if (list) list.button_state = (list.button_state === "down" ? "normal" : "down")
    }

    // --- section_0: the HUD button column ---
    ColumnLayout {
        id: section_0
        objectName: "section_0"
        x: ZVStyle.PANEL_BORDER
        y: ZVStyle.PANEL_BORDER
        width: ZVStyle.HUD_SECTION_0_WIDTH
        spacing: ZVStyle.PANEL_SEPARATOR

        HudToggle {
            id: hud_settings
            objectName: "hud_settings"
            list: root.settings_list
            image: "Graphics/Settings-68x68px.png"
            TutorialSteps {
                parent: hud_settings.hud_button
                names: ["SettingsButtonDeviceSetupTutorial", "SettingsButtonMASetupTutorial", "SettingButtonOnboardingTutorial"]
            }
        }
        HudToggle {
            id: hud_help
            objectName: "hud_help"
            list: root.help_list
            image: "Graphics/Help-68x68px.png"
            TutorialSteps {
                parent: hud_help.hud_button
                names: ["HelpOnboardingTutorial"]
            }
        }
        HudToggle {
            // Opens and closes the arm control panel (in the control section).
            id: hud_control
            objectName: "hud_control"
            list: root.control_list
            image: "Graphics/Arm control-68x68px.png"
            TutorialSteps {
                parent: hud_control.hud_button
                names: ["ControlPanelOnboardingTutorial"]
            }
        }
        HudToggle {
            // Hidden until factory mode: ten presses unlock it.
            objectName: "hud_factory"
            list: root.factory_list
            image: "Graphics/Factory-68x68px.png"
            opacity: root.factory_list && root.factory_list.initialised ? 1 : 0
        }
    }

    // --- section_1: the settings or factory menu ---
    Item {
        id: section_1
        objectName: "section_1"
        x: section_0.x + section_0.width + ZVStyle.PANEL_SEPARATOR
        y: ZVStyle.PANEL_BORDER
        width: childrenRect.width
        height: root.height - 2 * ZVStyle.PANEL_BORDER

        HUDSettingsTabPanel {
            visible: root.settings_list !== null && root.settings_list.shown
            menu: root.settings_panel
            max_height: section_1.height
        }
        Loader {
            active: root.factory_list !== null && root.factory_list.shown
            sourceComponent: HUDFactoryTabPanel {
                controller: root.factory_list.factory_panel
                // The emergency stop keeps the bottom corner: the tools' list ends above it.
                available_height: estop.y - section_1.y - ZVStyle.PANEL_SEPARATOR
            }
        }
    }

    // --- section_2: the menus' panels ---
    Item {
        id: section_2
        objectName: "section_2"
        x: section_1.x + Math.max(section_1.width, ZVStyle.TABBED_PANEL_WITH_ARROW_WIDTH) + ZVStyle.PANEL_SEPARATOR
        y: ZVStyle.PANEL_BORDER
        width: section_3.x - x - ZVStyle.PANEL_SEPARATOR
        height: section_control.y - y

        Repeater {
            model: root.settings_list && root.settings_list.shown && root.settings_panel ? root.settings_panel.shown_items : []
            delegate: Loader {
                required property QtObject modelData
                height: section_2.height
                source: modelData.target_layout !== "" ? Qt.resolvedUrl("../" + modelData.target_layout) : ""
                onLoaded: {
                    item.controller = modelData.target_widget
                    item.height = Qt.binding(() => section_2.height)
                    item.width = Qt.binding(() => section_2.width)
                }
            }
        }
    }

    // --- section_3: the help side panel ---
    Item {
        id: section_3
        objectName: "section_3"
        width: ZVStyle.HUD_SECTION_3_WIDTH
        // It runs down to the window's bottom, or ends above the control section's panels where
        // those reach under it (right-aligned above the monitor in a narrow window): the arm
        // control panel would otherwise cover its lower part, the Status tab's latest error.
        readonly property bool above_control_panels: control_panels.width > 0 &&
                                                     section_control.x + control_panels.x + control_panels.width > x
        x: root.width - width - ZVStyle.PANEL_BORDER
        y: comms_panel.y + comms_panel.height + ZVStyle.PANEL_SEPARATOR
        height: (above_control_panels ? section_control.y + control_panels.y - ZVStyle.PANEL_SEPARATOR
                                       : root.height - ZVStyle.PANEL_BORDER) - y
        visible: (root.help_list !== null && root.help_list.shown) || section_3_panels.count > 0

        // Panels other parts put here, in their order, top to bottom, sharing the section's
        // height: a panel is given the room it has, never its own guess of it.
        ColumnLayout {
            anchors.fill: parent
            spacing: ZVStyle.PANEL_SEPARATOR
            Repeater {
                id: section_3_panels
                model: root.controller ? root.controller.section_3.entries : []
                delegate: Loader {
                    required property QtObject modelData
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    source: modelData.layout !== "" ? Qt.resolvedUrl("../" + modelData.layout) : ""
                    onLoaded: item.controller = modelData.controller
                }
            }
        }
    }
    Item {
        id: comms_panel
        objectName: "comms_panel"
        width: ZVStyle.HUD_SECTION_3_WIDTH
        height: ZVStyle.PANEL_HEIGHT
        x: root.width - width - ZVStyle.PANEL_BORDER
        y: ZVStyle.PANEL_BORDER
    }

    // --- section_control: monitor, data logging, light and frame control panels ---
    // The panels other parts put here stand beside the monitor when the window has room for them
    // there, else right-aligned above it: the window's edge never cuts one off.
    Item {
        id: section_control
        objectName: "section_control"
        readonly property bool panels_beside: x + control_row.width + ZVStyle.PANEL_SEPARATOR + control_panels.width
                                              <= root.width - ZVStyle.PANEL_BORDER
        x: section_2.x
        width: root.width - x - ZVStyle.PANEL_BORDER
        height: panels_beside ? Math.max(control_row.height, control_panels.height)
                              : control_row.height + ZVStyle.PANEL_SEPARATOR + control_panels.height
        y: root.height - height - ZVStyle.PANEL_BORDER

        RowLayout {
            id: control_row
            y: parent.height - height
            height: Math.max(implicitHeight, ZVStyle.PANEL_HEIGHT)
            spacing: ZVStyle.PANEL_SEPARATOR

            Item {
                id: monitor_section
                objectName: "monitor_section"
                Layout.preferredWidth: childrenRect.width
                Layout.preferredHeight: childrenRect.height
                Loader {
                    source: root.controller && root.controller.monitor_layout !== "" ? Qt.resolvedUrl("../" + root.controller.monitor_layout) : ""
                    onLoaded: item.controller = root.controller.monitor_panel
                }
            }
            HUDDataloggerEnableWidget {
                controller: root.controller ? root.controller.hud_datalogger : null
            }
        }
        // Panels other parts put here (light, frame control ...), in their order.
        RowLayout {
            id: control_panels
            objectName: "section_control_panels"
            x: parent.panels_beside ? control_row.width + ZVStyle.PANEL_SEPARATOR : parent.width - width
            y: parent.panels_beside ? parent.height - height : 0
            spacing: ZVStyle.PANEL_SEPARATOR
            Repeater {
                model: root.controller ? root.controller.section_control.entries : []
                delegate: Loader {
                    required property QtObject modelData
                    Layout.alignment: Qt.AlignBottom
                    source: modelData.layout !== "" ? Qt.resolvedUrl("../" + modelData.layout) : ""
                    onLoaded: item.controller = modelData.controller
                }
            }
        }
    }

    // --- the emergency stop, bottom left, above everything of the main screen ---
    HUDEmergencyStop {
        id: estop
        controller: root.controller ? root.controller.hud_emergencystop : null
        x: ZVStyle.PANEL_BORDER
        y: root.height - height - ZVStyle.PANEL_BORDER
        z: 10
        TutorialSteps {
            parent: estop.estop_button
            names: ["EStopOnboardingOnboardingTutorial"]
        }
    }

    // --- the tours' pages, which frame nothing ---
    TutorialSteps {
        objectName: "tutorial_pages"
        names: ["OnboardingTourTutorialsWelcomePage", "DeviceSetupTutorialWelcomePage", "DeviceSetupTutorialExitPage",
                "MASetupTutorialWelcomePage", "MASetupTutorialExitPage", "DummyFirstStep"]
    }
}
