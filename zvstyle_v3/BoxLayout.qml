// The box layout of the kit's panels: a single row ("horizontal") or column ("vertical").
import QtQuick
import QtQuick.Layouts

GridLayout {
    property string orientation: "horizontal"
    property real spacing: 0

    flow: orientation === "vertical" ? GridLayout.TopToBottom : GridLayout.LeftToRight
    rowSpacing: spacing
    columnSpacing: spacing
}
