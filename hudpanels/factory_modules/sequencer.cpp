/*
 * Builds the sequencer on the program folder and sends both placing and removal to the same
 * clearing of its text.
 */
#include "hudpanels/factory_modules/sequencer.h"

SequencerPanel::SequencerPanel(QString program_folder, QObject *parent)
    : QObject(parent), sequencer_(new sequencer::Sequencer(std::move(program_folder), nullptr, this))
{
}

SequencerPanel::~SequencerPanel() = default;

void SequencerPanel::on_placed()
{
    sequencer_->clear_text();
}

void SequencerPanel::on_removed()
{
    sequencer_->clear_text();
}
