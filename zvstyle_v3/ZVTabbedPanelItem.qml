// One page of a text-tab panel; its children are laid out in a column filling the content area.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3.templates as T

T.ZVTabbedPanelItem {
    id: root

    default property alias content: column.data

    implicitWidth: column.implicitWidth
    implicitHeight: column.implicitHeight
    width: parent ? parent.width : implicitWidth
    height: parent ? parent.height : implicitHeight

    ColumnLayout {
        id: column
        anchors.fill: parent
    }
}
