#pragma once
// One viewport of the shared scene: its own View3D importing the scene base, a perspective
// camera driven by an orbit control, the picker over it (sharing the object library) and a home
// button. Its layout file is visualisation/widgets/ViewportWidget.qml.
#include "visualisation/widgets/vis_context.h"

#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <memory>

#include "visualisation/picking/object_library.h"
#include "visualisation/picking/orbit_control.h"
#include "visualisation/picking/selection_widget.h"
#include "visualisation/widgets/scene_base.h"

class HomeButtonWidget;

class ViewportWidget : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString current_view_type READ current_view_type WRITE set_current_view_type NOTIFY
                   current_view_type_changed)
    Q_PROPERTY(QObject *home_button READ home_button_object CONSTANT)
    Q_PROPERTY(QObject *orbit READ orbit_object CONSTANT)
public:
    static constexpr double FIELD_OF_VIEW = 90;
    static constexpr double NEAR_PLANE = 0.02;
    static constexpr double FAR_PLANE = 1000;
    static constexpr double INITIAL_ASPECT = 0.3;
    static constexpr double START_RADIUS = 1.5;
    static constexpr double START_THETA = -0.5;
    static constexpr double START_PHI = 0.3;

    ViewportWidget(const VisContext &context, SceneBase *scene_base, ObjectLibrary *object_dict, const QString &name,
                   const QString &view_type = QStringLiteral("Default"), QQuickItem *parent = nullptr);
    ~ViewportWidget() override;

    SceneBase *scene_base() const { return scene_base_; }
    ObjectLibrary *object_dict() const { return object_dict_; }
    QString name() const { return name_; }
    QString current_view_type() const { return current_view_type_; }
    void set_current_view_type(const QString &type);

    // The View3D (a QQuick3DViewport), its camera, the orbit control, the picker, the home button.
    QQuickItem *renderer() const { return renderer_; }
    QQuick3DNode *camera() const { return camera_; }
    OrbitControl *orbit() const { return orbit_; }
    SelectionWidget *selection_widget() const { return selection_widget_; }
    HomeButtonWidget *home_button() const { return home_button_; }
    // Width / height of the renderer, kept at every size change.
    double camera_aspect() const { return camera_aspect_; }
    // Shared-scene frames this viewport has drawn anew (it takes part in every one it is on
    // screen for).
    int scene_frames() const { return scene_frames_; }

signals:
    void current_view_type_changed();

private:
    // The shared scene is being drawn anew (its on_instruction_update): this viewport's own view
    // of it, with its camera's projection, is brought up to date and drawn in the same frame.
    void on_instruction_update();
    QObject *home_button_object() const;
    QObject *orbit_object() const;
    void update_aspect();

    QPointer<SceneBase> scene_base_;
    QPointer<ObjectLibrary> object_dict_;
    QString name_;
    QString current_view_type_;
    OrbitControl *orbit_ = nullptr;
    HomeButtonWidget *home_button_ = nullptr;
    QPointer<QQuickItem> content_;
    QPointer<QQuickItem> renderer_;
    QPointer<QQuick3DNode> camera_;
    QPointer<SelectionWidget> selection_widget_;
    double camera_aspect_ = INITIAL_ASPECT;
    int scene_frames_ = 0;
};
