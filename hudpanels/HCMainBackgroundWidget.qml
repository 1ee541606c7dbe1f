// The station's main background: the screen areas that the menus, panels and emergency stop are
// placed in. For now it is the bare background of the kit.
import QtQuick
import zvstyle_v3

ZVTransparentBox {
    id: root
    background_color: ZVStyle.BACKGROUND_COLOUR
}
