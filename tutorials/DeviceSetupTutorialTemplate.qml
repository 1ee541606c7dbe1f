// The steps of the device_setup tutorial that frame a widget.
import QtQuick

TutorialStepTemplate {
    tutorial_set_name: "device_setup"
}
