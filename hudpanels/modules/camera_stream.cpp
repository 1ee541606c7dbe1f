/*
 * Puts the camera overlay's settings before the user as one panel and writes the user's changes
 * back. The panel keeps no copy of the settings: each getter asks the overlay, each setter passes
 * the value on and has it stored, and the overlay's signals come back as the single `changed`.
 * Only the list of product names is held here, rebuilt by `refresh_products`. Without an overlay
 * the getters give neutral values and the setters leave everything as it is.
 */
#include "hudpanels/modules/camera_stream.h"

#include "hudpanels/modules/camera_stream_layout.h"
#include "hudpanels/panel_registry.h"
#include "products/hs_product.h"

CameraStreamPanel::CameraStreamPanel(CameraStreamLayout *overlay, QObject *parent) : QObject(parent), overlay_(overlay)
{
    if (overlay) {
        // One loop can connect these because a braced list needs a single type, so the five
        // signals must keep the same signature.
        for (auto signal : {&CameraStreamLayout::disabled_changed, &CameraStreamLayout::video_source_changed,
                            &CameraStreamLayout::rotate_enabled_changed, &CameraStreamLayout::offset_changed,
                            &CameraStreamLayout::product_name_changed})
            connect(overlay, signal, this, &CameraStreamPanel::changed);
        connect(overlay->video_streamer(), &VideoStreamer::message_changed, this, &CameraStreamPanel::changed);
    }
    refresh_products();
}

bool CameraStreamPanel::overlay_enabled() const
{
    return overlay_ && !overlay_->disabled();
}

QString CameraStreamPanel::video_source() const
{
    // The address leaves for the display in masked form only.
    return overlay_ ? camera_address::masked(overlay_->video_source()) : QString();
}

bool CameraStreamPanel::rotate_enabled() const
{
    return overlay_ && overlay_->rotate_enabled();
}

QString CameraStreamPanel::offset() const
{
    return overlay_ ? overlay_->offset() : QString();
}

QString CameraStreamPanel::product_name() const
{
    return overlay_ ? overlay_->product_name() : CameraStreamLayout::NO_PRODUCT;
}

QStringList CameraStreamPanel::product_names() const
{
    return product_names_;
}

QString CameraStreamPanel::message() const
{
    return overlay_ ? overlay_->video_streamer()->message() : QString();
}

void CameraStreamPanel::refresh_products()
{
    // The entry for no product comes first, so the list is never empty. Removed and unnamed
    // products are left out, and two products of one name give one entry.
    QStringList names{CameraStreamLayout::NO_PRODUCT};
    for (HSProduct *p : HSProduct::instances())
        if (!p->removed() && !p->product_name().isEmpty() && !names.contains(p->product_name()))
            names << p->product_name();
    // No signal for an unchanged list, so a repeated refresh does not make the views rebuild it.
    if (names == product_names_)
        return;
    product_names_ = names;
    emit product_names_changed();
}

void CameraStreamPanel::save()
{
    if (overlay_)
        overlay_->save_settings();
}

void CameraStreamPanel::set_overlay_enabled(bool enabled)
{
    if (!overlay_)
        return;
    overlay_->set_disabled(!enabled);
    save();
}

void CameraStreamPanel::set_video_source(const QString &typed)
{
    if (!overlay_)
        return;
    // The field shows the masked address, so an edited text may still contain the mask; the
    // address in force is passed along to restore it.
    overlay_->set_video_source(camera_address::unmask(typed, overlay_->video_source()));
    save();
}

void CameraStreamPanel::set_rotate_enabled(bool enabled)
{
    if (!overlay_)
        return;
    overlay_->set_rotate_enabled(enabled);
    save();
}

void CameraStreamPanel::set_offset(const QString &degrees)
{
    // The overlay saves a number it took and ignores anything else.
    if (overlay_)
        overlay_->set_offset(degrees);
    emit changed(); // the field shows the offset in force again
}

void CameraStreamPanel::set_product(const QString &name)
{
    if (!overlay_)
        return;
    overlay_->set_product_from_name(name);
    save();
}

namespace hudpanels_modules {

// Takes a function instead of the overlay itself, so the overlay is looked up each time a panel is
// made and may appear after registration.
void register_camera_stream_panel(std::function<CameraStreamLayout *()> overlay)
{
    panel_registry::register_panel(QStringLiteral("CameraStreamPanel"), CameraStreamPanel::LAYOUT,
                                   [overlay](const QVariantList &) -> QObject * {
                                       // Calling an empty std::function would throw, so it is
                                       // tested first; with no function or no overlay the factory
                                       // returns null and no panel is made.
                                       CameraStreamLayout *layout = overlay ? overlay() : nullptr;
                                       return layout ? new CameraStreamPanel(layout) : nullptr;
                                   });
}

} // namespace hudpanels_modules
