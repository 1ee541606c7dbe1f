// Pins the side panel on its current tab: a new error then only marks the Status tab.
import QtQuick
import zvstyle_v3

ZVButton {
    id: root

    property QtObject section: null

    objectName: "PinButton"
    checkable: true
    checked: section !== null && section.pin_state
    text: checked ? "Pinned" : "Pin"
    onClicked: if (section) section.set_pin()
}
