// A round icon toggle button with its caption below.
import zvstyle_v3

IconButtonWithTextBase {
    round: true
    checkable: true
}
