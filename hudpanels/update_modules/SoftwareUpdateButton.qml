// The Tools item "Update" draws nothing in the menu: showing it opens the station's update dialog.
import QtQuick

Item {
    property QtObject controller: null
    width: 0
    height: 0
}
