/*
 * Opens a product's two firmware dialogs through maker functions that are shared by the whole
 * program. An empty maker or a null result ends in a status text, and as that failure is not
 * remembered, the next click tries the maker again.
 */
#include "hudpanels/modules/product_setup_modules/firmware_update_modules.h"

namespace update_dialogs {

Maker &config_upload_maker()
{
    static Maker maker;
    return maker;
}

Maker &update_modal_maker()
{
    static Maker maker;
    return maker;
}

} // namespace update_dialogs

FirmwareUpdateModule::~FirmwareUpdateModule() = default;

void FirmwareUpdateModule::open_config_upload()
{
    HSProduct *p = product();
    if (!p)
        return;
    if (!config_upload_) {
        if (!update_dialogs::config_upload_maker()) {
            set_status(NO_CONFIG_UPLOAD);
            return;
        }
        config_upload_ = update_dialogs::config_upload_maker()(p);
        if (!config_upload_) {
            set_status(NO_CONFIG_UPLOAD);
            return;
        }
    }
    set_status({});
    config_upload_->set_product(p);
    config_upload_->open();
}

void FirmwareUpdateModule::open_update_modal()
{
    HSProduct *p = product();
    if (!p)
        return;
    std::unique_ptr<update_dialogs::Dialog> made;
    if (update_dialogs::update_modal_maker())
        made = update_dialogs::update_modal_maker()(p);
    if (!made) {
        set_status(NO_UPDATE_MODAL);
        return;
    }
    set_status({});
    // Replaces and destroys the previous dialog. A failed attempt returns earlier and leaves that
    // one in place.
    update_modal_ = std::move(made);
    update_modal_->open();
}
