#include "hudpanels/factory_modules/sequencer.h"

#include "hudpanels/panel_registry.h"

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

namespace hudpanels_factory_modules {

void register_panels(const QString &program_folder)
{
    panel_registry::register_panel(QStringLiteral("SequencerPanel"), QString::fromLatin1(SequencerPanel::LAYOUT),
                                   [program_folder](const QVariantList &) -> QObject * {
                                       return new SequencerPanel(program_folder);
                                   });
}

} // namespace hudpanels_factory_modules
