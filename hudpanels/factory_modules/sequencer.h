#pragma once
// The factory tab's sequencer panel: a docked panel holding the station's one Sequencer, which
// the pressure test drives too. Its read-back text is cleared whenever the panel is placed or
// taken away.
#include "sequencer/sequencer.h"

#include <QObject>
#include <QString>

class SequencerPanel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *sequencer READ sequencer_object CONSTANT)
public:
    static constexpr char LAYOUT[] = "hudpanels/factory_modules/SequencerPanel.qml";

    explicit SequencerPanel(QString program_folder, QObject *parent = nullptr);
    ~SequencerPanel() override;

    sequencer::Sequencer &sequencer() const { return *sequencer_; }
    QObject *sequencer_object() const { return sequencer_; }

    // The layout tells when it is put on screen and taken off.
    Q_INVOKABLE void on_placed();
    Q_INVOKABLE void on_removed();

private:
    sequencer::Sequencer *sequencer_;
};
