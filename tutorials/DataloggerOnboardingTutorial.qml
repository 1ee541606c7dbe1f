// Tour step on the tools Datalogger item.
import QtQuick

OnboardingTutorialTemplate {
    step_number: 13
    text: "[b]Datalogger[/b]\n\nRecords your arms' data to CSV files."
}
