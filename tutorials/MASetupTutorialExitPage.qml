// Tour page: Your master arm is set up.
import QtQuick

TutorialPage {
    tutorial_set_name: "ma_setup"
    step_number: 150
    reset_menus: false
    title: "Your master arm is set up"
    text: "Move the master arm: the paired arm follows.\n\nYou can start this guide again from the help panel."
    next_text: "Finish"
    cancel_text: "Skip"
    can_cancel: false
}
