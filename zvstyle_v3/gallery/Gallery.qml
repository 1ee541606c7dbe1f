// Every widget of the kit in one window.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Window {
    id: window
    width: 1500
    height: 900
    visible: true
    color: ZVStyle.BACKGROUND_COLOUR
    title: "zvstyle_v3 gallery"

    component Caption: Label {
        color: ZVStyle.LIGHT_BLUE_GRAY
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_H2
        font.bold: true
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: ZVStyle.PANEL_BORDER
        spacing: ZVStyle.PANEL_BORDER

        // Menus: an arrowed list whose second item is down, its panel beside it.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: ZVStyle.PANEL_SEPARATOR
            Caption { text: "Icon-tab menus" }
            RowLayout {
                spacing: ZVStyle.PANEL_SEPARATOR
                ZVTabPanelWithArrow {
                    id: menu
                    Layout.alignment: Qt.AlignTop
                    widget_area: menu_area
                    ZVIconTabItem { text: "Gamepad"; source: Qt.resolvedUrl("../images/gallery-icon.png") }
                    ZVIconTabItem {
                        id: shown_item
                        text: "Keyboard and more"
                        expanded_text: text
                        source: Qt.resolvedUrl("../images/gallery-icon.png")
                        target_widget_class: Component {
                            ZVTransparentBox {
                                orientation: "vertical"
                                padding: ZVStyle.PANEL_BORDER
                                spacing: ZVStyle.INTER_V_LINE_BORDER
                                radius: ZVStyle.PANEL_RADIUS
                                background_color: ZVStyle.HR_NAVY_90
                                Label { text: "Keyboard setup"; color: ZVStyle.WHITE; font.pixelSize: ZVStyle.FONT_SIZE_H2 }
                                CheckBoxWithText { text: "Enabled"; checked: true }
                                Button { text: "Save" }
                            }
                        }
                    }
                    ZVIconTabItem { text: "Spacemouse" }
                    Component.onCompleted: shown_item.checked = true
                }
                ColumnLayout {
                    id: menu_area
                    Layout.alignment: Qt.AlignTop
                }
            }
            ZVTabPanel {
                widget_area: menu_area
                ZVIconTabItem { text: "General"; source: Qt.resolvedUrl("../images/gallery-icon.png") }
                ZVIconTabItem { text: "3D Views" }
            }
            HUDButtonList {
                hud_button.source: Qt.resolvedUrl("../images/gallery-icon.png")
            }
        }

        // Buttons.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            spacing: ZVStyle.INTER_V_LINE_BORDER
            Caption { text: "Push buttons" }
            Button { objectName: "hovered button"; text: "Hovered" }
            Button { text: "Normal" }
            Button { text: "Checked"; checkable: true; checked: true }
            Button { text: "Disabled"; enabled: false }
            FlashingButton { text: "Flashing"; Component.onCompleted: start_animation() }
            LedButton { text: "LED on"; led_status: "on" }
            LedButton { text: "LED off" }
            LedToggleButton { text: "LED flash"; led_status: "flash" }
            ExpandedLabelButton { Layout.preferredWidth: 90; text: "A caption too long for it" }
            HoverDisplayButton { text: "Tooltip"; expanded_text: "Shows beside the pointer" }

            Caption { text: "Icon buttons" }
            RowLayout {
                spacing: ZVStyle.PANEL_SEPARATOR
                RoundIconButton {}
                RoundIconToggleButton { checked: true }
                SquareIconButton { source: Qt.resolvedUrl("../images/gallery-icon.png") }
                SquareIconToggleButton { source: Qt.resolvedUrl("../images/gallery-icon.png"); checked: true }
                SmallSquareIconButton {}
                CloseButton {}
            }
            RowLayout {
                spacing: ZVStyle.PANEL_SEPARATOR
                ArrowButton { direction: "up" }
                ArrowButton { direction: "down" }
                ArrowButton { direction: "left" }
                ArrowButton { direction: "right" }
            }
            RowLayout {
                spacing: ZVStyle.PANEL_SEPARATOR
                RoundIconButtonWithText { text: "Round" }
                SquareIconButtonWithText { text: "Square"; source: Qt.resolvedUrl("../images/gallery-icon.png") }
                RoundIconToggleButtonWithText { text: "On"; checked: true }
                SquareIconToggleButtonWithText { text: "Off" }
            }
        }

        // Labels, inputs, tabs.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 420
            spacing: ZVStyle.INTER_V_LINE_BORDER
            Caption { text: "Labels and inputs" }
            ExpandableLabel {
                objectName: "long label"
                Layout.preferredWidth: 160
                text: "Manipulator 0 on /dev/ttyUSB0 at 115200 baud"
            }
            CheckBoxWithText { text: "Log positions"; checked: true }
            CheckBoxWithText { text: "Log currents" }
            SliderWithText { Layout.fillWidth: true; text: "Speed"; value: 40 }
            SliderWithTextInput { Layout.fillWidth: true; text: "Limit"; value: 75; label_width: 60 }
            ScrollLabel {
                Layout.fillWidth: true
                Layout.preferredHeight: 90
                markup: true
                text: "[b]>[/b] connect\n[color=00ff00]Connected to board 0x05[/color]\n[color=ffa500]Warning: low voltage[/color]\n[color=ff0000]Error: no reply[/color]"
            }
            Caption { text: "Text tabs" }
            ZVTabbedPanel {
                Layout.fillWidth: true
                Layout.preferredHeight: 160
                tab_width: 100
                ZVTabbedPanelItem {
                    text: "General"
                    Label { text: "First page"; color: ZVStyle.WHITE }
                    Button { text: "Apply" }
                }
                ZVTabbedPanelItem { text: "Limits"; Label { text: "Second page"; color: ZVStyle.WHITE } }
                ZVTabbedPanelItem { text: "Network"; Label { text: "Third page"; color: ZVStyle.WHITE } }
                Component.onCompleted: tabs[2].colour = ZVStyle.WARNING_RED
            }
            Caption { text: "Floating panel" }
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 70
                ZVFloatingTransparentBox {
                    x: 20
                    width: 260; height: 60
                    radius: ZVStyle.PANEL_RADIUS
                    background_color: ZVStyle.HR_LIGHT_NAVY_SHEER
                    padding: ZVStyle.PANEL_SEPARATOR
                    Label { text: "Drag me"; color: ZVStyle.WHITE; Layout.fillWidth: true }
                    CloseButton {}
                }
            }
        }

        // Splash screen, scaled down.
        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Caption { text: "Splash screen" }
            SplashScreen {
                Layout.preferredWidth: 360
                Layout.preferredHeight: 220
            }
        }
    }
}
