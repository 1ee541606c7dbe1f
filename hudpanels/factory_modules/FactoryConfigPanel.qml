// The factory tab's configuration panel: the configuration editor's own layout.
import QtQuick
import "../../configui" as Cfg

Item {
    id: root

    property QtObject controller: null

    objectName: "FactoryConfigPanel"
    implicitWidth: editor.implicitWidth
    implicitHeight: editor.implicitHeight

    Cfg.ConfigUI {
        id: editor
        anchors.fill: parent
        controller: root.controller ? root.controller.editor : null
    }
}
