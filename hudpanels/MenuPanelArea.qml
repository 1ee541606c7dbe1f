// Where a list's panels appear: the layout file of every item whose panel is shown, in the order
// shown, each given its controller. Panels without a layout of their own show nothing. Panels
// taller or wider than the room given (max_height, max_width) scroll inside it, so nothing of them
// runs past the window's edge or under the panels around it.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

ZVScrollArea {
    id: root

    property QtObject menu: null

    Layout.preferredWidth: implicitWidth
    Layout.preferredHeight: implicitHeight

    Column {
        spacing: 6
        Repeater {
            model: root.menu ? root.menu.shown_items : []
            delegate: Loader {
                required property QtObject modelData
                source: modelData.target_layout !== "" ? Qt.resolvedUrl("../" + modelData.target_layout) : ""
                onLoaded: item.controller = modelData.target_widget
            }
        }
    }
}
