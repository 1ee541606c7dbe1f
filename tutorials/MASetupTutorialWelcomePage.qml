// Tour page: Set up a master arm.
import QtQuick

TutorialPage {
    tutorial_set_name: "ma_setup"
    step_number: 1
    reset_menus: true
    title: "Set up a master arm"
    text: "This guide connects a master arm and pairs it with the arm it drives.\n\nFollow the orange frame: press what it shows, or fill in the field it shows and press [b]Next[/b]."
    next_text: "Next"
    cancel_text: "Skip"
    can_cancel: true
}
