// Asks before the cable cutter is set on a jaw of the newer mechanics.
import QtQuick

JawModalView {
    title: "Set cable cutter jaws?"
    text: "The HM-1042 Cable Cutter Jaws take the cutter's default position limits on this jaw. Check that the cutter is fitted before you confirm."
    confirm_text: "Set Cutter Jaws"
}
