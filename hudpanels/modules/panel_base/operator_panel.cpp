/*
 * Switches a panel between shown and hidden, storing the new state before the hook runs and
 * signalling after it.
 */
#include "hudpanels/modules/panel_base/operator_panel.h"

OperatorPanel::~OperatorPanel() = default;

void OperatorPanel::set_shown(bool shown)
{
    if (shown_ == shown)
        return;
    shown_ = shown;
    if (shown)
        on_shown();
    else
        on_hidden();
    emit shown_changed();
}
