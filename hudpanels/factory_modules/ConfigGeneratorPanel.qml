// The configuration generator: the wrapper the factory tab places, holding the generator's modal.
// The modal opens when the wrapper is placed and closes when it goes; closed by the operator (its
// close button, Escape, a tap outside) it tells the wrapper, which puts the factory button back.
// It is not modal to the window: a press outside still reaches the emergency stop.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

Item {
    id: root

    property QtObject controller: null
    readonly property QtObject gen: controller ? controller.modal : null

    objectName: "ConfigGeneratorPanel"
    implicitWidth: 1
    implicitHeight: 1

    Connections {
        target: root.controller
        function onModal_openChanged() {
            if (root.controller.modal_open)
                popup.open()
            else
                popup.close()
        }
    }
    Component.onCompleted: if (controller && controller.modal_open) popup.open()
    onControllerChanged: if (controller && controller.modal_open) popup.open()
    onGenChanged: if (gen) gen.on_layout()

    component Caption: Text {
        color: ZVStyle.WHITE
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        verticalAlignment: Text.AlignVCenter
    }
    // Narrow by themselves: the column gives them its width.
    component Choice: ComboBox {
        implicitWidth: 120
        Layout.fillWidth: true
        Layout.preferredHeight: ZVStyle.LINE_HEIGHT
    }
    component Wide: ZVButton {
        implicitWidth: 120
        Layout.fillWidth: true
    }

    Popup {
        id: popup
        objectName: "config_generator_modal"
        parent: Overlay.overlay
        modal: false
        dim: false
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? Math.round((parent.height - height) / 2) : 0
        width: parent ? Math.min(1000, parent.width - 40) : 1000
        height: parent ? Math.min(620, parent.height - 40) : 620
        padding: 10
        onClosed: if (root.controller && root.controller.modal_open) root.controller.modal_dismissed()
        background: Rectangle {
            color: ZVStyle.HR_NAVY_OPAQUE
            radius: ZVStyle.PANEL_RADIUS
            border.color: ZVStyle.LIGHT_BLUE_GRAY
        }

        RowLayout {
            anchors.fill: parent
            spacing: 10
            enabled: root.gen !== null

            ColumnLayout {
                Layout.preferredWidth: 360
                Layout.minimumWidth: 360
                Layout.maximumWidth: 360
                Layout.fillHeight: true
                spacing: 8

                RowLayout {
                    Caption { text: "Configuration generator"; font.bold: true; font.pixelSize: ZVStyle.FONT_SIZE_P + 4 }
                    Item { Layout.fillWidth: true }
                    ZVButton {
                        objectName: "config_generator_close"
                        text: "Close"
                        implicitWidth: 80
                        onClicked: popup.close()
                    }
                }
                Caption { text: "Product line" }
                Choice {
                    objectName: "config_generator_product_line"
                    model: root.gen ? root.gen.product_lines : []
                    currentIndex: root.gen ? Math.max(0, root.gen.product_lines.indexOf(root.gen.product_line)) : 0
                    onActivated: root.gen.select_product_line(currentText)
                    onPressedChanged: if (pressed && root.gen) root.gen.get_product_lines()
                }
                Wide {
                    objectName: "config_generator_master_file"
                    text: "Select local master file"
                    onClicked: root.gen.get_local_file_dialog()
                }
                Caption { text: "Product" }
                Choice {
                    objectName: "config_generator_product"
                    model: root.gen ? root.gen.products : []
                    currentIndex: root.gen ? Math.max(0, root.gen.products.indexOf(root.gen.product)) : 0
                    onActivated: root.gen.select_product(currentText)
                    onPressedChanged: if (pressed && root.gen) root.gen.get_products()
                }
                Caption { text: "Electrical version" }
                Choice {
                    objectName: "config_generator_electrical"
                    model: root.gen ? root.gen.electrical_versions : []
                    currentIndex: root.gen ? Math.max(0, root.gen.electrical_versions.indexOf(root.gen.electrical_version)) : 0
                    onActivated: root.gen.select_electrical_version(currentText)
                    onPressedChanged: if (pressed && root.gen) root.gen.get_electrical_versions()
                }
                Caption { text: "Mechanical version" }
                Choice {
                    objectName: "config_generator_mechanical"
                    model: root.gen ? root.gen.mechanical_versions : []
                    currentIndex: root.gen ? Math.max(0, root.gen.mechanical_versions.indexOf(root.gen.mechanical_version)) : 0
                    onActivated: root.gen.select_mechanical_version(currentText)
                    onPressedChanged: if (pressed && root.gen) root.gen.get_mechanical_versions()
                }
                Item { Layout.fillHeight: true }
                Wide {
                    objectName: "config_generator_generate"
                    text: "Generate"
                    onClicked: root.gen.get_save_folder_dialog(false)
                }
                Wide {
                    objectName: "config_generator_generate_all"
                    text: "Generate all"
                    onClicked: root.gen.get_save_folder_dialog(true)
                }
                Wide {
                    text: "Clear console"
                    onClicked: root.gen.clear_console()
                }
            }

            ScrollLabel {
                id: console_view
                objectName: "config_generator_console"
                Layout.fillWidth: true
                Layout.fillHeight: true
                markup: true
                text: root.gen ? root.gen.text : ""
                onTextChanged: Qt.callLater(function() {
                    // The popup may be gone by then.
                    if (console_view && console_view.ScrollBar.vertical)
                        console_view.ScrollBar.vertical.position = 1.0 - console_view.ScrollBar.vertical.size
                })
            }
        }
    }
}
