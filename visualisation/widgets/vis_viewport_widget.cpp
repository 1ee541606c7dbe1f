#include "visualisation/widgets/vis_viewport_widget.h"

#include "visualisation/picking/object_library.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/widgets/home_button.h"
#include "visualisation/widgets/scene_base.h"

#include <QtQuick3D/private/qquick3dnode_p.h>

#include <stdexcept>

ViewportWidget::ViewportWidget(const VisContext &context, SceneBase *scene_base, ObjectLibrary *object_dict,
                               const QString &name, const QString &view_type, QQuickItem *parent)
    : QQuickItem(parent), scene_base_(scene_base), object_dict_(object_dict), name_(name), current_view_type_(view_type)
{
    if (!scene_base || !scene_base->node())
        throw std::invalid_argument("ViewportWidget(): no scene base");
    setObjectName(name);
    setClip(true);
    orbit_ = new OrbitControl(this);
    orbit_->set_view({START_RADIUS, START_THETA, START_PHI, {}});
    orbit_->settle();
    orbit_->set_home_to_current();
    home_button_ = new HomeButtonWidget(this, orbit_, this);

    content_ = context.make_item(QStringLiteral("ViewportWidget.qml"), this,
                                 {{QStringLiteral("viewport"), QVariant::fromValue<QObject *>(this)},
                                  {QStringLiteral("shared_scene"), QVariant::fromValue<QObject *>(scene_base->node())}});
    renderer_ = content_->property("renderer").value<QQuickItem *>();
    camera_ = content_->property("camera").value<QQuick3DNode *>();
    selection_widget_ = content_->property("selection_widget").value<SelectionWidget *>();
    if (!renderer_ || !camera_ || !selection_widget_)
        throw std::runtime_error("ViewportWidget.qml lacks its renderer, camera or picker");
    // The content follows this item's size.
    auto fit = [this] { content_->setSize(size()); };
    connect(this, &QQuickItem::widthChanged, content_, fit);
    connect(this, &QQuickItem::heightChanged, content_, fit);
    fit();
    selection_widget_->set_library(object_dict);
    selection_widget_->set_orbit(orbit_);
    orbit_->set_camera(camera_);
    connect(renderer_, &QQuickItem::widthChanged, this, &ViewportWidget::update_aspect);
    connect(renderer_, &QQuickItem::heightChanged, this, &ViewportWidget::update_aspect);
    update_aspect();
    connect(scene_base, &SceneBase::on_instruction_update, this, &ViewportWidget::on_instruction_update);
}

ViewportWidget::~ViewportWidget() = default;

void ViewportWidget::set_current_view_type(const QString &type)
{
    if (type == current_view_type_)
        return;
    current_view_type_ = type;
    emit current_view_type_changed();
}

QObject *ViewportWidget::home_button_object() const
{
    return home_button_;
}

QObject *ViewportWidget::orbit_object() const
{
    return orbit_;
}

void ViewportWidget::on_instruction_update()
{
    // A viewport kept aside (layout 1 hides viewports 2 to 4) draws nothing until shown again.
    if (!renderer_ || !renderer_->window() || !renderer_->isVisible())
        return;
    update_aspect();
    // Called before the frame takes the scene's state, so this is drawn in that same frame; the
    // scene's change has already asked for it, so this never asks for a frame of its own.
    renderer_->update();
    ++scene_frames_;
}

void ViewportWidget::update_aspect()
{
    // Quick 3D takes the projection's aspect from the View3D's size; this keeps the same figure
    // for whoever asks.
    if (renderer_ && renderer_->height() > 0)
        camera_aspect_ = renderer_->width() / renderer_->height();
}
