// The camera overlay: the stream turned by the eased roll, what went wrong when it does not play,
// and the corner handle. The operator drags it by any part but the handle.
import QtQuick
import QtQuick.Layouts
import QtMultimedia
import zvstyle_v3

ZVFloatingTransparentBox {
    id: root

    property QtObject controller: null
    readonly property QtObject streamer: controller ? controller.video_streamer : null

    objectName: "CameraStreamLayout"
    padding: ZVStyle.PANEL_BORDER
    background_color: ZVStyle.HR_NAVY_90
    radius: ZVStyle.PANEL_RADIUS
    x: 40
    y: 140
    width: 480
    // The picture's own shape below the handle's strip.
    height: width * 3 / 4 + 2 * padding

    Item {
        id: frame
        objectName: "video_frame"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true

        Rectangle {
            anchors.fill: parent
            color: "black"
        }
        VideoOutput {
            id: output
            objectName: "video_output"
            anchors.centerIn: parent
            width: parent.width
            height: parent.height
            fillMode: VideoOutput.PreserveAspectCrop
            rotation: root.controller ? root.controller._rotation_angle * 180 / Math.PI : 0
        }
        Text {
            objectName: "stream_message"
            anchors.fill: parent
            anchors.margins: ZVStyle.PANEL_BORDER
            visible: text !== ""
            text: root.streamer ? root.streamer.message : ""
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: ZVStyle.WHITE
            style: Text.Outline
            styleColor: "black"
            font.family: ZVStyle.DEFAULT_FONT
            font.pixelSize: ZVStyle.FONT_SIZE_SUB
        }
        ResizeWidget {
            objectName: "resize_widget"
            anchors.left: parent.left
            anchors.top: parent.top
            controller: root.controller
        }
    }

    Component.onCompleted: if (streamer) streamer.video_output = output
}
