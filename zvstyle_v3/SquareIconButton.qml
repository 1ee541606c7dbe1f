// A square icon push button.
import zvstyle_v3

IconButtonBase {
    background_color: ZVStyle.HR_NAVY_90
}
