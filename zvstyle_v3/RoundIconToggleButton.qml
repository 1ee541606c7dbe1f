// A round icon button that stays down until pressed again.
import zvstyle_v3

IconButtonBase {
    round: true
    checkable: true
}
