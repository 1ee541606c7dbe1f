// The keyboard's card: expanded, the gains, the mapping editor and the switch that lets keys act
// while no station window has the focus (asked first, never saved).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3

HandControllerCard {
    id: root
    objectName: "KeyboardSetup"
    title: "Keyboard"

    ExpandedControllerSetup {
        visible: root.part !== null
        part: root.part
        RowLayout {
            Text {
                text: "Active when not focused"
                color: ZVStyle.FONT_COLOR_LABEL
                font.family: ZVStyle.DEFAULT_FONT
                font.pixelSize: ZVStyle.FONT_SIZE_P
            }
            Switch {
                objectName: "active_on_minimise_switch"
                checked: root.part !== null && root.part.switch_on
                onToggled: {
                    root.part.set_switch(checked)
                    checked = Qt.binding(() => root.part !== null && root.part.switch_on)
                }
            }
        }
        ActiveOnMinimiseModalView {
            objectName: "active_on_minimise_modal"
            visible: root.part !== null && root.part.confirm_open
            onAnswered: (yes) => root.part.answer(yes)
        }
    }
}
