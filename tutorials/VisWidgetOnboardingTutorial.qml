// Tour step on the 3D view.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 2
    text: "[b]3D view[/b]\n\nYour arms move here as they move for real. Drag to turn the view, scroll to zoom."
}
