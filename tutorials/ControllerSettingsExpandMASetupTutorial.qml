// Tour step on the master arm card's "More" button, which opens the master arm's settings (the
// next step frames their Autoconfigure button, so the tour moves on with Next once they show).
import QtQuick

MASetupTutorialTemplate {
    step_number: 130
    text: "[b]Master arm settings[/b]\n\nPress More to see the master arm's settings, then press Next."
    is_interactive: true
    has_next: true
}
