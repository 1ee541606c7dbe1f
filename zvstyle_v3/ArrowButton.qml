// A chevron button pointing "up", "down", "left" or "right".
import QtQuick
import zvstyle_v3

IconButtonBase {
    property string direction: "up"

    round: true
    source: Qt.resolvedUrl("images/arrow.png")
    image_rotation: ({ "up": 0, "right": 90, "down": 180, "left": 270 })[direction] ?? 0
}
