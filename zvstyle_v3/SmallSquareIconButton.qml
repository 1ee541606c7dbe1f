// The square icon button in a smaller size, for rows of tools.
import zvstyle_v3

SquareIconButton {
    implicitWidth: ZVStyle.LINE_HEIGHT
    implicitHeight: ZVStyle.LINE_HEIGHT
}
