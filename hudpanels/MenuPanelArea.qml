// Where a list's panels appear: the layout file of every item whose panel is shown, in the order
// shown, each given its controller. Panels without a layout of their own show nothing.
import QtQuick
import QtQuick.Layouts

ColumnLayout {
    id: root

    property QtObject menu: null

    spacing: 6
    Repeater {
        model: root.menu ? root.menu.shown_items : []
        delegate: Loader {
            required property QtObject modelData
            Layout.alignment: Qt.AlignTop
            source: modelData.target_layout !== "" ? Qt.resolvedUrl("../" + modelData.target_layout) : ""
            onLoaded: item.controller = modelData.target_widget
        }
    }
    Item { Layout.fillHeight: true }
}
