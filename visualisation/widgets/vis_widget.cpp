/*
 * Builds the one main 3D view and keeps the class-wide list of arm models together with the
 * selected one. The constructor loads the root node from QML and adds it to the scene, then
 * records the instance and installs the hook that arm models call when they are destroyed; the
 * destructor takes both back. A model has to be listed before it can be selected, and unlisting it
 * also drops the selection. The list holds plain pointers and does not own the models.
 */
#include "visualisation/widgets/vis_widget.h"

#include "visualisation/scene3d/object3d.h"
#include "visualisation/widgets/scene_base.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQuick3D/private/qquick3dnode_p.h>

#include <algorithm>
#include <iostream>
#include <stdexcept>

std::vector<arm_display::ArmModel *> VisWidget::arms_;

namespace {

VisWidget *g_instance = nullptr;

// Refuses a second main view before any part of it is built.
const VisContext &checked(const VisContext &context)
{
    if (g_instance)
        throw std::logic_error("vis_widget VisWidget(): This Class has already been initialised!");
    return context;
}

} // namespace

VisWidget *VisWidget::getInstance()
{
    if (!g_instance)
        std::cout << "vis_widget getInstance() error VisWidget not initialised" << std::endl;
    return g_instance;
}

// checked() runs while the base class arguments are evaluated, so a second view throws before
// ViewportWidget's constructor starts and g_instance keeps pointing at the first.
VisWidget::VisWidget(const VisContext &context, SceneBase *scene_base, ObjectLibrary *object_dict, QQuickItem *parent)
    : ViewportWidget(checked(context), scene_base, object_dict, QString::fromLatin1(NAME), QStringLiteral("Default"), parent)
{
    const QString path = QDir(context.program_folder).filePath(QStringLiteral("visualisation/widgets/VisWidgetBase.qml"));
    QQmlComponent component(context.engine, QUrl::fromLocalFile(path));
    QObject *made = component.create();
    base_ = qobject_cast<QQuick3DNode *>(made);
    if (!base_) {
        // create() can give null or an object that is no 3D node; deleting null does nothing, so
        // both cases end in the same exception.
        delete made;
        throw std::runtime_error("cannot build " + path.toStdString() + ": " + component.errorString().toStdString());
    }
    base_->setParent(this);
    scene_base->add(base_);
    global_objects_ = new scene3d::Object3D();
    global_objects_->setParent(base_);
    global_objects_->setParentItem(base_);
    // Set only after the QML has loaded, so a failed load leaves no instance registered.
    g_instance = this;
    arm_display::ArmModel::on_destroyed() = [](arm_display::ArmModel *model) {
        if (g_instance)
            g_instance->remove_arm_model(model);
    };
}

VisWidget::~VisWidget()
{
    if (g_instance == this) {
        g_instance = nullptr;
        arm_display::ArmModel::on_destroyed() = nullptr;
    }
    arms_.clear();
    delete base_;
}

void VisWidget::add_arm_model(arm_display::ArmModel *model)
{
    if (!model || std::find(arms_.begin(), arms_.end(), model) != arms_.end())
        return;
    // The cast gives null when the model has no scene object or one that is no 3D node; the model
    // is still listed.
    if (auto *node = qobject_cast<QQuick3DNode *>(model->scene_object()))
        node->setParentItem(base_);
    arms_.push_back(model);
}

void VisWidget::remove_arm_model(arm_display::ArmModel *model)
{
    const auto it = std::find(arms_.begin(), arms_.end(), model);
    if (it != arms_.end())
        arms_.erase(it);
    if (selected_arm_ == model) {
        selected_arm_ = nullptr;
        emit selected_arm_changed();
    }
}

arm_display::ArmModel *VisWidget::set_selected_arm(arm_display::ArmModel *model)
{
    // A model that is not listed cannot be selected: it would outlive its listing unseen.
    if (model && std::find(arms_.begin(), arms_.end(), model) == arms_.end())
        model = nullptr;
    // Taken before the assignment: selecting a, b and then null emits three times, while selecting
    // a twice emits once.
    const bool changed = selected_arm_ != model;
    selected_arm_ = model;
    for (arm_display::ArmModel *arm : arms_)
        arm->set_selected(false);
    if (selected_arm_)
        selected_arm_->set_selected(true);
    if (changed)
        emit selected_arm_changed();
    return selected_arm_;
}
