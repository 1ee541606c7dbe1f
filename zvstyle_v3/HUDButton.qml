// A button of the HUD column; out of reach while a bootloader run owns a device.
import zvstyle_v3

SquareIconToggleButton {
    property bool has_tabbed_panel: false

    enabled: !ZVApplication.bootloader_is_running
}
