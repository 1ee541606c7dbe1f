// The LED button as a toggle.
import zvstyle_v3

LedButton {
    checkable: true
}
