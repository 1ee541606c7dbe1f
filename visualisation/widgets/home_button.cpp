/*
 * Mirrors the viewport's view type for QML to show and turns a press into a camera reset on the
 * orbit control.
 */
#include "visualisation/widgets/home_button.h"

#include "visualisation/picking/orbit_control.h"
#include "visualisation/widgets/vis_viewport_widget.h"

HomeButtonWidget::HomeButtonWidget(ViewportWidget *viewport, OrbitControl *orbit, QObject *parent)
    : QObject(parent), viewport_(viewport), orbit_(orbit)
{
    if (viewport_)
        connect(viewport_, &ViewportWidget::current_view_type_changed, this, &HomeButtonWidget::follow_viewport);
    // The signal reports later changes only, so the starting type is fetched here.
    follow_viewport();
}

void HomeButtonWidget::follow_viewport()
{
    // A viewport without a type keeps the caption it had.
    if (!viewport_ || viewport_->current_view_type().isEmpty() || viewport_->current_view_type() == viewport_type_)
        return;
    // Stored before the signal, so listeners read the new value.
    viewport_type_ = viewport_->current_view_type();
    emit viewport_type_changed();
}

void HomeButtonWidget::press()
{
    if (orbit_)
        orbit_->reset_camera();
}
