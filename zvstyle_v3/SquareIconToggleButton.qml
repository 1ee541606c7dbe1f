// A square icon button that stays down until pressed again.
import zvstyle_v3

IconButtonBase {
    background_color: ZVStyle.HR_NAVY_90
    checkable: true
}
