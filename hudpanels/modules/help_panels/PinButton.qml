// Pins the side panel on its current tab: a new error then only marks the Status tab.
import QtQuick
import zvstyle_v3

SquareIconToggleButton {
    id: root

    property QtObject section: null

    objectName: "PinButton"
    source: Qt.resolvedUrl("../../../Graphics/pushpin_grey_sml.png")
    text: checked ? "Pinned" : "Pin"
    checked: section !== null && section.pin_state
    onClicked: {
        if (section)
            section.set_pin()
        // The click toggled the button on its own; it shows the section's state again.
        checked = Qt.binding(() => root.section !== null && root.section.pin_state)
    }
}
