// The help panel's scrolling view: it stops at its edges, so content that changes height while
// it scrolls cannot set it bouncing.
import QtQuick
import QtQuick.Controls

ScrollView {
    clip: true
    contentWidth: availableWidth
    Component.onCompleted: if (contentItem && contentItem.boundsBehavior !== undefined) contentItem.boundsBehavior = Flickable.StopAtBounds
}
