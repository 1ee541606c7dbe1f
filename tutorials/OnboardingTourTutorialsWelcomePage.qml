// Tour page: Welcome to Halcyra Control Pro.
import QtQuick

TutorialPage {
    tutorial_set_name: "onboarding_tour"
    step_number: 1
    reset_menus: true
    title: "Welcome to Halcyra Control Pro"
    text: "This short tour shows the parts of the main screen.\n\nPress [b]Next[/b] to go on, or [b]Skip[/b] to start working at once. The tour can be started again from the help panel."
    next_text: "Next"
    cancel_text: "Skip"
    can_cancel: true
}
