// The steps of the ma_setup tutorial that frame a widget.
import QtQuick

TutorialStepTemplate {
    tutorial_set_name: "ma_setup"
}
