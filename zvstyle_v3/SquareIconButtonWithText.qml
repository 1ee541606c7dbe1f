// A square icon push button with its caption below.
import zvstyle_v3

IconButtonWithTextBase {
}
