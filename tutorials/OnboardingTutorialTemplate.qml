// The steps of the onboarding tour: each frames a part of the main screen and explains it; the
// operator moves on with Next, the widget under the frame is only shown.
import QtQuick

TutorialStepTemplate {
    tutorial_set_name: "onboarding_tour"
    has_next: true
    is_interactive: false
}
