// Tour page: Your arm is set up.
import QtQuick

TutorialPage {
    tutorial_set_name: "device_setup"
    step_number: 150
    reset_menus: true
    title: "Your arm is set up"
    text: "The arm appears in the 3D view once its connection is up.\n\nYou can start this guide again from the help panel."
    next_text: "Finish"
    cancel_text: "Skip"
    can_cancel: false
}
