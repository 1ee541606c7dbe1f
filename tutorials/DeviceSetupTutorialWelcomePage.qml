// Tour page: Set up an arm.
import QtQuick

TutorialPage {
    tutorial_set_name: "device_setup"
    step_number: 1
    reset_menus: true
    title: "Set up an arm"
    text: "This guide sets up a connection to an arm and then the arm itself.\n\nFollow the orange frame: press what it shows, or fill in the field it shows and press [b]Next[/b]."
    next_text: "Next"
    cancel_text: "Skip"
    can_cancel: true
}
