// A learn button: shows the bound input; pressing it waits for the next released input (the
// controller drives nothing meanwhile), pressing again cancels; the small button clears it.
import QtQuick
import QtQuick.Layouts
import zvstyle_v3

RowLayout {
    id: root
    property QtObject learner: null
    property real button_width: 110
    spacing: 2

    ZVButton {
        objectName: "learn_button"
        Layout.preferredWidth: root.button_width
        text: root.learner ? (root.learner.learning ? "Press…" : (root.learner.text !== "" ? root.learner.text : "-")) : "-"
        background_color: root.learner && root.learner.learning ? ZVStyle.ORANGE : ZVStyle.BUTTON_GRAY
        onClicked: if (root.learner) { root.learner.learning ? root.learner.cancel() : root.learner.learn() }
    }
    ZVButton {
        objectName: "clear_button"
        text: "x"
        horizontalPadding: ZVStyle.TEXT_BORDER_PADDING
        onClicked: if (root.learner) root.learner.clear()
    }
}
