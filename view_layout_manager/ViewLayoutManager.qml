// The viewports' arrangement: one view, two side by side, or four in two columns (left: views 1
// and 3, right: views 2 and 4). The manager places the viewports; this file draws the navy
// separators between them.
import QtQuick
import zvstyle_v3

Item {
    id: root

    required property QtObject manager
    readonly property int separator_width: 2

    Rectangle {
        objectName: "vertical_separator"
        z: 1
        visible: root.manager !== null && root.manager.current_layout !== "1"
        x: Math.round((root.width - width) / 2)
        width: root.separator_width
        height: root.height
        color: root.manager ? root.manager.vertical_separator_colour : ZVStyle.TRANSPARENT
    }
    Rectangle {
        objectName: "horizontal_separator"
        z: 1
        visible: root.manager !== null && root.manager.current_layout === "4"
        y: Math.round((root.height - height) / 2)
        width: root.width
        height: root.separator_width
        color: root.manager ? root.manager.horizontal_separator_colour : ZVStyle.TRANSPARENT
    }
}
