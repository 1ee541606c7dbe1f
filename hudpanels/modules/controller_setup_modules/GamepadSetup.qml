// The gamepad's card: the pad's picture; expanded, the gains, the mapping editor, the shift and
// next-mapping buttons and the four mapping slots.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../../../controllers" as Pictures

HandControllerCard {
    id: root
    objectName: "GamepadSetup"
    title: "Gamepad"

    // Lights the parts of the pad the hand presses.
    Pictures.GamepadMaskedImage {
        objectName: "controller_picture"
        Layout.preferredWidth: 360
        Layout.preferredHeight: 240
        Layout.alignment: Qt.AlignHCenter
    }

    ExpandedControllerSetup {
        visible: root.part !== null
        part: root.part
        RowLayout {
            spacing: 6
            Text { text: "Shift"; color: ZVStyle.FONT_COLOR_LABEL; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
            ControlButton { objectName: "shift_learner"; learner: root.part ? root.part.shift_learner : null }
            Text { text: "Next mapping"; color: ZVStyle.FONT_COLOR_LABEL; font.family: ZVStyle.DEFAULT_FONT; font.pixelSize: ZVStyle.FONT_SIZE_P }
            ControlButton { objectName: "next_learner"; learner: root.part ? root.part.next_mapping_learner : null }
        }
        Repeater {
            model: root.part ? root.part.slot_rows : []
            SlotMapping { slot_row: modelData }
        }
    }
}
