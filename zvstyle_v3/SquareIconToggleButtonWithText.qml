// A square icon toggle button with its caption below; expanded_text is its hover text.
import zvstyle_v3

IconButtonWithTextBase {
    checkable: true
}
