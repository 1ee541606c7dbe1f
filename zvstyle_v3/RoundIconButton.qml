// A round icon push button.
import zvstyle_v3

IconButtonBase {
    round: true
}
