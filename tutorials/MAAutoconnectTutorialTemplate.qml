// The steps of the ma_autoconnect tutorial that frame a widget.
import QtQuick

TutorialStepTemplate {
    tutorial_set_name: "ma_autoconnect"
}
