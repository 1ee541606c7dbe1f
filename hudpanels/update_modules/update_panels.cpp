/*
 * Fills the global maker slots and the panel registry with functions that build the update dialogs
 * on demand. Nothing is constructed at registration, so a dialog comes into being when a caller
 * invokes its maker, and the returned unique_ptr makes that caller its owner.
 */
#include "hudpanels/update_modules/update_panels.h"

#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"
#include "hudpanels/panel_registry.h"
#include "hudpanels/update_modules/config_upload/config_upload.h"
#include "hudpanels/update_modules/software_update_handler.h"
#include "hudpanels/update_modules/update_modal.h"

namespace update_panels {

void register_makers()
{
    update_dialogs::update_modal_maker() = [](HSProduct *product) -> std::unique_ptr<update_dialogs::Dialog> {
        return std::make_unique<UpdateModal>(product);
    };
    update_dialogs::config_upload_maker() = [](HSProduct *product) -> std::unique_ptr<update_dialogs::Dialog> {
        return std::make_unique<ConfigUpload>(product);
    };
    // This factory ignores its arguments and returns a plain pointer, leaving deletion to the
    // caller.
    panel_registry::register_panel(QStringLiteral("SoftwareUpdateButton"), QString::fromLatin1(SoftwareUpdateButton::LAYOUT),
                                   [](const QVariantList &) -> QObject * { return new SoftwareUpdateButton; });
}

} // namespace update_panels
