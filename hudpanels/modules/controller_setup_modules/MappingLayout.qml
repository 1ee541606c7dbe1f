// One of the twelve rows of a mapping: demand type, arm, axis, the two inputs and their signs.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import zvstyle_v3
import "../"

RowLayout {
    id: root
    property QtObject row: null
    readonly property bool ready: row !== null && row.has_mapping
    spacing: 4

    Text {
        text: root.row ? (root.row.index + 1) : ""
        color: ZVStyle.FONT_COLOR_LABEL
        font.family: ZVStyle.DEFAULT_FONT
        font.pixelSize: ZVStyle.FONT_SIZE_P
        Layout.preferredWidth: 22
    }
    TypeSpinner {
        objectName: "demand_type"
        Layout.preferredWidth: 110
        enabled: root.ready
        model: root.row ? root.row.demand_types : []
        current_text: root.row ? root.row.demand_type : ""
        onChosen: (text) => root.row.set_demand_type(text)
    }
    TypeSpinner {
        objectName: "product"
        Layout.preferredWidth: 140
        enabled: root.ready
        model: root.row ? root.row.product_names : []
        current_text: root.row ? root.row.product_name : ""
        onChosen: (text) => root.row.set_product(text)
    }
    TypeSpinner {
        objectName: "axis"
        Layout.preferredWidth: 90
        enabled: root.ready
        model: root.row ? root.row.axis_values : []
        current_text: root.row ? root.row.axis : ""
        onChosen: (text) => root.row.set_axis(text)
    }
    ZVButton {
        objectName: "sign_1"
        enabled: root.ready
        text: root.row ? root.row.sign_1_text : ""
        onClicked: root.row.cycle_sign(1)
    }
    ControlButton { learner: root.row ? root.row.learner_1 : null; enabled: root.ready }
    ZVButton {
        objectName: "sign_2"
        enabled: root.ready
        text: root.row ? root.row.sign_2_text : ""
        onClicked: root.row.cycle_sign(2)
    }
    ControlButton { learner: root.row ? root.row.learner_2 : null; enabled: root.ready }
}
