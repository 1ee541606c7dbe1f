// A menu item: a square icon toggle with its caption. Its state and panel are handled by the
// C++ base (going down shows the panel in the list's widget area, going up takes it away).
import QtQuick
import QtQuick.Layouts
import zvstyle_v3
import zvstyle_v3.templates as T

T.ZVIconTabItem {
    id: root

    property alias icon_button: button.icon_button

    // As wide as its list; a long caption is shortened rather than widening the item.
    implicitWidth: button.icon_button.implicitWidth
    implicitHeight: button.implicitHeight
    Layout.fillWidth: true

    SquareIconToggleButtonWithText {
        id: button
        anchors.fill: parent
        text: root.text
        source: root.source
        expanded_text: root.expanded_text
        checkable: false
        checked: root.checked
        onClicked: root.checked = !root.checked
    }
}
