/*
 * Showing the panel records what it took in master_arm_holds_ and set_editor_shown_, and hiding or
 * destroying it undoes only what is recorded there, so a repeated on_shown takes no second set of
 * holds.
 */
#include "hudpanels/factory_modules/factoryconfig.h"

#include "configui/configui.h"
#include "hudpanels/station_services.h"

FactoryConfigPanel::FactoryConfigPanel(QObject *parent) : FactoryDockedPanel(parent), editor_(new ConfigUI(this)) {}

FactoryConfigPanel::~FactoryConfigPanel()
{
    // Taken away with the tab: nothing it holds outlives it.
    if (shown())
        on_hidden();
}

QObject *FactoryConfigPanel::editor_object() const
{
    return editor_;
}

void FactoryConfigPanel::on_shown()
{
    if (master_arm_holds_.empty())
        master_arm_holds_ = hold_every_master_arm_for_tool(HOLDER);
    if (!editor_->shown()) {
        editor_->set_shown(true);
        set_editor_shown_ = true;
    }
    ConfigUI::factory_config_is_open = true;
    editor_->control_off();
}

void FactoryConfigPanel::on_hidden()
{
    if (set_editor_shown_) {
        editor_->set_shown(false);
        set_editor_shown_ = false;
    }
    editor_->panel_closed();
    // Dropping the Hold objects is what gives the holds back.
    master_arm_holds_.clear();
    ConfigUI::factory_config_is_open = false;
}
